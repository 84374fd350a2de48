// The delay-based estimator: over-use detection from frame arrival deltas,
// the rate controller's states and factors, and the 500 ms bit rate window.
#include <gtest/gtest.h>

#include <cstring>

#include "overuse_detector.h"
#include "remote_rate_control.h"

namespace
{
using namespace webrtc;

TEST(BitRateStats, WindowOf500Ms)
{
    BitRateStats stats;
    stats.Update(1250, 1000);
    EXPECT_EQ(stats.BitRate(1000), 20000u);
    EXPECT_EQ(stats.BitRate(1500), 20000u);
    EXPECT_EQ(stats.BitRate(1501), 0u);
    stats.Update(100, 2000);
    stats.Init();
    EXPECT_EQ(stats.BitRate(2000), 0u);
}

// Frames of 10 packets every 33 ms (3,000 timestamp units); arrival spacing
// grows by `extra` ms per frame when the path queues.
BandwidthUsage FeedFrames(OveruseDetector& d, int frames, int extra, int64_t& now, uint32_t& ts)
{
    for (int f = 0; f < frames; ++f)
    {
        for (int p = 0; p < 10; ++p)
            d.Update(1000, -1, ts, now + p);
        ts += 3000;
        now += 33 + extra;
    }
    return d.State();
}

TEST(OveruseDetector, SteadyIsNormalQueueingIsOverUse)
{
    OveruseDetector d{OverUseDetectorOptions()};
    int64_t now = 1000;
    uint32_t ts = 4294960000u; // wraps during the run
    EXPECT_EQ(FeedFrames(d, 100, 0, now, ts), kBwNormal);
    EXPECT_EQ(FeedFrames(d, 60, 8, now, ts), kBwOverUsing);
    EXPECT_GT(d.OffsetEstimate(), 0.0);
    EXPECT_GE(d.NoiseVar(), 1e-7);
    EXPECT_EQ(d.time_of_last_received_packet(), now - 33 - 8 + 9);
}

TEST(OveruseDetector, OutOfOrderAndSmallFramesAreLeftOut)
{
    OveruseDetector d{OverUseDetectorOptions()};
    d.Update(1000, -1, 90000, 100);
    d.Update(80, -1, 93000, 133);  // a single small frame
    d.Update(1000, -1, 96000, 166);
    d.Update(1000, -1, 80000, 170); // older than the current frame: ignored
    EXPECT_EQ(d.State(), kBwNormal);
    EXPECT_EQ(d.time_of_last_received_packet(), 170);
}

// Packets older than the frame being received are dropped before they reach
// the filter: a detector that is also fed such strays, in the middle of frames
// and between them, ends exactly where a twin that never saw them ends.
TEST(OveruseDetector, PacketsOlderThanTheCurrentFrameLeaveNoTrace)
{
    const struct
    {
        const char* name;
        bool capture; // capture times given: those decide the order
        uint32_t first_ts;
    } rows[] = {
        {"rtp timestamps", false, 90000},
        {"rtp timestamps across the wrap", false, 4294967296u - 22u * 3000u},
        {"capture times", true, 90000},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        OveruseDetector fed{OverUseDetectorOptions()};
        OveruseDetector twin{OverUseDetectorOptions()};
        int64_t now = 1000;
        for (uint32_t f = 0; f < 60; ++f)
        {
            const uint32_t ts = r.first_ts + f * 3000u;
            const int64_t capture = r.capture ? 5000 + int64_t(f) * 33 : -1;
            const bool stray = f >= 20 && f < 26;
            for (int p = 0; p < 8; ++p)
            {
                fed.Update(1000, capture, ts, now + p);
                twin.Update(1000, capture, ts, now + p);
                if (stray && p == 3) // one frame back, mid-frame
                    fed.Update(1200, r.capture ? capture - 33 : -1, ts - 3000u, now + p);
            }
            if (stray) // two frames back, between frames
                fed.Update(1200, r.capture ? capture - 66 : -1, ts - 6000u, now + 9);
            now += 33 + (f % 3 == 0 ? 6 : -2); // arrival jitter that moves the filter
        }
        ASSERT_NE(twin.OffsetEstimate(), 0.0) << "the filter ran";
        EXPECT_EQ(fed.OffsetEstimate(), twin.OffsetEstimate());
        EXPECT_EQ(fed.NoiseVar(), twin.NoiseVar());
        EXPECT_EQ(fed.State(), twin.State());
    }
}

TEST(RemoteRateControl, ConfiguredRatesAndFirstEstimate)
{
    RemoteRateControl rc;
    EXPECT_EQ(rc.SetConfiguredBitRates(50000, 40000), -1);
    EXPECT_EQ(rc.SetConfiguredBitRates(50000, 1000000), 0);
    EXPECT_EQ(rc.LatestEstimate(), 1000000u);
    RateControlInput in;
    in._incoming_rate = 500000;
    rc.Update(&in, 1000);
    EXPECT_FALSE(rc.ValidEstimate());
    rc.Update(&in, 1501);
    EXPECT_TRUE(rc.ValidEstimate());
    EXPECT_EQ(rc.LatestEstimate(), 500000u);
}

TEST(RemoteRateControl, OverUseDecreasesAndIsKeptUntilApplied)
{
    RemoteRateControl rc;
    RateControlInput over;
    over._usage = kBwOverUsing;
    over._incoming_rate = 1000000;
    RateControlInput normal;
    normal._usage = kBwNormal;
    normal._incoming_rate = 800000;
    normal._input_noise_var = 3.0;
    rc.Update(&normal, 0);
    rc.Update(&normal, 600); // first estimate: 800,000
    rc.UpdateBandwidthEstimate(600);
    rc.Update(&over, 700);
    rc.Update(&normal, 710); // the waiting over-use stays, with the newer rate
    const uint32_t before = rc.LatestEstimate();
    const uint32_t after = rc.UpdateBandwidthEstimate(720);
    EXPECT_LT(after, before);
    EXPECT_EQ(after, static_cast<uint32_t>(0.9f * 800000 + 0.5));
    EXPECT_EQ(rc.Region(), kRcNearMax);
    char name[16];
    RemoteRateControl::StateStr(kBwOverUsing, name);
    EXPECT_STREQ(name, "OVER USING");
    RemoteRateControl::StateStr(kRcIncrease, name);
    EXPECT_STREQ(name, "INCREASE");
}

TEST(RemoteRateControl, IncreaseFactorByRegion)
{
    RemoteRateControl unknown; // region 2: triples the increase above 1
    const double a2 = unknown.RateIncreaseFactor(1000, -1, 500, 1.0);
    RemoteRateControl rc;
    RateControlInput over;
    over._usage = kBwOverUsing;
    over._incoming_rate = 500000;
    rc.Update(&over, 0);
    rc.UpdateBandwidthEstimate(0); // a decrease moves to region 0
    ASSERT_EQ(rc.Region(), kRcNearMax);
    const double a0 = rc.RateIncreaseFactor(1000, -1, 500, 1.0);
    const double base = a2 - 1.0;
    EXPECT_NEAR(a0 - 1.0, base / 3.0 / 2.0, 1e-12);
    EXPECT_GE(base / 3.0, 0.005 - 1e-12);
    EXPECT_LE(base / 3.0, 0.3 + 1e-12);
}
} // namespace
