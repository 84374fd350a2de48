#pragma once
// The user interface's way into the phone book, the call log and the cloud
// directory: flat functions on the main thread over the pb_* functions,
// taking and giving the bridge's value objects (TalkDataDef.h). Records are
// named by the handles in m_nativeData; each handle is checked against the
// store under its lock before a record is read or changed, so a handle of a
// record that is gone (deleted, evicted from the call log) names nothing.
//
// While the core is not ready every function but getMatchSubKey writes
// "service not ready, skip!" and gives its not-ready value (false, null,
// nothing; getErrorCode 3). An empty result list is null, never empty.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TalkDataDef.h"

typedef std::vector<std::shared_ptr<IPhoneBookData>> IPhoneBookDataList;

bool addContact(const std::shared_ptr<IDataContact>& contact);
bool deleteContact(const std::shared_ptr<IPhoneBookData>& record);
bool updateContact(const std::shared_ptr<IPhoneBookData>& record, const std::shared_ptr<IDataContact>& contact);
std::shared_ptr<IPhoneBookDataList> searchContact(const char* lpszKey);
std::shared_ptr<IPhoneBookDataList> searchContactList(const char* lpszKey);
std::shared_ptr<IPhoneBookDataList> searchLocalContact(const char* lpszKey);
std::shared_ptr<IPhoneBookDataList> searchCloudContact(const char* lpszKey);
std::shared_ptr<IPhoneBookDataList> searchLdapContact(const char* lpszKey);
std::shared_ptr<IPhoneBookDataList> searchCallLog(int eTypes, const char* lpszKey);
// The name of the number's owner, empty when none (nullopt: not ready).
std::optional<std::string> searchContactNameByNumber(const char* lpszNumber, bool bCloud);
std::shared_ptr<IDataContact> searchContactByName(const char* lpszName);
std::shared_ptr<IDataContact> searchContactByNumber(const char* lpszNumber);
bool isCloudContactAvailable();
std::shared_ptr<IDataContact> toContactData(const std::shared_ptr<IPhoneBookData>& record);
// toContactData of every record, in order (null where a record names no
// live contact), the store walked once for all of them.
std::vector<std::shared_ptr<IDataContact>> toContactDataList(const IPhoneBookDataList& records);
// What a list needs to show and order a contact hit, without its whole
// contact: the hit's handle and kind, the contact's display name, its pinyin
// initials (empty when they are the name), the hit's matched number and user
// name, and where that number stands among the contact's numbers (-1: not
// among them). bFound is false where a hit names no live contact.
struct contactHit
{
    int64_t nHandle = 0;
    int eType = 0;
    std::string strName;
    std::string strJianPin;
    std::string strNumber;
    std::string strUserName;
    int nMatchedNumber = -1;
    bool bFound = false;
};
// Per record, in order, the store walked once for all.
std::vector<contactHit> toContactHits(const IPhoneBookDataList& records);
// The hits searchContactList (bDialList) or searchContact gives for the key,
// read in the same pass under the store lock; empty (not null) for none.
std::vector<contactHit> searchContactHits(const char* lpszKey, bool bDialList);
// The contact searches let go of the results they keep to narrow the next
// key's (a page's search was cleared).
void forgetContactSearches();
std::shared_ptr<IDataContact> toCloudContactData(const std::shared_ptr<IPhoneBookData>& record);
std::shared_ptr<IDataCallLog> toCallLog(const std::shared_ptr<IPhoneBookData>& record);
void deleteCallLog(const std::shared_ptr<IPhoneBookData>& record);
void deleteAllCallLog(int eTypes);
void resetMissCallCount();
int getErrorCode();
// The run of the name the key matched, for highlighting; empty for none.
std::string getMatchSubKey(const char* lpszName, const char* lpszKey);
// The key spells part of the name as written (letters as letters, Chinese
// by their first reading; containSubKeyPlainly), not only through a keypad
// digit or another reading of a character. Like getMatchSubKey it needs no
// ready core.
bool isPlainMatch(const char* lpszName, const char* lpszKey);
