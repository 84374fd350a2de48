#pragma once
// A timer heap on a fake clock: tests advance time and poll.
#include <pj/timer.h>

struct FakeTimerHeap
{
    pj_uint64_t now = 0;
    pj_timer_heap_t* heap = nullptr;
    FakeTimerHeap()
    {
        pj_timer_heap_create(nullptr, 64, &heap);
        pj_timer_heap_set_clock(
            heap, [](void* u) { return static_cast<FakeTimerHeap*>(u)->now; }, this);
    }
    ~FakeTimerHeap() { pj_timer_heap_destroy(heap); }
    // Moves time forward by `ms`, firing every timer that falls due on the way
    // at its own time.
    void advance(pj_uint64_t ms)
    {
        const pj_uint64_t end = now + ms;
        for (;;) {
            pj_timer_heap_poll(heap, nullptr);
            pj_time_val due;
            if (pj_timer_heap_earliest_time(heap, &due) != PJ_SUCCESS)
                break;
            pj_uint64_t t = (pj_uint64_t)PJ_TIME_VAL_MSEC(due);
            if (t > end)
                break;
            if (t > now)
                now = t;
        }
        now = end;
    }
};
