// The core's entry points behind the pages' phone book table.
#include "ZRPhoneBookLive.h"

#include "ZRPhoneBookEntries.h"

#include "LogicInterface.h"
#include "ZRPhoneBookSource.h"
#include "CoreBridge.h"
#include <string>

void installLivePhoneBookSource()
{
    ZRPhoneBookSource& table = ZRPhoneBookSource::shared();
    installPhoneBookEntries(table);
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
