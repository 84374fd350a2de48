// A leaky bucket in bits: a level credited at the bucket rate and charged with
// what is offered, clamped between minus one second of the rate and rate x
// size factor, plus the rates of all bits offered and of the bits charged,
// measured over windows of at least 600 ms.
#pragma once

class MyVirtualBucket
{
public:
    MyVirtualBucket(unsigned long long rate, long long level, float factor);

    // Returns true when the bits were not charged (deficit allowed and the
    // level already below 0). The first update after a reset only stamps the
    // time.
    bool UpdateLen(int bits, long long now_ms, bool deficit_allowed = false);
    void DownGradeLevel(long long bits) { m_llLevel -= bits; }
    void Reset(unsigned long long rate, long long level, float factor);

    long long GetBucketLevel() const { return m_llLevel; }
    unsigned long long GetBucketRate() const { return m_ulBucketRate; }
    bool IsInited() const { return m_bBucketStarted; }
    unsigned long long GetBitRate() const { return m_ulInRate; }
    unsigned long long GetPassRate() const { return m_ulPassRate; }

private:
    long long m_llUpdateMs = 0;
    long long m_llLevel = 0;
    float m_fSizeFactor = 0;
    unsigned long long m_ulBucketRate = 0;
    bool m_bBucketStarted = false;
    unsigned long long m_ulInRate = 0;
    unsigned long long m_ulInBits = 0;
    unsigned long long m_ulPassRate = 0;
    unsigned long long m_ulPassBits = 0;
    long long m_llWindowMs = 0;
};
