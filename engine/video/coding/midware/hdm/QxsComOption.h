// Comparisons the rate policy is written in: picture sizes by pixel area, bit
// rates in units of 1024 bit/s.
#pragma once

#include "QxsVideoCodingDefines.h"

class QxsSizeOpt
{
public:
    static unsigned long long Area(const QXS_VIDEO_SIZE_TYPE& s) { return s.m_ulWidth * s.m_ulHeight; }
    static bool MoreThan(const QXS_VIDEO_SIZE_TYPE& a, const QXS_VIDEO_SIZE_TYPE& b) { return Area(a) > Area(b); }
    static bool LessThan(const QXS_VIDEO_SIZE_TYPE& a, const QXS_VIDEO_SIZE_TYPE& b) { return Area(a) < Area(b); }
    static bool MoreThanEqual(const QXS_VIDEO_SIZE_TYPE& a, const QXS_VIDEO_SIZE_TYPE& b)
    {
        return a == b || MoreThan(a, b);
    }
    static bool IsEmpty(const QXS_VIDEO_SIZE_TYPE& s) { return s.m_ulWidth == 0 || s.m_ulHeight == 0; }
};

class CQxsComOption
{
public:
    static bool BitRateEqualTo(unsigned long long a, unsigned long long b) { return (a >> 10) == (b >> 10); }
    static bool BitRateMoreThan(unsigned long long a, unsigned long long b) { return (a >> 10) > (b >> 10); }
    static bool BitRateMoreThanEqual(unsigned long long a, unsigned long long b) { return (a >> 10) >= (b >> 10); }
    static bool BitRateLessThan(unsigned long long a, unsigned long long b) { return (a >> 10) < (b >> 10); }
    static unsigned long long Distance(unsigned long long a, unsigned long long b) { return a > b ? a - b : b - a; }
    static unsigned long long AdjustValueInRegion(unsigned long long v, unsigned long long low,
                                                  unsigned long long high)
    {
        return v < low ? low : (v > high ? high : v);
    }
    static unsigned long long ComputeBitRatebps(unsigned long long bytes, unsigned long long ms)
    {
        if (ms == 0)
            return 0;
        return static_cast<unsigned long long>(static_cast<double>(bytes) * 8000.0 / static_cast<double>(ms));
    }
};
