// H.264 packing: single NAL unit and FU-A packets, balanced fragments, the
// marker and key-frame flag, stamping, FEC counts and limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QxsEncH264Packer.h"
#include "QxsRtpPacket.h"

namespace
{
// A packer whose millisecond clock the test sets.
class FakeClockPacker : public QxsEncH264Packer
{
public:
    long long now = 1000;

protected:
    long long NowMillis() const override { return now; }
};

std::vector<unsigned char> Nal(unsigned char header, size_t len, bool long_start = true)
{
    std::vector<unsigned char> v;
    if (long_start)
        v.push_back(0);
    v.insert(v.end(), {0, 0, 1, header});
    for (size_t i = 1; i < len; ++i)
        v.push_back(static_cast<unsigned char>(0x10 + i % 200)); // never 0, no start code inside
    return v;
}

std::vector<unsigned char> Join(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Packed
{
    int result;
    QxsEncodedRtpPktsInfo info;
};

Packed Pack(FakeClockPacker& packer, const std::vector<unsigned char>& au)
{
    Packed out{};
    QxsEncodingBuffer buf;
    buf._virtual_buffer = const_cast<unsigned char*>(au.data());
    buf.m_ulDataLen = au.size();
    out.result = packer.Packeting(buf, out.info);
    return out;
}

// Rebuilds the NAL units of the media packets (start codes dropped).
std::vector<std::vector<unsigned char>> Depacketize(const QxsEncodedRtpPktsInfo& info)
{
    std::vector<std::vector<unsigned char>> nals;
    for (unsigned long i = 0; i < info.media_count; ++i)
    {
        QxsRtpPacket& p = info.packets[i];
        const unsigned char* pl = p.get_payload_ptr();
        const int n = p.get_payload_size();
        if ((pl[0] & 0x1f) != 28)
        {
            nals.emplace_back(pl, pl + n);
            continue;
        }
        if (pl[1] & 0x80)
            nals.push_back({static_cast<unsigned char>((pl[0] & 0xe0) | (pl[1] & 0x1f))});
        nals.back().insert(nals.back().end(), pl + 2, pl + n);
    }
    return nals;
}

TEST(H264Packing, NalUnitsBecomeSingleOrFuaPackets)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned char> au;
        std::vector<int> payload_sizes;
        bool key;
    };
    const std::vector<Case> cases = {
        {"sps pps idr", Join({Nal(0x67, 100), Nal(0x68, 100, false), Nal(0x65, 100)}), {100, 100, 100}, true},
        {"ends in p slice", Join({Nal(0x67, 20), Nal(0x68, 20), Nal(0x41, 50)}), {20, 20, 50}, false},
        {"filler after idr", Join({Nal(0x65, 30), Nal(0x0c, 10)}), {30, 10}, true},
        {"3001 bytes: three equal fragments", Nal(0x65, 3001), {1002, 1002, 1002}, true},
        {"2703 bytes: 901 901 900", Nal(0x41, 2703), {903, 903, 902}, false},
        {"M+1 bytes in one packet", Nal(0x41, 1351), {1351}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeClockPacker packer;
        Packed r = Pack(packer, c.au);
        ASSERT_EQ(r.result, 0);
        ASSERT_EQ(r.info.media_count, c.payload_sizes.size());
        EXPECT_EQ(r.info.total_count, r.info.media_count); // no FEC configured
        EXPECT_EQ(r.info.key, c.key);
        for (unsigned long i = 0; i < r.info.media_count; ++i)
        {
            QxsRtpPacket& p = r.info.packets[i];
            EXPECT_EQ(p.get_payload_size(), c.payload_sizes[i]) << i;
            EXPECT_EQ(p.get_sequence_number(), i);
            EXPECT_EQ(p.get_version(), 2);
            EXPECT_EQ(p.get_payload_type(), 0);
            EXPECT_EQ(p.get_sync_source(), 0u);
            EXPECT_EQ(p.get_marker_flag(), i + 1 == r.info.media_count);
        }
        // The NAL units come back unchanged.
        std::vector<unsigned char> rebuilt;
        for (auto& nal : Depacketize(r.info))
        {
            rebuilt.insert(rebuilt.end(), {0, 0, 1});
            rebuilt.insert(rebuilt.end(), nal.begin(), nal.end());
        }
        std::vector<unsigned char> expected;
        for (size_t i = 0; i < c.au.size(); ++i)
            if (!(c.au[i] == 0 && i + 1 < c.au.size() && c.au[i + 1] == 0 && i + 3 < c.au.size() && c.au[i + 2] == 0 &&
                  c.au[i + 3] == 1))
                expected.push_back(c.au[i]); // 4-byte start codes become 3-byte ones
        EXPECT_EQ(rebuilt, expected);
    }
}

// A NAL unit of its header byte alone (end of sequence or stream, a bare
// delimiter) has no body to carry: it makes no packet, the sequence numbers
// stay gapless and the marker goes on the last packet that was made. Its
// type still counts as the access unit's last.
TEST(H264Packing, HeaderOnlyNalUnitsMakeNoPacket)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned char> au;
        std::vector<int> payload_sizes;
        bool key;
    };
    const std::vector<Case> cases = {
        {"end of sequence between two slices", Join({Nal(0x65, 30), Nal(0x0a, 1), Nal(0x41, 20)}), {30, 20}, false},
        {"after a 3-byte start code at the end", Join({Nal(0x41, 40), {0, 0, 1, 0x0a}}), {40}, false},
        {"end of stream after an idr slice", Join({Nal(0x65, 30), Nal(0x0b, 1)}), {30}, false},
        {"two in a row before the parameter sets",
         Join({Nal(0x09, 1), Nal(0x0a, 1, false), Nal(0x67, 12), Nal(0x68, 6)}), {12, 6}, true},
        {"nothing else", Nal(0x09, 1), {}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeClockPacker packer;
        Packed r = Pack(packer, c.au);
        ASSERT_EQ(r.result, 0);
        ASSERT_EQ(r.info.media_count, c.payload_sizes.size());
        EXPECT_EQ(r.info.key, c.key);
        for (unsigned long i = 0; i < r.info.media_count; ++i)
        {
            QxsRtpPacket& p = r.info.packets[i];
            EXPECT_EQ(p.get_payload_size(), c.payload_sizes[i]) << i;
            EXPECT_GT(p.get_payload_size(), 1) << i;
            EXPECT_EQ(p.get_sequence_number(), i);
            EXPECT_EQ(p.get_marker_flag(), i + 1 == r.info.media_count);
        }
    }
}

// The start-code search agrees with a byte-by-byte scan on every short
// sequence of 0, 1 and 2 and every start position.
TEST(H264Packing, StartCodeSearchMatchesAPlainScan)
{
    struct Probe : QxsEncH264Packer
    {
        using QxsEncH264Packer::FindNalEnd;
    };
    for (int len = 1; len <= 9; ++len)
    {
        int combos = 1;
        for (int i = 0; i < len; ++i)
            combos *= 3;
        for (int code = 0; code < combos; ++code)
        {
            std::vector<unsigned char> d(len);
            for (int i = 0, c = code; i < len; ++i, c /= 3)
                d[i] = static_cast<unsigned char>(c % 3);
            for (int start = 0; start < len; ++start)
            {
                unsigned long plain = d.size();
                for (unsigned long j = start; j + 3 < d.size(); ++j)
                    if (QxsEncH264Packer::FindStartCode2(&d[j]) || QxsEncH264Packer::FindStartCode3(&d[j]))
                    {
                        plain = j;
                        break;
                    }
                ASSERT_EQ(Probe::FindNalEnd(d.data(), start, d.size()), plain) << "len " << len << " code " << code
                                                                                << " start " << start;
            }
        }
    }
}

TEST(H264Packing, FuaHeadersCarryStartEndAndType)
{
    FakeClockPacker packer;
    Packed r = Pack(packer, Nal(0x65, 3001));
    ASSERT_EQ(r.info.media_count, 3u);
    const unsigned char expected[3][2] = {{0x7c, 0x85}, {0x7c, 0x05}, {0x7c, 0x45}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(r.info.packets[i].get_payload_ptr()[0], expected[i][0]);
        EXPECT_EQ(r.info.packets[i].get_payload_ptr()[1], expected[i][1]);
    }
}

TEST(H264Packing, MalformedStreamFailsButClosesTheFrame)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned char> au;
        unsigned long packets;
    };
    const std::vector<Case> cases = {
        {"no start code", {0x65, 1, 2, 3, 4, 5}, 0},
        {"start code without nal", Join({Nal(0x41, 30), {0, 0, 0, 1}}), 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeClockPacker packer;
        Packed r = Pack(packer, c.au);
        EXPECT_EQ(r.result, -1);
        if (c.packets > 0)
        {
            ASSERT_EQ(r.info.media_count, c.packets);
            EXPECT_TRUE(r.info.packets[c.packets - 1].get_marker_flag());
        }
    }
    FakeClockPacker packer;
    QxsEncodingBuffer empty;
    QxsEncodedRtpPktsInfo info;
    EXPECT_EQ(packer.Packeting(empty, info), -1);
}

// A frame's stamp is its packing time at 90 kHz; frames packed within one
// millisecond (a backlog packed in a burst) still each get a later stamp, and
// the clock catching up never takes a stamp back to one already used.
TEST(H264Packing, TimestampsAdvanceWithinOneMillisecond)
{
    FakeClockPacker packer;
    auto au = Nal(0x41, 10);
    const struct
    {
        long long now;
        unsigned int stamp;
    } frames[] = {
        {5000, 450000}, {5000, 450090}, {5000, 450180}, // three in one millisecond
        {5001, 450270},                                 // the clock is behind the last stamp
        {5002, 450360},                                 // still not past it
        {5010, 450900},                                 // past it: the clock again
        {6000, 540000}, {6000, 540090},
    };
    for (const auto& f : frames)
    {
        SCOPED_TRACE(testing::Message() << "packed at " << f.now << " ms");
        packer.now = f.now;
        const Packed p = Pack(packer, au);
        EXPECT_EQ(p.info.timestamp, f.stamp);
        EXPECT_EQ(p.info.packets[0].get_timestamp(), f.stamp);
    }
}

TEST(H264Packing, PayloadSizeFollowsFecAndConfiguration)
{
    struct Case
    {
        const char* name;
        int status;
        unsigned long cfg;
        bool multislice;
        size_t frame;
        unsigned long expected;
    };
    const std::vector<Case> cases = {
        {"no fec: configured", -1, 1000, false, 6000, 1000},
        {"fec: len/6", 2, 1350, false, 6000, 1000},
        {"fec: at least 300", 2, 1350, false, 1200, 300},
        {"fec: at most configured", 2, 1350, false, 60000, 1350},
        {"multislice ignores fec and size", 2, 500, true, 6000, 1350},
        {"small configured size", -1, 200, false, 6000, 300},
        {"configured size beyond what fec can protect", -1, 5000, false, 60000, 1546},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeClockPacker packer;
        packer.Init(127);
        packer.UpdateCfgedPktMtuSize(c.cfg, c.multislice);
        packer.SetFecStatus(c.status, 0);
        Packed r = Pack(packer, Nal(0x41, c.frame));
        EXPECT_EQ(packer.GetCurrentPktMtuSize(), c.expected);
        for (unsigned long i = 0; i < r.info.media_count; ++i)
            EXPECT_LE(static_cast<unsigned long>(r.info.packets[i].get_payload_size()), c.expected + 2);
        EXPECT_EQ(r.result, 0);
    }
}

TEST(FecStatusTables, LossClassesAndCounts)
{
    const std::vector<std::pair<unsigned long, int>> status = {{0, -1}, {1, 0},  {2, 1},  {3, 1},  {5, 2},
                                                               {6, 3},  {25, 6}, {26, 7}, {100, 7}};
    for (auto [loss, cls] : status)
        EXPECT_EQ(QxsFecStatusGetter::GetFecStatus(loss), cls) << loss;
    EXPECT_EQ(QxsFecStatusGetter::GetFecPktCnts(3, 10), 4u);
    EXPECT_EQ(QxsFecStatusGetter::GetFecPktCnts(9, 100), QxsFecStatusGetter::GetFecPktCnts(7, 64));
    EXPECT_EQ(QxsFecStatusGetter::GetFecPktCnts(7, 64), 44u);
    EXPECT_EQ(QxsFecStatusGetter::GetFecPktCnts(-1, 10), 0u);
    EXPECT_EQ(QxsFecStatusGetter::GetFecPktCnts(0, 0), 0u);
}

TEST(H264Packing, FecPacketsFollowTheMediaPackets)
{
    struct Case
    {
        const char* name;
        int status;
        unsigned int extra;
        unsigned long fecs;
    };
    // A 10000-byte frame: 8 pieces with FEC on (len/6 = 1666, cut to 1350).
    const std::vector<Case> cases = {
        {"table class 3", 3, 0, 4},
        {"extra only", -1, 3, 3},
        {"table plus extra", 3, 2, 6},
        {"extra capped at 48", -1, 60, 48},
        {"no fec", -1, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeClockPacker packer;
        packer.Init(127);
        packer.UpdateCfgedPktMtuSize(1350, false);
        packer.SetFecStatus(c.status, c.extra);
        auto au = Nal(0x65, 10000 - 4);
        Packed r = Pack(packer, au);
        ASSERT_EQ(r.result, 0);
        ASSERT_EQ(r.info.media_count, 8u);
        EXPECT_EQ(r.info.total_count, 8u + c.fecs);
        EXPECT_EQ(r.info.media_bytes, 10000u + 13 * 8);
        EXPECT_EQ(r.info.total_bytes, 10104u + c.fecs * (1250 + 22));
        for (unsigned long i = r.info.media_count; i < r.info.total_count; ++i)
        {
            EXPECT_EQ(r.info.packets[i].get_payload_type(), 127);
            EXPECT_FALSE(r.info.packets[i].get_marker_flag());
        }
    }
}

TEST(H264Packing, FecFailsWithoutPayloadType)
{
    FakeClockPacker packer;
    packer.Init(0); // FEC front end stays unset: frames go out without FEC
    packer.SetFecStatus(3, 0);
    Packed r = Pack(packer, Nal(0x65, 5000));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.info.total_count, r.info.media_count);
}

TEST(PacketizerFactory, MakesOnlyKnownCodecs)
{
    IQxsEncPacketing* p = nullptr;
    EXPECT_EQ(IQxsEncPacketing::CreateInstance(p, QXS_VIDEO_CODEC_MJPEG, 127), -1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(IQxsEncPacketing::CreateInstance(p, static_cast<QXS_VIDEO_CODEC_TYPE>(7), 127), -1);
    ASSERT_EQ(IQxsEncPacketing::CreateInstance(p, QXS_VIDEO_CODEC_H264, 127), 0);
    ASSERT_NE(p, nullptr);
    IQxsEncPacketing::DestroyInstance(p);
    EXPECT_EQ(p, nullptr);
}

TEST(H264Packing, ArrayGrowsForLargeFrames)
{
    FakeClockPacker packer;
    packer.UpdateCfgedPktMtuSize(300, false);
    // 500 NAL units of 10 bytes: more packets than the first array holds.
    std::vector<unsigned char> au;
    for (int i = 0; i < 500; ++i)
    {
        auto n = Nal(0x41, 10);
        au.insert(au.end(), n.begin(), n.end());
    }
    Packed r = Pack(packer, au);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.info.media_count, 500u);
    EXPECT_EQ(r.info.packets[499].get_sequence_number(), 499);
    EXPECT_TRUE(r.info.packets[499].get_marker_flag());
    EXPECT_EQ(r.info.packets[0].get_payload_size(), 10);
}
} // namespace
