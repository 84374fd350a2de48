#pragma once
// A gate a worker waits on until the test opens it, and a mark the worker sets
// when it has entered (no sleeps).
#include <condition_variable>
#include <mutex>

class testGate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = true;
        m_cond.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_bOpen; });
    }
    void enter()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bEntered = true;
        m_cond.notify_all();
    }
    void waitEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_bEntered; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bOpen = false;
    bool m_bEntered = false;
};
