#include "sipua_timer.h"

#include <gtest/gtest.h>

#include <string.h>

#include <list>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
int64_t g_nowMs = 0;
int64_t fakeNow()
{
    return g_nowMs;
}

struct Call
{
    int id;
    int reason;
    int wparam;
    bool operator==(const Call& o) const { return id == o.id && reason == o.reason && wparam == o.wparam; }
};
std::vector<Call> g_calls;
sipua_timer_container_t* g_container = nullptr;
int g_destroyFromCallback = 0;

int record(void*, void*, int id, int reason, int, int wparam, int, void*)
{
    g_calls.push_back({id, reason, wparam});
    if (reason == SIPUA_TIMER_REASON_FIRED && g_destroyFromCallback)
        sipua_timer_destory(g_container, g_destroyFromCallback);
    return 0;
}

class UaTimers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_nowMs = 10'000;
        g_calls.clear();
        g_destroyFromCallback = 0;
        g_container = &timers;
        sipua_timer_set_clock(fakeNow);
        ASSERT_EQ(0, sipua_timer_container_init(&timers));
    }
    void TearDown() override
    {
        sipua_timer_container_exit(&timers);
        sipua_timer_set_clock(nullptr);
    }
    int create(int type, int ms, int wparam = 0)
    {
        return sipua_timer_create(&timers, nullptr, nullptr, type, ms, wparam, 0, nullptr, record);
    }
    sipua_timer_container_t timers;
};
} // namespace

TEST_F(UaTimers, IdsTakeTheSmallestFreeNumber)
{
    EXPECT_EQ(1, create(SIPUA_TIMER_ONESHOT, 100));
    EXPECT_EQ(2, create(SIPUA_TIMER_ONESHOT, 100));
    EXPECT_EQ(3, create(SIPUA_TIMER_ONESHOT, 100));
    EXPECT_EQ(0, sipua_timer_destory(&timers, 2));
    EXPECT_EQ((std::vector<Call>{{2, SIPUA_TIMER_REASON_DESTROY, 0}}), g_calls);
    EXPECT_EQ(2, create(SIPUA_TIMER_ONESHOT, 100));
    EXPECT_EQ(4, create(SIPUA_TIMER_ONESHOT, 100));

    EXPECT_EQ(-1, create(2, 100));
    EXPECT_EQ(-1, create(SIPUA_TIMER_PERIODIC, 0)) << "would fire for ever";
    EXPECT_EQ(-1, sipua_timer_create(&timers, nullptr, nullptr, 0, 1, 0, 0, nullptr, nullptr));
    EXPECT_EQ(-1, sipua_timer_destory(&timers, 0));
    EXPECT_EQ(0, sipua_timer_destory(&timers, 99));
}

TEST_F(UaTimers, FireInExpiryOrderOneShotsThenGo)
{
    create(SIPUA_TIMER_ONESHOT, 200, 1);
    create(SIPUA_TIMER_ONESHOT, 100, 2);
    create(SIPUA_TIMER_ONESHOT, 200, 3); // same expiry as the first: after it
    create(SIPUA_TIMER_ONESHOT, -5, 4);  // due at once
    sipua_timer_check_and_process(&timers);
    EXPECT_EQ((std::vector<Call>{{4, 1, 4}, {4, 2, 4}}), g_calls);
    g_calls.clear();
    g_nowMs += 199;
    sipua_timer_check_and_process(&timers);
    EXPECT_EQ((std::vector<Call>{{2, 1, 2}, {2, 2, 2}}), g_calls);
    g_calls.clear();
    g_nowMs += 1;
    sipua_timer_check_and_process(&timers);
    EXPECT_EQ((std::vector<Call>{{1, 1, 1}, {1, 2, 1}, {3, 1, 3}, {3, 2, 3}}), g_calls);
    EXPECT_TRUE(timers.timers.empty());
    EXPECT_TRUE(timers.ids.empty());
}

TEST_F(UaTimers, PeriodicTimersRepeatUntilDestroyed)
{
    const int id = create(SIPUA_TIMER_PERIODIC, 100, 7);
    for (int i = 0; i < 3; ++i)
    {
        g_nowMs += 100;
        sipua_timer_check_and_process(&timers);
    }
    EXPECT_EQ((std::vector<Call>(3, Call{id, 1, 7})), g_calls);
    g_calls.clear();
    // A callback that destroys another timer of the same container.
    const int victim = create(SIPUA_TIMER_ONESHOT, 100, 8);
    g_destroyFromCallback = victim;
    g_nowMs += 100;
    sipua_timer_check_and_process(&timers);
    EXPECT_EQ((std::vector<Call>{{id, 1, 7}, {victim, 2, 8}}), g_calls);
}

TEST_F(UaTimers, ExitDestroysEveryTimerAndDumpIsBounded)
{
    create(SIPUA_TIMER_ONESHOT, 100);
    create(SIPUA_TIMER_PERIODIC, 100);
    create(SIPUA_TIMER_ONESHOT, 300);
    char full[2048];
    const int n = sipua_timer_dump(&timers, full, sizeof full);
    EXPECT_EQ(int(strlen(full)), n);
    EXPECT_NE(std::string::npos, std::string(full).find("evt->ms_interval"));
    char small[40];
    EXPECT_EQ(39, sipua_timer_dump(&timers, small, sizeof small));
    EXPECT_EQ(0, sipua_timer_dump(nullptr, small, sizeof small));

    EXPECT_EQ(0, sipua_timer_container_exit(&timers));
    EXPECT_EQ(3u, g_calls.size());
    for (const auto& c : g_calls)
        EXPECT_EQ(SIPUA_TIMER_REASON_DESTROY, c.reason);
    EXPECT_EQ(-1, sipua_timer_container_exit(nullptr));
}

// Many timers on few distinct expiries, created, destroyed and periodic: ids,
// firing order and callbacks match a plain list kept by the rules (expiry first, at equal expiry the one
// created or re-armed first; ids the smallest free number).
TEST_F(UaTimers, MatchAnOrderedListUnderChurn)
{
    struct Model
    {
        struct Timer
        {
            int id;
            int type;
            int ms;
            int64_t expire;
            int wparam;
        };
        std::list<Timer> timers;
        std::set<int> ids;
        int create(int type, int ms, int wparam)
        {
            int id = 1;
            while (ids.count(id))
                ++id;
            ids.insert(id);
            insert({id, type, ms, g_nowMs + ms, wparam});
            return id;
        }
        void insert(const Timer& t)
        {
            auto it = timers.begin();
            while (it != timers.end() && it->expire <= t.expire)
                ++it;
            timers.insert(it, t);
        }
        void destroy(int id, std::vector<Call>& calls)
        {
            ids.erase(id);
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->id == id)
                {
                    calls.push_back({id, SIPUA_TIMER_REASON_DESTROY, it->wparam});
                    timers.erase(it);
                    return;
                }
        }
        // Without destruction from callbacks: fire what is due.
        void check(std::vector<Call>& calls)
        {
            while (!timers.empty() && timers.front().expire <= g_nowMs)
            {
                Timer t = timers.front();
                calls.push_back({t.id, SIPUA_TIMER_REASON_FIRED, t.wparam});
                if (t.type == SIPUA_TIMER_PERIODIC)
                {
                    timers.pop_front();
                    t.expire = g_nowMs + t.ms;
                    insert(t);
                }
                else
                {
                    destroy(t.id, calls);
                }
            }
        }
    } model;

    std::mt19937 rng(11);
    std::vector<Call> expected;
    std::vector<int> live;
    for (int round = 0; round < 300; ++round)
    {
        for (int k = 0; k < 8; ++k)
        {
            if (!live.empty() && rng() % 3 == 0)
            {
                const size_t at = rng() % live.size();
                const int id = live[at];
                live.erase(live.begin() + long(at));
                model.destroy(id, expected);
                ASSERT_EQ(0, sipua_timer_destory(&timers, id));
                continue;
            }
            const int type = rng() % 4 == 0 ? SIPUA_TIMER_PERIODIC : SIPUA_TIMER_ONESHOT;
            const int ms = 10 * (1 + int(rng() % 4)); // few distinct expiries
            const int wparam = round * 100 + k;
            const int id = create(type, ms, wparam);
            ASSERT_EQ(model.create(type, ms, wparam), id) << "round " << round;
            live.push_back(id);
        }
        g_nowMs += 10 * int(rng() % 3);
        model.check(expected);
        sipua_timer_check_and_process(&timers);
        ASSERT_EQ(expected, g_calls) << "round " << round;
        live.assign(model.ids.begin(), model.ids.end());
        EXPECT_EQ(model.timers.size(), timers.timers.size());
    }
    EXPECT_GT(g_calls.size(), 1000u);
    std::vector<Call> expectedExit;
    for (const auto& t : model.timers)
        expectedExit.push_back({t.id, SIPUA_TIMER_REASON_DESTROY, t.wparam});
    g_calls.clear();
    sipua_timer_container_exit(&timers);
    EXPECT_EQ(expectedExit, g_calls) << "exit destroys in expiry order";
    EXPECT_TRUE(timers.ids.empty());
}
