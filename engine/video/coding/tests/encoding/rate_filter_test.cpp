// The drop filter of the H.264 encoder and the meters under it.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "MyVirtualBucket.h"
#include "QxsEncoderRateFilter.h"

TEST(VirtualBucketTest, CreditsChargesClampsAndMeasuresOverWindows)
{
    MyVirtualBucket b(100000, 0, 0.1f);
    EXPECT_FALSE(b.UpdateLen(50000, 1000)) << "the first update only stamps the time";
    EXPECT_TRUE(b.IsInited());
    EXPECT_EQ(0, b.GetBucketLevel());
    b.UpdateLen(30000, 1100); // +10000 -30000
    EXPECT_EQ(-20000, b.GetBucketLevel());
    b.UpdateLen(500000, 1200); // far over: clamped at minus one second
    EXPECT_EQ(-100000, b.GetBucketLevel());
    EXPECT_EQ(0u, b.GetBitRate()) << "no window closed yet";
    b.UpdateLen(0, 1600); // +40000, window of 600 ms closes
    EXPECT_EQ(-60000, b.GetBucketLevel());
    EXPECT_EQ((30000u + 500000u) * 1000u / 600u, b.GetBitRate());
    b.UpdateLen(0, 5000); // long idle: capped at rate x factor
    EXPECT_EQ(10000, b.GetBucketLevel());
}

TEST(RateStatisTest, MeasuresEventsPerSecondWithSmoothing)
{
    RateStatis r(1000);
    EXPECT_FALSE(r.UpdateSample(1, 0, 3));
    for (int i = 1; i < 30; ++i)
        EXPECT_FALSE(r.UpdateSample(1, static_cast<unsigned long long>(i) * 1000 / 30, 3));
    EXPECT_TRUE(r.UpdateSample(1, 1000, 3));
    EXPECT_EQ(31u, r.GetStatis()) << "31 events in the first second, taken as they are";
    for (int i = 1; i < 15; ++i)
        r.UpdateSample(1, 1000 + static_cast<unsigned long long>(i) * 1000 / 15, 3);
    EXPECT_TRUE(r.UpdateSample(1, 2000, 3));
    EXPECT_EQ((15u + 2u * 31u + 1u) / 3u, r.GetStatis());
}

namespace
{
// Puts the filter's bucket at a measured rate with a level `steps` fifteenths
// of that rate below zero (bucket rate 150 kbit/s, one 600 ms window).
LayeredVirtualBucketFilter FilterInDeficit(int bits, long long& level, unsigned long long& step)
{
    LayeredVirtualBucketFilter f(150000, 0, 0.1f);
    f.UpdateLen(0, 0);
    f.UpdateLen(bits, 600);
    level = f.Bucket().GetBucketLevel();
    step = f.Bucket().GetBitRate() / 15;
    return f;
}

// Runs `frames` frames at `now` and returns how many were dropped.
int RunFrames(LayeredVirtualBucketFilter& f, int frames, long long now)
{
    int dropped = 0;
    for (int i = 0; i < frames; ++i)
        dropped += f.NeedToBeFiltered(now);
    return dropped;
}
} // namespace

TEST(LayeredFilterTest, PassesEverythingWithoutADeficit)
{
    LayeredVirtualBucketFilter f(1000000, 0, 0.1f);
    EXPECT_EQ(0, RunFrames(f, 50, 0)) << "bucket not started";
    f.UpdateLen(0, 0);
    f.UpdateLen(1000, 700);
    ASSERT_GE(f.Bucket().GetBucketLevel(), 0);
    EXPECT_EQ(0, RunFrames(f, 50, 700));
}

namespace
{
struct State
{
    unsigned long long drops, cycle;
    bool operator==(const State& o) const { return drops == o.drops && cycle == o.cycle; }
};
std::ostream& operator<<(std::ostream& os, const State& s)
{
    return os << s.drops << " in " << s.cycle;
}

// Runs frames one by one and appends each new (drops, cycle) state.
void Track(LayeredVirtualBucketFilter& f, int frames, long long now, std::vector<State>& seen)
{
    for (int i = 0; i < frames; ++i)
    {
        f.NeedToBeFiltered(now);
        const State s{f.DropsPerCycle(), f.CycleLength()};
        if (seen.empty() || !(seen.back() == s))
            seen.push_back(s);
    }
}
} // namespace

TEST(LayeredFilterTest, TightensUnderASteadyDeficitAndSettlesAtThreeInFour)
{
    long long level = 0;
    unsigned long long step = 0;
    LayeredVirtualBucketFilter f = FilterInDeficit(140000, level, step);
    ASSERT_LT(level, 0);
    ASSERT_GE(static_cast<unsigned long long>(-level) / step, 3u);
    ASSERT_LT(static_cast<unsigned long long>(-level) / step, 4u);

    std::vector<State> seen{{1, 10}};
    Track(f, 40, 600, seen);
    EXPECT_EQ((std::vector<State>{{1, 10}, {1, 2}, {2, 3}, {3, 4}}), seen);
    EXPECT_EQ(30, RunFrames(f, 40, 600)) << "three of every four frames dropped";
}

TEST(LayeredFilterTest, RelaxesOneStepPerCycleAtMostEveryHalfSecondOnceTheDeficitIsGone)
{
    long long level = 0;
    unsigned long long step = 0;
    LayeredVirtualBucketFilter f = FilterInDeficit(140000, level, step);
    RunFrames(f, 40, 600);
    ASSERT_EQ(3u, f.DropsPerCycle());
    // Credit the bucket back above zero without closing a new window.
    f.UpdateLen(0, 1000);
    ASSERT_GE(f.Bucket().GetBucketLevel(), 0);

    std::vector<State> seen{{3, 4}};
    Track(f, 20, 1000, seen);
    EXPECT_EQ((std::vector<State>{{3, 4}, {2, 3}}), seen) << "one step, then none within 500 ms";
    Track(f, 20, 1400, seen);
    EXPECT_EQ(2u, seen.size());
    Track(f, 20, 1600, seen);
    EXPECT_EQ((State{1, 2}), seen.back());
    EXPECT_EQ(0, RunFrames(f, 20, 1700)) << "back to passing everything";
}
