// Order of 16-bit RTP sequence numbers and 32-bit RTP timestamps with
// wrap-around: a is earlier than b when (a - b) mod 2^16 is 32768 or more,
// and a timestamp a is earlier than b when (a - b) mod 2^32 is above 2^31.
#pragma once

#include <cstdint>

class CQxsSequOpt
{
public:
    static bool Equal(uint16_t a, uint16_t b) { return a == b; }
    static bool Continous(uint16_t a, uint16_t b) { return static_cast<uint16_t>(a + 1) == b; }
    static bool LessThan(uint16_t a, uint16_t b) { return a != b && static_cast<uint16_t>(a - b) >= 0x8000; }
    static bool MoreThan(uint16_t a, uint16_t b) { return LessThan(b, a); }
    static bool LessOrEqual(uint16_t a, uint16_t b) { return a == b || LessThan(a, b); }
    // The count of sequence numbers from a to b, both included.
    static uint16_t Distance(uint16_t a, uint16_t b) { return static_cast<uint16_t>(b - a + 1); }
};

class CQxsTimeStampOpt
{
public:
    static bool LessThan(uint32_t a, uint32_t b) { return static_cast<uint32_t>(a - b) > 0x80000000u; }
    static bool MoreThan(uint32_t a, uint32_t b) { return LessThan(b, a); }
    static bool LessOrEqual(uint32_t a, uint32_t b) { return a == b || LessThan(a, b); }
};
