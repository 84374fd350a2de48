// Square root of an int32 to about 16 significant bits.
#include "signal_processing_library.h"
#include "spl_fixed_ops.h"

static inline int16_t hi16(int32_t v)
{
    return spl_w16(v >> 16);
}

int32_t Spl_SqrtLocal(int32_t in)
{
    // Series of sqrt(1 + x) around x = 0, with t = x / 2.
    const int32_t x = in >> 1;
    const int16_t t = hi16(spl_sub32(x, 0x40000000));
    const int32_t p = spl_mul32(-2 * t, t);
    const int16_t q = hi16(spl_mul32(2 * (p >> 16), p >> 16));
    int32_t r = spl_add32(x, p >> 1);
    r = spl_sub32(r, spl_mul32(40960, q));
    r = spl_add32(r, spl_mul32(57344, hi16(spl_mul32(2 * t, q))));
    r = spl_add32(r, spl_mul32(spl_mul32(t, hi16(spl_mul32(2 * t, t))), 2) >> 1);
    return spl_add32(r, 0x40008000);
}

int32_t Spl_Sqrt(int32_t x)
{
    if (x == 0)
        return 0;
    const int16_t sh = Spl_NormW32(x);
    int32_t a = spl_shl32(x, sh);
    const int16_t h = a < 0x7FFF8000 ? spl_w16(spl_add32(a, 32768) >> 16) : (int16_t)32767;
    a = spl_mul32(h, 65536);
    a = a < 0 ? spl_sub32(0, a) : a;
    a = Spl_SqrtLocal(a);
    if ((sh & 1) == 0)
        a = (spl_add32(hi16(a) * 46340, 32768) & 0x7FFF0000) >> 15;
    else
        a >>= 16;
    return (a & 0xFFFF) >> (sh / 2);
}
