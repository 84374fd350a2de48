// Wrap-around order of RTP sequence numbers (16 bits) and timestamps (32 bits):
// a number comes before another when the forward distance from it to the
// other is less than half the number space.
#pragma once

#include <cstdint>

class CQxsSequOpt
{
public:
    // True when a comes before b: (a - b) modulo 65536 is 32768 or more.
    static bool LessThan(uint16_t a, uint16_t b)
    {
        return static_cast<uint16_t>(a - b) >= 0x8000u;
    }
    static bool LessOrEqual(uint16_t a, uint16_t b) { return a == b || LessThan(a, b); }
};

class CQxsTimeStampOpt
{
public:
    static bool LessThan(uint32_t a, uint32_t b) { return static_cast<uint32_t>(a - b) >= 0x80000000u; }
    static bool LessOrEqual(uint32_t a, uint32_t b) { return a == b || LessThan(a, b); }
};
