#pragma once
// What the in-call screens ask of the core, as one table of calls, and the
// core's call notifications as they reach the in-call controller. The program
// installs the core's entry points (installCallBridge in logic/); until then,
// and in tests that install a double, the table answers as an absent core:
// never ready, every call refused, no devices.
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TalkData;
class TalkStatistics;

// One core notification: its name, its scalar user info and the call snapshot
// under "TalkData" when the core set one.
struct ZRCallNote
{
    QString name;
    QVariantMap userInfo;
    bool hasUserInfo = false;
    std::shared_ptr<TalkData> talkData;
};

// What makeCall answers when no account is enabled to place the call (the
// core's ME_NO_USABLE_ACCOUNT); other answers below 1 are other refusals.
inline constexpr int kMakeCallNoUsableAccount = -94;

// What a video surface shows, in the core's layout numbers: setLayout hands
// them to the core as they are.
enum class ZRLayoutType : int
{
    None = 0,         // nothing: the surface is let go
    Camera = 1,       // the local camera
    Remote = 2,       // the far end's video
    ShareSend = 3,    // content this side sends
    ShareReceive = 4, // content received
};

// The media of the current call as the in-call screens tell calls apart (the
// number the statistics panel and the application delegate keep).
enum class ZRCallType : int
{
    None = 0,
    Video = 1,
    Audio = 2,
};

struct ZRCallBridge
{
    using NameList = std::optional<std::vector<std::string>>;

    std::function<bool()> isInitSucess = [] { return false; };
    std::function<int(bool video, const char* url, int dialType)> makeCall = [](bool, const char*, int) { return -1; };
    std::function<bool(int)> answer = [](int) { return false; };
    std::function<void(int)> hangup = [](int) {};
    std::function<std::shared_ptr<TalkData>(int)> getCallData = [](int) { return std::shared_ptr<TalkData>(); };
    std::function<bool()> isVideoTalking = [] { return false; };
    std::function<std::shared_ptr<TalkStatistics>(int)> getCallStatistics = [](int) {
        return std::shared_ptr<TalkStatistics>();
    };

    std::function<bool()> mute = [] { return false; };
    std::function<bool()> umute = [] { return false; };
    std::function<bool()> muteVideo = [] { return false; };
    std::function<bool()> unmuteVideo = [] { return false; };
    std::function<int()> getCameraState = [] { return 1; };
    std::function<void(int)> setVolumn = [](int) {};
    std::function<int()> getVolumn = [] { return 0; };
    std::function<void(const char*)> playFile = [](const char*) {};
    std::function<void()> stopPlayFile = [] {};
    std::function<void(char)> playDtmf = [](char) {};
    std::function<void(int, char)> sendDtmf = [](int, char) {};

    std::function<NameList()> getAudioInputDeviceList = [] { return NameList(); };
    std::function<NameList()> getAudioOutputDeviceList = [] { return NameList(); };
    std::function<std::vector<std::string>()> getCameraList = [] { return std::vector<std::string>(); };
    std::function<bool(const char*)> setAudioInputDevice = [](const char*) { return false; };
    std::function<bool(const char*)> setAudioOutputDevice = [](const char*) { return false; };
    std::function<void(const char*)> switchCamera = [](const char*) {};
    std::function<std::string()> getAudioInputDeviceName = [] { return std::string(); };
    std::function<std::string()> getAudioOutputDeviceName = [] { return std::string(); };
    std::function<std::string()> getCurrentCamera = [] { return std::string(); };
    std::function<void()> resetCamera = [] {};
    // Stops the camera (its capture and preview) or starts it again; a call
    // with video starts it by itself.
    std::function<void(bool running)> videoEngineStatus = [](bool) {};

    std::function<void(void* view, int layoutType)> setLayout = [](void*, int) {};

    // Starts delivering the core's call notifications (on the core's thread)
    // to the handler; the result stops the delivery when called. The absent
    // core delivers nothing.
    using NoteHandler = std::function<void(const ZRCallNote&)>;
    std::function<std::function<void()>(const std::vector<std::string>& names, NoteHandler)> observeCore =
        [](const std::vector<std::string>&, NoteHandler) { return std::function<void()>([] {}); };

    static ZRCallBridge& shared();
};
