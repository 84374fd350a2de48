// The core's entry points behind the pages' phone book table.
#include "ZRPhoneBookLive.h"

#include "LogicInterface.h"
#include "ZRPhoneBookSource.h"
#include "contactInterface.h"

void installLivePhoneBookSource()
{
    ZRPhoneBookSource& table = ZRPhoneBookSource::shared();
    table.searchCallLog = [](int eTypes, const char* key) { return ::searchCallLog(eTypes, key); };
    table.searchContactList = [](const char* key) { return ::searchContactList(key); };
    table.searchCloudContact = [](const char* key) { return ::searchCloudContact(key); };
    table.toCallLog = [](const std::shared_ptr<IPhoneBookData>& hit) { return ::toCallLog(hit); };
    table.toContactData = [](const std::shared_ptr<IPhoneBookData>& hit) { return ::toContactData(hit); };
    table.toCloudContactData = [](const std::shared_ptr<IPhoneBookData>& hit) { return ::toCloudContactData(hit); };
    table.getMatchSubKey = [](const char* name, const char* key) { return ::getMatchSubKey(name, key); };
    table.isCloudAccountRegister = [] { return ::isCloudAccountRegister(); };
    table.isSipAccountRegister = [] { return ::isSipAccountRegister(); };
    table.isH323AccountRegister = [] { return ::isH323AccountRegister(); };
    table.makeCall = [](bool bVideo, const char* url, int dialType) { return ::makeCall(0, bVideo, url, dialType); };
}
