// Wrap-around order of RTP sequence numbers (16 bits) and timestamps (32 bits).
#pragma once

#include <cstdint>

class CQxsSequOpt
{
public:
    // True when a comes before b: (a - b) modulo 65536 is 32768 or more.
    static bool LessThan(uint16_t a, uint16_t b) { return static_cast<uint16_t>(a - b) >= 0x8000u; }
    static bool MoreThan(uint16_t a, uint16_t b) { return LessThan(b, a); }
    // The count of numbers from a to b inclusive.
    static uint16_t Distance(uint16_t a, uint16_t b) { return static_cast<uint16_t>(b - a + 1); }
};

class CQxsTimeStampOpt
{
public:
    // True when (a - b) modulo 2^32 is above 2^31 (exactly half is not less).
    static bool LessThan(uint32_t a, uint32_t b) { return static_cast<uint32_t>(a - b) > 0x80000000u; }
    static bool MoreThan(uint32_t a, uint32_t b) { return LessThan(b, a); }
};
