#pragma once
// One side of a video call between two of our cores: the whole SIP stack
// (TalkD over the real user agent) registered at a kamailio proxy, VideoD over
// the real video SDK with the synthetic camera as its camera, and the far
// end's video laid out into a memory surface through the display layout, as
// the user interface lays out its call view. Each side runs in its own
// process: the cores keep process-wide state.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "VideoNeighbours.h"
#include "LogicNeighbours.h"
#include "NetworkData.h"
#include "QxsTalkApi.h"
#include "QxsTalkD.h"
#include "WindowLayer.h"
#include "_QxsTalkManager.h"
#include "fake_h323_service.h"
#include "kamailio_peer.h"
#include "main_thread_environment.h"
#include "settings_fixture.h"
#include "sipp_peer.h"
#include "wait_until.h"
#include "webrtc/video_render.h"

// The main thread's message queue, made by the program's one environment.
mainThreadEnvironment* videoCallEnvironment();

// What reaches "talkGroup", recorded on the main thread.
class videoCallTalk : public chMessageHandler
{
public:
    videoCallTalk() { msgJoinMessageGroup("talkGroup", this, static_cast<msgMethod>(&videoCallTalk::onMessage)); }
    ~videoCallTalk() override { LeaveMessageGroup(); }
    bool onMessage(msgObject& msg)
    {
        m_list.push_back({msg.message, msg.wParam});
        return true;
    }
    struct seen_t
    {
        unsigned message;
        uintptr_t wparam;
    };
    std::vector<seen_t> m_list;
};

// What a side saw of the far end's video in its surface.
struct videoCallPicture
{
    int presents = 0;     // pictures drawn so far
    int colours = 0;      // distinct colours over a grid of the picture
    uint64_t digest = 0;  // a digest of that grid (changes while the video moves)
    int width = 0;        // the received video's size by the SDK's statistics
    int height = 0;
    int frameRate = 0;    // received frames per second by the statistics
    int sentWidth = 0;    // the size this side sends
    int sentHeight = 0;
};

class videoCallSide : public testSettings
{
public:
    // The received video is drawn at this size (the call view's).
    static constexpr int kViewWidth = 320;
    static constexpr int kViewHeight = 240;

protected:
    static void pump()
    {
        while (videoCallEnvironment()->thread()->ProcessThreadMessageOnce(0))
        {
        }
    }
    bool seen(unsigned message, int id)
    {
        pump();
        for (const auto& m : talk.m_list)
            if (m.message == message && (id < 0 || m.wparam == uintptr_t(id)))
                return true;
        return false;
    }
    // The first call the user was asked about, -1 while none.
    int incomingCall()
    {
        pump();
        for (const auto& m : talk.m_list)
            if (m.message == MSG_TALK_INCOMING)
                return int(m.wparam);
        return -1;
    }
    static bool accountRegistered()
    {
        TalkAutoLock lock;
        const dataQxsAccount* p = QxsAccountHelper::findAccount(PROTOCOL_SIP, ACCOUNT_INDEX_USER);
        return p != nullptr && p->m_eRegState == 2;
    }
    static int videoState(int id)
    {
        TalkAutoLock lock;
        const dataQxsCall* p = tk_getCallData(id);
        return p == nullptr ? -1 : int(p->m_streamVideo.eState);
    }

    void SetUp() override
    {
        testSettings::SetUp();
        fakeH323Service::get().reset();
        // The synthetic camera is the only camera VideoD finds.
        setenv("CONFCLIENT_SYNTHETIC_CAMERA", "1", 1);
        const int nPort = sippPeer::pickPort();
        set("sip.listen_port", std::to_string(nPort), "5060");
        set("sip.tls_listen_port", std::to_string(nPort + 1), "5061");
        // The memory surface is the view: its size is the view's bounds.
        setNativeViewBoundsReader([](void* view, double* x, double* y, double* w, double* h) {
            int width = 0, height = 0;
            static_cast<webrtc::VideoRenderSurface*>(view)->GetSize(width, height);
            *x = 0;
            *y = 0;
            *w = width;
            *h = height;
            return true;
        });
    }
    void TearDown() override
    {
        tk_stopService();
        stopVideo();
        setNativeViewBoundsReader(nullptr);
        fakeH323Service::get().reset();
        testSettings::TearDown();
    }

    // The account at the proxy, offering PCMU and H.264; RTP ports of its
    // own range.
    void configure(const std::string& user, int registrar, int rtpBase)
    {
        networkData::getNetworkData()->eWanIPv4Sta = static_cast<WAN_PORT_STA>(2);
        set("network.port.min_rtpport", std::to_string(rtpBase), "11880");
        set("network.port.max_rtpport", std::to_string(rtpBase + 400), "12780");
        set("account.1.enable", "1", "0");
        set("account.1.user_name", user, "");
        set("account.1.auth_name", user, "");
        set("account.1.password", user + "pw", "");
        set("account.1.sip_server.1.address", kamailioPeer::kHost, "");
        set("account.1.sip_server.1.port", std::to_string(registrar), "0");
        set("account.1.sip_server.1.expires", "300", "3600");
        set("account.1.codec.1.enable", "1", "0");
        set("account.1.codec.1.payload_type", "PCMU", "");
        set("account.1.codec.1.rtpmap", "0", "0");
        set("account.1.codec.1.priority", "1", "0");
        set("account.1.video.1.enable", "1", "0");
        set("account.1.video.1.payload_type", "H264", "");
        set("account.1.video.1.rtpmap", "96", "0");
        set("account.1.video.1.samplerate", "90000", "8000");
        set("account.1.video.1.priority", "1", "0");
    }

    // VideoD and the SIP service started, the account registered.
    void startCore()
    {
        startVideo();
        ASSERT_TRUE(WAIT_UNTIL(mediaGetCameraState() >= 0));
        tk_startService();
        ASSERT_TRUE(WAIT_UNTIL(tk_isSipServiceAvailable() && accountRegistered()));
    }

    // What the LogicService thread and the call view do once the call is
    // established: the streams start, and the view lays out the call's video.
    void showCallVideo(int id)
    {
        ASSERT_TRUE(StartMediaStream(id, true));
        ASSERT_EQ(videoState(id), int(MSS_OPENED));
        setDisplayLayout(static_cast<webrtc::VideoRenderSurface*>(&surface), chRect(0, 0, kViewWidth, kViewHeight),
                         VIDEO_TYPE_CALL);
    }

    videoCallPicture picture(int id)
    {
        videoCallPicture p;
        p.presents = surface.Presents();
        std::set<uint32_t> colours;
        uint64_t digest = 1469598103934665603ull;
        for (int y = 4; y < kViewHeight; y += 8)
            for (int x = 4; x < kViewWidth; x += 8)
            {
                const uint32_t c = surface.Pixel(x, y) & 0xffffff;
                colours.insert(c);
                digest = (digest ^ c) * 1099511628211ull;
            }
        p.colours = int(colours.size());
        p.digest = digest;
        SessionInfo info;
        if (mediaGetSessionStatistics(id, info))
        {
            p.width = info.stream[STAT_VIDEO_RECV].nResolution >> 16;
            p.height = info.stream[STAT_VIDEO_RECV].nResolution & 0xffff;
            p.frameRate = info.stream[STAT_VIDEO_RECV].nRate;
            p.sentWidth = info.stream[STAT_VIDEO_SEND].nResolution >> 16;
            p.sentHeight = info.stream[STAT_VIDEO_SEND].nResolution & 0xffff;
        }
        return p;
    }

    videoCallTalk talk;
    webrtc::MemoryRenderSurface surface{kViewWidth, kViewHeight};
};

// The picture as one line of text ("presents colours digest width height
// rate sentWidth sentHeight") and back.
inline std::string videoCallPictureText(const videoCallPicture& p)
{
    return std::to_string(p.presents) + " " + std::to_string(p.colours) + " " + std::to_string(p.digest) + " " +
           std::to_string(p.width) + " " + std::to_string(p.height) + " " + std::to_string(p.frameRate) + " " +
           std::to_string(p.sentWidth) + " " + std::to_string(p.sentHeight);
}
inline bool videoCallPictureParse(const std::string& text, videoCallPicture& p)
{
    unsigned long long digest = 0;
    if (std::sscanf(text.c_str(), "%d %d %llu %d %d %d %d %d", &p.presents, &p.colours, &digest, &p.width, &p.height,
                    &p.frameRate, &p.sentWidth, &p.sentHeight) != 8)
        return false;
    p.digest = digest;
    return true;
}
