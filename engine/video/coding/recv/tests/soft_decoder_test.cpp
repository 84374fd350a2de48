// The software decoder against ffmpeg's own decode of the same streams:
// H.264, H.263 and H.263+ pictures, size changes, codec switches, and the
// failures its owner turns into key-frame requests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "IQxsDecoder.h"
#include "decode_test_support.h"
#include "os_clock.h"

using namespace decode_test;

namespace
{
struct DecoderFixture : ::testing::Test
{
    void SetUp() override
    {
        if (!peer_tools::HaveTool("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(dir.ok());
        ASSERT_EQ(0, IQxsDecoderFactory::Create(decoder, QXS_VIDEO_CODEC_H264));
        decoder->UpdateDecodedCallback(&sink);
    }
    void TearDown() override
    {
        if (decoder != nullptr)
        {
            decoder->DeInit();
            IQxsDecoderFactory::Destroy(decoder);
        }
    }
    int Open(QXS_VIDEO_CODEC_TYPE codec)
    {
        QxsDecoderParam p;
        p.m_enCodecType = codec;
        return decoder->Init(p);
    }
    // Writes the unit into the lent buffer and gives it back, as the frame
    // buffer does.
    int Decode(const Bytes& unit, unsigned long ts = 0)
    {
        unsigned char* buf = nullptr;
        unsigned long cap = 0;
        decoder->GetDecodeBuffer(buf, cap);
        if (buf == nullptr || unit.size() > cap)
            return -100;
        std::memcpy(buf, unit.data(), unit.size());
        return decoder->ReturnDecodeBuffer(buf, unit.size(), false, ts, false);
    }
    // H.264 units without their leading access unit delimiter, so that a key
    // unit starts with its SPS as our packetizer's do.
    std::vector<Bytes> H264Units(const std::string& name, int w, int h, int frames, int gop)
    {
        EXPECT_TRUE(Encode(dir, name, w, h, frames,
                           {"-c:v", "libx264", "-profile:v", "high", "-g", std::to_string(gop), "-bf", "0",
                            "-threads", "1", "-x264-params", "aud=1", "-f", "h264"}));
        auto units = SplitAtAud(peer_tools::ReadBytes(dir / name));
        for (auto& u : units)
            u.erase(u.begin(), u.begin() + 6);
        return units;
    }

    peer_tools::TempDir dir;
    CollectingCallback sink;
    IQxsDecoder* decoder = nullptr;
};

TEST_F(DecoderFixture, H264PicturesMatchFfmpegsDecode)
{
    const auto units = H264Units("a.h264", 320, 180, 12, 5);
    ASSERT_EQ(12u, units.size());
    ASSERT_EQ(0, Open(QXS_VIDEO_CODEC_H264));
    for (const auto& u : units)
        ASSERT_EQ(0, Decode(u));
    EXPECT_EQ(ReferenceHashes(dir, "a.h264"), sink.Hashes());
    ASSERT_FALSE(sink.pictures.empty());
    EXPECT_EQ(320, sink.pictures[0].width);
    EXPECT_EQ(180, sink.pictures[0].height);
}

TEST_F(DecoderFixture, SizeChangeReopensAndEveryPictureStillMatches)
{
    auto small = H264Units("s.h264", 176, 144, 4, 4);
    auto large = H264Units("l.h264", 352, 288, 4, 4);
    ASSERT_EQ(0, Open(QXS_VIDEO_CODEC_H264));
    for (const auto& u : small)
        ASSERT_EQ(0, Decode(u));
    for (const auto& u : large)
        ASSERT_EQ(0, Decode(u));
    for (const auto& u : small)
        ASSERT_EQ(0, Decode(u));
    auto want = ReferenceHashes(dir, "s.h264");
    const auto l = ReferenceHashes(dir, "l.h264");
    const auto s = want;
    want.insert(want.end(), l.begin(), l.end());
    want.insert(want.end(), s.begin(), s.end());
    EXPECT_EQ(want, sink.Hashes());
    ASSERT_EQ(12u, sink.pictures.size());
    EXPECT_EQ(352, sink.pictures[4].width);
    EXPECT_EQ(176, sink.pictures[8].width);
}

TEST_F(DecoderFixture, NothingDecodedBeforeAUnitWithItsSize)
{
    const auto units = H264Units("p.h264", 176, 144, 6, 3);
    ASSERT_EQ(0, Open(QXS_VIDEO_CODEC_H264));
    // Joining in the middle of a GOP: the P units fail until the next key unit.
    EXPECT_EQ(-1, Decode(units[1]));
    EXPECT_EQ(-1, Decode(units[2]));
    EXPECT_EQ(0, Decode(units[3]));
    EXPECT_EQ(0, Decode(units[4]));
    EXPECT_EQ(2u, sink.pictures.size());
}

TEST_F(DecoderFixture, CorruptUnitIsReportedAsAFailure)
{
    const auto units = H264Units("c.h264", 176, 144, 3, 3);
    ASSERT_EQ(0, Open(QXS_VIDEO_CODEC_H264));
    ASSERT_EQ(0, Decode(units[0]));
    // A slice whose header names a PPS that was never sent.
    const Bytes broken{0, 0, 0, 1, 0x41, 0x9f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(-1, Decode(broken));
}

TEST_F(DecoderFixture, H263AndH263PlusMatchFfmpegsDecode)
{
    struct
    {
        const char* name;
        QXS_VIDEO_CODEC_TYPE codec;
        const char* encoder;
        int w, h;
    } cases[] = {
        {"cif.h263", QXS_VIDEO_CODEC_H263, "h263", 352, 288},
        {"custom.h263", QXS_VIDEO_CODEC_H263P, "h263p", 320, 240},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Encode(dir, c.name, c.w, c.h, 6, {"-c:v", c.encoder, "-g", "3", "-f", "h263"}));
        sink.pictures.clear();
        ASSERT_EQ(0, decoder->UpdateCodec(c.codec));
        ASSERT_EQ(0, Open(c.codec));
        for (const auto& u : SplitAtPictureStart(peer_tools::ReadBytes(dir / c.name)))
            ASSERT_EQ(0, Decode(u));
        EXPECT_EQ(ReferenceHashes(dir, c.name), sink.Hashes());
        ASSERT_FALSE(sink.pictures.empty());
        EXPECT_EQ(c.w, sink.pictures.back().width);
        EXPECT_EQ(c.h, sink.pictures.back().height);
    }
}

TEST_F(DecoderFixture, CodecSwitchDecodesAPictureOfTheSameSize)
{
    const auto h264 = H264Units("x.h264", 352, 288, 2, 2);
    ASSERT_TRUE(Encode(dir, "y.h263", 352, 288, 2, {"-c:v", "h263", "-f", "h263"}));
    ASSERT_EQ(0, Open(QXS_VIDEO_CODEC_H264));
    for (const auto& u : h264)
        ASSERT_EQ(0, Decode(u));
    EXPECT_EQ(0, decoder->UpdateCodec(QXS_VIDEO_CODEC_H264));
    EXPECT_EQ(-1, decoder->UpdateCodec(QXS_VIDEO_CODEC_VP8));
    EXPECT_EQ(QXS_VIDEO_CODEC_H264, decoder->GetCodecType());
    ASSERT_EQ(0, decoder->UpdateCodec(QXS_VIDEO_CODEC_H263));
    for (const auto& u : SplitAtPictureStart(peer_tools::ReadBytes(dir / "y.h263")))
        ASSERT_EQ(0, Decode(u));
    auto want = ReferenceHashes(dir, "x.h264");
    const auto h263 = ReferenceHashes(dir, "y.h263");
    want.insert(want.end(), h263.begin(), h263.end());
    EXPECT_EQ(want, sink.Hashes());
}

TEST_F(DecoderFixture, BufferHandOverAndRenderTime)
{
    unsigned char* buf = nullptr;
    unsigned long cap = 0;
    decoder->GetDecodeBuffer(buf, cap);
    EXPECT_EQ(nullptr, buf) << "no buffer before Init";
    const unsigned char sps[] = {0, 0, 0, 1, 0x67};
    EXPECT_EQ(-1, decoder->DoDecode(sps, sizeof sps, 0)) << "decode before Init";
    ASSERT_EQ(0, Open(QXS_VIDEO_CODEC_H264));
    EXPECT_EQ(0, Open(QXS_VIDEO_CODEC_H264)) << "second Init";
    decoder->GetDecodeBuffer(buf, cap);
    ASSERT_NE(nullptr, buf);
    EXPECT_EQ(2u * 1024 * 1024, cap);
    EXPECT_EQ(0u, decoder->GetDecodeId());
    // A buffer given back unused decodes nothing; a null one is refused.
    EXPECT_EQ(0, decoder->ReturnDecodeBuffer(buf, 0, false, 0, false));
    EXPECT_EQ(-1, decoder->ReturnDecodeBuffer(nullptr, 10, false, 0, false));
    EXPECT_EQ(-1, decoder->HoldLastDecodedFrame(true));

    const auto units = H264Units("t.h264", 176, 144, 1, 1);
    const long long before = webrtc::TickTime::MillisecondTimestamp();
    ASSERT_EQ(0, Decode(units[0], 123456789));
    ASSERT_EQ(1u, sink.pictures.size());
    EXPECT_GE(sink.pictures[0].render_ms, before) << "render time is the time of decoding";
}

TEST(DecoderFactory, EveryCodecMadeAndUnsupportedOnesFailInitUntilRetried)
{
    IQxsDecoder* d = nullptr;
    ASSERT_EQ(0, IQxsDecoderFactory::Create(d, QXS_VIDEO_CODEC_VP8));
    ASSERT_NE(nullptr, d);
    QxsDecoderParam p;
    p.m_enCodecType = QXS_VIDEO_CODEC_VP8;
    EXPECT_EQ(-1, d->Init(p));
    unsigned char* buf = nullptr;
    unsigned long cap = 0;
    d->GetDecodeBuffer(buf, cap);
    EXPECT_EQ(nullptr, buf) << "a failed Init leaves nothing open";
    p.m_enCodecType = QXS_VIDEO_CODEC_H264;
    EXPECT_EQ(0, d->Init(p)) << "a failed Init can be retried";
    d->DeInit();
    EXPECT_EQ(0, IQxsDecoderFactory::Destroy(d));
    EXPECT_EQ(nullptr, d);
    EXPECT_EQ(-1, IQxsDecoderFactory::Destroy(d));
}
} // namespace
