// Pseudo-float and fixed-point scalar arithmetic of the echo canceller.
#include "apm_aex_math.h"

#include "spl_fixed_ops.h"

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
