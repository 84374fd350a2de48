// A message thread answering sends (round trip) and draining posted batches,
// against two threads doing the same with std::mutex + std::condition_variable.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "_chThread.h"

namespace
{
class benchWorker : public chThreadLocal
{
public:
    benchWorker() : chThreadLocal(chConstStringT<char>("bench.messages")) {}
    ~benchWorker() override { Stop(); }
    bool TryThreadMessage(msgObject& msg) override
    {
        if (msg.message == 0x500)
            ++m_nCount;
        else if (msg.message == 0x501)
            msg.ReplyMessage(m_nCount);
        return true;
    }

private:
    long m_nCount = 0;
};

// The plain queue: one consumer thread, a request carries its kind.
class cvQueue
{
public:
    cvQueue() : m_thread([this] { run(); }) {}
    ~cvQueue()
    {
        push(-1);
        m_thread.join();
    }
    void push(int nKind)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(nKind);
        }
        m_cond.notify_one();
    }
    // A request answered by the consumer (the same round trip as a send).
    long send()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const long nTicket = ++m_nAsked;
        m_queue.push_back(1);
        m_cond.notify_one();
        m_condReply.wait(lock, [&] { return m_nAnswered >= nTicket; });
        return m_nCount;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            m_cond.wait(lock, [this] { return !m_queue.empty(); });
            const int nKind = m_queue.front();
            m_queue.pop_front();
            if (nKind < 0)
                return;
            if (nKind == 0)
                ++m_nCount;
            else
            {
                ++m_nAnswered;
                m_condReply.notify_all();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::condition_variable m_condReply;
    std::deque<int> m_queue;
    long m_nCount = 0;
    long m_nAsked = 0;
    long m_nAnswered = 0;
    std::thread m_thread;
};
} // namespace

static void BM_MessageSendRoundTrip(benchmark::State& state)
{
    benchWorker worker;
    worker.Start();
    chThreadSnap snap(chConstStringT<char>("bench.messages"));
    for (auto _ : state)
        benchmark::DoNotOptimize(snap.SendThreadMsg(0x501, 0, 0));
}
BENCHMARK(BM_MessageSendRoundTrip)->UseRealTime();

static void BM_CondVarSendRoundTrip(benchmark::State& state)
{
    cvQueue queue;
    for (auto _ : state)
        benchmark::DoNotOptimize(queue.send());
}
BENCHMARK(BM_CondVarSendRoundTrip)->UseRealTime();

// Batches of 50 and 200 posts (200 fits the message pool with room to spare),
// so that a cost growing with the queue's length shows.
static void BM_MessagePostThroughput(benchmark::State& state)
{
    const int nBatch = static_cast<int>(state.range(0));
    benchWorker worker;
    worker.Start();
    chThreadSnap snap(chConstStringT<char>("bench.messages"));
    for (auto _ : state)
    {
        for (int i = 0; i < nBatch; ++i)
            snap.PostThreadMsg(0x500, 0, 0);
        benchmark::DoNotOptimize(snap.SendThreadMsg(0x501, 0, 0)); // drained
    }
    state.SetItemsProcessed(state.iterations() * nBatch);
}
BENCHMARK(BM_MessagePostThroughput)->Arg(50)->Arg(200)->UseRealTime();

static void BM_CondVarPostThroughput(benchmark::State& state)
{
    const int nBatch = static_cast<int>(state.range(0));
    cvQueue queue;
    for (auto _ : state)
    {
        for (int i = 0; i < nBatch; ++i)
            queue.push(0);
        benchmark::DoNotOptimize(queue.send());
    }
    state.SetItemsProcessed(state.iterations() * nBatch);
}
BENCHMARK(BM_CondVarPostThroughput)->Arg(50)->Arg(200)->UseRealTime();
