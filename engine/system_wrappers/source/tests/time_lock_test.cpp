#include <gtest/gtest.h>

#include "test_table.h"

#include <atomic>
#include <thread>

#include "com_condition.h"
#include "com_defines.h"
#include "com_lock.h"
#include "com_time_value.h"
#include "wait_until.h"

namespace
{

TEST(TimeValue, NormalizeKeepsOneSignAndMicrosecondsInRange)
{
    struct Case
    {
        long long sec, usec, wantSec, wantUsec;
    } cases[] = {
        {0, 1500000, 1, 500000}, {1, -1, 0, 999999},          {-1, 1, 0, -999999},
        {0, -2000000, -2, 0},    {-3, -1500000, -4, -500000}, {7, 3000001, 10, 1},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        ComTimeValueType tv(c.sec, c.usec);
        EXPECT_EQ(tv.GetSec(), c.wantSec) << c.sec << "," << c.usec;
        EXPECT_EQ(tv.GetUsec(), c.wantUsec) << c.sec << "," << c.usec;
    }
}

TEST(TimeValue, ArithmeticAndComparison)
{
    ComTimeValueType sum = ComTimeValueType(0, 600000) + ComTimeValueType(0, 600000);
    EXPECT_TRUE(sum == ComTimeValueType(1, 200000));
    ComTimeValueType diff = ComTimeValueType(1, 0) - ComTimeValueType(0, 1);
    EXPECT_TRUE(diff == ComTimeValueType(0, 999999));
    EXPECT_TRUE(ComTimeValueType(2147483647LL, 999999) == ComTimeValueType::s_tvMax);
    EXPECT_TRUE(ComTimeValueType(5, 10) > ComTimeValueType(5, 9));
    EXPECT_FALSE(ComTimeValueType(5, 9) > ComTimeValueType(5, 10));
    EXPECT_TRUE(ComTimeValueType(5, 10) >= ComTimeValueType(5, 10));
    EXPECT_TRUE(ComTimeValueType(4, 999999) <= ComTimeValueType(5, 0));
    ComTimeValueType acc(0, 900000);
    acc += ComTimeValueType(0, 200000);
    EXPECT_TRUE(acc == ComTimeValueType(1, 100000));
}

TEST(Locks, RecursiveMutexRelocksOnOwnThread)
{
    CMyMutex mutex;
    ASSERT_EQ(mutex.Lock(), 0);
    EXPECT_EQ(mutex.Lock(), 0);
    EXPECT_EQ(mutex.UnLock(), 0);
    EXPECT_EQ(mutex.UnLock(), 0);
    // Released fully: another thread can take it.
    std::thread other(
        [&]
        {
            EXPECT_EQ(mutex.Lock(), 0);
            mutex.UnLock();
        });
    other.join();
}

// The holder's record behind AssertHeld: set at any depth on the holding
// thread only, cleared with the last UnLock, handed over by a condition wait
// (another thread holds the mutex meanwhile) and given back with the depth.
TEST(Locks, HolderIsTheLockingThreadAcrossDepthsAndConditionWaits)
{
    CMyMutex mutex;
    ComConditionVariable cond(mutex);
    EXPECT_FALSE(mutex.IsHeldByThisThread());
    mutex.Lock();
    mutex.Lock();
    EXPECT_TRUE(mutex.IsHeldByThisThread());
    bool seenElsewhere = true;
    std::thread([&] { seenElsewhere = mutex.IsHeldByThisThread(); }).join();
    EXPECT_FALSE(seenElsewhere) << "the record names the holder, not any thread";
    mutex.UnLock();
    EXPECT_TRUE(mutex.IsHeldByThisThread()) << "one level still held";

    bool heldByWaker = false;
    bool signalled = false; // under the mutex
    std::thread waker(
        [&]
        {
            PattAutoLock<CMyMutex> lock(mutex); // free only while the owner waits
            heldByWaker = mutex.IsHeldByThisThread();
            signalled = true;
            cond.Signal();
        });
    ComTimeValueType limit(10, 0);
    while (!signalled && cond.Wait(&limit) == COM_OK)
        continue;
    if (!signalled)
    {
        mutex.UnLock();
        waker.join();
        FAIL() << "the waker never got the mutex";
    }
    waker.join();
    EXPECT_TRUE(heldByWaker);
    EXPECT_TRUE(mutex.IsHeldByThisThread()) << "the waiter holds it again after the wait";
    mutex.AssertHeld();
    mutex.UnLock();
    EXPECT_FALSE(mutex.IsHeldByThisThread());
}

TEST(Locks, AssertHeldStopsAThreadThatDoesNotHoldTheMutex)
{
    CMyMutex mutex;
    EXPECT_DEATH(mutex.AssertHeld(), "IsHeldByThisThread");
}

TEST(Locks, ConditionWaitWithZeroTimeoutTimesOut)
{
    CMyMutex mutex;
    ComConditionVariable cond(mutex);
    PattAutoLock<CMyMutex> lock(mutex);
    ComTimeValueType zero;
    EXPECT_EQ(cond.Wait(&zero), COM_ERROR_TIMEOUT);
}

TEST(Events, AutoResetSignalIsConsumedByOneWait)
{
    ComEvent event(0, 0, nullptr);
    ComTimeValueType zero;
    EXPECT_EQ(event.Wait(&zero), COM_ERROR_TIMEOUT);
    EXPECT_EQ(event.Signal(), COM_OK);
    EXPECT_EQ(event.Wait(&zero), COM_OK);
    EXPECT_EQ(event.Wait(&zero), COM_ERROR_TIMEOUT);
}

TEST(Events, ManualResetStaysSignalledUntilPulse)
{
    ComEvent event(1, 0, nullptr);
    ComTimeValueType zero;
    event.Signal();
    EXPECT_EQ(event.Wait(&zero), COM_OK);
    EXPECT_EQ(event.Wait(&zero), COM_OK);
    EXPECT_EQ(event.Pulse(), COM_OK);
    EXPECT_EQ(event.Wait(&zero), COM_ERROR_TIMEOUT);
}

TEST(Events, PulseWithoutWaiterLeavesEventClear)
{
    ComEvent event(0, 1, nullptr);
    event.Pulse();
    ComTimeValueType zero;
    EXPECT_EQ(event.Wait(&zero), COM_ERROR_TIMEOUT);
}

TEST(Events, SignalReleasesWaitersOnOtherThreads)
{
    for (int manual : {0, 1})
    {
        ComEvent event(manual, 0, nullptr);
        std::atomic<int> released{0};
        std::thread a(
            [&]
            {
                if (event.Wait(nullptr) == COM_OK)
                    ++released;
            });
        std::thread b(
            [&]
            {
                if (event.Wait(nullptr) == COM_OK)
                    ++released;
            });
        event.Signal();
        if (manual == 0)
        {
            // One signal releases one auto-reset waiter; the second waiter
            // needs a second signal.
            EXPECT_TRUE(WAIT_UNTIL(released.load() != 0));
            event.Signal();
        }
        a.join();
        b.join();
        EXPECT_EQ(released.load(), 2) << "manual=" << manual;
    }
}

TEST(Semaphore, CountsPostsAndRefusesNonPositiveCount)
{
    ComSemaphore sem(0, nullptr, 10);
    EXPECT_EQ(sem.PostN(0), COM_OK); // logged, posts nothing
    EXPECT_EQ(sem.PostN(3), COM_OK);
    std::thread waiter(
        [&]
        {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(sem.Lock(), COM_OK);
        });
    sem.UnLock();
    waiter.join();
}

} // namespace
