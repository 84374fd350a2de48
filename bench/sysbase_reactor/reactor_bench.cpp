// Wake-up latency of the select reactor: a SendEvent round trip from another
// thread (post, wake-up token, select returns, the event runs, the sender is
// released), beside the same round trip built directly on eventfd + epoll.
// The reactor's figure carries its ratio to the eventfd + epoll one.
#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "com_defines.h"
#include "com_event_queue.h"
#include "com_reactor.h"
#include "com_thread_manager.h"

namespace
{
// Nanoseconds per round trip of the last eventfd + epoll run.
double g_epoll_ns = 0;

// Blocks until the counter can be read, then returns it.
uint64_t ReadCounter(int fd)
{
    uint64_t value = 0;
    while (read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
    {
    }
    return value;
}

void WriteCounter(int fd)
{
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
    {
    }
}

void BM_EventfdEpollRoundTrip(benchmark::State& state)
{
    const int request = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int reply = eventfd(0, EFD_CLOEXEC);
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = request;
    epoll_ctl(epoll, EPOLL_CTL_ADD, request, &interest);
    std::atomic<bool> stop{false};
    std::thread worker(
        [&]
        {
            epoll_event ready[4];
            while (!stop)
            {
                if (epoll_wait(epoll, ready, 4, -1) > 0)
                {
                    uint64_t value;
                    if (read(request, &value, sizeof value) == static_cast<ssize_t>(sizeof value))
                    {
                        WriteCounter(reply);
                    }
                }
            }
        });

    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        WriteCounter(request);
        benchmark::DoNotOptimize(ReadCounter(reply));
    }
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    g_epoll_ns =
        std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(state.iterations());

    stop = true;
    WriteCounter(request);
    worker.join();
    close(epoll);
    close(request);
    close(reply);
}

// An event that is reused for every round trip instead of being deleted.
class NopEvent : public IEvent
{
public:
    long OnEventFire() override { return COM_OK; }
    void OnDestorySelf() override {}
};

void BM_ReactorSendEventRoundTrip(benchmark::State& state)
{
    ComReactorThread* thread = nullptr;
    if (ComThreadManger::GetInstance()->CreateReactorThread(thread) != COM_OK)
    {
        state.SkipWithError("no reactor thread");
        return;
    }
    IEventQueue* queue = thread->GetEventQueue();
    NopEvent event;

    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(queue->SendEvent(&event));
    }
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    const double ns =
        std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(state.iterations());
    if (g_epoll_ns > 0)
    {
        state.counters["ratio_vs_eventfd_epoll"] = ns / g_epoll_ns;
    }
    ComThreadManger::GetInstance()->DestroyThread(thread);
}
} // namespace

// The baseline runs first so that the reactor's run can report its ratio.
BENCHMARK(BM_EventfdEpollRoundTrip)->UseRealTime();
BENCHMARK(BM_ReactorSendEventRoundTrip)->UseRealTime();
