// The two key frames a sender endpoint asks for after it starts: the first
// on the first heartbeat at least 500 ms after the first heartbeat, the
// second at least 1500 ms after the first request, no more.
#pragma once

class KeyRequGenerateInitially
{
public:
    // True when a start-up key frame is due at `now` (heartbeat time, ms).
    bool CouldGenKeyRequest(unsigned long long now)
    {
        if (m_bDone)
            return false;
        if (m_iCount == -1)
        {
            m_ulLastMs = now;
            m_iCount = 0;
            return false;
        }
        if (now - m_ulLastMs < static_cast<unsigned long long>(m_iCount) * 1000 + 500)
            return false;
        m_ulLastMs = now;
        m_iCount += 1;
        m_bDone = m_iCount >= 2;
        return true;
    }

private:
    bool m_bDone = false;
    int m_iCount = -1;
    unsigned long long m_ulLastMs = 0;
};
