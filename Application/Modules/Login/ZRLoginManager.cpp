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

QString ZRLoginManager::sipAccountStateText(int state)
{
    if (state == 3 && CoreBridge::shared().getSipAccountFailReason(0) == 1)
        return _getLocalizeSting(QStringLiteral(UI_TEXT_KEY("Server certificate not trusted")));
    // No field of the page takes a transport: a URI parameter typed into
    // Server is refused rather than dropped (the call would go over UDP).
    if (state == 3 && CoreBridge::shared().getSipAccountFailReason(0) == 2)
        return _getLocalizeSting(
            QStringLiteral(UI_TEXT_KEY("Server: a host or address only, no ;transport")));
    return getSipAccountStateDescription(state);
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
    return sipAccountStateText(currentSipAccountState());
}

QString ZRLoginManager::currentH323AccountStatus()
{
    return getSipAccountStateDescription(currentH323AccountState());
}
