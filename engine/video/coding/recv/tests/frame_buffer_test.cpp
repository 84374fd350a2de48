// The frame buffer on a fake clock: intake order, reset and old-packet rules,
// reorder tolerance, the key-frame wait, held-back parameter sets, NACK
// rounds and their limits, FEC repair, broken frames, trimming, and the
// render-time and delay estimates.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "QxsFrameBuff.h"
#include "QxsHelpFun.h"
#include "frame_buffer_harness.h"
#include "recv_test_packets.h"
#include "sent_frames.h"

using namespace recv_test;

namespace
{
constexpr auto kH264 = webrtc::kRTPVideoH264;
const Bytes kSC{0, 0, 0, 1};
const Bytes kSps{0x67, 0x42, 0xc0, 0x1e};
const Bytes kPps{0x68, 0xce, 0x3c, 0x80};
const Bytes kIdr{0x65, 0x88, 0x11};
const Bytes kP{0x41, 0x9a, 0x22};
constexpr unsigned long kNack = 2;      // RTCP capability: NACK lists
constexpr unsigned long kSmallNack = 4; // generic NACK, at most 12 per frame

Bytes Rtp(uint16_t seq, uint32_t ts, const Bytes& payload, bool marker, uint8_t pt = kMediaPt)
{
    Bytes b{0x80, static_cast<unsigned char>((marker ? 0x80 : 0) | pt), static_cast<unsigned char>(seq >> 8),
            static_cast<unsigned char>(seq), static_cast<unsigned char>(ts >> 24), static_cast<unsigned char>(ts >> 16),
            static_cast<unsigned char>(ts >> 8), static_cast<unsigned char>(ts), 0, 0, 0xCA, 0xFE};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

struct FrameBufferTest : ::testing::Test
{
    void Open(unsigned long rtcpcap = kNack, bool incomplete = false, QXS_VIDEO_CODEC_TYPE codec = QXS_VIDEO_CODEC_H264)
    {
        QxsVideoCodecInfo info;
        info.m_enCodecType = codec;
        info.m_ucFecPayloadType = kFecPt;
        ASSERT_EQ(0, fb.Init(&ch, info, rtcpcap, incomplete));
    }
    int In(const Bytes& pkt, long long at)
    {
        const ComMessageBlock block(pkt.data(), pkt.size());
        return fb.InputPacket(block, HeaderFor(pkt, kH264, kFecPt), width, height, profile, at);
    }
    int In(uint16_t seq, uint32_t ts, const Bytes& payload, bool marker, long long at)
    {
        return In(Rtp(seq, ts, payload, marker), at);
    }
    // A key frame of three packets (SPS, PPS, IDR) from seq.
    void KeyFrame(uint16_t seq, uint32_t ts, long long at)
    {
        In(seq, ts, kSps, false, at);
        In(static_cast<uint16_t>(seq + 1), ts, kPps, false, at);
        In(static_cast<uint16_t>(seq + 2), ts, kIdr, true, at);
    }
    bool Step(long long at) { return fb.FrameByDecoding(nullptr, 0, at); }
    Bytes KeyUnit() const { return Cat({kSC, kSps, kSC, kPps, kSC, kIdr}); }

    FakeChannel ch;
    QxsVideoFrameBuffer fb;
    int width = 0, height = 0, profile = -1;
};

TEST_F(FrameBufferTest, PacketsGroupIntoFramesInTimestampOrder)
{
    Open();
    EXPECT_EQ(0, In(11, 3000, kP, true, 100));
    EXPECT_EQ(0, In(1, 900, kSps, false, 100));  // older than every frame: front
    EXPECT_EQ(0, In(6, 1800, kP, true, 100));    // between the two
    EXPECT_EQ(0, In(3, 900, kIdr, true, 100));   // joins the oldest
    EXPECT_EQ(0, In(2, 900, kPps, false, 100));
    EXPECT_EQ(3u, fb.FrameCount());
    Step(110);
    ASSERT_EQ(1u, ch.units.size());
    EXPECT_EQ(KeyUnit(), ch.units[0]);
    EXPECT_EQ(3, fb.GetLastReleasedSequ());
    EXPECT_EQ(900u, fb.GetLastReleasedTs());
    // A packet of payload type 0 is still placed as media.
    EXPECT_EQ(0, In(Rtp(12, 3600, kP, true, 0), 120));
    EXPECT_EQ(3u, fb.FrameCount());
}

TEST_F(FrameBufferTest, SpsSizeIsReportedFromSingleAndAggregatedUnits)
{
    Open();
    // 176 x 144 baseline SPS.
    const Bytes sps{0x67, 0x42, 0x00, 0x0a, 0xf8, 0x41, 0xa2};
    int w = 0, h = 0, prof = 0;
    ASSERT_EQ(0, IQxsResolutionGetter::GetH264ResolutionForSPS(sps.data(), static_cast<int>(sps.size()), w, h, prof));
    In(1, 90, sps, false, 1);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(0, profile);
    width = height = 0;
    In(Rtp(2, 180, Cat({{0x18, 0x00, 0x04}, kPps, {0x00, static_cast<unsigned char>(sps.size())}, sps}), true), 2);
    EXPECT_EQ(w, width);
    width = 0;
    // An aggregate announcing more than it carries gives no size and is not
    // read past its end.
    In(Rtp(3, 270, {0x18, 0x00, 0x40, 0x67, 0x42}, true), 3);
    EXPECT_EQ(0, width);
}

TEST_F(FrameBufferTest, StaleOrJumpedStreamsResetTheBuffer)
{
    struct
    {
        const char* name;
        uint16_t seq;
        long long at;
        bool fec;
        size_t frames_after;
    } cases[] = {
        {"4000 ahead is in order", static_cast<uint16_t>(100 + 4000), 1000, false, 2},
        {"4001 ahead resets", static_cast<uint16_t>(100 + 4001), 1000, false, 1},
        {"4001 behind is in order", static_cast<uint16_t>(100 - 4001), 1000, false, 2},
        {"4002 behind resets", static_cast<uint16_t>(100 - 4002), 1000, false, 1},
        {"a FEC packet never jumps", static_cast<uint16_t>(100 + 9000), 1000, true, 2},
        {"3000 ms after the oldest frame began", 101, 3000, false, 2},
        {"3001 ms after", 101, 3001, false, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeChannel channel;
        QxsVideoFrameBuffer buffer;
        QxsVideoCodecInfo info;
        info.m_ucFecPayloadType = kFecPt;
        ASSERT_EQ(0, buffer.Init(&channel, info, kNack, false));
        int w = 0, h = 0, p = 0;
        const Bytes first = Rtp(100, 900, kP, false);
        buffer.InputPacket(ComMessageBlock(first.data(), first.size()), HeaderFor(first, kH264, kFecPt), w, h, p, 0);
        Bytes second = c.fec ? Rtp(c.seq, 1800, Bytes(20, 0), false, kFecPt) : Rtp(c.seq, 1800, kP, false);
        EXPECT_EQ(0, buffer.InputPacket(ComMessageBlock(second.data(), second.size()),
                                        HeaderFor(second, kH264, kFecPt), w, h, p, c.at));
        EXPECT_EQ(c.frames_after, buffer.FrameCount());
    }
}

TEST_F(FrameBufferTest, PacketsOlderThanTheLastReleasedFrameAreDropped)
{
    const uint32_t T = 900000 + 9000;
    struct
    {
        const char* name;
        uint16_t seq;
        uint32_t ts;
        int result;
    } cases[] = {
        {"older sequence and timestamp", 99, T - 3000, -1},
        {"newer timestamp", 99, T + 3000, 0},
        {"timestamp 10 s back: a restarted stream", 99, T - 900000, 0},
        {"newer sequence", 104, T - 3000, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeChannel channel;
        QxsVideoFrameBuffer buffer;
        QxsVideoCodecInfo info;
        ASSERT_EQ(0, buffer.Init(&channel, info, 0, false));
        int w = 0, h = 0, p = 0;
        for (uint16_t s = 101; s <= 103; ++s)
        {
            const Bytes pkt = Rtp(s, T, s == 101 ? kSps : s == 102 ? kPps : kIdr, s == 103);
            buffer.InputPacket(ComMessageBlock(pkt.data(), pkt.size()), HeaderFor(pkt, kH264), w, h, p, 0);
        }
        buffer.FrameByDecoding(nullptr, 0, 1);
        ASSERT_EQ(103, buffer.GetLastReleasedSequ());
        const Bytes late = Rtp(c.seq, c.ts, kP, true);
        EXPECT_EQ(c.result, buffer.InputPacket(ComMessageBlock(late.data(), late.size()), HeaderFor(late, kH264), w,
                                               h, p, 2));
    }
}

TEST_F(FrameBufferTest, ReorderToleranceGrowsWithLatePackets)
{
    Open();
    In(1005, 900, kP, false, 0);
    In(1000, 900, kP, false, 0);
    EXPECT_EQ(2, fb.GetReorderTolerance()) << "5 places late raises 1 to 2";
    for (int i = 0; i < 9; ++i)
        In(1000, 900, kP, false, 0);
    EXPECT_EQ(5, fb.GetReorderTolerance()) << "ten packets 5 places late";
    In(static_cast<uint16_t>(1005 - 16), 900, kP, false, 0);
    EXPECT_EQ(5, fb.GetReorderTolerance()) << "16 places late does not count";
    for (int i = 0; i < 30; ++i)
        In(static_cast<uint16_t>(1005 - 15), 900, kP, false, 0);
    EXPECT_EQ(15, fb.GetReorderTolerance());
}

TEST_F(FrameBufferTest, NonKeyFramesWaitForTheFirstKeyFrame)
{
    Open(0);
    In(1, 900, kP, true, 0);
    KeyFrame(2, 1800, 0);
    In(5, 2700, kP, true, 0);
    Step(10);
    ASSERT_EQ(1u, ch.units.size()) << "the P frame before the key frame is dropped";
    EXPECT_EQ(KeyUnit(), ch.units[0]);
    EXPECT_FALSE(fb.IsWaitingKeyFrame());
    EXPECT_TRUE(fb.FirstKeyReleased());
    Step(11);
    ASSERT_EQ(2u, ch.units.size());
    EXPECT_EQ(Cat({kSC, kP}), ch.units[1]);
}

TEST_F(FrameBufferTest, ParameterSetsAloneAreHeldAndJoinedToTheIdrFrame)
{
    Open(0);
    In(1, 900, kSps, false, 0);
    In(2, 900, kPps, true, 0);
    In(3, 1800, kIdr, true, 0);
    Step(10);
    EXPECT_TRUE(ch.units.empty()) << "held back";
    Step(11);
    ASSERT_EQ(1u, ch.units.size());
    EXPECT_EQ(KeyUnit(), ch.units[0]);
    EXPECT_EQ(3, fb.GetLastReleasedSequ());
    EXPECT_EQ(1800u, fb.GetLastReleasedTs()) << "RTP units, not milliseconds";
}

TEST_F(FrameBufferTest, MissingPacketsAreNackedAtMostThreeTimes)
{
    Open(kNack);
    KeyFrame(1, 900, 0);
    Step(1);
    ASSERT_EQ(1u, ch.units.size());
    In(4, 1800, kP, false, 10);
    In(6, 1800, kP, false, 10);
    In(7, 1800, kP, true, 10);
    Step(20);
    ASSERT_EQ(1u, ch.nack_rounds.size());
    EXPECT_EQ((std::vector<unsigned short>{5}), ch.nack_rounds[0]);
    Step(59); // within max(rtt + 30, 40) of the first round
    EXPECT_EQ(1u, ch.nack_rounds.size());
    Step(61);
    Step(102);
    Step(200);
    Step(300);
    EXPECT_EQ(3u, ch.nack_rounds.size());
    // The packet arrives: the frame goes out.
    In(5, 1800, kP, false, 310);
    Step(311);
    ASSERT_EQ(2u, ch.units.size());
    EXPECT_EQ(Cat({kSC, kP, kSC, kP, kSC, kP, kSC, kP}), ch.units[1]);
}

TEST_F(FrameBufferTest, NoNackWhenRttIsHighOrTooMuchIsLost)
{
    struct
    {
        const char* name;
        unsigned long cap;
        unsigned long rtt;
        uint16_t marker; // P frame from 4 to marker with only 4 and marker received
        bool nacked;
    } cases[] = {
        {"16 lost", kNack, 0, 21, true},
        {"17 lost", kNack, 0, 22, false},
        {"12 lost, small lists", kSmallNack, 0, 17, true},
        {"13 lost, small lists", kSmallNack, 0, 18, false},
        {"rtt 60", kNack, 60, 6, true},
        {"rtt 61", kNack, 61, 6, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeChannel channel;
        QxsVideoFrameBuffer buffer;
        QxsVideoCodecInfo info;
        ASSERT_EQ(0, buffer.Init(&channel, info, c.cap, false));
        if (c.rtt != 0)
            buffer.SetNetworkInfo(c.rtt);
        int w = 0, h = 0, p = 0;
        auto in = [&](uint16_t seq, uint32_t ts, const Bytes& pl, bool m) {
            const Bytes pkt = Rtp(seq, ts, pl, m);
            buffer.InputPacket(ComMessageBlock(pkt.data(), pkt.size()), HeaderFor(pkt, kH264), w, h, p, 0);
        };
        in(1, 900, kSps, false);
        in(2, 900, kPps, false);
        in(3, 900, kIdr, true);
        buffer.FrameByDecoding(nullptr, 0, 1);
        in(4, 1800, kP, false);
        in(c.marker, 1800, kP, true);
        // Past the reordering window (the gap shows since 0).
        buffer.FrameByDecoding(nullptr, 0, 10);
        EXPECT_EQ(c.nacked, !channel.nack_rounds.empty());
    }
}

TEST_F(FrameBufferTest, FourFramesWithGapsAreNackedInOneRound)
{
    Open(kNack);
    KeyFrame(1, 900, 0);
    Step(1);
    uint16_t seq = 4;
    for (uint32_t f = 0; f < 5; ++f)
    {
        In(seq, 1800 + f * 900, kP, false, 5);
        In(static_cast<uint16_t>(seq + 2), 1800 + f * 900, kP, true, 5);
        seq = static_cast<uint16_t>(seq + 3);
    }
    Step(10);
    ASSERT_EQ(1u, ch.nack_rounds.size());
    EXPECT_EQ(4u, ch.nack_frames[0]);
    EXPECT_EQ((std::vector<unsigned short>{5, 8, 11, 14}), ch.nack_rounds[0]);
}

// A frame buffer and its channel of their own, for one case of a table.
struct CaseBuffer
{
    CaseBuffer(unsigned long rtcpcap, bool incomplete)
    {
        QxsVideoCodecInfo info;
        EXPECT_EQ(0, fb.Init(&ch, info, rtcpcap, incomplete));
    }
    void In(uint16_t seq, uint32_t ts, const Bytes& payload, bool marker, long long at)
    {
        const Bytes pkt = Rtp(seq, ts, payload, marker);
        fb.InputPacket(ComMessageBlock(pkt.data(), pkt.size()), HeaderFor(pkt, kH264), width, height, profile,
                       at);
    }
    void Step(long long at) { fb.FrameByDecoding(nullptr, 0, at); }

    FakeChannel ch;
    QxsVideoFrameBuffer fb;
    int width = 0, height = 0, profile = 0;
};

TEST_F(FrameBufferTest, AFrameLostWholeIsNackedUnlessAKeyFrameIsAwaited)
{
    // After a key frame, the P frame at 4 is lost whole and the one at 5
    // arrives complete. In sequence its gap is asked for and it waits; while
    // a key frame is awaited (the picture is broken already) waiting gains
    // nothing: it goes out of order at once, as frames may go incomplete.
    for (const bool awaitingKey : {false, true})
    {
        SCOPED_TRACE(awaitingKey ? "a key frame awaited" : "in sequence");
        auto b = std::make_unique<CaseBuffer>(kSmallNack, true);
        for (uint16_t seq = 1; seq <= 3; ++seq)
            b->In(seq, 900, seq == 1 ? kSps : seq == 2 ? kPps : kIdr, seq == 3, 0);
        b->Step(1);
        ASSERT_EQ(1u, b->ch.units.size());
        if (awaitingKey)
            b->fb.SetWaitKeyFrameFlag();
        b->In(5, 2700, kP, true, 10);
        // Past the reordering window (the gap shows since 10).
        b->Step(16);
        if (awaitingKey)
        {
            EXPECT_TRUE(b->ch.nack_rounds.empty());
            EXPECT_EQ(2u, b->ch.units.size()) << "out of order at once";
            EXPECT_GE(b->ch.key_requests, 1);
            continue;
        }
        ASSERT_EQ(1u, b->ch.nack_rounds.size());
        EXPECT_EQ((std::vector<unsigned short>{4}), b->ch.nack_rounds[0]);
        EXPECT_EQ(1u, b->ch.units.size()) << "waits for the retransmission";
        b->In(4, 1800, kP, true, 20);
        b->Step(21);
        b->Step(22);
        EXPECT_EQ(3u, b->ch.units.size()) << "both frames follow on";
        EXPECT_EQ(0, b->ch.key_requests);
        EXPECT_FALSE(b->fb.IsWaitingKeyFrame());
    }
}

// A packet that comes behind later ones within the reordering window is not
// asked for: the window is a few ms past the first packet after the gap, or
// as late as packets have lately come. A packet really lost is asked for as
// soon as the window is over, and its retransmission does not widen it.
TEST_F(FrameBufferTest, APacketOnlyLateIsNotNackedALostOneIsAtTheWindowsEnd)
{
    struct Case
    {
        const char* what;
        long long lateBefore; // how late a packet came in an earlier frame, 0: none
        long long arrives;    // when the missing packet comes (its followers at 100), -1: lost
        long long nackAt;     // when a lost one is asked for
    };
    const Case cases[] = {
        {"late by 1 ms", 0, 101, 0},
        {"late by 4 ms", 0, 104, 0},
        {"lost", 0, -1, 105},
        {"late by 18 ms after packets came 20 ms late", 20, 118, 0},
        {"lost after packets came 20 ms late", 20, -1, 125},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto b = std::make_unique<CaseBuffer>(kNack, false);
        b->In(1, 900, kSps, false, 0);
        b->In(2, 900, kPps, false, 0);
        b->In(3, 900, kIdr, true, 0);
        b->Step(1);
        ASSERT_EQ(1u, b->ch.units.size());
        uint16_t seq = 4;
        uint32_t ts = 1800;
        if (c.lateBefore != 0)
        {
            // A frame whose first packet comes lateBefore ms behind its second.
            b->In(5, ts, kP, true, 40);
            b->Step(41);
            b->In(4, ts, kP, false, 40 + c.lateBefore);
            b->Step(41 + c.lateBefore);
            ASSERT_EQ(2u, b->ch.units.size());
            ASSERT_TRUE(b->ch.nack_rounds.empty())
                << "a packet late by " << c.lateBefore << " ms was asked for";
            seq = 6;
            ts = 2700;
        }
        // The frame seq..seq+3 without seq+1 for now.
        b->In(seq, ts, kP, false, 100);
        b->In(static_cast<uint16_t>(seq + 2), ts, kP, false, 100);
        b->In(static_cast<uint16_t>(seq + 3), ts, kP, true, 100);
        const long long until = c.arrives >= 0 ? c.arrives : c.nackAt;
        for (long long t = 100; t < until; ++t)
            b->Step(t);
        EXPECT_TRUE(b->ch.nack_rounds.empty()) << "asked for inside the reordering window";
        const size_t released = b->ch.units.size();
        if (c.arrives >= 0)
        {
            b->In(static_cast<uint16_t>(seq + 1), ts, kP, false, c.arrives);
            for (long long t = c.arrives; t < c.arrives + 200; t += 5)
                b->Step(t);
            EXPECT_TRUE(b->ch.nack_rounds.empty()) << "a packet only late was asked for";
            ASSERT_EQ(released + 1, b->ch.units.size());
            EXPECT_EQ(Cat({kSC, kP, kSC, kP, kSC, kP, kSC, kP}), b->ch.units.back()) << "released whole";
            EXPECT_EQ(0, b->ch.key_requests);
            continue;
        }
        b->Step(c.nackAt);
        ASSERT_EQ(1u, b->ch.nack_rounds.size());
        EXPECT_EQ((std::vector<unsigned short>{static_cast<unsigned short>(seq + 1)}), b->ch.nack_rounds[0]);
        // The retransmission, 30 ms on, repairs the frame.
        b->In(static_cast<uint16_t>(seq + 1), ts, kP, false, c.nackAt + 30);
        b->Step(c.nackAt + 31);
        ASSERT_EQ(released + 1, b->ch.units.size());
        EXPECT_EQ(0, b->ch.key_requests);
        // It was no reordering: the next loss is asked for as promptly.
        const uint16_t next = static_cast<uint16_t>(seq + 4);
        const long long at = c.nackAt + 60;
        b->In(next, ts + 900, kP, false, at);
        b->In(static_cast<uint16_t>(next + 2), ts + 900, kP, true, at);
        b->Step(at + (c.nackAt - 100));
        ASSERT_EQ(2u, b->ch.nack_rounds.size()) << "the window grew with the retransmission";
        EXPECT_EQ((std::vector<unsigned short>{static_cast<unsigned short>(next + 1)}), b->ch.nack_rounds[1]);
    }
}

// A packet later than the window is asked for, and when it comes sooner than
// a retransmission could (half a round trip), the window grows to how late
// it was: the next packet so late is not asked for.
TEST_F(FrameBufferTest, APacketLaterThanTheWindowWidensIt)
{
    auto b = std::make_unique<CaseBuffer>(kNack, false);
    b->fb.SetNetworkInfo(40);
    b->In(1, 900, kSps, false, 0);
    b->In(2, 900, kPps, false, 0);
    b->In(3, 900, kIdr, true, 0);
    b->Step(1);
    b->In(4, 1800, kP, false, 100);
    b->In(6, 1800, kP, true, 100);
    b->Step(105);
    ASSERT_EQ(1u, b->ch.nack_rounds.size()) << "5 ms: the window of a stream in order";
    b->In(5, 1800, kP, false, 108); // the packet itself, 8 ms late
    b->Step(109);
    ASSERT_EQ(2u, b->ch.units.size());
    b->In(7, 2700, kP, false, 200);
    b->In(9, 2700, kP, true, 200);
    for (long long t = 200; t < 210; ++t)
        b->Step(t);
    b->In(8, 2700, kP, false, 210); // 10 ms late: inside 8 + 5
    b->Step(211);
    EXPECT_EQ(1u, b->ch.nack_rounds.size()) << "asked for inside the widened window";
    EXPECT_EQ(3u, b->ch.units.size());
}

// The window forgets a spell of reordering: half of it for each 8 seconds
// without a packet so late, so a loss later is asked for promptly again.
TEST_F(FrameBufferTest, TheReorderingWindowShrinksAfterTheReorderingEnds)
{
    auto b = std::make_unique<CaseBuffer>(kNack, false);
    b->In(1, 900, kSps, false, 0);
    b->In(2, 900, kPps, false, 0);
    b->In(3, 900, kIdr, true, 0);
    b->Step(1);
    b->In(5, 1800, kP, true, 10);
    b->In(4, 1800, kP, false, 30); // 20 ms late
    b->Step(31);
    ASSERT_EQ(2u, b->ch.units.size());
    // 17 seconds of frames in order, one packet every 40 ms.
    uint16_t seq = 6;
    uint32_t ts = 2700;
    long long t = 40;
    for (; t < 17040; t += 40, ++seq, ts += 900)
    {
        b->In(seq, ts, kP, true, t);
        b->Step(t + 1);
    }
    ASSERT_TRUE(b->ch.nack_rounds.empty());
    // 20 ms halved twice: 5 ms, and the margin.
    b->In(seq, ts, kP, false, t);
    b->In(static_cast<uint16_t>(seq + 2), ts, kP, true, t);
    b->Step(t + 9);
    EXPECT_TRUE(b->ch.nack_rounds.empty());
    b->Step(t + 10);
    ASSERT_EQ(1u, b->ch.nack_rounds.size());
    EXPECT_EQ((std::vector<unsigned short>{static_cast<unsigned short>(seq + 1)}), b->ch.nack_rounds[0]);
}

TEST_F(FrameBufferTest, FecRepairsAFrameOnceTheWaitIsOver)
{
    Open(0);
    const SentFrame key = SendFrame(SyntheticAu(true, 6000), 100, 900, 3);
    ASSERT_GE(key.media.size(), 4u);
    ASSERT_FALSE(key.fec.empty());
    for (size_t i = 0; i < key.media.size(); ++i)
        if (i != 2)
            In(key.media[i], 0);
    for (const auto& f : key.fec)
        In(f, 0);
    const SentFrame next = SendFrame(SyntheticAu(false, 500), static_cast<uint16_t>(100 + key.media.size()), 1800, -1);
    for (const auto& m : next.media)
        In(m, 0);
    Step(100);
    EXPECT_TRUE(ch.units.empty()) << "still waiting for the lost packet";
    Step(250); // idle for more than 240 ms with a frame behind it
    ASSERT_EQ(1u, ch.units.size());
    EXPECT_EQ(key.au, ch.units[0]);
    Step(251);
    ASSERT_EQ(2u, ch.units.size());
    EXPECT_EQ(next.au, ch.units[1]);
}

// A key frame from our packetizer with FEC whose first packet (the SPS) is
// lost: the rest (PPS, IDR fragments) runs gapless to the marker, yet the
// frame must wait for its FEC packets, which bring the SPS back, and go out
// whole; first key frame of the stream or one after an earlier key frame.
TEST_F(FrameBufferTest, KeyFrameThatLostItsFirstPacketWaitsForFec)
{
    for (const bool earlierKey : {false, true})
    {
        SCOPED_TRACE(earlierKey ? "after an earlier key frame" : "first key frame of the stream");
        FakeChannel channel;
        QxsVideoFrameBuffer buffer;
        QxsVideoCodecInfo info;
        info.m_enCodecType = QXS_VIDEO_CODEC_H264;
        info.m_ucFecPayloadType = kFecPt;
        ASSERT_EQ(0, buffer.Init(&channel, info, 0, false));
        int w = 0, h = 0, p = 0;
        auto in = [&](const Bytes& pkt, long long at) {
            buffer.InputPacket(ComMessageBlock(pkt.data(), pkt.size()), HeaderFor(pkt, kH264, kFecPt), w, h, p, at);
        };
        size_t released = 0;
        if (earlierKey)
        {
            in(Rtp(1, 900, kSps, false), 0);
            in(Rtp(2, 900, kPps, false), 0);
            in(Rtp(3, 900, kIdr, true), 0);
            buffer.FrameByDecoding(nullptr, 0, 1);
            ASSERT_EQ(1u, channel.units.size());
            released = 1;
        }
        const SentFrame key = SendFrame(SyntheticAu(true, 6000), 4, 1800, 3);
        ASSERT_GE(key.media.size(), 4u);
        ASSERT_FALSE(key.fec.empty());
        ASSERT_EQ(0x67, key.media[0][12]) << "the SPS leads the frame";
        for (size_t i = 1; i < key.media.size(); ++i)
            in(key.media[i], 10);
        buffer.FrameByDecoding(nullptr, 0, 20);
        EXPECT_EQ(released, channel.units.size()) << "released before its FEC packets came";
        for (const auto& f : key.fec)
            in(f, 30);
        const SentFrame next =
            SendFrame(SyntheticAu(false, 500), static_cast<uint16_t>(4 + key.media.size()), 2700, -1);
        for (const auto& m : next.media)
            in(m, 40);
        buffer.FrameByDecoding(nullptr, 0, 300); // the wait is over: FEC repairs it
        ASSERT_EQ(released + 1, channel.units.size());
        EXPECT_EQ(key.au, channel.units[released]) << "whole, with its SPS";
        buffer.FrameByDecoding(nullptr, 0, 301);
        ASSERT_EQ(released + 2, channel.units.size());
        EXPECT_EQ(next.au, channel.units[released + 1]);
        EXPECT_EQ(0, channel.key_requests);
    }
}

// A key frame that carries a PPS but no SPS and follows the frame released
// before without a gap lost nothing: it goes out at once.
TEST_F(FrameBufferTest, KeyFrameWithoutSpsThatFollowsOnGoesOutAtOnce)
{
    Open(0);
    KeyFrame(1, 900, 0);
    Step(1);
    ASSERT_EQ(1u, ch.units.size());
    In(4, 1800, kPps, false, 10);
    In(5, 1800, kIdr, true, 10);
    Step(11);
    ASSERT_EQ(2u, ch.units.size());
    EXPECT_EQ(Cat({kSC, kPps, kSC, kIdr}), ch.units[1]);
}

TEST_F(FrameBufferTest, BrokenFramesAfterAKeyFrame)
{
    // After a key frame: a P frame (4, 6; 5 lost) and a whole P frame (7).
    struct
    {
        const char* name;
        bool incomplete;
        Bytes first_packet;
        Bytes second_unit; // what goes to the decoder next; empty for nothing
        bool flag;
        long last;
    } cases[] = {
        {"a whole slice is decoded when allowed", true, kP, Cat({kSC, kP, kSC, kP}), true, 6},
        {"no whole slice: dropped, the next frame goes out of order", true, {0x7c, 0x81, 0x88}, Cat({kSC, kP}), false,
         7},
        {"incomplete frames not allowed: both dropped", false, kP, {}, false, 7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeChannel channel;
        QxsVideoFrameBuffer buffer;
        QxsVideoCodecInfo info;
        ASSERT_EQ(0, buffer.Init(&channel, info, 0, c.incomplete));
        int w = 0, h = 0, p = 0;
        auto in = [&](uint16_t seq, uint32_t ts, const Bytes& pl, bool m, long long at) {
            const Bytes pkt = Rtp(seq, ts, pl, m);
            buffer.InputPacket(ComMessageBlock(pkt.data(), pkt.size()), HeaderFor(pkt, kH264), w, h, p, at);
        };
        in(1, 900, kSps, false, 0);
        in(2, 900, kPps, false, 0);
        in(3, 900, kIdr, true, 0);
        buffer.FrameByDecoding(nullptr, 0, 1);
        in(4, 1800, c.first_packet, false, 10);
        in(6, 1800, kP, true, 10);
        in(7, 2700, kP, true, 10);
        buffer.FrameByDecoding(nullptr, 0, 300); // idle for 290 ms: the wait is over
        if (c.second_unit.empty())
        {
            EXPECT_EQ(1u, channel.units.size());
        }
        else
        {
            ASSERT_EQ(2u, channel.units.size());
            EXPECT_EQ(c.second_unit, channel.units[1]);
            EXPECT_EQ(c.flag, channel.decoder_flags[1]);
        }
        EXPECT_TRUE(buffer.IsWaitingKeyFrame());
        EXPECT_TRUE(buffer.LossStatis()._flags & 2) << "a frame was lost";
        EXPECT_EQ(c.last, buffer.GetLastReleasedSequ());
    }
}

TEST_F(FrameBufferTest, FiftyFramesAreTrimmedToTheNewestThree)
{
    Open(0);
    for (uint16_t i = 0; i < 50; ++i)
        In(static_cast<uint16_t>(2 * i), 900u * (i + 1), kP, false, 0); // no marker: never complete
    ASSERT_EQ(50u, fb.FrameCount());
    Step(1);
    // Trimmed to the newest three; the oldest of them is then given up at
    // once, since the frames behind it hold more packets than the reorder
    // tolerance.
    EXPECT_EQ(2u, fb.FrameCount());
    EXPECT_GE(ch.key_requests, 1);
    EXPECT_TRUE(fb.LossStatis()._flags & 1);
}

TEST_F(FrameBufferTest, WithoutAFreeDecodeBufferTheFrameStays)
{
    Open(0);
    KeyFrame(1, 900, 0);
    ch.buffers_free = false;
    Step(1);
    EXPECT_EQ(1u, fb.FrameCount());
    EXPECT_EQ(-1, fb.GetLastReleasedSequ()) << "nothing left the buffer";
    EXPECT_EQ(0u, fb.GetLastReleasedTs());
    ch.buffers_free = true;
    Step(2);
    ASSERT_EQ(1u, ch.units.size());
    EXPECT_EQ(3, fb.GetLastReleasedSequ());
}

TEST_F(FrameBufferTest, ARefusedUnitResetsTheBufferAndLossIsReported)
{
    Open(0, true);
    KeyFrame(1, 900, 0);
    In(4, 1800, kP, true, 0);
    ch.fail_decoding = true;
    Step(1);
    EXPECT_EQ(0u, fb.FrameCount()) << "reset after the decoder refused the unit";
    EXPECT_TRUE(fb.IsWaitingKeyFrame());
    QxsAppLossEventInfo info;
    fb.GetLossEventInfo(info, 1234);
    EXPECT_EQ(1234u, info._mills);
    EXPECT_TRUE(info.EnableIncompleteFrameDecode());
}

TEST_F(FrameBufferTest, LentBufferGoesBackOnExit)
{
    Open(0);
    In(1, 900, kSps, false, 0);
    In(2, 900, kPps, true, 0);
    Step(1); // held back in the lent buffer
    fb.ReturnBufferPtrByExit();
    EXPECT_EQ(1, ch.returned);
    fb.ReturnBufferPtrByExit();
    EXPECT_EQ(1, ch.returned);
}

TEST(FrameBufferCodecs, MappingAndDelay)
{
    struct
    {
        QXS_VIDEO_CODEC_TYPE codec;
        webrtc::RTPVideoCodecTypes wire;
    } cases[] = {{QXS_VIDEO_CODEC_H264, webrtc::kRTPVideoH264},
                 {QXS_VIDEO_CODEC_H263, webrtc::kRTPVideoH263},
                 {QXS_VIDEO_CODEC_H263P, webrtc::kRTPVideoH2631998},
                 {QXS_VIDEO_CODEC_VP8, webrtc::kRTPVideoVP8},
                 {QXS_VIDEO_CODEC_MJPEG, webrtc::kRTPVideoH264}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.wire, QxsVideoFrameBuffer::IntelCodecCast(c.codec));
        QxsVideoFrameBuffer fb;
        FakeChannel ch;
        QxsVideoCodecInfo info;
        info.m_enCodecType = c.codec;
        ASSERT_EQ(0, fb.Init(&ch, info, 0, false));
        if (c.codec != QXS_VIDEO_CODEC_MJPEG)
        {
            EXPECT_EQ(c.codec, fb.GetDecCodec());
        }
    }
    QxsVideoFrameBuffer fb;
    EXPECT_EQ(15u, fb.GetDelay());
    FakeChannel ch;
    EXPECT_EQ(-1, fb.Init(nullptr, QxsVideoCodecInfo{}, 0, false));
}

TEST(FrameDelay, SmoothedWithWeightsAndOutliersIgnored)
{
    QxsVideoFrameBuffer fb;
    fb.UpdateFrameDelay(1000, 1040, 0);
    EXPECT_EQ(40, fb.GetTargetDelay());
    fb.UpdateFrameDelay(1000, 1005, 0); // 5 ms: weight 10
    EXPECT_EQ((40 * 9 + 5) / 10, fb.GetTargetDelay());
    const int64_t before = fb.GetTargetDelay();
    fb.UpdateFrameDelay(1000, 3001, 0);
    EXPECT_EQ(before, fb.GetTargetDelay());
    fb.UpdateFrameDelay(1000, 1050, 0); // 50 ms: weight 4
    EXPECT_EQ((before * 3 + 50) / 4, fb.GetTargetDelay());
    fb.UpdateFrameDelay(0, 5000, 0);
    fb.UpdateFrameDelay(6000, 5000, 0);
    EXPECT_EQ((before * 3 + 50) / 4, fb.GetTargetDelay());
}

TEST(RenderTimer, FollowsArrivalUntilJitterThenTheMediaClock)
{
    struct
    {
        int64_t local;
        uint32_t ts;
        int64_t render;
        int64_t jitter;
    } steps[] = {
        {1000, 0, 1000, 0},
        {1130, 9000, 1100, 30},  // d = 30: jitter 30, media clock, within the jitter
        {1140, 18000, 1140, 10}, // d = -90 below the jitter: 10, never wrapped
        {1180, 27000, 1180, 10}, // small jitter: arrival time
        {1180, 27000, 1180, 10}, // same timestamp: same render time
        {1150, 18000, 1180, 10}, // older timestamp: previous render time
    };
    CQxsTimerExpter t;
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.local);
        EXPECT_EQ(s.render, t.UpdateTime(s.local, s.ts));
        EXPECT_EQ(s.jitter, t.GetJitter());
    }
    // A render time not later than the previous one moves on by 2 ms, then
    // stays within the jitter (1 ms) of the arrival.
    CQxsTimerExpter u;
    u.UpdateTime(1000, 0);
    EXPECT_EQ(1001, u.UpdateTime(1000, 90));
}
} // namespace
