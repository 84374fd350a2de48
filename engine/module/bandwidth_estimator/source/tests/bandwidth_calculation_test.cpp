// The send-side calculation replayed from scripted peer reports on a fake
// clock: start rates, paced increases, loss and delay decreases, REMB as a
// ceiling, capacity results and the forced-FEC handshake of a private peer.
#include <gtest/gtest.h>

#include <vector>

#include "QxsLocalRateCalculation.h"

namespace
{
QxsNetStatInfo Good(unsigned long send, unsigned long recv = 0, unsigned long remb = 0)
{
    QxsNetStatInfo s;
    s._rtt = 40;
    s._jitter = 5;
    s._loss = 0;
    s._send_rate = send;
    s._recv_rate = recv;
    s._remb_rate = remb;
    return s;
}

QxsBandwidthConfigureInfo Cfg(unsigned long max)
{
    QxsBandwidthConfigureInfo c;
    c._cfged_min_rate = 49152;
    c._cfged_max_rate = max;
    return c;
}

TEST(BandwidthCalculation, StartsAtTheMaximum)
{
    EXPECT_EQ(QxsBandWidthCalculation(Cfg(0), 0).GetEvaluatedBandWidth(), 8388608u);
    EXPECT_EQ(QxsBandWidthCalculation(Cfg(2000000), 0).GetEvaluatedBandWidth(), 2000000u);
}

TEST(BandwidthCalculation, RateStaysBetweenFloorAndCeiling)
{
    QxsBandWidthCalculation calc(Cfg(2000000), 0);
    EXPECT_TRUE(calc.ForceResetNetRate(1000));
    EXPECT_EQ(calc.GetEvaluatedBandWidth(), 65536u);
    calc.UpdateNetCapacity(1000000, true, 5); // limited: 9/10, balanced, bad
    EXPECT_EQ(calc.GetEvaluatedBandWidth(), 900000u);
    EXPECT_EQ(calc.GetNetworkStatus(), QXS_NET_STATUS_BALANCED);
    EXPECT_TRUE(calc.IsNetOnceBad());
    EXPECT_FALSE(calc.ForceResetNetRate(1500000)); // bad network: no raise from outside
    calc.UpdateNetCapacity(5000000, false, 5); // above the maximum: capped, bad cleared
    EXPECT_EQ(calc.GetEvaluatedBandWidth(), 2000000u);
    EXPECT_FALSE(calc.IsNetOnceBad());
    EXPECT_EQ(calc.GetNetworkStatus(), QXS_NET_STATUS_GOOD);
}

TEST(BandwidthCalculation, RembIsACeiling)
{
    QxsBandWidthCalculation calc(Cfg(2000000), 0);
    // A REMB below the rate lowers it at once, also on a good network.
    calc.UpdateRembByPublic(500000, 1000);
    EXPECT_EQ(calc.GetEvaluatedBandWidth(), 500000u);
    EXPECT_FALSE(calc.ForceResetNetRate(800000));
    calc.UpdateNetCapacity(1500000, false, 20);
    EXPECT_EQ(calc.GetEvaluatedBandWidth(), 500000u);
    // Good reports keep it there: the REMB is re-applied on each.
    long long now = 1000;
    for (int i = 0; i < 30; ++i)
        calc.UpdateNetworkInfo(Good(500000, 500000), now += 1000);
    EXPECT_LE(calc.GetEvaluatedBandWidth(), 500000u);
}

TEST(BandwidthCalculation, PacedIncreasesAfterTheSilentTime)
{
    QxsBandWidthCalculation calc(Cfg(4000000), 0);
    ASSERT_TRUE(calc.ForceResetNetRate(1000000));
    std::vector<unsigned long> rates;
    long long now = 0;
    for (int i = 0; i < 24; ++i)
    {
        calc.UpdateNetworkInfo(Good(calc.GetEvaluatedBandWidth()), now += 1000);
        rates.push_back(calc.GetEvaluatedBandWidth());
    }
    // Nothing for the first 10 s; then grants of 61,440 + cycles x 30,720.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(rates[i], 1000000u) << i;
    std::vector<unsigned long> steps;
    for (size_t i = 1; i < rates.size(); ++i)
        if (rates[i] != rates[i - 1])
            steps.push_back(rates[i] - rates[i - 1]);
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[0], 92160u);
    EXPECT_EQ(steps[1], 122880u);
    EXPECT_EQ(steps[2], 153600u);
}

TEST(BandwidthCalculation, LossCongestionDecreasesFirst)
{
    QxsBandWidthCalculation calc(Cfg(2000000), 0);
    calc.SetPrivateCapset();
    long long now = 0;
    calc.UpdateNetworkInfo(Good(2000000, 2000000), now += 1000);
    QxsNetStatInfo bad = Good(2000000, 2000000);
    bad._loss = 40;
    bad._rtt = 900; // the delay predictor would cut too; loss wins
    bad._jitter = 500;
    EXPECT_TRUE(calc.UpdateNetworkInfo(bad, now += 1000));
    EXPECT_EQ(calc.GetNetworkStatus(), QXS_NET_STATUS_CONGESTED);
    EXPECT_TRUE(calc.IsNetOnceBad());
    // Private peer, rr = evt: base 1,800,000 then the heavy-loss cut by 14/15.
    EXPECT_EQ(calc.GetEvaluatedBandWidth(), 1800000u / 15 * 14);
}

TEST(BandwidthCalculation, DelayTroubleTakesBackTheNewestIncrease)
{
    QxsBandWidthCalculation calc(Cfg(4000000), 0);
    ASSERT_TRUE(calc.ForceResetNetRate(1000000));
    long long now = 0;
    while (calc.GetEvaluatedBandWidth() < 1000000u + 92160 + 122880 && now < 60000)
        calc.UpdateNetworkInfo(Good(calc.GetEvaluatedBandWidth()), now += 1000);
    const unsigned long raised = calc.GetEvaluatedBandWidth();
    ASSERT_EQ(raised, 1000000u + 92160 + 122880);
    // Two RTT spikes (no private capability): the first is a balanced report
    // that takes back the newest increase and forgets the others; the second
    // is congestion, cut from the send rate by latency (a tenth, at most
    // 102,400) and by at least 40,960 - or further, since a second long
    // round trip in a row is a standing queue.
    QxsNetStatInfo slow = Good(raised);
    slow._rtt = 400;
    calc.UpdateNetworkInfo(slow, now += 1000);
    EXPECT_EQ(calc.GetNetworkStatus(), QXS_NET_STATUS_BALANCED);
    EXPECT_EQ(calc.GetEvaluatedBandWidth(), raised - 122880);
    slow._rtt = 500;
    slow._send_rate = raised - 122880;
    calc.UpdateNetworkInfo(slow, now += 1000);
    EXPECT_EQ(calc.GetNetworkStatus(), QXS_NET_STATUS_CONGESTED);
    EXPECT_LE(calc.GetEvaluatedBandWidth(), raised - 122880 - 102400);
}

TEST(BandwidthCalculation, PrivatePeerGetsForcedFecWithIncreases)
{
    QxsBandWidthCalculation calc(Cfg(4000000), 0);
    calc.SetPrivateCapset();
    ASSERT_TRUE(calc.ForceResetNetRate(1000000));
    long long now = 0;
    QxsForceFecOptInfo fec;
    while (calc.GetEvaluatedBandWidth() == 1000000u && now < 60000)
        calc.UpdateNetworkInfo(Good(1000000, 1000000), now += 1000);
    calc.GetForceFecOpterationMode(fec);
    EXPECT_EQ(fec._mode, 1u);
    EXPECT_EQ(fec._rate, 102400u);
    EXPECT_EQ(fec._flag, 0u);
    const unsigned long first = calc.GetEvaluatedBandWidth();
    while (calc.GetEvaluatedBandWidth() == first && now < 120000)
        calc.UpdateNetworkInfo(Good(first, first), now += 1000);
    calc.GetForceFecOpterationMode(fec);
    EXPECT_EQ(fec._mode, 2u);
    calc.GetForceFecOpterationMode(fec);
    EXPECT_EQ(fec._mode, 0u); // mode 2 is handed out once
    const unsigned long before = calc.GetEvaluatedBandWidth();
    calc.ForceFecRateReport(50000);
    EXPECT_EQ(calc.GetEvaluatedBandWidth(), before + 50000);
}
} // namespace
