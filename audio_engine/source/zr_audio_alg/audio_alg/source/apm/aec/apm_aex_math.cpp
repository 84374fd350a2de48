// Pseudo-float and fixed-point scalar arithmetic of the echo canceller.
#include "apm_aex_math.h"

#include "spl_fixed_ops.h"

static inline apm_float make(int32_t m, int32_t e)
{
    apm_float r;
    r.m = spl_w16(m);
    r.e = spl_w16(e);
    return r;
}

// The single normalisation step that sums and products get.
static inline apm_float normalise_once(apm_float r)
{
    if ((r.m > 0 && r.m < 16384) || (r.m > -16384 && r.m <= 0))
        return make(r.m * 2, r.e - 1);
    return r;
}

static inline int min15(int s)
{
    return s < 15 ? s : 15;
}

int32_t mul16x32Q15(int16_t a, int32_t b)
{
    const int16_t h = spl_w16(b >> 15);
    const int32_t l = b & 0x7FFF;
    return spl_add32(a * h, (a * l) >> 15);
}

int16_t apm_ilog2(uint32_t x)
{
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
}

int16_t apm_ilog4(uint32_t x)
{
    int16_t r = 0;
    if (x > 0xFFFF)
    {
        x >>= 16;
        r += 8;
    }
    if (x > 0xFF)
    {
        x >>= 8;
        r += 4;
    }
    if (x > 0xF)
    {
        x >>= 4;
        r += 2;
    }
    if (x > 3)
        r += 1;
    return r;
}

static inline uint32_t abs32(int32_t x)
{
    return x < 0 ? 0u - (uint32_t)x : (uint32_t)x;
}

apm_float PSEUDOFLOAT(int32_t x)
{
    if (x == 0)
        return FLOAT_ZERO;
    const uint32_t a = abs32(x);
    const int l = apm_ilog2(a);
    const int e = l - 14;
    int32_t m = e <= 0 ? (int32_t)(a << ((14 - l) & 31)) : (int32_t)(a >> (e & 31));
    if (x < 0)
        m = -m;
    return make(m, e);
}

apm_float FLOAT_SHL(apm_float a, int k)
{
    return make(a.m, a.e + k);
}

apm_float FLOAT_ADD(apm_float a, apm_float b)
{
    if (a.m == 0)
        return b;
    if (b.m == 0)
        return a;
    apm_float r;
    if (b.e < a.e)
        r = make((a.m >> 1) + (b.m >> min15(a.e - b.e + 1)), a.e + 1);
    else
        r = make((b.m >> 1) + (a.m >> min15(b.e - a.e + 1)), b.e + 1);
    return normalise_once(r);
}

apm_float FLOAT_SUB(apm_float a, apm_float b)
{
    if (b.m == 0)
        return a;
    if (a.m == 0)
        return make(-b.m, b.e);
    apm_float r;
    if (b.e < a.e)
        r = make((a.m >> 1) - (b.m >> min15(a.e - b.e + 1)), a.e + 1);
    else
        r = make((a.m >> min15(b.e - a.e + 1)) - (b.m >> 1), b.e + 1);
    return normalise_once(r);
}

apm_float FLOAT_MULT(apm_float a, apm_float b)
{
    return normalise_once(make((a.m * b.m) >> 15, a.e + b.e + 15));
}

apm_float FLOAT_AMULT(apm_float a, apm_float b)
{
    return make((a.m * b.m) >> 15, a.e + b.e + 15);
}

// Brings a 32-bit value to a 15-bit mantissa, keeping its sign; returns log2.
static inline int16_t mantissa15(int32_t v, int* l)
{
    *l = apm_ilog2(abs32(v));
    return spl_w16(*l <= 14 ? spl_shl32(v, 14 - *l) : spl_shr32(v, *l - 14));
}

apm_float FLOAT_MUL32U(int32_t x, int32_t y)
{
    if (x == 0 || y == 0)
        return FLOAT_ZERO;
    int lx, ly;
    const int16_t mx = mantissa15(x, &lx);
    const int16_t my = mantissa15(y, &ly);
    return make((mx * my) >> 15, lx + ly - 13);
}

int32_t FLOAT_MUL32(apm_float a, int32_t x)
{
    const int32_t v = mul16x32Q15(a.m, x);
    return a.e >= -15 ? spl_shl32(v, a.e + 15) : spl_shr32(v, -a.e - 15);
}

// Shared tail of the two divisions by a 15-bit denominator y.
static apm_float divide15(int32_t x, int32_t y, int e0, int ly)
{
    const int lx = apm_ilog2(abs32(x));
    int d = lx - ly - 15;
    x = d <= 0 ? spl_shl32(x, -d) : spl_shr32(x, d);
    if ((int64_t)abs32(x) >= (int64_t)(y - 1) * 32768)
    {
        x >>= 1;
        d = lx - ly - 14;
    }
    return make(x / y, e0 + d);
}

apm_float FLOAT_DIV32(int32_t x, int32_t y)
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
    return divide15(x, y, e0, apm_ilog2((uint32_t)(y - 1)));
}

apm_float FLOAT_DIV32_FLOAT(int32_t x, apm_float a)
{
    if (x == 0)
        return FLOAT_ZERO;
    return divide15(x, a.m, -a.e, apm_ilog2((uint32_t)(a.m - 1)));
}

apm_float FLOAT_DIVU(apm_float a, apm_float b)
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
    return make(spl_shl32(a.m, 15 - k) / b.m, a.e - b.e - 15 + k);
}

apm_float FLOAT_SQRT(apm_float a)
{
    if (((a.e - 14) & 1) == 0)
        return make(apm_sqrt(spl_shl32(a.m, 14)), (a.e - 14) >> 1);
    return make(apm_sqrt(spl_shl32(a.m, 15)), (a.e - 15) >> 1);
}

int FLOAT_LT(apm_float a, apm_float b)
{
    if (a.m == 0)
        return b.m > 0;
    if (b.m == 0)
        return a.m < 0;
    if (b.e < a.e)
        return (a.m >> 1) < (b.m >> min15(a.e - b.e + 1));
    return (a.m >> min15(b.e - a.e + 1)) < (b.m >> 1);
}

int FLOAT_GT(apm_float a, apm_float b)
{
    return FLOAT_LT(b, a);
}

int32_t FLOAT_EXTRACT32(apm_float a)
{
    if (a.e < 0)
        return spl_shr32(spl_add32(a.m, spl_shl32(1, -a.e - 1)), -a.e);
    return spl_shl32(a.m, a.e);
}

int16_t FLOAT_EXTRACT16(apm_float a)
{
    return spl_w16(FLOAT_EXTRACT32(a));
}

int16_t apm_sqrt(int32_t x)
{
    const int k = apm_ilog4((uint32_t)x);
    const int16_t y = spl_w16(k <= 6 ? spl_shl32(x, 12 - 2 * k) : spl_shr32(x, 2 * k - 12));
    const int16_t t1 = spl_w16((y * 4204) >> 14);
    const int16_t t2 = spl_w16((y * spl_w16(t1 - 12627)) >> 14);
    const int16_t t3 = spl_w16((y * spl_w16(t2 + 21173)) >> 14);
    const int16_t r = spl_w16(t3 + 3634);
    return spl_w16(k >= 13 ? spl_shl32(r, k - 13) : spl_shr32(r, 13 - k));
}

int32_t apm_exp2(int16_t x)
{
    const int i = x >> 11;
    if (i >= 15)
        return 0x7FFFFFFF;
    if (i < -15)
        return 0;
    const int16_t f = spl_w16((x - i * 2048) * 8);
    const int16_t p3 = spl_w16((f * 1301) >> 14);
    const int16_t p2 = spl_w16((f * spl_w16(3726 + p3)) >> 14);
    const int16_t p1 = spl_w16((f * spl_w16(11356 + p2)) >> 14);
    const int32_t r = 16384 + p1;
    return i >= -2 ? spl_shl32(r, i + 2) : spl_shr32(r, -2 - i);
}

int32_t apm_exp(int16_t x)
{
    if (x > 21290)
        return 0x7FFFFFFF;
    if (x < -21290)
        return 0;
    return apm_exp2(spl_w16((x * 23637 + 8192) >> 14));
}

// Polynomial part of the cosine around 0, on x2 = x^2 in Q13.
static inline int16_t cos_poly(int16_t x2)
{
    const int16_t a = spl_w16(((-10 * x2) + 4096) >> 13);
    const int16_t c = spl_w16((x2 * spl_w16(a + 340) + 4096) >> 13);
    return spl_w16((x2 * spl_w16(c - 4096) + 4096) >> 13);
}

int16_t apm_cos(int16_t x)
{
    if (x < 12868)
    {
        const int16_t x2 = spl_w16((x * x + 4096) >> 13);
        return spl_w16(8192 + cos_poly(x2));
    }
    const int32_t d = 25736 - x;
    const int16_t x2 = spl_w16((d * d + 4096) >> 13);
    return spl_w16(-8192 - cos_poly(x2));
}
