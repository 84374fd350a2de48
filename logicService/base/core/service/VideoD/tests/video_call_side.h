#pragma once
// One side of a video call between two of our cores: the whole SIP stack
// (TalkD over the real user agent) registered at a kamailio proxy, VideoD over
// the real video SDK with the synthetic camera as its camera, and the far
// end's video laid out into a memory surface through the display layout, as
// the user interface lays out its call view. Each side runs in its own
// process: the cores keep process-wide state.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VideoNeighbours.h"
#include "LogicNeighbours.h"
#include "NetworkData.h"
#include "QxsTalkApi.h"
#include "_QxsTalkRecordsApi.h"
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
        m_list.push_back({msg.message, msg.wParam, msg.lParam});
        followContent(msg.message, int(msg.wParam), msg.lParam);
        return true;
    }
    struct seen_t
    {
        unsigned message;
        uintptr_t wparam;
        intptr_t lparam;
    };
    std::vector<seen_t> m_list;

private:
    // What the LogicService thread does with the content stream's talk
    // messages: VideoD opens, starts and stops the call's share stream.
    static void followContent(unsigned message, int id, intptr_t lParam)
    {
        switch (message)
        {
        case MSG_TALK_DATA_STREAM_ESTABLISH:
            mediaOpenShareStream(id, toShareInfo(id, false));
            break;
        case MSG_TALK_DATA_STREAM_STARTED:
            startContent(id, lParam != 0);
            break;
        case MSG_TALK_DATA_STREAM_RESTARTED:
            mediaStopShareStream(id);
            startContent(id, lParam != 0);
            break;
        case MSG_TALK_DATA_STREAM_STOPPED:
            mediaStopShareStream(id);
            break;
        case MSG_TALK_DATA_STREAM_DIRECTION_CHANGE:
            if (lParam == 0)
            {
                mediaStopShareStream(id);
                startContent(id, false);
            }
            break;
        case MSG_TALK_DATA_SOURCE_UPDATE:
            mediaStopShareStream(id);
            startContent(id, true);
            break;
        default:
            break;
        }
    }
    static void startContent(int id, bool bAsSender)
    {
        if (bAsSender)
            mediaStartShareSend(id, toShareInfo(id, true), tk_getShareHandle());
        else
            mediaStartShareRecv(id, toShareInfo(id, false));
    }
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
    uint32_t left = 0;    // the colour at a quarter of the width, three quarters down
    uint32_t right = 0;   // and at three quarters of the width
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
        stopStatistics();
        tk_stopService();
        stopVideo();
        setNativeViewBoundsReader(nullptr);
        fakeH323Service::get().reset();
        testSettings::TearDown();
    }

    // The account at the proxy, offering PCMU and H.264 with content under
    // BFCP floor control; RTP ports of its own range; srtp: SDES-SRTP
    // required for every stream.
    void configure(const std::string& user, int registrar, int rtpBase, bool srtp = false)
    {
        set("account.1.srtp_encryption", srtp ? "2" : "0", "0");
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
        set("sip.bfcp.enable", "1", "0");
        set("account.1.bfcp.enable", "1", "-1");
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
        ASSERT_EQ(StartMediaStream(id, true), MediaStart::Started);
        ASSERT_EQ(videoState(id), int(MSS_OPENED));
        setDisplayLayout(static_cast<webrtc::VideoRenderSurface*>(&surface), chRect(0, 0, kViewWidth, kViewHeight),
                         VIDEO_TYPE_CALL);
        watchStatistics(id);
    }

    // The call's statistics, read over and over on a thread of their own from
    // here on: each read first waits for the audio service, which these
    // programs do not run (two seconds), and the pictures are looked at far
    // more often.
    void watchStatistics(int id)
    {
        stopStatistics();
        m_bStatisticsStop = false;
        m_statisticsThread = std::thread([this, id] {
            while (!m_bStatisticsStop)
            {
                SessionInfo info;
                if (!mediaGetSessionStatistics(id, info))
                    continue;
                std::lock_guard<std::mutex> guard(m_statisticsLock);
                m_statistics = info;
            }
        });
    }
    void stopStatistics()
    {
        m_bStatisticsStop = true;
        if (m_statisticsThread.joinable())
            m_statisticsThread.join();
    }

    // The received main video as drawn in the call view, with the sizes of
    // the last statistics read.
    videoCallPicture picture() { return pictureOf(surface, STAT_VIDEO_RECV, STAT_VIDEO_SEND); }
    // The content as drawn in the content view (one stream: its size is
    // the one sent or received, whichever way it flows).
    videoCallPicture contentPicture() { return pictureOf(content, STAT_CONTENT, STAT_CONTENT); }

    // What the content view of a share receiver does: it lays out the
    // received content.
    void showCallContent()
    {
        setDisplayLayout(static_cast<webrtc::VideoRenderSurface*>(&content), chRect(0, 0, kViewWidth, kViewHeight),
                         VIDEO_TYPE_SHARE_RECV);
    }

    static int shareState(int id)
    {
        TalkAutoLock lock;
        const dataQxsCall* p = tk_getCallData(id);
        return p == nullptr ? -1 : int(p->m_streamShare.eState);
    }
    // How often the content stream of the call was started and stopped, by
    // the talk messages.
    int contentStarts(int id)
    {
        pump();
        return count(MSG_TALK_DATA_STREAM_STARTED, id);
    }
    int contentStops(int id)
    {
        pump();
        return count(MSG_TALK_DATA_STREAM_STOPPED, id);
    }

    videoCallTalk talk;
    webrtc::MemoryRenderSurface surface{kViewWidth, kViewHeight};
    webrtc::MemoryRenderSurface content{kViewWidth, kViewHeight};

private:
    std::thread m_statisticsThread;
    std::atomic<bool> m_bStatisticsStop{true};
    std::mutex m_statisticsLock;
    SessionInfo m_statistics;

    int count(unsigned message, int id) const
    {
        int n = 0;
        for (const auto& m : talk.m_list)
            n += m.message == message && m.wparam == uintptr_t(id) ? 1 : 0;
        return n;
    }

    videoCallPicture pictureOf(webrtc::MemoryRenderSurface& view, int received, int sent)
    {
        videoCallPicture p;
        p.presents = view.Presents();
        std::set<uint32_t> colours;
        uint64_t digest = 1469598103934665603ull;
        for (int y = 4; y < kViewHeight; y += 8)
            for (int x = 4; x < kViewWidth; x += 8)
            {
                const uint32_t c = view.Pixel(x, y) & 0xffffff;
                colours.insert(c);
                digest = (digest ^ c) * 1099511628211ull;
            }
        p.colours = int(colours.size());
        p.digest = digest;
        p.left = view.Pixel(kViewWidth / 4, kViewHeight * 3 / 4) & 0xffffff;
        p.right = view.Pixel(kViewWidth * 3 / 4, kViewHeight * 3 / 4) & 0xffffff;
        std::lock_guard<std::mutex> guard(m_statisticsLock);
        const SessionInfo& info = m_statistics;
        p.width = info.stream[received].nResolution >> 16;
        p.height = info.stream[received].nResolution & 0xffff;
        p.frameRate = info.stream[received].nRate;
        p.sentWidth = info.stream[sent].nResolution >> 16;
        p.sentHeight = info.stream[sent].nResolution & 0xffff;
        return p;
    }
};

// The picture as one line of text ("presents colours digest width height
// rate sentWidth sentHeight left right") and back.
inline std::string videoCallPictureText(const videoCallPicture& p)
{
    return std::to_string(p.presents) + " " + std::to_string(p.colours) + " " + std::to_string(p.digest) + " " +
           std::to_string(p.width) + " " + std::to_string(p.height) + " " + std::to_string(p.frameRate) + " " +
           std::to_string(p.sentWidth) + " " + std::to_string(p.sentHeight) + " " + std::to_string(p.left) + " " +
           std::to_string(p.right);
}
inline bool videoCallPictureParse(const std::string& text, videoCallPicture& p)
{
    unsigned long long digest = 0;
    if (std::sscanf(text.c_str(), "%d %d %llu %d %d %d %d %d %u %u", &p.presents, &p.colours, &digest, &p.width,
                    &p.height, &p.frameRate, &p.sentWidth, &p.sentHeight, &p.left, &p.right) != 10)
        return false;
    p.digest = digest;
    return true;
}
