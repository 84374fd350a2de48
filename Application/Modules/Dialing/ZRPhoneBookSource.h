#pragma once
// What the dial, contacts and call-log pages ask of the phone book and the
// accounts, as one table of calls. The program installs the core's entry
// points (installLivePhoneBookSource); until then the table answers as a
// core that is not ready: no hits, nothing stored, no account registered.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TalkDataDef.h"

struct ZRPhoneBookSource
{
    using HitList = std::vector<std::shared_ptr<IPhoneBookData>>;
    using Hits = std::shared_ptr<HitList>;

    std::function<Hits(int eTypes, const char* key)> searchCallLog = [](int, const char*) { return Hits(); };
    std::function<Hits(const char* key)> searchContactList = [](const char*) { return Hits(); };
    std::function<Hits(const char* key)> searchCloudContact = [](const char*) { return Hits(); };
    std::function<std::shared_ptr<IDataCallLog>(const std::shared_ptr<IPhoneBookData>&)> toCallLog =
        [](const std::shared_ptr<IPhoneBookData>&) { return std::shared_ptr<IDataCallLog>(); };
    std::function<std::shared_ptr<IDataContact>(const std::shared_ptr<IPhoneBookData>&)> toContactData =
        [](const std::shared_ptr<IPhoneBookData>&) { return std::shared_ptr<IDataContact>(); };
    std::function<std::shared_ptr<IDataContact>(const std::shared_ptr<IPhoneBookData>&)> toCloudContactData =
        [](const std::shared_ptr<IPhoneBookData>&) { return std::shared_ptr<IDataContact>(); };
    // toContactData of many hits at once (null where a hit names no live
    // contact); unset, contactsOf asks toContactData hit by hit.
    std::function<std::vector<std::shared_ptr<IDataContact>>(const HitList&)> toContactDataList;
    std::vector<std::shared_ptr<IDataContact>> contactsOf(const HitList& hits) const
    {
        if (toContactDataList)
            return toContactDataList(hits);
        std::vector<std::shared_ptr<IDataContact>> contacts;
        contacts.reserve(hits.size());
        for (const auto& hit : hits)
            contacts.push_back(hit ? toContactData(hit) : nullptr);
        return contacts;
    }
    // What ordering contact hits needs of their contacts (found false where
    // a hit names no live contact): the name, its pinyin initials (empty when
    // they are the name) and where the hit's matched number stands among the
    // contact's numbers (-1: not among them).
    struct OrderKey
    {
        std::string name;
        std::string jianPin;
        int matchedNumber = -1;
        bool found = false;
    };
    // orderKeysOf in one walk of the store; unset, orderKeysOf reads the
    // whole contacts (contactsOf).
    std::function<std::vector<OrderKey>(const HitList&)> toContactOrderKeys;
    std::vector<OrderKey> orderKeysOf(const HitList& hits) const
    {
        if (toContactOrderKeys)
            return toContactOrderKeys(hits);
        const std::vector<std::shared_ptr<IDataContact>> contacts = contactsOf(hits);
        std::vector<OrderKey> keys(hits.size());
        for (size_t i = 0; i < hits.size(); ++i)
        {
            const auto& contact = contacts[i];
            if (!contact)
                continue;
            OrderKey& key = keys[i];
            key.found = true;
            if (const auto name = contact->m_strDisplayName())
                key.name = *name;
            if (const auto jianPin = contact->m_strJianPin())
                key.jianPin = *jianPin;
            const auto matched = hits[i] ? hits[i]->m_strUserNumber() : nullptr;
            if (const auto numbers = contact->m_listNumber(); numbers && matched)
                for (size_t n = 0; n < numbers->size() && key.matchedNumber < 0; ++n)
                    if ((*numbers)[n] && (*numbers)[n]->m_strNum() && *(*numbers)[n]->m_strNum() == *matched)
                        key.matchedNumber = int(n);
        }
        return keys;
    }
    // The contact searches let go of what they keep of their last results
    // (a search was cleared).
    std::function<void()> forgetContactSearches = [] {};
    std::function<std::string(const char* name, const char* key)> getMatchSubKey = [](const char*, const char*) {
        return std::string();
    };
    // The key spells part of the name as written, not only through a keypad
    // digit or another reading of a Chinese character (the dial search ranks
    // such hits first).
    std::function<bool(const char* name, const char* key)> isPlainMatch = [](const char*, const char*) {
        return true;
    };
    std::function<Hits(const char* key)> searchContact = [](const char*) { return Hits(); };
    // The contact that owns the number, or none.
    std::function<std::shared_ptr<IDataContact>(const char* number)> searchContactByNumber = [](const char*) {
        return std::shared_ptr<IDataContact>();
    };
    std::function<bool(const std::shared_ptr<IDataContact>&)> addContact = [](const std::shared_ptr<IDataContact>&) {
        return false;
    };
    std::function<bool(const std::shared_ptr<IPhoneBookData>&, const std::shared_ptr<IDataContact>&)> updateContact =
        [](const std::shared_ptr<IPhoneBookData>&, const std::shared_ptr<IDataContact>&) { return false; };
    std::function<bool(const std::shared_ptr<IPhoneBookData>&)> deleteContact =
        [](const std::shared_ptr<IPhoneBookData>&) { return false; };
    std::function<void(const std::shared_ptr<IPhoneBookData>&)> deleteCallLog = [](const std::shared_ptr<IPhoneBookData>&) {};
    std::function<void()> resetMissCallCount = [] {};
    std::function<int()> getErrorCode = [] { return 3; };
    std::function<int(const char* file, const char* section, const char* key, int def)> getIntConfig =
        [](const char*, const char*, const char*, int def) { return def; };
    std::function<bool()> isCloudAccountRegister = [] { return false; };
    std::function<bool()> isSipAccountRegister = [] { return false; };
    std::function<bool()> isH323AccountRegister = [] { return false; };

    // Places a call when no in-call controller answers the call request.
    std::function<int(bool bVideo, const char* url, int dialType)> makeCall = [](bool, const char*, int) {
        return -1;
    };

    // The process's table.
    static ZRPhoneBookSource& shared();
};
