#pragma once
// The user agent's timer containers: timers kept in expiry order, so that
// the user-agent thread only looks at the earliest one each cycle, with ids
// reused from the smallest free one. Containers have no lock: they are used
// on the user-agent thread, or under the lock of their instance.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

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

using sipua_timer_cb = int (*)(void* ua, void* instance, int timer_id, int reason, int timer_type, int wparam,
                               int lparam, void* arg);

struct sipua_timer_t
{
    int timer_id; // 0 while its place in the container is free
    int timer_type;
    void* ua;
    void* instance;
    int ms_interval;
    int64_t expire;
    int wparam;
    int lparam;
    void* arg;
    sipua_timer_cb callback;
    uint64_t serial; // tells a timer apart from a later one with the same id
};

// The timers, each at the place of its id (ids are dense: the smallest free
// one is taken), and their expiry order as a binary heap of (expiry, serial):
// at equal expiry the timer created or re-armed first comes first. A heap
// entry whose timer was destroyed or re-armed stays behind, stale, until it
// reaches the top or the heap is rebuilt.
struct sipua_timer_list_t
{
    struct entry_t
    {
        int64_t expire;
        uint64_t serial;
        int timer_id;
    };
    std::vector<sipua_timer_t> by_id; // place id - 1
    std::vector<entry_t> order;       // earliest expiry first
    size_t live = 0;
    bool empty() const { return live == 0; }
    size_t size() const { return live; }
};

// The ids in use are those of the live timers; the free ones below the
// highest place are kept as a min-heap, so the smallest is found at once.
struct sipua_timer_ids_t
{
    std::vector<int> free_ids;
    size_t used = 0;
    bool empty() const { return used == 0; }
};

struct sipua_timer_container_t
{
    sipua_timer_container_t();
    ~sipua_timer_container_t();
    sipua_timer_list_t timers;
    sipua_timer_ids_t ids;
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
// Milliseconds until the container's first timer is due (0 when it is), or
// -1 when it holds none.
int64_t sipua_timer_wait_ms(sipua_timer_container_t* container);
// Called (with the timer's ua) after a timer was created or re-armed, so that
// the thread that runs the timers can wake and sleep to the new deadline;
// null for none.
void sipua_timer_set_armed_hook(void (*armed)(void* ua));
// True while the timers run on the monotonic clock (no clock set below).
bool sipua_timer_clock_is_real();

// Milliseconds of the monotonic clock; tests put a fake clock in its place
// (null restores the real one).
void sipua_timer_set_clock(int64_t (*now_ms)());
