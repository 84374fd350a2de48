// The encode-decode loop-back and the playback of encoded frames, over the
// real x264 encoder and libavcodec decoder.

#include <gtest/gtest.h>

#include <vector>

#include "IQxsVideoLoopBack.h"
#include "QxsVideoLoopBack.h"
#include "com_message_block.h"
#include "encoder_test_support.h"
#include "thread_count.h"
#include "wait_until.h"
#include "webrtc/i420_video_frame.h"

namespace
{

webrtc::I420VideoFrame Picture(int index)
{
    webrtc::I420VideoFrame frame = enctest::SyntheticFrame(320, 240, index);
    frame.set_render_time_ms(1000 + 34 * index); // a 30 fps camera
    return frame;
}

TEST(LoopBackTest, FactoryCodesAndPatterns)
{
    QxsVideoLoopBackParam param;
    IQxsVideoDeviceLoopBack* obj = nullptr;
    param.m_uiPattern = 2;
    EXPECT_EQ(IQxsVideoDeviceFun::CreateVideoDeviceLoopBack(param, obj), 10001);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(IQxsVideoDeviceFun::DestroyVideoDeviceLoopBack(obj), 10005);
    param.m_uiPattern = 0;
    ASSERT_EQ(IQxsVideoDeviceFun::CreateVideoDeviceLoopBack(param, obj), 0);
    EXPECT_EQ(obj->Start(), 0);
    EXPECT_EQ(obj->Stop(), 0);
    EXPECT_EQ(IQxsVideoDeviceFun::DestroyVideoDeviceLoopBack(obj), 0);
    EXPECT_EQ(obj, nullptr);
}

TEST(LoopBackTest, EncodedFramesAreDecodedAndDestroyWithoutStopLeavesNoThread)
{
    const size_t before = testSupport::threadCount();
    QxsVideoLoopBackParam param;
    param.m_uiPattern = 1;
    param.m_stVideoSize = {320, 240};
    IQxsVideoDeviceLoopBack* obj = nullptr;
    ASSERT_EQ(IQxsVideoDeviceFun::CreateVideoDeviceLoopBack(param, obj), 0);
    auto* loop = static_cast<QxsVideoEncDecLoopBack*>(obj);
    ASSERT_EQ(loop->Start(), 0);
    EXPECT_EQ(loop->Start(), 0) << "a second start changes nothing";
    int i = 0;
    ASSERT_TRUE(WAIT_UNTIL((loop->Encoding(Picture(i++)), loop->DecodedFrames() >= 3)));
    // The owner forgets Stop: destruction ends the thread and frees the codecs.
    EXPECT_EQ(IQxsVideoDeviceFun::DestroyVideoDeviceLoopBack(obj), 0);
    EXPECT_EQ(testSupport::threadCount(), before);
}

TEST(PlayBackTest, DecodesEncodedFramesOnlyWhileStarted)
{
    IQxsEncoder* enc = nullptr;
    ASSERT_EQ(IQxsUnifiedEncoderFactory::Create(enc, QXS_VIDEO_CODEC_H264), 0);
    QxsEncodingParam p;
    p.m_stVideoSize = {320, 240};
    p.m_uiBitRate = 400000;
    ASSERT_EQ(enc->Init(p), 0);
    std::vector<std::vector<unsigned char>> frames;
    for (int i = 0; frames.size() < 3 && i < 60; ++i)
    {
        enc->Encoding(Picture(i));
        QxsEncodingBuffer b;
        while (enc->GetEncodedDataBuffer(b) == 0 && b.m_ulDataLen != 0)
        {
            frames.emplace_back(b._virtual_buffer, b._virtual_buffer + b.m_ulDataLen);
            enc->ReturnEncodedDataBuffer(b);
            b = QxsEncodingBuffer();
            if (frames.size() >= 3)
                break;
        }
    }
    enc->DeInit();
    IQxsUnifiedEncoderFactory::Destroy(enc);
    ASSERT_GE(frames.size(), 3u);

    IQxsVideoPlayBack* pb = IQxsVideoPlayBack::Create();
    ASSERT_NE(pb, nullptr);
    const ComMessageBlock first(frames[0].data(), static_cast<unsigned long>(frames[0].size()));
    EXPECT_EQ(pb->DeliveryData(first, 0), -1) << "not started";
    ASSERT_EQ(pb->StartPlayBack(), 0);
    EXPECT_EQ(pb->StartPlayBack(), 0) << "again: the open decoder stays";
    for (size_t i = 0; i < frames.size(); ++i)
    {
        SCOPED_TRACE(i);
        const ComMessageBlock block(frames[i].data(), static_cast<unsigned long>(frames[i].size()));
        EXPECT_EQ(pb->DeliveryData(block, static_cast<unsigned long>(i * 3000)), 0);
    }
    QxsVideoDisplayInfo info;
    EXPECT_EQ(pb->SetDisplayLayout(QXS_INPUT_CAMERA, info), -1);
    pb->StopPlayBack();
    EXPECT_EQ(pb->DeliveryData(first, 0), -1);
    IQxsVideoPlayBack::Detroy(pb);
    EXPECT_EQ(pb, nullptr);
}

} // namespace
