// The timer handle.
#include "ZRTimer.h"
#include "gui_test_app.h"
#include "wait_until.h"

#include <gtest/gtest.h>

namespace
{
using guiTest::pump;

TEST(ZRTimer, ZeroIntervalFiresOnceBeforeReturning)
{
    guiTest::app();
    int runs = 0;
    QVariant seen;
    auto t = ZRTimer::scheduledTimerWithTimeInterval(
        0, [&](ZRPlatformTimer* timer) {
            ++runs;
            seen = timer->userInfo();
        },
        QStringLiteral("info"), false);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen.toString(), QStringLiteral("info"));
    EXPECT_EQ(t->timer(), nullptr);
    for (int i = 0; i < 5; ++i)
        pump();
    EXPECT_EQ(runs, 1);
}

TEST(ZRTimer, DroppedHandleStillFiresAndIsFreedAfter)
{
    guiTest::app();
    int runs = 0;
    std::weak_ptr<ZRTimer> weak;
    {
        auto t = ZRTimer::scheduledTimerWithTimeInterval(0.02, [&](ZRPlatformTimer*) { ++runs; }, {}, false);
        weak = t;
    }
    EXPECT_FALSE(weak.expired()); // the scheduled timer keeps it
    ASSERT_TRUE(testSupport::waitUntil("fired", [&] { return runs == 1; }, pump));
    ASSERT_TRUE(testSupport::waitUntil("freed", [&] { return weak.expired(); }, pump));
}

TEST(ZRTimer, InvalidateStopsARepeatingTimer)
{
    guiTest::app();
    int runs = 0;
    std::weak_ptr<ZRTimer> weak;
    {
        auto t = ZRTimer::scheduledTimerWithTimeInterval(0.005, [&](ZRPlatformTimer*) { ++runs; }, {}, true);
        weak = t;
        ASSERT_TRUE(testSupport::waitUntil("repeats", [&] { return runs >= 2; }, pump));
        t->invalidate();
        EXPECT_EQ(t->timer(), nullptr);
        t->fire(); // nothing once gone
        t->invalidate();
    }
    const int after = runs;
    ASSERT_TRUE(testSupport::waitUntil("freed", [&] { return weak.expired(); }, pump));
    EXPECT_EQ(runs, after);
}

// Sub-second intervals are kept to the millisecond: the share outline
// follows its window every 0.01 s and 0.05 s, the call screens animate
// every 0.2 s. One-shot and repeating.
TEST(ZRTimer, SubSecondIntervalsAreKept)
{
    guiTest::app();
    const struct
    {
        double seconds;
        int milliseconds;
    } rows[] = {{0.01, 10}, {0.05, 50}, {0.2, 200}, {1.0, 1000}, {2.5, 2500}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.seconds);
        for (const bool repeats : {true, false})
        {
            auto block = ZRTimer::scheduledTimerWithTimeInterval(row.seconds, [](ZRPlatformTimer*) {}, {}, repeats);
            ASSERT_NE(block->timer(), nullptr);
            EXPECT_EQ(block->timer()->interval(), row.milliseconds);
            EXPECT_TRUE(block->timer()->isActive());
            EXPECT_EQ(block->timer()->repeats(), repeats);
            block->invalidate();
        }
    }
    // A repeating 0.05 s timer goes on firing.
    int runs = 0;
    auto follow = ZRTimer::scheduledTimerWithTimeInterval(0.05, [&](ZRPlatformTimer*) { ++runs; }, {}, true);
    ASSERT_TRUE(testSupport::waitUntil("repeats", [&] { return runs >= 3; }, pump));
    follow->invalidate();
}

class Counter : public QObject
{
public:
    int runs = 0;
    void tick(ZRPlatformTimer*) { ++runs; }
};

TEST(ZRTimer, TargetFormHasNoImmediateFiringAndStopsWithItsTarget)
{
    guiTest::app();
    auto* counter = new Counter;
    auto t = ZRTimer::scheduledTimerWithTimeInterval(0, counter, &Counter::tick, {}, true);
    EXPECT_EQ(counter->runs, 0);
    ASSERT_TRUE(testSupport::waitUntil("fires later", [&] { return counter->runs > 0; }, pump));
    delete counter;
    EXPECT_EQ(t->timer(), nullptr);
}

TEST(ZRTimer, NilBlockFiresWithoutEffect)
{
    guiTest::app();
    int runs = 0;
    auto t = ZRTimer::scheduledTimerWithTimeInterval(10, [&](ZRPlatformTimer*) { ++runs; }, {}, false);
    t->setBlock(nullptr);
    t->fire();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(t->timer(), nullptr); // a one-shot fired ends
}
} // namespace
