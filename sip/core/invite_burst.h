#pragma once
// Tells a flood of new INVITEs from calls. A person, or a proxy serving
// people, does not start more than a few calls a second towards one client;
// a looping proxy or an attacker sends hundreds. While they come faster than
// that, the core answers each new INVITE itself with 486 and no state, so
// that neither the user agent nor the call manager sees the flood's calls,
// and a second without the flood is enough for the next call to ring.
#include <array>
#include <cstddef>
#include <cstdint>

class core_invite_burst_t
{
public:
    // More than kLimit new INVITEs within kWindowMs make a burst.
    static constexpr int kLimit = 10;
    static constexpr int64_t kWindowMs = 1000;

    // Notes a new INVITE arriving at now_ms; true when it came in a burst
    // and is to be refused. A refused one counts too: the burst lasts as
    // long as the INVITEs keep coming faster than the limit.
    bool note(int64_t now_ms)
    {
        const bool burst = ongoing(now_ms);
        m_times[m_next] = now_ms;
        m_next = (m_next + 1) % m_times.size();
        if (m_seen < size_t(kLimit))
            ++m_seen;
        if (burst)
            ++m_refused;
        return burst;
    }
    // Whether a new INVITE arriving at now_ms would be refused.
    bool ongoing(int64_t now_ms) const
    {
        return m_seen >= size_t(kLimit) && now_ms - m_times[m_next] < kWindowMs;
    }
    // The INVITEs refused since the burst began (0 outside one).
    int64_t refused() const { return m_refused; }
    // The end of a burst has been told: the count starts again.
    void forget_refused() { m_refused = 0; }

private:
    // The arrival times of the last kLimit new INVITEs, a ring.
    std::array<int64_t, kLimit> m_times{};
    size_t m_next = 0;
    size_t m_seen = 0;
    int64_t m_refused = 0;
};
