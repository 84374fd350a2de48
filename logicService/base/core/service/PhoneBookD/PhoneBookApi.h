#pragma once
// The phone book's functions: the only way into the store from the rest of
// the core. Each runs on the caller's thread, holds the store lock only
// around the store operation, copies out what it returns and, after a
// change, asks for the files to be written (coalesced on "PhoneBookD").
// Records are named by the addresses the store handed out; an address that
// names no record of the store is ignored by removals and refused by updates.
#include <functional>
#include <string>
#include <vector>

#include "PhoneBookData.h"

dataContact* pb_addContact(const ContactData& data);
bool pb_updateContact(dataContact* pRecord, const ContactData& data);
void pb_deleteContact(dataContact* pRecord);
dataConferenceContact* pb_addConferenceContact(const ConferenceContactData& data);
bool pb_updateConferenceContact(dataConferenceContact* pRecord, const ConferenceContactData& data);
void pb_deleteConferenceContact(dataConferenceContact* pRecord);
dataCallLog* pb_addCallLog(const CallLogData& data);
void pb_deleteCallLog(dataCallLog* pRecord);
dataConferenceLog* pb_addConferenceLog(const ConferenceLogData& data);
void pb_deleteConferenceLog(dataConferenceLog* pRecord);
void pb_clearCallLog(int eTypes);

dataContact* pb_findContactByName(const chConstStringT<char>& strName);
dataContact* pb_findContactByNumber(const chConstStringT<char>& strNumber);
dataConferenceContact* pb_findConferenceContactByName(const chConstStringT<char>& strName);
dataConferenceContact* pb_findConferenceContactByNumbers(const pbNumberArray& listNumber);

PhoneBookDataArray pb_getContact(const chConstStringT<char>& strKey);
PhoneBookDataArray pb_getConferenceContact(const chConstStringT<char>& strKey);
PhoneBookDataArray pb_getLocalContact(const chConstStringT<char>& strKey);
PhoneBookDataArray pb_getContactSearchList(const chConstStringT<char>& strKey);
// The results pb_getContactSearchList (bDialList) or pb_getContact gives for
// the key, handed to fn under the store lock (where their records are live):
// what a list needs of many results read without a second look-up of each.
void pb_withContactResults(const chConstStringT<char>& strKey, bool bDialList,
                           const std::function<void(const PhoneBookDataArray&)>& fn);
// Lets go of the results the contact searches keep to narrow the next key's
// (a search cleared: the next key starts from the whole book anyway).
void pb_forgetLastSearches();
PhoneBookDataArray pb_getCallLogList(int eTypes, const chConstStringT<char>& strKey);
PhoneBookDataArray pb_getAllContact(const chConstStringT<char>& strKey);
PhoneBookDataArray pb_getDialerSearchList(const chConstStringT<char>& strKey);
chReferenceStringT<char> pb_getContactNameByNumber(const chConstStringT<char>& strNumber, bool bCloud);

bool pb_needSearchLdapForDialer();
PhoneBookDataArray pb_getLdapContact(const chConstStringT<char>& strKey);
bool pb_isCloudContactAvailable();
PhoneBookDataArray pb_getCloudContact(const chConstStringT<char>& strKey);
PhoneBookDataArray pb_getCloudContactSearchList(const chConstStringT<char>& strKey);
int pb_updateCloudContact();
chReferenceStringT<char> pb_getCloudNumberByExtNum(const chConstStringT<char>& strExtension);
PhoneBookData pb_getRedial();
int pb_getErrorCode();

// The user interface's handles (PhoneBookData::m_nHandle): each is checked
// against the store under its lock, so a handle of a removed or evicted
// record names nothing, even when a newer record took its place.
// pb_with* run fn(record) under the lock when the handle names a live record
// of that kind and answer whether it did.
bool pb_withContact(int64_t nHandle, const std::function<void(const dataContact&)>& fn);
bool pb_withCallLog(int64_t nHandle, const std::function<void(const dataCallLog&)>& fn);
// pb_withContact for many handles under one lock, in one walk of the store:
// fn(i, record) for each handle i that names a live contact.
void pb_withContacts(const std::vector<int64_t>& listHandle,
                     const std::function<void(size_t, const dataContact&)>& fn);
// The handle of a record the store handed out, 0 when it is gone.
int64_t pb_getContactHandle(const dataContact* pRecord);
bool pb_updateContactByHandle(int64_t nHandle, const ContactData& data);
bool pb_deleteContactByHandle(int64_t nHandle);
bool pb_deleteCallLogByHandle(int64_t nHandle);

void pb_startService();
void pb_stopService();

// Ends a file read under way (and any later one) where it is: safe from a
// signal handler. What was read stays; the file is not written over.
void pb_cancelLoad();

// The contact file the store could not hold whole (the phone book is full)
// and the contacts read of it, told once: false when there is nothing (more)
// to tell.
bool pb_takePartlyReadFile(std::string* pPath, int* pContactsRead);
