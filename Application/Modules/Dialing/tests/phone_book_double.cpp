#include "phone_book_double.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace
{
std::shared_ptr<const std::string> txt(const std::string& s)
{
    return std::make_shared<const std::string>(s);
}
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}
bool contains(const std::string& text, const std::string& key)
{
    return lower(text).find(lower(key)) != std::string::npos;
}
} // namespace

PhoneBookDouble::PhoneBookDouble()
{
    ZRPhoneBookSource& t = ZRPhoneBookSource::shared();
    // Hits carry the index of their record in m_nativeData; m_eType 1 call log, 2 contact.
    t.searchCallLog = [this](int, const char* key) {
        searchedKeys.push_back(key);
        auto hits = std::make_shared<ZRPhoneBookSource::HitList>();
        for (size_t i = 0; i < logs.size(); ++i)
            if (!*key || contains(logs[i].name, key) || contains(logs[i].number, key))
            {
                auto hit = std::make_shared<IPhoneBookData>();
                hit->setM_eType(1);
                hit->setM_nativeData(int64_t(i));
                hits->push_back(hit);
            }
        return hits->empty() ? ZRPhoneBookSource::Hits() : hits;
    };
    auto contactSearch = [this](bool cloud) {
        return [this, cloud](const char* key) {
            auto hits = std::make_shared<ZRPhoneBookSource::HitList>();
            for (size_t i = 0; i < contacts.size(); ++i)
            {
                if (contacts[i].cloud != cloud)
                    continue;
                std::string matched;
                for (const auto& n : contacts[i].numbers)
                    if (contains(n, key))
                        matched = n;
                if (matched.empty() && contains(contacts[i].name, key) && !contacts[i].numbers.empty())
                    matched = contacts[i].numbers.front();
                if (matched.empty() && !contains(contacts[i].name, key))
                    continue;
                auto hit = std::make_shared<IPhoneBookData>();
                hit->setM_eType(cloud ? 16 : 4);
                hit->setM_nativeData(int64_t(i));
                hit->setM_strUserName(txt(contacts[i].name));
                hit->setM_strUserNumber(txt(matched));
                hits->push_back(hit);
            }
            return hits->empty() ? ZRPhoneBookSource::Hits() : hits;
        };
    };
    t.searchContactList = contactSearch(false);
    t.searchContact = contactSearch(false);
    auto fromContact = [](const std::shared_ptr<IDataContact>& c) {
        FakeContact f;
        if (c->m_strDisplayName())
            f.name = *c->m_strDisplayName();
        if (auto list = c->m_listNumber())
            for (const auto& p : *list)
                f.numbers.push_back(*p->m_strNum());
        return f;
    };
    auto nameTaken = [this](const std::string& name, size_t except) {
        for (size_t i = 0; i < contacts.size(); ++i)
            if (i != except && !contacts[i].cloud && contacts[i].name == name)
                return true;
        return false;
    };
    t.addContact = [this, fromContact, nameTaken](const std::shared_ptr<IDataContact>& c) {
        const FakeContact f = fromContact(c);
        if (nameTaken(f.name, SIZE_MAX))
        {
            errorCode = 1;
            return false;
        }
        if (contacts.size() >= maxContacts)
        {
            errorCode = 2;
            return false;
        }
        contacts.push_back(f);
        return true;
    };
    t.updateContact = [this, fromContact, nameTaken](const std::shared_ptr<IPhoneBookData>& hit,
                                                     const std::shared_ptr<IDataContact>& c) {
        const size_t i = size_t(hit->m_nativeData());
        if (hit->m_eType() != 4 || i >= contacts.size())
        {
            errorCode = 3;
            return false;
        }
        const FakeContact f = fromContact(c);
        if (nameTaken(f.name, i))
        {
            errorCode = 1;
            return false;
        }
        contacts[i] = f;
        return true;
    };
    t.deleteContact = [this](const std::shared_ptr<IPhoneBookData>& hit) {
        const size_t i = size_t(hit->m_nativeData());
        if (deleteRefused || hit->m_eType() != 4 || i >= contacts.size())
            return false; // sets no code, as the phone book does
        contacts.erase(contacts.begin() + std::ptrdiff_t(i));
        return true;
    };
    t.searchContactByNumber = [this](const char* number) {
        for (const FakeContact& f : contacts)
            for (const auto& n : f.numbers)
                if (!f.cloud && n == number)
                {
                    auto contact = std::make_shared<IDataContact>();
                    contact->setM_strDisplayName(txt(f.name));
                    return contact;
                }
        return std::shared_ptr<IDataContact>();
    };
    t.getErrorCode = [this] { return errorCode; };
    t.getIntConfig = [this](const char*, const char*, const char*, int) { return poundFirst; };
    t.deleteCallLog = [this](const std::shared_ptr<IPhoneBookData>& hit) {
        const size_t i = size_t(hit->m_nativeData());
        if (hit->m_eType() == 1 && i < logs.size())
        {
            deletedLogs.push_back(logs[i].number);
            logs.erase(logs.begin() + std::ptrdiff_t(i));
        }
    };
    t.resetMissCallCount = [this] { ++missResets; };
    t.searchCloudContact = contactSearch(true);
    t.toCallLog = [this](const std::shared_ptr<IPhoneBookData>& hit) {
        if (hit->m_eType() != 1 || hit->m_nativeData() >= int64_t(logs.size()))
            return std::shared_ptr<IDataCallLog>();
        const FakeCallLog& f = logs[size_t(hit->m_nativeData())];
        auto log = std::make_shared<IDataCallLog>();
        log->setM_strName(txt(f.name));
        log->setM_strNumber(txt(f.number));
        log->setM_eType(f.kind);
        log->setM_bCloudCallLog(f.cloud);
        log->setM_tickBorn(f.born);
        log->setM_nDuration(f.duration);
        log->setM_uProtocol(f.protocol);
        return log;
    };
    auto toContact = [this](bool cloud) {
        return [this, cloud](const std::shared_ptr<IPhoneBookData>& hit) {
            if (hit->m_eType() != (cloud ? 16 : 4) || hit->m_nativeData() >= int64_t(contacts.size()))
                return std::shared_ptr<IDataContact>();
            const FakeContact& f = contacts[size_t(hit->m_nativeData())];
            if (f.cloud != cloud)
                return std::shared_ptr<IDataContact>();
            auto contact = std::make_shared<IDataContact>();
            contact->setM_strDisplayName(txt(f.name));
            contact->setM_strJianPin(f.jianPin.empty() ? nullptr : txt(f.jianPin));
            auto list = std::make_shared<IPhoneNumList>();
            for (const auto& n : f.numbers)
            {
                auto pair = std::make_shared<IPhoneNumPair>();
                pair->setM_strNum(txt(n));
                list->push_back(pair);
            }
            contact->setM_listNumber(list);
            return contact;
        };
    };
    t.toContactData = toContact(false);
    t.toCloudContactData = toContact(true);
    t.getMatchSubKey = [](const char* name, const char* key) {
        const std::string n = name, k = key;
        const size_t at = lower(n).find(lower(k));
        return k.empty() || at == std::string::npos ? std::string() : n.substr(at, k.size());
    };
    t.isCloudAccountRegister = [this] { return cloudRegistered; };
    t.isSipAccountRegister = [this] { return sipRegistered; };
    t.isH323AccountRegister = [this] { return h323Registered; };
    t.makeCall = [this](bool, const char* url, int dialType) {
        placed.push_back({url, dialType});
        return 1;
    };
}

PhoneBookDouble::~PhoneBookDouble()
{
    ZRPhoneBookSource::shared() = ZRPhoneBookSource();
}
