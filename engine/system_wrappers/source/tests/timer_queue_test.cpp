#include <gtest/gtest.h>

#include "test_table.h"

#include <algorithm>
#include <functional>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "com_defines.h"
#include "com_timer_queue.h"

// Reaches the queue's push numbering, to run it out without four billion pushes.
struct TimerQueueOrderedList_inspector
{
    static void NearLastPushNumber(TimerQueueOrderedList& queue, std::uint32_t left)
    {
        queue.m_NextSeq = TimerQueueOrderedList::s_nLastSeq - left + 1;
    }
};

namespace
{

class FakeClock : public ITimerClock
{
public:
    ComTimeValueType Now() override { return m_Now; }
    void AdvanceMs(long long ms) { m_Now += ComTimeValueType(0, ms * 1000); }

private:
    ComTimeValueType m_Now{1000, 0};
};

class Recorder : public ITimerHandler
{
public:
    Recorder(std::vector<std::string>& log, std::string name) : m_Log(log), m_Name(std::move(name)) {}
    void OnTimeout(const ComTimeValueType&, void*) override
    {
        m_Log.push_back(m_Name);
        if (m_OnFire)
            m_OnFire();
    }
    std::function<void()> m_OnFire;

private:
    std::vector<std::string>& m_Log;
    std::string m_Name;
};

ComTimeValueType Ms(long long ms)
{
    return ComTimeValueType(0, ms * 1000);
}

class TimerQueue : public ::testing::Test
{
protected:
    FakeClock clock;
    TimerQueueOrderedList queue{nullptr, &clock};
    std::vector<std::string> log;
    Recorder a{log, "A"};
    Recorder b{log, "B"};
};

TEST_F(TimerQueue, EqualExpiryRunsLastScheduledFirstAndEarlierFirst)
{
    ASSERT_EQ(queue.ScheduleTimer(&a, nullptr, Ms(100), 1), COM_OK);
    ASSERT_EQ(queue.ScheduleTimer(&b, nullptr, Ms(100), 1), COM_OK);
    Recorder c{log, "C"};
    ASSERT_EQ(queue.ScheduleTimer(&c, nullptr, Ms(50), 1), COM_OK);
    ComTimeValueType wait;
    EXPECT_EQ(queue.CheckExpire(&wait), 0u);
    EXPECT_TRUE(wait == Ms(50));
    clock.AdvanceMs(100);
    EXPECT_EQ(queue.CheckExpire(&wait), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_TRUE(wait == ComTimeValueType::s_tvMax);
}

TEST_F(TimerQueue, StalledPeriodicTimerFiresOnceAndStaysOnItsGrid)
{
    ASSERT_EQ(queue.ScheduleTimer(&a, nullptr, Ms(100), 0), COM_OK);
    clock.AdvanceMs(350);
    ComTimeValueType wait;
    EXPECT_EQ(queue.CheckExpire(&wait), 1u);
    EXPECT_TRUE(wait == Ms(50)); // next expiry at 400 ms
    clock.AdvanceMs(50);
    EXPECT_EQ(queue.CheckExpire(&wait), 1u);
    EXPECT_TRUE(wait == Ms(100));
}

TEST_F(TimerQueue, CountLimitsTheRuns)
{
    ASSERT_EQ(queue.ScheduleTimer(&a, nullptr, Ms(10), 3), COM_OK);
    ASSERT_EQ(queue.ScheduleTimer(&b, nullptr, Ms(10), 0), COM_OK);
    for (int i = 0; i < 5; ++i)
    {
        clock.AdvanceMs(10);
        queue.CheckExpire();
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), "A"), 3);
    EXPECT_EQ(std::count(log.begin(), log.end(), "B"), 5);
    EXPECT_EQ(queue.CancelTimer(&a), COM_ERROR_FAILURE); // gone after three runs
    EXPECT_EQ(queue.CancelTimer(&b), COM_OK);
    EXPECT_TRUE(queue.GetEarliestTime() == ComTimeValueType::s_tvMax);
}

TEST_F(TimerQueue, IntervalAndCountRules)
{
    struct Case
    {
        long long intervalUs;
        unsigned long count;
        long want;
    } cases[] = {{0, 1, COM_OK},
                 {-5000, 1, COM_OK},
                 {0, 2, COM_ERROR_FAILURE},
                 {0, 0, COM_ERROR_FAILURE},
                 {-1, 0, COM_ERROR_FAILURE}};
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        log.clear();
        EXPECT_EQ(queue.ScheduleTimer(&a, nullptr, ComTimeValueType(0, c.intervalUs), c.count), c.want);
        EXPECT_EQ(queue.CheckExpire(), c.want == COM_OK ? 1u : 0u) << c.intervalUs << "/" << c.count;
    }
    EXPECT_EQ(queue.ScheduleTimer(nullptr, nullptr, Ms(1), 1), COM_ERROR_FAILURE);
    EXPECT_EQ(queue.CancelTimer(nullptr), COM_ERROR_FAILURE);
    EXPECT_EQ(queue.CancelTimer(&b), COM_ERROR_FAILURE);
}

TEST_F(TimerQueue, SchedulingAgainReplacesTheTimer)
{
    ASSERT_EQ(queue.ScheduleTimer(&a, nullptr, Ms(10), 0), COM_OK);
    ASSERT_EQ(queue.ScheduleTimer(&a, nullptr, Ms(30), 1), COM_OK);
    clock.AdvanceMs(10);
    EXPECT_EQ(queue.CheckExpire(), 0u);
    clock.AdvanceMs(20);
    EXPECT_EQ(queue.CheckExpire(), 1u);
    clock.AdvanceMs(100);
    EXPECT_EQ(queue.CheckExpire(), 0u);
}

TEST_F(TimerQueue, HandlerCancellingItsPeriodicTimerIsNotCalledAgain)
{
    a.m_OnFire = [&] { EXPECT_EQ(queue.CancelTimer(&a), COM_OK); };
    ASSERT_EQ(queue.ScheduleTimer(&a, nullptr, Ms(10), 0), COM_OK);
    for (int i = 0; i < 3; ++i)
    {
        clock.AdvanceMs(10);
        queue.CheckExpire();
    }
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(TimerQueue, ZeroIntervalTimerReArmedByItsHandlerRunsOncePerCheck)
{
    a.m_OnFire = [&] { EXPECT_EQ(queue.ScheduleTimer(&a, nullptr, ComTimeValueType::s_tvZero, 1), COM_OK); };
    ASSERT_EQ(queue.ScheduleTimer(&a, nullptr, ComTimeValueType::s_tvZero, 1), COM_OK);
    ComTimeValueType wait;
    EXPECT_EQ(queue.CheckExpire(&wait), 1u);
    EXPECT_TRUE(wait == ComTimeValueType::s_tvZero); // due again: the next pass must not sleep
    EXPECT_EQ(queue.CheckExpire(&wait), 1u);
    a.m_OnFire = nullptr;
    EXPECT_EQ(queue.CheckExpire(&wait), 1u);
    EXPECT_EQ(queue.CheckExpire(&wait), 0u);
    EXPECT_TRUE(wait == ComTimeValueType::s_tvMax);
}

TEST_F(TimerQueue, HandlerCancellingATimerItJustScheduledRemovesIt)
{
    a.m_OnFire = [&]
    {
        EXPECT_EQ(queue.ScheduleTimer(&b, nullptr, Ms(5), 1), COM_OK);
        EXPECT_EQ(queue.CancelTimer(&b), COM_OK);
    };
    ASSERT_EQ(queue.ScheduleTimer(&a, nullptr, Ms(1), 1), COM_OK);
    clock.AdvanceMs(1);
    EXPECT_EQ(queue.CheckExpire(), 1u);
    clock.AdvanceMs(10);
    EXPECT_EQ(queue.CheckExpire(), 0u);
}

TEST_F(TimerQueue, ObserverHearsTheFirstTimer)
{
    struct Observer : IObserver
    {
        int calls = 0;
        void OnObserve(const char* topic, void*, void*) override
        {
            calls += std::string(topic) == "TimerQueue";
        }
    } observer;
    TimerQueueOrderedList observed(&observer, &clock);
    observed.ScheduleTimer(&a, nullptr, Ms(5), 1);
    observed.ScheduleTimer(&b, nullptr, Ms(5), 1);
    EXPECT_EQ(observer.calls, 1);
}

// Push numbers run out in the middle of a series of timers on one expiry:
// they are numbered again and the order stays last pushed first, for the
// timers pushed before and after that; a cancelled timer stays cancelled.
TEST_F(TimerQueue, OrderAtEqualExpiryHoldsWhenPushNumbersRunOut)
{
    TimerQueueOrderedList_inspector::NearLastPushNumber(queue, 3);
    Recorder c{log, "C"};
    Recorder d{log, "D"};
    Recorder e{log, "E"};
    Recorder x{log, "X"};
    ASSERT_EQ(queue.ScheduleTimer(&a, nullptr, Ms(100), 1), COM_OK);
    ASSERT_EQ(queue.ScheduleTimer(&x, nullptr, Ms(100), 1), COM_OK);
    ASSERT_EQ(queue.ScheduleTimer(&b, nullptr, Ms(100), 1), COM_OK); // the last number
    ASSERT_EQ(queue.CancelTimer(&x), COM_OK);
    ASSERT_EQ(queue.ScheduleTimer(&c, nullptr, Ms(50), 1), COM_OK); // numbered again here
    ASSERT_EQ(queue.ScheduleTimer(&d, nullptr, Ms(100), 1), COM_OK);
    clock.AdvanceMs(50);
    EXPECT_EQ(queue.CheckExpire(), 1u);
    ASSERT_EQ(queue.ScheduleTimer(&e, nullptr, Ms(50), 1), COM_OK); // same expiry, pushed last
    clock.AdvanceMs(50);
    EXPECT_EQ(queue.CheckExpire(), 4u);
    EXPECT_EQ(log, (std::vector<std::string>{"C", "E", "D", "B", "A"}));
    EXPECT_TRUE(queue.GetEarliestTime() == ComTimeValueType::s_tvMax);
}

// Many timers on few distinct expiries, rescheduled, cancelled and periodic:
// the run order matches a plain list kept by the rules (expiry first, at equal
// expiry the one scheduled last; a periodic timer re-enters as scheduled last).
TEST_F(TimerQueue, RunOrderMatchesAnOrderedListUnderChurn)
{
    struct Model
    {
        struct Entry
        {
            int id;
            long long at;
            long long period; // 0 for once
        };
        std::list<Entry> entries;
        void Push(const Entry& e)
        {
            auto it = entries.begin();
            while (it != entries.end() && it->at < e.at)
                ++it;
            entries.insert(it, e);
        }
        bool Cancel(int id)
        {
            const size_t before = entries.size();
            entries.remove_if([id](const Entry& e) { return e.id == id; });
            return entries.size() != before;
        }
    } model;

    std::vector<int> fired;
    struct Handler : ITimerHandler
    {
        std::vector<int>* out = nullptr;
        int id = 0;
        void OnTimeout(const ComTimeValueType&, void*) override { out->push_back(id); }
    };
    const int kHandlers = 300;
    std::vector<Handler> handlers(kHandlers);
    for (int i = 0; i < kHandlers; ++i)
    {
        handlers[i].out = &fired;
        handlers[i].id = i;
    }

    std::mt19937 rng(7);
    long long now = 0;
    std::vector<int> expected;
    for (int round = 0; round < 40; ++round)
    {
        for (int k = 0; k < 60; ++k)
        {
            const int id = static_cast<int>(rng() % kHandlers);
            if (rng() % 5 == 0)
            {
                EXPECT_EQ(queue.CancelTimer(&handlers[id]) == COM_OK, model.Cancel(id));
                continue;
            }
            const long long ms = 10 * (1 + static_cast<long long>(rng() % 4)); // few distinct expiries
            const bool periodic = rng() % 4 == 0;
            ASSERT_EQ(queue.ScheduleTimer(&handlers[id], nullptr, Ms(ms), periodic ? 0 : 1), COM_OK);
            model.Cancel(id);
            model.Push({id, now + ms, periodic ? ms : 0});
        }
        const long long step = 10 * static_cast<long long>(rng() % 3);
        clock.AdvanceMs(step);
        now += step;
        // The model's check: take due entries in order; periodic ones return
        // past the check's time, as scheduled last.
        std::vector<Model::Entry> repush;
        while (!model.entries.empty() && model.entries.front().at <= now)
        {
            Model::Entry e = model.entries.front();
            model.entries.pop_front();
            expected.push_back(e.id);
            if (e.period > 0)
            {
                do
                    e.at += e.period;
                while (e.at <= now);
                model.Push(e);
            }
        }
        ComTimeValueType wait;
        queue.CheckExpire(&wait);
        ASSERT_EQ(fired, expected) << "round " << round;
        if (model.entries.empty())
            EXPECT_TRUE(wait == ComTimeValueType::s_tvMax);
        else
            EXPECT_TRUE(wait == Ms(model.entries.front().at - now)) << "round " << round;
    }
    EXPECT_GT(expected.size(), 500u);
}

} // namespace
