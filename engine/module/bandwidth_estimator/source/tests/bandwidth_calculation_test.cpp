// The send-side calculation replayed from scripted peer reports on a fake
// clock: start rates, loss and delay decreases of a private peer, REMB as a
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
