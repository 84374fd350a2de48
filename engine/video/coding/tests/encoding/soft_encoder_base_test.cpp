// The encoder factory and the output queue shared by the software encoders.
#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

#include "QxsSoftEncoder.h"
#include "QxsSoftH263Encoder.h"

namespace
{
// A software encoder whose "codec" copies a marker byte per frame, so the
// queue can be driven without a real codec.
class QueueOnlyEncoder : public QxsSoftEncoderBase
{
public:
    int Init(const QxsEncodingParam& p) override
    {
        InitBase();
        m_stParam = p;
        m_bStarted = true;
        return 0;
    }
    int DeInit() override
    {
        m_bStarted = false;
        return DeInitBase();
    }
    int ResetEncoder() override { return -1; }
    int RequestKeyFrame() override { return 0; }
    int UpdateBitRate(unsigned int) override { return 0; }
    int UpdateFrameRate(unsigned int) override { return 0; }
    int UpdateResolution(QXS_VIDEO_SIZE_TYPE) override { return 0; }
    int UpdateGopLen(unsigned int) override { return 0; }
    int UpdateSliceModeAndMaxSliceLen(QXS_VIDEO_ENC_PACKETIZED_MODE, unsigned int) override { return 0; }
    int UpdateProfile(QXS_VIDEO_ENCODING_PROFILE) override { return 0; }
    int UpdateQP(unsigned int, unsigned int) override { return 0; }
    int UpdateEncoderSource(QXS_VIDEO_STREAM_PATTERN) override { return 0; }

    void Deliver(unsigned char marker, int len)
    {
        QxsEncodingBuffer b;
        ASSERT_EQ(0, AllocatedEncodedBuffer(b, len));
        std::memset(b._virtual_buffer, marker, static_cast<size_t>(len));
        DeliveryEncoded(b);
    }
};
} // namespace

TEST(UnifiedEncoderFactoryTest, PicksTheEncoderByCodec)
{
    struct Case
    {
        QXS_VIDEO_CODEC_TYPE codec;
        bool h263; // the libavcodec picture encoder (H.263, H.263+, JPEG)
    };
    const Case cases[] = {{QXS_VIDEO_CODEC_H264, false}, {QXS_VIDEO_CODEC_H263, true}, {QXS_VIDEO_CODEC_H263P, true},
                          {QXS_VIDEO_CODEC_MJPEG, true}, {QXS_VIDEO_CODEC_VP8, false}, {QXS_VIDEO_CODEC_OTHER, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.codec));
        IQxsEncoder* enc = reinterpret_cast<IQxsEncoder*>(0x1);
        ASSERT_EQ(0, IQxsUnifiedEncoderFactory::Create(enc, c.codec));
        ASSERT_NE(nullptr, enc);
        EXPECT_EQ(c.h263, dynamic_cast<QxsSoftH263Encoder*>(enc) != nullptr);
        EXPECT_EQ(!c.h263, dynamic_cast<QxsSoftEncoder*>(enc) != nullptr);
        EXPECT_FALSE(enc->IsEncodeStarted());
        EXPECT_EQ(0, IQxsUnifiedEncoderFactory::Destroy(enc));
        EXPECT_EQ(nullptr, enc);
    }
    IQxsEncoder* none = nullptr;
    EXPECT_EQ(-1, IQxsUnifiedEncoderFactory::Destroy(none));
}

TEST(SoftEncoderQueueTest, HandsOutFramesInOrderUpToTheAskedCount)
{
    QueueOnlyEncoder enc;
    QxsEncodingParam p;
    p.m_uiFrameRate = 1000; // short idle wait
    enc.Init(p);
    QxsEncodingBuffer one;
    EXPECT_EQ(-1, enc.GetEncodedDataBuffer(one)) << "empty queue is the idle result";

    enc.Deliver('a', 3);
    enc.Deliver('b', 5);
    enc.Deliver('c', 7);
    QxsEncodingBuffer bufs[2];
    unsigned long count = 99;
    ASSERT_EQ(0, enc.GetEncodedDataBuffer(bufs, 2, 0, count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ('a', bufs[0]._virtual_buffer[0]);
    EXPECT_EQ(3u, bufs[0].m_ulDataLen);
    EXPECT_EQ('b', bufs[1]._virtual_buffer[4]);
    EXPECT_EQ(5u, bufs[1].m_ulBufferSize);
    for (auto& b : bufs)
        enc.ReturnEncodedDataBuffer(b);
    ASSERT_EQ(0, enc.GetEncodedDataBuffer(one));
    EXPECT_EQ('c', one._virtual_buffer[6]);
    enc.ReturnEncodedDataBuffer(one);
    enc.DeInit();
}

TEST(SoftEncoderQueueTest, QueuedFramesAreFreedByDeInitAndByDestruction)
{
    // LeakSanitizer fails the run if either path loses a buffer.
    {
        QueueOnlyEncoder enc;
        enc.Init(QxsEncodingParam());
        enc.Deliver('x', 100);
        enc.Deliver('y', 200);
        enc.Deliver('z', 300);
        EXPECT_EQ(3u, enc.QueuedFrames());
        enc.DeInit();
        EXPECT_EQ(0u, enc.QueuedFrames());
    }
    {
        QueueOnlyEncoder enc;
        enc.Init(QxsEncodingParam());
        enc.Deliver('x', 100);
    }
}

TEST(SoftEncoderQueueTest, AllocationKeepsALargeEnoughBufferAndGrowsASmallOne)
{
    QxsEncodingBuffer b;
    EXPECT_EQ(0, QxsSoftEncoderBase::AllocatedEncodedBuffer(b, 0));
    EXPECT_EQ(nullptr, b._virtual_buffer);
    ASSERT_EQ(0, QxsSoftEncoderBase::AllocatedEncodedBuffer(b, 10));
    EXPECT_EQ(10u, b.m_ulDataLen);
    unsigned char* first = b._virtual_buffer;
    EXPECT_EQ(0, QxsSoftEncoderBase::AllocatedEncodedBuffer(b, 8));
    EXPECT_EQ(first, b._virtual_buffer);
    ASSERT_EQ(0, QxsSoftEncoderBase::AllocatedEncodedBuffer(b, 15));
    EXPECT_EQ(20u, b.m_ulBufferSize) << "grows to twice the old length";
    delete[] b._virtual_buffer;
}
