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
    // What a list needs to show and order a contact hit, without its whole
    // contact (found false where the hit names no live contact): the hit's
    // handle and kind, the contact's name, its pinyin initials (empty when
    // they are the name), the hit's matched number and user name, and where
    // that number stands among the contact's numbers (-1: not among them).
    struct ContactHit
    {
        int64_t handle = 0;
        int hitType = 0;
        std::string name;
        std::string jianPin;
        std::string number;
        std::string userName;
        int matchedNumber = -1;
        bool found = false;
    };
    using ContactHits = std::vector<ContactHit>;
    // contactHitsOf in one walk of the store; unset, contactHitsOf reads the
    // whole contacts (contactsOf).
    std::function<ContactHits(const HitList&)> toContactHits;
    ContactHits contactHitsOf(const HitList& hits) const
    {
        if (toContactHits)
            return toContactHits(hits);
        const std::vector<std::shared_ptr<IDataContact>> contacts = contactsOf(hits);
        ContactHits found(hits.size());
        for (size_t i = 0; i < hits.size(); ++i)
        {
            if (!hits[i])
                continue;
            ContactHit& hit = found[i];
            hit.handle = hits[i]->m_nativeData();
            hit.hitType = hits[i]->m_eType();
            if (const auto number = hits[i]->m_strUserNumber())
                hit.number = *number;
            if (const auto userName = hits[i]->m_strUserName())
                hit.userName = *userName;
            const auto& contact = contacts[i];
            if (!contact)
                continue;
            hit.found = true;
            if (const auto name = contact->m_strDisplayName())
                hit.name = *name;
            if (const auto jianPin = contact->m_strJianPin())
                hit.jianPin = *jianPin;
            if (const auto numbers = contact->m_listNumber(); numbers && !hit.number.empty())
                for (size_t n = 0; n < numbers->size() && hit.matchedNumber < 0; ++n)
                    if ((*numbers)[n] && (*numbers)[n]->m_strNum() &&
                        *(*numbers)[n]->m_strNum() == hit.number)
                        hit.matchedNumber = int(n);
        }
        return found;
    }
    // The local contact hits of searchContactList (dialList) or searchContact
    // for the key, read with the search in one pass; unset, the search's hits
    // through contactHitsOf.
    std::function<ContactHits(const char* key, bool dialList)> searchContactHits;
    ContactHits contactHitsFor(const char* key, bool dialList) const
    {
        if (searchContactHits)
            return searchContactHits(key, dialList);
        const Hits hits = dialList ? searchContactList(key) : searchContact(key);
        return hits ? contactHitsOf(*hits) : ContactHits();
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
