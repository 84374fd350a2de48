// Our list and pool allocator beside std::list and malloc on the same work.
// Each benchmark runs both sides alternately and reports their times per
// element operation and the ratio ours / reference ("ratio" < 1: ours faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <list>
#include <memory>
#include <random>
#include <vector>

#include "_chAlloc.h"
#include "_chList.h"

namespace
{
typedef std::chrono::steady_clock Clock;

template <class F> double secondsOf(F work)
{
    Clock::time_point t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(benchmark::State& state, double dOurs, double dReference, double dOperations)
{
    state.counters["ours_ns"] = benchmark::Counter(dOurs * 1e9 / dOperations);
    state.counters["ref_ns"] = benchmark::Counter(dReference * 1e9 / dOperations);
    state.counters["ratio"] = benchmark::Counter(dReference > 0 ? dOurs / dReference : 0);
}

// push_back n values, walk them summing, erase the odd ones during the walk,
// then pop the rest from the front.
template <class List> long long ourListWork(int n)
{
    List list;
    for (int i = 0; i < n; ++i)
        list.push_back(i);
    long long sum = 0;
    for (typename List::iterator it = list.begin(); it.hasData(); ++it)
    {
        const int v = *static_cast<const typename List::iterator&>(it);
        sum += v;
        if (v & 1)
            it.remove();
    }
    while (!list.empty())
        list.pop_front();
    return sum;
}

long long stdListWork(int n)
{
    std::list<int> list;
    for (int i = 0; i < n; ++i)
        list.push_back(i);
    long long sum = 0;
    for (std::list<int>::iterator it = list.begin(); it != list.end();)
    {
        sum += *it;
        if (*it & 1)
            it = list.erase(it);
        else
            ++it;
    }
    while (!list.empty())
        list.pop_front();
    return sum;
}

template <class List> void BM_ListVsStdList(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    double dOurs = 0, dReference = 0;
    for (auto _ : state)
    {
        dOurs += secondsOf([&] { benchmark::DoNotOptimize(ourListWork<List>(n)); });
        dReference += secondsOf([&] { benchmark::DoNotOptimize(stdListWork(n)); });
    }
    report(state, dOurs, dReference, static_cast<double>(state.iterations()) * n);
}
BENCHMARK_TEMPLATE(BM_ListVsStdList, chObjList_stack<int, 16>)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK_TEMPLATE(BM_ListVsStdList, chObjList_reference<int, 16, true>)->Arg(16)->Arg(1024)->Arg(65536);

// A pool record with its block behind it, as in a named shared object.
struct PoolObject
{
    static const int kSize = 1 << 20;
    basePoolAlloc pool;
    alignas(16) unsigned char block[kSize];
};

// Mixed sizes, with frees in a scattered order so the free list is used.
void BM_PoolVsMalloc(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::unique_ptr<PoolObject> obj(new PoolObject);
    obj->pool.init_pool(obj->block, PoolObject::kSize);
    std::mt19937 rng(7);
    std::vector<int> sizes(n), order(n);
    for (int i = 0; i < n; ++i)
    {
        sizes[i] = 16 + static_cast<int>(rng() % 200);
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<void*> blocks(n);

    double dOurs = 0, dReference = 0;
    for (auto _ : state)
    {
        dOurs += secondsOf(
            [&]
            {
                for (int i = 0; i < n; ++i)
                    blocks[i] = obj->pool.alloc(sizes[i]);
                for (int i : order)
                    obj->pool.free(blocks[i]);
            });
        dReference += secondsOf(
            [&]
            {
                for (int i = 0; i < n; ++i)
                    blocks[i] = malloc(static_cast<size_t>(sizes[i]));
                benchmark::ClobberMemory();
                for (int i : order)
                    free(blocks[i]);
            });
    }
    report(state, dOurs, dReference, static_cast<double>(state.iterations()) * n * 2);
}
BENCHMARK(BM_PoolVsMalloc)->Arg(64)->Arg(1024);
} // namespace
