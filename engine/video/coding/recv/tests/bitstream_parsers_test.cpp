// Picture size, profile and frame type from an H.264 SPS, an H.263 picture
// header and the RTP payload headers of H.263, H.263-1998 and VP8.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "QxsHelpFun.h"
#include "RtpH263StreamParser.h"

namespace
{
// Writes an RBSP bit by bit, with Exp-Golomb codes, then escapes it.
class BitWriter
{
public:
    void u(int n, uint32_t v)
    {
        for (int i = n - 1; i >= 0; --i)
            bit((v >> i) & 1);
    }
    void ue(uint32_t v)
    {
        const uint64_t x = uint64_t{v} + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        u(len, 0);
        u(len + 1, static_cast<uint32_t>(x));
    }
    void se(int v) { ue(v <= 0 ? static_cast<uint32_t>(-2 * v) : static_cast<uint32_t>(2 * v - 1)); }
    // NAL header byte, then the escaped payload with a stop bit.
    std::vector<unsigned char> Nal(unsigned char header)
    {
        bit(1);
        while (m_bits % 8)
            bit(0);
        std::vector<unsigned char> out{header};
        int zeros = 0;
        for (unsigned char b : m_bytes)
        {
            if (zeros >= 2 && b <= 3)
            {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    void bit(int b)
    {
        if (m_bits % 8 == 0)
            m_bytes.push_back(0);
        if (b)
            m_bytes.back() |= static_cast<unsigned char>(0x80 >> (m_bits % 8));
        ++m_bits;
    }
    std::vector<unsigned char> m_bytes;
    int m_bits = 0;
};

struct SpsCase
{
    const char* name;
    int profile_idc;
    bool scaling;
    int poc_type;
    int mbs_w, mbs_h;
    int crop_bottom;
    int want_w, want_h, want_profile;
};

std::vector<unsigned char> MakeSps(const SpsCase& c)
{
    BitWriter w;
    w.u(8, c.profile_idc);
    w.u(8, 0);  // constraint flags and reserved bits
    w.u(8, 40); // level
    w.ue(0);
    if (c.profile_idc > 99)
    {
        w.ue(1); // 4:2:0
        w.ue(0);
        w.ue(0);
        w.u(1, 0);
        w.u(1, c.scaling ? 1 : 0);
        if (c.scaling)
            for (int i = 0; i < 8; ++i)
            {
                w.u(1, 1);
                const int n = i < 6 ? 16 : 64;
                for (int j = 0; j < n; ++j)
                    w.se(j == 0 ? 8 : (j % 3) - 1); // non-zero deltas: every entry read
            }
    }
    w.ue(0);
    w.ue(c.poc_type);
    if (c.poc_type == 0)
        w.ue(2);
    else if (c.poc_type == 1)
    {
        w.u(1, 0);
        w.se(-3);
        w.se(5);
        w.ue(3);
        w.se(1);
        w.se(-1);
        w.se(2);
    }
    w.ue(4);
    w.u(1, 0);
    w.ue(c.mbs_w - 1);
    w.ue(c.mbs_h - 1);
    w.u(1, 1); // frame_mbs_only
    w.u(1, 1);
    w.u(1, c.crop_bottom ? 1 : 0);
    if (c.crop_bottom)
    {
        w.ue(0);
        w.ue(0);
        w.ue(0);
        w.ue(c.crop_bottom);
    }
    w.u(1, 0); // vui
    return w.Nal(0x67);
}

TEST(H264Sps, SizeAndProfileClass)
{
    const SpsCase cases[] = {
        {"1080p high, cropped", 100, false, 0, 120, 68, 4, 1920, 1080, 2},
        {"high with scaling lists", 100, true, 0, 80, 45, 0, 1280, 720, 2},
        {"main, poc type 1", 77, false, 1, 22, 18, 0, 352, 288, 1},
        {"baseline, poc type 2", 66, false, 2, 11, 9, 0, 176, 144, 0},
        {"profile 44 is not high", 44, false, 0, 40, 30, 0, 640, 480, 255},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto sps = MakeSps(c);
        int w = -1, h = -1, p = -1;
        ASSERT_EQ(0, IQxsResolutionGetter::GetH264ResolutionForSPS(sps.data(), static_cast<int>(sps.size()), w, h, p));
        EXPECT_EQ(c.want_w, w);
        EXPECT_EQ(c.want_h, h);
        EXPECT_EQ(c.want_profile, p);
        // The same through an Annex B buffer with either start code.
        for (int sc : {3, 4})
        {
            std::vector<unsigned char> annexb(sc - 1, 0);
            annexb.push_back(1);
            annexb.insert(annexb.end(), sps.begin(), sps.end());
            int w2 = 0, h2 = 0;
            EXPECT_EQ(0, ICompressedVideoInfoGetter::GetSizeByH264(annexb.data(), annexb.size(), w2, h2));
            EXPECT_EQ(c.want_w, w2);
            EXPECT_EQ(c.want_h, h2);
        }
    }
}

TEST(H264Sps, EmulationPreventionBytesAreRemoved)
{
    // Constraint and level bytes of 0 followed by a long Exp-Golomb code
    // (seq_parameter_set_id 63 starts 0000 0010) make 00 00 02 in the RBSP,
    // which the NAL unit carries as 00 00 03 02.
    BitWriter w;
    w.u(8, 66);
    w.u(8, 0);
    w.u(8, 0);
    w.ue(63);
    w.ue(0);
    w.ue(2);
    w.ue(1);
    w.u(1, 0);
    w.ue(39); // 640 wide
    w.ue(29); // 480 high
    w.u(1, 1);
    w.u(1, 0);
    w.u(1, 0);
    const auto sps = w.Nal(0x67);
    ASSERT_EQ(3, sps[4]) << "fixture must carry an escape";
    int wd = 0, ht = 0, p = 0;
    ASSERT_EQ(0, IQxsResolutionGetter::GetH264ResolutionForSPS(sps.data(), static_cast<int>(sps.size()), wd, ht, p));
    EXPECT_EQ(640, wd);
    EXPECT_EQ(480, ht);
}

TEST(H264Sps, RefusedInputs)
{
    int w = 7, h = 7, p = 7;
    const unsigned char pps[] = {0x68, 0xce, 0x3c, 0x80};
    EXPECT_EQ(-1, IQxsResolutionGetter::GetH264ResolutionForSPS(pps, sizeof pps, w, h, p));
    EXPECT_EQ(-1, IQxsResolutionGetter::GetH264ResolutionForSPS(pps, 0, w, h, p));
    EXPECT_EQ(7, w);
    // Picture order count type 3 is not H.264.
    BitWriter b;
    b.u(8, 66);
    b.u(8, 0);
    b.u(8, 30);
    b.ue(0);
    b.ue(0);
    b.ue(3);
    const auto bad = b.Nal(0x67);
    EXPECT_EQ(-1, IQxsResolutionGetter::GetH264ResolutionForSPS(bad.data(), static_cast<int>(bad.size()), w, h, p));

    // Annex B front door: no start code, wrong start code, an IDR slice first.
    const unsigned char idr[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    w = h = 5;
    EXPECT_EQ(0, ICompressedVideoInfoGetter::GetSizeByH264(idr, sizeof idr, w, h));
    EXPECT_EQ(5, w);
    const unsigned char junk[] = {1, 0, 0, 1, 0x67};
    EXPECT_EQ(-1, ICompressedVideoInfoGetter::GetSizeByH264(junk, sizeof junk, w, h));
    const unsigned char junk2[] = {0, 0, 2, 1, 0x67};
    EXPECT_EQ(-1, ICompressedVideoInfoGetter::GetSizeByH264(junk2, sizeof junk2, w, h));
    // Too short to hold what the front door reads.
    EXPECT_EQ(-1, ICompressedVideoInfoGetter::GetSizeByH264(idr, 2, w, h));
    EXPECT_EQ(-1, ICompressedVideoInfoGetter::GetSizeByH264(idr, 4, w, h));
}

TEST(H264KeyFrame, OnlyIdrAndParameterSetsBehindAFourByteStartCode)
{
    struct
    {
        std::vector<unsigned char> data;
        bool key;
    } cases[] = {
        {{0, 0, 0, 1, 0x65}, true},  {{0, 0, 0, 1, 0x67}, true}, {{0, 0, 0, 1, 0x68}, true},
        {{0, 0, 0, 1, 0x41}, false}, {{0, 0, 1, 0x65, 0}, false}, {{1, 0, 0, 1, 0x65}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.key, QxsCodingStreamInfoGetter::IsKeyFrameByH264(c.data.data()));
}

// An H.263 picture header: PSC, TR, PTYPE with the source format; intra when
// inter is false.
std::vector<unsigned char> H263Picture(int format, bool inter)
{
    // PSC 22 bits (0000 0000 0000 0000 1000 00), TR 8 bits, PTYPE bits 1 0
    // split screen, camera, freeze, format (3), picture coding type.
    std::vector<unsigned char> v{0x00, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00, 0x00};
    v[4] = static_cast<unsigned char>((format << 2) | (inter ? 0x02 : 0));
    return v;
}

TEST(H263Header, SizeOfEachSourceFormat)
{
    const struct
    {
        int format, w, h;
    } cases[] = {{1, 128, 96}, {2, 176, 144}, {3, 352, 288}, {4, 704, 576}, {5, 1408, 1152}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.format);
        const auto pic = H263Picture(c.format, false);
        int w = 0, h = 0;
        EXPECT_EQ(0, ICompressedVideoInfoGetter::GetSizeByH263(pic.data(), pic.size(), w, h));
        EXPECT_EQ(c.w, w);
        EXPECT_EQ(c.h, h);
    }
    int w = 3, h = 3;
    auto pic = H263Picture(0, false);
    EXPECT_EQ(-1, ICompressedVideoInfoGetter::GetSizeByH263(pic.data(), pic.size(), w, h));
    const unsigned char gob[] = {0x00, 0x00, 0x84, 0x00, 0x00};
    EXPECT_EQ(0, ICompressedVideoInfoGetter::GetSizeByH263(gob, sizeof gob, w, h));
    EXPECT_EQ(3, w);
    const unsigned char notStart[] = {0x01, 0x00, 0x80, 0x00, 0x00};
    EXPECT_EQ(-1, ICompressedVideoInfoGetter::GetSizeByH263(notStart, sizeof notStart, w, h));
    // A picture start code without the PTYPE byte is refused, not read past.
    EXPECT_EQ(-1, ICompressedVideoInfoGetter::GetSizeByH263(pic.data(), 4, w, h));
}

RTPPayloadParser::RTPPayload Parse(RtpVideoCodecTypes type, const std::vector<unsigned char>& p, bool& ok)
{
    RTPPayloadParser parser(type, p.data(), static_cast<unsigned short>(p.size()));
    RTPPayloadParser::RTPPayload out;
    ok = parser.Parse(out);
    return out;
}

std::vector<unsigned char> Cat(std::vector<unsigned char> a, const std::vector<unsigned char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Rfc2190Header, ModesAAndBWithBitOffsets)
{
    bool ok = false;
    // Mode A, intra (I bit clear), carrying a CIF picture start.
    auto pa = Parse(kRtpH263Video, Cat({0x00, 0x60, 0x00, 0x00}, H263Picture(3, false)), ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(pa.H263.hasPictureStartCode);
    EXPECT_EQ(352, pa.H263.frameWidth);
    EXPECT_EQ(288, pa.H263.frameHeight);
    EXPECT_EQ(0u, pa.frameType);
    EXPECT_EQ(8, pa.H263.dataLength);

    // Mode B (F set, P clear): 8-byte header, frame type from byte 4 bit 7,
    // SBIT 3 and EBIT 5.
    const std::vector<unsigned char> modeB{0x80 | (3 << 3) | 5, 0x60, 0, 0, 0x80, 0, 0, 0, 0xAA, 0xBB, 0xCC};
    auto pb = Parse(kRtpH263Video, modeB, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(1u, pb.frameType);
    EXPECT_EQ(3, pb.H263.startBits);
    EXPECT_EQ(5, pb.H263.endBits);
    EXPECT_EQ(3, pb.H263.dataLength);
    EXPECT_EQ(0xAA, pb.H263.data[0]);
    EXPECT_FALSE(pb.H263.hasPictureStartCode);

    // Too short for its mode's header, or for any header.
    Parse(kRtpH263Video, {0x80, 0, 0, 0, 0}, ok);
    EXPECT_FALSE(ok);
    Parse(kRtpH263Video, {0xC0, 0, 0, 0, 0, 0, 0, 0, 0}, ok);
    EXPECT_FALSE(ok);
    Parse(kRtpH263Video, {0x00, 0x00}, ok);
    EXPECT_FALSE(ok);
    // A picture start code cut before PTYPE is not read past the payload.
    auto cut = Parse(kRtpH263Video, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, ok);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(cut.H263.hasPictureStartCode);
}

TEST(Rfc4629Header, PictureStartWithOmittedZeros)
{
    bool ok = false;
    // P set: the picture header's two zero bytes are left out; a PLUSPTYPE
    // custom-format picture of 176 x 144 would need more, so use QCIF.
    auto pic = H263Picture(2, true);
    auto p = Parse(kRtpH2631998Video, Cat({0x04, 0x00}, std::vector<unsigned char>(pic.begin() + 2, pic.end())), ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(p.H263.insert2byteStartCode);
    EXPECT_TRUE(p.H263.hasPictureStartCode);
    EXPECT_EQ(176, p.H263.frameWidth);
    EXPECT_EQ(144, p.H263.frameHeight);
    EXPECT_EQ(1u, p.frameType);

    // Extended PTYPE with UFEP 1 and a custom format: PWI and PHI.
    std::vector<unsigned char> plus(12, 0);
    plus[2] = 0x80;
    plus[4] = (7 << 2) | 0x00; // format 7, UFEP high bits 0
    plus[5] = 0x80 | (6 << 4); // UFEP low bit 1, source format 6
    plus[7] = 0;               // picture type code 0: intra
    // PWI = 159 (width 640): byte 9 low 7 bits = 39, byte 10 top 2 bits = 3.
    // PHI = 120 (height 480): byte 10 low 5 bits = 7, byte 11 top 4 bits = 8.
    plus[9] = 39;
    plus[10] = static_cast<unsigned char>((3 << 6) | 7);
    plus[11] = 8 << 4;
    auto cp = Parse(kRtpH2631998Video, Cat({0x04, 0x00}, std::vector<unsigned char>(plus.begin() + 2, plus.end())), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(640, cp.H263.frameWidth);
    EXPECT_EQ(480, cp.H263.frameHeight);
    EXPECT_EQ(0u, cp.frameType);

    // V bit: refused. PLEN extra picture header bytes are skipped.
    Parse(kRtpH2631998Video, {0x02, 0x00, 0x11, 0x22}, ok);
    EXPECT_FALSE(ok);
    const std::vector<unsigned char> withPlen{0x00, 2 << 3, 0xEE, 0xEE, 0x55};
    auto pl = Parse(kRtpH2631998Video, withPlen, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(1, pl.H263.dataLength);
    EXPECT_EQ(0x55, pl.H263.data[0]);
    Parse(kRtpH2631998Video, {0x00, 2 << 3, 0xEE, 0xEE}, ok);
    EXPECT_FALSE(ok);
    // P set with a cut picture header: the size stays unknown.
    auto cut = Parse(kRtpH2631998Video, {0x04, 0x00, 0x80}, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(0, cut.H263.frameWidth);
}

TEST(Vp8Descriptor, ExtensionFieldsAndKeyFrameSize)
{
    bool ok = false;
    // X, S, partition 0; I with a 15-bit picture id; key frame of 640 x 360.
    std::vector<unsigned char> key{0x90, 0x80, 0x81, 0x23, 0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a,
                                   0x80, 0x02, 0x68, 0x01};
    auto k = Parse(kRtpVp8Video, key, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(0x123, k.VP8.pictureID);
    EXPECT_EQ(0u, k.frameType);
    EXPECT_EQ(640, k.VP8.frameWidth);
    EXPECT_EQ(360, k.VP8.frameHeight);
    EXPECT_EQ(key.size() - 4, k.VP8.dataLength);

    // 7-bit id, TL0 index and TID; an inter frame, so no size.
    auto i = Parse(kRtpVp8Video, {0x90, 0xE0, 0x05, 0x33, 0x40, 0x01, 0xAA}, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(5, i.VP8.pictureID);
    EXPECT_EQ(0x33, i.VP8.tl0PicIdx);
    EXPECT_EQ(2, i.VP8.tID);
    EXPECT_EQ(1u, i.frameType);

    // Refused: key frame shorter than 10 bytes, missing extension bytes,
    // nothing after the descriptor, an empty payload.
    Parse(kRtpVp8Video, {0x10, 0x10, 0x02, 0x00, 0x9d}, ok);
    EXPECT_FALSE(ok);
    Parse(kRtpVp8Video, {0x90, 0x80, 0x81}, ok);
    EXPECT_FALSE(ok);
    Parse(kRtpVp8Video, {0x90, 0x40}, ok);
    EXPECT_FALSE(ok);
    Parse(kRtpVp8Video, {0x10}, ok);
    EXPECT_FALSE(ok);
    RTPPayloadParser empty(kRtpVp8Video, nullptr, 0);
    RTPPayloadParser::RTPPayload out;
    EXPECT_FALSE(empty.Parse(out));
    RTPPayloadParser mpeg4(kRtpMpeg4Video, key.data(), static_cast<unsigned short>(key.size()));
    EXPECT_FALSE(mpeg4.Parse(out));
}
} // namespace
