// The core's entry points behind the pages' phone book table.
#include "ZRPhoneBookLive.h"

#include "LogicInterface.h"
#include "ZRPhoneBookSource.h"
#include "contactInterface.h"
#include "CoreBridge.h"
#include <string>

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
    table.searchContact = [](const char* key) { return ::searchContact(key); };
    table.searchContactByNumber = [](const char* number) { return ::searchContactByNumber(number); };
    table.addContact = [](const std::shared_ptr<IDataContact>& contact) { return ::addContact(contact); };
    table.updateContact = [](const std::shared_ptr<IPhoneBookData>& record, const std::shared_ptr<IDataContact>& contact) {
        return ::updateContact(record, contact);
    };
    table.deleteContact = [](const std::shared_ptr<IPhoneBookData>& record) { return ::deleteContact(record); };
    table.deleteCallLog = [](const std::shared_ptr<IPhoneBookData>& record) { ::deleteCallLog(record); };
    table.resetMissCallCount = [] { ::resetMissCallCount(); };
    table.getErrorCode = [] { return ::getErrorCode(); };
    table.getIntConfig = [](const char* file, const char* section, const char* key, int def) {
        const std::string text = CoreBridge::shared().getStringConfig(file, section, key, std::to_string(def).c_str());
        try
        {
            return std::stoi(text);
        }
        catch (const std::exception&)
        {
            return def;
        }
    };
    table.isCloudAccountRegister = [] { return ::isCloudAccountRegister(); };
    table.isSipAccountRegister = [] { return ::isSipAccountRegister(); };
    table.isH323AccountRegister = [] { return ::isH323AccountRegister(); };
    table.makeCall = [](bool bVideo, const char* url, int dialType) { return ::makeCall(0, bVideo, url, dialType); };
}
