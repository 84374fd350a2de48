// The link the far end's frames crossed, read from how far apart a frame's
// packets reach us.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "frame_packet_spacing.h"

namespace
{
struct Packet
{
    double arrival = 0; // ms
    unsigned short seq = 0;
    unsigned int timestamp = 0;
    unsigned int bytes = 0;
};

// 30 frames a second of `perFrame` packets of `bytes`, sent back to back,
// through a link of `kbps` whose queue starts empty; then each packet
// delayed by up to `jitterMs` more, at random, and taken in the order it
// comes (packets pass one another).
std::vector<Packet> framesOverLink(int frames, int perFrame, unsigned int bytes, double kbps,
                                   double jitterMs = 0, unsigned short firstSeq = 1000)
{
    std::vector<Packet> out;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> extra(0, jitterMs);
    double linkFree = 0;
    unsigned short seq = firstSeq;
    for (int f = 0; f < frames; ++f)
    {
        const double sent = f * 1000.0 / 30;
        for (int p = 0; p < perFrame; ++p)
        {
            linkFree = std::max(linkFree, sent) + (bytes + FramePacketSpacing::kHeaderBytes) * 8 / kbps;
            out.push_back({linkFree + (jitterMs > 0 ? extra(random) : 0), seq++, 3000u * f, bytes});
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Packet& a, const Packet& b) { return a.arrival < b.arrival; });
    return out;
}

unsigned long readOf(const std::vector<Packet>& packets)
{
    FramePacketSpacing spacing;
    for (const Packet& p : packets)
        spacing.OnPacket(static_cast<long long>(std::floor(p.arrival)), p.seq, p.timestamp, p.bytes, false);
    return spacing.LinkKbps();
}
} // namespace

TEST(FramePacketSpacing, AFramesPacketsReadTheNarrowestLinkTheyCrossed)
{
    struct Case
    {
        const char* what;
        std::vector<Packet> packets;
        unsigned long low, high; // kbit/s
    };
    const Case cases[] = {
        {"a 300 kbit/s link", framesOverLink(40, 4, 1020, 300), 260, 300},
        {"a 2 Mbit/s link", framesOverLink(40, 4, 1020, 2000), 1600, 3000},
        {"a 300 kbit/s link, sequence numbers wrapping", framesOverLink(40, 4, 1020, 300, 0, 65500), 260,
         300},
        // A packet thread that read a frame's packets together after a wait.
        {"a wide link, each frame read at once", framesOverLink(40, 4, 1020, 1000000), 8000, 1000000},
    };
    for (const Case& c : cases)
    {
        const unsigned long kbps = readOf(c.packets);
        EXPECT_GE(kbps, c.low) << c.what;
        EXPECT_LE(kbps, c.high) << c.what;
    }
}

TEST(FramePacketSpacing, NotKnownUntilEnoughPairsOfOneFrameHaveComeAndAgree)
{
    // Each packet delayed by its own 0-40 ms, or a frame's packets read at
    // once after a wait now and then: the pairs show no one link.
    EXPECT_EQ(readOf(framesOverLink(60, 4, 800, 20000, 40)), 0u) << "a wide link with 40 ms of jitter";
    std::vector<Packet> stalls = framesOverLink(60, 4, 1020, 300);
    for (size_t i = 0; i < stalls.size(); ++i)
        if (i % 8 < 4)
            stalls[i].arrival = stalls[i - i % 4 + 3].arrival;
    EXPECT_EQ(readOf(stalls), 0u) << "half the frames read at once";

    // Frames of one packet each, small packets, and packets that a FEC
    // packet or a lost one stands between are no pairs.
    std::vector<Packet> single = framesOverLink(100, 1, 1020, 300);
    EXPECT_EQ(readOf(single), 0u) << "frames of one packet";
    EXPECT_EQ(readOf(framesOverLink(100, 4, 300, 300)), 0u) << "small packets";

    FramePacketSpacing spacing;
    std::vector<Packet> frames = framesOverLink(100, 2, 1020, 300);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const Packet& p = frames[i];
        if (i % 2 == 1)
            spacing.OnPacket(static_cast<long long>(p.arrival) - 1, 60000, p.timestamp, 100, true);
        spacing.OnPacket(static_cast<long long>(p.arrival), p.seq, p.timestamp, p.bytes, false);
    }
    EXPECT_EQ(spacing.LinkKbps(), 0u) << "a FEC packet between each pair";

    // Just enough pairs, then the reading.
    std::vector<Packet> few = framesOverLink(int(FramePacketSpacing::kEnoughPairs) - 1, 2, 1020, 300);
    EXPECT_EQ(readOf(few), 0u);
    few = framesOverLink(int(FramePacketSpacing::kEnoughPairs), 2, 1020, 300);
    EXPECT_NEAR(double(readOf(few)), 290, 30);
}

// Only the last pairs count: a link that narrowed reads as the narrow one.
TEST(FramePacketSpacing, TheLastPairsCount)
{
    FramePacketSpacing spacing;
    std::vector<Packet> packets = framesOverLink(60, 4, 1020, 2000);
    std::vector<Packet> later = framesOverLink(60, 4, 1020, 300, 0, packets.back().seq + 1);
    for (const Packet& p : packets)
        spacing.OnPacket(static_cast<long long>(p.arrival), p.seq, p.timestamp, p.bytes, false);
    EXPECT_GT(spacing.LinkKbps(), 1500u);
    for (Packet& p : later)
        spacing.OnPacket(static_cast<long long>(p.arrival + 3000), p.seq, p.timestamp + 1, p.bytes, false);
    EXPECT_NEAR(double(spacing.LinkKbps()), 290, 30);
}
