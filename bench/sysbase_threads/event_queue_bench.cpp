// PostEvent and SendEvent on a task thread beside a minimal std::mutex +
// std::condition_variable queue with one worker.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "com_task_thread.h"
#include "com_thread_manager.h"

namespace
{

class CountEvent : public IEvent
{
public:
    explicit CountEvent(std::atomic<long>* counter) : m_pCounter(counter) {}
    long OnEventFire() override { return ++*m_pCounter; }

private:
    std::atomic<long>* m_pCounter;
};

// The reference: a deque under a mutex, a condition variable to wake the one
// worker, the same heap-allocated polymorphic events.
class MinimalQueue
{
public:
    MinimalQueue() : m_Worker([this] { Run(); }) {}
    ~MinimalQueue()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop = true;
        }
        m_Cond.notify_one();
        m_Worker.join();
    }
    void Post(IEvent* event)
    {
        bool wasEmpty;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            wasEmpty = m_Events.empty();
            m_Events.push_back(event);
        }
        if (wasEmpty)
            m_Cond.notify_one();
    }
    long Send(IEvent* event)
    {
        struct Waiter
        {
            std::mutex mutex;
            std::condition_variable cond;
            bool done = false;
            long result = 0;
        } waiter;
        struct Carrier : IEvent
        {
            Carrier(IEvent* e, Waiter* w) : event(e), waiter(w) {}
            long OnEventFire() override
            {
                const long r = event->OnEventFire();
                event->OnDestorySelf();
                std::lock_guard<std::mutex> lock(waiter->mutex);
                waiter->result = r;
                waiter->done = true;
                waiter->cond.notify_one();
                return r;
            }
            IEvent* event;
            Waiter* waiter;
        };
        Post(new Carrier(event, &waiter));
        std::unique_lock<std::mutex> lock(waiter.mutex);
        waiter.cond.wait(lock, [&] { return waiter.done; });
        return waiter.result;
    }

private:
    void Run()
    {
        for (;;)
        {
            std::deque<IEvent*> batch;
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Cond.wait(lock, [this] { return m_Stop || !m_Events.empty(); });
                if (m_Events.empty() && m_Stop)
                    return;
                batch.swap(m_Events);
            }
            for (IEvent* event : batch)
            {
                event->OnEventFire();
                event->OnDestorySelf();
            }
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::deque<IEvent*> m_Events;
    bool m_Stop = false;
    std::thread m_Worker;
};

void BM_TaskThread_PostEvent(benchmark::State& state)
{
    ComTaskThread* thread = nullptr;
    ComThreadManger::GetInstance()->CreateTaskThread(thread);
    std::atomic<long> counter{0};
    for (auto _ : state)
        thread->PostEvent(new CountEvent(&counter));
    thread->SendEvent(new CountEvent(&counter)); // drain
    ComThreadManger::GetInstance()->DestroyThread(thread);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TaskThread_PostEvent);

void BM_StdQueue_Post(benchmark::State& state)
{
    std::atomic<long> counter{0};
    {
        MinimalQueue queue;
        for (auto _ : state)
            queue.Post(new CountEvent(&counter));
        queue.Send(new CountEvent(&counter));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdQueue_Post);

void BM_TaskThread_SendEvent(benchmark::State& state)
{
    ComTaskThread* thread = nullptr;
    ComThreadManger::GetInstance()->CreateTaskThread(thread);
    std::atomic<long> counter{0};
    for (auto _ : state)
        benchmark::DoNotOptimize(thread->SendEvent(new CountEvent(&counter)));
    ComThreadManger::GetInstance()->DestroyThread(thread);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TaskThread_SendEvent)->UseRealTime();

void BM_StdQueue_Send(benchmark::State& state)
{
    std::atomic<long> counter{0};
    MinimalQueue queue;
    for (auto _ : state)
        benchmark::DoNotOptimize(queue.Send(new CountEvent(&counter)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdQueue_Send)->UseRealTime();

} // namespace
