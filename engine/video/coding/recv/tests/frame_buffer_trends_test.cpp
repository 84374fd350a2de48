// The frame buffer's repair decisions read the round trip through its
// smoothed history: whether a gap is asked for again (NACK), how long it
// waits between rounds, and when a frame is given up for a key frame. Each
// row feeds a series of round trips that rises, falls or stays steady, then
// loses one packet of a frame, and checks the times of every round and of the
// key-frame request on a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "QxsFrameBuff.h"
#include "frame_buffer_harness.h"
#include "recv_test_packets.h"

using namespace recv_test;

namespace
{
constexpr unsigned long kNackCap = 2;

Bytes Rtp(uint16_t seq, uint32_t ts, const Bytes& payload, bool marker)
{
    Bytes b{0x80, static_cast<unsigned char>((marker ? 0x80 : 0) | kMediaPt), static_cast<unsigned char>(seq >> 8),
            static_cast<unsigned char>(seq), static_cast<unsigned char>(ts >> 24), static_cast<unsigned char>(ts >> 16),
            static_cast<unsigned char>(ts >> 8), static_cast<unsigned char>(ts), 0, 0, 0xCA, 0xFE};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

struct Repair
{
    std::vector<long long> rounds; // times a NACK went out
    long long keyAt = -1;          // time a key frame was awaited instead
};

// A key frame goes out, then a P frame arrives at 10 ms without its middle
// packet and three whole ones follow (so it waits for nothing but repair); the buffer is stepped every millisecond up to 400 ms.
Repair RepairAfter(const std::vector<unsigned long>& rtts)
{
    FakeChannel ch;
    QxsVideoFrameBuffer fb;
    QxsVideoCodecInfo info;
    EXPECT_EQ(0, fb.Init(&ch, info, kNackCap, false));
    for (unsigned long r : rtts)
        fb.SetNetworkInfo(r);
    int w = 0, h = 0, p = 0;
    auto in = [&](uint16_t seq, uint32_t ts, const Bytes& pl, bool m, long long at) {
        const Bytes pkt = Rtp(seq, ts, pl, m);
        fb.InputPacket(ComMessageBlock(pkt.data(), pkt.size()), HeaderFor(pkt, webrtc::kRTPVideoH264), w, h, p, at);
    };
    in(1, 900, {0x67, 0x42, 0xc0, 0x1e}, false, 0);
    in(2, 900, {0x68, 0xce, 0x3c, 0x80}, false, 0);
    in(3, 900, {0x65, 0x88, 0x11}, true, 0);
    fb.FrameByDecoding(nullptr, 0, 1);
    EXPECT_EQ(ch.units.size(), 1u);
    in(4, 1800, {0x41, 0x9a, 0x22}, false, 10);
    in(6, 1800, {0x41, 0x9a, 0x22}, true, 10);
    for (uint16_t k = 0; k < 3; ++k)
        in(static_cast<uint16_t>(7 + k), static_cast<uint32_t>(2700 + 900 * k), {0x41, 0x9a, 0x22}, true, 12);
    Repair out;
    for (long long t = 20; t <= 400; ++t)
    {
        const size_t rounds = ch.nack_rounds.size();
        fb.FrameByDecoding(nullptr, 0, t);
        if (ch.nack_rounds.size() > rounds)
            out.rounds.push_back(t);
        if (fb.IsWaitingKeyFrame() && out.keyAt < 0)
            out.keyAt = t;
    }
    return out;
}

TEST(FrameBufferTrendTest, RoundTripSeriesDecideTheRepair)
{
    const struct
    {
        const char* name;
        std::vector<unsigned long> rtts;
        std::vector<long long> rounds;
        long long keyAt;
    } series[] = {
        // Up to three rounds, each a smoothed round trip + 30 ms (at least
        // 40) after the last; a frame still broken a smoothed round trip +
        // 100 ms after its first round, at the next round's time, is given up
        // for a key frame. Without repair it is given up at once.
        {"no round trip known", {}, {20, 61, 102}, 143},
        {"steady at 20 ms", {20, 20, 20, 20}, {20, 71, 122}, 173},
        {"steady at 50 ms", {50, 50, 50, 50, 50}, {20, 101}, 182},
        {"steady at 70 ms: too slow to repair", {70, 70, 70}, {}, 20},
        // The smoothing lags a rise: 20 to 100 ms still averages 52.
        {"rising from 20 to 100 ms", {20, 30, 40, 50, 60, 70, 80, 90, 100}, {20, 103}, 186},
        {"rising and staying at 100 ms", {20, 30, 40, 50, 60, 70, 80, 90, 100, 100, 100}, {}, 20},
        // And a fall: 100 then 20 ms twice still averages 81.
        {"falling from 100 to 20 ms, briefly", {100, 100, 100, 20, 20}, {}, 20},
        {"falling from 100 to 20 ms, for long", {100, 20, 20, 20, 20, 20}, {20, 111}, 202},
        {"one spike among short round trips", {20, 20, 200, 20}, {20, 90}, 160},
    };
    for (const auto& s : series)
    {
        SCOPED_TRACE(s.name);
        const Repair r = RepairAfter(s.rtts);
        EXPECT_EQ(r.rounds, s.rounds);
        EXPECT_EQ(r.keyAt, s.keyAt);
    }
}
} // namespace
