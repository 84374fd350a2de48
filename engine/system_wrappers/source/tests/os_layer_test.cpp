// The WebRTC-style OS layer: events and their timers, threads, atomics,
// locks and aligned memory.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "os_aligned_malloc.h"
#include "os_atomic32.h"
#include "os_condition_variable.h"
#include "os_critical_section.h"
#include "os_event.h"
#include "os_rw_lock.h"
#include "os_thread.h"
#include "wait_until.h"

using namespace webrtc;

namespace
{
// Long enough never to be reached when the expected signal comes.
constexpr unsigned long kLongMs = 5000;
} // namespace

TEST(OsEvent, WaitConsumesTheSignal)
{
    EventWrapper* event = EventWrapper::Create();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->Wait(0), kEventTimeout);
    EXPECT_TRUE(event->Set());
    EXPECT_EQ(event->Wait(0), kEventSignaled);
    EXPECT_EQ(event->Wait(0), kEventTimeout); // reset by the first wait
    event->Set();
    event->Reset();
    EXPECT_EQ(event->Wait(0), kEventTimeout);
    delete event;
}

TEST(OsEvent, SetWakesEveryWaiter)
{
    EventWrapper* event = EventWrapper::Create();
    std::atomic<int> woken{0};
    std::atomic<int> waiting{0};
    auto waiter = [&]
    {
        ++waiting;
        if (event->Wait(kLongMs) == kEventSignaled)
        {
            ++woken;
        }
    };
    std::thread a(waiter), b(waiter);
    EXPECT_TRUE(WAIT_UNTIL(waiting >= 2));
    // Both may not be inside the wait yet; setting until both returned keeps
    // the test free of sleeps while still needing Set to wake waiters.
    EXPECT_TRUE(testSupport::waitUntil(
        "both waiters woken", [&] { return woken >= 2; },
        [&]
        {
            event->Set();
            std::this_thread::yield();
        }));
    a.join();
    b.join();
    EXPECT_EQ(woken, 2);
    delete event;
}

TEST(OsEvent, PeriodicTimerSignalsRepeatedlyAndRefusesASecondStart)
{
    EventWrapper* event = EventWrapper::Create();
    ASSERT_TRUE(event->StartTimer(true, 5));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(event->Wait(kLongMs), kEventSignaled) << "tick " << i;
    }
    EXPECT_FALSE(event->StartTimer(true, 5));
    EXPECT_TRUE(event->StopTimer());
    delete event;
}

TEST(OsEvent, OneShotTimerSignalsOnceAndCanBeRearmed)
{
    EventWrapper* event = EventWrapper::Create();
    ASSERT_TRUE(event->StartTimer(false, 5));
    EXPECT_EQ(event->Wait(kLongMs), kEventSignaled);
    EXPECT_EQ(event->Wait(30), kEventTimeout); // no second signal
    EXPECT_TRUE(event->StartTimer(false, 5));  // re-armed while its thread lives
    EXPECT_EQ(event->Wait(kLongMs), kEventSignaled);
    delete event; // the destructor stops the timer thread
}

namespace
{
struct Counter
{
    std::atomic<int> calls{0};
    int stop_after = 1;
};

bool CountCalls(void* obj)
{
    auto* counter = static_cast<Counter*>(obj);
    return ++counter->calls < counter->stop_after;
}
} // namespace

TEST(OsThread, RunFunctionReturningFalseEndsTheThread)
{
    Counter counter;
    ThreadWrapper* thread = ThreadWrapper::CreateThread(CountCalls, &counter, kNormalPriority, "once");
    ASSERT_NE(thread, nullptr);
    unsigned int id = 12345;
    EXPECT_TRUE(thread->Start(id));
    EXPECT_EQ(id, 12345u);
    EXPECT_TRUE(thread->Stop());
    EXPECT_EQ(counter.calls, 1);
    EXPECT_FALSE(thread->SetAffinity(nullptr, 0));
    delete thread;
}

TEST(OsThread, PriorityOutsideTheRangeFailsStartButTheBodyRuns)
{
    Counter counter;
    ThreadWrapper* thread = ThreadWrapper::CreateThread(CountCalls, &counter, static_cast<ThreadPriority>(9));
    unsigned int id = 0;
    EXPECT_FALSE(thread->Start(id));
    EXPECT_TRUE(thread->Stop());
    EXPECT_EQ(counter.calls, 1);
    delete thread;
}

TEST(OsThread, RealtimePriorityStartsEvenWithoutPrivilege)
{
    // SCHED_FIFO is refused (EPERM) for an ordinary user: the thread runs with
    // the normal policy and Start still reports success.
    Counter counter;
    counter.stop_after = 3;
    ThreadWrapper* thread = ThreadWrapper::CreateThread(CountCalls, &counter, kRealtimePriority, "rt");
    unsigned int id = 0;
    EXPECT_TRUE(thread->Start(id));
    EXPECT_TRUE(WAIT_UNTIL(counter.calls >= 3)); // the thread ends by itself at the third call
    EXPECT_TRUE(thread->Stop());
    EXPECT_EQ(counter.calls, 3);
    delete thread;
}

namespace
{
struct Blocker
{
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
};

bool BlockUntilReleased(void* obj)
{
    auto* blocker = static_cast<Blocker*>(obj);
    blocker->entered = true;
    std::unique_lock<std::mutex> lock(blocker->mutex);
    blocker->cv.wait(lock, [&] { return blocker->released; });
    blocker->returned = true;
    return false;
}
} // namespace

TEST(OsThread, DeletingARunningThreadWaitsForItsRunFunction)
{
    Blocker blocker;
    ThreadWrapper* thread = ThreadWrapper::CreateThread(BlockUntilReleased, &blocker);
    unsigned int id = 0;
    thread->Start(id);
    EXPECT_TRUE(WAIT_UNTIL(blocker.entered));
    std::atomic<bool> deleting{false};
    std::atomic<bool> returned_at_delete{false};
    std::thread deleter(
        [&]
        {
            deleting = true;
            delete thread;
            returned_at_delete = blocker.returned.load();
        });
    EXPECT_TRUE(WAIT_UNTIL(deleting));
    {
        std::lock_guard<std::mutex> lock(blocker.mutex);
        blocker.released = true;
    }
    blocker.cv.notify_all();
    deleter.join();
    // The blocker lives on the stack: the thread must be gone before it is.
    EXPECT_TRUE(returned_at_delete);
}

TEST(OsAtomic, ArithmeticAndCompareExchange)
{
    Atomic32Wrapper value(3);
    EXPECT_TRUE(value.CompareExchange(5, 3));
    EXPECT_EQ(value.Value(), 5);
    value = 4;
    EXPECT_FALSE(value.CompareExchange(5, 3));
    EXPECT_EQ(value.Value(), 4);
    EXPECT_EQ(++value, 5);
    EXPECT_EQ(--value, 4);
    EXPECT_EQ(value += 10, 14);
    EXPECT_EQ(value -= 20, -6);

    Atomic32Wrapper shared(0);
    std::thread a(
        [&]
        {
            for (int i = 0; i < 10000; ++i)
                ++shared;
        });
    std::thread b(
        [&]
        {
            for (int i = 0; i < 10000; ++i)
                --shared;
        });
    a.join();
    b.join();
    EXPECT_EQ(shared.Value(), 0);
}

TEST(OsAlignedMalloc, RefusesBadArgumentsAndAligns)
{
    EXPECT_EQ(AlignedMalloc(0, 16), nullptr);
    EXPECT_EQ(AlignedMalloc(100, 24), nullptr);
    for (size_t alignment : {1u, 8u, 64u, 4096u})
    {
        void* p = AlignedMalloc(100, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        memset(p, 0xab, 100);
        AlignedFree(p);
    }
    AlignedFree(nullptr);
    EXPECT_EQ(GetRightAlign(static_cast<const void*>(nullptr), 16), nullptr);
    EXPECT_EQ(GetRightAlign(reinterpret_cast<const void*>(uintptr_t{17}), 12), nullptr);
    EXPECT_EQ(GetRightAlign(reinterpret_cast<const void*>(uintptr_t{17}), 16),
              reinterpret_cast<void*>(uintptr_t{32}));
    EXPECT_EQ(GetRightAlign(uintptr_t{32}, 16), uintptr_t{32});
}

TEST(OsLocks, RecursiveSectionConditionVariableAndReaderWriterLock)
{
    CriticalSectionWrapper* cs = CriticalSectionWrapper::CreateCriticalSection();
    ConditionVariableWrapper* cv = ConditionVariableWrapper::CreateConditionVariable();
    ASSERT_NE(cv, nullptr);
    {
        CriticalSectionScoped outer(cs);
        CriticalSectionScoped inner(cs); // the owner may enter again
        inner.Leave();
        EXPECT_FALSE(cv->SleepCS(*cs, 1)); // times out, section held again
    }
    bool ready = false;
    std::thread waker(
        [&]
        {
            CriticalSectionScoped lock(cs);
            ready = true;
            cv->WakeAll();
        });
    {
        CriticalSectionScoped lock(cs);
        while (!ready)
        {
            cv->SleepCS(*cs);
        }
    }
    waker.join();

    RWLockWrapper* rw = RWLockWrapper::CreateRWLock();
    rw->AcquireLockShared();
    rw->AcquireLockShared(); // readers share
    rw->ReleaseLockShared();
    rw->ReleaseLockShared();
    rw->AcquireLockExclusive();
    rw->ReleaseLockExclusive();
    delete rw;
    delete cv;
    delete cs;
}
