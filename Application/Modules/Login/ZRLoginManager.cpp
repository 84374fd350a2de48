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

QString ZRLoginManager::failedStateText(int reason)
{
    const char* cause = nullptr;
    switch (reason)
    {
    case kFailAuth:
        cause = UI_TEXT_KEY("the server refused the account name or password");
        break;
    case kFailNoResponse:
        cause = UI_TEXT_KEY("the server did not answer");
        break;
    case kFailDns:
        cause = UI_TEXT_KEY("the server's name could not be resolved");
        break;
    case kFailServer:
        cause = UI_TEXT_KEY("the server reported an error");
        break;
    case kFailRefused:
        cause = UI_TEXT_KEY("the server refused the registration");
        break;
    default:
        return getSipAccountStateDescription(3);
    }
    return _getLocalizeSting(QStringLiteral(UI_TEXT_KEY("Registration failed: %1")))
        .arg(_getLocalizeSting(QString::fromLatin1(cause)));
}

namespace
{
// A refused account setting ("sip_server.1.port = 0") with the values its key takes.
QString refusedSettingText(const QString& setting)
{
    static const struct
    {
        const char* key;
        const char* values;
    } kValues[] = {
        {"sip_server.1.transport_type", UI_TEXT_KEY("0 UDP, 1 TCP or 2 TLS")},
        {"sip_server.1.port", UI_TEXT_KEY("a port from 1 to 65535, or empty for the default")},
        {"srtp_encryption", UI_TEXT_KEY("0 off, 1 offered or 2 required")},
    };
    const QString key = setting.section(QLatin1Char('='), 0, 0).trimmed();
    for (const auto& k : kValues)
        if (key == QLatin1String(k.key))
            return _getLocalizeSting(QStringLiteral("%1: %2"))
                .arg(setting, _getLocalizeSting(QString::fromLatin1(k.values)));
    return setting;
}
} // namespace

QString ZRLoginManager::sipAccountStateText(int state)
{
    const int reason = state == 3 ? CoreBridge::shared().getSipAccountFailReason(0) : kFailNone;
    if (reason == kFailCertificate)
        return _getLocalizeSting(QStringLiteral(UI_TEXT_KEY("Server certificate not trusted")));
    if (reason == kFailCertificateName)
        return _getLocalizeSting(
                   QStringLiteral(UI_TEXT_KEY("The server's certificate is for another name: %1")))
            .arg(QString::fromStdString(CoreBridge::shared().getSipAccountFailDetail(0)));
    if (reason == kFailBadSetting)
        return refusedSettingText(QString::fromStdString(CoreBridge::shared().getSipAccountFailDetail(0)));
    // No field of the page takes a transport: a URI parameter typed into
    // Server is refused rather than dropped (the call would go over UDP).
    if (reason == kFailBadServerAddress)
        return _getLocalizeSting(
            QStringLiteral(UI_TEXT_KEY("Server: a host or address only, no ;transport")));
    if (state == 3)
        return failedStateText(reason);
    return getSipAccountStateDescription(state);
}

QString ZRLoginManager::h323AccountStateText(int state)
{
    if (state == 3)
        return failedStateText(CoreBridge::shared().getH323AccountFailReason(0));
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
    return h323AccountStateText(currentH323AccountState());
}
