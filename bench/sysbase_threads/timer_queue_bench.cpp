// Scheduling N timers and expiring them all on the ordered-list timer queue
// beside a std::multimap keyed by expiry.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "com_timer_queue.h"

namespace
{

class BenchClock : public ITimerClock
{
public:
    ComTimeValueType Now() override { return m_Now; }
    ComTimeValueType m_Now{100, 0};
};

class NopHandler : public ITimerHandler
{
public:
    void OnTimeout(const ComTimeValueType&, void*) override { ++fired; }
    long fired = 0;
};

std::vector<long long> Intervals(size_t n)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<long long> us(1000, 10000000);
    std::vector<long long> v(n);
    for (auto& x : v)
        x = us(rng);
    return v;
}

void BM_TimerQueueOrderedList(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<long long> intervals = Intervals(n);
    std::vector<NopHandler> handlers(n);
    for (auto _ : state)
    {
        BenchClock clock;
        TimerQueueOrderedList queue(nullptr, &clock);
        for (size_t i = 0; i < n; ++i)
            queue.ScheduleTimer(&handlers[i], nullptr, ComTimeValueType(0, intervals[i]), 1);
        clock.m_Now += ComTimeValueType(11, 0);
        benchmark::DoNotOptimize(queue.CheckExpire());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_TimerQueueOrderedList)->Arg(16)->Arg(1024)->Arg(4096);

void BM_StdMultimap(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<long long> intervals = Intervals(n);
    std::vector<NopHandler> handlers(n);
    for (auto _ : state)
    {
        const long long now = 100000000;
        std::multimap<long long, ITimerHandler*> timers;
        for (size_t i = 0; i < n; ++i)
            timers.emplace(now + intervals[i], &handlers[i]);
        const long long later = now + 11000000;
        const ComTimeValueType when(0, later);
        unsigned int count = 0;
        while (!timers.empty() && timers.begin()->first <= later)
        {
            ITimerHandler* h = timers.begin()->second;
            timers.erase(timers.begin());
            h->OnTimeout(when, nullptr);
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_StdMultimap)->Arg(16)->Arg(1024)->Arg(4096);

} // namespace
