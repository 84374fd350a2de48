// Scalar arithmetic of the echo canceller: the pseudo-float (a 16-bit mantissa
// m and a 16-bit exponent e, value m * 2^e, normalised to 16384 <= |m| <= 32767)
// and integer approximations of logarithm, square root, exponential and cosine.
// Shift amounts are taken modulo 32; 16-bit results keep the low half.
#pragma once

#include "spl_fixed_ops.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct
{
    int16_t m;
    int16_t e;
} apm_float;

static const apm_float FLOAT_ZERO = {0, 0};
static const apm_float FLOAT_ONE = {16384, -14};

int16_t apm_sqrt(int32_t x);
int32_t apm_exp2(int16_t x);
int32_t apm_exp(int16_t x);
int16_t apm_cos(int16_t x);

static inline apm_float apm_float_make(int32_t m, int32_t e)
{
    apm_float r;
    r.m = spl_w16(m);
    r.e = spl_w16(e);
    return r;
}

// The single normalisation step that sums and products get.
static inline apm_float apm_float_normalise(apm_float r)
{
    if ((r.m > 0 && r.m < 16384) || (r.m > -16384 && r.m <= 0))
        return apm_float_make(r.m * 2, r.e - 1);
    return r;
}

static inline int apm_min15(int s)
{
    return s < 15 ? s : 15;
}

static inline int32_t mul16x32Q15(int16_t a, int32_t b)
{
    const int16_t h = spl_w16(b >> 15);
    const int32_t l = b & 0x7FFF;
    return spl_add32(a * h, (a * l) >> 15);
}

// floor(log2(x)), 0 for 0.
static inline int16_t apm_ilog2(uint32_t x)
{
#if defined(__GNUC__)
    return x == 0 ? 0 : (int16_t)(31 - __builtin_clz(x));
#else
    int16_t r = 0;
    if (x > 0xFFFF)
    {
        x >>= 16;
        r += 16;
    }
    if (x > 0xFF)
    {
        x >>= 8;
        r += 8;
    }
    if (x > 0xF)
    {
        x >>= 4;
        r += 4;
    }
    if (x > 3)
    {
        x >>= 2;
        r += 2;
    }
    if (x > 1)
        r += 1;
    return r;
#endif
}

// floor(log4(x)), 0 for 0.
static inline int16_t apm_ilog4(uint32_t x)
{
    return (int16_t)(apm_ilog2(x) >> 1);
}

static inline uint32_t apm_abs32(int32_t x)
{
    return x < 0 ? 0u - (uint32_t)x : (uint32_t)x;
}

static inline apm_float PSEUDOFLOAT(int32_t x)
{
    if (x == 0)
        return FLOAT_ZERO;
    const uint32_t a = apm_abs32(x);
    const int l = apm_ilog2(a);
    const int e = l - 14;
    int32_t m = e <= 0 ? (int32_t)(a << ((14 - l) & 31)) : (int32_t)(a >> (e & 31));
    if (x < 0)
        m = -m;
    return apm_float_make(m, e);
}

static inline apm_float FLOAT_SHL(apm_float a, int k)
{
    return apm_float_make(a.m, a.e + k);
}

static inline apm_float FLOAT_ADD(apm_float a, apm_float b)
{
    if (a.m == 0)
        return b;
    if (b.m == 0)
        return a;
    apm_float r;
    if (b.e < a.e)
        r = apm_float_make((a.m >> 1) + (b.m >> apm_min15(a.e - b.e + 1)), a.e + 1);
    else
        r = apm_float_make((b.m >> 1) + (a.m >> apm_min15(b.e - a.e + 1)), b.e + 1);
    return apm_float_normalise(r);
}

static inline apm_float FLOAT_SUB(apm_float a, apm_float b)
{
    if (b.m == 0)
        return a;
    if (a.m == 0)
        return apm_float_make(-b.m, b.e);
    apm_float r;
    if (b.e < a.e)
        r = apm_float_make((a.m >> 1) - (b.m >> apm_min15(a.e - b.e + 1)), a.e + 1);
    else
        r = apm_float_make((a.m >> apm_min15(b.e - a.e + 1)) - (b.m >> 1), b.e + 1);
    return apm_float_normalise(r);
}

static inline apm_float FLOAT_MULT(apm_float a, apm_float b)
{
    return apm_float_normalise(apm_float_make((a.m * b.m) >> 15, a.e + b.e + 15));
}

static inline apm_float FLOAT_AMULT(apm_float a, apm_float b)
{
    return apm_float_make((a.m * b.m) >> 15, a.e + b.e + 15);
}

// Brings a 32-bit value to a 15-bit mantissa, keeping its sign; returns log2.
static inline int16_t apm_mantissa15(int32_t v, int* l)
{
    *l = apm_ilog2(apm_abs32(v));
    return spl_w16(*l <= 14 ? spl_shl32(v, 14 - *l) : spl_shr32(v, *l - 14));
}

static inline apm_float FLOAT_MUL32U(int32_t x, int32_t y)
{
    if (x == 0 || y == 0)
        return FLOAT_ZERO;
    int lx, ly;
    const int16_t mx = apm_mantissa15(x, &lx);
    const int16_t my = apm_mantissa15(y, &ly);
    return apm_float_make((mx * my) >> 15, lx + ly - 13);
}

static inline int32_t FLOAT_MUL32(apm_float a, int32_t x)
{
    const int32_t v = mul16x32Q15(a.m, x);
    return a.e >= -15 ? spl_shl32(v, a.e + 15) : spl_shr32(v, -a.e - 15);
}

// Shared tail of the two divisions by a 15-bit denominator y.
static inline apm_float apm_divide15(int32_t x, int32_t y, int e0, int ly)
{
    const int lx = apm_ilog2(apm_abs32(x));
    int d = lx - ly - 15;
    x = d <= 0 ? spl_shl32(x, -d) : spl_shr32(x, d);
    if ((int64_t)apm_abs32(x) >= (int64_t)(y - 1) * 32768)
    {
        x >>= 1;
        d = lx - ly - 14;
    }
    return apm_float_make(x / y, e0 + d);
}

static inline apm_float FLOAT_DIV32(int32_t x, int32_t y)
{
    if (x == 0)
        return FLOAT_ZERO;
    int e0 = 0;
    if (y > 32767)
    {
        const int l = apm_ilog2((uint32_t)y);
        y = l <= 14 ? spl_shl32(y, 14 - l) : spl_shr32(y, l - 14);
        e0 = 14 - l;
    }
    return apm_divide15(x, y, e0, apm_ilog2((uint32_t)(y - 1)));
}

static inline apm_float FLOAT_DIV32_FLOAT(int32_t x, apm_float a)
{
    if (x == 0)
        return FLOAT_ZERO;
    return apm_divide15(x, a.m, -a.e, apm_ilog2((uint32_t)(a.m - 1)));
}

static inline apm_float FLOAT_DIVU(apm_float a, apm_float b)
{
    if (b.m <= 0)
        return FLOAT_ONE;
    int k = 0;
    int32_t t = a.m < 0 ? -a.m : a.m;
    while (t >= b.m)
    {
        t >>= 1;
        k++;
    }
    return apm_float_make(spl_shl32(a.m, 15 - k) / b.m, a.e - b.e - 15 + k);
}

static inline apm_float FLOAT_SQRT(apm_float a)
{
    if (((a.e - 14) & 1) == 0)
        return apm_float_make(apm_sqrt(spl_shl32(a.m, 14)), (a.e - 14) >> 1);
    return apm_float_make(apm_sqrt(spl_shl32(a.m, 15)), (a.e - 15) >> 1);
}

static inline int FLOAT_LT(apm_float a, apm_float b)
{
    if (a.m == 0)
        return b.m > 0;
    if (b.m == 0)
        return a.m < 0;
    if (b.e < a.e)
        return (a.m >> 1) < (b.m >> apm_min15(a.e - b.e + 1));
    return (a.m >> apm_min15(b.e - a.e + 1)) < (b.m >> 1);
}

static inline int FLOAT_GT(apm_float a, apm_float b)
{
    return FLOAT_LT(b, a);
}

static inline int32_t FLOAT_EXTRACT32(apm_float a)
{
    if (a.e < 0)
        return spl_shr32(spl_add32(a.m, spl_shl32(1, -a.e - 1)), -a.e);
    return spl_shl32(a.m, a.e);
}

static inline int16_t FLOAT_EXTRACT16(apm_float a)
{
    return spl_w16(FLOAT_EXTRACT32(a));
}


#ifdef __cplusplus
}
#endif
