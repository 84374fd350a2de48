// The talk-data pool and lock beside the standard allocators and mutex.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory_resource>
#include <mutex>
#include <vector>

#include "_TalkData.h"

namespace
{
// The allocations of one call set-up as the call manager makes them: the
// call record, its texts (user, display, voip, server, site, user agent,
// addresses and keys of two streams) and the codec lists of three streams,
// then everything freed when the record is cleaned up.
std::vector<int> callSetupSizes()
{
    std::vector<int> sizes = {(int)sizeof(dataQxsCall)};
    for (int n : {16, 16, 24, 28, 20, 48, 20, 20, 44, 44, 24, 24})
        sizes.push_back(n);
    for (int i = 0; i < 8; ++i)
        sizes.push_back((int)sizeof(QxsAudioCodec) + 16);
    for (int i = 0; i < 16; ++i)
        sizes.push_back((int)sizeof(QxsVideoCodec) + 16);
    return sizes;
}

const std::vector<int>& sizes()
{
    static const std::vector<int> s = callSetupSizes();
    return s;
}

void BM_CallSetup_TalkDataPool(benchmark::State& state)
{
    TalkAutoLock lock;
    basePoolAlloc& pool = uCTalkDataHelper::getInstance()->manager()->m_pool;
    std::vector<void*> blocks(sizes().size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < sizes().size(); ++i)
            blocks[i] = pool.alloc(sizes()[i]);
        benchmark::DoNotOptimize(blocks.data());
        for (size_t i = blocks.size(); i-- > 0;)
            pool.free(blocks[i]);
    }
}
BENCHMARK(BM_CallSetup_TalkDataPool);

void BM_CallSetup_Malloc(benchmark::State& state)
{
    std::vector<void*> blocks(sizes().size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < sizes().size(); ++i)
            blocks[i] = malloc(sizes()[i]);
        benchmark::DoNotOptimize(blocks.data());
        for (size_t i = blocks.size(); i-- > 0;)
            free(blocks[i]);
    }
}
BENCHMARK(BM_CallSetup_Malloc);

void BM_CallSetup_PmrPool(benchmark::State& state)
{
    std::pmr::unsynchronized_pool_resource pool;
    std::vector<void*> blocks(sizes().size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < sizes().size(); ++i)
            blocks[i] = pool.allocate(sizes()[i], 8);
        benchmark::DoNotOptimize(blocks.data());
        for (size_t i = blocks.size(); i-- > 0;)
            pool.deallocate(blocks[i], sizes()[i], 8);
    }
}
BENCHMARK(BM_CallSetup_PmrPool);

// A statistics poll: the entry point takes the lock, the call lookup takes it
// again inside.
void BM_Poll_TalkMutex(benchmark::State& state)
{
    uCTalkDataHelper::getInstance();
    for (auto _ : state)
    {
        TalkAutoLock outer;
        TalkAutoLock inner;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Poll_TalkMutex);

void BM_Poll_RecursiveMutex(benchmark::State& state)
{
    std::recursive_mutex mutex;
    for (auto _ : state)
    {
        std::lock_guard<std::recursive_mutex> outer(mutex);
        std::lock_guard<std::recursive_mutex> inner(mutex);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Poll_RecursiveMutex);
} // namespace
