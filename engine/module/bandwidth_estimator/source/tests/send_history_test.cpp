// What the link carried of a stream between two receiver reports, from the
// sender's own record of what it sent: the packets after the earlier
// report's highest sequence number up to the later one's, less those the
// cumulative count says were lost, over the time between their sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "send_history.h"

namespace
{
struct ReportBlock
{
    uint32_t highest;
    uint32_t lost;
};

struct Case
{
    std::string name;
    uint16_t firstSeq;
    int packets; // sent 10 ms apart, 1000 bytes each
    std::vector<ReportBlock> reports;
    unsigned long carried; // what the last report says, bit/s
    long long since;       // when the span's first packet was sent (checked when carried)
};

// 1000 bytes every 10 ms: 800 kbit/s.
const Case kCases[] = {
    {"all_through", 0, 200, {{20, 0}, {120, 0}}, 800000, 200},
    {"a_fifth_lost", 0, 200, {{20, 3}, {120, 23}}, 640000, 200},
    {"all_lost_is_nothing_carried", 0, 200, {{20, 0}, {120, 100}}, 0, 200},
    // The receiver's count of cycles goes on past the 16-bit number.
    {"across_the_wrap", 65500, 200, {{65520, 0}, {65536 + 84, 0}}, 800000, 200},
    // Duplicates count against the cumulative loss: it may fall.
    {"loss_count_falls", 0, 200, {{20, 9}, {120, 7}}, 800000, 200},
    {"first_report_tells_nothing", 0, 200, {{120, 0}}, 0, 0},
    {"same_highest_again", 0, 200, {{120, 0}, {120, 0}}, 0, 0},
    {"span_too_short", 0, 200, {{100, 0}, {110, 0}}, 0, 0},
    // Numbers never sent, or sent too long ago to be kept.
    {"never_sent", 0, 200, {{20, 0}, {500, 0}}, 0, 0},
    {"forgotten", 0, 1500, {{20, 0}, {1400, 0}}, 0, 0},
};

class SendHistoryCases : public ::testing::TestWithParam<Case>
{
};

TEST_P(SendHistoryCases, TheLastReportTellsWhatTheLinkCarried)
{
    const Case& c = GetParam();
    QxsSendHistory history;
    for (int i = 0; i < c.packets; ++i)
        history.OnSent(static_cast<uint16_t>(c.firstSeq + i), 10LL * i, 1000);
    unsigned long carried = 0;
    long long since = -1;
    for (const ReportBlock& r : c.reports)
        carried = history.OnReport(r.highest, r.lost, &since);
    EXPECT_EQ(carried, c.carried);
    if (c.carried != 0)
    {
        EXPECT_EQ(since, c.since);
    }
}

INSTANTIATE_TEST_SUITE_P(SendHistory, SendHistoryCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });
} // namespace

// The span follows the packets' own send times, not the reports' pace: a
// burst sent fast and a pause do not count as the link's rate.
TEST(SendHistory, TheRateIsOverTheSendTimesOfTheTwoReportsPackets)
{
    QxsSendHistory history;
    // 50 packets at 1 ms, then a second of nothing, then 50 at 1 ms.
    for (int i = 0; i < 50; ++i)
        history.OnSent(static_cast<uint16_t>(i), i, 1200);
    for (int i = 50; i < 100; ++i)
        history.OnSent(static_cast<uint16_t>(i), 1000 + i, 1200);
    EXPECT_EQ(history.OnReport(10, 0), 0u);
    long long since = 0, until = 0;
    // Packets 11 to 90 (80 of them) sent from 10 ms to 1090 ms.
    EXPECT_EQ(history.OnReport(90, 0, &since, &until), 80u * 1200 * 8 * 1000 / 1080);
    EXPECT_EQ(since, 10);
    EXPECT_EQ(until, 1090);
}

// A queue that counts bytes drops what no longer fits in it, and so keeps a
// frame's short packets more often than its full ones: taken that way, what
// got through of an overflow is read near what the link carried, not at the
// mean length of what was lost. The two overflows are recorded calls with baresip over
// capped links, each span of so many full packets (1150 bytes) and short
// ones, sent evenly; what the link carried of the video is the cap less the
// call's sound that got through (its own report), at the video's lengths.
struct Overflow
{
    const char* name;
    int full, shortOnes;
    unsigned int shortBytes;
    long long spanMs;
    uint32_t lost;
    double linkCarried; // bit/s of the video
};

class SendHistoryOverflows : public ::testing::TestWithParam<Overflow>
{
};

TEST_P(SendHistoryOverflows, WhatGotThroughIsReadNearWhatTheLinkCarried)
{
    const Overflow& o = GetParam();
    QxsSendHistory history;
    const int packets = o.full + o.shortOnes;
    history.OnSent(0, 0, 1150);
    EXPECT_EQ(history.OnReport(0, 0), 0u);
    // A short packet after every few full ones, as frames end.
    const int every = packets / o.shortOnes;
    for (int i = 1; i <= packets; ++i)
        history.OnSent(static_cast<uint16_t>(i), o.spanMs * i / packets,
                       i % every == 0 && i / every <= o.shortOnes ? o.shortBytes : 1150);
    unsigned long shortKept = 0;
    const double carried = static_cast<double>(
        history.OnReport(static_cast<uint32_t>(packets), o.lost, nullptr, nullptr, &shortKept));
    EXPECT_LE(static_cast<double>(shortKept), o.linkCarried * 1.1);
    EXPECT_GE(static_cast<double>(shortKept), o.linkCarried * 0.9);
    // At the packets' mean length, a fifth more or over.
    EXPECT_GT(carried, o.linkCarried * 1.15);
}

// Both ways 300 kbit/s, the sound 20 % lost beside the video; one way 400
// kbit/s, the sound 11 % lost.
const Overflow kOverflows[] = {
    {"cap_300_both_ways", 619, 130, 360, 4984, 580, 222000},
    {"cap_400_one_way", 640, 125, 281, 5004, 534, 311000},
};
INSTANTIATE_TEST_SUITE_P(SendHistory, SendHistoryOverflows, ::testing::ValuesIn(kOverflows),
                         [](const ::testing::TestParamInfo<Overflow>& p) { return p.param.name; });
