// The camera-control timer thread.
#include "fecc_timer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

struct fecc_timer_t
{
    fecc_timer_cb* cb;
    void* arg;
    uint32_t period_ms = 0;
    bool repeat = false;
    bool armed = false;
    std::chrono::steady_clock::time_point due{};
};

namespace
{
using Clock = std::chrono::steady_clock;

// The one timer thread: started with the first timer, ended with the last.
class TimerService
{
public:
    ~TimerService()
    {
        std::thread ending;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_quit = true;
            m_wake.notify_all();
            ending = std::move(m_thread);
        }
        if (ending.joinable())
            ending.join();
    }
    fecc_timer_t* create(fecc_timer_cb* cb, void* arg)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        auto* t = new fecc_timer_t{cb, arg};
        m_timers.insert(t);
        if (!m_thread.joinable())
        {
            m_quit = false;
            m_thread = std::thread([this] { run(); });
        }
        return t;
    }
    void start(fecc_timer_t* t, uint32_t period, bool repeat)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        t->period_ms = period;
        t->repeat = repeat;
        t->armed = true;
        t->due = Clock::now() + std::chrono::milliseconds(period);
        m_wake.notify_all();
    }
    void stop(fecc_timer_t* t)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        t->armed = false;
    }
    void destroy(fecc_timer_t* t)
    {
        std::thread ending;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            t->armed = false;
            if (std::this_thread::get_id() != m_thread.get_id())
                m_idle.wait(lock, [&] { return m_running != t; });
            m_timers.erase(t);
            delete t;
            if (m_timers.empty() && m_thread.joinable() && std::this_thread::get_id() != m_thread.get_id())
            {
                m_quit = true;
                m_wake.notify_all();
                ending = std::move(m_thread);
            }
        }
        if (ending.joinable())
            ending.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_quit)
        {
            fecc_timer_t* next = nullptr;
            for (auto* t : m_timers)
                if (t->armed && (!next || t->due < next->due))
                    next = t;
            if (!next)
            {
                m_wake.wait(lock);
                continue;
            }
            if (Clock::now() < next->due)
            {
                // A copy: the timer may be destroyed while this waits.
                const Clock::time_point due = next->due;
                m_wake.wait_until(lock, due);
                continue;
            }
            if (next->repeat)
                next->due += std::chrono::milliseconds(next->period_ms ? next->period_ms : 1);
            else
                next->armed = false;
            m_running = next;
            lock.unlock();
            next->cb(next->arg);
            lock.lock();
            m_running = nullptr;
            m_idle.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::set<fecc_timer_t*> m_timers;
    fecc_timer_t* m_running = nullptr;
    std::thread m_thread;
    bool m_quit = false;
};

TimerService& service()
{
    static TimerService s;
    return s;
}
} // namespace

fecc_timer_t* fecc_timer_create(fecc_timer_cb* cb, void* arg) { return cb ? service().create(cb, arg) : nullptr; }

int fecc_timer_start(fecc_timer_t* t, uint32_t period_ms, int repeat)
{
    if (!t)
        return -1;
    service().start(t, period_ms, repeat != 0);
    return 0;
}

int fecc_timer_stop(fecc_timer_t* t)
{
    if (!t)
        return -1;
    service().stop(t);
    return 0;
}

int fecc_timer_destroy(fecc_timer_t* t)
{
    if (!t)
        return -1;
    service().destroy(t);
    return 0;
}

uint32_t fecc_get_current_time()
{
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}
