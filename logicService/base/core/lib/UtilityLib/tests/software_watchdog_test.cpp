#include <gtest/gtest.h>

#include "SoftwareWatchDog.h"

namespace
{
void expectStep(const dogHardwareStep& step, dogHardwareStep::eStep eAction, int nSeconds, bool bLate)
{
    EXPECT_EQ(step.eAction, eAction);
    if (eAction == dogHardwareStep::stepFeed)
    {
        EXPECT_EQ(step.nSeconds, nSeconds);
    }
    EXPECT_EQ(step.bOldDeadlinePassed, bLate);
}
} // namespace

TEST(SoftwareWatchDog, HardwareFollowsTheEarliestDeadline)
{
    dogDeadlineList dogs;
    const uint64_t t0 = 100000;
    // First dog into an empty list: armed with 1500 ms rounded up.
    expectStep(dogs.feed("A", t0, 1500), dogHardwareStep::stepFeed, 2, false);
    // A later dog leaves the hardware alone.
    expectStep(dogs.feed("B", t0, 5000), dogHardwareStep::stepNone, 0, false);
    // Clearing the earliest re-arms for the time left to B (5000 - 1000 ms).
    expectStep(dogs.clear("A", t0 + 1000), dogHardwareStep::stepFeed, 4, false);
    // Clearing an unknown name does nothing.
    expectStep(dogs.clear("nobody", t0 + 1000), dogHardwareStep::stepNone, 0, false);
    // Feeding the only dog again re-arms each time.
    expectStep(dogs.feed("B", t0 + 2000, 4000), dogHardwareStep::stepFeed, 4, false);
    expectStep(dogs.feed("B", t0 + 2100, 4000), dogHardwareStep::stepFeed, 4, false);
    expectStep(dogs.clear("B", t0 + 2500), dogHardwareStep::stepClose, 0, false);
    EXPECT_EQ(dogs.size(), 0);
}

TEST(SoftwareWatchDog, ClearingALaterDogLeavesTheHardwareAlone)
{
    dogDeadlineList dogs;
    dogs.feed("A", 0, 1000);
    dogs.feed("B", 0, 9000);
    expectStep(dogs.clear("B", 10), dogHardwareStep::stepNone, 0, false);
    EXPECT_EQ(dogs.size(), 1);
    EXPECT_EQ(dogs.deadlineOf("A"), 1000u);
}

TEST(SoftwareWatchDog, PassedDeadlineIsReportedAfterTheUpdate)
{
    dogDeadlineList dogs;
    dogs.feed("A", 1000, 500);
    // A's deadline (1500) has passed at 2000: the feed still updates it.
    const dogHardwareStep step = dogs.feed("A", 2000, 700);
    EXPECT_TRUE(step.bOldDeadlinePassed);
    EXPECT_EQ(dogs.deadlineOf("A"), 2700u);
    EXPECT_TRUE(dogs.clear("A", 3000).bOldDeadlinePassed);
}

TEST(SoftwareWatchDog, ProcessListFeedsAndClears)
{
    watchdog_feedDog("svc-test-dog", 3000);
    watchdog_clearDog("svc-test-dog");
    watchdog_clearDog("svc-test-dog");
}

TEST(SoftwareWatchDogDeathTest, FeedWithoutTimeIsAContractViolation)
{
    EXPECT_DEATH(watchdog_feedDog("x", 0), "ms > 0|nMilliseconds > 0");
}

#include "WatchDog.h"

TEST(SoftwareWatchDog, HandlerStaysIdleWhileDisabled)
{
    WatchDog dog;
    EXPECT_FALSE(dog.OpenWatchDog("svc-test-handler", 2001)) << "system.ini [WatchDog] bEnable defaults to 0";
    EXPECT_FALSE(dog.m_timerFeed.IsTimerRuning());
    dog.CloseWatchDog();
}

TEST(SoftwareWatchDogDeathTest, HandlerTimeoutMustExceedTwoSeconds)
{
    WatchDog dog;
    EXPECT_DEATH(dog.OpenWatchDog("x", 2000), "nTimeout > 2000");
}
