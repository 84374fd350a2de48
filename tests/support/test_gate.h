#pragma once
// A gate a worker waits on until the test opens it, and a mark the worker sets
// when it has entered (no sleeps). Both waits end at a deadline and say so, so
// that a lost wake-up fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "wait_until.h"

class testGate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = true;
        m_cond.notify_all();
    }
    // In the worker: EXPECT_TRUE(gate.wait()).
    ::testing::AssertionResult wait() { return waitFor(m_bOpen, "the gate to open"); }
    void enter()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bEntered = true;
        m_cond.notify_all();
    }
    // In the test: ASSERT_TRUE(gate.waitEntered()).
    ::testing::AssertionResult waitEntered() { return waitFor(m_bEntered, "the worker to enter"); }

private:
    ::testing::AssertionResult waitFor(const bool& bFlag, const char* lpszWhat)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_cond.wait_for(lock, testSupport::kWaitLimit, [&bFlag] { return bFlag; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "timed out waiting for " << lpszWhat;
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bOpen = false;
    bool m_bEntered = false;
};
