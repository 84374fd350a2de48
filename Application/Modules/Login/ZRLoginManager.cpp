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

QString ZRLoginManager::currentSipAccountStatus()
{
    CoreBridge& bridge = CoreBridge::shared();
    const auto profile = bridge.getSipProfile(0);
    if (profile && profile->m_bEnable)
        return getSipAccountStateDescription(bridge.getSipAccountState(0));
    return getSipAccountStateDescription(0);
}

QString ZRLoginManager::currentH323AccountStatus()
{
    CoreBridge& bridge = CoreBridge::shared();
    const auto profile = bridge.getH323Profile(0);
    if (profile && profile->m_bEnable)
        return getSipAccountStateDescription(bridge.getH323AccountState(0));
    return getSipAccountStateDescription(0);
}
