#include "sipua_timer.h"

#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <functional>

namespace
{
int64_t realNowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
int64_t (*g_nowMs)() = realNowMs;
void (*g_armed)(void* ua) = nullptr;
uint64_t g_serial = 0;

using entry_t = sipua_timer_list_t::entry_t;

// Orders the std::*_heap functions so that the earliest expiry, and at equal
// expiry the lowest serial, is at the front.
struct laterFirst
{
    bool operator()(const entry_t& a, const entry_t& b) const
    {
        return a.expire != b.expire ? a.expire > b.expire : a.serial > b.serial;
    }
};

bool isLive(const sipua_timer_list_t& list, const entry_t& e)
{
    const sipua_timer_t& t = list.by_id[size_t(e.timer_id - 1)];
    return t.timer_id == e.timer_id && t.serial == e.serial;
}

sipua_timer_t* findTimer(sipua_timer_container_t* c, int id)
{
    if (id < 1 || size_t(id) > c->timers.by_id.size())
        return nullptr;
    sipua_timer_t* t = &c->timers.by_id[size_t(id - 1)];
    return t->timer_id == id ? t : nullptr;
}

// Enters the timer's expiry under a new serial (behind the timers that
// expire at the same time).
void sipua_timer_add_event(sipua_timer_list_t& list, sipua_timer_t& t)
{
    t.serial = ++g_serial;
    list.order.push_back(entry_t{t.expire, t.serial, t.timer_id});
    std::push_heap(list.order.begin(), list.order.end(), laterFirst());
}

// The earliest live entry at the front of the heap, or an empty heap.
void dropStale(sipua_timer_list_t& list)
{
    if (list.order.size() > 2 * list.live + 32)
    {
        std::vector<entry_t> kept;
        kept.reserve(list.live);
        for (const entry_t& e : list.order)
            if (isLive(list, e))
                kept.push_back(e);
        std::make_heap(kept.begin(), kept.end(), laterFirst());
        list.order.swap(kept);
    }
    while (!list.order.empty() && !isLive(list, list.order.front()))
    {
        std::pop_heap(list.order.begin(), list.order.end(), laterFirst());
        list.order.pop_back();
    }
}

// The first timer when it is due, else null. A periodic timer is put back
// with its next expiry first; a one-shot timer stays where it is.
sipua_timer_t* sipua_timer_pop_event(sipua_timer_list_t& list)
{
    dropStale(list);
    if (list.order.empty())
        return nullptr;
    const int64_t now = g_nowMs();
    sipua_timer_t& t = list.by_id[size_t(list.order.front().timer_id - 1)];
    if (t.expire > now)
        return nullptr;
    if (t.timer_type == SIPUA_TIMER_PERIODIC)
    {
        std::pop_heap(list.order.begin(), list.order.end(), laterFirst());
        list.order.pop_back();
        t.expire = now + t.ms_interval;
        sipua_timer_add_event(list, t);
    }
    return &t;
}

// Takes the timer out before its last callback, so that a callback that
// destroys timers of its own container cannot reach it again. Its heap entry
// goes stale; the id becomes free.
void destroyTimer(sipua_timer_container_t* c, sipua_timer_t* t)
{
    const sipua_timer_t gone = *t;
    t->timer_id = 0;
    --c->timers.live;
    --c->ids.used;
    if (c->timers.live == 0)
    {
        // Nothing left: every place and id is free again.
        c->timers.by_id.clear();
        c->timers.order.clear();
        c->ids.free_ids.clear();
    }
    else
    {
        c->ids.free_ids.push_back(gone.timer_id);
        std::push_heap(c->ids.free_ids.begin(), c->ids.free_ids.end(), std::greater<int>());
    }
    gone.callback(gone.ua, gone.instance, gone.timer_id, SIPUA_TIMER_REASON_DESTROY, gone.timer_type,
                  gone.wparam, gone.lparam, gone.arg);
}

// The smallest positive id no live timer has, with its place made ready.
int takeId(sipua_timer_container_t* c)
{
    std::vector<int>& free_ids = c->ids.free_ids;
    if (!free_ids.empty())
    {
        std::pop_heap(free_ids.begin(), free_ids.end(), std::greater<int>());
        const int id = free_ids.back();
        free_ids.pop_back();
        return id;
    }
    c->timers.by_id.emplace_back();
    return int(c->timers.by_id.size());
}

void clearContainer(sipua_timer_container_t* c)
{
    c->timers.by_id.clear();
    c->timers.order.clear();
    c->timers.live = 0;
    c->ids.free_ids.clear();
    c->ids.used = 0;
}
} // namespace

sipua_timer_container_t::sipua_timer_container_t() = default;
sipua_timer_container_t::~sipua_timer_container_t() = default;

int sipua_timer_container_init(sipua_timer_container_t* container)
{
    if (!container)
        return -1;
    clearContainer(container);
    return 0;
}

int sipua_timer_container_exit(sipua_timer_container_t* container)
{
    if (!container)
        return -1;
    // In expiry order; timers a callback creates meanwhile go as well.
    while (!container->timers.empty())
    {
        dropStale(container->timers);
        destroyTimer(container,
                     &container->timers.by_id[size_t(container->timers.order.front().timer_id - 1)]);
    }
    clearContainer(container);
    return 0;
}

int sipua_timer_create(sipua_timer_container_t* container, void* ua, void* instance, int type,
                       int ms_interval, int wparam, int lparam, void* arg, sipua_timer_cb callback)
{
    if (!container || !callback || (type != SIPUA_TIMER_ONESHOT && type != SIPUA_TIMER_PERIODIC))
        return -1;
    if (ms_interval < 0)
        ms_interval = 0;
    // A periodic timer of no interval would be due again at once, for ever.
    if (type == SIPUA_TIMER_PERIODIC && ms_interval == 0)
        return -1;
    const int id = takeId(container);
    sipua_timer_t& t = container->timers.by_id[size_t(id - 1)];
    t = sipua_timer_t{id,     type, ua,       instance, ms_interval, g_nowMs() + ms_interval, wparam,
                      lparam, arg,  callback, 0};
    ++container->timers.live;
    ++container->ids.used;
    sipua_timer_add_event(container->timers, t);
    if (g_armed)
        g_armed(ua);
    return id;
}

int sipua_timer_destory(sipua_timer_container_t* container, int id)
{
    if (!container || id < 1)
        return -1;
    if (sipua_timer_t* t = findTimer(container, id))
        destroyTimer(container, t);
    return 0;
}

int sipua_timer_check_and_process(sipua_timer_container_t* container)
{
    if (!container)
        return -1;
    while (sipua_timer_t* t = sipua_timer_pop_event(container->timers))
    {
        // Copies: the callback may destroy this timer, or create timers that
        // move the container's records.
        const sipua_timer_t fired = *t;
        fired.callback(fired.ua, fired.instance, fired.timer_id, SIPUA_TIMER_REASON_FIRED, fired.timer_type,
                       fired.wparam, fired.lparam, fired.arg);
        if (fired.timer_type == SIPUA_TIMER_ONESHOT)
        {
            sipua_timer_t* still = findTimer(container, fired.timer_id);
            if (still && still->serial == fired.serial)
                destroyTimer(container, still);
        }
    }
    return 0;
}

int sipua_timer_dump(sipua_timer_container_t* container, char* buffer, int size)
{
    if (!container || !buffer || size <= 0)
        return 0;
    int used = 0;
    auto put = [&](const char* fmt, auto... args)
    {
        if (used >= size - 1)
            return;
        const int n = snprintf(buffer + used, size_t(size - used), fmt, args...);
        used = n < 0 ? used : std::min(size - 1, used + n);
    };
    put("%-1s%s\n", " ", "");
    put("%-2s%s\n", "timer:", "");
    // The ids in ascending order, then the timers in expiry order.
    std::vector<const sipua_timer_t*> live;
    live.reserve(container->timers.live);
    int pos = 0;
    for (const sipua_timer_t& t : container->timers.by_id)
    {
        if (t.timer_id == 0)
            continue;
        live.push_back(&t);
        put("%-4s%-35s=%d\n", "", "it.pos", pos++);
        put("%-4s%-35s=%d\n", "", "timer_id", t.timer_id);
    }
    std::sort(live.begin(), live.end(),
              [](const sipua_timer_t* a, const sipua_timer_t* b)
              { return a->expire != b->expire ? a->expire < b->expire : a->serial < b->serial; });
    pos = 0;
    for (const sipua_timer_t* t : live)
    {
        put("%-4s%-35s=%d\n", "", "it.pos", pos++);
        put("%-4s%-35s=%d\n", "", "evt->timer_id", t->timer_id);
        put("%-4s%-35s=%d\n", "", "evt->timer_type", t->timer_type);
        put("%-4s%-35s=%d\n", "", "evt->ms_interval", t->ms_interval);
        put("%-4s%-35s=%d\n", "", "evt->wparam", t->wparam);
        put("%-4s%-35s=%d\n", "", "evt->lparam", t->lparam);
        if (t->arg)
            put("%-4s%-35s=%p\n", "", "evt->arg", t->arg);
    }
    return used;
}

void sipua_timer_set_clock(int64_t (*now_ms)())
{
    g_nowMs = now_ms ? now_ms : realNowMs;
}

bool sipua_timer_clock_is_real()
{
    return g_nowMs == realNowMs;
}

void sipua_timer_set_armed_hook(void (*armed)(void* ua))
{
    g_armed = armed;
}

int64_t sipua_timer_wait_ms(sipua_timer_container_t* container)
{
    if (!container)
        return -1;
    dropStale(container->timers);
    if (container->timers.order.empty())
        return -1;
    const int64_t due = container->timers.order.front().expire - g_nowMs();
    return due > 0 ? due : 0;
}
