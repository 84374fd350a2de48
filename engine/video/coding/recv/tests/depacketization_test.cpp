// A frame's packets: ordering and duplicates, NACK lists, slice checks, and
// their rebuilding into H.264, H.263 and VP8 access units.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "IQxsEncPacketing.h"
#include "QxsRtpPacket.h"
#include "QxsStructInfo.h"
#include "recv_test_packets.h"

using namespace recv_test;

namespace
{
// A list that releases its packets when the test ends.
struct Blocks : QxsDataBlocks
{
    ~Blocks() { Clear(); }
    void Add(uint16_t seq, const Bytes& payload, bool marker = false)
    {
        ASSERT_TRUE(InsertBlock(seq, RtpBlock(seq, payload, 9000, marker)));
    }
};

// An access unit buffer over a vector.
struct Unit
{
    explicit Unit(size_t capacity = 64 * 1024) : storage(capacity)
    {
        data.Assign(9000, false, 0, storage.data(), storage.size(), 0, false);
    }
    Bytes Bytes_() const { return Bytes(storage.begin(), storage.begin() + data.GetLength()); }
    Bytes storage;
    QxsFrameData data;
};

std::vector<uint16_t> Seqs(const QxsDataBlocks& b)
{
    std::vector<uint16_t> out;
    for (const auto& e : b.Blocks())
        out.push_back(e.sequ);
    return out;
}

const Bytes kSC{0, 0, 0, 1};

TEST(FramePackets, OrderedAcrossWrapAndDuplicatesRefused)
{
    const std::vector<uint16_t> want{65534, 65535, 0, 1};
    std::vector<uint16_t> order = want;
    std::sort(order.begin(), order.end());
    do
    {
        Blocks b;
        for (uint16_t s : order)
            b.Add(s, {0x41, 0x80});
        EXPECT_EQ(want, Seqs(b));
        for (uint16_t s : order)
            EXPECT_FALSE(b.InsertBlock(s, RtpBlock(s, {0x41, 0x80})));
        EXPECT_EQ(4u, b.GetSize());
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(FramePackets, NackListsWhatIsMissingBetweenBounds)
{
    Blocks b;
    std::vector<unsigned short> nack;
    EXPECT_EQ(0, b.GenerateNackList(nack, 8, 16));
    EXPECT_TRUE(nack.empty());
    b.Add(10, {0x41});
    b.Add(13, {0x41});
    EXPECT_EQ(5, b.GenerateNackList(nack, 8, 16));
    EXPECT_EQ((std::vector<unsigned short>{9, 11, 12, 14, 15}), nack);

    Blocks w;
    w.Add(65535, {0x41});
    w.Add(2, {0x41});
    nack.clear();
    EXPECT_EQ(3, w.GenerateNackList(nack, 65533, 3));
    EXPECT_EQ((std::vector<unsigned short>{65534, 0, 1}), nack);
}

TEST(FramePackets, BoundsAndMarkerAfterRecovery)
{
    Blocks b;
    b.Add(100, {0x41});
    b.Add(103, {0x41}, true);
    unsigned short lo = 0, hi = 0;
    bool marked = false;
    long markedSeq = -1;
    b.UpdateSequInfoAndMarkFlg(lo, hi, marked, markedSeq);
    EXPECT_EQ(100, lo);
    EXPECT_EQ(103, hi);
    EXPECT_TRUE(marked);
    EXPECT_EQ(103, markedSeq);
    unsigned int ssrc = 0;
    unsigned short last = 0;
    b.GetMediaSsrcAndLatestSequ(ssrc, last);
    EXPECT_EQ(0x11223344u, ssrc);
    EXPECT_EQ(103, last);
}

struct H264Case
{
    const char* name;
    std::vector<std::pair<uint16_t, Bytes>> packets;
    int result;
    Bytes unit;
};

TEST(H264Depacketizing, AnnexBFromEachPacketForm)
{
    const Bytes a{0x67, 0x42, 0x00, 0x1f};
    const Bytes bb{0x68, 0xce, 0x38};
    const Bytes big(1593, 0x41);
    const H264Case cases[] = {
        {"single NAL units", {{1, a}, {2, bb}}, 0, Cat({kSC, a, kSC, bb})},
        {"STAP-A", {{1, Cat({{0x18, 0x00, 0x04}, a, {0x00, 0x03}, bb})}}, 0, Cat({kSC, a, kSC, bb})},
        {"FU-A start, middle, end",
         {{5, {0x7c, 0x85, 1, 2}}, {6, {0x7c, 0x05, 3}}, {7, {0x7c, 0x45, 4, 5}}},
         0,
         Cat({kSC, {0x65, 1, 2, 3, 4, 5}})},
        {"FU-A start lost: the rest of the unit is dropped", {{6, {0x7c, 0x05, 3}}, {7, {0x7c, 0x45, 4}}}, 0, {}},
        {"gap between middles: the unit ends at the gap",
         {{5, {0x7c, 0x85, 1}}, {6, {0x7c, 0x05, 2}}, {8, {0x7c, 0x05, 3}}, {9, {0x7c, 0x45, 4}}},
         0,
         Cat({kSC, {0x65, 1, 2}})},
        {"end of a gapped unit lost: the next unit is whole",
         {{5, {0x7c, 0x85, 1}}, {7, {0x7c, 0x05, 2}}, {9, {0x7c, 0x81, 7}}, {10, {0x7c, 0x01, 8}},
          {11, {0x7c, 0x41, 9}}},
         0,
         Cat({kSC, {0x65, 1}, kSC, {0x61, 7, 8, 9}})},
        {"end lost before a whole unit: later middles are not joined to it",
         {{5, {0x7c, 0x85, 1}}, {6, {0x41, 0x9a}}, {7, {0x7c, 0x05, 2}}, {8, {0x7c, 0x45, 3}}},
         0,
         Cat({kSC, {0x65, 1}, kSC, {0x41, 0x9a}})},
        {"payload above 1592 bytes", {{1, a}, {2, big}}, -1, Cat({kSC, a})},
        {"STAP-A unit size beyond the payload", {{1, {0x18, 0x00, 0x09, 0x67, 0x42}}}, -1, {}},
        {"STAP-A with a dangling size byte", {{1, Cat({{0x18, 0x00, 0x04}, a, {0x00}})}}, -1, Cat({kSC, a})},
        {"FU-A without its header", {{1, {0x7c}}}, -1, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Blocks b;
        for (const auto& [seq, payload] : c.packets)
            b.Add(seq, payload);
        Unit u;
        EXPECT_EQ(c.result, b.DumpDataBlock(u.data));
        EXPECT_EQ(c.unit, u.Bytes_());
    }
}

TEST(H264Depacketizing, RefusesUnitsLargerThanTheBuffer)
{
    Blocks b;
    b.Add(1, Bytes(20, 0x41));
    Unit fits(24), tooSmall(23);
    EXPECT_EQ(0, b.DumpDataBlock(fits.data));
    EXPECT_EQ(-1, b.DumpDataBlock(tooSmall.data));
    EXPECT_LE(tooSmall.data.GetLength(), 23u);
}

TEST(H264Depacketizing, OurPacketizerRoundTrips)
{
    IQxsEncPacketing* packer = nullptr;
    ASSERT_EQ(0, IQxsEncPacketing::CreateInstance(packer, QXS_VIDEO_CODEC_H264, 0));
    std::unique_ptr<IQxsEncPacketing, void (*)(IQxsEncPacketing*)> guard(
        packer, [](IQxsEncPacketing* p) { IQxsEncPacketing::DestroyInstance(p); });
    // SPS, PPS, a 5000-byte IDR slice (FU-A) and a small slice.
    Bytes idr(5000);
    for (size_t i = 0; i < idr.size(); ++i)
        idr[i] = static_cast<unsigned char>(1 + i % 250);
    idr[0] = 0x65;
    idr[1] = 0x88; // first_mb_in_slice 0
    const Bytes au = Cat({kSC, {0x67, 0x42, 0xc0, 0x1e}, kSC, {0x68, 0xce, 0x3c, 0x80}, kSC, idr, kSC, {0x41, 0x9a, 7}});
    QxsEncodingBuffer buf;
    buf._virtual_buffer = const_cast<unsigned char*>(au.data());
    buf.m_ulDataLen = au.size();
    QxsEncodedRtpPktsInfo info;
    ASSERT_EQ(0, packer->Packeting(buf, info));
    ASSERT_GT(info.media_count, 4u);

    Blocks b;
    // Arrival in reverse order, sequence numbers across the wrap.
    for (unsigned long i = info.media_count; i-- > 0;)
    {
        QxsRtpPacket& p = info.packets[i];
        const Bytes payload(p.get_payload_ptr(), p.get_payload_ptr() + p.get_payload_size());
        b.Add(static_cast<uint16_t>(65530 + i), payload);
    }
    Unit u;
    ASSERT_EQ(0, b.DumpDataBlock(u.data));
    EXPECT_EQ(au, u.Bytes_());
    EXPECT_TRUE(b.HasFirstSliceInFrameByH264());
}

TEST(H264SliceChecks, FirstSliceAndWholeSlice)
{
    struct
    {
        const char* name;
        std::vector<Bytes> payloads;
        bool first, rounded;
    } cases[] = {
        {"parameter sets skipped, first slice starts picture", {{0x06, 1}, {0x67, 1}, {0x65, 0x88}}, true, true},
        {"slice not at macroblock 0", {{0x41, 0x20}}, false, true},
        {"FU-A start of first slice", {{0x7c, 0x85, 0x88}, {0x41, 0x80}}, true, false},
        {"FU-A middle first", {{0x7c, 0x05, 0x88}}, false, false},
        {"STAP-A of a slice", {{0x18, 0x00, 0x02, 0x65, 0x80}}, true, true},
        {"STAP-A announcing more than it has", {{0x18, 0x00, 0x09, 0x65, 0x80}}, false, true},
        {"slice of one byte", {{0x65}}, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Blocks b;
        uint16_t seq = 1;
        for (const auto& p : c.payloads)
            b.Add(seq++, p);
        EXPECT_EQ(c.first, b.HasFirstSliceInFrameByH264());
        EXPECT_EQ(c.rounded, b.HaveSliceRounded());
    }
}

TEST(H264SliceChecks, FragmentedSlicesWholeOnlyWithoutGaps)
{
    Blocks whole;
    whole.Add(1, {0x7c, 0x85, 0x88});
    whole.Add(2, {0x7c, 0x45, 1});
    whole.Add(3, {0x7c, 0x81, 0x20});
    whole.Add(4, {0x7c, 0x41, 1}, true);
    EXPECT_TRUE(whole.HaveH264SliceRoundedSpecial(true));
    EXPECT_FALSE(whole.HaveH264SliceRoundedSpecial(false));

    Blocks gap;
    gap.Add(1, {0x7c, 0x85, 0x88});
    gap.Add(2, {0x7c, 0x45, 1});
    gap.Add(3, {0x7c, 0x81, 0x20});
    gap.Add(5, {0x7c, 0x41, 1}, true);
    EXPECT_FALSE(gap.HaveH264SliceRoundedSpecial(true));
}

TEST(H263Depacketizing, SharedByteMergedAndStartCodeInserted)
{
    // Mode A packets; the first ends 3 bits into its last byte (EBIT 5), the
    // second starts there (SBIT 3).
    Blocks b;
    b.Add(1, {0x05, 0x60, 0, 0, 0x00, 0x00, 0x80, 0x02, 0x0c, 0xE0});
    b.Add(2, {0x18, 0x60, 0, 0, 0x1F, 0x33});
    Unit u;
    ASSERT_EQ(0, b.DumpDataBlockForH263(u.data, webrtc::kRTPVideoH263));
    EXPECT_EQ((Bytes{0x00, 0x00, 0x80, 0x02, 0x0c, 0xE0 | 0x1F, 0x33}), u.Bytes_());

    Blocks p;
    p.Add(1, {0x04, 0x00, 0x80, 0x02, 0x0c, 0x10});
    Unit u2;
    ASSERT_EQ(0, p.DumpDataBlockForH263(u2.data, webrtc::kRTPVideoH2631998));
    EXPECT_EQ((Bytes{0x00, 0x00, 0x80, 0x02, 0x0c, 0x10}), u2.Bytes_());

    Blocks bad;
    bad.Add(1, {0x80, 0x00});
    Unit u3;
    EXPECT_EQ(-1, bad.DumpDataBlockForH263(u3.data, webrtc::kRTPVideoH263));
}

TEST(Vp8Depacketizing, JoinsContiguousPacketsOnly)
{
    Blocks b;
    b.Add(1, {0x10, 0xAB, 0xBB});
    b.Add(2, {0x00, 0xCC});
    Unit u;
    ASSERT_EQ(0, b.DumpDataBlockForVP8(u.data));
    EXPECT_EQ((Bytes{0xAB, 0xBB, 0xCC}), u.Bytes_());

    Blocks gap;
    gap.Add(1, {0x10, 0xAB, 0xBB});
    gap.Add(3, {0x00, 0xCC});
    Unit u2;
    EXPECT_EQ(-1, gap.DumpDataBlockForVP8(u2.data));

    Blocks bad;
    bad.Add(1, {0x90, 0x80});
    Unit u3;
    EXPECT_EQ(-1, bad.DumpDataBlockForVP8(u3.data));
}

TEST(AccessUnit, AppendStaysInsideTheLentBuffer)
{
    Bytes storage(8);
    QxsFrameData d;
    EXPECT_EQ(-1, d.Append(storage.data(), 1)) << "no buffer";
    d.Assign(1, true, 5, storage.data(), storage.size(), kQxsFrameIdr, true);
    EXPECT_EQ(0, d.Append(nullptr, 0));
    const Bytes five{1, 2, 3, 4, 5};
    EXPECT_EQ(0, d.Append(five.data(), 5));
    EXPECT_EQ(-1, d.Append(five.data(), 4));
    EXPECT_EQ(0, d.Append(five.data(), 3));
    EXPECT_EQ(8u, d.GetLength());
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    bool flag = false;
    d.GetDataBuffAndLen(buf, len, flag);
    EXPECT_EQ(storage.data(), buf);
    EXPECT_EQ(8u, len);
    EXPECT_TRUE(flag);
    d.Reset();
    EXPECT_TRUE(d.NULLPointer());
    EXPECT_EQ(-1, d.GetFrameMaxSequId());
}

TEST(AccessUnit, ParameterSetsHeldBackUntilASlice)
{
    struct Step
    {
        uint64_t bits;        // frame type of the frame dumped in this step
        bool assign;          // a fresh unit (AssignWithoutPtr) or ORed into a held one
        bool held;            // NeedBufferStream's answer
    };
    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"SPS+PPS then IDR", {{kQxsFrameSps | kQxsFramePps, true, true}, {kQxsFrameIdr, false, false}}},
        {"IDR alone is delivered", {{kQxsFrameIdr, true, false}}},
        {"IDR with parameter sets", {{kQxsFrameIdr | kQxsFrameSps | kQxsFramePps, true, false}}},
        {"SPS then IDR without PPS stays held", {{kQxsFrameSps, true, true}, {kQxsFrameIdr, false, true}}},
        {"inter frame passes", {{kQxsFrameInter, true, false}}},
    };
    Bytes storage(16);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QxsFrameData d;
        d.Assign(0, false, 0, storage.data(), storage.size(), 0, false);
        for (const auto& s : c.steps)
        {
            if (s.assign)
                d.AssignWithoutPtr(1, false, 0, s.bits);
            else
                d.SetFrameType(s.bits);
            EXPECT_EQ(s.held, d.NeedBufferStream());
        }
    }
    // A held unit followed by a non-IDR slice is delivered alone first.
    QxsFrameData d;
    d.Assign(0, false, 0, storage.data(), storage.size(), kQxsFrameSps | kQxsFramePps, false);
    ASSERT_TRUE(d.NeedBufferStream());
    EXPECT_FALSE(d.WouldDeliveryImmediately(5));
    EXPECT_TRUE(d.WouldDeliveryImmediately(1));
    EXPECT_FALSE(d.IsBuffering());
}
} // namespace
