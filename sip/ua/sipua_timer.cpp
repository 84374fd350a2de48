#include "sipua_timer.h"

#include <stdio.h>
#include <time.h>

#include <algorithm>

struct sipua_timer_t
{
    int timer_id;
    int timer_type;
    void* ua;
    void* instance;
    int ms_interval;
    int64_t expire;
    int wparam;
    int lparam;
    void* arg;
    sipua_timer_cb callback;
    uint64_t serial;  // tells a timer apart from a later one with the same id
};

namespace
{
int64_t realNowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
int64_t (*g_nowMs)() = realNowMs;
uint64_t g_serial = 0;

using timer_list_t = std::list<std::unique_ptr<sipua_timer_t>>;

// Inserts by expiry, behind the timers that expire at the same time.
void sipua_timer_add_event(timer_list_t& list, std::unique_ptr<sipua_timer_t> t)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& other) { return other->expire > t->expire; });
    list.insert(it, std::move(t));
}

// The first timer when it is due, else null. A periodic timer is put back
// with its next expiry first; a one-shot timer stays where it is.
sipua_timer_t* sipua_timer_pop_event(timer_list_t& list)
{
    if (list.empty())
        return nullptr;
    const int64_t now = g_nowMs();
    sipua_timer_t* t = list.front().get();
    if (t->expire > now)
        return nullptr;
    if (t->timer_type == SIPUA_TIMER_PERIODIC) {
        std::unique_ptr<sipua_timer_t> owned = std::move(list.front());
        list.pop_front();
        owned->expire = now + owned->ms_interval;
        sipua_timer_add_event(list, std::move(owned));
    }
    return t;
}

// Takes the timer out before its last callback, so that a callback that
// destroys timers of its own container cannot reach it again.
void destroyTimer(sipua_timer_container_t* c, std::list<std::unique_ptr<sipua_timer_t>>::iterator it)
{
    std::unique_ptr<sipua_timer_t> t = std::move(*it);
    c->timers.erase(it);
    t->callback(t->ua, t->instance, t->timer_id, SIPUA_TIMER_REASON_DESTROY, t->timer_type,
                t->wparam, t->lparam, t->arg);
}
}  // namespace

sipua_timer_container_t::sipua_timer_container_t() = default;
sipua_timer_container_t::~sipua_timer_container_t() = default;

int sipua_timer_container_init(sipua_timer_container_t* container)
{
    if (!container)
        return -1;
    container->timers.clear();
    container->ids.clear();
    return 0;
}

int sipua_timer_container_exit(sipua_timer_container_t* container)
{
    if (!container)
        return -1;
    while (!container->timers.empty())
    {
        const int id = container->timers.front()->timer_id;
        destroyTimer(container, container->timers.begin());
        container->ids.remove(id);
    }
    container->ids.clear();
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
    int id = 1;
    auto pos = container->ids.begin();
    for (; pos != container->ids.end() && *pos == id; ++pos)
        ++id;
    container->ids.insert(pos, id);
    auto t = std::make_unique<sipua_timer_t>(sipua_timer_t{id, type, ua, instance, ms_interval,
                                                           g_nowMs() + ms_interval, wparam, lparam,
                                                           arg, callback, ++g_serial});
    sipua_timer_add_event(container->timers, std::move(t));
    return id;
}

int sipua_timer_destory(sipua_timer_container_t* container, int id)
{
    if (!container || id < 1)
        return -1;
    container->ids.remove(id);
    auto it = std::find_if(container->timers.begin(), container->timers.end(),
                           [id](const auto& t) { return t->timer_id == id; });
    if (it != container->timers.end())
        destroyTimer(container, it);
    return 0;
}

int sipua_timer_check_and_process(sipua_timer_container_t* container)
{
    if (!container)
        return -1;
    while (sipua_timer_t* t = sipua_timer_pop_event(container->timers))
    {
        // Copies: the callback may destroy this timer.
        const sipua_timer_t fired = *t;
        fired.callback(fired.ua, fired.instance, fired.timer_id, SIPUA_TIMER_REASON_FIRED,
                       fired.timer_type, fired.wparam, fired.lparam, fired.arg);
        if (fired.timer_type == SIPUA_TIMER_ONESHOT)
        {
            auto it = std::find_if(container->timers.begin(), container->timers.end(),
                                   [&](const auto& x) { return x->serial == fired.serial; });
            if (it != container->timers.end())
                sipua_timer_destory(container, fired.timer_id);
        }
    }
    return 0;
}

int sipua_timer_dump(sipua_timer_container_t* container, char* buffer, int size)
{
    if (!container || !buffer || size <= 0)
        return 0;
    int used = 0;
    auto put = [&](const char* fmt, auto... args) {
        if (used >= size - 1)
            return;
        const int n = snprintf(buffer + used, size_t(size - used), fmt, args...);
        used = n < 0 ? used : std::min(size - 1, used + n);
    };
    put("%-1s%s\n", " ", "");
    put("%-2s%s\n", "timer:", "");
    int pos = 0;
    for (int id : container->ids)
    {
        put("%-4s%-35s=%d\n", "", "it.pos", pos++);
        put("%-4s%-35s=%d\n", "", "timer_id", id);
    }
    pos = 0;
    for (const auto& t : container->timers)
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
