// VideoD on a thread of its own over the SDK double, driven as the command
// client drives it: named commands packed into one block, sync, async and
// with a result record.
#include <gtest/gtest.h>

#include "main_thread_environment.h"
#include "sdk_double.h"
#include "test_folder.h"
#include "wait_until.h"

#include "VideoService.h"
#include "ZIZRegistryApi.h"

namespace
{
mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("videod_test_main")));

template <class... T> long syncCall(const T&... args)
{
    int size = 0;
    ((size += byteof(args)), ...);
    chByteCollecter out(size);
    ((out << args), ...);
    chServiceSnap snap(VIDEOD_SERVICE_NAME);
    return snap.ServiceSyncCall(out);
}

template <class R, class... T> long getCall(R& record, const T&... args)
{
    int size = 0;
    ((size += byteof(args)), ...);
    chByteCollecter out(size);
    ((out << args), ...);
    chServiceSnap snap(VIDEOD_SERVICE_NAME);
    msgResult result = snap.ServiceGetResult(out);
    chByteBrusher in(result.GetExtraData(), result.GetExtraSize());
    in >> record;
    EXPECT_FALSE(in.isBroken());
    return result.GetResult();
}

chReferenceStringT<char> cmd(const char* name)
{
    return chReferenceStringT<char>(name);
}

media::VideoInfo videoInfo()
{
    media::VideoInfo v;
    v.socket.m_strRemoteIP = "10.0.0.2";
    v.socket.m_nRemoteRtpPort = 5004;
    v.m_codecEnc.m_strName = "H.264";
    v.m_codecDec = v.m_codecEnc;
    return v;
}

class VideoServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(testRoot().empty());
        sdk_double::reset();
        VideoCaptureParams p;
        p.m_ulWidth = 640;
        p.m_ulHeight = 480;
        p.m_ulFrameRate = 30;
        sdk_double::script().cameras = {{"USB Camera", "usb-1", {p}}, {"Second", "usb-2", {p}}};
    }
    void TearDown() override { stopVideo(); }
};

TEST_F(VideoServiceTest, CommandsReachTheAdapter)
{
    startVideo();
    ASSERT_TRUE(WAIT_UNTIL(videoEngineInstance() != nullptr));
    EXPECT_EQ(long(media::StartResult::Ok), syncCall(cmd("vmdStartVideoStream"), 7, videoInfo()));
    ASSERT_EQ(1u, sdk_double::sessions().size());
    EXPECT_EQ(7, sdk_double::sessions()[0].callId);
    media::VideoInfo noPeer = videoInfo();
    noPeer.socket.m_nRemoteRtpPort = 0;
    EXPECT_EQ(0, syncCall(cmd("vmdStartVideoStream"), 8, noPeer));
    EXPECT_EQ(0, syncCall(cmd("vmdSetVideoHold"), 7, true));
    EXPECT_EQ(1, syncCall(cmd("vmdSendKeyFrame"), 7, true));
    EXPECT_EQ(0, syncCall(cmd("vmdSendKeyFrame"), 9, true)); // no such stream
    // A receiver report of the call's sound reaches that call's main video
    // session whole (the highest sequence number past 2^31 too).
    EXPECT_EQ(1, syncCall(cmd("vmdVoiceReport"), 7, 40, 3, 12, int(0x80000005u), 17, 83200, 9));
    EXPECT_EQ(0, syncCall(cmd("vmdVoiceReport"), 9, 40, 3, 12, 5, 17, 83200, 9)); // no such stream
    ASSERT_EQ(1u, sdk_double::sessions()[0].voiceReports.size());
    const MediaVoiceReport& voice = sdk_double::sessions()[0].voiceReports[0];
    EXPECT_EQ(40u, voice.m_ulRtt);
    EXPECT_EQ(3u, voice.m_ulJitter);
    EXPECT_EQ(12u, voice.m_ulFractionLost);
    EXPECT_EQ(0x80000005u, voice.m_ulHighestSeq);
    EXPECT_EQ(17u, voice.m_ulCumulativeLost);
    EXPECT_EQ(83200u, voice.m_ulSendRate);
    EXPECT_EQ(9u, voice.m_ulRxJitter);

    sdk_double::sessions()[0].recv.m_ulFrameRate = 25;
    media::SessionInfo info;
    EXPECT_EQ(1, getCall(info, cmd("vmdGetVideoSessionStatistics"), 7));
    EXPECT_EQ(25, info.m_stream[media::SessionInfo::VIDEO_RECV].m_nRate);
    media::SessionInfo none;
    EXPECT_EQ(0, getCall(none, cmd("vmdGetVideoSessionStatistics"), 99));

    // Muting is posted; the state question after it sees the mute picture.
    chByteCollecter mute(byteof(cmd("vmdMuteVideoInput")) + 1);
    mute << cmd("vmdMuteVideoInput") << true;
    chServiceSnap(VIDEOD_SERVICE_NAME).ServiceASyncCall(mute);
    EXPECT_EQ(CAMERA_STATE_MUTED, syncCall(cmd("vmdGetCameraState")));

    chReferenceStringT<char> camera;
    EXPECT_EQ(1, getCall(camera, cmd("vmdGetCurrentCamera")));
    EXPECT_STREQ("USB Camera", camera.c_str());

    // Camera switches are answered at once and paced.
    EXPECT_EQ(1, syncCall(cmd("vmdSwitchCamera"), cmd("Second")));
    EXPECT_EQ(1, syncCall(cmd("vmdSwitchCamera"), cmd("USB Camera"))); // within 500 ms: dropped
    EXPECT_EQ(1, getCall(camera, cmd("vmdGetCurrentCamera")));
    EXPECT_STREQ("Second", camera.c_str());

    // An unknown command is not answered; its sender still returns, and the
    // service goes on serving.
    syncCall(cmd("vmdNoSuchThing"), 1);
    EXPECT_EQ(CAMERA_STATE_MUTED, syncCall(cmd("vmdGetCameraState")));
    // Ready again once the command has returned (the reply comes first).
    EXPECT_TRUE(WAIT_UNTIL(VideoD_VideoInterface::vmdIsVideoReady()));
}

TEST_F(VideoServiceTest, BandwidthDefaultsApplyAtStart)
{
    startVideo();
    ASSERT_TRUE(WAIT_UNTIL(videoEngineInstance() != nullptr));
    // Nothing configured: 1280 x 1024 bit/s each way.
    EXPECT_EQ(0, syncCall(cmd("vmdGetCameraState")));
    const std::string log = sdk_double::logSince(0);
    EXPECT_NE(std::string::npos, log.find("outgoing 1310720")) << log;
    EXPECT_NE(std::string::npos, log.find("incoming 1310720")) << log;
}

TEST_F(VideoServiceTest, WithoutTheSdkEveryCommandAnswersFalse)
{
    sdk_double::script().startupFails = true;
    startVideo();
    // The service runs (its commands are served) without an adapter.
    ASSERT_TRUE(WAIT_UNTIL(chServiceSnap(VIDEOD_SERVICE_NAME).OpenService(VIDEOD_SERVICE_NAME)));
    EXPECT_EQ(0, syncCall(cmd("vmdStartVideoStream"), 7, videoInfo()));
    EXPECT_EQ(0, syncCall(cmd("vmdGetCameraState")));
    media::SessionInfo info;
    EXPECT_EQ(0, getCall(info, cmd("vmdGetVideoSessionStatistics"), 7));
    EXPECT_TRUE(sdk_double::sessions().empty());
    EXPECT_EQ(nullptr, videoEngineInstance());
}
} // namespace
