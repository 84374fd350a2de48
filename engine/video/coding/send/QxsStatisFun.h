// A rate meter: amounts summed over windows of just over a second; fed in
// bits it yields bit/s. The rate is one atomic word, so that other threads
// may read it while the owner's thread updates it.
#pragma once

#include <atomic>

class QxsStatisFun
{
public:
    // Adds `amount`; true when a new rate was computed.
    bool Update(unsigned long long amount, long long now)
    {
        m_ulSum += amount;
        if (!m_bStarted)
        {
            m_llStartMs = now;
            m_bStarted = true;
            return false;
        }
        const long long elapsed = now - m_llStartMs;
        if (elapsed <= 1000)
            return false;
        m_ulRate.store(static_cast<unsigned long long>(static_cast<double>(m_ulSum) * 1000.0 /
                                                           static_cast<double>(elapsed) +
                                                       0.5),
                       std::memory_order_relaxed);
        m_ulSum = 0;
        m_llStartMs = now;
        return true;
    }
    unsigned long long GetRate() const { return m_ulRate.load(std::memory_order_relaxed); }
    // Sets the rate and restarts the window at `now`.
    void Reset(unsigned long long rate, long long now)
    {
        m_ulRate.store(rate, std::memory_order_relaxed);
        m_ulSum = 0;
        m_llStartMs = now;
    }

private:
    bool m_bStarted = false;
    long long m_llStartMs = 0;
    unsigned long long m_ulSum = 0;
    std::atomic<unsigned long long> m_ulRate{0};
};
