// Rate helpers of the H.264 encoder: a rate meter over periods and the
// layered virtual-bucket filter that drops input frames while the encoded
// output overspends its bit budget.
#pragma once

#include "MyVirtualBucket.h"

class RateStatis
{
public:
    explicit RateStatis(unsigned long long period_ms) : m_ulPeriodMs(period_ms == 0 ? 1000 : period_ms) {}

    // Counts `count` events at `now`; true when a new rate was computed.
    // `smoothing` weighs the new sample against the old rate.
    bool UpdateSample(unsigned long long count, unsigned long long now_ms, unsigned long long smoothing);
    unsigned long long GetStatis() const { return m_ulRate; }

private:
    bool m_bStarted = false;
    unsigned long long m_ulRate = 0;
    unsigned long long m_ulPeriodMs;
    unsigned long long m_ulLastMs = 0;
    unsigned long long m_ulAccum = 0;
};

class LayeredVirtualBucketFilter
{
public:
    LayeredVirtualBucketFilter(unsigned long long rate, long long level, float factor);

    void Reset(unsigned long long rate, long long level, float factor);
    void UpdateLen(int bits, long long now_ms) { m_Bucket.UpdateLen(bits, now_ms); }
    // True when the frame arriving at `now` is to be dropped.
    bool NeedToBeFiltered(long long now_ms);

    const MyVirtualBucket& Bucket() const { return m_Bucket; }
    unsigned long long DropsPerCycle() const { return m_ulDrops; }
    unsigned long long CycleLength() const { return m_ulCycle; }

private:
    void Relax(long long now_ms);

    unsigned long long m_ulPosition = 0;
    unsigned long long m_ulDrops = 1;
    unsigned long long m_ulCycle = 10;
    long long m_llRelaxMs = 0;
    MyVirtualBucket m_Bucket;
};
