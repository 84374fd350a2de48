#include <pj/grp_lock.h>
#include <pj/ioqueue.h>
#include <pj/timer.h>

#include <gtest/gtest.h>

#include <wait_until.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
struct FakeClock
{
    pj_uint64_t now = 1000;
    static pj_uint64_t read(void* u) { return static_cast<FakeClock*>(u)->now; }
};

struct TimerHeapTest : ::testing::Test
{
    FakeClock clock;
    pj_timer_heap_t* ht = nullptr;
    static std::vector<int> fired;
    void SetUp() override
    {
        fired.clear();
        ASSERT_EQ(pj_timer_heap_create(nullptr, 16, &ht), PJ_SUCCESS);
        pj_timer_heap_set_clock(ht, &FakeClock::read, &clock);
    }
    void TearDown() override { pj_timer_heap_destroy(ht); }
    static void record(pj_timer_heap_t*, pj_timer_entry* e) { fired.push_back(e->id); }
    void schedule(pj_timer_entry& e, int id, long ms)
    {
        pj_timer_entry_init(&e, id, nullptr, &record);
        pj_time_val d{ms / 1000, ms % 1000};
        ASSERT_EQ(pj_timer_heap_schedule(ht, &e, &d), PJ_SUCCESS);
    }
};
std::vector<int> TimerHeapTest::fired;

TEST_F(TimerHeapTest, FiresInDueOrderWithTiesInSchedulingOrder)
{
    pj_timer_entry e[6];
    const long delays[] = {500, 100, 300, 100, 0, 2500};
    for (int i = 0; i < 6; ++i)
        schedule(e[i], i, delays[i]);
    pj_time_val next;
    EXPECT_EQ(pj_timer_heap_poll(ht, &next), 1u);
    EXPECT_EQ(PJ_TIME_VAL_MSEC(next), 100);
    clock.now += 499;
    EXPECT_EQ(pj_timer_heap_poll(ht, &next), 3u);
    EXPECT_EQ(PJ_TIME_VAL_MSEC(next), 1);
    clock.now += 10000;
    pj_timer_heap_poll(ht, &next);
    EXPECT_EQ(fired, (std::vector<int>{4, 1, 3, 2, 0, 5}));
    EXPECT_EQ(pj_timer_heap_count(ht), 0u);
}

TEST_F(TimerHeapTest, CancelRemovesFromAnyPositionAndRescheduleIsRefusedWhileRunning)
{
    pj_timer_entry e[8];
    for (int i = 0; i < 8; ++i)
        schedule(e[i], i, 100 * (8 - i));
    EXPECT_EQ(pj_timer_heap_cancel(ht, &e[3]), 1);
    EXPECT_EQ(pj_timer_heap_cancel(ht, &e[3]), 0);
    EXPECT_EQ(pj_timer_heap_cancel_if_active(ht, &e[7], -1), 1);
    EXPECT_EQ(e[7].id, -1);
    pj_time_val d{1, 0};
    EXPECT_EQ(pj_timer_heap_schedule(ht, &e[0], &d), PJ_EINVALIDOP);
    clock.now += 1000;
    pj_timer_heap_poll(ht, nullptr);
    EXPECT_EQ(fired, (std::vector<int>{6, 5, 4, 2, 1, 0}));
}

TEST_F(TimerHeapTest, CallbackMayRescheduleItselfAndCancelOthers)
{
    static pj_timer_entry other;
    static int rounds;
    rounds = 0;
    pj_timer_entry self;
    pj_timer_entry_init(&self, 1, &other, [](pj_timer_heap_t* h, pj_timer_entry* e) {
        ++rounds;
        pj_timer_heap_cancel(h, static_cast<pj_timer_entry*>(e->user_data));
        if (rounds < 3) {
            pj_time_val d{0, 50};
            pj_timer_heap_schedule(h, e, &d);
        }
    });
    schedule(other, 9, 120);
    pj_time_val d{0, 50};
    ASSERT_EQ(pj_timer_heap_schedule(ht, &self, &d), PJ_SUCCESS);
    for (int i = 0; i < 5; ++i) {
        clock.now += 50;
        pj_timer_heap_poll(ht, nullptr);
    }
    EXPECT_EQ(rounds, 3);
    EXPECT_TRUE(fired.empty());
}

TEST_F(TimerHeapTest, GroupLockIsHeldWhileScheduledAndReleasedOnFireOrCancel)
{
    static bool destroyed;
    destroyed = false;
    pj_grp_lock_t* glock;
    ASSERT_EQ(pj_grp_lock_create_w_handler(nullptr, nullptr, nullptr, [](void*) { destroyed = true; }, &glock),
              PJ_SUCCESS);
    pj_timer_entry a, b;
    pj_timer_entry_init(&a, 0, nullptr, &record);
    pj_timer_entry_init(&b, 0, nullptr, &record);
    pj_time_val d{0, 10};
    ASSERT_EQ(pj_timer_heap_schedule_w_grp_lock(ht, &a, &d, 7, glock), PJ_SUCCESS);
    ASSERT_EQ(pj_timer_heap_schedule_w_grp_lock(ht, &b, &d, 8, glock), PJ_SUCCESS);
    EXPECT_EQ(a.id, 7);
    EXPECT_EQ(pj_grp_lock_get_ref(glock), 3);
    // The owner lets go; the pending timers keep the group alive.
    EXPECT_EQ(pj_grp_lock_dec_ref(glock), PJ_SUCCESS);
    EXPECT_FALSE(destroyed);
    pj_timer_heap_cancel(ht, &b);
    EXPECT_FALSE(destroyed);
    clock.now += 10;
    pj_timer_heap_poll(ht, nullptr);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(fired, std::vector<int>{7});
}
} // namespace

namespace {
struct WakeCount
{
    std::atomic<int> calls{0};
    static void wake(void* u) { ++static_cast<WakeCount*>(u)->calls; }
};
} // namespace

TEST_F(TimerHeapTest, WakesTheSleeperOnlyWhenAScheduleBringsTheNextDeadlineForward)
{
    WakeCount wake;
    pj_timer_heap_set_wakeup(ht, &WakeCount::wake, &wake);
    pj_timer_entry e[4];
    struct Step
    {
        int id;
        long ms;
        int wakesAfter;
    } steps[] = {{0, 500, 1}, {1, 900, 1}, {2, 500, 1}, {3, 100, 2}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.id);
        schedule(e[s.id], s.id, s.ms);
        EXPECT_EQ(wake.calls.load(), s.wakesAfter);
    }
    // Cancelling only makes the deadline later: the sleeper wakes early at worst.
    pj_timer_heap_cancel(ht, &e[3]);
    EXPECT_EQ(wake.calls.load(), 2);
    pj_timer_heap_set_wakeup(ht, nullptr, nullptr);
    schedule(e[3], 3, 0);
    EXPECT_EQ(wake.calls.load(), 2);
    for (pj_timer_entry& entry : e)
        pj_timer_heap_cancel(ht, &entry);
}

// A worker that sleeps in its queue until the heap's next deadline: with no
// timer left it waits with no time-out, and a timer armed from another thread
// wakes it to fire on time.
TEST(TimerHeapSleeper, ATimerArmedWhileTheWorkerSleepsWithoutDeadlineFires)
{
    pj_timer_heap_t* ht = nullptr;
    pj_ioqueue_t* ioq = nullptr;
    ASSERT_EQ(pj_timer_heap_create(nullptr, 4, &ht), PJ_SUCCESS);
    ASSERT_EQ(pj_ioqueue_create(nullptr, 4, &ioq), PJ_SUCCESS);
    pj_timer_heap_set_wakeup(ht, [](void* q) { pj_ioqueue_wakeup(static_cast<pj_ioqueue_t*>(q)); }, ioq);
    static std::atomic<bool> fired{false};
    fired = false;
    std::atomic<bool> quit{false};
    std::atomic<int> rounds{0};
    std::thread worker([&] {
        while (!quit.load()) {
            pj_time_val next{0, 0};
            pj_timer_heap_poll(ht, &next);
            ++rounds;
            pj_ioqueue_poll(ioq, &next);
        }
    });
    // The worker has gone to sleep with nothing to wait for.
    ASSERT_TRUE(WAIT_UNTIL(rounds.load() >= 1));
    pj_timer_entry e;
    pj_timer_entry_init(&e, 1, nullptr, [](pj_timer_heap_t*, pj_timer_entry*) { fired = true; });
    const pj_time_val soon{0, 1};
    ASSERT_EQ(pj_timer_heap_schedule(ht, &e, &soon), PJ_SUCCESS);
    EXPECT_TRUE(WAIT_UNTIL(fired.load()));
    quit = true;
    pj_ioqueue_wakeup(ioq);
    worker.join();
    pj_ioqueue_destroy(ioq);
    pj_timer_heap_destroy(ht);
}
