// The bridge's video functions as the program links them: the bridge's own
// records converted at the boundary into VideoD's, the commands reaching
// VideoD on its thread (over the SDK double), and answers of failure while
// VideoD does not run.
#include <gtest/gtest.h>

#include "VideoNeighbours.h"
#include "LogicNeighbours.h"
#include "QxsTalkApi.h"
#include "_QxsTalkRecordsApi.h"
#include "WindowLayer.h"
#include "sdk_double.h"
#include "talk_fixture.h"

namespace
{
QxsVideoCodec h264(int level)
{
    QxsVideoCodec c;
    c.codecType = VOIP_VC_H264;
    c.payload = 97;
    c.sampleRate = 90000;
    c.extVideoParam[5] = 66;
    c.extVideoParam[6] = level;
    c.extVideoParam[15] = 1;
    return c;
}

bool viewBounds(void*, double* x, double* y, double* w, double* h)
{
    *x = 0;
    *y = 0;
    *w = 800;
    *h = 600;
    return true;
}

class VideoNeighboursTest : public talkTest
{
protected:
    void SetUp() override
    {
        talkTest::SetUp();
        sdk_double::reset();
        VideoCaptureParams p;
        p.m_ulWidth = 640;
        p.m_ulHeight = 480;
        p.m_ulFrameRate = 30;
        sdk_double::script().cameras = {{"USB Camera", "usb-1", {p}}, {"Second", "usb-2", {p}}};
        setNativeViewBoundsReader(viewBounds);
    }
    void TearDown() override
    {
        stopVideo();
        setNativeViewBoundsReader(nullptr);
        talkTest::TearDown();
    }
    // VideoD started and answering (its thread opens the service name a
    // moment after the start returns).
    void runVideo()
    {
        startVideo();
        ASSERT_TRUE(WAIT_UNTIL(mediaGetCameraState() != -1));
    }
    // A talking call with a main video stream both ways, its stream started.
    void videoCall(int id, int port)
    {
        dataQxsCall* p = addTalkingCall(id, addAccount(PROTOCOL_SIP, 0, "sip.test"), true, false);
        {
            TalkAutoLock lock;
            auto& s = p->m_streamVideo;
            s.channelSend.ipAddr = "10.0.0.1";
            s.channelSend.rtpPort = port;
            s.channelReceive.ipAddr = "10.0.0.2";
            s.channelReceive.rtpPort = port + 1000;
            s.localCodec = h264(22);
            s.remoteCodec = h264(22);
            s.listLocalCodec.push_back(h264(22));
            s.listRemoteCodec.push_back(h264(22));
        }
        ASSERT_EQ(StartMediaStream(id, true), MediaStart::Started);
    }
    // The renders of the session of that call, once VideoD served what was queued before.
    std::vector<std::string> rendersOf(int id)
    {
        mediaGetCameraState();
        for (const sdk_double::SessionRecord& r : sdk_double::sessions())
            if (r.callId == id && r.content == 0 && !r.destroyed)
                return r.renders;
        return {{"no session"}};
    }
    void shareCall(int id)
    {
        dataQxsCall* p = addTalkingCall(id, addAccount(PROTOCOL_SIP, 0, "sip.test"));
        TalkAutoLock lock;
        dataStream& s = p->m_streamShare;
        s.channelSend.ipAddr = "10.0.0.1";
        s.channelSend.rtpPort = 6000;
        s.channelReceive.ipAddr = "10.0.0.2";
        s.channelReceive.rtpPort = 7000;
        p->m_streamShare.localCodec = h264(22);
        p->m_streamShare.listLocalCodec.push_back(h264(22));
    }
};

TEST_F(VideoNeighboursTest, WithoutVideoDTheQuestionsReportFailure)
{
    EXPECT_EQ(-1, mediaGetCameraState());
    EXPECT_FALSE(mediaSetCameraClose(true));
    EXPECT_FALSE(mediaResetCameraSource());
    chReferenceStringT<char> name("kept");
    EXPECT_FALSE(mediaGetCurrentCamera(name));
    EXPECT_STREQ("kept", name.c_str());
}

TEST_F(VideoNeighboursTest, CameraCommandsReachVideoD)
{
    runVideo();
    mediaNameList names{"kept"};
    getCameraDeviceNameList(names);
    EXPECT_EQ((mediaNameList{"kept", "USB Camera", "Second"}), names);
    chReferenceStringT<char> name;
    ASSERT_TRUE(mediaGetCurrentCamera(name));
    EXPECT_STREQ("USB Camera", name.c_str());
    EXPECT_TRUE(mediaSwitchCamera(chConstStringT<char>("Second")));
    EXPECT_NE(-1, mediaGetCameraState());
}

TEST_F(VideoNeighboursTest, ContentRecordIsBuiltFromTheCallAtTheBoundary)
{
    shareCall(0x5100003);
    runVideo();
    const ShareInfo info = toShareInfo(0x5100003, false);
    EXPECT_EQ(0x5100003, info.idCall);
    EXPECT_FALSE(info.bAsSender);
    mediaOpenShareStream(0x5100003, info);
    // The question after the command is served after it on VideoD's thread.
    EXPECT_NE(-1, mediaGetCameraState());
    ASSERT_EQ(1u, sdk_double::sessions().size());
    const sdk_double::SessionRecord& r = sdk_double::sessions()[0];
    EXPECT_EQ(0x5100003, r.callId);
    EXPECT_EQ(1, r.content);
    EXPECT_EQ("10.0.0.2", r.remoteIp);
    EXPECT_EQ(7000, r.remotePort);
}
} // namespace

namespace
{
// A view the layout names: any address serves, VideoD's SDK double never reads it.
int g_view1, g_view2;
const std::string kView1 = std::to_string(reinterpret_cast<uint64_t>(&g_view1));
const std::string kView2 = std::to_string(reinterpret_cast<uint64_t>(&g_view2));

TEST_F(VideoNeighboursTest, CallVideoLayoutShowsTheFirstCallAndMovesBetweenViews)
{
    runVideo();
    // No call yet: nothing is laid out.
    setDisplayLayout(&g_view1, chRect(0, 0, 800, 600), VIDEO_TYPE_CALL);
    videoCall(0x5100001, 6000);
    videoCall(0x5100002, 6100);
    EXPECT_EQ(std::vector<std::string>{}, rendersOf(0x5100001));

    setDisplayLayout(&g_view1, chRect(0, 0, 800, 600), VIDEO_TYPE_CALL);
    EXPECT_EQ(std::vector<std::string>{"add " + kView1}, rendersOf(0x5100001));
    EXPECT_EQ(std::vector<std::string>{}, rendersOf(0x5100002)) << "only the first call is laid out";

    // The same video in another view leaves the first one.
    setDisplayLayout(&g_view2, chRect(0, 0, 400, 300), VIDEO_TYPE_CALL);
    EXPECT_EQ((std::vector<std::string>{"add " + kView1, "stop", "add " + kView2}), rendersOf(0x5100001));
    // A request of no kind names nothing: the view keeps what it shows.
    setDisplayLayout(&g_view2, chRect(0, 0, 400, 300), 5);
    EXPECT_EQ("add " + kView2, rendersOf(0x5100001).back());
}

TEST_F(VideoNeighboursTest, CameraLayoutPlacesThePreview)
{
    runVideo();
    const size_t from = sdk_double::log().size();
    setDisplayLayout(&g_view1, chRect(0, 0, 400, 300), VIDEO_TYPE_CAMERA);
    mediaGetCameraState();
    EXPECT_NE(std::string::npos, sdk_double::logSince(from).find("preview usb-1")) << sdk_double::logSince(from);
}

TEST_F(VideoNeighboursTest, LayoutWithoutVideoDIsHarmless)
{
    EXPECT_TRUE(mediaSetLayout(media::DisplayMonitor(1, chRect(0, 0, 10, 10))));
    setDisplayLayout(&g_view1, chRect(0, 0, 10, 10), VIDEO_TYPE_CAMERA);
}
} // namespace

namespace
{
int sessionsOf(int id)
{
    int n = 0;
    for (const sdk_double::SessionRecord& r : sdk_double::sessions())
        n += r.callId == id && r.content == 0;
    return n;
}
// Whether this side hung the call up (or it is gone).
bool hungUp(int id)
{
    TalkAutoLock lock;
    const dataQxsCall* p = tk_getCallData(id);
    return p == nullptr || p->m_bLocalHangup;
}
int videoStateOf(int id)
{
    TalkAutoLock lock;
    const dataQxsCall* p = tk_getCallData(id);
    return p == nullptr ? -1 : int(p->m_streamVideo.eState);
}

TEST_F(VideoNeighboursTest, UpdateRestartsTheVideoAndReportsAFailedStart)
{
    runVideo();
    EXPECT_FALSE(UpdateMediaStream(0x5100009, 0)) << "no such call";
    videoCall(0x5100001, 6000);
    ASSERT_EQ(1, sessionsOf(0x5100001));
    ASSERT_TRUE(UpdateMediaStream(0x5100001, 2));
    EXPECT_EQ(2, sessionsOf(0x5100001)) << "stopped and started again";
    EXPECT_EQ(int(MSS_OPENED), videoStateOf(0x5100001));
    EXPECT_FALSE(hungUp(0x5100001));

    sdk_double::script().failStart = true;
    EXPECT_FALSE(UpdateMediaStream(0x5100001, 2));
    EXPECT_NE(int(MSS_OPENED), videoStateOf(0x5100001)) << "a failed start is never reported open";
    EXPECT_TRUE(hungUp(0x5100001)) << "a failed start hangs the call up";
}

// A start that hung the call up is a failure: the call is never announced
// as established.
TEST_F(VideoNeighboursTest, StartThatHungUpIsAFailure)
{
    runVideo();
    EXPECT_EQ(StartMediaStream(0x5100009, false), MediaStart::Failed) << "no such call";
    sdk_double::script().failStart = true;
    addTalkingCall(0x5100002, addAccount(PROTOCOL_SIP, 0, "sip.test"), true, false);
    {
        TalkAutoLock lock;
        auto& s = tk_getCallData(0x5100002)->m_streamVideo;
        s.channelSend.ipAddr = "10.0.0.1";
        s.channelSend.rtpPort = 6200;
        s.channelReceive.ipAddr = "10.0.0.2";
        s.channelReceive.rtpPort = 7200;
    }
    EXPECT_EQ(StartMediaStream(0x5100002, true), MediaStart::Failed);
    EXPECT_NE(int(MSS_OPENED), videoStateOf(0x5100002));
    EXPECT_TRUE(hungUp(0x5100002));
}
} // namespace
