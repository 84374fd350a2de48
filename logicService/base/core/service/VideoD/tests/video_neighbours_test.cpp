// The bridge's video functions as the program links them: the bridge's own
// records converted at the boundary into VideoD's, the commands reaching
// VideoD on its thread (over the SDK double), and answers of failure while
// VideoD does not run.
#include <gtest/gtest.h>

#include "LogicNeighbours.h"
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
    }
    void TearDown() override
    {
        stopVideo();
        talkTest::TearDown();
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
    startVideo();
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
    startVideo();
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
