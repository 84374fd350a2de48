#pragma once
// A timer heap clock for tests against real servers: the monotonic clock
// plus a skew that the test jumps forward. Between jumps time runs on, so
// retransmissions still happen while the test waits for a server.
#include <pj/os.h>
#include <pj/timer.h>

#include <functional>

struct SkewClock
{
    pj_uint64_t skew = 0;
    pj_timer_heap_t* heap = nullptr;
    pj_uint64_t now() const { return pj_get_monotonic_msec() + skew; }
    void install(pj_timer_heap_t* h)
    {
        heap = h;
        pj_timer_heap_set_clock(
            heap, [](void* u) { return static_cast<SkewClock*>(u)->now(); }, this);
    }
    // Jumps forward by `ms`, firing the timers due on the way at their time;
    // `pump` runs between them (the sockets' answers). With `until`, the jump
    // ends where it holds: what was sent from there waits for its answer in
    // real time, its retransmissions are not run out while the server answers.
    void advance(pj_uint64_t ms, const std::function<void()>& pump, const std::function<bool()>& until = nullptr)
    {
        const pj_uint64_t end = now() + ms;
        for (;;) {
            pump();
            if (until && until())
                return;
            pj_time_val due;
            if (pj_timer_heap_earliest_time(heap, &due) != PJ_SUCCESS || (pj_uint64_t)PJ_TIME_VAL_MSEC(due) > end)
                break;
            pj_uint64_t t = (pj_uint64_t)PJ_TIME_VAL_MSEC(due);
            if (t > now())
                skew += t - now();
        }
        if (end > now())
            skew += end - now();
        pump();
    }
};
