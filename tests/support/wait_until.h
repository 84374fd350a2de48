#pragma once
// One bounded wait for every test: poll a condition until it holds or a
// deadline passes, so that a fault fails at the line that waited instead of
// hanging until CTest's time-out. Between polls the caller's step runs (pump
// a message queue) or the thread pauses (pollPause).
//
//   ASSERT_TRUE(WAIT_UNTIL(handler.count >= 2));
//   ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, !sink.m_listDone.empty()));
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace testSupport
{
// Far below CTest's per-test time-out, far above anything a sound run needs,
// also under the sanitizers on a loaded two-core machine.
inline constexpr std::chrono::seconds kWaitLimit{30};

template <class Cond, class Step>
::testing::AssertionResult waitUntil(const char* lpszCondition, Cond&& condition, Step&& step,
                                     std::chrono::steady_clock::duration limit = kWaitLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            return ::testing::AssertionFailure()
                   << "still false after "
                   << std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()
                   << " ms: " << lpszCondition;
        }
        step();
    }
    return ::testing::AssertionSuccess();
}

// The pause between two polls: the first two milliseconds of a wait only
// yield, so that what is already on its way is seen at once; after them the
// wait sleeps a millisecond between polls. A wait that only yielded kept a
// core busy for as long as it waited: beside other tests on two cores that
// took the time of the peers and programs it was waiting for. Polls less than
// five milliseconds apart on one thread count as one wait.
inline void pollPause()
{
    using Clock = std::chrono::steady_clock;
    thread_local Clock::time_point waitStart{};
    thread_local Clock::time_point lastPoll{};
    const Clock::time_point now = Clock::now();
    if (now - lastPoll > std::chrono::milliseconds(5))
        waitStart = now;
    lastPoll = now;
    if (now - waitStart < std::chrono::milliseconds(2))
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline void yieldStep()
{
    pollPause();
}
} // namespace testSupport

// An AssertionResult: true once cond holds, false with cond's text at the limit.
#define WAIT_UNTIL(cond)                                                                                     \
    ::testSupport::waitUntil(                                                                                \
        #cond, [&] { return static_cast<bool>(cond); }, ::testSupport::yieldStep)

// The same, handling the messages of a test's own message thread between
// polls (env: anything with pumpOnce(), as mainThreadEnvironment).
#define PUMP_UNTIL(env, cond)                                                                                \
    ::testSupport::waitUntil(                                                                                \
        #cond, [&] { return static_cast<bool>(cond); }, [&] { (env)->pumpOnce(); })
