// The user agent's timer container: creating N one-shot timers and firing
// them all (each callback sees the fire, then the destruction), beside a
// std::multimap keyed by expiry doing the same.
#include "sipua_timer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace
{
int64_t g_nowMs = 0;
int64_t benchNow()
{
    return g_nowMs;
}

long g_calls = 0;
int count(void*, void*, int, int, int, int, int, void*)
{
    ++g_calls;
    return 0;
}

std::vector<int> Intervals(size_t n)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> ms(1, 10000);
    std::vector<int> v(n);
    for (auto& x : v)
        x = ms(rng);
    return v;
}

void BM_UaTimerContainer(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<int> intervals = Intervals(n);
    sipua_timer_set_clock(benchNow);
    for (auto _ : state)
    {
        g_nowMs = 1000;
        sipua_timer_container_t timers;
        sipua_timer_container_init(&timers);
        for (size_t i = 0; i < n; ++i)
            sipua_timer_create(&timers, nullptr, nullptr, SIPUA_TIMER_ONESHOT, intervals[i], int(i), 0,
                               nullptr, count);
        g_nowMs += 11000;
        sipua_timer_check_and_process(&timers);
        sipua_timer_container_exit(&timers);
    }
    sipua_timer_set_clock(nullptr);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_UaTimerContainer)->Arg(1024)->Arg(4096);

// The same records in a multimap: created in expiry order, each fired with
// its callback, then its destruction callback, and erased.
struct record_t
{
    int id;
    int type;
    int ms_interval;
    int wparam;
    int lparam;
    void* arg;
    sipua_timer_cb callback;
};

void BM_UaTimerStdMultimap(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<int> intervals = Intervals(n);
    for (auto _ : state)
    {
        int64_t now = 1000;
        std::multimap<int64_t, record_t> timers;
        for (size_t i = 0; i < n; ++i)
            timers.emplace(now + intervals[i], record_t{int(i) + 1, SIPUA_TIMER_ONESHOT, intervals[i], int(i),
                                                        0, nullptr, count});
        now += 11000;
        while (!timers.empty() && timers.begin()->first <= now)
        {
            const record_t r = timers.begin()->second;
            r.callback(nullptr, nullptr, r.id, SIPUA_TIMER_REASON_FIRED, r.type, r.wparam, r.lparam, r.arg);
            timers.erase(timers.begin());
            r.callback(nullptr, nullptr, r.id, SIPUA_TIMER_REASON_DESTROY, r.type, r.wparam, r.lparam, r.arg);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_UaTimerStdMultimap)->Arg(1024)->Arg(4096);

} // namespace
