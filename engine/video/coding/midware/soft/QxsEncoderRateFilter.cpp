#include "QxsEncoderRateFilter.h"

#include <algorithm>

bool RateStatis::UpdateSample(unsigned long long count, unsigned long long now_ms, unsigned long long smoothing)
{
    m_ulAccum += count;
    if (!m_bStarted)
    {
        m_ulLastMs = now_ms;
        m_bStarted = true;
        return false;
    }
    const unsigned long long elapsed = now_ms - m_ulLastMs;
    if (elapsed >= m_ulPeriodMs && elapsed != 0)
    {
        const unsigned long long sample = m_ulAccum * 1000 / elapsed;
        if (smoothing <= 1 || m_ulRate == 0)
        {
            m_ulRate = sample;
        }
        else
        {
            m_ulRate = (sample + (smoothing - 1) * m_ulRate + smoothing / 2) / smoothing;
        }
        m_ulLastMs = now_ms;
        m_ulAccum = 0;
        return true;
    }
    return false;
}

LayeredVirtualBucketFilter::LayeredVirtualBucketFilter(unsigned long long rate, long long level, float factor)
    : m_Bucket(rate, level, factor)
{
    Reset(rate, level, factor);
}

void LayeredVirtualBucketFilter::Reset(unsigned long long rate, long long level, float factor)
{
    m_ulPosition = 0;
    m_ulDrops = 1;
    m_ulCycle = 10;
    m_llRelaxMs = 0;
    m_Bucket.Reset(rate, level, factor);
}

void LayeredVirtualBucketFilter::Relax(long long now_ms)
{
    if (now_ms - m_llRelaxMs > 500)
    {
        m_ulDrops -= 1;
        m_ulCycle -= 1;
        m_llRelaxMs = now_ms;
    }
}

// Under a deficit the filter drops the first k frames of every cycle of m
// frames, tightening toward 5 drops in 6 frames, and relaxes by one frame per
// cycle at most every half second once the deficit is gone or stops growing.
bool LayeredVirtualBucketFilter::NeedToBeFiltered(long long now_ms)
{
    const unsigned long long measured = m_Bucket.GetBitRate();
    if (!m_Bucket.IsInited() || measured == 0)
    {
        return false;
    }
    const long long level = m_Bucket.GetBucketLevel();
    const bool cycle_end = m_ulPosition == m_ulCycle;
    if (level < 0)
    {
        const unsigned long long step = measured / 15;
        if (step == 0)
        {
            return false;
        }
        const unsigned long long deficit = static_cast<unsigned long long>(-level);
        const unsigned long long q = step / deficit + 1;
        unsigned long long d = 0;
        unsigned long long c = 0;
        bool increase = false;
        if (q > 1)
        {
            d = 1;
            c = std::min<unsigned long long>(q, 5);
            increase = m_ulDrops == 1;
        }
        else
        {
            d = std::min<unsigned long long>(deficit / step + 1, 5);
            c = d + 1;
            increase = m_ulDrops == 1 || d > m_ulDrops;
        }
        if (cycle_end)
        {
            if (increase)
            {
                if (m_ulDrops == 1 && m_ulCycle > 2 && d > 1)
                {
                    m_ulDrops = 1;
                    m_ulCycle = 2;
                }
                else
                {
                    m_ulDrops = (m_ulDrops + d) / 2;
                    m_ulCycle = (m_ulCycle + c) / 2;
                }
            }
            else
            {
                Relax(now_ms);
            }
        }
    }
    else
    {
        if (m_ulDrops == 1)
        {
            return false;
        }
        if (cycle_end)
        {
            Relax(now_ms);
        }
    }
    if (m_ulPosition >= m_ulCycle)
    {
        m_ulPosition = 0;
    }
    const bool drop = m_ulPosition < m_ulDrops;
    m_ulPosition += 1;
    return drop;
}
