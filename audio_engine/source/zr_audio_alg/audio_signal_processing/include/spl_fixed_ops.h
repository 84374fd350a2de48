// Two's-complement helpers for fixed-point code: sums and products that wrap
// at 32 bits as the target processor does, shifts whose amount is taken
// modulo 32, and narrowing to 16 bits that keeps the low half.
#pragma once

#include <stdint.h>

static inline int32_t spl_add32(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a + (uint32_t)b);
}

static inline int32_t spl_sub32(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a - (uint32_t)b);
}

static inline int32_t spl_mul32(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a * (uint32_t)b);
}

static inline int32_t spl_shl32(int32_t a, int k)
{
    return (int32_t)((uint32_t)a << (k & 31));
}

static inline int32_t spl_shr32(int32_t a, int k)
{
    return a >> (k & 31);
}

static inline int16_t spl_w16(int32_t a)
{
    return (int16_t)(uint16_t)(uint32_t)a;
}

static inline int16_t spl_sat16(int32_t a)
{
    return (int16_t)(a > 32767 ? 32767 : (a < -32768 ? -32768 : a));
}
