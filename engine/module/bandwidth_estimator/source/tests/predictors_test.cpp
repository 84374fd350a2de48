// The predictors of the send-side calculation: classifiers and recorders,
// increase pacing, learning, the receive-rate filter, and the loss and delay
// estimators replayed from scripted reports on a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "QxsLocalRateCalculation.h"

namespace
{
TEST(StatusStatis, CountsLevelsAndTrend)
{
    QxsStatusStatis s;
    s.Update(35, 60, 120, 5); // level 7, first sample
    s.Update(40, 60, 120, 5); // level 8: rising, not very good (40 >= 12)
    EXPECT_EQ(s.GetGoodNums(), 2u);
    EXPECT_EQ(s.GetIncreasTimes(), 1u);
    s.Update(10, 60, 120, 5); // very good: the trend restarts
    EXPECT_EQ(s.GetIncreasTimes(), 0u);
    EXPECT_EQ(s.GetDecreaseCycles(), 1u);
    s.Update(70, 60, 120, 5);
    EXPECT_EQ(s.GetBalancedNums(), 1u);
    EXPECT_EQ(s.GetGoodNums(), 0u);
    s.Update(130, 60, 120, 0); // divisor 0 counts as 1
    EXPECT_EQ(s.GetCongestedNums(), 1u);
    EXPECT_EQ(s.GetIncreasTimes(), 2u);
}

TEST(TrendRecorder, EpisodeEndsAtTheSecondLowSample)
{
    QxsTrendRecorder t;
    const std::vector<unsigned long> feed = {6, 7, 2, 6};
    long long now = 0;
    for (unsigned long v : feed)
        t.Update(v, now += 1000, 5, 3);
    EXPECT_EQ(t.GetRecordedCount(), 3u);
    EXPECT_TRUE(t.RecordedElapsed(now, 2999));
    EXPECT_FALSE(t.RecordedElapsed(now, 3000));
    t.Update(2, now += 1000, 5, 3);
    EXPECT_EQ(t.GetRecordedCount(), 0u);
    EXPECT_FALSE(t.RecordedElapsed(now, 0));
}

TEST(RateComputeOpt, SpacesOperations)
{
    QxsRateComputeOpt o;
    EXPECT_TRUE(o.CouldOpt(100, 8000, 0));
    EXPECT_FALSE(o.CouldOpt(8099, 8000, 0));
    EXPECT_TRUE(o.CouldOpt(8100, 8000, 0));
    o.Reset(10000);
    EXPECT_FALSE(o.CouldOpt(10500, 8000, 1000)); // the first waits for its own delay
    EXPECT_TRUE(o.CouldOpt(11000, 8000, 1000));
    EXPECT_EQ(o.GetOpts(), 1u);
}

TEST(IncreasePacing, SilentAfterResetThenAlternates)
{
    QxsBandWidthIncreaseOpt inc(0);
    EXPECT_EQ(inc.ResetStatus(1000, true), 0);
    for (long long t = 1000; t <= 11000; t += 500)
        ASSERT_EQ(inc.CouldIncrease(t, 2000, 3, 10000), 0) << t;
    EXPECT_EQ(inc.CouldIncrease(11001, 2000, 3, 10000), 1);
    // Further grants need more than 3 requests and 2 s, or 8 s whatever the count.
    EXPECT_EQ(inc.CouldIncrease(13500, 2000, 3, 10000), 0);
    EXPECT_EQ(inc.CouldIncrease(13600, 2000, 3, 10000), 0);
    EXPECT_EQ(inc.CouldIncrease(13700, 2000, 3, 10000), 0);
    EXPECT_EQ(inc.CouldIncrease(13800, 2000, 3, 10000), 2);
    EXPECT_EQ(inc.CouldIncrease(21801, 2000, 3, 10000), 1);
    EXPECT_EQ(inc.GetIncreaseCycles(), 3u);
    EXPECT_EQ(inc.ResetStatus(22000, false), 2);
}

TEST(NetLearning, CredibilityAndExpectedRate)
{
    QxsNetLearning l;
    l.InputSample(1000000);
    for (int i = 0; i < 4; ++i)
        l.InputSample(1000000); // inside the region: credibility grows
    EXPECT_EQ(l.GetCredibility(), 5u);
    EXPECT_EQ(l.GetExpected(), 1000000u);
    l.InputSample(2000000); // far above: 5 >> 2 = 1, the sample is taken whole
    EXPECT_EQ(l.GetCredibility(), 1u);
    EXPECT_EQ(l.GetExpected(), 2000000u);
    for (int i = 0; i < 8; ++i)
        l.InputSample(2000000);
    l.InputSample(1000000); // far below: 9 >> 1 = 4 > 2, blended
    EXPECT_EQ(l.GetCredibility(), 4u);
    EXPECT_EQ(l.GetExpected(), 2000000u / 5 * 4 + 1000000u / 5);
}

TEST(RecvRateFilter, FollowsFallsRisesAndCollapses)
{
    QxsRecvRateFilter f;
    f.RecvRate(1000000, 0);
    f.RecvRate(950000, 100);
    EXPECT_EQ(f.GetFilteredRecvRate(), 1000000u / 3 * 2 + 950000u / 3);
    const unsigned long before = f.GetFilteredRecvRate();
    f.RecvRate(before + 5000, 200); // within 5,120: unchanged
    EXPECT_EQ(f.GetFilteredRecvRate(), before);
    f.Reset(1000000);
    for (long long t = 1000; t <= 7000; t += 1200)
        f.RecvRate(50000, t); // six samples below a tenth, over more than 5 s
    EXPECT_EQ(f.GetFilteredRecvRate(), 50000u);
}

QxsNetStatInfo Report(unsigned long loss, unsigned long rtt = 50, unsigned long jitter = 10,
                      unsigned long send = 1000000, unsigned long recv = 1000000)
{
    QxsNetStatInfo s;
    s._loss = loss;
    s._rtt = rtt;
    s._jitter = jitter;
    s._send_rate = send;
    s._recv_rate = recv;
    return s;
}

TEST(LossEstimator, HeavyLossCongestsAndDecreases)
{
    QxsRateEstimateByLoss est;
    est.SetPrivateCapset();
    long long now = 0;
    for (int i = 0; i < 6; ++i)
        est.UpdateLoss(Report(0), now += 1000, 0);
    EXPECT_TRUE(est.IsGood());
    // Loss above the congestion limit (15 with no headroom and no decrease).
    est.UpdateLoss(Report(20), now += 1000, 0);
    ASSERT_TRUE(est.IsCongested());
    // rr = evaluated: base 900,000, old/12*11 = 916,663, the smaller wins.
    EXPECT_EQ(est.DecreaseRate(now, 1000000, 1000000, 1000000), 900000u);
    // The decrease is consumed: a second call keeps the rate.
    EXPECT_EQ(est.DecreaseRate(now, 900000, 900000, 900000), 900000u);
}

TEST(LossEstimator, WithoutReceiveRateCutsByLoss)
{
    QxsRateEstimateByLoss est; // no private capability: two congested samples suffice
    long long now = 0;
    est.UpdateLoss(Report(12), now += 1000, 0);
    EXPECT_FALSE(est.IsCongested());
    est.UpdateLoss(Report(12), now += 1000, 0);
    ASSERT_TRUE(est.IsCongested());
    // rr 0: limit = max(sr, evt)/100*(100-12) = 880,000 < evt.
    EXPECT_EQ(est.DecreaseRate(now, 1000000, 1000000, 0), 880000u);
}

TEST(LossEstimator, LeavesCongestionAfterLastingGoodReports)
{
    QxsRateEstimateByLoss est;
    est.SetPrivateCapset();
    long long now = 0;
    est.UpdateLoss(Report(40), now += 1000, 0);
    ASSERT_TRUE(est.IsCongested());
    for (int i = 0; i < 6 && est.IsCongested(); ++i)
        est.UpdateLoss(Report(0), now += 1000, 0);
    EXPECT_TRUE(est.IsGood());
}

TEST(DelayPredictor, ThresholdsFollowTheMinimumRtt)
{
    struct Case
    {
        unsigned long min_rtt;
        unsigned long congested_at;
        unsigned long balanced_at;
    };
    const Case cases[] = {{150, 300, 225}, {300, 600, 400}, {600, 1100, 800}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.min_rtt);
        QxsNetPredictByJittAndRtt p;
        p.UpdateParas(Report(0, c.min_rtt), 0);
        p.UpdateParas(Report(0, c.congested_at), 1000);
        EXPECT_EQ(p.RttStatus().GetCongestedNums(), 1u);
        p.UpdateParas(Report(0, c.congested_at - 1), 2000);
        EXPECT_EQ(p.RttStatus().GetBalancedNums(), 1u);
        p.UpdateParas(Report(0, c.balanced_at - 1), 3000);
        EXPECT_EQ(p.RttStatus().GetGoodNums(), 1u);
        EXPECT_EQ(p.GetMinRTT(), c.min_rtt);
    }
}

TEST(DelayPredictor, WithoutPrivateCapsetCutsBySendRate)
{
    QxsNetPredictByJittAndRtt p;
    p.UpdateParas(Report(0, 400, 10, 1000000), 0);
    p.UpdateParas(Report(0, 3100, 10, 1000000), 1000);
    // RTT above 6 x max(min RTT, 500): a third of the send rate, kept as the
    // first decrease of the episode.
    EXPECT_EQ(p.DecreaseBandWidth(1000, 1000000, 0), 333333u);
    // The next one within 3 s keeps the rate.
    EXPECT_EQ(p.DecreaseBandWidth(2000, 333333, 0), 333333u);
}

TEST(DelayPredictor, RttSpikesMarkCongestionWithoutPrivateCapset)
{
    QxsNetPredictByJittAndRtt p;
    const std::vector<unsigned long> rtts = {100, 100, 400, 500};
    std::vector<bool> seen;
    long long now = 0;
    for (unsigned long r : rtts)
    {
        p.UpdateParas(Report(0, r), now += 1000);
        seen.push_back(p.IsCongested());
    }
    EXPECT_EQ(seen, (std::vector<bool>{false, false, false, true}));
}
} // namespace
