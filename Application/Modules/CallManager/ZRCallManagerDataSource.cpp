#include "ZRCallManagerDataSource.h"

#include "AppLanguageManager.h"
#include "ZRCallBridge.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

namespace
{
std::optional<QString> nonEmpty(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    return QString::fromStdString(text);
}

std::optional<QStringList> withDefault(const std::optional<std::vector<std::string>>& list)
{
    if (!list)
        return std::nullopt;
    QStringList out;
    out.reserve(int(list->size()) + 1);
    out << ZRCallManagerDataSource::defaultDeviceEntry();
    for (const std::string& name : *list)
        out << QString::fromStdString(name);
    return out;
}

// A volume the user can hear when un-muting finds no saved one.
constexpr int kAudibleVolume = 256;
} // namespace

ZRCallManagerDataSource& ZRCallManagerDataSource::getInstance()
{
    static ZRCallManagerDataSource instance;
    return instance;
}

ZRCallManagerDataSource::ZRCallManagerDataSource()
{
    reset();
}

void ZRCallManagerDataSource::reset()
{
    ZRCallBridge& core = ZRCallBridge::shared();
    m_saveVolume = 0;
    m_iCallID = 0;
    m_answerFailedCallId = 0;
    m_callType = ZRCallType::None;
    m_isTalkEstablished = false;
    m_lostPercentDataInt = 0;
    m_isMute = false;
    m_isMuteVideo = false;
    m_isFullScream = false;
    m_saveSpeaker = QString::fromStdString(core.getAudioOutputDeviceName());
    m_saveHeaderPhone = QString::fromStdString(core.getAudioInputDeviceName());
    m_saveCamear = QString::fromStdString(core.getCurrentCamera());
    // A fresh record and the core agree on "not muted".
    core.umute();
    core.unmuteVideo();
}

QString ZRCallManagerDataSource::defaultDeviceEntry()
{
    return _getLocalizeSting(QStringLiteral("Use system default device"));
}

std::optional<QString> ZRCallManagerDataSource::getCurrentAudioOutputDeviceName()
{
    return nonEmpty(ZRCallBridge::shared().getAudioOutputDeviceName());
}

std::optional<QString> ZRCallManagerDataSource::getCurrentAudioInputDeviceName()
{
    return nonEmpty(ZRCallBridge::shared().getAudioInputDeviceName());
}

std::optional<QString> ZRCallManagerDataSource::getCurrentCameraName()
{
    return nonEmpty(ZRCallBridge::shared().getCurrentCamera());
}

std::optional<QStringList> ZRCallManagerDataSource::getAudioOutputDeviceList()
{
    return withDefault(ZRCallBridge::shared().getAudioOutputDeviceList());
}

std::optional<QStringList> ZRCallManagerDataSource::getAudioInputDeviceList()
{
    return withDefault(ZRCallBridge::shared().getAudioInputDeviceList());
}

std::optional<QStringList> ZRCallManagerDataSource::getCameraList()
{
    return withDefault(ZRCallBridge::shared().getCameraList());
}

bool ZRCallManagerDataSource::switchAudioOutputDevice(const QString& name)
{
    if (name == defaultDeviceEntry())
        return false;
    return ZRCallBridge::shared().setAudioOutputDevice(name.toUtf8().constData());
}

bool ZRCallManagerDataSource::switchAudioInputDevice(const QString& name)
{
    if (name == defaultDeviceEntry())
        return false;
    return ZRCallBridge::shared().setAudioInputDevice(name.toUtf8().constData());
}

bool ZRCallManagerDataSource::switchCameraDevice(const QString& name)
{
    if (name == defaultDeviceEntry())
        return false;
    ZRCallBridge& core = ZRCallBridge::shared();
    const QByteArray utf8 = name.toUtf8();
    core.switchCamera(utf8.constData());
    // The core gives no answer of its own: the camera in use tells.
    return core.getCurrentCamera() == utf8.toStdString();
}

void ZRCallManagerDataSource::resetCamera()
{
    ZRCallBridge::shared().resetCamera();
}

int ZRCallManagerDataSource::getCurrentVolume() const
{
    return ZRCallBridge::shared().getVolumn();
}

void ZRCallManagerDataSource::setCurrentVolume(int volume)
{
    ZRCallBridge::shared().setVolumn(volume);
}

void ZRCallManagerDataSource::saveChangeVolume(int volume)
{
    ZRCallBridge::shared().setVolumn(volume);
    m_saveVolume = volume;
}

void ZRCallManagerDataSource::turnVolumeOnOrOff(bool off)
{
    if (off)
        setCurrentVolume(0);
    else
        setCurrentVolume(m_saveVolume > 0 ? m_saveVolume : kAudibleVolume);
}

bool ZRCallManagerDataSource::answerCall(int callId)
{
    if (ZRCallBridge::shared().answer(callId))
    {
        m_iCallID = callId;
        return true;
    }
    // An answer the core did not take leaves nobody to talk to: the call is
    // ended, and the core's finish closes the windows that show it.
    markAnswerFailed(callId);
    huangUpCallID(callId);
    return false;
}

void ZRCallManagerDataSource::huangUpCallID(int callId)
{
    if (exitSupport)
        exitSupport();
    ZRCallBridge::shared().hangup(callId);
}

void ZRCallManagerDataSource::huangUp()
{
    if (exitSupport)
        exitSupport();
    if (m_iCallID != 0)
        ZRCallBridge::shared().hangup(m_iCallID);
}

void ZRCallManagerDataSource::cleanCallInDataBase()
{
    saveTalkEstablishedState(false);
    saveCallId(0);
    saveCallType(ZRCallType::None);
    markAnswerFailed(0);
}

bool ZRCallManagerDataSource::isInitSucceed() const
{
    return ZRCallBridge::shared().isInitSucess();
}

int ZRCallManagerDataSource::getCamearState() const
{
    return ZRCallBridge::shared().getCameraState();
}

void ZRCallManagerDataSource::speakerMute()
{
    m_isMute = ZRCallBridge::shared().mute();
}

void ZRCallManagerDataSource::speakerUnmute()
{
    m_isMute = !ZRCallBridge::shared().umute();
}

void ZRCallManagerDataSource::videoMute()
{
    m_isMuteVideo = ZRCallBridge::shared().muteVideo();
}

void ZRCallManagerDataSource::videoUnmute()
{
    m_isMuteVideo = !ZRCallBridge::shared().unmuteVideo();
}

void ZRCallManagerDataSource::setEnterFullScream(bool full)
{
    if (full == m_isFullScream)
        return;
    m_isFullScream = full;
    ui::NotificationCenter::defaultCenter().post(
        QLatin1String(notify::kDidEnterOrExitFulllScreamNotification));
}

void ZRCallManagerDataSource::mainWindowWillMinrize()
{
    ui::NotificationCenter::defaultCenter().post(
        QLatin1String(notify::kDidMainWindowMiniaturizeNotification));
}

void ZRCallManagerDataSource::setLostDataPercentInt(int percent)
{
    if (percent == m_lostPercentDataInt)
        return;
    m_lostPercentDataInt = percent;
    ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kDidLostPercentDataChange));
}

void ZRCallManagerDataSource::setSaveSpeaker(const QString& name)
{
    if (!name.isNull() && name != m_saveSpeaker)
        m_saveSpeaker = name;
}

void ZRCallManagerDataSource::setSaveHeaderPhone(const QString& name)
{
    if (!name.isNull() && name != m_saveHeaderPhone)
        m_saveHeaderPhone = name;
}

void ZRCallManagerDataSource::setSaveCamear(const QString& name)
{
    if (!name.isNull() && name != m_saveCamear)
        m_saveCamear = name;
}
