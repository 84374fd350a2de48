// Integer divisions with the conventions of the fixed-point code: a zero
// denominator gives the largest value of the result type.
#include "signal_processing_library.h"
#include "spl_fixed_ops.h"

uint32_t Spl_DivU32U16(uint32_t num, uint16_t den)
{
    if (den == 0)
        return 0xFFFFFFFFu;
    return num / den;
}

int32_t Spl_DivW32W16(int32_t num, int16_t den)
{
    if (den == 0)
        return 0x7FFFFFFF;
    // int64 keeps INT32_MIN / -1 defined; the result wraps like the hardware's.
    return (int32_t)(uint32_t)(uint64_t)((int64_t)num / den);
}

int16_t Spl_DivW32W16ResW16(int32_t num, int16_t den)
{
    if (den == 0)
        return 32767;
    return spl_w16((int32_t)(uint32_t)(uint64_t)((int64_t)num / den));
}

int32_t Spl_DivResultInQ31(int32_t num, int32_t den)
{
    if (num == 0)
        return 0;
    int negate = 0;
    int64_t n = num;
    int64_t d = den;
    if (n < 0)
    {
        negate ^= 1;
        n = -n;
    }
    if (d < 0)
    {
        negate ^= 1;
        d = -d;
    }
    int32_t q = 0;
    for (int k = 0; k < 31; k++)
    {
        q = spl_shl32(q, 1);
        n <<= 1;
        if (n >= d)
        {
            n -= d;
            q++;
        }
    }
    return negate ? -q : q;
}

// Splits v into a high half and a low half in Q15 of the high half's unit.
static void split_hi_lo(int32_t v, int16_t* hi, int16_t* lo)
{
    *hi = spl_w16(v >> 16);
    *lo = spl_w16(spl_sub32(v, spl_shl32(*hi, 16)) >> 1);
}

int32_t Spl_DivW32HiLow(int32_t num, int16_t denHi, int16_t denLow)
{
    const int16_t r = spl_w16(Spl_DivW32W16(0x1FFFFFFF, denHi));
    int32_t e = spl_add32(spl_mul32(denHi * r, 2), spl_mul32((denLow * r) >> 15, 2));
    e = spl_sub32(0x7FFFFFFF, e);
    int16_t eh, el;
    split_hi_lo(e, &eh, &el);
    e = spl_mul32(spl_add32(eh * r, (el * r) >> 15), 2);
    split_hi_lo(e, &eh, &el);
    int16_t nh, nl;
    split_hi_lo(num, &nh, &nl);
    const int32_t sum = spl_add32(spl_add32(nh * eh, (nh * el) >> 15), (nl * eh) >> 15);
    return spl_mul32(sum, 8);
}
