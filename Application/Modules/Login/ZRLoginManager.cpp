#include "ZRLoginManager.h"

#include "AppLanguageManager.h"
#include "UiText.h"
#include "CoreBridge.h"

#include <iterator>

QString ZRLoginManager::getSipAccountStateDescription(int state)
{
    static const char* const kTexts[] = {
        UI_TEXT_KEY("Disabled"),
        UI_TEXT_KEY("Registering"),
        UI_TEXT_KEY("Registered"),
        UI_TEXT_KEY("Registration failed"),
        UI_TEXT_KEY("Unreging"),
        UI_TEXT_KEY("Unreged"),
        UI_TEXT_KEY("Registation on Boot"),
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
