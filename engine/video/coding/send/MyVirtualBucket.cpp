#include "MyVirtualBucket.h"

#include <algorithm>

MyVirtualBucket::MyVirtualBucket(unsigned long long rate, long long level, float factor)
{
    Reset(rate, level, factor);
}

void MyVirtualBucket::Reset(unsigned long long rate, long long level, float factor)
{
    m_llUpdateMs = 0;
    m_llLevel = level;
    m_ulBucketRate = rate;
    m_bBucketStarted = false;
    m_fSizeFactor = factor;
    m_ulInRate = 0;
    m_ulInBits = 0;
    m_ulPassRate = 0;
    m_ulPassBits = 0;
    m_llWindowMs = 0;
}

bool MyVirtualBucket::UpdateLen(int bits, long long now_ms, bool deficit_allowed)
{
    if (!m_bBucketStarted)
    {
        m_llUpdateMs = now_ms;
        m_llWindowMs = now_ms;
        m_bBucketStarted = true;
        return false;
    }
    if (m_ulBucketRate == 0)
    {
        m_bBucketStarted = false;
        return false;
    }
    const long long elapsed = std::max(now_ms - m_llUpdateMs, 0LL);
    m_llLevel += static_cast<long long>(static_cast<float>(m_ulBucketRate) / 1000.0f * static_cast<float>(elapsed));
    m_llUpdateMs = now_ms;

    bool not_charged = false;
    if (m_llLevel < 0 && deficit_allowed)
    {
        not_charged = true;
    }
    else
    {
        m_llLevel -= bits;
    }
    const long long low = -static_cast<long long>(m_ulBucketRate);
    const long long high = static_cast<long long>(static_cast<float>(m_ulBucketRate) * m_fSizeFactor);
    m_llLevel = std::clamp(m_llLevel, low, std::max(low, high));

    m_ulInBits += static_cast<unsigned long long>(bits);
    if (!not_charged)
    {
        m_ulPassBits += static_cast<unsigned long long>(bits);
    }
    const long long span = now_ms - m_llWindowMs;
    if (span >= 600)
    {
        m_ulInRate = m_ulInBits * 1000 / static_cast<unsigned long long>(span);
        m_ulPassRate = m_ulPassBits * 1000 / static_cast<unsigned long long>(span);
        m_ulInBits = 0;
        m_ulPassBits = 0;
        m_llWindowMs = now_ms;
    }
    return not_charged;
}
