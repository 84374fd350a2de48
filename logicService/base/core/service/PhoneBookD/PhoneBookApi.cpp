#include "PhoneBookApi.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "ChineseToMandarinLatin.h"
#include "CloudHelper.h"
#include "PhoneBookManager.h"
#include "PhoneBookSearch.h"
#include "ZIZRegistryApi.h"
#include "_chStringCompare.h"

namespace
{
// Runs the store operation under the store lock.
template <class Fn> auto locked(Fn&& fn)
{
    pbAutoLock lock;
    return fn(*uCPhoneBookHelper::getInstance()->manager());
}

void flush()
{
    uCPhoneBookHelper::getInstance()->FlushPhoneBookData();
}

template <class Fn> auto changed(Fn&& fn)
{
    auto result = locked(fn);
    flush();
    return result;
}

template <class Fn> void changedVoid(Fn&& fn)
{
    locked(fn);
    flush();
}

PhoneBookDataArray cloudResults(const chConstStringT<char>& strKey, bool bExact)
{
    PhoneBookDataArray results;
    if (!CloudHelper::hasInstance())
        return results;
    const auto list = CloudHelper::getInstance()->search(strKey, bExact);
    for (auto it = list.begin(); it.hasData(); ++it)
    {
        PhoneBookData& r = *results.alloc_push_back();
        r.m_eType = PBDT_CLOUD_CONTACT;
        r.m_strUserName = (*it).m_strName;
        r.m_strUserNumber = (*it).m_strNumber;
    }
    return results;
}

// The last search of one kind: typing makes each key the last one and a
// letter, and such a key's results are the last results that hold it
// (contactSearch::narrow), so it reads only those instead of the whole store.
// Read and written under the store lock.
struct lastSearch
{
    bool bValid = false;
    std::string strKey;
    uint64_t uContactsVersion = 0;
    uint64_t uTableVersion = 0;
    PhoneBookDataArray listResult;
};

bool beginsWith(const chConstStringT<char>& strKey, const std::string& strStart)
{
    return strKey.length() >= (int)strStart.size() &&
           memcmp(strKey.c_ptr(), strStart.data(), strStart.size()) == 0;
}

// visit(results) runs under the store lock, where the results' records are live.
template <class Searcher, class Visit>
PhoneBookDataArray searchContacts(Searcher searcher, lastSearch& last, Visit&& visit)
{
    locked([&](ipcPhoneBookManager& store) {
        const uint64_t uTable = ChineseToMandarinLatin::tableVersion();
        const chConstStringT<char> strKey = searcher.m_strKey;
        if (last.bValid && last.uContactsVersion == store.m_uContactsVersion &&
            last.uTableVersion == uTable && beginsWith(strKey, last.strKey))
            searcher.narrow(last.listResult);
        else
            store.searchContact(searcher);
        // A table read by this very search (its first look-up) may differ
        // from the one the results were made with: not kept then.
        // Nor are an empty key's (the whole book: every key would narrow
        // from all of it, as from none).
        last.bValid = ChineseToMandarinLatin::tableVersion() == uTable && strKey.length() > 0;
        last.strKey.assign(strKey.c_ptr(), (size_t)std::max(0, strKey.length()));
        last.uContactsVersion = store.m_uContactsVersion;
        last.uTableVersion = uTable;
        last.listResult = last.bValid ? searcher.m_listResult : PhoneBookDataArray();
        visit(searcher.m_listResult);
    });
    return searcher.m_listResult;
}

template <class Searcher> PhoneBookDataArray searchContacts(Searcher searcher, lastSearch& last)
{
    return searchContacts(std::move(searcher), last, [](const PhoneBookDataArray&) {});
}

struct LdapContactInfo
{
    chReferenceStringT<char> m_strName;
    chReferenceStringT<char> m_strNumber;
};

// The directory-server source: no server connection is made in this system,
// so its result is always empty.
class LdapData
{
public:
    chObjArray_reference<LdapContactInfo, true, 4, true> search(const chConstStringT<char>&) const
    {
        return m_listResult;
    }
    bool bindToServer() const { return m_bBind; }
    bool unBindFromServer()
    {
        m_hConnection = nullptr;
        return m_bBind;
    }
    void loadLDAPconfig() {}
    static bool isLDAPEnabled() { return zizGetRegistryInt("/config/LDAP.cfg", "LDAP", "bEnable", 0) == 1; }

private:
    void* m_hConnection = nullptr;
    bool m_bBind = false;
    chObjArray_reference<LdapContactInfo, true, 4, true> m_listResult;
};
} // namespace

dataContact* pb_addContact(const ContactData& data)
{
    return changed([&](ipcPhoneBookManager& s)
                   { return s.AddContact(chConstStringT<char>(data.m_strDisplayName), data.m_listNumber, data.m_mskGroup); });
}

bool pb_updateContact(dataContact* pRecord, const ContactData& data)
{
    return changed(
        [&](ipcPhoneBookManager& s) {
            return s.UpdateContact(pRecord, chConstStringT<char>(data.m_strDisplayName), data.m_listNumber,
                                   data.m_mskGroup);
        });
}

void pb_deleteContact(dataContact* pRecord)
{
    changedVoid([&](ipcPhoneBookManager& s) { s.RemoveContact(pRecord); });
}

dataConferenceContact* pb_addConferenceContact(const ConferenceContactData& data)
{
    return changed([&](ipcPhoneBookManager& s)
                   { return s.AddConferenceContact(chConstStringT<char>(data.m_strDisplayName), data.m_listNumber); });
}

bool pb_updateConferenceContact(dataConferenceContact* pRecord, const ConferenceContactData& data)
{
    return changed(
        [&](ipcPhoneBookManager& s)
        { return s.UpdateConferenceContact(pRecord, chConstStringT<char>(data.m_strDisplayName), data.m_listNumber); });
}

void pb_deleteConferenceContact(dataConferenceContact* pRecord)
{
    changedVoid([&](ipcPhoneBookManager& s) { s.RemoveConferenceContact(pRecord); });
}

dataCallLog* pb_addCallLog(const CallLogData& d)
{
    return changed(
        [&](ipcPhoneBookManager& s)
        {
            return s.AddCallLog(d.m_eType, d.m_iStreamType, d.m_tickBorn, chConstStringT<char>(d.m_strNumber),
                                chConstStringT<char>(d.m_strName), d.m_nDuration, d.m_uProtocol, d.m_bCloudCallLog);
        });
}

void pb_deleteCallLog(dataCallLog* pRecord)
{
    changedVoid([&](ipcPhoneBookManager& s) { s.RemoveCallLog(pRecord); });
}

dataConferenceLog* pb_addConferenceLog(const ConferenceLogData& d)
{
    return changed([&](ipcPhoneBookManager& s) { return s.AddConferenceLog(d.m_tickBorn, d.m_listNumber, d.m_nDuration); });
}

void pb_deleteConferenceLog(dataConferenceLog* pRecord)
{
    changedVoid([&](ipcPhoneBookManager& s) { s.RemoveConferenceLog(pRecord); });
}

void pb_clearCallLog(int eTypes)
{
    changedVoid([&](ipcPhoneBookManager& s) { s.ClearCallLog(eTypes); });
}

dataContact* pb_findContactByName(const chConstStringT<char>& strName)
{
    return locked([&](ipcPhoneBookManager& s) { return s.FindContactByName(strName); });
}

dataContact* pb_findContactByNumber(const chConstStringT<char>& strNumber)
{
    return locked([&](ipcPhoneBookManager& s) { return s.FindContactByNumber(strNumber); });
}

dataConferenceContact* pb_findConferenceContactByName(const chConstStringT<char>& strName)
{
    return locked([&](ipcPhoneBookManager& s) { return s.FindConferenceContactByName(strName); });
}

dataConferenceContact* pb_findConferenceContactByNumbers(const pbNumberArray& listNumber)
{
    return locked([&](ipcPhoneBookManager& s) { return s.FindConferenceContactByNumbers(listNumber); });
}

namespace
{
// The last results of each contact search (see lastSearch).
lastSearch s_lastContact, s_lastConference, s_lastLocal, s_lastDial;
} // namespace

PhoneBookDataArray pb_getContact(const chConstStringT<char>& strKey)
{
    return searchContacts(contactSearch(strKey, PBDT_CONTACT), s_lastContact);
}

PhoneBookDataArray pb_getConferenceContact(const chConstStringT<char>& strKey)
{
    return searchContacts(contactSearch(strKey, PBDT_CONFERENCE), s_lastConference);
}

PhoneBookDataArray pb_getLocalContact(const chConstStringT<char>& strKey)
{
    return searchContacts(contactSearch(strKey, PBDT_CONTACT | PBDT_CONFERENCE), s_lastLocal);
}

PhoneBookDataArray pb_getContactSearchList(const chConstStringT<char>& strKey)
{
    return searchContacts(dialSearch(strKey, PBDT_CONTACT), s_lastDial);
}

void pb_withContactResults(const chConstStringT<char>& strKey, bool bDialList,
                           const std::function<void(const PhoneBookDataArray&)>& fn)
{
    if (bDialList)
        searchContacts(dialSearch(strKey, PBDT_CONTACT), s_lastDial, fn);
    else
        searchContacts(contactSearch(strKey, PBDT_CONTACT), s_lastContact, fn);
}

void pb_forgetLastSearches()
{
    pbAutoLock lock;
    for (lastSearch* p : {&s_lastContact, &s_lastConference, &s_lastLocal, &s_lastDial})
    {
        p->bValid = false;
        p->strKey.clear();
        p->listResult = PhoneBookDataArray();
    }
}

PhoneBookDataArray pb_getCallLogList(int eTypes, const chConstStringT<char>& strKey)
{
    calllogSearch searcher(eTypes, strKey);
    pbAutoLock lock;
    uCPhoneBookHelper::getInstance()->manager()->searchCallLog(searcher);
    // The cloud names follow the current cloud directory (its lock is taken
    // after the store lock, never the other way round).
    for (int i = 0; i < searcher.m_listResult.size(); ++i)
    {
        dataCallLog* p = searcher.m_listResult[i].toCallLog();
        if (p == nullptr || !p->m_bCloudCallLog)
            continue;
        const PhoneBookDataArray cloud = cloudResults(chConstStringT<char>(p->m_strNumber), true);
        const chConstStringT<char> strName = cloud.empty() ? chConstStringT<char>() : chConstStringT<char>(cloud[0].m_strUserName);
        // A full pool keeps the old name rather than stopping the program.
        if (strName.empty() || pbPool()->has_room_for(strName.length() + 64))
            p->m_strCloudName = strName;
    }
    return searcher.m_listResult;
}

PhoneBookDataArray pb_getAllContact(const chConstStringT<char>& strKey)
{
    PhoneBookDataArray results = pb_getLocalContact(strKey);
    results.append(pb_getLdapContact(strKey));
    return results;
}

PhoneBookDataArray pb_getDialerSearchList(const chConstStringT<char>& strKey)
{
    dialSearch searcher(strKey, strKey.empty() ? PBDT_CALLLOG : PBDT_CALLLOG | PBDT_CONTACT);
    uCPhoneBookHelper* pHelper = uCPhoneBookHelper::getInstance();
    pHelper->reloadDialerSearchOrder();
    bool bCloud = false;
    {
        pbAutoLock lock;
        const pbNumberArray order = pHelper->m_listSearchOrder;
        for (int i = 0; i < order.size(); ++i)
        {
            const chConstStringT<char> strId(order[i]);
            if (sameString(strId, chConstStringT<char>("local_directory_search")))
                pHelper->manager()->searchContact(searcher);
            else if (sameString(strId, chConstStringT<char>("calllog_search")))
                pHelper->manager()->searchCallLog(searcher);
            else if (sameString(strId, chConstStringT<char>("cloud_search")))
                bCloud = true;
        }
    }
    if (bCloud && !strKey.empty())
        searcher.m_listResult.append(cloudResults(strKey, false));
    return searcher.m_listResult;
}

chReferenceStringT<char> pb_getContactNameByNumber(const chConstStringT<char>& strNumber, bool bCloud)
{
    contactSearch searcher(strNumber, PBDT_CONTACT);
    locked([&](ipcPhoneBookManager& s) { s.searchContactEntirely(searcher); });
    chReferenceStringT<char> strName = searcher.m_strMatchName;
    if (strName.empty() && bCloud && !strNumber.empty())
    {
        const PhoneBookDataArray cloud = cloudResults(strNumber, true);
        if (!cloud.empty())
            strName = cloud[0].m_strUserName;
    }
    return strName;
}

bool pb_needSearchLdapForDialer()
{
    uCPhoneBookHelper* pHelper = uCPhoneBookHelper::getInstance();
    pHelper->reloadDialerSearchOrder();
    pbAutoLock lock;
    for (int i = 0; i < pHelper->m_listSearchOrder.size(); ++i)
        if (sameString(chConstStringT<char>(pHelper->m_listSearchOrder[i]), chConstStringT<char>("ldap_search")))
            return true;
    return false;
}

PhoneBookDataArray pb_getLdapContact(const chConstStringT<char>& strKey)
{
    LdapData ldap;
    auto entries = ldap.search(strKey);
    if (zizGetRegistryInt("LDAP.cfg", "LDAP", "bSortResult", 0) == 1)
    {
        chObjArray_reference<LdapContactInfo, true, 4, true> sorted;
        for (int i = 0; i < entries.size(); ++i)
        {
            int iPlace = 0;
            while (iPlace < sorted.size() &&
                   uCTextHelper<char, false>::diff(chConstStringT<char>(sorted[iPlace].m_strName),
                                                   chConstStringT<char>(entries[i].m_strName)) < 0)
                ++iPlace;
            sorted.push_back(entries[i]);
            for (int j = sorted.size() - 1; j > iPlace; --j)
                std::swap(sorted[j], sorted[j - 1]);
        }
        entries = sorted;
    }
    PhoneBookDataArray results;
    for (int i = 0; i < entries.size(); ++i)
    {
        PhoneBookData& r = *results.alloc_push_back();
        r.m_eType = PBDT_LDAP_CONTACT;
        r.m_strUserName = entries[i].m_strName;
        r.m_strUserNumber = entries[i].m_strNumber;
    }
    return results;
}

bool pb_isCloudContactAvailable()
{
    return CloudHelper::hasInstance() && CloudHelper::getInstance()->isCloudAvaliable();
}

PhoneBookDataArray pb_getCloudContact(const chConstStringT<char>& strKey)
{
    return cloudResults(strKey, false);
}

PhoneBookDataArray pb_getCloudContactSearchList(const chConstStringT<char>& strKey)
{
    return cloudResults(strKey, false);
}

int pb_updateCloudContact()
{
    return 0;
}

chReferenceStringT<char> pb_getCloudNumberByExtNum(const chConstStringT<char>& strExtension)
{
    if (!CloudHelper::hasInstance())
        return chReferenceStringT<char>();
    return CloudHelper::getInstance()->searchNumberByEctNum(strExtension);
}

PhoneBookData pb_getRedial()
{
    return PhoneBookData();
}

bool pb_withContact(int64_t nHandle, const std::function<void(const dataContact&)>& fn)
{
    return locked(
        [&](ipcPhoneBookManager& s)
        {
            const dataContact* p = s.contactByHandle(nHandle);
            if (p != nullptr)
                fn(*p);
            return p != nullptr;
        });
}

void pb_withContacts(const std::vector<int64_t>& listHandle,
                     const std::function<void(size_t, const dataContact&)>& fn)
{
    locked([&](ipcPhoneBookManager& s) {
        const std::vector<const dataContact*> listContact = s.contactsByHandles(listHandle);
        for (size_t i = 0; i < listContact.size(); ++i)
            if (listContact[i] != nullptr)
                fn(i, *listContact[i]);
    });
}

bool pb_withCallLog(int64_t nHandle, const std::function<void(const dataCallLog&)>& fn)
{
    return locked(
        [&](ipcPhoneBookManager& s)
        {
            const dataCallLog* p = s.callLogByHandle(nHandle);
            if (p != nullptr)
                fn(*p);
            return p != nullptr;
        });
}

int64_t pb_getContactHandle(const dataContact* pRecord)
{
    return locked(
        [&](ipcPhoneBookManager& s) -> int64_t
        {
            const dataPhoneBook* e = s.findContactData(pRecord);
            return e != nullptr && e->toContact() != nullptr ? pbHandleOf(pRecord, pRecord->m_uSerial) : 0;
        });
}

bool pb_updateContactByHandle(int64_t nHandle, const ContactData& data)
{
    return changed(
        [&](ipcPhoneBookManager& s)
        {
            dataContact* p = s.contactByHandle(nHandle);
            if (p == nullptr)
            {
                pb_setErrorCode(PBE_NOT_FOUND);
                return false;
            }
            return s.UpdateContact(p, chConstStringT<char>(data.m_strDisplayName), data.m_listNumber, data.m_mskGroup);
        });
}

bool pb_deleteContactByHandle(int64_t nHandle)
{
    return changed(
        [&](ipcPhoneBookManager& s)
        {
            dataContact* p = s.contactByHandle(nHandle);
            if (p != nullptr)
                s.RemoveContact(p);
            return p != nullptr;
        });
}

bool pb_deleteCallLogByHandle(int64_t nHandle)
{
    return changed(
        [&](ipcPhoneBookManager& s)
        {
            dataCallLog* p = s.callLogByHandle(nHandle);
            if (p != nullptr)
                s.RemoveCallLog(p);
            return p != nullptr;
        });
}
