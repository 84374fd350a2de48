#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "com_condition.h"
#include "com_defines.h"
#include "com_task_thread.h"
#include "com_thread_manager.h"
#include "thread_test_util.h"

namespace
{

class TaskThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = ComThreadManger::GetInstance();
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(manager->CreateTaskThread(thread), COM_OK);
        ASSERT_NE(thread, nullptr);
    }
    void TearDown() override
    {
        if (thread != nullptr)
        {
            EXPECT_EQ(manager->DestroyThread(thread), COM_OK);
        }
    }

    void Record(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(logMutex);
        log.push_back(what);
    }
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(logMutex);
        return log;
    }

    ComThreadManger* manager = nullptr;
    ComTaskThread* thread = nullptr;
    std::mutex logMutex;
    std::vector<std::string> log;
};

class CallbackTimer : public ITimerHandler
{
public:
    CallbackTimer(std::function<void()> fn) : m_Fn(std::move(fn)) {}
    void OnTimeout(const ComTimeValueType&, void*) override { m_Fn(); }

private:
    std::function<void()> m_Fn;
};

TEST_F(TaskThreadTest, RunsAtMostFiveEventsBetweenTwoTimerChecks)
{
    ComEvent started(0, 0, nullptr), gate(0, 0, nullptr);
    CallbackTimer t1([&] { Record("T1"); });
    CallbackTimer t2([&] { Record("T2"); });
    ASSERT_EQ(thread->PostEvent(new FnEvent(
                  [&]
                  {
                      Record("E0");
                      thread->ScheduleTimer(&t1, nullptr, ComTimeValueType::s_tvZero, 1);
                      started.Signal();
                      EXPECT_EQ(WaitBounded(gate), COM_OK);
                      return 0L;
                  })),
              COM_OK);
    EXPECT_EQ(WaitBounded(started), COM_OK);
    for (int i = 1; i <= 7; ++i)
        ASSERT_EQ(thread->PostEvent(new FnEvent(
                      [&, i]
                      {
                          Record(std::string(1, 'E').append(std::to_string(i)));
                          if (i == 1)
                              thread->ScheduleTimer(&t2, nullptr, ComTimeValueType::s_tvZero, 1);
                          return 0L;
                      })),
                  COM_OK);
    gate.Signal();
    EXPECT_EQ(thread->SendEvent(new FnEvent([] { return 0L; })), COM_OK); // drains the queue
    EXPECT_EQ(Log(), (std::vector<std::string>{"E0", "T1", "E1", "E2", "E3", "E4", "E5", "T2", "E6", "E7"}));
}

TEST_F(TaskThreadTest, SendEventReturnsTheResultAcrossThreadsAndInlineOnItsOwnThread)
{
    EXPECT_EQ(thread->SendEvent(new FnEvent([] { return 42L; })), 42);
    long inner = 0;
    bool innerRanFirst = false;
    EXPECT_EQ(thread->SendEvent(new FnEvent(
                  [&]
                  {
                      bool ran = false;
                      inner = thread->SendEvent(new FnEvent(
                          [&]
                          {
                              ran = true;
                              return 7L;
                          }));
                      innerRanFirst = ran;
                      return 0L;
                  })),
              COM_OK);
    EXPECT_EQ(inner, 7);
    EXPECT_TRUE(innerRanFirst);
    EXPECT_EQ(thread->SendEvent(nullptr), COM_ERROR_FAILURE);
}

TEST_F(TaskThreadTest, ZeroIntervalTimerReArmedByItsHandlerDoesNotStarveEvents)
{
    std::atomic<int> fired{0};
    CallbackTimer* self = nullptr;
    CallbackTimer timer(
        [&]
        {
            ++fired;
            thread->ScheduleTimer(self, nullptr, ComTimeValueType::s_tvZero, 1);
        });
    self = &timer;
    ASSERT_EQ(thread->SendEvent(new FnEvent([&] { return thread->ScheduleTimer(&timer, nullptr, {}, 1); })),
              COM_OK);
    // Each pass runs the timer once, then the events: the send comes back.
    EXPECT_EQ(thread->SendEvent(new FnEvent([&] { return thread->CancelTimer(&timer); })), COM_OK);
    EXPECT_GE(fired.load(), 1);
}

TEST_F(TaskThreadTest, TimersAreRefusedFromOtherThreads)
{
    std::atomic<int> fired{0};
    CallbackTimer timer([&] { ++fired; });
    EXPECT_EQ(thread->ScheduleTimer(&timer, nullptr, ComTimeValueType::s_tvZero, 1), COM_ERROR_FAILURE);
    // Scheduled on its own thread, it cannot be cancelled from here either.
    ASSERT_EQ(thread->SendEvent(new FnEvent(
                  [&] { return thread->ScheduleTimer(&timer, nullptr, ComTimeValueType(3600, 0), 1); })),
              COM_OK);
    EXPECT_EQ(thread->CancelTimer(&timer), COM_ERROR_FAILURE);
    EXPECT_EQ(thread->SendEvent(new FnEvent([&] { return thread->CancelTimer(&timer); })), COM_OK);
    EXPECT_EQ(fired.load(), 0);
}

TEST_F(TaskThreadTest, StopRunsEverythingQueuedBeforeItAndRefusesLaterEvents)
{
    ComEvent started(0, 0, nullptr), gate(0, 0, nullptr);
    std::atomic<int> ran{0}, disposed{0};
    thread->PostEvent(new FnEvent(
        [&]
        {
            started.Signal();
            EXPECT_EQ(WaitBounded(gate), COM_OK);
            return 0L;
        }));
    EXPECT_EQ(WaitBounded(started), COM_OK);
    for (int i = 0; i < 12; ++i)
        thread->PostEvent(new FnEvent(
            [&]
            {
                ++ran;
                return 0L;
            },
            &disposed));
    EXPECT_EQ(thread->Stop(nullptr), COM_OK);
    EXPECT_EQ(thread->Stop(nullptr), COM_OK); // refused stop event, logged
    std::atomic<int> lateRan{0}, lateDisposed{0};
    EXPECT_EQ(thread->PostEvent(new FnEvent(
                  [&]
                  {
                      ++lateRan;
                      return 0L;
                  },
                  &lateDisposed)),
              COM_ERROR_FAILURE);
    EXPECT_EQ(thread->SendEvent(new FnEvent([&] { return ++lateRan, 0L; }, &lateDisposed)),
              COM_ERROR_FAILURE);
    EXPECT_EQ(
        thread->ScheduleTimer(reinterpret_cast<ITimerHandler*>(&ran), nullptr, ComTimeValueType(1, 0), 1),
        COM_ERROR_FAILURE);
    gate.Signal();
    EXPECT_EQ(manager->DestroyThread(thread), COM_OK);
    thread = nullptr;
    EXPECT_EQ(ran.load(), 12);
    EXPECT_EQ(disposed.load(), 12);
    EXPECT_EQ(lateRan.load(), 0);
    EXPECT_EQ(lateDisposed.load(), 2);
}

TEST_F(TaskThreadTest, DiscardedSendEventReleasesTheSenderWithFailure)
{
    ComEvent started(0, 0, nullptr), gate(0, 0, nullptr);
    thread->PostEvent(new FnEvent(
        [&]
        {
            started.Signal();
            EXPECT_EQ(WaitBounded(gate), COM_OK);
            thread->SetStopFlag(); // the loop ends after this batch
            return 0L;
        }));
    EXPECT_EQ(WaitBounded(started), COM_OK);
    std::atomic<int> ran{0}, disposed{0};
    long sendResult = 0;
    std::thread sender(
        [&] { sendResult = thread->SendEvent(new FnEvent([&] { return ++ran, 5L; }, &disposed)); });
    EXPECT_TRUE(WAIT_UNTIL(thread->GetEventQueue()->GetPendingEventsCount() == 1));
    gate.Signal();
    sender.join();
    EXPECT_EQ(sendResult, COM_ERROR_FAILURE);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(disposed.load(), 1);
    // The queue is destroyed with the thread; the carrier is already gone.
    EXPECT_EQ(manager->DestroyThread(thread), COM_OK);
    thread = nullptr;
}

TEST_F(TaskThreadTest, ManySendersAcrossThreads)
{
    std::atomic<long> sum{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 200; ++i)
                    sum += thread->SendEvent(new FnEvent([t] { return static_cast<long>(t + 1); }));
            });
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(sum.load(), 200L * (1 + 2 + 3 + 4));
}

} // namespace

namespace
{

TEST(EventQueue, PopsOldestFirstAndReportsWhatIsLeft)
{
    ComEventQueueByMutex queue;
    std::atomic<int> disposed{0};
    IEvent* one = nullptr;
    EXPECT_EQ(queue.PopOnePendingEvent(one), COM_ERROR_FAILURE);
    std::vector<IEvent*> posted;
    for (int i = 0; i < 3; ++i)
    {
        posted.push_back(new FnEvent([] { return 0L; }, &disposed));
        ASSERT_EQ(queue.PostEvent(posted.back()), COM_OK);
    }
    unsigned long remaining = 99;
    ASSERT_EQ(queue.PopOnePendingEvent(one, &remaining), COM_OK);
    EXPECT_EQ(one, posted[0]);
    EXPECT_EQ(remaining, 2u);
    EventQueueBase::ProcessOneEvent(one);
    std::list<IEvent*> batch;
    ASSERT_EQ(queue.PopPendingEvents(batch, 5, &remaining), COM_OK);
    EXPECT_EQ(batch, (std::list<IEvent*>{posted[1], posted[2]}));
    EXPECT_EQ(remaining, 0u);
    EventQueueBase::ProcessEvents(batch);
    EXPECT_EQ(disposed.load(), 3);
    queue.Stop();
    EXPECT_EQ(queue.PostEvent(new FnEvent([] { return 0L; }, &disposed)), COM_ERROR_FAILURE);
    EXPECT_EQ(disposed.load(), 4);
}

} // namespace
