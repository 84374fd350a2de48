#include "ZRLoginManager.h"

#include "AppLanguageManager.h"
#include "CoreBridge.h"

#include <iterator>

QString ZRLoginManager::getSipAccountStateDescription(int state)
{
    static const char* const kTexts[] = {
        "Disabled", "Registering", "Registered", "Registration failed", "Unreging", "Unreged", "Registation on Boot",
    };
    const auto index = static_cast<unsigned>(state);
    if (index < std::size(kTexts))
        return _getLocalizeSting(QString::fromLatin1(kTexts[index]));
    return _getLocalizeSting(QStringLiteral("Unknown"));
}

int ZRLoginManager::currentSipAccountState()
{
    CoreBridge& bridge = CoreBridge::shared();
    const auto profile = bridge.getSipProfile(0);
    return profile && profile->m_bEnable ? bridge.getSipAccountState(0) : 0;
}

int ZRLoginManager::currentH323AccountState()
{
    CoreBridge& bridge = CoreBridge::shared();
    const auto profile = bridge.getH323Profile(0);
    return profile && profile->m_bEnable ? bridge.getH323AccountState(0) : 0;
}

QString ZRLoginManager::currentSipAccountStatus()
{
    return getSipAccountStateDescription(currentSipAccountState());
}

QString ZRLoginManager::currentH323AccountStatus()
{
    return getSipAccountStateDescription(currentH323AccountState());
}
