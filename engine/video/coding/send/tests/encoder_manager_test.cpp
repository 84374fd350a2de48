// The encoder manager as the engine uses it: endpoints per peer over shared
// encoder instances, send state carried across re-creation, shutdown with
// live endpoints, and the still-image snapshot.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <fstream>
#include <iterator>

#include "IQxsEncoderCreater.h"
#include "IQxsStillImage.h"
#include "QxsEncoderManger.h"
#include "engine_doubles.h"
#include "engine_fakes.h"
#include "thread_count.h"
#include "wait_until.h"
#include "webrtc/i420_video_frame.h"

namespace
{

class RecordingSink : public IQxsLocalCodingDelivery
{
public:
    void OnDataDelivery(const ComMessageBlock&, bool key) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Keys.push_back(key);
        ++m_iFrames;
    }
    std::vector<bool> Keys()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Keys;
    }
    std::atomic<int> m_iFrames{0};

private:
    std::mutex m_Mutex;
    std::vector<bool> m_Keys;
};

// One camera picture 100 ms after the previous one, as the coder's rate
// filter lets each through.
int Snap(int index)
{
    webrtc::I420VideoFrame frame = enctest::SyntheticFrame(320, 240, index);
    frame.set_render_time_ms(1000 + 100 * index);
    return IQxsStillImageCaputureBase::DeliverFrame(frame);
}

unsigned short FirstSeq(const std::vector<unsigned char>& p) { return static_cast<unsigned short>(p[2] << 8 | p[3]); }

class EncoderManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        codec.m_ucPayloadType = 96;
        codec.m_ulBitRate = 400000;
        codec.m_stVideoSize = {320, 180};
        payloads.m_ulSetNums = 1;
        payloads.m_stPayloadSets[0].m_usPtModeMask = 1;
        payloads.m_stPayloadSets[0].m_ucMultiSlicePt = 96;
        ASSERT_EQ(IQxsEncoderCreater::CreateInstance(creater, &hoster), 0);
    }
    void TearDown() override { IQxsEncoderCreater::DestroyInstance(creater); }

    int Create(CapturingSendCallback& transport, IQxsCodingSenderInterface*& sender,
               const QxsVideoSendStatusRestore& restore = {})
    {
        QxsVideoStreamInfo stream;
        return creater->CreateEncoder(codec, stream, &transport, sender, QxsVideoPrivParamsInfo(), payloads, restore,
                                      QxsVideoRtcpParamsInfo());
    }

    enginefake::Hoster hoster;
    IQxsEncoderCreater* creater = nullptr;
    QxsVideoCodecInfo codec;
    QxsPayloadInfoWrapper payloads;
};

TEST_F(EncoderManagerTest, PeersShareOneEncoderAndARecreatedSenderContinuesItsNumbers)
{
    enginefake::CameraProvider camera(320, 180);
    CapturingSendCallback ta, tb, tc;
    IQxsCodingSenderInterface* a = nullptr;
    IQxsCodingSenderInterface* b = nullptr;
    const size_t before = testSupport::threadCount();
    ASSERT_EQ(Create(ta, a), 0);
    ASSERT_EQ(Create(tb, b), 0);
    EXPECT_EQ(testSupport::threadCount(), before + 1) << "one work thread for both peers";
    auto* manager = static_cast<QxsEncoderManger*>(creater);
    EXPECT_EQ(manager->GetEncoderFactory(VSP_CAMERA_VIDEO)->GetEncodersNum(), 1u);
    ASSERT_EQ(creater->ConnectToFrameProvider(&camera, VSP_CAMERA_VIDEO, QXS_VIDEO_CODEC_H264), 0);
    camera.Start();
    ASSERT_TRUE(WAIT_UNTIL(ta.Packets().size() > 20 && tb.Packets().size() > 20));

    QxsVideoSendStatusRestore restore;
    ASSERT_EQ(creater->DestroyEncoder(VSP_CAMERA_VIDEO, codec, a, restore), 0);
    EXPECT_EQ(a, nullptr);
    ASSERT_TRUE(restore.m_bValid);
    const std::vector<std::vector<unsigned char>> sent_a = ta.Packets();
    EXPECT_EQ(restore.m_usNextSequ, static_cast<unsigned short>(FirstSeq(sent_a.back()) + 1));

    // The channel's next sender goes on from where the old one stopped.
    ASSERT_EQ(Create(tc, a, restore), 0);
    ASSERT_TRUE(WAIT_UNTIL(!tc.Packets().empty()));
    EXPECT_EQ(FirstSeq(tc.Packets().front()), restore.m_usNextSequ);
    camera.Stop();

    QxsVideoSendStatusRestore ignored;
    EXPECT_EQ(creater->DestroyEncoder(VSP_CAMERA_VIDEO, codec, a, ignored), 0);
    EXPECT_EQ(creater->DestroyEncoder(VSP_CAMERA_VIDEO, codec, b, ignored), 0);
    EXPECT_EQ(manager->GetEncoderFactory(VSP_CAMERA_VIDEO), nullptr) << "the last sender took the factory";
    EXPECT_EQ(testSupport::threadCount(), before);
    EXPECT_EQ(camera.Sinks(), 0u);
}

TEST_F(EncoderManagerTest, DestroyingTheManagerWithLiveSendersLeavesNoThreadAndNoLeak)
{
    enginefake::CameraProvider camera(320, 180);
    CapturingSendCallback ta, tb, tc;
    IQxsCodingSenderInterface* a = nullptr;
    IQxsCodingSenderInterface* b = nullptr;
    IQxsCodingSenderInterface* c = nullptr;
    const size_t before = testSupport::threadCount();
    ASSERT_EQ(Create(ta, a), 0);
    ASSERT_EQ(Create(tb, b), 0);
    QxsVideoStreamInfo content;
    content.m_enSessType = VSP_CONTENT_VIDEO;
    codec.m_stVideoSize = VS_VAL_1080P;
    ASSERT_EQ(creater->CreateEncoder(codec, content, &tc, c, QxsVideoPrivParamsInfo(), payloads,
                                     QxsVideoSendStatusRestore(), QxsVideoRtcpParamsInfo()),
              0);
    creater->ConnectToFrameProvider(&camera, VSP_CAMERA_VIDEO, QXS_VIDEO_CODEC_H264);
    camera.Start();
    ASSERT_TRUE(WAIT_UNTIL(tb.Packets().size() > 5));

    IQxsEncoderCreater::DestroyInstance(creater);
    camera.Stop();
    EXPECT_EQ(testSupport::threadCount(), before);
    EXPECT_EQ(camera.Sinks(), 0u);
    EXPECT_EQ(hoster.m_Group.m_iDestroyed, hoster.m_Group.m_iCreated);
    EXPECT_EQ(hoster.GetReferCount(), 0) << "an encoder instance or endpoint survived";
}

TEST_F(EncoderManagerTest, WithTwoPeersTheRecordingTapsTheSharedEncoderFromAKeyFrameOn)
{
    enginefake::CameraProvider camera(320, 180);
    CapturingSendCallback ta, tb;
    IQxsCodingSenderInterface* a = nullptr;
    IQxsCodingSenderInterface* b = nullptr;
    ASSERT_EQ(Create(ta, a), 0);
    ASSERT_EQ(Create(tb, b), 0); // two peers: mix mode
    ASSERT_EQ(creater->ConnectToFrameProvider(&camera, VSP_CAMERA_VIDEO, QXS_VIDEO_CODEC_H264), 0);
    camera.Start();
    ASSERT_TRUE(WAIT_UNTIL(ta.Packets().size() > 10));

    RecordingSink sink;
    QxsVideoRecordInfo info;
    info.m_stVideoSize = {320, 180};
    ASSERT_EQ(creater->StartRecord(&sink, info), 0);
    auto* factory = static_cast<QxsEncoderManger*>(creater)->GetEncoderFactory(VSP_CAMERA_VIDEO);
    EXPECT_EQ(factory->GetEncodersNum(), 1u) << "the tap is on the peers' encoder, not a new one";
    ASSERT_TRUE(WAIT_UNTIL(sink.m_iFrames > 5));
    creater->StopRecord();
    const int taken = sink.m_iFrames;
    const std::vector<bool> keys = sink.Keys();
    EXPECT_TRUE(keys.front()) << "the tap starts with a key frame";
    ASSERT_TRUE(WAIT_UNTIL(ta.Packets().size() > 60));
    EXPECT_EQ(sink.m_iFrames.load(), taken) << "nothing after StopRecord";
    camera.Stop();
    // The provider goes before the manager: unbind it first. The transports
    // go too: the senders must not outlive them.
    EXPECT_EQ(creater->DisconnectToFrameProvider(&camera, VSP_CAMERA_VIDEO, QXS_VIDEO_CODEC_H264), 0);
    QxsVideoSendStatusRestore ignored;
    EXPECT_EQ(creater->DestroyEncoder(VSP_CAMERA_VIDEO, codec, a, ignored), 0);
    EXPECT_EQ(creater->DestroyEncoder(VSP_CAMERA_VIDEO, codec, b, ignored), 0);
}

TEST_F(EncoderManagerTest, DestroyingASenderUnderAnotherCodecFailsButStillFreesIt)
{
    // The engine lets go of the sender in DestroyEncoder whatever it answers:
    // named under a codec whose encoders do not hold it, the call fails, and
    // the sender is still detached and freed (LeakSanitizer checks the
    // rest), with the factory that is left empty.
    const size_t before = testSupport::threadCount();
    const long refs = hoster.GetReferCount(); // the manager's own
    enginefake::CameraProvider camera(320, 180);
    CapturingSendCallback t;
    IQxsCodingSenderInterface* s = nullptr;
    ASSERT_EQ(Create(t, s), 0);
    ASSERT_EQ(creater->ConnectToFrameProvider(&camera, VSP_CAMERA_VIDEO, QXS_VIDEO_CODEC_H264), 0);
    camera.Start();
    ASSERT_TRUE(WAIT_UNTIL(t.Packets().size() > 5));
    QxsVideoCodecInfo other = codec;
    other.m_enCodecType = QXS_VIDEO_CODEC_H263;
    QxsVideoSendStatusRestore restore;
    EXPECT_EQ(creater->DestroyEncoder(VSP_CAMERA_VIDEO, other, s, restore), -1);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(restore.m_bValid) << "its numbers are kept for the next sender all the same";
    camera.Stop();
    EXPECT_EQ(static_cast<QxsEncoderManger*>(creater)->GetEncoderFactory(VSP_CAMERA_VIDEO), nullptr);
    EXPECT_EQ(testSupport::threadCount(), before);
    EXPECT_EQ(hoster.GetReferCount(), refs) << "the encoder instance was not freed";
}

TEST_F(EncoderManagerTest, Refusals)
{
    CapturingSendCallback t;
    IQxsCodingSenderInterface* s = nullptr;
    QxsVideoSendStatusRestore restore;
    EXPECT_EQ(creater->DestroyEncoder(VSP_CAMERA_VIDEO, codec, s, restore), -1);
    EXPECT_EQ(creater->UpdateEncoderSource(QXS_INPUT_MCU), -1);
    EXPECT_EQ(creater->ConnectToFrameProvider(nullptr, VSP_CONTENT_VIDEO, QXS_VIDEO_CODEC_H264), -1);
    // No call: a recording without a sink fails and stays failed until stopped.
    EXPECT_EQ(creater->StartRecord(nullptr, QxsVideoRecordInfo()), -1);
    RecordingSink sink;
    EXPECT_EQ(creater->StartRecord(&sink, QxsVideoRecordInfo()), -1);
    creater->StopRecord();
    EXPECT_EQ(creater->StartRecord(&sink, QxsVideoRecordInfo()), 0);
    creater->StopRecord();
    codec.m_enProfile = QXS_PROFILE_EXTENDED;
    EXPECT_EQ(Create(t, s), -1);
    EXPECT_EQ(s, nullptr);
    IQxsEncoderCreater* none = nullptr;
    EXPECT_EQ(IQxsEncoderCreater::DestroyInstance(none), 0);
}

TEST(StillImageTest, SnapshotIsARealJpegInAPrivateFileAndNeverFollowsALink)
{
    QxsStaticImageSnapshotParams params;
    unsigned long long len = 0;
    unsigned char small[16];
    EXPECT_EQ(IQxsStatisImageSnapShot::GetImage(small, sizeof(small), len), -1) << "no coder yet";
    EXPECT_EQ(IQxsStillImageCaputureBase::Init(params), -1) << "disabled";
    params.m_bEnable = true;
    params.m_stImageSize = {320, 240};
    params.m_ulImageBytes = 800000;
    ASSERT_EQ(IQxsStillImageCaputureBase::Init(params), 0);
    ASSERT_EQ(Snap(0), 0);

    enctest::TempDir dir;
    const std::string file = dir.File("snap.jpg");
    ASSERT_EQ(IQxsStatisImageSnapShot::GetImageToFile(file.c_str()), 0);
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    {
        enctest::AvDecoder decoder(AV_CODEC_ID_MJPEG);
        ASSERT_TRUE(decoder.ok());
        EXPECT_EQ(decoder.Decode(jpeg.data(), jpeg.size()), 0);
        EXPECT_EQ(decoder.pictures, 1);
        EXPECT_EQ(decoder.errors(), 0);
        EXPECT_EQ(decoder.width, 320);
        EXPECT_EQ(decoder.height, 240);
    }

    // A link planted at the path is refused, and its target stays as it was.
    const std::string target = dir.File("precious");
    std::ofstream(target) << "keep";
    const std::string link = dir.File("link.jpg");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(Snap(1), 0);
    EXPECT_EQ(IQxsStatisImageSnapShot::GetImageToFile(link.c_str()), -1);
    std::ifstream kept(target);
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "keep");

    static unsigned char buffer[200000];
    ASSERT_EQ(Snap(2), 0);
    EXPECT_EQ(IQxsStatisImageSnapShot::GetImage(buffer, 10, len), -1) << "too small for the picture";
    EXPECT_EQ(len, 0u);
    ASSERT_EQ(Snap(3), 0);
    ASSERT_EQ(IQxsStatisImageSnapShot::GetImage(buffer, sizeof(buffer), len), 0);
    EXPECT_GT(len, 100u);
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[1], 0xD8);
    IQxsStillImageCaputureBase::DeInit();
}

} // namespace
