#pragma once
// Makes the test program's main thread a message thread for the whole run, so
// a test can pump its own queue until what it waits for arrives (PUMP_UNTIL). At the end the
// action pool (and whatever the caller adds) is released before the thread
// detaches.
#include <gtest/gtest.h>

#include <functional>

#include "Action.h"
#include "_chThread.h"

class mainThreadEnvironment : public ::testing::Environment
{
public:
    explicit mainThreadEnvironment(const char* lpszName, std::function<void()> fnRelease = {})
        : m_lpszName(lpszName), m_fnRelease(std::move(fnRelease))
    {
    }
    void SetUp() override
    {
        m_pMain = new chThreadLocal(chConstStringT<char>(m_lpszName));
        ASSERT_TRUE(m_pMain->AttachCurrentThread());
    }
    void TearDown() override
    {
        if (m_fnRelease)
            m_fnRelease();
        ActionHelper::releaseInstance();
        m_pMain->DetachThread();
        delete m_pMain;
        m_pMain = nullptr;
    }
    chThreadLocal* thread() const { return m_pMain; }
    // Handles what has arrived for the main thread, waiting a little for it.
    void pumpOnce() { m_pMain->ProcessThreadMessageOnce(100); }

private:
    const char* m_lpszName;
    std::function<void()> m_fnRelease;
    chThreadLocal* m_pMain = nullptr;
};
