#pragma once
// The current call as every page sees it: its id, type and established flag,
// mute states, the saved volume and the remembered devices, and the calls
// that answer, hang up, mute and switch devices through the core. One shared
// record per process; main thread only.
#include <QString>
#include <QStringList>

#include "ZRCallBridge.h"

#include <functional>
#include <optional>
#include <utility>

class ZRCallManagerDataSource
{
public:
    static ZRCallManagerDataSource& getInstance();

    // Devices. The lists carry the localised "Use system default device"
    // entry first; a list the core does not give stays empty (nullopt).
    static std::optional<QString> getCurrentAudioOutputDeviceName();
    static std::optional<QString> getCurrentAudioInputDeviceName();
    static std::optional<QString> getCurrentCameraName();
    static std::optional<QStringList> getAudioOutputDeviceList();
    static std::optional<QStringList> getAudioInputDeviceList();
    static std::optional<QStringList> getCameraList();
    static QString defaultDeviceEntry();
    // False for the default entry (nothing is switched); otherwise the core's
    // answer: the setter's result, for the camera whether it is now in use.
    static bool switchAudioOutputDevice(const QString& name);
    static bool switchAudioInputDevice(const QString& name);
    static bool switchCameraDevice(const QString& name);
    static void resetCamera();

    // Volume (the core's 0-512 scale).
    int getCurrentVolume() const;
    void setCurrentVolume(int volume);
    void saveChangeVolume(int volume);
    // Off sets 0; on restores the saved volume, or a middle one when the
    // saved volume is silent, so un-muting is always audible.
    void turnVolumeOnOrOff(bool off);
    int savedVolume() const { return m_saveVolume; }

    // Call control and record.
    // False when the core did not take the answer: the call is then hung up
    // and marked, so that its finish reads as a failed call.
    bool answerCall(int callId);
    // The call whose answer the core refused, until its finish takes the mark.
    void markAnswerFailed(int callId) { m_answerFailedCallId = callId; }
    bool takeAnswerFailed(int callId)
    {
        return std::exchange(m_answerFailedCallId, 0) == callId && callId != 0;
    }
    void huangUpCallID(int callId);
    void huangUp();
    int getCallId() const { return m_iCallID; }
    void saveCallId(int callId) { m_iCallID = callId; }
    ZRCallType getCallType() const { return m_callType; }
    void saveCallType(ZRCallType type) { m_callType = type; }
    bool getTalkEstablishedState() const { return m_isTalkEstablished; }
    void saveTalkEstablishedState(bool established) { m_isTalkEstablished = established; }
    void cleanCallInDataBase();
    bool isInitSucceed() const;
    int getCamearState() const;

    // Mute: the state follows the core's answer.
    void speakerMute();
    void speakerUnmute();
    bool getSpeakermuteState() const { return m_isMute; }
    void videoMute();
    void videoUnmute();
    bool getVideoMuteState() const { return m_isMuteVideo; }

    // Window and quality state; a change posts its notification.
    void setEnterFullScream(bool full);
    bool getFullScreamState() const { return m_isFullScream; }
    void mainWindowWillMinrize();
    void setLostDataPercentInt(int percent);
    int getLostPercentInt() const { return m_lostPercentDataInt; }

    void setSaveSpeaker(const QString& name);
    void setSaveHeaderPhone(const QString& name);
    void setSaveCamear(const QString& name);
    QString getSaveSpeaker() const { return m_saveSpeaker; }
    QString getSaveHeaderPhone() const { return m_saveHeaderPhone; }
    QString getSaveCamer() const { return m_saveCamear; }

    // Ends any content share before a hang-up (installed by the share controller).
    std::function<void()> exitSupport;

    // Back to a fresh record (tests).
    void reset();

private:
    ZRCallManagerDataSource();

    int m_saveVolume = 0;
    int m_iCallID = 0;
    int m_answerFailedCallId = 0;
    ZRCallType m_callType = ZRCallType::None;
    bool m_isTalkEstablished = false;
    int m_lostPercentDataInt = 0;
    bool m_isMute = false;
    bool m_isMuteVideo = false;
    bool m_isFullScream = false;
    QString m_saveSpeaker, m_saveHeaderPhone, m_saveCamear;
};
