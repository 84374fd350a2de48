#include "PhoneBookManager.h"

#include <sys/stat.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ChineseToMandarinLatin.h"
#include "PhoneBookApi.h"
#include "PhoneBookSearch.h"
#include "ZIZRegistryApi.h"
#include "_chMisc.h"
#include "_chMsgGroup.h"
#include "_chStringCompare.h"
#include "_chThreadSnap.h"
#include "zizReport.h"
#include "zizTrace.h"

namespace
{
const char szModule[] = "PhoneBookD/PhoneBookManager";

std::atomic<int> s_pbErrorCode{PBE_NONE};
// Lock-free, so that a signal handler may set it.
std::atomic<bool> s_bCancelLoad{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::mutex s_partlyReadLock;
std::string s_strPartlyRead;
int s_nPartlyReadContacts = 0;
bool s_bPartlyReadTold = true;

// The pool's end kept for the call logs and conference logs at their limit
// (each with long texts and a few numbers): contacts never take it.
int callLogRoom()
{
    static const int s_n =
        2 * std::max(0, getMaxCallLogCount()) *
        (512 + (int)std::max(sizeof(dataCallLog), sizeof(dataConferenceLog)) + 2 * 256 + 128 * 8);
    return s_n;
}

// What one more record needs of the pool, with room to spare for the list
// nodes and the cells' headers: the texts and one node per number.
int recordBytes(int nRecord, int nTexts, int nNumbers)
{
    return 512 + nRecord + 2 * nTexts + 128 * nNumbers;
}

int textBytes(const pbContactNumberArray& list, int* pCount)
{
    int n = 0;
    *pCount = 0;
    for (auto it = list.begin(); it.hasData(); ++it, ++*pCount)
        n += (*it).value.length();
    return n;
}

int textBytes(const pbNumberArray& list, int* pCount)
{
    int n = 0;
    for (int i = 0; i < list.size(); ++i)
        n += list[i].length();
    *pCount = list.size();
    return n;
}

bool sameText(const chConstStringT<char>& a, const chConstStringT<char>& b)
{
    return uCTextHelper<char, true>::equ(a, b);
}

bool sameTextNC(const chConstStringT<char>& a, const chConstStringT<char>& b)
{
    return uCTextHelper<char, false>::equ(a, b);
}

const pbString& nameOf(const dataPhoneBook& e)
{
    if (const dataContact* p = e.toContact())
        return p->m_strDisplayName;
    const dataConferenceContact* p = e.toConferenceContact();
    chASSERT_SAYS(szModule, p != nullptr, "FALSE");
    return p->m_strDisplayName;
}

const pbString& keyOf(const dataPhoneBook& e)
{
    if (const dataContact* p = e.toContact())
        return p->m_strJianPin;
    return e.toConferenceContact()->m_strJianPin;
}

int limitOf(const char* lpszKey)
{
    return zizGetRegistryInt("/config/system.ini", "PhoneBookD", lpszKey, 100);
}

chReferenceStringT<char> dataFile(const char* lpszName)
{
    chReferenceStringT<char> str = zizGetAppRootPath();
    str += chConstStringT<char>(lpszName);
    return str;
}

const chReferenceStringT<char>* attr(const chXmlElement& e, const char* lpszName)
{
    return e.FindAttributeValue(phraseConstStringA(lpszName));
}

bool isTag(const chXmlElement& e, const char* lpszName)
{
    return e.tagName() != nullptr && sameText(chConstStringT<char>(*e.tagName()), chConstStringT<char>(lpszName));
}

void setAttr(chXmlElement e, const char* lpszName, const chConstStringT<char>& strValue)
{
    e.SetAttributeValue(phraseConstStringA(lpszName), phraseConstStringA(strValue));
}

bool hasElement(const chXmlDocument& document)
{
    return document.getChildElement().hasData();
}
} // namespace

int getMaxContactCount()
{
    static const int s_n = limitOf("nMaxContact");
    return s_n;
}
int getMaxConferenceCount()
{
    static const int s_n = limitOf("nMaxConference");
    return s_n;
}
int getMaxCallLogCount()
{
    static const int s_n = limitOf("nMaxCallLog");
    return s_n;
}

const chReferenceStringT<char>& pbFileContact()
{
    static const chReferenceStringT<char> s_str = dataFile("/data/contact-list.xml");
    return s_str;
}
const chReferenceStringT<char>& pbFileCallLog()
{
    static const chReferenceStringT<char> s_str = dataFile("/data/calllog-list.xml");
    return s_str;
}
const chReferenceStringT<char>& pbFileSuperSearch()
{
    static const chReferenceStringT<char> s_str = dataFile("/data/super_search.xml");
    return s_str;
}

void pb_setErrorCode(int nCode)
{
    s_pbErrorCode.store(nCode);
}
int pb_getErrorCode()
{
    return s_pbErrorCode.load();
}

void pb_cancelLoad()
{
    s_bCancelLoad.store(true, std::memory_order_relaxed);
}

bool pb_takePartlyReadFile(std::string* pPath, int* pContactsRead)
{
    std::lock_guard<std::mutex> guard(s_partlyReadLock);
    if (s_bPartlyReadTold)
        return false;
    s_bPartlyReadTold = true;
    *pPath = s_strPartlyRead;
    *pContactsRead = s_nPartlyReadContacts;
    return true;
}

// ------------------------------------------------------------------ store

ipcPhoneBookManager::ipcPhoneBookManager()
    : m_idServiceTask(0), m_nConferenceCount(0), m_bLoaded(false), m_bContactChanged(false),
      m_bCallLogChanged(false), m_bReloadSearchOrder(true), m_bContactFileHeld(false),
      m_bCallLogFileHeld(false), m_uNextSerial(0), m_uContactsVersion(0)
{
    m_header.InitHeader(pbSizePhoneBookBlock, pbPhoneBookVersion);
    m_allocPool.init_pool(this + 1, pbSizePhoneBookBlock - (int)sizeof(ipcPhoneBookManager));
}

bool ipcPhoneBookManager::hasRoomFor(int nBytes) const
{
    return m_allocPool.has_room_for(nBytes);
}

bool ipcPhoneBookManager::hasContactRoomFor(int nBytes) const
{
    return m_allocPool.has_room_for(nBytes + callLogRoom());
}

dataPhoneBook* ipcPhoneBookManager::sortInsertContact(const chConstStringT<char>& strName)
{
    const chReferenceStringT<char> strKey = toMandarinLatin(strName, true);
    bool bPlaced = false;
    pbElementList::iterator itPlace = m_listContact.begin();
    // Every record is compared by name, also behind the place found: two
    // names of the same initials may lie apart.
    for (auto it = m_listContact.begin(); it.hasData(); ++it)
    {
        const dataPhoneBook& e = *it;
        if (sameTextNC(chConstStringT<char>(nameOf(e)), strName))
        {
            pb_setErrorCode(PBE_EXISTED);
            return nullptr;
        }
        if (!bPlaced &&
            uCTextHelper<char, false>::diff(chConstStringT<char>(keyOf(e)), chConstStringT<char>(strKey)) >= 0)
        {
            bPlaced = true;
            itPlace = it;
        }
    }
    return bPlaced ? m_listContact.alloc_insert(itPlace) : m_listContact.alloc_push_back();
}

void ipcPhoneBookManager::relinkCallLogs(const dataContact* pChanged, bool bRemoved)
{
    for (auto it = m_listCallLog.begin(); it.hasData(); ++it)
    {
        dataCallLog* pLog = (*it).toCallLog();
        if (pLog == nullptr)
            continue;
        // Only a log the changed contact held or now may hold can change its
        // owner: the others keep theirs (a search of every contact per log
        // would cost the call log's length times the phone book's).
        if (pChanged != nullptr && pLog->getContact() != pChanged &&
            (bRemoved || !pChanged->containNumber(chConstStringT<char>(pLog->m_strNumber))))
            continue;
        dataContact* pOwner = FindContactByNumber(chConstStringT<char>(pLog->m_strNumber));
        if (pLog->getContact() != pOwner)
        {
            pLog->m_objContact.setData(pOwner);
            m_bCallLogChanged = true;
        }
    }
}

void ipcPhoneBookManager::relinkConferenceLogs(const dataConferenceContact*, bool)
{
    for (auto it = m_listCallLog.begin(); it.hasData(); ++it)
    {
        dataConferenceLog* pLog = (*it).toConferenceLog();
        if (pLog == nullptr)
            continue;
        const dataConferenceContact* pCurrent = pLog->getConferenceContact();
        if (pCurrent != nullptr && pCurrent->matchNumbers(pLog->m_listNumber) &&
            findContactData(pCurrent) != nullptr)
            continue;
        dataConferenceContact* pOwner = FindConferenceContactByNumbers(pLog->m_listNumber);
        if (pCurrent != pOwner)
        {
            pLog->m_objConference.setData(pOwner);
            m_bCallLogChanged = true;
        }
    }
}

dataContact* ipcPhoneBookManager::AddContact(const chConstStringT<char>& strName,
                                             const pbContactNumberArray& listNumber, unsigned int mskGroup)
{
    int nNumbers = 0;
    const int nText = textBytes(listNumber, &nNumbers);
    if (contactCount() >= getMaxContactCount() ||
        !hasContactRoomFor(recordBytes((int)sizeof(dataContact), strName.length() * 2 + nText, nNumbers)))
    {
        pb_setErrorCode(PBE_FULL);
        return nullptr;
    }
    dataPhoneBook* e = sortInsertContact(strName);
    if (e == nullptr)
        return nullptr;
    dataContact* p = e->newContact();
    p->m_strDisplayName = strName;
    p->m_strJianPin = chConstStringT<char>(toMandarinLatin(strName, true));
    pb_setContactNumberList(listNumber, p->m_listNumber);
    p->m_mskGroup = mskGroup;
    contactsChanged();
    relinkCallLogs(p, false);
    return p;
}

bool ipcPhoneBookManager::UpdateContact(dataContact* pRecord, const chConstStringT<char>& strName,
                                        const pbContactNumberArray& listNumber, unsigned int mskGroup)
{
    dataPhoneBook* e = findContactData(pRecord);
    if (e == nullptr || e->toContact() == nullptr)
    {
        zizWarningMessage(szModule, __LINE__, "pData != NULL");
        pb_setErrorCode(PBE_NOT_FOUND);
        return false;
    }
    int nNumbers = 0;
    const int nText = textBytes(listNumber, &nNumbers);
    if (!hasContactRoomFor(recordBytes(0, strName.length() * 2 + nText, nNumbers)))
    {
        pb_setErrorCode(PBE_FULL);
        return false;
    }
    if (!sameTextNC(chConstStringT<char>(pRecord->m_strDisplayName), strName))
    {
        dataPhoneBook* pPlace = sortInsertContact(strName);
        if (pPlace == nullptr)
            return false;
        pRecord->m_strDisplayName = strName;
        pRecord->m_strJianPin = chConstStringT<char>(toMandarinLatin(strName, true));
        e->release();
        m_listContact.fast_erase_value_pointer(e);
        pPlace->m_eType = PBDT_CONTACT;
        pPlace->setData(pRecord);
    }
    else
        pRecord->m_strDisplayName = strName;
    pb_setContactNumberList(listNumber, pRecord->m_listNumber);
    pRecord->m_mskGroup = mskGroup;
    contactsChanged();
    relinkCallLogs(pRecord, false);
    return true;
}

void ipcPhoneBookManager::RemoveContact(const dataContact* pRecord)
{
    dataPhoneBook* e = findContactData(pRecord);
    if (e == nullptr || e->toContact() == nullptr)
        return;
    m_listContact.fast_erase_value_pointer(e);
    contactsChanged();
    relinkCallLogs(pRecord, true);
}

dataContact* ipcPhoneBookManager::FindContactByName(const chConstStringT<char>& strName) const
{
    for (auto it = m_listContact.begin(); it.hasData(); ++it)
        if (dataContact* p = (*it).toContact())
            if (sameText(chConstStringT<char>(p->m_strDisplayName), strName))
                return p;
    return nullptr;
}

dataContact* ipcPhoneBookManager::FindContactByNumber(const chConstStringT<char>& strNumber) const
{
    // An empty number belongs to nobody.
    if (strNumber.empty())
        return nullptr;
    for (auto it = m_listContact.begin(); it.hasData(); ++it)
        if (dataContact* p = (*it).toContact())
            if (p->containNumber(strNumber))
                return p;
    return nullptr;
}

dataConferenceContact* ipcPhoneBookManager::AddConferenceContact(const chConstStringT<char>& strName,
                                                                 const pbNumberArray& listNumber)
{
    int nNumbers = 0;
    const int nText = textBytes(listNumber, &nNumbers);
    if (m_nConferenceCount >= getMaxConferenceCount() ||
        !hasContactRoomFor(
            recordBytes((int)sizeof(dataConferenceContact), strName.length() * 2 + nText, nNumbers)))
    {
        pb_setErrorCode(PBE_FULL);
        return nullptr;
    }
    dataPhoneBook* e = sortInsertContact(strName);
    if (e == nullptr)
        return nullptr;
    dataConferenceContact* p = e->newConferenceContact();
    p->m_strDisplayName = strName;
    p->m_strJianPin = chConstStringT<char>(toMandarinLatin(strName, true));
    pb_setNumberList(listNumber, p->m_listNumber);
    ++m_nConferenceCount;
    contactsChanged();
    relinkConferenceLogs(p, false);
    return p;
}

bool ipcPhoneBookManager::UpdateConferenceContact(dataConferenceContact* pRecord, const chConstStringT<char>& strName,
                                                  const pbNumberArray& listNumber)
{
    dataPhoneBook* e = findContactData(pRecord);
    if (e == nullptr || e->toConferenceContact() == nullptr)
    {
        zizWarningMessage(szModule, __LINE__, "pData != NULL");
        pb_setErrorCode(PBE_NOT_FOUND);
        return false;
    }
    int nNumbers = 0;
    const int nText = textBytes(listNumber, &nNumbers);
    if (!hasContactRoomFor(recordBytes(0, strName.length() * 2 + nText, nNumbers)))
    {
        pb_setErrorCode(PBE_FULL);
        return false;
    }
    if (!sameTextNC(chConstStringT<char>(pRecord->m_strDisplayName), strName))
    {
        dataPhoneBook* pPlace = sortInsertContact(strName);
        if (pPlace == nullptr)
            return false;
        pRecord->m_strDisplayName = strName;
        pRecord->m_strJianPin = chConstStringT<char>(toMandarinLatin(strName, true));
        e->release();
        m_listContact.fast_erase_value_pointer(e);
        pPlace->m_eType = PBDT_CONFERENCE;
        pPlace->setData(pRecord);
    }
    pb_setNumberList(listNumber, pRecord->m_listNumber);
    contactsChanged();
    relinkConferenceLogs(pRecord, false);
    return true;
}

void ipcPhoneBookManager::RemoveConferenceContact(const dataConferenceContact* pRecord)
{
    dataPhoneBook* e = findContactData(pRecord);
    if (e == nullptr || e->toConferenceContact() == nullptr)
        return;
    // The links to it go first: its address is free afterwards.
    for (auto it = m_listCallLog.begin(); it.hasData(); ++it)
        if (dataConferenceLog* pLog = (*it).toConferenceLog())
            if (pLog->getConferenceContact() == pRecord)
                pLog->m_objConference.setData(nullptr);
    m_listContact.fast_erase_value_pointer(e);
    --m_nConferenceCount;
    contactsChanged();
    m_bCallLogChanged = true;
    relinkConferenceLogs(nullptr, true);
}

dataConferenceContact* ipcPhoneBookManager::FindConferenceContactByName(const chConstStringT<char>& strName) const
{
    for (auto it = m_listContact.begin(); it.hasData(); ++it)
        if (dataConferenceContact* p = (*it).toConferenceContact())
            if (sameText(chConstStringT<char>(p->m_strDisplayName), strName))
                return p;
    return nullptr;
}

dataConferenceContact* ipcPhoneBookManager::FindConferenceContactByNumbers(const pbNumberList& listNumber) const
{
    for (auto it = m_listContact.begin(); it.hasData(); ++it)
        if (dataConferenceContact* p = (*it).toConferenceContact())
            if (p->matchNumbers(listNumber))
                return p;
    return nullptr;
}

dataConferenceContact* ipcPhoneBookManager::FindConferenceContactByNumbers(const pbNumberArray& listNumber) const
{
    for (auto it = m_listContact.begin(); it.hasData(); ++it)
        if (dataConferenceContact* p = (*it).toConferenceContact())
            if (p->matchNumbers(listNumber))
                return p;
    return nullptr;
}

void ipcPhoneBookManager::trimLogs(int eKind)
{
    int nCount = 0;
    for (auto it = m_listCallLog.begin(); it.hasData(); ++it)
    {
        if ((*it).m_eType != eKind)
            continue;
        if (++nCount > getMaxCallLogCount())
        {
            it.remove();
            m_bCallLogChanged = true;
            return;
        }
    }
}

dataCallLog* ipcPhoneBookManager::AddCallLog(int eType, int eStreamType, const chTime& time,
                                             const chConstStringT<char>& strNumber, const chConstStringT<char>& strName,
                                             unsigned int nDuration, unsigned int uProtocol, bool bCloud)
{
    if (!hasRoomFor(recordBytes((int)sizeof(dataCallLog), strNumber.length() + strName.length(), 0)))
    {
        pb_setErrorCode(PBE_FULL);
        return nullptr;
    }
    dataPhoneBook* e = m_listCallLog.alloc_insert_begin();
    dataCallLog* p = e->newCallLog();
    p->m_bCloudCallLog = bCloud;
    p->m_eType = eType;
    p->m_iStreamType = eStreamType;
    p->m_nDuration = nDuration;
    p->m_uProtocol = uProtocol;
    p->m_strNumber = strNumber;
    p->m_strName = strName;
    p->m_tickBorn = time;
    p->m_objContact.setData(FindContactByNumber(strNumber));
    m_bCallLogChanged = true;
    trimLogs(PBDT_CALLLOG);
    return findCallLogData(p) != nullptr ? p : nullptr;
}

dataConferenceLog* ipcPhoneBookManager::AddConferenceLog(const chTime& time, const pbNumberArray& listNumber,
                                                         unsigned int nDuration)
{
    int nNumbers = 0;
    const int nText = textBytes(listNumber, &nNumbers);
    if (!hasRoomFor(recordBytes((int)sizeof(dataConferenceLog), nText, nNumbers)))
    {
        pb_setErrorCode(PBE_FULL);
        return nullptr;
    }
    dataPhoneBook* e = m_listCallLog.alloc_insert_begin();
    dataConferenceLog* p = e->newConferenceLog();
    p->m_nDuration = nDuration;
    pb_setNumberList(listNumber, p->m_listNumber);
    p->m_tickBorn = time;
    p->m_objConference.setData(FindConferenceContactByNumbers(p->m_listNumber));
    m_bCallLogChanged = true;
    trimLogs(PBDT_CONFERENCE_LOG);
    return findCallLogData(p) != nullptr ? p : nullptr;
}

void ipcPhoneBookManager::RemoveCallLog(const dataCallLog* pRecord)
{
    dataPhoneBook* e = findCallLogData(pRecord);
    if (e == nullptr || e->toCallLog() == nullptr)
        return;
    m_listCallLog.fast_erase_value_pointer(e);
    m_bCallLogChanged = true;
}

void ipcPhoneBookManager::RemoveConferenceLog(const dataConferenceLog* pRecord)
{
    dataPhoneBook* e = findCallLogData(pRecord);
    if (e == nullptr || e->toConferenceLog() == nullptr)
        return;
    m_listCallLog.fast_erase_value_pointer(e);
    m_bCallLogChanged = true;
}

void ipcPhoneBookManager::ClearCallLog(int eTypes)
{
    if (eTypes == CLT_ALL)
    {
        if (!m_listCallLog.empty())
        {
            m_listCallLog.clear();
            m_bCallLogChanged = true;
        }
        return;
    }
    for (auto it = m_listCallLog.begin(); it.hasData(); ++it)
    {
        const dataPhoneBook& e = *it;
        const bool bRemove = eTypes == CLT_CONFERENCE ? e.toConferenceLog() != nullptr
                                                      : e.toCallLog() != nullptr && e.toCallLog()->m_eType == eTypes;
        if (bRemove)
        {
            it.remove();
            m_bCallLogChanged = true;
        }
    }
}

dataPhoneBook* ipcPhoneBookManager::findContactData(const void* pRecord) const
{
    if (pRecord == nullptr)
        return nullptr;
    for (auto it = m_listContact.begin(); it.hasData(); ++it)
        if ((*it).getData() == pRecord)
            return &*it;
    return nullptr;
}

dataPhoneBook* ipcPhoneBookManager::findCallLogData(const void* pRecord) const
{
    if (pRecord == nullptr)
        return nullptr;
    for (auto it = m_listCallLog.begin(); it.hasData(); ++it)
        if ((*it).getData() == pRecord)
            return &*it;
    return nullptr;
}

namespace
{
const void* recordAt(const ipcPhoneBookManager* pStore, int64_t nHandle, uint32_t* pSerial)
{
    const int64_t nOffset = nHandle & 0xFFFFFFFF;
    *pSerial = (uint32_t)((uint64_t)nHandle >> 32);
    if (nOffset < (int64_t)sizeof(ipcPhoneBookManager) || nOffset >= pbSizePhoneBookBlock)
        return nullptr;
    return (const char*)pStore + nOffset;
}
} // namespace

dataContact* ipcPhoneBookManager::contactByHandle(int64_t nHandle) const
{
    uint32_t uSerial = 0;
    const dataPhoneBook* e = findContactData(recordAt(this, nHandle, &uSerial));
    dataContact* p = e != nullptr ? e->toContact() : nullptr;
    return p != nullptr && p->m_uSerial == uSerial ? p : nullptr;
}

std::vector<const dataContact*>
ipcPhoneBookManager::contactsByHandles(const std::vector<int64_t>& listHandle) const
{
    std::vector<const dataContact*> listContact(listHandle.size(), nullptr);
    if (listHandle.empty())
        return listContact;
    std::unordered_map<const void*, const dataPhoneBook*> index;
    index.reserve((size_t)m_listContact.size());
    for (auto it = m_listContact.begin(); it.hasData(); ++it)
        index.emplace((*it).getData(), &*it);
    for (size_t i = 0; i < listHandle.size(); ++i)
    {
        uint32_t uSerial = 0;
        const auto found = index.find(recordAt(this, listHandle[i], &uSerial));
        const dataContact* p = found != index.end() ? found->second->toContact() : nullptr;
        if (p != nullptr && p->m_uSerial == uSerial)
            listContact[i] = p;
    }
    return listContact;
}

dataCallLog* ipcPhoneBookManager::callLogByHandle(int64_t nHandle) const
{
    uint32_t uSerial = 0;
    const dataPhoneBook* e = findCallLogData(recordAt(this, nHandle, &uSerial));
    dataCallLog* p = e != nullptr ? e->toCallLog() : nullptr;
    return p != nullptr && p->m_uSerial == uSerial ? p : nullptr;
}

uint32_t pbNextSerial()
{
    ipcPhoneBookManager* pStore = uCPhoneBookHelper::getInstance()->manager();
    // 0 is never a serial: a handle of 0 names nothing.
    if (++pStore->m_uNextSerial == 0)
        ++pStore->m_uNextSerial;
    return pStore->m_uNextSerial;
}

int64_t pbHandleOf(const void* pRecord, uint32_t uSerial)
{
    const char* pBase = (const char*)uCPhoneBookHelper::getInstance()->manager();
    return (int64_t)((uint64_t)uSerial << 32) | (int64_t)((const char*)pRecord - pBase);
}

void ipcPhoneBookManager::searchContact(pbSearcher& searcher) const
{
    const pbSearcher::keyScope key(searcher);
    for (auto it = m_listContact.begin(); it.hasData(); ++it)
        if (searcher.match(*it))
            return;
}

void ipcPhoneBookManager::searchContactEntirely(pbSearcher& searcher) const
{
    for (auto it = m_listContact.begin(); it.hasData(); ++it)
        if (searcher.matchKey(*it))
            return;
}

void ipcPhoneBookManager::searchCallLog(pbSearcher& searcher) const
{
    const pbSearcher::keyScope key(searcher);
    for (auto it = m_listCallLog.begin(); it.hasData(); ++it)
        if (searcher.match(*it))
            return;
}

// ------------------------------------------------------------------ files

bool ipcPhoneBookManager::loadContactFromFile()
{
    const int nStreamed = streamSortedContacts();
    bool bWhole = nStreamed == 1;
    if (nStreamed >= 0)
        m_bContactFileHeld = false;
    else
    {
        chXmlFile file;
        file.LoadDataFile(chConstStringT<char>(pbFileContact()));
        m_bContactFileHeld = file.damagedFileInPlace();
        bWhole = loadSortedContacts(file.FindChildElement(phraseConstStringA("contactList")));
    }
    // The document of a large file is gone now: its memory goes back to the
    // system rather than staying with the process.
    malloc_trim(0);
    if (!bWhole)
    {
        // The part read must never be written over the whole file.
        m_bContactFileHeld = true;
        std::lock_guard<std::mutex> guard(s_partlyReadLock);
        s_strPartlyRead = pbFileContact().c_str();
        s_nPartlyReadContacts = contactCount();
        s_bPartlyReadTold = false;
    }
    return bWhole;
}

namespace
{
// One contact element of the file, in the order the store keeps.
struct pbLoadEntry
{
    chXmlElement element;
    chReferenceStringT<char> strKey;
    int nIndex;
    bool bContact;
};

// Names compared as the store does (ASCII case ignored).
std::string foldedName(const chConstStringT<char>& strName)
{
    std::string str(strName.c_str(), (size_t)strName.length());
    for (char& c : str)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return str;
}

// Ascending initials ignoring case and, among equal initials, the later
// element first (as inserting each before its equals gives).
template <class Entry> void sortLoaded(std::vector<Entry>& list)
{
    std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
        const int nDiff =
            uCTextHelper<char, false>::diff(chConstStringT<char>(a.strKey), chConstStringT<char>(b.strKey));
        return nDiff != 0 ? nDiff < 0 : a.nIndex > b.nIndex;
    });
}

// The elements of a contact file the store takes: a contact or conference
// with a name that is not held yet; the others are warned about (a repeated
// name once per file, with the count at the end).
class pbLoadNames
{
public:
    explicit pbLoadNames(const pbElementList& list)
    {
        for (auto it = list.begin(); it.hasData(); ++it)
            m_setNames.insert(foldedName(chConstStringT<char>(nameOf(*it))));
    }
    // The element's name when it is taken (*pContact: its kind), else null.
    const chReferenceStringT<char>* take(const chXmlElement& child, bool* pContact)
    {
        const chReferenceStringT<char>* pName = attr(child, "name");
        if (pName == nullptr || pName->empty())
        {
            zizWarningMessage(szModule, __LINE__, "Ignor empty contact name");
            return nullptr;
        }
        const bool bContact = isTag(child, "contact");
        if (!bContact && !isTag(child, "conference"))
        {
            zizWarningMessage(szModule, __LINE__, "Unknow contact element name %s", child.tagName()->c_str());
            return nullptr;
        }
        if (!m_setNames.insert(foldedName(chConstStringT<char>(*pName))).second)
        {
            // Told once per file with the count: a file of repeated names
            // would otherwise write a warning per element.
            if ((bContact ? m_nSameContact++ : m_nSameConference++) == 0)
                zizWarningMessage(szModule, __LINE__,
                                  bContact ? "same contact name in xml file"
                                           : "same conference name in xml file");
            return nullptr;
        }
        *pContact = bContact;
        return pName;
    }
    void tellRepeated() const
    {
        if (m_nSameContact > 1 || m_nSameConference > 1)
            zizWarningMessage(szModule, __LINE__,
                              "same names in xml file: %d contacts and %d conferences skipped",
                              m_nSameContact, m_nSameConference);
    }

private:
    std::unordered_set<std::string> m_setNames;
    int m_nSameContact = 0;
    int m_nSameConference = 0;
};
} // namespace

bool ipcPhoneBookManager::hasRoomForLoaded(const chXmlElement& child) const
{
    const chReferenceStringT<char>* pName = attr(child, "name");
    int nNumbers = 0;
    int nText = 0;
    for (chXmlElement n = child.FindChildElement(phraseConstStringA("number")); n.hasData();
         n = n.FindNextElement(phraseConstStringA("number")), ++nNumbers)
        if (const chReferenceStringT<char>* pValue = attr(n, "value"))
            nText += pValue->length();
    if (hasContactRoomFor(recordBytes((int)sizeof(dataContact), pName->length() * 2 + nText, nNumbers)))
        return true;
    zizWarningMessage(szModule, __LINE__, "phone book full: contact file read only in part");
    return false;
}

void ipcPhoneBookManager::fillLoaded(dataPhoneBook* e, const chXmlElement& child,
                                     const chReferenceStringT<char>& strKey, bool bContact)
{
    const chReferenceStringT<char>* pName = attr(child, "name");
    if (bContact)
    {
        dataContact* p = e->newContact();
        p->m_strJianPin = chConstStringT<char>(strKey);
        pbReadValue(pName, p->m_strDisplayName);
        pbReadValue(attr(child, "group"), p->m_mskGroup);
        for (chXmlElement n = child.FindChildElement(phraseConstStringA("number")); n.hasData();
             n = n.FindNextElement(phraseConstStringA("number")))
        {
            unsigned int uType = 0;
            pbReadValue(attr(n, "type"), uType);
            pbString* pNumber = p->m_listNumber.alloc_push_back(uType);
            pbReadValue(attr(n, "value"), *pNumber);
        }
    }
    else
    {
        dataConferenceContact* p = e->newConferenceContact();
        pbReadValue(pName, p->m_strDisplayName);
        for (chXmlElement n = child.FindChildElement(phraseConstStringA("number")); n.hasData();
             n = n.FindNextElement(phraseConstStringA("number")))
            pbReadValue(attr(n, "value"), *p->m_listNumber.alloc_push_back());
        p->m_strJianPin = chConstStringT<char>(strKey);
        ++m_nConferenceCount;
    }
}

bool ipcPhoneBookManager::loadSortedContacts(const chXmlElement& root)
{
    ++m_uContactsVersion;
    pbLoadNames names(m_listContact);
    // The elements are taken first and sorted once.
    std::vector<pbLoadEntry> listEntries;
    int nIndex = 0;
    bool bCancelled = false;
    for (chXmlElement child = root.getChildElement(); child.hasData(); ++child, ++nIndex)
    {
        if (s_bCancelLoad.load(std::memory_order_relaxed))
        {
            bCancelled = true;
            break;
        }
        bool bContact = false;
        if (const chReferenceStringT<char>* pName = names.take(child, &bContact))
            listEntries.push_back(
                {child, toMandarinLatin(chConstStringT<char>(*pName), true), nIndex, bContact});
    }
    names.tellRepeated();
    sortLoaded(listEntries);
    const bool bAppend = m_listContact.empty();
    for (const pbLoadEntry& entry : listEntries)
    {
        if (s_bCancelLoad.load(std::memory_order_relaxed))
            return false;
        if (!hasRoomForLoaded(entry.element))
            return false;
        dataPhoneBook* e = bAppend ? m_listContact.alloc_push_back()
                                   : sortInsertContact(chConstStringT<char>(*attr(entry.element, "name")));
        if (e != nullptr)
            fillLoaded(e, entry.element, entry.strKey, entry.bContact);
    }
    return !bCancelled;
}

int ipcPhoneBookManager::streamSortedContacts()
{
    if (!m_listContact.empty())
        return -1;
    chXmlRecordReader reader{chConstStringT<char>(pbFileContact())};
    if (reader.rootName() != "contactList")
        return -1;
    ++m_uContactsVersion;
    pbLoadNames names(m_listContact);
    // Each record goes into the store as it is read, in the file's order
    // (the store's own files are in its order already), and is sorted once
    // at the end.
    struct placed
    {
        chReferenceStringT<char> strKey;
        int nIndex;
        bool bContact;
        uint64_t nAt;
        size_t nLength;
    };
    std::vector<placed> listPlaced;
    bool bWhole = true;
    chXmlDocument record;
    for (int nIndex = 0; reader.next(record); ++nIndex)
    {
        if (s_bCancelLoad.load(std::memory_order_relaxed))
        {
            bWhole = false;
            break;
        }
        const chXmlElement child = record.getChildElement();
        bool bContact = false;
        const chReferenceStringT<char>* pName = names.take(child, &bContact);
        if (pName == nullptr)
            continue;
        if (!hasRoomForLoaded(child))
        {
            // The rest of the file is not read.
            bWhole = false;
            break;
        }
        const chReferenceStringT<char> strKey = toMandarinLatin(chConstStringT<char>(*pName), true);
        fillLoaded(m_listContact.alloc_push_back(), child, strKey, bContact);
        listPlaced.push_back({strKey, nIndex, bContact, reader.recordOffset(), reader.recordLength()});
    }
    if (reader.failed())
    {
        // Read whole instead, which repairs and reports the file.
        m_listContact.clear();
        m_nConferenceCount = 0;
        return -1;
    }
    names.tellRepeated();
    sortLoaded(listPlaced);
    if (!std::is_sorted(listPlaced.begin(), listPlaced.end(),
                        [](const placed& a, const placed& b) { return a.nIndex < b.nIndex; }))
    {
        // Out of the store's order: the records are made again in order
        // from their places in the file (the store walks its list in memory
        // order then, and the same records fit).
        m_listContact.clear();
        m_nConferenceCount = 0;
        // A search for more than the pool holds fails having joined every
        // run of free cells: the room checks that follow find it at once
        // instead of walking the cells just freed.
        m_allocPool.find_big_enough_cell(pbSizePhoneBookBlock);
        chXmlDocument again;
        for (const placed& p : listPlaced)
        {
            if (s_bCancelLoad.load(std::memory_order_relaxed) ||
                !reader.readRecordAt(p.nAt, p.nLength, again) || !hasRoomForLoaded(again.getChildElement()))
            {
                bWhole = false;
                break;
            }
            fillLoaded(m_listContact.alloc_push_back(), again.getChildElement(), p.strKey, p.bContact);
        }
    }
    return bWhole ? 1 : 0;
}

bool ipcPhoneBookManager::loadCallLogFromFile()
{
    chXmlFile file;
    file.LoadDataFile(chConstStringT<char>(pbFileCallLog()));
    m_bCallLogFileHeld = file.damagedFileInPlace();
    const chXmlElement root = file.FindChildElement(phraseConstStringA("calllogList"));
    for (chXmlElement child = root.getChildElement(); child.hasData(); ++child)
    {
        const bool bCallLog = isTag(child, "calllog");
        if (!bCallLog && !isTag(child, "conferencelog"))
        {
            zizWarningMessage(szModule, __LINE__, "Unknow calllog element name %s", child.tagName()->c_str());
            continue;
        }
        int nText = 0;
        int nNumbers = 0;
        for (const char* lpsz : {"number", "name"})
            if (const chReferenceStringT<char>* p = attr(child, lpsz))
                nText += p->length();
        for (chXmlElement n = child.FindChildElement(phraseConstStringA("number")); n.hasData();
             n = n.FindNextElement(phraseConstStringA("number")), ++nNumbers)
            if (const chReferenceStringT<char>* pValue = attr(n, "value"))
                nText += pValue->length();
        if (!hasRoomFor(recordBytes((int)sizeof(dataCallLog), nText, nNumbers)))
        {
            zizWarningMessage(szModule, __LINE__, "phone book full: call-log file read only in part");
            return false;
        }
        dataPhoneBook* e = m_listCallLog.alloc_push_back();
        if (bCallLog)
        {
            dataCallLog* p = e->newCallLog();
            pbReadValue(attr(child, "type"), p->m_eType);
            pbReadValue(attr(child, "streamType"), p->m_iStreamType);
            pbReadValue(attr(child, "bCloud"), p->m_bCloudCallLog);
            pbReadValue(attr(child, "time"), p->m_tickBorn);
            pbReadValue(attr(child, "number"), p->m_strNumber);
            pbReadValue(attr(child, "name"), p->m_strName);
            pbReadValue(attr(child, "duration"), p->m_nDuration);
            pbReadValue(attr(child, "protocol"), p->m_uProtocol);
            p->m_objContact.setData(FindContactByNumber(chConstStringT<char>(p->m_strNumber)));
        }
        else
        {
            dataConferenceLog* p = e->newConferenceLog();
            pbReadValue(attr(child, "time"), p->m_tickBorn);
            pbReadValue(attr(child, "duration"), p->m_nDuration);
            for (chXmlElement n = child.FindChildElement(phraseConstStringA("number")); n.hasData();
                 n = n.FindNextElement(phraseConstStringA("number")))
                pbReadValue(attr(n, "value"), *p->m_listNumber.alloc_push_back());
            p->m_objConference.setData(FindConferenceContactByNumbers(p->m_listNumber));
        }
    }
    return true;
}

void ipcPhoneBookManager::importContactFromFile(const chXmlDocument& document)
{
    const chXmlElement root = document.FindChildElement(phraseConstStringA("contactList"));
    for (chXmlElement child = root.getChildElement(); child.hasData(); ++child)
    {
        const chReferenceStringT<char>* pName = attr(child, "name");
        if (pName == nullptr || pName->empty())
        {
            zizWarningMessage(szModule, __LINE__, "contact name can not be empty");
            continue;
        }
        const bool bContact = isTag(child, "contact");
        if (!bContact && !isTag(child, "conference"))
        {
            zizWarningMessage(szModule, __LINE__, "Unknow contact element name %s", child.tagName()->c_str());
            continue;
        }
        pbContactNumberArray listPairs;
        pbNumberArray listNumbers;
        for (chXmlElement n = child.FindChildElement(phraseConstStringA("number")); n.hasData();
             n = n.FindNextElement(phraseConstStringA("number")))
        {
            const chReferenceStringT<char>* pValue = attr(n, "value");
            const chReferenceStringT<char> strValue = pValue != nullptr ? *pValue : chReferenceStringT<char>();
            listPairs.push_back(0u, strValue);
            listNumbers.push_back(strValue);
        }
        if (bContact)
            AddContact(chConstStringT<char>(*pName), listPairs, 0);
        else
            AddConferenceContact(chConstStringT<char>(*pName), listNumbers);
    }
}

ipcPhoneBookManager::contactSnapshot ipcPhoneBookManager::takeContactSnapshot()
{
    contactSnapshot snapshot;
    if (!m_bContactChanged)
        return snapshot;
    m_bContactChanged = false;
    snapshot.bChanged = true;
    snapshot.listEntry.reserve((size_t)m_listContact.size());
    const auto keep = [&snapshot](const pbString& str) {
        contactSnapshot::text t;
        t.nAt = snapshot.strTexts.size();
        t.nLength = (size_t)str.length();
        snapshot.strTexts.append(str.c_str(), t.nLength);
        return t;
    };
    for (auto it = m_listContact.begin(); it.hasData(); ++it)
    {
        const dataPhoneBook& e = *it;
        contactSnapshot::entry entry;
        entry.nFirstNumber = snapshot.listNumber.size();
        if (const dataContact* p = e.toContact())
        {
            entry.name = keep(p->m_strDisplayName);
            entry.mskGroup = p->m_mskGroup;
            for (auto n = p->m_listNumber.begin(); n.hasData(); ++n)
                snapshot.listNumber.push_back({(*n).key, keep((*n).value)});
        }
        else if (const dataConferenceContact* p = e.toConferenceContact())
        {
            entry.bConference = true;
            entry.name = keep(p->m_strDisplayName);
            for (auto n = p->m_listNumber.begin(); n.hasData(); ++n)
                snapshot.listNumber.push_back({0u, keep(*n)});
        }
        else
        {
            zizWarningMessage(szModule, __LINE__, "Un-expert contact type : %d", e.m_eType);
            continue;
        }
        entry.nNumbers = snapshot.listNumber.size() - entry.nFirstNumber;
        snapshot.listEntry.push_back(entry);
    }
    return snapshot;
}

chXmlDocument ipcPhoneBookManager::contactDocument(const contactSnapshot& snapshot)
{
    chXmlDocument document;
    if (!snapshot.bChanged)
        return document;
    const auto view = [&snapshot](const contactSnapshot::text& t) {
        return chConstStringT<char>(snapshot.strTexts.c_str() + t.nAt, (int)t.nLength);
    };
    chXmlElement root = document.AddChildElement(phraseConstStringA("contactList"));
    for (const contactSnapshot::entry& entry : snapshot.listEntry)
    {
        chXmlElement child =
            root.AddChildElement(phraseConstStringA(entry.bConference ? "conference" : "contact"));
        setAttr(child, "name", view(entry.name));
        if (!entry.bConference)
            setAttr(child, "group", chConstStringT<char>(pbToText(entry.mskGroup)));
        for (size_t i = entry.nFirstNumber; i < entry.nFirstNumber + entry.nNumbers; ++i)
        {
            const contactSnapshot::number& number = snapshot.listNumber[i];
            chXmlElement n = child.AddChildElement(phraseConstStringA("number"));
            if (!entry.bConference)
                setAttr(n, "type", chConstStringT<char>(pbToText(number.uType)));
            setAttr(n, "value", view(number.value));
        }
    }
    return document;
}

chXmlDocument ipcPhoneBookManager::saveCallLogToFile()
{
    chXmlDocument document;
    if (!m_bCallLogChanged)
        return document;
    m_bCallLogChanged = false;
    chXmlElement root = document.AddChildElement(phraseConstStringA("calllogList"));
    for (auto it = m_listCallLog.begin(); it.hasData(); ++it)
    {
        const dataPhoneBook& e = *it;
        if (const dataCallLog* p = e.toCallLog())
        {
            chXmlElement child = root.AddChildElement(phraseConstStringA("calllog"));
            setAttr(child, "type", chConstStringT<char>(pbToText(p->m_eType)));
            setAttr(child, "streamType", chConstStringT<char>(pbToText(p->m_iStreamType)));
            setAttr(child, "bCloud", chConstStringT<char>(pbToText(p->m_bCloudCallLog)));
            setAttr(child, "time", chConstStringT<char>(pbToText(p->m_tickBorn)));
            setAttr(child, "number", chConstStringT<char>(p->m_strNumber));
            setAttr(child, "name", chConstStringT<char>(p->m_strName));
            setAttr(child, "duration", chConstStringT<char>(pbToText(p->m_nDuration)));
            setAttr(child, "protocol", chConstStringT<char>(pbToText(p->m_uProtocol)));
        }
        else if (const dataConferenceLog* p = e.toConferenceLog())
        {
            chXmlElement child = root.AddChildElement(phraseConstStringA("conferencelog"));
            setAttr(child, "time", chConstStringT<char>(pbToText(p->m_tickBorn)));
            setAttr(child, "duration", chConstStringT<char>(pbToText(p->m_nDuration)));
            for (auto n = p->m_listNumber.begin(); n.hasData(); ++n)
                setAttr(child.AddChildElement(phraseConstStringA("number")), "value", chConstStringT<char>(*n));
        }
        else
            zizWarningMessage(szModule, __LINE__, "Un-expert calllog type : %d", e.m_eType);
    }
    return document;
}

// ------------------------------------------------------------------ helper

basePoolAlloc* pbPool()
{
    return &uCPhoneBookHelper::getInstance()->manager()->m_allocPool;
}

uCPhoneBookHelper::uCPhoneBookHelper()
{
    OpenShareObject(chConstStringT<char>(namePhoneBookObject), pbSizePhoneBookBlock);
    getObject()->m_header.AssertHeader(chConstStringT<char>(namePhoneBookObject), pbSizePhoneBookBlock,
                                       pbPhoneBookVersion);
}

uCPhoneBookHelper::~uCPhoneBookHelper() = default;

uCPhoneBookHelper* uCPhoneBookHelper::getInstance()
{
    static std::atomic<uCPhoneBookHelper*> s_pObj{nullptr};
    static int s_eSta = 0;
    static std::atomic<bool> s_bLoadTaken{false};
    uCPhoneBookHelper* p = chSingletonInstance(s_pObj, s_eSta, "uCPhoneBookHelper s_objGlobleuCPhoneBookHelper", [] {
        static uCPhoneBookHelper s_objGlobleuCPhoneBookHelper;
        return &s_objGlobleuCPhoneBookHelper;
    });
    // Published first, then loaded (the load reaches the pool through here).
    if (!s_bLoadTaken.load(std::memory_order_acquire) && !s_bLoadTaken.exchange(true))
        p->loadPhoneBookDataFromFile();
    return p;
}

void uCPhoneBookHelper::loadPhoneBookDataFromFile()
{
    pbAutoLock lock;
    ipcPhoneBookManager* pStore = manager();
    if (pStore->m_bLoaded)
        return;
    pStore->m_bLoaded = true;
    const bool bWhole = pStore->loadContactFromFile();
    pStore->loadCallLogFromFile();
    // The bridge tells the user (once) that the phone book is full.
    if (!bWhole)
        msgPostGroupMessage(chConstStringT<char>("PhoneBookGroup"), PHONEBOOK_MSG_CONTACT_FILE_PARTLY_READ, 0,
                            0);
}

bool uCPhoneBookHelper::savePhoneBookDataToFile()
{
    ipcPhoneBookManager::contactSnapshot contacts;
    chXmlDocument docCallLog;
    {
        pbAutoLock lock;
        contacts = manager()->takeContactSnapshot();
        docCallLog = manager()->saveCallLogToFile();
    }
    chXmlDocument docContact = ipcPhoneBookManager::contactDocument(contacts);
    contacts = ipcPhoneBookManager::contactSnapshot();
    if (!hasElement(docContact) && !hasElement(docCallLog))
        return true;
    chReferenceStringT<char> strFolder = zizGetAppRootPath();
    strFolder += chConstStringT<char>("/data");
    mkdir(strFolder.c_str(), 0700);
    bool bAll = true;
    struct fileJob
    {
        chXmlDocument* pDocument;
        const chReferenceStringT<char>* pPath;
        bool ipcPhoneBookManager::*pChanged;
        bool ipcPhoneBookManager::*pHeld;
        unsigned int uNotice;
    };
    const fileJob jobs[] = {
        {&docContact, &pbFileContact(), &ipcPhoneBookManager::m_bContactChanged,
         &ipcPhoneBookManager::m_bContactFileHeld, PHONEBOOK_MSG_CONTACT_DATA_CHANGED},
        {&docCallLog, &pbFileCallLog(), &ipcPhoneBookManager::m_bCallLogChanged,
         &ipcPhoneBookManager::m_bCallLogFileHeld, PHONEBOOK_MSG_CALL_LOG_DATA_CHANGED},
    };
    for (const fileJob& job : jobs)
    {
        if (!hasElement(*job.pDocument))
            continue;
        {
            pbAutoLock lock;
            if (manager()->*job.pHeld)
            {
                // The damaged file is the only copy of what it held.
                zizModuleTrace(4, "W:PhoneBookHelper", "%s is damaged and not kept aside: not written",
                               job.pPath->c_str());
                manager()->*job.pChanged = true;
                bAll = false;
                continue;
            }
        }
        chXmlFile file;
        static_cast<chXmlDocument&>(file) = *job.pDocument;
        if (!file.SaveToFile(chConstStringT<char>(*job.pPath)))
        {
            // Kept for the next write: the list is still marked changed.
            zizModuleTrace(4, "W:PhoneBookHelper", "write of %s failed, kept for the next save", job.pPath->c_str());
            pbAutoLock lock;
            manager()->*job.pChanged = true;
            bAll = false;
            continue;
        }
        msgPostGroupMessage(chConstStringT<char>("PhoneBookGroup"), job.uNotice, 0, 0);
    }
    return bAll;
}

void uCPhoneBookHelper::FlushPhoneBookData()
{
    int idTask;
    {
        pbAutoLock lock;
        idTask = manager()->m_idServiceTask;
    }
    chThreadSnap thread(idTask);
    if (idTask != 0 && thread.IsThreadAlive())
    {
        thread.CancelThreadMsg(PHONEBOOK_MSG_SAVE_DATA);
        if (thread.PostThreadMsgEx(PHONEBOOK_MSG_SAVE_DATA, 0, 0, 0, nullptr, PHONEBOOK_SAVE_DELAY))
            return;
    }
    {
        pbAutoLock lock;
        manager()->m_idServiceTask = 0;
    }
    zizModuleTrace(4, "W:PhoneBookHelper", "PhoneBookD stoped !");
    savePhoneBookDataToFile();
}

void uCPhoneBookHelper::reloadDialerSearchOrder()
{
    pbAutoLock lock;
    if (!manager()->m_bReloadSearchOrder)
        return;
    manager()->m_bReloadSearchOrder = false;
    chXmlFile file{chConstStringT<char>(pbFileSuperSearch())};
    m_listSearchOrder.clear();
    zizModuleTrace(7, "D:PhoneBookHelper", "reload Dialer Search Order!");
    const chXmlElement root = file.FindChildElement(phraseConstStringA("root_super_search"));
    for (chXmlElement item = root.FindChildElement(phraseConstStringA("item")); item.hasData();
         item = item.FindNextElement(phraseConstStringA("item")))
    {
        const chReferenceStringT<char>* pEnable = attr(item, "enable");
        if (pEnable == nullptr || !sameText(chConstStringT<char>(*pEnable), chConstStringT<char>("1")))
            continue;
        const chReferenceStringT<char>* pId = attr(item, "id_name");
        m_listSearchOrder.push_back(pId != nullptr ? *pId : chReferenceStringT<char>());
    }
}
