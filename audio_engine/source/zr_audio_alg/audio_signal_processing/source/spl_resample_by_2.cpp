// Half-band resamplers made of two cascades of three first-order all-pass sections.
#include "signal_processing_library.h"
#include "spl_fixed_ops.h"

int16_t Spl_SatW32ToW16(int32_t x)
{
    return spl_sat16(x);
}

// Q16 multiplication of a 32-bit difference by an unsigned 16-bit coefficient.
static inline int32_t mac16(int32_t d, uint16_t k)
{
    const int32_t hi = spl_mul32(d >> 16, k);
    const int32_t lo = (int32_t)((((uint32_t)d & 0xFFFFu) * k) >> 16);
    return spl_add32(hi, lo);
}

// One cascade: three all-pass sections with memories m[0..3]; returns the output.
static inline int32_t allpass3(int32_t in, int32_t* m, const uint16_t* k)
{
    const int32_t t1 = spl_add32(m[0], mac16(spl_sub32(in, m[1]), k[0]));
    const int32_t t2 = spl_add32(m[1], mac16(spl_sub32(t1, m[2]), k[1]));
    m[3] = spl_add32(m[2], mac16(spl_sub32(t2, m[3]), k[2]));
    m[0] = in;
    m[1] = t1;
    m[2] = t2;
    return m[3];
}

void Spl_DownsampleBy2(const int16_t* in, int len, int16_t* out, int32_t* state)
{
    for (int16_t i = 0; i < (int16_t)(len / 2); i++)
    {
        const int32_t a = allpass3(spl_shl32(in[2 * i], 10), state, kResampleAllpass2);
        const int32_t b = allpass3(spl_shl32(in[2 * i + 1], 10), state + 4, kResampleAllpass1);
        out[i] = Spl_SatW32ToW16(spl_add32(spl_add32(a, b), 1024) >> 11);
    }
}

void Spl_UpsampleBy2(const int16_t* in, int len, int16_t* out, int32_t* state)
{
    for (int16_t i = 0; i < (int16_t)len; i++)
    {
        const int32_t u = spl_shl32(in[i], 10);
        // Both cascades read the same input sample; the second starts from its own memories.
        const int32_t a = allpass3(u, state, kResampleAllpass1);
        out[2 * i] = Spl_SatW32ToW16(spl_add32(a, 512) >> 10);
        const int32_t b = allpass3(u, state + 4, kResampleAllpass2);
        out[2 * i + 1] = Spl_SatW32ToW16(spl_add32(b, 512) >> 10);
    }
}
