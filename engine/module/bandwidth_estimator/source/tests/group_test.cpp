// The rate evaluation group: legs created and deleted with their estimators,
// refusals reported, the private capability applied to the whole call.
#include <gtest/gtest.h>

#include "IQxsRateEvaluateGroup.h"
#include "QxsBandWidthEstimationGroup.h"
#include "os_clock.h"

namespace
{
struct LocalObserver : IQxsLocalBandwidthEstimateObserver
{
    void OnBandwidthChanged(unsigned int) override {}
};

struct RemoteObserver : IQxsRemoteBandWidthEstimationObserver
{
    void OnReceiveBitrateChanged(unsigned long, unsigned long) override {}
    void OnNetMonitorFeedback(const QxsNetMonitorFeedback&) override {}
};

struct Audio : IQxsAppNetAdpterCallBack
{
    unsigned long GetCurrentBitRate() override { return 64000; }
    void OnNetAdapterEvent() override {}
    unsigned long GetCfgedMinBitRate() override { return 0; }
    unsigned long GetCfgedMaxBitRate() override { return 0; }
};

QxsBandwidthConfigureInfo Cfg(unsigned long max)
{
    QxsBandwidthConfigureInfo c;
    c._cfged_min_rate = 49152;
    c._cfged_max_rate = max;
    return c;
}

TEST(RateEvaluateGroup, FactoryAndNullDestroy)
{
    IQxsRateEvaluateGroup* group = nullptr;
    ASSERT_EQ(IQxsRateEvaluateGroup::CreateInstance(group), 0);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(IQxsRateEvaluateGroup::DestroyInstance(group), 0);
    EXPECT_EQ(group, nullptr);
    EXPECT_EQ(IQxsRateEvaluateGroup::DestroyInstance(group), 0);
}

TEST(RateEvaluateGroup, LocalLegLivesWhileItHoldsAStreamOrAudio)
{
    QxsRateEstimateGroup group;
    LocalObserver obs;
    Audio audio;
    IQxsLocalBandwidthEstimation* cam = nullptr;
    IQxsLocalBandwidthEstimation* ds = nullptr;
    ASSERT_EQ(group.CreateLocalBandwidthEstimation(7, 0, false, &obs, cam, Cfg(1000000)), 0);
    IQxsLocalBandwidthEstimation* dup = nullptr;
    EXPECT_EQ(group.CreateLocalBandwidthEstimation(7, 0, false, &obs, dup, Cfg(1000000)), -1);
    EXPECT_EQ(dup, nullptr);
    ASSERT_EQ(group.CreateLocalBandwidthEstimation(7, 1, false, &obs, ds, Cfg(2000000)), 0);
    ASSERT_EQ(group.RegisterAudioApplication(&audio, 7), 0);
    EXPECT_EQ(group.RegisterAudioApplication(&audio, 7), -1);
    EXPECT_EQ(group.CreateLocalBandwidthEstimation(7, 2, false, nullptr, dup, Cfg(1)), -1);

    // A refused destroy is reported and keeps the caller's pointer.
    IQxsLocalBandwidthEstimation* wrong = ds;
    EXPECT_EQ(group.DestroyLocalBandwidthEstimation(7, 0, wrong), -1);
    EXPECT_EQ(wrong, ds);
    EXPECT_EQ(group.DestroyLocalBandwidthEstimation(8, 0, cam), -1);

    EXPECT_EQ(group.DestroyLocalBandwidthEstimation(7, 0, cam), 0);
    EXPECT_EQ(cam, nullptr);
    EXPECT_EQ(group.DestroyLocalBandwidthEstimation(7, 1, ds), 0);
    // The audio registration keeps the leg: a new stream joins it.
    ASSERT_EQ(group.CreateLocalBandwidthEstimation(7, 0, false, &obs, cam, Cfg(1000000)), 0);
    EXPECT_EQ(group.DestroyLocalBandwidthEstimation(7, 0, cam), 0);
    EXPECT_EQ(group.DeRegisterAudioApplication(7), 0);
    EXPECT_EQ(group.DeRegisterAudioApplication(7), -1); // the leg is gone
}

TEST(RateEvaluateGroup, PrivateCapabilityAppliesToTheWholeCall)
{
    QxsRateEstimateGroup group;
    LocalObserver obs;
    IQxsLocalBandwidthEstimation* cam = nullptr;
    IQxsLocalBandwidthEstimation* ds = nullptr;
    ASSERT_EQ(group.CreateLocalBandwidthEstimation(3, 0, false, &obs, cam, Cfg(1000000)), 0);
    ASSERT_EQ(group.CreateLocalBandwidthEstimation(3, 1, true, &obs, ds, Cfg(1000000)), 0);
    // A private peer's increase hands out forced FEC; without the capability
    // it never would.
    // The calculation's pacing started on the real clock when the leg was made.
    long long now = webrtc::TickTime::MillisecondTimestamp();
    QxsNetStatInfo good;
    good._rtt = 40;
    good._jitter = 5;
    QxsForceFecOptInfo fec;
    for (int i = 0; i < 40 && fec._mode == 0; ++i)
    {
        good._send_rate = good._recv_rate = cam->GetEvaluatedRate() / 2;
        cam->UpdateNetStatis(good, now += 1000);
        cam->GetForceFecOpterationMode(fec);
    }
    EXPECT_NE(fec._mode, 0u);
    EXPECT_EQ(group.DestroyLocalBandwidthEstimation(3, 0, cam), 0);
    EXPECT_EQ(group.DestroyLocalBandwidthEstimation(3, 1, ds), 0);
}

TEST(RateEvaluateGroup, RemoteLegsAndTheirPrivateFlag)
{
    QxsRateEstimateGroup group;
    RemoteObserver obs;
    IQxsRemoteBandWidthEstimation* a = nullptr;
    IQxsRemoteBandWidthEstimation* b = nullptr;
    EXPECT_EQ(group.CreateRemoteRateEstimation(5, 0, nullptr, a, true), -1);
    ASSERT_EQ(group.CreateRemoteRateEstimation(5, 0, &obs, a, false), 0);
    ASSERT_EQ(group.CreateRemoteRateEstimation(5, 1, &obs, b, true), 0);
    IQxsRemoteBandWidthEstimation* dup = nullptr;
    EXPECT_EQ(group.CreateRemoteRateEstimation(5, 1, &obs, dup, true), -1);
    IQxsRemoteBandWidthEstimation* none = nullptr;
    EXPECT_EQ(group.DestroyRemoteRateEstimation(5, 0, none), -1);
    IQxsRemoteBandWidthEstimation* wrong = b;
    EXPECT_EQ(group.DestroyRemoteRateEstimation(5, 0, wrong), -1);
    EXPECT_EQ(wrong, b);
    EXPECT_EQ(group.DestroyRemoteRateEstimation(5, 0, a), 0);
    EXPECT_EQ(group.DestroyRemoteRateEstimation(5, 1, b), 0);
    EXPECT_EQ(group.DestroyRemoteRateEstimation(5, 1, wrong), -1); // the leg is gone
}

TEST(RateEvaluateGroup, RemainingLegsGoWithTheGroup)
{
    // Estimators left behind are freed with the group (checked by the leak
    // checker of the sanitiser build).
    auto* group = new QxsRateEstimateGroup();
    LocalObserver lobs;
    RemoteObserver robs;
    IQxsLocalBandwidthEstimation* l = nullptr;
    IQxsRemoteBandWidthEstimation* r = nullptr;
    ASSERT_EQ(group->CreateLocalBandwidthEstimation(1, 0, false, &lobs, l, Cfg(1000000)), 0);
    ASSERT_EQ(group->CreateRemoteRateEstimation(1, 0, &robs, r, false), 0);
    IQxsRateEvaluateGroup* base = group;
    EXPECT_EQ(IQxsRateEvaluateGroup::DestroyInstance(base), 0);
}
} // namespace
