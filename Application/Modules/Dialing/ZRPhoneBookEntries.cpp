#include "ZRPhoneBookEntries.h"

#include "contactInterface.h"

namespace
{
ZRPhoneBookSource::ContactHits contactHitsOf(std::vector<contactHit> core)
{
    ZRPhoneBookSource::ContactHits hits(core.size());
    for (size_t i = 0; i < core.size(); ++i)
        hits[i] = {core[i].nHandle,
                   core[i].eType,
                   std::move(core[i].strName),
                   std::move(core[i].strJianPin),
                   std::move(core[i].strNumber),
                   std::move(core[i].strUserName),
                   core[i].nMatchedNumber,
                   core[i].bFound};
    return hits;
}
} // namespace

void installPhoneBookEntries(ZRPhoneBookSource& table)
{
    table.searchCallLog = [](int eTypes, const char* key) { return ::searchCallLog(eTypes, key); };
    table.searchContactList = [](const char* key) { return ::searchContactList(key); };
    table.searchCloudContact = [](const char* key) { return ::searchCloudContact(key); };
    table.toCallLog = [](const std::shared_ptr<IPhoneBookData>& hit) { return ::toCallLog(hit); };
    table.toContactData = [](const std::shared_ptr<IPhoneBookData>& hit) { return ::toContactData(hit); };
    table.toContactDataList = [](const ZRPhoneBookSource::HitList& hits) {
        return ::toContactDataList(hits);
    };
    table.toContactHits = [](const ZRPhoneBookSource::HitList& hits) {
        return contactHitsOf(::toContactHits(hits));
    };
    table.searchContactHits = [](const char* key, bool dialList) {
        return contactHitsOf(::searchContactHits(key, dialList));
    };
    table.forgetContactSearches = [] { ::forgetContactSearches(); };
    table.toCloudContactData = [](const std::shared_ptr<IPhoneBookData>& hit) {
        return ::toCloudContactData(hit);
    };
    table.getMatchSubKey = [](const char* name, const char* key) { return ::getMatchSubKey(name, key); };
    table.isPlainMatch = [](const char* name, const char* key) { return ::isPlainMatch(name, key); };
    table.searchContact = [](const char* key) { return ::searchContact(key); };
    table.searchContactByNumber = [](const char* number) { return ::searchContactByNumber(number); };
    table.addContact = [](const std::shared_ptr<IDataContact>& contact) { return ::addContact(contact); };
    table.updateContact = [](const std::shared_ptr<IPhoneBookData>& record,
                             const std::shared_ptr<IDataContact>& contact) {
        return ::updateContact(record, contact);
    };
    table.deleteContact = [](const std::shared_ptr<IPhoneBookData>& record) {
        return ::deleteContact(record);
    };
    table.deleteCallLog = [](const std::shared_ptr<IPhoneBookData>& record) { ::deleteCallLog(record); };
    table.resetMissCallCount = [] { ::resetMissCallCount(); };
    table.getErrorCode = [] { return ::getErrorCode(); };
}
