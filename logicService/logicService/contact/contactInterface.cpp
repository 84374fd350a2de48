#include "contactInterface.h"

#include <string.h>

#include "ChineseToMandarinLatin.h"
#include "NetworkData.h"
#include "PhoneBookApi.h"
#include "ZIZRegistryHandle.h"
#include "zizTrace.h"

// The bridge's readiness (the core's start-up, beside this file).
bool isInitSucess();

namespace
{
bool ready()
{
    if (isInitSucess())
        return true;
    traceWrite(true, "service not ready, skip!");
    return false;
}

const char* orEmpty(const char* lpsz)
{
    return lpsz != nullptr ? lpsz : "";
}

bridgeText textOf(const chConstStringT<char>& str)
{
    return bridgeMakeText(std::string(str.c_ptr(), (size_t)str.length()));
}

bridgeText textOf(const pbString& str)
{
    return bridgeMakeText(std::string(str.c_str(), (size_t)str.length()));
}

std::string textOf(const bridgeText& str)
{
    return str ? *str : std::string();
}

std::shared_ptr<IPhoneBookDataList> transToJPhoneBookDataArray(const PhoneBookDataArray& results)
{
    if (results.empty())
        return nullptr;
    auto list = std::make_shared<IPhoneBookDataList>();
    for (int i = 0; i < results.size(); ++i)
    {
        const PhoneBookData& r = results[i];
        auto item = std::make_shared<IPhoneBookData>();
        item->setM_eType(r.m_eType);
        item->setM_strUserName(textOf(chConstStringT<char>(r.m_strUserName)));
        item->setM_strUserNumber(textOf(chConstStringT<char>(r.m_strUserNumber)));
        item->setM_nativeData(r.m_nHandle);
        list->push_back(item);
    }
    return list;
}

// Called under the store lock (pb_with*).
std::shared_ptr<IDataContact> transToJdataContact(const dataContact& r)
{
    auto contact = std::make_shared<IDataContact>();
    contact->setM_strDisplayName(textOf(r.m_strDisplayName));
    if (!(r.m_strJianPin == r.m_strDisplayName))
        contact->setM_strJianPin(textOf(r.m_strJianPin));
    contact->setM_mskGroup((int)r.m_mskGroup);
    contact->setM_nativeData(pbHandleOf(&r, r.m_uSerial));
    if (!r.m_listNumber.empty())
    {
        auto numbers = std::make_shared<IPhoneNumList>();
        for (auto it = r.m_listNumber.begin(); it.hasData(); ++it)
        {
            auto pair = std::make_shared<IPhoneNumPair>();
            pair->setM_eType((int)(*it).key);
            pair->setM_strNum(textOf((*it).value));
            numbers->push_back(pair);
        }
        contact->setM_listNumber(numbers);
    }
    return contact;
}

std::shared_ptr<IDataCallLog> transToJdataCallLog(const dataCallLog& r)
{
    auto log = std::make_shared<IDataCallLog>();
    if (const dataContact* p = r.getContact())
        log->setM_objContact(transToJdataContact(*p));
    log->setM_nDuration((int)r.m_nDuration);
    log->setM_uProtocol((int)r.m_uProtocol);
    log->setM_bCloudCallLog(r.m_bCloudCallLog);
    log->setM_strName(textOf(r.m_bCloudCallLog ? r.m_strCloudName : r.m_strName));
    log->setM_strNumber(textOf(r.m_strNumber));
    log->setM_nativeData(pbHandleOf(&r, r.m_uSerial));
    log->setM_tickBorn(r.m_tickBorn == chTime() ? 0 : timeToLocalSeconds(r.m_tickBorn));
    log->setM_eType(r.m_eType);
    log->setM_iStreamType(r.m_iStreamType);
    return log;
}

bool fetchContactData(const std::shared_ptr<IDataContact>& contact, ContactData& data)
{
    if (!contact)
        return false;
    data.m_strDisplayName = textOf(contact->m_strDisplayName()).c_str();
    data.m_mskGroup = (unsigned int)contact->m_mskGroup();
    if (const auto numbers = contact->m_listNumber())
        for (const auto& pair : *numbers)
            if (pair)
                data.m_listNumber.push_back((unsigned int)pair->m_eType(),
                                            chReferenceStringT<char>(textOf(pair->m_strNum()).c_str()));
    return true;
}

std::string nameOfContact(int64_t nHandle)
{
    std::string strName;
    pb_withContact(nHandle, [&](const dataContact& r) { strName = r.m_strDisplayName.c_str(); });
    return strName;
}

template <class Fn> std::shared_ptr<IPhoneBookDataList> search(Fn&& fn, const char* lpszKey)
{
    return transToJPhoneBookDataArray(fn(chConstStringT<char>(orEmpty(lpszKey))));
}
} // namespace

bool addContact(const std::shared_ptr<IDataContact>& contact)
{
    if (!ready())
        return false;
    ContactData data;
    fetchContactData(contact, data);
    zizTrace(7, "add contact %s", data.m_strDisplayName.c_str());
    const dataContact* p = pb_addContact(data);
    const int64_t nHandle = p != nullptr ? pb_getContactHandle(p) : 0;
    if (contact)
        contact->setM_nativeData(nHandle);
    return p != nullptr;
}

bool deleteContact(const std::shared_ptr<IPhoneBookData>& record)
{
    if (!ready())
        return false;
    const int eType = record ? record->m_eType() : 0;
    if (eType != PBDT_CONTACT)
    {
        zizTrace(7, "deleteContact type[%d] error!need %d", eType, PBDT_CONTACT);
        return false;
    }
    zizTrace(7, "delete contact %s", nameOfContact(record->m_nativeData()).c_str());
    return pb_deleteContactByHandle(record->m_nativeData());
}

bool updateContact(const std::shared_ptr<IPhoneBookData>& record, const std::shared_ptr<IDataContact>& contact)
{
    if (!ready())
        return false;
    const int eType = record ? record->m_eType() : 0;
    if (eType != PBDT_CONTACT)
    {
        zizTrace(7, "updateContact type[%d] error!need %d", eType, PBDT_CONTACT);
        return false;
    }
    ContactData data;
    fetchContactData(contact, data);
    zizTrace(7, "update contact %s", nameOfContact(record->m_nativeData()).c_str());
    return pb_updateContactByHandle(record->m_nativeData(), data);
}

std::shared_ptr<IPhoneBookDataList> searchContact(const char* lpszKey)
{
    if (!ready())
        return nullptr;
    zizTrace(7, "search contact %s", orEmpty(lpszKey));
    return search(pb_getContact, lpszKey);
}

std::shared_ptr<IPhoneBookDataList> searchContactList(const char* lpszKey)
{
    if (!ready())
        return nullptr;
    auto list = search(pb_getContactSearchList, lpszKey);
    zizTrace(7, "search contact list %s result:%d", orEmpty(lpszKey), list ? (int)list->size() : 0);
    return list;
}

std::shared_ptr<IPhoneBookDataList> searchLocalContact(const char* lpszKey)
{
    if (!ready())
        return nullptr;
    auto list = search(pb_getLocalContact, lpszKey);
    zizTrace(7, "search local contact %s result:%d", orEmpty(lpszKey), list ? (int)list->size() : 0);
    return list;
}

std::shared_ptr<IPhoneBookDataList> searchCloudContact(const char* lpszKey)
{
    if (!ready())
        return nullptr;
    zizTrace(7, "search contact %s", orEmpty(lpszKey));
    return search(pb_getCloudContact, lpszKey);
}

std::shared_ptr<IPhoneBookDataList> searchLdapContact(const char* lpszKey)
{
    if (!ready())
        return nullptr;
    auto list = search(pb_getLdapContact, lpszKey);
    zizTrace(7, "search ldap %s result:%d", orEmpty(lpszKey), list ? (int)list->size() : 0);
    return list;
}

std::shared_ptr<IPhoneBookDataList> searchCallLog(int eTypes, const char* lpszKey)
{
    if (!ready())
        return nullptr;
    auto list = transToJPhoneBookDataArray(pb_getCallLogList(eTypes, chConstStringT<char>(orEmpty(lpszKey))));
    zizTrace(7, "search calllog[%d] %s result:%d", eTypes, orEmpty(lpszKey), list ? (int)list->size() : 0);
    return list;
}

std::optional<std::string> searchContactNameByNumber(const char* lpszNumber, bool bCloud)
{
    if (!ready())
        return std::nullopt;
    const chReferenceStringT<char> strName = pb_getContactNameByNumber(chConstStringT<char>(orEmpty(lpszNumber)), bCloud);
    zizTrace(7, "search name of %s: %s", orEmpty(lpszNumber), strName.c_str());
    return std::string(strName.c_str());
}

static std::shared_ptr<IDataContact> contactFound(const dataContact* pRecord, const char* lpszWhat)
{
    std::shared_ptr<IDataContact> contact;
    if (pRecord != nullptr)
        pb_withContact(pb_getContactHandle(pRecord), [&](const dataContact& r) { contact = transToJdataContact(r); });
    if (!contact)
        zizTrace(7, "search %s not result.", orEmpty(lpszWhat));
    return contact;
}

std::shared_ptr<IDataContact> searchContactByName(const char* lpszName)
{
    if (!ready())
        return nullptr;
    return contactFound(pb_findContactByName(chConstStringT<char>(orEmpty(lpszName))), lpszName);
}

std::shared_ptr<IDataContact> searchContactByNumber(const char* lpszNumber)
{
    if (!ready())
        return nullptr;
    return contactFound(pb_findContactByNumber(chConstStringT<char>(orEmpty(lpszNumber))), lpszNumber);
}

bool isCloudContactAvailable()
{
    return ready() && pb_isCloudContactAvailable();
}

std::shared_ptr<IDataContact> toContactData(const std::shared_ptr<IPhoneBookData>& record)
{
    if (!ready())
        return nullptr;
    std::shared_ptr<IDataContact> contact;
    if (record && record->m_eType() == PBDT_CONTACT)
        pb_withContact(record->m_nativeData(), [&](const dataContact& r) { contact = transToJdataContact(r); });
    if (!contact)
        zizTrace(7, "toContactData failed!");
    return contact;
}

std::vector<std::shared_ptr<IDataContact>> toContactDataList(const IPhoneBookDataList& records)
{
    std::vector<std::shared_ptr<IDataContact>> contacts(records.size());
    if (!ready())
        return contacts;
    std::vector<int64_t> handles(records.size(), 0);
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i] && records[i]->m_eType() == PBDT_CONTACT)
            handles[i] = records[i]->m_nativeData();
    pb_withContacts(handles, [&](size_t i, const dataContact& r) { contacts[i] = transToJdataContact(r); });
    return contacts;
}

namespace
{
// Where the number stands among the contact's numbers (-1: not among them).
int numberIndexOf(const dataContact& r, const char* lpszNumber, size_t nLength)
{
    if (nLength == 0)
        return -1;
    int n = 0;
    for (auto it = r.m_listNumber.begin(); it.hasData(); ++it, ++n)
    {
        const pbString& number = (*it).value;
        if ((size_t)number.length() == nLength && memcmp(number.c_str(), lpszNumber, nLength) == 0)
            return n;
    }
    return -1;
}

// The hit's contact's part (under the store lock).
void fillFromContact(contactHit& hit, const dataContact& r)
{
    hit.bFound = true;
    hit.strName.assign(r.m_strDisplayName.c_str(), (size_t)r.m_strDisplayName.length());
    if (!(r.m_strJianPin == r.m_strDisplayName))
        hit.strJianPin.assign(r.m_strJianPin.c_str(), (size_t)r.m_strJianPin.length());
    hit.nMatchedNumber = numberIndexOf(r, hit.strNumber.data(), hit.strNumber.size());
}
} // namespace

std::vector<contactHit> toContactHits(const IPhoneBookDataList& records)
{
    std::vector<contactHit> hits(records.size());
    if (!ready())
        return hits;
    std::vector<int64_t> handles(records.size(), 0);
    for (size_t i = 0; i < records.size(); ++i)
        if (const auto& record = records[i])
        {
            hits[i].nHandle = record->m_nativeData();
            hits[i].eType = record->m_eType();
            hits[i].strNumber = textOf(record->m_strUserNumber());
            hits[i].strUserName = textOf(record->m_strUserName());
            if (hits[i].eType == PBDT_CONTACT)
                handles[i] = hits[i].nHandle;
        }
    pb_withContacts(handles, [&](size_t i, const dataContact& r) { fillFromContact(hits[i], r); });
    return hits;
}

std::vector<contactHit> searchContactHits(const char* lpszKey, bool bDialList)
{
    std::vector<contactHit> hits;
    if (!ready())
        return hits;
    pb_withContactResults(
        chConstStringT<char>(orEmpty(lpszKey)), bDialList, [&](const PhoneBookDataArray& results) {
            hits.reserve((size_t)results.size());
            for (int i = 0; i < results.size(); ++i)
            {
                const PhoneBookData& result = results[i];
                const dataContact* p = result.toContact();
                if (p == nullptr)
                    continue;
                contactHit& hit = hits.emplace_back();
                hit.nHandle = result.m_nHandle;
                hit.eType = result.m_eType;
                hit.strNumber.assign(result.m_strUserNumber.c_str(), (size_t)result.m_strUserNumber.length());
                if (p->m_strDisplayName.length() == 0)
                    hit.strUserName.assign(result.m_strUserName.c_str(),
                                           (size_t)result.m_strUserName.length());
                fillFromContact(hit, *p);
            }
        });
    zizTrace(7, "search contact %s%s result:%d", bDialList ? "list " : "", orEmpty(lpszKey),
             (int)hits.size());
    return hits;
}

void forgetContactSearches()
{
    if (ready())
        pb_forgetLastSearches();
}

std::shared_ptr<IDataContact> toCloudContactData(const std::shared_ptr<IPhoneBookData>& record)
{
    if (!ready())
        return nullptr;
    if (!record || record->m_eType() != PBDT_CLOUD_CONTACT)
    {
        zizTrace(7, "toCloudContactData failed!");
        return nullptr;
    }
    auto contact = std::make_shared<IDataContact>();
    const std::string strName = textOf(record->m_strUserName());
    contact->setM_strDisplayName(bridgeMakeText(strName));
    const chReferenceStringT<char> strKey = toMandarinLatin(chConstStringT<char>(strName.c_str()), true);
    if (strName != strKey.c_str())
        contact->setM_strJianPin(bridgeMakeText(strKey.c_str()));
    contact->setM_nativeData(record->m_nativeData());
    auto pair = std::make_shared<IPhoneNumPair>();
    pair->setM_strNum(bridgeMakeText(textOf(record->m_strUserNumber())));
    contact->setM_listNumber(std::make_shared<IPhoneNumList>(IPhoneNumList{pair}));
    return contact;
}

std::shared_ptr<IDataCallLog> toCallLog(const std::shared_ptr<IPhoneBookData>& record)
{
    if (!ready())
        return nullptr;
    std::shared_ptr<IDataCallLog> log;
    if (record && record->m_eType() == PBDT_CALLLOG)
        pb_withCallLog(record->m_nativeData(), [&](const dataCallLog& r) { log = transToJdataCallLog(r); });
    if (!log)
        zizTrace(7, "toCallLog failed!");
    return log;
}

void deleteCallLog(const std::shared_ptr<IPhoneBookData>& record)
{
    if (!ready())
        return;
    zizTrace(7, "delete call log");
    if (record)
        pb_deleteCallLogByHandle(record->m_nativeData());
}

void deleteAllCallLog(int eTypes)
{
    if (!ready())
        return;
    zizTrace(7, "delete all calllog, type: %d", eTypes);
    pb_clearCallLog(eTypes);
}

void resetMissCallCount()
{
    if (!ready())
        return;
    chRegKey key(phraseConstStringA("user.ini"), phraseConstStringA("MissCalls"), phraseConstStringA("nMissCallCount"));
    key.SetIntValue(0);
    key.FlushKey();
}

int getErrorCode()
{
    if (!ready())
        return PBE_NOT_FOUND;
    return pb_getErrorCode();
}

std::string getMatchSubKey(const char* lpszName, const char* lpszKey)
{
    return ::getMatchSubKey(chConstStringT<char>(orEmpty(lpszName)), chConstStringT<char>(orEmpty(lpszKey)), true)
        .c_str();
}

bool isPlainMatch(const char* lpszName, const char* lpszKey)
{
    return containSubKeyPlainly(chConstStringT<char>(orEmpty(lpszName)),
                                chConstStringT<char>(orEmpty(lpszKey)));
}
