#pragma once
// Pumps until a condition holds or a deadline passes. Use as
// ASSERT_TRUE(waitUntil(...)) so a fault fails at the test's own line instead
// of hanging until CTest's time-out. The pump is what makes progress (one
// poll of an event loop, which blocks briefly on its own); no sleeps.
#include <chrono>

template <class Pred, class Pump>
bool waitUntil(Pred done, Pump pump, std::chrono::milliseconds deadline = std::chrono::seconds(5))
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        pump();
    }
    return true;
}
