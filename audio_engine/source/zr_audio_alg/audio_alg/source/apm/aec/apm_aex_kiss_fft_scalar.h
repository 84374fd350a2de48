// The scalar radix-4 butterfly over the per-butterfly twiddle rows of the
// plan (apm_fft_plan), for the butterflies that do not fill a vector. Every
// function here is static, so each vector version's file keeps its own copy,
// compiled with that file's instruction set.
#pragma once

#include "apm_aex_kiss_fft.h"
#include "spl_fixed_ops.h"

#include <stdint.h>

static inline int32_t apm_fft_dot(apm_fft_cpx a, uint32_t w)
{
    const int16_t w0 = (int16_t)(uint16_t)(w & 0xFFFF);
    const int16_t w1 = (int16_t)(uint16_t)(w >> 16);
    return spl_add32(a.r * w0, a.i * w1);
}

// Twiddle q of butterfly j (the rows of apm_fft_plan).
template <int Shift> static inline apm_fft_cpx apm_fft_twiddle1(apm_fft_cpx a, const uint32_t* tw, int m, int j, int q)
{
    apm_fft_cpx r;
    r.r = spl_w16(spl_add32(apm_fft_dot(a, tw[2 * q * m + j]), 1 << (Shift - 1)) >> Shift);
    r.i = spl_w16(spl_add32(apm_fft_dot(a, tw[(2 * q + 1) * m + j]), 1 << (Shift - 1)) >> Shift);
    return r;
}

// One butterfly in scalar code, for the j that do not fill a vector.
template <bool Inverse> static inline void apm_fft_butterfly1(apm_fft_cpx* f, int m, const uint32_t* tw, int j)
{
    apm_fft_cpx f0 = f[0];
    apm_fft_cpx s0, s1, s2;
    if (!Inverse)
    {
        s0 = apm_fft_twiddle1<17>(f[m], tw, m, j, 0);
        s1 = apm_fft_twiddle1<17>(f[2 * m], tw, m, j, 1);
        s2 = apm_fft_twiddle1<17>(f[3 * m], tw, m, j, 2);
        f0.r = spl_w16((f0.r + 2) >> 2);
        f0.i = spl_w16((f0.i + 2) >> 2);
    }
    else
    {
        s0 = apm_fft_twiddle1<15>(f[m], tw, m, j, 0);
        s1 = apm_fft_twiddle1<15>(f[2 * m], tw, m, j, 1);
        s2 = apm_fft_twiddle1<15>(f[3 * m], tw, m, j, 2);
    }
    const int16_t s5r = spl_w16(f0.r - s1.r), s5i = spl_w16(f0.i - s1.i);
    f0.r = spl_w16(f0.r + s1.r);
    f0.i = spl_w16(f0.i + s1.i);
    const int16_t s3r = spl_w16(s0.r + s2.r), s3i = spl_w16(s0.i + s2.i);
    const int16_t s4r = spl_w16(s0.r - s2.r), s4i = spl_w16(s0.i - s2.i);
    f[2 * m].r = spl_w16(f0.r - s3r);
    f[2 * m].i = spl_w16(f0.i - s3i);
    f[0].r = spl_w16(f0.r + s3r);
    f[0].i = spl_w16(f0.i + s3i);
    if (!Inverse)
    {
        f[m].r = spl_w16(s5r + s4i);
        f[m].i = spl_w16(s5i - s4r);
        f[3 * m].r = spl_w16(s5r - s4i);
        f[3 * m].i = spl_w16(s5i + s4r);
    }
    else
    {
        f[m].r = spl_w16(s5r - s4i);
        f[m].i = spl_w16(s5i + s4r);
        f[3 * m].r = spl_w16(s5r + s4i);
        f[3 * m].i = spl_w16(s5i - s4r);
    }
}


// The twiddle w as the two pmaddwd factors of a complex product: (re, -im)
// and (im, re), each packed into 32 bits.
static inline void apm_fft_product_pairs(apm_fft_cpx w, uint32_t* pRe, uint32_t* pIm)
{
    *pRe = (uint32_t)(uint16_t)w.r | ((uint32_t)(uint16_t)spl_w16(-w.i) << 16);
    *pIm = (uint32_t)(uint16_t)w.i | ((uint32_t)(uint16_t)w.r << 16);
}

// Back to the plain layout after a radix-5 stage run across `width` groups:
// lanes[q * width + i], point q of group i, goes to out[i * 5 + q].
static inline void apm_fft_scatter5(const uint32_t* lanes, int width, apm_fft_cpx* out)
{
    uint32_t* o = reinterpret_cast<uint32_t*>(out);
    for (int i = 0; i < width; i++)
        for (int q = 0; q < 5; q++)
            o[i * 5 + q] = lanes[q * width + i];
}
