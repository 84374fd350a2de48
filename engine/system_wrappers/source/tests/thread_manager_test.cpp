#include <gtest/gtest.h>

#include <atomic>

#include "com_defines.h"
#include "com_task_thread.h"
#include "com_thread_manager.h"
#include "com_timer.h"
#include "com_user_thread.h"
#include "thread_test_util.h"

namespace
{

ComThreadManger* Manager()
{
    return ComThreadManger::GetInstance();
}

bool GiveUp(void*)
{
    return false;
}

TEST(ThreadManager, NullUserFunctionIsRefused)
{
    ComUserThread* kept = reinterpret_cast<ComUserThread*>(0x1);
    EXPECT_EQ(Manager()->CreateUserThread(nullptr, nullptr, kept), COM_ERROR_FAILURE);
    EXPECT_EQ(kept, reinterpret_cast<ComUserThread*>(0x1));
    ComUserThreadWidthEventQueue* withQueue = nullptr;
    EXPECT_EQ(Manager()->CreateUserThreadWithQueue(nullptr, nullptr, withQueue), -1);
}

TEST(ThreadManager, UserThreadThatGaveUpWaitsForItsOwner)
{
    ComUserThread* thread = nullptr;
    ASSERT_EQ(Manager()->CreateUserThread(&GiveUp, nullptr, thread), COM_OK);
    EXPECT_EQ(Manager()->DestroyThread(thread), COM_OK);
}

struct WaitProbe
{
    ComUserThread* self = nullptr;
    std::atomic<bool> ready{false};
    std::atomic<long> first{-1}, second{-1};
};

bool WaitTwice(void* data)
{
    WaitProbe* probe = static_cast<WaitProbe*>(data);
    EXPECT_TRUE(WAIT_UNTIL(probe->ready.load()));
    probe->first = probe->self->WaitMills(0);
    probe->second = probe->self->WaitMills(600000); // ended by Stop
    return true;
}

TEST(ThreadManager, WaitMillsTimesOutOrEndsAtStop)
{
    WaitProbe probe;
    ComUserThread* thread = nullptr;
    ASSERT_EQ(Manager()->CreateUserThread(&WaitTwice, &probe, thread), COM_OK);
    probe.self = thread;
    probe.ready = true;
    EXPECT_TRUE(WAIT_UNTIL(probe.first.load() != -1));
    EXPECT_EQ(probe.first.load(), COM_ERROR_TIMEOUT);
    EXPECT_EQ(Manager()->DestroyThread(thread), COM_OK);
    EXPECT_EQ(probe.second.load(), COM_OK);
}

TEST(ThreadManager, DestroyRefusesUnknownThreadsAndTheCallingThread)
{
    ComTaskThread stranger;
    EXPECT_EQ(Manager()->DestroyThread(&stranger), COM_ERROR_FAILURE);
    EXPECT_EQ(Manager()->DestroyThread(nullptr), COM_ERROR_FAILURE);

    ComTaskThread* thread = nullptr;
    ASSERT_EQ(Manager()->CreateTaskThread(thread), COM_OK);
    EXPECT_EQ(
        thread->SendEvent(new FnEvent([&] { return static_cast<long>(Manager()->DestroyThread(thread)); })),
        COM_ERROR_FAILURE);
    EXPECT_EQ(thread->SendEvent(new FnEvent([] { return 3L; })), 3); // still running
    EXPECT_EQ(Manager()->DestroyThread(thread), COM_OK);
}

TEST(ThreadManager, CurrentThreadIsFoundOnlyOnItsWorkers)
{
    EXPECT_EQ(Manager()->GetCurrentThreadPtr(), nullptr);
    ComTaskThread* thread = nullptr;
    ASSERT_EQ(Manager()->CreateTaskThread(thread), COM_OK);
    BaseThread* seen = nullptr;
    thread->SendEvent(new FnEvent(
        [&]
        {
            seen = Manager()->GetCurrentThreadPtr();
            return 0L;
        }));
    EXPECT_EQ(seen, thread);
    EXPECT_EQ(Manager()->DestroyThread(thread), COM_OK);
}

TEST(ThreadManager, PlaceholdersAreCountedPerThread)
{
    ComDummyThread* a = nullptr;
    ComDummyThread* b = nullptr;
    ASSERT_EQ(Manager()->CreateDummyThread(a), COM_OK);
    ASSERT_EQ(Manager()->CreateDummyThread(b), COM_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetReferCount(), 2);
    std::atomic<int> disposed{0};
    a->GetEventQueue()->PostEvent(new FnEvent([] { return 0L; }, &disposed));
    ComDummyThread* keep = a;
    Manager()->DestroyDummyThread(a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(keep->GetReferCount(), 1);
    Manager()->DestroyDummyThread(b); // deletes it and discards the pending event
    EXPECT_EQ(disposed.load(), 1);
    ComDummyThread* c = nullptr;
    ASSERT_EQ(Manager()->CreateDummyThread(c), COM_OK);
    EXPECT_EQ(c->GetReferCount(), 1);
    Manager()->DestroyDummyThread(c);
}

struct QueueProbe
{
    std::atomic<int> calls{0};
};

bool CountQueueCalls(void* data)
{
    ++static_cast<QueueProbe*>(data)->calls;
    std::this_thread::yield();
    return true;
}

TEST(ThreadManager, UserThreadWithQueueRunsEventsBetweenCalls)
{
    QueueProbe probe;
    ComUserThreadWidthEventQueue* thread = nullptr;
    ASSERT_EQ(Manager()->CreateUserThreadWithQueue(&CountQueueCalls, &probe, thread), COM_OK);
    EXPECT_EQ(thread->SendEvent(new FnEvent([] { return 11L; })), 11);
    EXPECT_EQ(thread->SendEvent(new FnEvent([&] { return static_cast<long>(probe.calls.load() > 0); })), 1);
    thread->Stop(nullptr);
    std::atomic<int> disposed{0};
    EXPECT_EQ(thread->PostEvent(new FnEvent([] { return 0L; }, &disposed)), COM_ERROR_FAILURE);
    EXPECT_EQ(disposed.load(), 1);
    EXPECT_EQ(Manager()->DestroyThread(thread), COM_OK);
}

class CountingSink : public ComTimerWrapperSink
{
public:
    void OnTimer(ComTimerWrapper*) override
    {
        thread = BaseThread::GetCurrentThreadId();
        ++fired;
        done.Signal();
    }
    std::atomic<int> fired{0};
    pthread_t thread = 0;
    ComEvent done{0, 0, nullptr};
};

TEST(TimerWrapper, NeedsAWorkerWithATimerQueue)
{
    CountingSink sink;
    ComTimerWrapper onMain;
    EXPECT_EQ(onMain.Schedule(&sink, ComTimeValueType(0, 1000), 1), COM_ERROR_FAILURE);
    EXPECT_EQ(onMain.Cancel(), COM_OK);

    QueueProbe probe;
    ComUserThreadWidthEventQueue* user = nullptr;
    ASSERT_EQ(Manager()->CreateUserThreadWithQueue(&CountQueueCalls, &probe, user), COM_OK);
    long rv = 0;
    user->SendEvent(new FnEvent(
        [&]
        {
            ComTimerWrapper onUser;
            rv = onUser.Schedule(&sink, ComTimeValueType(0, 1000), 1);
            return 0L;
        }));
    EXPECT_EQ(rv, COM_ERROR_FAILURE);
    EXPECT_EQ(Manager()->DestroyThread(user), COM_OK);
}

TEST(TimerWrapper, CallsTheSinkOnTheSchedulingThread)
{
    ComTaskThread* thread = nullptr;
    ASSERT_EQ(Manager()->CreateTaskThread(thread), COM_OK);
    CountingSink sink;
    ComTimerWrapper* wrapper = nullptr;
    EXPECT_EQ(thread->SendEvent(new FnEvent(
                  [&]
                  {
                      wrapper = new ComTimerWrapper;
                      return wrapper->Schedule(&sink, ComTimeValueType(0, 1000), 1);
                  })),
              COM_OK);
    EXPECT_EQ(WaitBounded(sink.done), COM_OK);
    EXPECT_EQ(sink.fired.load(), 1);
    EXPECT_TRUE(pthread_equal(sink.thread, thread->GetThreadId()));
    // The counted timer has run out: cancelling finds nothing.
    EXPECT_EQ(thread->SendEvent(new FnEvent([&] { return wrapper->Cancel(); })), COM_ERROR_FAILURE);

    // A destroyed wrapper leaves no timer behind.
    EXPECT_EQ(thread->SendEvent(new FnEvent(
                  [&]
                  {
                      wrapper->Schedule(&sink, ComTimeValueType(60, 0), 0);
                      delete wrapper;
                      return thread->GetTimerQueue()->CancelTimer(wrapper);
                  })),
              COM_ERROR_FAILURE);
    EXPECT_EQ(Manager()->DestroyThread(thread), COM_OK);
}

} // namespace
