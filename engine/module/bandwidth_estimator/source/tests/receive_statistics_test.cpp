// Frame byte statistics, jitter and loss statistics of received and sent
// streams, fed packet by packet on a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "QxsFrameParasStat.h"
#include "QxsLossStatis.h"

namespace
{
TEST(FrameNetStat, OrdersFramesAndBoundsTheList)
{
    QxsFrameNetStat stat(24);
    stat.UpdateStatisByRecvSide(3000, 100, 0, 0);
    stat.UpdateStatisByRecvSide(6000, 100, 0, 10);
    stat.UpdateStatisByRecvSide(3000, 50, 0, 20); // late packet of the older frame
    stat.UpdateStatisByRecvSide(0, 100, 0, 30);   // older than every record
    EXPECT_EQ(stat.GetItemCount(), 3u);
    for (unsigned int f = 3; f < 30; ++f)
        stat.UpdateStatisByRecvSide(f * 3000, 100, 0, 30 + f);
    EXPECT_EQ(stat.GetItemCount(), 24u);
    // A packet 2,001 ms after the last one clears the list and is not kept.
    stat.UpdateStatisByRecvSide(31 * 3000, 100, 0, 59 + 2001);
    EXPECT_EQ(stat.GetItemCount(), 0u);
    stat.UpdateStatisByRecvSide(31 * 3000, 0, 0, 59 + 2002); // zero bytes are refused
    EXPECT_EQ(stat.GetItemCount(), 0u);
}

TEST(FrameNetStat, RatesOverTimestampWindows)
{
    QxsFrameNetStat stat(64);
    // 10 frames 100 ms apart, 1,250 bytes each (100 kbit/s), one FEC packet of 250.
    for (unsigned int f = 0; f < 10; ++f)
    {
        stat.UpdateStatis(f * 9000, 1000, f * 100, f * 100 + 50, 0);
        stat.UpdateStatis(f * 9000, 250, f * 100 + 60, f * 100 + 100, 250);
    }
    unsigned long rate = 0;
    unsigned long fec = 0;
    ASSERT_EQ(stat.GetStatisRate(9 * 9000, 4 * 9000, rate, fec), 0);
    EXPECT_EQ(rate, 5u * 1250 * 8000 / 500); // frames 5..9: 500 ms from first to last packet
    EXPECT_EQ(fec, 5u * 250 * 8000 / 500);
    EXPECT_EQ(stat.GetStatisRate(20 * 9000, 9000, rate, fec), -1); // nothing in the window
    EXPECT_EQ(rate, 0u);

    unsigned long kbps = 0;
    unsigned int end_ts = 0;
    unsigned int interval = 0;
    ASSERT_EQ(stat.CollectStatisRate(kbps, end_ts, interval), 0);
    EXPECT_EQ(end_ts, 8u * 9000); // the newest frame is left out
    EXPECT_EQ(interval, 54000u);  // stops at 600 ms
    EXPECT_EQ(kbps, 7u * 1250 * 8000 / 700 / 1024);
}

TEST(FrameNetStat, CollectNeedsTwoHundredMilliseconds)
{
    struct Case
    {
        std::vector<unsigned int> ts;
        int result;
        unsigned int end_ts;
        unsigned int interval;
    };
    const Case cases[] = {
        {{0, 9000, 18000, 27000}, 0, 18000, 18000},
        {{0, 9000, 18000}, -1, 0, 0},
        {{0}, -1, 0, 0},
        {{}, -1, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ts.size());
        QxsFrameNetStat stat(0);
        long long now = 0;
        for (unsigned int ts : c.ts)
        {
            now += 100;
            stat.UpdateStatis(ts, 500, now, now + 10, 0);
        }
        unsigned long kbps = 1;
        unsigned int end_ts = 1;
        unsigned int interval = 1;
        EXPECT_EQ(stat.CollectStatisRate(kbps, end_ts, interval), c.result);
        EXPECT_EQ(end_ts, c.end_ts);
        EXPECT_EQ(interval, c.interval);
    }
    QxsFrameNetStat same_time(0);
    same_time.UpdateStatis(0, 500, 100, 100, 0);
    same_time.UpdateStatis(9000, 500, 100, 100, 0);
    EXPECT_EQ(same_time.GetBitRate(1000), 0u); // no duration
}

TEST(Jitter, PlainFormKeepsTheSmallestTransit)
{
    QxsJitterComputing j;
    j.IncomingTime(1000, 900, 4); // transit 100: the base
    j.IncomingTime(2040, 1900, 4); // 140: jit 40
    EXPECT_EQ(j.GetJitter(), 40u);
    j.IncomingTime(3080, 3000, 4); // 80: new base, jit 0, averaged
    EXPECT_EQ(j.GetJitter(), 30u);
    j.IncomingTime(4120, 4000, 4); // 120: jit 40 over the new base
    EXPECT_EQ(j.GetJitter(), static_cast<unsigned long>((30.0f * 3 + 40) / 4));
    // The sender clock wraps: transit stays the 32-bit difference.
    QxsJitterComputing w;
    w.IncomingTime(0x100000010LL, 0xFFFFFFF0u, 1);
    w.IncomingTime(0x100000030LL, 0x00000010u, 1);
    EXPECT_EQ(w.GetJitter(), 0u);
}

TEST(Jitter, EnhancedFormIgnoresSteadyDriftAndSeesSpikes)
{
    QxsEnhancedJitterStatis steady;
    for (int i = 0; i < 200; ++i)
        steady.IncomingTime(10000 + i * 40, static_cast<unsigned int>(i * 40), 12);
    EXPECT_EQ(steady.GetJitter(), 0u);

    QxsEnhancedJitterStatis spike;
    for (int i = 0; i < 60; ++i)
        spike.IncomingTime(10000 + i * 40, static_cast<unsigned int>(i * 40), 12);
    spike.IncomingTime(10000 + 60 * 40 + 50, 60 * 40, 12);
    EXPECT_EQ(spike.GetJitter(), 50u);
}

TEST(LossStatis, WindowSkipsTheNewestFramesAndCountsDuplicates)
{
    QxsLossRateStat loss;
    unsigned short seq = 100;
    long long now = 0;
    // 10 frames of 5 media packets; frame 3 loses one packet, frame 5 gets a duplicate.
    for (unsigned int f = 0; f < 10; ++f)
    {
        for (int p = 0; p < 5; ++p, ++seq)
        {
            if (f == 3 && p == 2)
                continue;
            loss.UpdateSequInfo(f * 3000, seq, false, 0, now += 5, 1000);
            if (f == 5 && p == 1)
                loss.UpdateSequInfo(f * 3000, seq, false, 0, now, 1000);
        }
        loss.UpdateSequInfo(f * 3000, 0, true, 1, now, 1000); // one FEC packet
    }
    unsigned int latest = 0;
    unsigned int interval = 0;
    unsigned long packets = 0;
    unsigned long expected = 0;
    unsigned long received = 0;
    loss.CollectRecvPktsInfo(latest, interval, packets, expected, received);
    // The newest frame (6 packets) is left out; frames 0..8 count.
    EXPECT_EQ(latest, 8u * 3000);
    EXPECT_EQ(interval, 8u * 3000);
    EXPECT_EQ(expected, 45u);
    EXPECT_EQ(received, 45u); // 44 distinct plus the duplicate
    EXPECT_EQ(packets, 45u + 9);
}

TEST(LossStatis, SkipsUntilMoreThanThreePackets)
{
    struct Case
    {
        const char* name;
        std::vector<int> newest_sizes; // packets of the newest frames, newest last
        unsigned int latest;
    };
    const Case cases[] = {
        {"2 and 1: three newest frames left out", {2, 1}, 17u * 3000},
        {"4: only the newest left out", {4}, 18u * 3000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QxsLossRateStat loss;
        unsigned short seq = 0;
        long long now = 0;
        unsigned int f = 0;
        for (; f < 19; ++f)
            for (int p = 0; p < 3; ++p)
                loss.UpdateSequInfo(f * 3000, seq++, false, 0, now += 5, 100);
        for (int n : c.newest_sizes)
        {
            for (int p = 0; p < n; ++p)
                loss.UpdateSequInfo(f * 3000, seq++, false, 0, now += 5, 100);
            ++f;
        }
        unsigned int latest = 0;
        unsigned int interval = 0;
        unsigned long packets = 0;
        unsigned long expected = 0;
        unsigned long received = 0;
        loss.CollectRecvPktsInfo(latest, interval, packets, expected, received);
        EXPECT_EQ(latest, c.latest);
    }
}

TEST(LossStatis, RestartsAndWrapAround)
{
    struct Case
    {
        const char* name;
        unsigned short jump;
        long long gap;
        bool reset;
    };
    const Case cases[] = {
        {"998 after", 998, 10, false},
        {"999 after (distance 1000)", 999, 10, true},
        {"2001 ms later", 1, 2001, true},
        {"backwards by 999", static_cast<unsigned short>(-999), 10, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QxsLossRateStat loss;
        loss.UpdateSequInfo(0, 500, false, 0, 1000, 100);
        loss.UpdateSequInfo(3000, static_cast<unsigned short>(500 + c.jump), false, 0, 1000 + c.gap, 100);
        EXPECT_EQ(loss.GetItemCount(), c.reset ? 1u : 2u);
    }
    // One frame across the wrap: 65534 .. 1 is 4 sequence numbers; 16 frames
    // of 4 reach the 15 expected packets a window needs.
    QxsLossRateStat wrap;
    unsigned short seq = 65534;
    for (unsigned int f = 0; f < 6; ++f)
        for (int p = 0; p < 4; ++p)
            wrap.UpdateSequInfo(f * 3000, seq++, false, 0, 10 * f + p, 100);
    unsigned long expected = 0;
    unsigned long received = 0;
    wrap.GetSequsInfoStatis(expected, received);
    EXPECT_EQ(expected, 20u); // frames 0..4, the newest left out
    EXPECT_EQ(received, 20u);
    QxsLossRateStat::FrameSequInfo frame(0, 65534, false, 0, 0, 10);
    frame.Update(0, 1, false, 0, 1, 10);
    EXPECT_EQ(frame._end_sequ, 1);
    EXPECT_EQ(frame.GetAllRecvedPkts(), 2u);
}

TEST(LossStatis, ShortWindowsAndBitRate)
{
    QxsLossRateStat loss;
    long long now = 0;
    unsigned short seq = 0;
    for (unsigned int f = 0; f < 7; ++f)
        for (int p = 0; p < 3; ++p)
            loss.UpdateSequInfo(f * 3000, seq++, false, 0, now += 10, 1000);
    unsigned long expected = 1;
    unsigned long received = 1;
    // The two newest frames are left out (3 skipped packets are not more
    // than 3): 15 expected over frames 0..4.
    loss.GetSequsInfoStatis(expected, received);
    EXPECT_EQ(expected, 15u);
    QxsLossRateStat short_window;
    for (unsigned int f = 0; f < 5; ++f)
        for (int p = 0; p < 3; ++p)
            short_window.UpdateSequInfo(f * 3000, seq++, false, 0, now += 10, 1000);
    short_window.GetSequsInfoStatis(expected, received); // 9 expected: too few
    EXPECT_EQ(expected, 0u);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(short_window.GetBitRate(), 0u); // 140 ms of frames

    QxsLossRateStat rate;
    for (unsigned int f = 0; f < 20; ++f)
        rate.UpdateSequInfo(f * 9000, static_cast<unsigned short>(f), false, 0, 1000 + f * 100, 1250);
    // Newest last packet at 2,900; walking back stops at the frame 1,600 ms older.
    EXPECT_EQ(rate.GetBitRate(), 17u * 1250 * 8000 / 1600);
}
} // namespace
