// The libavcodec H.263 and H.263+ encoder, checked by ffprobe/ffmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "FFMpegWrapper.h"
#include "QxsSoftH263Encoder.h"
#include "encoder_test_support.h"

using enctest::FakeClock;

namespace
{
QxsEncodingParam Params(QXS_VIDEO_CODEC_TYPE codec, int w, int h)
{
    QxsEncodingParam p;
    p.m_enCodecType = codec;
    p.m_stVideoSize = QXS_VIDEO_SIZE_TYPE(static_cast<unsigned long long>(w), static_cast<unsigned long long>(h));
    p.m_uiFrameRate = 30;
    p.m_uiBitRate = 512000;
    return p;
}

std::unique_ptr<QxsSoftH263Encoder> MakeEncoder()
{
    auto enc = std::make_unique<QxsSoftH263Encoder>();
    enc->SetClock(&FakeClock::Now);
    return enc;
}

int Feed(QxsSoftH263Encoder& enc, int w, int h, int frames, std::vector<unsigned char>& stream, int first = 0)
{
    int out = 0;
    for (int i = 0; i < frames; ++i)
    {
        FakeClock::Advance(34);
        webrtc::I420VideoFrame f = enctest::SyntheticFrame(w, h, first + i);
        f.set_render_time_ms(FakeClock::Now());
        enc.Encoding(f);
        out += enctest::Drain(enc, stream);
    }
    return out;
}
} // namespace

TEST(H263EncoderTest, BothCodecsProduceDecodableStreamsWithRequestedIntraPictures)
{
    struct Case
    {
        const char* name;
        QXS_VIDEO_CODEC_TYPE codec;
        int w, h;
        const char* probed;
    };
    const Case cases[] = {{"H.263 CIF", QXS_VIDEO_CODEC_H263, 352, 288, "h263"},
                          {"H.263+ at a custom size", QXS_VIDEO_CODEC_H263P, 640, 360, "h263p"}};
    enctest::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto enc = MakeEncoder();
        ASSERT_EQ(0, enc->Init(Params(c.codec, c.w, c.h)));
        EXPECT_TRUE(enc->IsEncodeStarted());
        std::vector<unsigned char> stream;
        EXPECT_EQ(8, Feed(*enc, c.w, c.h, 8, stream));
        ASSERT_EQ(0, enc->RequestKeyFrame());
        EXPECT_EQ(8, Feed(*enc, c.w, c.h, 8, stream, 8));
        const std::string file = dir.File(std::string(c.probed) + ".bit");
        enctest::WriteFile(file, stream);
        // Both are read by the one H.263 parser.
        const enctest::ProbeResult r = enctest::Probe(file, "h263");
        EXPECT_EQ("", r.errors);
        EXPECT_EQ(c.w, r.width);
        EXPECT_EQ(c.h, r.height);
        ASSERT_EQ(16, r.frames);
        EXPECT_EQ((std::vector<int>{0, 8}), r.key_frames);
        enc->DeInit();
    }
}

TEST(H263EncoderTest, OutputFollowsTheTargetBitRateOverTenSeconds)
{
    struct Case
    {
        const char* name;
        QXS_VIDEO_CODEC_TYPE codec;
        int w, h;
        unsigned bitrate;
    };
    const Case cases[] = {{"H.263 CIF", QXS_VIDEO_CODEC_H263, 352, 288, 384000},
                          {"H.263+ 640x360", QXS_VIDEO_CODEC_H263P, 640, 360, 768000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto enc = MakeEncoder();
        QxsEncodingParam p = Params(c.codec, c.w, c.h);
        p.m_uiBitRate = c.bitrate;
        ASSERT_EQ(0, enc->Init(p));
        std::vector<unsigned char> stream;
        // Two seconds to settle, then ten measured (a frame every 34 ms).
        Feed(*enc, c.w, c.h, 60, stream);
        stream.clear();
        const int frames = 294;
        const int out = Feed(*enc, c.w, c.h, frames, stream, 60);
        const double rate = static_cast<double>(stream.size()) * 8 / (frames * 0.034);
        EXPECT_NEAR(c.bitrate, rate, c.bitrate * 0.2);
        EXPECT_GE(out, frames * 95 / 100) << "frames dropped to hold the rate";
        enc->DeInit();
    }
}

TEST(H263EncoderTest, ContextFollowsParameterUpdates)
{
    auto enc = MakeEncoder();
    QxsEncodingParam p = Params(QXS_VIDEO_CODEC_H263, 352, 288);
    p.m_uiBitRate = 2000000;
    ASSERT_EQ(0, enc->Init(p));
    QxsSoftH263Encoder::ContextInfo ci{};
    ASSERT_TRUE(enc->GetContextInfo(ci));
    EXPECT_EQ(45, ci.gop_size) << "GOP 0 means 45";
    EXPECT_EQ(2000000, ci.bit_rate);
    EXPECT_EQ(1000000, ci.bit_rate_tolerance);
    EXPECT_EQ(0, enc->UpdateBitRate(1000000));
    EXPECT_EQ(0, enc->UpdateGopLen(0));
    ASSERT_TRUE(enc->GetContextInfo(ci));
    EXPECT_EQ(1000000, ci.bit_rate);
    EXPECT_EQ(1000000, ci.bit_rate_tolerance);
    EXPECT_EQ(0, ci.gop_size);
    EXPECT_EQ(0, enc->UpdateResolution(QXS_VIDEO_SIZE_TYPE(176, 144)));
    ASSERT_TRUE(enc->GetContextInfo(ci));
    EXPECT_EQ(176, ci.width);
    EXPECT_TRUE(enc->IsEncodeStarted());
    enc->DeInit();
}

TEST(H263EncoderTest, RefusesWhatItCannotEncode)
{
    auto enc = MakeEncoder();
    EXPECT_EQ(-1, enc->Encoding(enctest::SyntheticFrame(352, 288, 0))) << "not initialised";
    EXPECT_EQ(-1, enc->Init(Params(QXS_VIDEO_CODEC_H264, 352, 288)));
    EXPECT_FALSE(enc->IsEncodeStarted());
    auto odd = MakeEncoder();
    EXPECT_EQ(-1, odd->Init(Params(QXS_VIDEO_CODEC_H263, 640, 480))) << "not a size H.263 knows";
    EXPECT_FALSE(odd->IsEncodeStarted());
    EXPECT_EQ(-1, odd->Init(Params(QXS_VIDEO_CODEC_H263, 640, 480))) << "a retry fails the same way, no leak";
    odd->DeInit();
    enc->DeInit();
}

TEST(H263EncoderTest, FrameOfAnotherSizeIsRefused)
{
    enctest::PassThrough<QxsSoftH263Encoder> enc;
    ASSERT_EQ(0, enc.Init(Params(QXS_VIDEO_CODEC_H263, 352, 288)));
    EXPECT_EQ(-1, enc.Encoding(enctest::SyntheticFrame(176, 144, 0)));
    EXPECT_EQ(0u, enc.QueuedFrames());
    EXPECT_EQ(0, enc.Encoding(enctest::SyntheticFrame(352, 288, 0)));
    EXPECT_EQ(1u, enc.QueuedFrames());
    enc.DeInit();
}

TEST(H263EncoderTest, PlanesAreReadThroughTheirStrides)
{
    enctest::TempDir dir;
    auto enc = MakeEncoder();
    ASSERT_EQ(0, enc->Init(Params(QXS_VIDEO_CODEC_H263, 352, 288)));
    FakeClock::Advance(34);
    webrtc::I420VideoFrame f = enctest::FlatFrame(352, 288, 60, 40, 255);
    f.set_render_time_ms(FakeClock::Now());
    ASSERT_EQ(0, enc->Encoding(f));
    std::vector<unsigned char> stream;
    ASSERT_EQ(1, enctest::Drain(*enc, stream));
    enctest::WriteFile(dir.File("stride.263"), stream);
    EXPECT_NEAR(60.0, enctest::DecodedLumaMean(dir.File("stride.263"), "h263", 352, 288), 3.0);
    enc->DeInit();
}

TEST(H263EncoderTest, CodecRegistrationFromManyThreadsIsSafe)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] { savcodec_init_register(); });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(FFMpegWrapper::getFFG().IsInitialised());
}
