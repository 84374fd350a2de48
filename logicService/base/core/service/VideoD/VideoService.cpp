#include "VideoService.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "LogicLayout.h"
#include "ZIZRegistryApi.h"
#include "ZIZRegistryListen.h"
#include "_chAdapter.h"
#include "_chMsgGroup.h"
#include "_chNamedObject.h"
#include "_chThreadTimer.h"
#include "zizTrace.h"

namespace
{
videoService* s_pVideoService = nullptr;
std::atomic<bool> g_videoDReady{true};
std::unique_ptr<coreVideoEnv> s_pEnv;
std::unique_ptr<VideoEngine> s_pEngine;
} // namespace

// What VideoD reaches of the core: settings, the "mediaGroup" messages, the
// shared video data and the camera retry timer on the VideoD thread. The
// message handler is its first base: its handlers are called through
// chMessageHandler member pointers, which must not need a shift of the
// object's address (a network-group message reaching BandWidthChanged
// through a second base was a call on the wrong object type).
class coreVideoEnv : public chMessageHandler, public videoEngineEnv
{
public:
    std::string configuredCamera() override
    {
        return zizGetRegistryString(chConstStringT<char>("user.ini"), "switchEquipment", "Camera", "").c_str();
    }
    std::string appRoot() override { return zizGetAppRootPath().c_str(); }
    bool fileExists(const std::string& path) override { return access(path.c_str(), R_OK) == 0; }
    IVideoCommunicationApi* engine() override { return s_pEngine ? s_pEngine->sdkEngine() : nullptr; }
    bool mainStreamsRunning() override { return s_pEngine && s_pEngine->videoStreamCount() > 0; }
    void postMediaGroup(unsigned int message, const void* extra, int size) override
    {
        postMedia(message, 0, 0, extra, size);
    }
    void postMedia(unsigned int message, uintptr_t wParam, intptr_t lParam, const void* extra, int size) override
    {
        // From SDK threads too: one handle per call.
        chThreadGroupSnap group(chConstStringT<char>("mediaGroup"));
        if (extra != nullptr && size > 0)
            group.PostGroupMessageEx(message, wParam, lParam, size, extra);
        else
            group.PostGroupMessage(message, wParam, lParam);
    }
    void setCameraSourceData(bool realSource, bool opened) override
    {
        videoData& data = videoData::getVideoData(); // its first use takes the lock itself
        Locked lock;
        data.cameraData.bHardwareCamera = realSource;
        data.cameraData.bCameraOpened = opened;
    }
    void setCaptureSize(int width, int height) override
    {
        videoData& data = videoData::getVideoData();
        Locked lock;
        data.cameraData.width = width;
        data.cameraData.height = height;
    }
    void setMainStreamReceived(int callId, int width, int height) override
    {
        videoData& data = videoData::getVideoData();
        Locked lock;
        data.streamData = {callId, width, height};
    }
    void setShareReceived(int width, int height) override
    {
        videoData& data = videoData::getVideoData();
        Locked lock;
        data.shareData = {width, height};
    }
    void startRetryTimer(int periodMs) override
    {
        m_retry.SetTimer(periodMs, this, static_cast<msgMethod>(&coreVideoEnv::onRetry));
    }
    void stopRetryTimer() override { m_retry.KillTimer(); }

    // The bandwidth settings and the network state: applied now and after
    // every change of the keys or a network connection.
    void listenBandwidth()
    {
        static const char* const keys[4] = {"Uplink-Bandwidth", "3G-Uplink-Bandwidth", "Downlink-Bandwidth",
                                            "3G-Downlink-Bandwidth"};
        for (int i = 0; i < 4; ++i)
            if (m_keys[i].OpenKey("/config/user.ini", "AdvanceCall", keys[i]))
                registryListenKey(m_keys[i], this,
                                  static_cast<msgMethod>(i < 2 ? &coreVideoEnv::OnOutgoingBandwidthChanged
                                                               : &coreVideoEnv::OnIncomingBandWidthChanged));
        msgObject none;
        OnOutgoingBandwidthChanged(none);
        OnIncomingBandWidthChanged(none);
        msgJoinMessageGroup("networkGroup", this, static_cast<msgMethod>(&coreVideoEnv::BandWidthChanged));
    }
    void unlistenBandwidth()
    {
        for (chRegKey& k : m_keys)
        {
            registryUnlistenKey(k, this);
            k.CloseKey();
        }
        msgLeaveMessageGroup("networkGroup", this);
    }
    bool OnOutgoingBandwidthChanged(msgObject&)
    {
        return apply(true, sockIsMobileTraffic() ? "3G-Uplink-Bandwidth" : "Uplink-Bandwidth");
    }
    bool OnIncomingBandWidthChanged(msgObject&)
    {
        return apply(false, sockIsMobileTraffic() ? "3G-Downlink-Bandwidth" : "Downlink-Bandwidth");
    }
    bool BandWidthChanged(msgObject& msg)
    {
        if (msg.message != 0xb0003) // network connected
            return false;
        OnOutgoingBandwidthChanged(msg);
        OnIncomingBandWidthChanged(msg);
        return true;
    }

private:
    bool apply(bool outgoing, const char* key)
    {
        if (!s_pEngine)
            return true;
        // kbit/s, 0 or unset: the engine's default of 1280 x 1024 bit/s.
        const int kbit = zizGetRegistryInt("/config/user.ini", "AdvanceCall", key, 0);
        s_pEngine->SetGlobalBandwidth(outgoing, kbit > 0 ? static_cast<uint64_t>(kbit) * 1024u : 0);
        return true;
    }
    chRegKey m_keys[4];

    class Locked
    {
    public:
        Locked() { uCSystemNamedObjectHelper::getInstance()->Lock(); }
        ~Locked() { uCSystemNamedObjectHelper::getInstance()->Unlock(); }
    };
    bool onRetry(msgObject&)
    {
        if (s_pEngine)
            s_pEngine->onTestHardwareCameraOpened();
        return true;
    }
    chThreadTimer m_retry;
};

namespace
{
void onSdkEvent(int event, int streamType, int streamId, int size, const void* data)
{
    if (coreVideoEnv* env = s_pEnv.get())
        VideoEngine::onVideoEngineEvent(*env, event, streamType, streamId, size, data);
}

} // namespace

VideoEngine* videoEngineInstance()
{
    return s_pEngine.get();
}

videoService::videoService() = default;
videoService::~videoService() = default;

bool videoService::AfterServiceStarted()
{
    setNamedService(VIDEOD_SERVICE_NAME, this, static_cast<msgMethod>(&videoService::onServcieCommand));
    s_pEnv = std::make_unique<coreVideoEnv>();
    s_pEngine = std::make_unique<VideoEngine>(*s_pEnv);
    if (s_pEngine->Start(onSdkEvent))
    {
        const char* capset = s_pEngine->privateCapacity().m_szCapability;
        const chReferenceStringT<char> stored =
            zizGetRegistryString(chConstStringT<char>("account.ini"), "1", "media.capset", "");
        if (std::strcmp(stored.c_str(), capset) != 0)
            zizSetRegistryString("account.ini", "1", "media.capset", capset);
        s_pEnv->listenBandwidth();
    }
    else
    {
        // No video in this run; every command answers as without an adapter.
        s_pEngine.reset();
    }
    m_timeOut = std::make_unique<chTimeout>(-1);
    return true;
}

void videoService::BeforeServiceStop()
{
    setNamedService(VIDEOD_SERVICE_NAME, nullptr, nullptr);
    if (s_pEnv)
        s_pEnv->unlistenBandwidth();
    if (s_pEngine)
        s_pEngine->Stop();
    s_pEngine.reset();
    s_pEnv.reset();
    m_timeOut.reset();
}

bool videoService::switchCamera(const std::string& name)
{
    const bool accepted = (m_timeOut->GetLeftMillisecond() < 0 || m_timeOut->IsTimeout()) && !name.empty() &&
                          name != m_strLastSwitch;
    if (!accepted)
    {
        zizModuleTrace(7, "I:VideoD", "skip switch:%s", name.c_str());
        return true;
    }
    m_timeOut->setTimeout(500);
    VideoD_VideoInterface::vmdSwitchCamera(name);
    m_strLastSwitch = name;
    return true;
}

bool videoService::onServcieCommand(msgObject& msg)
{
    g_videoDReady = false;
    const bool res = processCommand(msg);
    g_videoDReady = true;
    return res;
}

namespace
{
template <class T> void replyRecord(msgObject& msg, bool result, const T& record)
{
    const int size = byteof(record);
    msg.ResetExtraData(size, nullptr);
    chByteCollecter out(msg.GetExtraData(), size);
    out << record;
    msg.ReplyMessage(result ? 1 : 0);
}
} // namespace

bool videoService::processCommand(msgObject& msg)
{
    chByteBrusher in(msg.GetExtraData(), msg.GetExtraSize());
    chReferenceStringT<char> name;
    in >> name;
    const std::string cmd = name.c_str();
    auto reply = [&](long value) { msg.ReplyMessage(value); };
    int id = 0, a = 0, b = 0, c = 0;
    bool flag = false;
    unsigned long window = 0;
    using VI = VideoD_VideoInterface;
    if (cmd == "vmdStartVideoStream")
    {
        media::VideoInfo info;
        in >> id >> info;
        reply(long(in.isBroken() ? media::StartResult::Failed : VI::vmdStartVideoStream(id, info)));
    }
    else if (cmd == "vmdStopVideoStream")
    {
        in >> id;
        VI::vmdStopVideoStream(id);
    }
    else if (cmd == "vmdOpenShareStream" || cmd == "vmdStartShareRecv")
    {
        media::ShareInfo info;
        in >> id >> info;
        reply(!in.isBroken() &&
              (cmd == "vmdOpenShareStream" ? VI::vmdOpenShareStream(id, info) : VI::vmdStartShareRecv(id, info)));
    }
    else if (cmd == "vmdStartShareSend")
    {
        media::ShareInfo info;
        in >> id >> info >> window;
        reply(!in.isBroken() && VI::vmdStartShareSend(id, info, window));
    }
    else if (cmd == "vmdStopShareStream")
    {
        in >> id;
        VI::vmdStopShareStream(id);
    }
    else if (cmd == "vmdDestoryShareStream")
    {
        in >> id;
        VI::vmdDestoryShareStream(id);
    }
    else if (cmd == "vmdStartShareAsSource")
    {
        in >> window >> a >> b;
        reply(!in.isBroken() && VI::vmdStartShareAsSource(window, a, b));
    }
    else if (cmd == "vmdStopShareAsSource")
        VI::vmdStopShareAsSource();
    else if (cmd == "vmdSetLayout")
    {
        media::DisplayMonitor display;
        in >> display;
        reply(!in.isBroken() && VI::vmdSetLayout(display));
    }
    else if (cmd == "vmdGetVideoSessionStatistics")
    {
        in >> id;
        media::SessionInfo info;
        const bool res = VI::vmdGetVideoSessionStatistics(id, info);
        replyRecord(msg, res, info);
    }
    else if (cmd == "vmdSendKeyFrame")
    {
        in >> id >> flag;
        reply(VI::vmdSendKeyFrame(id, flag));
    }
    else if (cmd == "vmdResetVideoBitrate")
    {
        in >> id >> flag >> a;
        reply(VI::vmdResetVideoBitrate(id, flag, a));
    }
    else if (cmd == "vmdVoiceReport")
    {
        // The report's fields in MediaVoiceReport's order, each as an int.
        int f[7] = {};
        in >> id >> f[0] >> f[1] >> f[2] >> f[3] >> f[4] >> f[5] >> f[6];
        MediaVoiceReport r;
        r.m_ulRtt = static_cast<uint32_t>(f[0]);
        r.m_ulJitter = static_cast<uint32_t>(f[1]);
        r.m_ulFractionLost = static_cast<uint32_t>(f[2]);
        r.m_ulHighestSeq = static_cast<uint32_t>(f[3]);
        r.m_ulCumulativeLost = static_cast<uint32_t>(f[4]);
        r.m_ulSendRate = static_cast<uint32_t>(f[5]);
        r.m_ulRxJitter = static_cast<uint32_t>(f[6]);
        reply(!in.isBroken() && VI::vmdVoiceReport(id, r));
    }
    else if (cmd == "vmdUpdateEncParams")
    {
        in >> id >> flag >> a >> b >> c;
        reply(VI::vmdUpdateEncParams(id, flag, a, b, c));
    }
    else if (cmd == "vmdSetVideoHold")
    {
        in >> id >> flag;
        reply(VI::vmdSetVideoHold(id, flag));
    }
    else if (cmd == "vmdGetCameraState")
        reply(VI::vmdGetCameraState());
    else if (cmd == "vmdMuteVideoInput")
    {
        in >> flag;
        reply(VI::vmdMuteVideoInput(flag));
    }
    else if (cmd == "vmdSetCameraClose")
    {
        in >> flag;
        reply(VI::vmdSetCameraClose(flag));
    }
    else if (cmd == "vmdSetVideoRunningStatus")
    {
        in >> flag;
        reply(VI::vmdSetVideoRunningStatus(flag));
    }
    else if (cmd == "vmdSwitchCamera")
    {
        chReferenceStringT<char> camera;
        in >> camera;
        reply(1);
        if (videoEngineInstance() != nullptr && !in.isBroken())
            switchCamera(camera.c_str());
    }
    else if (cmd == "vmdGetCurrentCamera")
    {
        chReferenceStringT<char> camera;
        const bool res = VI::vmdGetCurrentCamera(camera);
        replyRecord(msg, res, camera);
    }
    else if (cmd == "vmdResetCamera")
        VI::vmdResetCamera();
    else if (cmd == "vmdUpdateCapturedOrientation")
    {
        in >> a;
        reply(VI::vmdUpdateCapturedOrientation(a));
    }
    else
        zizModuleTrace(4, "W:VideoD", "Unknow rpc method:%s", name.c_str());
    return true;
}

// ---- the guard layer ----------------------------------------------------------------------------

#define WITH_ENGINE(fallback)                                                                                      \
    VideoEngine* e = videoEngineInstance();                                                                        \
    if (e == nullptr)                                                                                              \
        return fallback;

bool VideoD_VideoInterface::vmdIsVideoReady()
{
    return g_videoDReady.load();
}
media::StartResult VideoD_VideoInterface::vmdStartVideoStream(int callId, const media::VideoInfo& info)
{
    WITH_ENGINE(media::StartResult::Failed)
    return e->StartStream(callId, info);
}
void VideoD_VideoInterface::vmdStopVideoStream(int callId)
{
    WITH_ENGINE()
    e->StopStream(callId);
}
bool VideoD_VideoInterface::vmdOpenShareStream(int callId, const media::ShareInfo& info)
{
    WITH_ENGINE(false)
    return e->CreateShareStream(callId, info);
}
bool VideoD_VideoInterface::vmdStartShareRecv(int callId, const media::ShareInfo& info)
{
    WITH_ENGINE(false)
    return e->StartShareStream(callId, info, false);
}
bool VideoD_VideoInterface::vmdStartShareSend(int callId, const media::ShareInfo& info, unsigned long window)
{
    WITH_ENGINE(false)
    return e->StartShareStream(callId, info, true) && e->SetShareWindow(window, info);
}
void VideoD_VideoInterface::vmdStopShareStream(int callId)
{
    WITH_ENGINE()
    e->StopShareStream(callId);
}
void VideoD_VideoInterface::vmdDestoryShareStream(int callId)
{
    WITH_ENGINE()
    e->DestroyShareStream(callId);
}
bool VideoD_VideoInterface::vmdStartShareAsSource(unsigned long window, int width, int height)
{
    WITH_ENGINE(false)
    return e->StartShareAsSource(window, width, height);
}
void VideoD_VideoInterface::vmdStopShareAsSource()
{
    WITH_ENGINE()
    e->StopShareAsSource();
}
bool VideoD_VideoInterface::vmdSetLayout(const media::DisplayMonitor& display)
{
    WITH_ENGINE(false)
    return e->SetLayout(display);
}
bool VideoD_VideoInterface::vmdGetVideoSessionStatistics(int callId, media::SessionInfo& info)
{
    WITH_ENGINE(false)
    return e->ReadSessionStatistics(callId, info);
}
bool VideoD_VideoInterface::vmdSendKeyFrame(int callId, bool main)
{
    WITH_ENGINE(false)
    return e->SendKeyFrame(callId, main);
}
bool VideoD_VideoInterface::vmdResetVideoBitrate(int callId, bool main, int bitRate)
{
    WITH_ENGINE(false)
    return e->ResetVideoBitrate(callId, main, bitRate);
}
bool VideoD_VideoInterface::vmdVoiceReport(int callId, const MediaVoiceReport& report)
{
    WITH_ENGINE(false)
    return e->UpdateVoiceReport(callId, report);
}
bool VideoD_VideoInterface::vmdUpdateEncParams(int callId, bool main, int width, int height, int frameRate)
{
    WITH_ENGINE(false)
    return e->ResetVideoEncodeParams(callId, main, width, height, frameRate);
}
bool VideoD_VideoInterface::vmdSetVideoHold(int, bool)
{
    return false;
}
int VideoD_VideoInterface::vmdGetCameraState()
{
    WITH_ENGINE(0)
    return e->GetCameraState();
}
bool VideoD_VideoInterface::vmdMuteVideoInput(bool mute)
{
    WITH_ENGINE(false)
    return e->MuteVideoInput(mute);
}
bool VideoD_VideoInterface::vmdSetCameraClose(bool close)
{
    WITH_ENGINE(false)
    return e->SetCameraClose(close);
}
bool VideoD_VideoInterface::vmdSetVideoRunningStatus(bool running)
{
    WITH_ENGINE(false)
    return e->SetVideoRunningStatus(running);
}
void VideoD_VideoInterface::vmdSwitchCamera(const std::string& name)
{
    WITH_ENGINE()
    e->SwitchCamera(name);
}
bool VideoD_VideoInterface::vmdGetCurrentCamera(chReferenceStringT<char>& name)
{
    WITH_ENGINE(false)
    std::string camera;
    const bool res = e->vmdGetCurrentCamera(camera);
    name = camera.c_str();
    return res;
}
void VideoD_VideoInterface::vmdResetCamera()
{
    WITH_ENGINE()
    e->resetCameraSource();
}
bool VideoD_VideoInterface::vmdUpdateCapturedOrientation(int angle)
{
    WITH_ENGINE(false)
    return e->UpdateCapturedOrientation(angle);
}
#undef WITH_ENGINE

// ---- start and stop ------------------------------------------------------------------------------

Service* startvideoService(int hosted)
{
    if (s_pVideoService != nullptr)
        return s_pVideoService;
    s_pVideoService = new videoService();
    s_pVideoService->setupService(VIDEOD_SERVICE_NAME, (hosted & 1) != 0);
    return s_pVideoService;
}

void stopvideoService()
{
    if (s_pVideoService == nullptr)
        return;
    s_pVideoService->cleanupService();
    delete s_pVideoService;
    s_pVideoService = nullptr;
}

void startVideo()
{
    startvideoService(0);
}

void stopVideo()
{
    stopvideoService();
}
