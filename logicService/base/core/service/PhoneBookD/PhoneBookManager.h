#pragma once
// The phone book store: contacts and conference contacts in one list sorted
// by pinyin initials and unique by name, call logs and conference logs in one
// list newest first, each log linked to the contact that owns its number,
// within their limits; read from and written to the XML data files.
//
// The store lives at the start of the named block "ipc_phonebook" (32 MiB,
// room for about a hundred thousand contacts; pages are taken as they are
// used): records, texts and list nodes come from the pool that follows it.
// Contacts leave the call logs their own room at the end of the pool, so a
// full phone book never crowds the call log out. Every
// operation of ipcPhoneBookManager runs under the store lock (the helper's
// named mutex), which the pb_* functions take. An operation the pool has no
// room for is refused (error 2) and leaves the store as it was.
#include <stddef.h>

#include <string>
#include <vector>

#include "CoreMessages.h"
#include "PhoneBookData.h"
#include "ZIZXmlFile.h"
#include "_chNamedMemory.h"
#include "_chThread.h"

#define namePhoneBookObject "ipc_phonebook"

enum
{
    pbSizePhoneBookBlock = 0x2000000,
    pbPhoneBookVersion = 1000,
    // A burst of changes is written this long after the last of them.
    PHONEBOOK_SAVE_DELAY = 100,
};

class pbSearcher;
typedef chObjList_global<dataPhoneBook, uCPhoneBookHelper> pbElementList;

int getMaxContactCount();
int getMaxConferenceCount();
int getMaxCallLogCount();

// The data files below the application root.
const chReferenceStringT<char>& pbFileContact();
const chReferenceStringT<char>& pbFileCallLog();
const chReferenceStringT<char>& pbFileSuperSearch();

// The store's last refusal (PhoneBookErrorE); nothing resets it.
void pb_setErrorCode(int nCode);
int pb_getErrorCode();

class ipcPhoneBookManager
{
public:
    ipcPhoneBookManager();

    dataPhoneBook* sortInsertContact(const chConstStringT<char>& strName);
    dataContact* AddContact(const chConstStringT<char>& strName, const pbContactNumberArray& listNumber,
                            unsigned int mskGroup);
    bool UpdateContact(dataContact* pRecord, const chConstStringT<char>& strName,
                       const pbContactNumberArray& listNumber, unsigned int mskGroup);
    void RemoveContact(const dataContact* pRecord);
    dataContact* FindContactByName(const chConstStringT<char>& strName) const;
    dataContact* FindContactByNumber(const chConstStringT<char>& strNumber) const;

    dataConferenceContact* AddConferenceContact(const chConstStringT<char>& strName, const pbNumberArray& listNumber);
    bool UpdateConferenceContact(dataConferenceContact* pRecord, const chConstStringT<char>& strName,
                                 const pbNumberArray& listNumber);
    void RemoveConferenceContact(const dataConferenceContact* pRecord);
    dataConferenceContact* FindConferenceContactByName(const chConstStringT<char>& strName) const;
    dataConferenceContact* FindConferenceContactByNumbers(const pbNumberList& listNumber) const;
    dataConferenceContact* FindConferenceContactByNumbers(const pbNumberArray& listNumber) const;

    dataCallLog* AddCallLog(int eType, int eStreamType, const chTime& time, const chConstStringT<char>& strNumber,
                            const chConstStringT<char>& strName, unsigned int nDuration, unsigned int uProtocol,
                            bool bCloud);
    void RemoveCallLog(const dataCallLog* pRecord);
    dataConferenceLog* AddConferenceLog(const chTime& time, const pbNumberArray& listNumber, unsigned int nDuration);
    void RemoveConferenceLog(const dataConferenceLog* pRecord);
    void ClearCallLog(int eTypes);

    dataPhoneBook* findContactData(const void* pRecord) const;
    dataPhoneBook* findCallLogData(const void* pRecord) const;
    // The live record of that kind a handle names, or null.
    dataContact* contactByHandle(int64_t nHandle) const;
    dataCallLog* callLogByHandle(int64_t nHandle) const;
    // contactByHandle of each handle, the contact list walked once for all
    // of them (a search's many hits), so the cost grows with the list plus
    // the handles rather than with their product.
    std::vector<const dataContact*> contactsByHandles(const std::vector<int64_t>& listHandle) const;

    void searchContact(pbSearcher& searcher) const;
    void searchContactEntirely(pbSearcher& searcher) const;
    void searchCallLog(pbSearcher& searcher) const;

    // False when the pool ran out (or the read was cancelled) before the
    // whole file was read: what was read stays, and the file is held so that
    // no save writes the part over the whole. A file that does not parse is
    // kept aside as a ".bad" copy and its whole records are read
    // (chXmlFile::LoadDataFile).
    bool loadContactFromFile();
    bool loadCallLogFromFile();
    void importContactFromFile(const chXmlDocument& document);
    // The contact list as the contact file writes it, copied out under the
    // store lock (nothing when the list has not changed; the list counts as
    // written from here on); the document is made from it after the lock is
    // let go, so a save holds the lock only for the copy.
    struct contactSnapshot
    {
        // Texts are runs of one buffer (few allocations for a large list).
        struct text
        {
            size_t nAt = 0;
            size_t nLength = 0;
        };
        struct number
        {
            unsigned int uType = 0;
            text value;
        };
        struct entry
        {
            bool bConference = false;
            unsigned int mskGroup = 0;
            text name;
            size_t nFirstNumber = 0;
            size_t nNumbers = 0;
        };
        bool bChanged = false;
        std::string strTexts;
        std::vector<entry> listEntry;
        std::vector<number> listNumber;
    };
    contactSnapshot takeContactSnapshot();
    static chXmlDocument contactDocument(const contactSnapshot& snapshot);
    // The document to write, empty when the list has not changed.
    chXmlDocument saveCallLogToFile();

    int contactCount() const { return m_listContact.size() - m_nConferenceCount; }

    ipcObjectHeader m_header;
    basePoolAlloc m_allocPool;
    int m_idServiceTask;
    int m_nConferenceCount;
    bool m_bLoaded;
    bool m_bContactChanged;
    bool m_bCallLogChanged;
    bool m_bReloadSearchOrder;
    // A data file that did not parse and could not be kept aside: no save
    // writes over it (its changes stay pending).
    bool m_bContactFileHeld;
    bool m_bCallLogFileHeld;
    pbElementList m_listContact;
    pbElementList m_listCallLog;
    uint32_t m_uNextSerial;
    // Grows with every change of the contact list or of a contact's or
    // conference's name or numbers (what a contact search reads); whoever
    // changes the list by hand steps it too.
    uint64_t m_uContactsVersion;

private:
    // A change a contact search sees: to be written, and searched afresh.
    void contactsChanged()
    {
        m_bContactChanged = true;
        ++m_uContactsVersion;
    }
    bool hasRoomFor(int nBytes) const;
    // Room for a contact's record of that size, the call logs' room kept.
    bool hasContactRoomFor(int nBytes) const;
    bool loadSortedContacts(const chXmlElement& root);
    // The contact file read a record at a time into an empty list, stopping
    // at the store's room: 1 read whole, 0 in part, -1 not read (the list
    // was not empty, or the file is not one the record reader reads: it is
    // then read whole, which repairs it).
    int streamSortedContacts();
    // Room for the record of a contact file's element (warned when none).
    bool hasRoomForLoaded(const chXmlElement& child) const;
    void fillLoaded(dataPhoneBook* e, const chXmlElement& child, const chReferenceStringT<char>& strKey,
                    bool bContact);
    void relinkCallLogs(const dataContact* pChanged, bool bRemoved);
    void relinkConferenceLogs(const dataConferenceContact* pChanged, bool bRemoved);
    void trimLogs(int eKind);
};

// The owner of the store's block and lock; loads the files on first use.
class uCPhoneBookHelper : public ipcObjectFrame<ipcPhoneBookManager, chMapFile, chMutex>
{
public:
    static uCPhoneBookHelper* getInstance();
    ~uCPhoneBookHelper();

    ipcPhoneBookManager* manager() const { return getObject(); }

    void loadPhoneBookDataFromFile();
    // Writes the changed files and announces each; a file that could not be
    // written stays marked changed (false).
    bool savePhoneBookDataToFile();
    // Hands the write to "PhoneBookD" (delayed, coalesced), or writes at once
    // when it does not run.
    void FlushPhoneBookData();
    void reloadDialerSearchOrder();

    // The ids of the enabled dialer search sources, in order (under the lock).
    pbNumberArray m_listSearchOrder;

private:
    uCPhoneBookHelper();
};

basePoolAlloc* pbPool();

// Holds the store lock for a scope.
class pbAutoLock
{
public:
    pbAutoLock() { uCPhoneBookHelper::getInstance()->mutex.Lock(-1); }
    ~pbAutoLock() { uCPhoneBookHelper::getInstance()->mutex.Unlock(); }
    pbAutoLock(const pbAutoLock&) = delete;
    pbAutoLock& operator=(const pbAutoLock&) = delete;
};
