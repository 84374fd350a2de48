#pragma once
// The phone book's records: contacts, conference contacts, call logs and
// conference logs. They live in the store's pool (PhoneBookManager.h): their
// texts and number lists are pool texts and pool lists, and every link is a
// self-relative offset, so nothing in the block holds an ordinary pointer.
// Records are read and written only under the store lock.
//
// Also here: the tagged list element that owns one record, the search result
// handed out of the store, the input records callers fill, the enumerations
// and the text forms of the data files.
#include <stdint.h>

#include "_chArray.h"
#include "_chList.h"
#include "_chPairList.h"
#include "_chPoolString.h"
#include "_chString.h"
#include "_chTime.h"

class uCPhoneBookHelper;

// Every record gets a serial number of the store when it is made: with its
// place in the block it makes the handle the user interface holds, so a
// handle of a removed record never names a record made later at its address.
uint32_t pbNextSerial();
// The handle of a record (its offset in the store's block, and its serial).
int64_t pbHandleOf(const void* pRecord, uint32_t uSerial);

typedef chShareStringT<uCPhoneBookHelper> pbString;
typedef chObjList_global<pbString, uCPhoneBookHelper> pbNumberList;
typedef chPairList_global<unsigned int, pbString, uCPhoneBookHelper> pbContactNumberList;
typedef chObjArray_reference<chReferenceStringT<char>, true, 32, true> pbNumberArray;
typedef chPairList_reference<unsigned int, chReferenceStringT<char>, 16, true> pbContactNumberArray;

enum PhoneBookDataTypeE
{
    PBDT_UNKNOW = 0,
    PBDT_CALLLOG = 1,
    PBDT_CONFERENCE_LOG = 2,
    PBDT_CONTACT = 4,
    PBDT_CONFERENCE = 8,
    PBDT_CLOUD_CONTACT = 16,
    PBDT_LDAP_CONTACT = 256,
};

enum CallLogTypeE
{
    CLT_DIALED = 1,
    CLT_RECEIVED = 2,
    CLT_MISSED = 4,
    CLT_CONFERENCE = 8,
    CLT_ALL = 15,
};

enum CallLogStreamTypeE
{
    CLST_AUDIO = 1,
    CLST_VIDEO = 2,
};

enum PhoneBookErrorE
{
    PBE_NONE = 0,
    PBE_EXISTED = 1,
    PBE_FULL = 2,
    PBE_NOT_FOUND = 3,
};

// A link to a record of the store: the distance from the link to the record,
// -1 for none.
template <class T> class pbShareData
{
public:
    pbShareData() : m_offData(-1) {}
    pbShareData(const pbShareData&) = delete;
    pbShareData& operator=(const pbShareData&) = delete;
    T* data() const { return m_offData == -1 ? nullptr : (T*)((char*)this + m_offData); }
    void setData(const T* p) { m_offData = p == nullptr ? -1 : (int64_t)((const char*)p - (const char*)this); }

    int64_t m_offData;
};

class dataContact
{
public:
    bool containNumber(const chConstStringT<char>& strNumber) const;

    pbString m_strDisplayName;
    pbString m_strJianPin;
    pbContactNumberList m_listNumber;
    unsigned int m_mskGroup = 0;
    uint32_t m_uSerial = pbNextSerial();
};

class dataConferenceContact
{
public:
    bool matchNumbers(const pbNumberList& list) const;
    bool matchNumbers(const pbNumberArray& list) const;

    pbString m_strDisplayName;
    pbString m_strJianPin;
    pbNumberList m_listNumber;
    uint32_t m_uSerial = pbNextSerial();
};

class dataCallLog
{
public:
    dataContact* getContact() const { return m_objContact.data(); }
    chReferenceStringT<char> getDisplayName() const;
    bool operator==(const dataCallLog& other) const;

    bool m_bCloudCallLog = false;
    int m_eType = 0;
    int m_iStreamType = 0;
    unsigned int m_nDuration = 0;
    unsigned int m_uProtocol = 0;
    chTime m_tickBorn;
    pbString m_strNumber;
    pbString m_strName;
    pbString m_strCloudName;
    pbShareData<dataContact> m_objContact;
    uint32_t m_uSerial = pbNextSerial();
};

class dataConferenceLog
{
public:
    dataConferenceContact* getConferenceContact() const { return m_objConference.data(); }
    chReferenceStringT<char> getDisplayName() const;
    bool operator==(const dataConferenceLog& other) const;

    unsigned int m_nDuration = 0;
    chTime m_tickBorn;
    pbNumberList m_listNumber;
    pbShareData<dataConferenceContact> m_objConference;
    uint32_t m_uSerial = pbNextSerial();
};

// The element of the store's lists: tags and owns one record.
class dataPhoneBook
{
public:
    dataPhoneBook() : m_eType(PBDT_UNKNOW), m_offData(-1) {}
    ~dataPhoneBook() { clear(); }
    dataPhoneBook(const dataPhoneBook&) = delete;
    dataPhoneBook& operator=(const dataPhoneBook&) = delete;

    // Each needs an empty element; null when the pool has no room.
    dataContact* newContact();
    dataConferenceContact* newConferenceContact();
    dataCallLog* newCallLog();
    dataConferenceLog* newConferenceLog();

    dataContact* toContact() const { return m_eType == PBDT_CONTACT ? (dataContact*)getData() : nullptr; }
    dataConferenceContact* toConferenceContact() const
    {
        return m_eType == PBDT_CONFERENCE ? (dataConferenceContact*)getData() : nullptr;
    }
    dataCallLog* toCallLog() const { return m_eType == PBDT_CALLLOG ? (dataCallLog*)getData() : nullptr; }
    dataConferenceLog* toConferenceLog() const
    {
        return m_eType == PBDT_CONFERENCE_LOG ? (dataConferenceLog*)getData() : nullptr;
    }
    void* getData() const { return m_offData == -1 ? nullptr : (char*)this + m_offData; }
    void setData(const void* p) { m_offData = p == nullptr ? -1 : (int64_t)((const char*)p - (const char*)this); }
    // Destroys the record it holds; the element is empty afterwards.
    void clear();
    // Lets go of the record without destroying it (it moves to another element).
    void release()
    {
        m_eType = PBDT_UNKNOW;
        m_offData = -1;
    }

    int m_eType;
    int64_t m_offData;

private:
    template <class T> T* make(int eType);
};

// One search result: a value, valid outside the lock. The record address
// may be used only under the store lock while the record exists.
class PhoneBookData
{
public:
    PhoneBookData() = default;
    PhoneBookData& operator=(const dataContact& r) { return set(PBDT_CONTACT, &r, r.m_uSerial); }
    PhoneBookData& operator=(const dataConferenceContact& r) { return set(PBDT_CONFERENCE, &r, r.m_uSerial); }
    PhoneBookData& operator=(const dataCallLog& r) { return set(PBDT_CALLLOG, &r, r.m_uSerial); }
    PhoneBookData& operator=(const dataConferenceLog& r) { return set(PBDT_CONFERENCE_LOG, &r, r.m_uSerial); }

    dataContact* toContact() const { return m_eType == PBDT_CONTACT ? (dataContact*)m_nativeData : nullptr; }
    dataConferenceContact* toConferenceContact() const
    {
        return m_eType == PBDT_CONFERENCE ? (dataConferenceContact*)m_nativeData : nullptr;
    }
    dataCallLog* toCallLog() const { return m_eType == PBDT_CALLLOG ? (dataCallLog*)m_nativeData : nullptr; }
    dataConferenceLog* toConferenceLog() const
    {
        return m_eType == PBDT_CONFERENCE_LOG ? (dataConferenceLog*)m_nativeData : nullptr;
    }
    void* getData() const { return m_nativeData; }

    int m_eType = PBDT_UNKNOW;
    chReferenceStringT<char> m_strUserName;
    chReferenceStringT<char> m_strUserNumber;
    void* m_nativeData = nullptr;
    // The record's handle for the user interface (0 for kinds 16 and 256).
    int64_t m_nHandle = 0;

private:
    PhoneBookData& set(int eType, const void* p, uint32_t uSerial)
    {
        m_eType = eType;
        m_nativeData = const_cast<void*>(p);
        m_nHandle = pbHandleOf(p, uSerial);
        return *this;
    }
};

typedef chObjArray_reference<PhoneBookData, true, 16, true> PhoneBookDataArray;

// Input records (ordinary values).
struct ContactData
{
    chReferenceStringT<char> m_strDisplayName;
    pbContactNumberArray m_listNumber;
    unsigned int m_mskGroup = 0;
};

struct ConferenceContactData
{
    chReferenceStringT<char> m_strDisplayName;
    pbNumberArray m_listNumber;
};

struct CallLogData
{
    bool m_bCloudCallLog = false;
    int m_eType = 0;
    int m_iStreamType = 0;
    chReferenceStringT<char> m_strNumber;
    chReferenceStringT<char> m_strName;
    unsigned int m_nDuration = 0;
    unsigned int m_uProtocol = 0;
    chTime m_tickBorn;
};

struct ConferenceLogData
{
    unsigned int m_nDuration = 0;
    chTime m_tickBorn;
    pbNumberArray m_listNumber;
};

// Number lists between the store and ordinary containers (the caller holds
// the store lock when a pool list is written). Empty numbers are dropped.
void pb_setNumberList(const pbNumberArray& array, pbNumberList& list);
pbNumberArray pb_getNumberArray(const pbNumberList& list);
void pb_setContactNumberList(const pbContactNumberArray& array, pbContactNumberList& list);
pbContactNumberArray pb_getContactNumberArray(const pbContactNumberList& list);
chReferenceStringT<char> pb_getNumberString(const pbNumberList& list);

// Text forms of the data files. The readers leave the value unchanged and
// answer false for a missing or empty text (and for a time that is not six
// numbers).
chReferenceStringT<char> pbToText(int nValue);
chReferenceStringT<char> pbToText(unsigned int uValue);
chReferenceStringT<char> pbToText(bool bValue);
chReferenceStringT<char> pbToText(const chTime& time);
bool pbReadValue(const chReferenceStringT<char>* pText, int& nValue);
bool pbReadValue(const chReferenceStringT<char>* pText, unsigned int& uValue);
bool pbReadValue(const chReferenceStringT<char>* pText, bool& bValue);
bool pbReadValue(const chReferenceStringT<char>* pText, chTime& time);
bool pbReadValue(const chReferenceStringT<char>* pText, pbString& str);
