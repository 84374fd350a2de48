// The send-side calculation against a peer that reports only receiver
// reports (loss, jitter, round trip): a queue that fills and stays full
// lowers the rate below what the link delivered, and asks for nothing more
// while the sender comes down and the queue drains; jitter is no queue; and
// loss that lasts lowers it in steps to a floor. Reports on a fake clock.
#include <gtest/gtest.h>

#include "QxsLocalRateCalculation.h"

namespace link_reaction
{
QxsNetStatInfo RrReport(unsigned long send, unsigned long rtt, unsigned long loss)
{
    QxsNetStatInfo s;
    s._rtt = rtt;
    s._jitter = 5;
    s._loss = loss;
    s._send_rate = send;
    return s;
}

QxsBandwidthConfigureInfo RrCfg(unsigned long max)
{
    QxsBandwidthConfigureInfo c;
    c._cfged_min_rate = 49152;
    c._cfged_max_rate = max;
    return c;
}

// A clean second of reports at the maximum: the smallest round trip is 20 ms.
void CleanStart(QxsBandWidthCalculation& calc, long long& now)
{
    for (int i = 0; i < 5; ++i, now += 1000)
        calc.UpdateNetworkInfo(RrReport(1200000, 20, 0), now);
}
} // namespace link_reaction

using namespace link_reaction;

TEST(LinkReaction, AStandingQueueLowersTheRateBelowWhatTheLinkDelivered)
{
    struct Case
    {
        const char* what;
        unsigned long firstRtt; // a report before, 0 for none
        unsigned long rtt;      // with the queue
        unsigned long loss;     // tail drops of the full queue
        unsigned long atMost;
    };
    // 1.2 Mbit/s into a slower link, reports a second apart.
    const Case cases[] = {
        // Overflowing at once: the loss tells what the link carried (80 %),
        // the margin for a queue of 600 ms is 30 %.
        {"a full queue of 600 ms that drops 20 %", 0, 620, 20, 1200000 / 100 * 80 / 100 * 70},
        // Seen twice, growing by 200 ms over a second: 1/1.2 got through;
        // the margin for a queue of 400 ms is 25 %.
        {"a queue growing from 200 to 400 ms without loss", 220, 420, 0, 1200000 * 1000 / 1200 / 100 * 75},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        QxsBandWidthCalculation calc(RrCfg(1200000), 0);
        long long now = 1000;
        CleanStart(calc, now);
        // Jitter of 100 ms and a report without a round trip are no queue.
        calc.UpdateNetworkInfo(RrReport(1200000, 120, 0), now += 1000);
        calc.UpdateNetworkInfo(RrReport(1200000, 120, 0), now += 1000);
        calc.UpdateNetworkInfo(RrReport(1200000, 0, 0), now += 1000);
        ASSERT_EQ(calc.GetEvaluatedBandWidth(), 1200000u);
        if (c.firstRtt != 0)
            calc.UpdateNetworkInfo(RrReport(1200000, c.firstRtt, 0), now += 1000);
        calc.UpdateNetworkInfo(RrReport(1200000, c.rtt, c.loss), now += 1000);
        const unsigned long first = calc.GetEvaluatedBandWidth();
        EXPECT_LE(first, c.atMost);
        EXPECT_GE(first, c.atMost * 9 / 10) << "no deeper than the link's own rate less the margin";
        EXPECT_EQ(calc.GetNetworkStatus(), QXS_NET_STATUS_CONGESTED);
        EXPECT_TRUE(calc.IsNetOnceBad());
        // Before the lower rate can show in the round trip, the same queue
        // asks for nothing more.
        calc.UpdateNetworkInfo(RrReport(1200000, c.rtt, 0), now += 300);
        EXPECT_EQ(calc.GetEvaluatedBandWidth(), first);
        // The sender keeps to it and the queue drains: nothing more.
        calc.UpdateNetworkInfo(RrReport(first, c.rtt, 0), now += 1000);
        calc.UpdateNetworkInfo(RrReport(first, c.rtt / 3, 0), now += 3000);
        EXPECT_EQ(calc.GetEvaluatedBandWidth(), first);
    }
}

TEST(LinkReaction, LastingLossStepsTheRateDownToAFloorAndItRisesWhenLossEnds)
{
    // Ten percent of random loss reported once a second. Reported as 9 and
    // 11 in turn, it never reaches the loss estimator's congestion level
    // twice in a row; with 10 to 13 it does at once, and the estimator then
    // stays congested without a decision of its own at that loss.
    struct Case
    {
        const char* what;
        unsigned long losses[2];
    };
    const Case cases[] = {{"9 and 11 in turn", {9, 11}}, {"10 and 13 in turn", {13, 10}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        QxsBandWidthCalculation calc(RrCfg(1200000), 0);
        long long now = 1000;
        CleanStart(calc, now);
        unsigned long lowest = calc.GetEvaluatedBandWidth();
        unsigned long at14s = 0;
        for (int i = 0; i < 40; ++i, now += 1000)
        {
            calc.UpdateNetworkInfo(RrReport(calc.GetEvaluatedBandWidth(), 20, c.losses[i % 2]), now);
            lowest = std::min(lowest, calc.GetEvaluatedBandWidth());
            if (i == 14)
                at14s = calc.GetEvaluatedBandWidth();
        }
        EXPECT_LE(at14s, 1200000u * 3 / 4) << "within a few seconds of lasting";
        EXPECT_EQ(lowest, 1200000u / 4) << "a quarter of the maximum at the lowest";
        // The loss ends: the rate climbs again.
        for (int i = 0; i < 60; ++i, now += 1000)
            calc.UpdateNetworkInfo(RrReport(calc.GetEvaluatedBandWidth(), 20, 0), now);
        EXPECT_GT(calc.GetEvaluatedBandWidth(), lowest * 3 / 2);
    }
}

TEST(LinkReaction, AQueuesOwnOverflowLossIsNotCutForAgainAndTheRateSettlesWhenItDrains)
{
    // What a 1.2 Mbit/s sender meets at a cap that leaves it about 225
    // kbit/s, as reported a second apart: the queue fills and drops (most
    // packets of that second), the sender comes down to the queue's rate,
    // the queue drains over a few reports and the loss ends with it. The
    // loss estimator's average stays up for seconds after.
    QxsBandWidthCalculation calc(RrCfg(1200000), 0);
    long long now = 1000;
    CleanStart(calc, now);
    calc.UpdateNetworkInfo(RrReport(1200000, 20, 17), now += 1000); // the queue starts to drop
    calc.UpdateNetworkInfo(RrReport(950000, 590, 75), now += 1000);
    const unsigned long cut = calc.GetEvaluatedBandWidth();
    // Delivered: 950 kbit/s less 75 %; the margin for a queue of 570 ms is 30 %.
    ASSERT_LE(cut, 950000u / 100 * 25 / 100 * 70);
    struct Report
    {
        unsigned long rtt, loss;
    };
    const Report after[] = {{600, 68}, {600, 60}, {460, 0}, {260, 0}, {150, 0}, {45, 0}, {22, 0}, {22, 0},
                            {21, 0},   {22, 0},   {21, 0},  {22, 0},  {21, 0},  {22, 0}, {21, 0}};
    unsigned long lowest = cut;
    for (const Report& r : after)
    {
        calc.UpdateNetworkInfo(RrReport(calc.GetEvaluatedBandWidth(), r.rtt, r.loss), now += 1000);
        lowest = std::min(lowest, calc.GetEvaluatedBandWidth());
    }
    EXPECT_EQ(lowest, cut) << "the queue's loss lowered the rate a second time";
    // Drained, the rate settles at the delivered rate less 15 % at least,
    // and climbs from there while the reports stay clean (the link
    // carries what is sent: RateStates follows a modelled link).
    const unsigned long settle = 950000u / 100 * 25 / 100 * 85;
    EXPECT_GE(calc.GetEvaluatedBandWidth(), settle * 95 / 100);
}

TEST(LinkReaction, AStartTheLinkDidNotCarryFallsAtTheFirstLossyReport)
{
    // A peer that reports every 5 s; the picture asks for little of the
    // 1.2 Mbit/s the rate starts at, but its key frames go out at that rate.
    struct Case
    {
        const char* what;
        unsigned long confirmAt; // a clean report sent at this rate first, 0 for none
        unsigned long sent, rtt, loss;
        unsigned long atMost; // 0: the rate stays at the maximum
    };
    const Case cases[] = {
        // What got through less the 27 % margin of a 450 ms queue (the
        // round trip's smallest is not known yet: all of it counts).
        {"key frames lost in a queue of 450 ms", 0, 250000, 450, 5, 250000 / 100 * 95 / 100 * 73},
        {"key frames lost without a queue", 0, 200000, 40, 6, 200000 / 100 * 94 / 100 * 85},
        {"a clean report of little sent confirms nothing", 200000, 250000, 450, 5,
         250000 / 100 * 95 / 100 * 73},
        // A moving picture sends the whole start into a slower link: the
        // queue overflows at once. A quarter got through, less half for the
        // queue of a second to drain beside the call's sound.
        {"the whole start sent into a full queue", 0, 1200000, 1140, 75, 1200000 / 100 * 25 / 100 * 50},
        // A queue of 600 ms: the margin starts at 30 % (the loss is counted
        // in packets, the overflow drops the full ones first) and grows by
        // the queue's 435 ms beyond a short one.
        {"the whole start sent into a queue of 600 ms", 0, 1200000, 585, 73, 1200000 / 100 * 27 / 100 * 53},
        // A long path's loss, the whole start sent: no overflow (a start
        // several times the link loses most of it), the lasting margin of
        // its 200 ms round trip, and no drain.
        {"a long path's loss at the start", 0, 1200000, 200, 4, 1200000 / 100 * 96 / 100 * 83},
        // Random loss on a rate in use is the lasting-loss rule's.
        {"loss while the rate is in use", 0, 1200000, 20, 5, 0},
        {"loss of little sent once the rate was carried", 1100000, 250000, 30, 5, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        QxsBandWidthCalculation calc(RrCfg(1200000), 0);
        long long now = 5000;
        if (c.confirmAt != 0)
            calc.UpdateNetworkInfo(RrReport(c.confirmAt, 20, 0), now += 5000);
        ASSERT_EQ(calc.GetEvaluatedBandWidth(), 1200000u);
        calc.UpdateNetworkInfo(RrReport(c.sent, c.rtt, c.loss), now += 5000);
        const unsigned long rate = calc.GetEvaluatedBandWidth();
        if (c.atMost == 0)
        {
            EXPECT_EQ(rate, 1200000u);
            continue;
        }
        const bool drains = c.sent >= 600000 && c.loss >= 20;
        if (drains)
        {
            // A start that filled the queue first drains it at half the
            // rate it is to settle at.
            EXPECT_LE(rate, c.atMost / 2);
            EXPECT_GE(rate, c.atMost * 9 / 20);
            EXPECT_TRUE(calc.IsNetOnceBad()) << "the sender paces to it";
            continue;
        }
        EXPECT_LE(rate, c.atMost);
        EXPECT_GE(rate, c.atMost * 9 / 10);
        EXPECT_TRUE(calc.IsNetOnceBad()) << "the sender paces to it";
        // The next report of the same queue, before the lower rate shows, is
        // no second start: the other rules judge it.
        calc.UpdateNetworkInfo(RrReport(c.sent / 2, c.rtt, c.loss), now += 5000);
        EXPECT_GE(calc.GetEvaluatedBandWidth(), rate / 2);
    }
}

TEST(LinkReaction, AStartThatFilledTheQueueDrainsItAndSettlesWhenAReportShowsItGone)
{
    // A moving picture sends the whole 1.2 Mbit/s start into a link that
    // carries about 300; the peer reports every 5 s (a report a second
    // after the cut, from a peer that reports more often, still shows the
    // queue). Cut at the first report, the rate stays at the drain rate
    // until a report shows the queue gone, whatever loss that report still
    // counts, and then settles at what the cut chose.
    const unsigned long settle = 1200000u / 100 * 25 / 100 * 50;
    struct Case
    {
        const char* what;
        unsigned long rtt, loss; // the report after the drain could show
        bool settles;
    };
    const Case cases[] = {
        {"the queue gone, its loss still counted", 60, 30, true},
        {"the queue gone and no loss", 40, 0, true},
        // Still a queue at half the rate: the link is slower than the first
        // report said, and the other rules go on from the drain rate.
        {"a queue still standing", 900, 40, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        QxsBandWidthCalculation calc(RrCfg(1200000), 0);
        long long now = 5000;
        calc.UpdateNetworkInfo(RrReport(1200000, 1140, 75), now);
        const unsigned long drain = calc.GetEvaluatedBandWidth();
        ASSERT_LE(drain, settle / 2);
        calc.UpdateNetworkInfo(RrReport(drain, 1100, 70), now + 1000);
        EXPECT_EQ(calc.GetEvaluatedBandWidth(), drain) << "a report from under the same queue";
        calc.UpdateNetworkInfo(RrReport(drain, c.rtt, c.loss), now += 5000);
        if (c.settles)
        {
            EXPECT_GE(calc.GetEvaluatedBandWidth(), settle * 9 / 10);
            EXPECT_LE(calc.GetEvaluatedBandWidth(), settle);
            // The loss the drained report counted lowers nothing later.
            calc.UpdateNetworkInfo(RrReport(calc.GetEvaluatedBandWidth(), c.rtt, 0), now += 5000);
            EXPECT_GE(calc.GetEvaluatedBandWidth(), settle * 9 / 10);
        }
        else
        {
            EXPECT_LE(calc.GetEvaluatedBandWidth(), drain);
        }
    }
    // A peer's report of a round trip no queue holds (about 49 days) stops
    // nothing for longer than a queue's longest.
    QxsBandWidthCalculation calc(RrCfg(1200000), 0);
    calc.UpdateNetworkInfo(RrReport(1200000, 4200000000ul, 75), 5000);
    ASSERT_LT(calc.GetEvaluatedBandWidth(), 1200000u);
    calc.UpdateNetworkInfo(RrReport(calc.GetEvaluatedBandWidth(), 40, 0), 5000 + 10000);
    EXPECT_GT(calc.GetEvaluatedBandWidth(), 1200000u / 100 * 25 / 100 * 50 / 2) << "settled after the drain";
}
