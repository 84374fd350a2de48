#pragma once
// The user agent's timer containers: timers kept in expiry order, so that
// the user-agent thread only looks at the head of a list each cycle, with
// ids reused from the smallest free one. Containers have no lock: they are
// used on the user-agent thread, or under the lock of their instance.
#include <cstdint>
#include <list>
#include <memory>

struct sipua_timer_t;

enum
{
    SIPUA_TIMER_ONESHOT = 0,
    SIPUA_TIMER_PERIODIC = 1,
};
enum
{
    SIPUA_TIMER_REASON_FIRED = 1,
    SIPUA_TIMER_REASON_DESTROY = 2,
};

using sipua_timer_cb = int (*)(void* ua, void* instance, int timer_id, int reason, int timer_type,
                               int wparam, int lparam, void* arg);

struct sipua_timer_container_t
{
    sipua_timer_container_t();
    ~sipua_timer_container_t();
    std::list<std::unique_ptr<sipua_timer_t>> timers;  // earliest expiry first
    std::list<int> ids;                                // ascending
};

int sipua_timer_container_init(sipua_timer_container_t* container);
// Destroys every timer (reason 2 to each callback).
int sipua_timer_container_exit(sipua_timer_container_t* container);
// The new timer's id (1 or more), or -1. A periodic timer needs a positive
// interval; a negative one-shot interval is due at once.
int sipua_timer_create(sipua_timer_container_t* container, void* ua, void* instance, int type,
                       int ms_interval, int wparam, int lparam, void* arg, sipua_timer_cb callback);
int sipua_timer_destory(sipua_timer_container_t* container, int id);
// Fires every due timer; a one-shot timer is destroyed after it fired.
int sipua_timer_check_and_process(sipua_timer_container_t* container);
int sipua_timer_dump(sipua_timer_container_t* container, char* buffer, int size);

// Milliseconds of the monotonic clock; tests put a fake clock in its place
// (null restores the real one).
void sipua_timer_set_clock(int64_t (*now_ms)());
