#include "ZRControlsLogic.h"

#include "LogicInterface.h"
#include "LogicService.h"
#include "LogicSettingsInterface.h"

#include <QCoreApplication>

namespace
{
QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

// A bridge text: none when the profile holds none.
std::optional<QString> text(const std::shared_ptr<const std::string>& s)
{
    return s ? std::optional<QString>(QString::fromStdString(*s)) : std::nullopt;
}

std::optional<std::vector<QString>> texts(const std::optional<std::vector<std::string>>& list)
{
    if (!list)
        return std::nullopt;
    std::vector<QString> out;
    out.reserve(list->size());
    for (const std::string& s : *list)
        out.push_back(text(s));
    return out;
}

}  // namespace

QString ZRLogicAttributeTitleSource::currentUseIP()
{
    return text(getCurrentUseIP());
}

bool ZRLogicAttributeTitleSource::isCloudAccountRegister()
{
    return ::isCloudAccountRegister();
}

bool ZRLogicAttributeTitleSource::isSipAccountRegister()
{
    return ::isSipAccountRegister();
}

bool ZRLogicAttributeTitleSource::isH323AccountRegister()
{
    return ::isH323AccountRegister();
}

int ZRLogicAttributeTitleSource::currentStatus()
{
    return getCurrentStatus();
}

std::optional<QString> ZRLogicAttributeTitleSource::currentNumber()
{
    const auto number = getCurrentNumber();
    return number ? std::optional<QString>(text(*number)) : std::nullopt;
}

std::optional<ZRAttributeTitleSource::SipNames> ZRLogicAttributeTitleSource::sipProfile()
{
    const auto profile = getSipProfile(0);
    if (!profile)
        return std::nullopt;
    SipNames names;
    names.userName = text(profile->m_strUserName());
    names.registerName = text(profile->m_strRegisterName()).value_or(QString());
    names.displayName = text(profile->m_strDisplayName()).value_or(QString());
    return names;
}

std::optional<QString> ZRLogicAttributeTitleSource::h323Name()
{
    const auto profile = getH323Profile(0);
    if (!profile)
        return std::nullopt;
    return text(profile->m_strH323Name()).value_or(QString());
}

int ZRLogicAttributeTitleSource::intConfig(const char* file, const char* section, const char* key, int def)
{
    return getIntConfig(file, section, key, def);
}

QString ZRLogicAttributeTitleSource::stringConfig(const char* file, const char* section, const char* key)
{
    return text(getStringConfig(file, section, key, nullptr));
}

bool ZRLogicDeviceStateSource::isCoreReady()
{
    return isInitSucess();
}

int ZRLogicDeviceStateSource::cameraState()
{
    return getCameraState();
}

std::optional<std::vector<QString>> ZRLogicDeviceStateSource::audioInputDevices()
{
    return texts(getAudioInputDeviceList());
}

std::optional<std::vector<QString>> ZRLogicDeviceStateSource::audioOutputDevices()
{
    return texts(getAudioOutputDeviceList());
}
