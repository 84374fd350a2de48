// Recursive mixed-radix decimation-in-time FFT: digit-reversed input shuffle,
// then radix-2, -3, -4, -5 and generic butterflies from the innermost stage out.
#include "apm_aex_kiss_fft.h"

#include "spl_fixed_ops.h"

#include <string.h>

typedef apm_fft_cpx cpx;

int16_t _apm_cos_pi_2(int16_t x)
{
    const int16_t x2 = spl_w16((x * x + 16384) >> 15);
    const int32_t inner = spl_w16(8277 + ((16384 - 626 * x2) >> 15));
    const int32_t mid = spl_w16(-7651 + ((x2 * inner + 16384) >> 15));
    int32_t c = 32767 - x2 + ((x2 * mid + 16384) >> 15);
    if (c > 32766)
        c = 32766;
    return spl_w16(c + 1);
}

int16_t apm_cos_norm(int32_t x)
{
    x &= 0x1FFFF;
    if (x > 65536)
        x = 131072 - x;
    if (x & 0x7FFF)
    {
        if (x < 32768)
            return _apm_cos_pi_2(spl_w16(x));
        return spl_w16(-_apm_cos_pi_2(spl_w16(65536 - x)));
    }
    if (x == 0)
        return 32767;
    if (x == 32768)
        return 0;
    return -32767;
}

void kf_factor(int n, int32_t* factors)
{
    int p = 4;
    do
    {
        while (n % p)
        {
            if (p == 4)
                p = 2;
            else if (p == 2)
                p = 3;
            else
                p += 2;
            if (p > 32000 || p * p > n)
                p = n;
        }
        n /= p;
        *factors++ = p;
        *factors++ = n;
    } while (n > 1);
}

apm_fft_cfg* fixed_fft_alloc(int nfft, int inverse, void* mem, size_t* size)
{
    const size_t needed = offsetof(apm_fft_cfg, scratch);
    const size_t given = *size;
    *size = needed;
    if (mem == NULL || given < needed || nfft <= 0 || nfft > APM_FFT_MAX_NFFT)
        return NULL;
    apm_fft_cfg* st = (apm_fft_cfg*)mem;
    st->nfft = nfft;
    st->inverse = inverse;
    for (int i = 0; i < nfft; i++)
    {
        const int32_t phase = (inverse ? i : -i) * 131072 / nfft;
        st->twiddles[i].r = apm_cos_norm(phase);
        st->twiddles[i].i = apm_cos_norm(phase - 32768);
    }
    kf_factor(nfft, st->factors);
    return st;
}

// Q15 scalar product with rounding.
static inline int16_t smul(int32_t a, int32_t b)
{
    return spl_w16((a * b + 16384) >> 15);
}

// Complex product with one rounding: (a * w + 2^14) >> 15.
static inline cpx cmul(cpx a, cpx w)
{
    cpx r;
    r.r = spl_w16(spl_add32(spl_sub32(a.r * w.r, a.i * w.i), 16384) >> 15);
    r.i = spl_w16(spl_add32(spl_add32(a.r * w.i, a.i * w.r), 16384) >> 15);
    return r;
}

static inline cpx cadd(cpx a, cpx b)
{
    cpx r;
    r.r = spl_w16(a.r + b.r);
    r.i = spl_w16(a.i + b.i);
    return r;
}

static inline cpx csub(cpx a, cpx b)
{
    cpx r;
    r.r = spl_w16(a.r - b.r);
    r.i = spl_w16(a.i - b.i);
    return r;
}

static inline cpx cscale(cpx a, int32_t k)
{
    cpx r;
    r.r = smul(a.r, k);
    r.i = smul(a.i, k);
    return r;
}

static void kf_bfly2(cpx* f, int fstride, const apm_fft_cfg* st, int m)
{
    const cpx* tw = st->twiddles;
    cpx* f2 = f + m;
    for (int j = 0; j < m; j++, tw += fstride)
    {
        if (!st->inverse)
        {
            const int32_t tr = spl_sub32(f2[j].r * tw->r, f2[j].i * tw->i) >> 1;
            const int32_t ti = spl_add32(f2[j].i * tw->r, f2[j].r * tw->i) >> 1;
            const int32_t ar = f[j].r * 16384;
            const int32_t ai = f[j].i * 16384;
            f2[j].r = spl_w16((ar - tr + 16384) >> 15);
            f2[j].i = spl_w16((ai - ti + 16384) >> 15);
            f[j].r = spl_w16((ar + tr + 16384) >> 15);
            f[j].i = spl_w16((ai + ti + 16384) >> 15);
        }
        else
        {
            const cpx t = cmul(f2[j], *tw);
            f2[j] = csub(f[j], t);
            f[j] = cadd(f[j], t);
        }
    }
}

// Twiddled product of the forward radix-4 butterfly: (a * w + 2^16) >> 17.
static inline cpx cmul4(cpx a, cpx w)
{
    cpx r;
    r.r = spl_w16(spl_add32(spl_sub32(a.r * w.r, a.i * w.i), 65536) >> 17);
    r.i = spl_w16(spl_add32(spl_add32(a.r * w.i, a.i * w.r), 65536) >> 17);
    return r;
}

static void kf_bfly4(cpx* f, int fstride, const apm_fft_cfg* st, int m)
{
    const cpx* tw = st->twiddles;
    for (int j = 0; j < m; j++)
    {
        cpx s0, s1, s2;
        cpx f0 = f[j];
        if (!st->inverse)
        {
            s0 = cmul4(f[j + m], tw[j * fstride]);
            s1 = cmul4(f[j + 2 * m], tw[2 * j * fstride]);
            s2 = cmul4(f[j + 3 * m], tw[3 * j * fstride]);
            f0.r = spl_w16((f0.r + 2) >> 2);
            f0.i = spl_w16((f0.i + 2) >> 2);
        }
        else
        {
            s0 = cmul(f[j + m], tw[j * fstride]);
            s1 = cmul(f[j + 2 * m], tw[2 * j * fstride]);
            s2 = cmul(f[j + 3 * m], tw[3 * j * fstride]);
        }
        const cpx s5 = csub(f0, s1);
        f0 = cadd(f0, s1);
        const cpx s3 = cadd(s0, s2);
        const cpx s4 = csub(s0, s2);
        f[j + 2 * m] = csub(f0, s3);
        f[j] = cadd(f0, s3);
        if (!st->inverse)
        {
            f[j + m].r = spl_w16(s5.r + s4.i);
            f[j + m].i = spl_w16(s5.i - s4.r);
            f[j + 3 * m].r = spl_w16(s5.r - s4.i);
            f[j + 3 * m].i = spl_w16(s5.i + s4.r);
        }
        else
        {
            f[j + m].r = spl_w16(s5.r - s4.i);
            f[j + m].i = spl_w16(s5.i + s4.r);
            f[j + 3 * m].r = spl_w16(s5.r + s4.i);
            f[j + 3 * m].i = spl_w16(s5.i - s4.r);
        }
    }
}

static void kf_bfly3(cpx* f, int fstride, const apm_fft_cfg* st, int m)
{
    const cpx* tw = st->twiddles;
    const int16_t epi3 = tw[fstride * m].i;
    for (int j = 0; j < m; j++)
    {
        cpx* a = f + j;
        if (!st->inverse)
        {
            a[0] = cscale(a[0], 10922);
            a[m] = cscale(a[m], 10922);
            a[2 * m] = cscale(a[2 * m], 10922);
        }
        const cpx s1 = cmul(a[m], tw[j * fstride]);
        const cpx s2 = cmul(a[2 * m], tw[2 * j * fstride]);
        const cpx s3 = cadd(s1, s2);
        cpx s0 = csub(s1, s2);
        a[m].r = spl_w16(a[0].r - (s3.r >> 1));
        a[m].i = spl_w16(a[0].i - (s3.i >> 1));
        s0 = cscale(s0, epi3);
        a[0] = cadd(a[0], s3);
        a[2 * m].r = spl_w16(a[m].r + s0.i);
        a[2 * m].i = spl_w16(a[m].i - s0.r);
        a[m].r = spl_w16(a[m].r - s0.i);
        a[m].i = spl_w16(a[m].i + s0.r);
    }
}

static void kf_bfly5(cpx* f, int fstride, const apm_fft_cfg* st, int m)
{
    const cpx* tw = st->twiddles;
    const cpx ya = tw[fstride * m];
    const cpx yb = tw[fstride * 2 * m];
    for (int u = 0; u < m; u++)
    {
        cpx* a[5] = {f + u, f + u + m, f + u + 2 * m, f + u + 3 * m, f + u + 4 * m};
        if (!st->inverse)
        {
            for (int q = 0; q < 5; q++)
                *a[q] = cscale(*a[q], 6553);
        }
        const cpx s0 = *a[0];
        const cpx s1 = cmul(*a[1], tw[u * fstride]);
        const cpx s2 = cmul(*a[2], tw[2 * u * fstride]);
        const cpx s3 = cmul(*a[3], tw[3 * u * fstride]);
        const cpx s4 = cmul(*a[4], tw[4 * u * fstride]);
        const cpx s7 = cadd(s1, s4);
        const cpx s10 = csub(s1, s4);
        const cpx s8 = cadd(s2, s3);
        const cpx s9 = csub(s2, s3);
        a[0]->r = spl_w16(a[0]->r + s7.r + s8.r);
        a[0]->i = spl_w16(a[0]->i + s7.i + s8.i);
        cpx s5, s6, s11, s12;
        s5.r = spl_w16(s0.r + smul(s7.r, ya.r) + smul(s8.r, yb.r));
        s5.i = spl_w16(s0.i + smul(s7.i, ya.r) + smul(s8.i, yb.r));
        s6.r = spl_w16(smul(s10.i, ya.i) + smul(s9.i, yb.i));
        s6.i = spl_w16(-smul(s10.r, ya.i) - smul(s9.r, yb.i));
        *a[1] = csub(s5, s6);
        *a[4] = cadd(s5, s6);
        s11.r = spl_w16(s0.r + smul(s7.r, yb.r) + smul(s8.r, ya.r));
        s11.i = spl_w16(s0.i + smul(s7.i, yb.r) + smul(s8.i, ya.r));
        s12.r = spl_w16(-smul(s10.i, yb.i) + smul(s9.i, ya.i));
        s12.i = spl_w16(smul(s10.r, yb.i) - smul(s9.r, ya.i));
        *a[2] = cadd(s11, s12);
        *a[3] = csub(s11, s12);
    }
}

static void kf_bfly_generic(cpx* f, int fstride, const apm_fft_cfg* st, int m, int p)
{
    const cpx* tw = st->twiddles;
    const int norig = st->nfft;
    cpx scratch[APM_FFT_MAX_NFFT];
    for (int u = 0; u < m; u++)
    {
        int k = u;
        for (int q1 = 0; q1 < p; q1++, k += m)
        {
            scratch[q1] = f[k];
            if (!st->inverse)
                scratch[q1] = cscale(scratch[q1], 32767 / p);
        }
        k = u;
        for (int q1 = 0; q1 < p; q1++, k += m)
        {
            int twidx = 0;
            f[k] = scratch[0];
            for (int q = 1; q < p; q++)
            {
                twidx += fstride * k;
                if (twidx >= norig)
                    twidx -= norig;
                f[k] = cadd(f[k], cmul(scratch[q], tw[twidx]));
            }
        }
    }
}

// Places the input in the digit-reversed order of the stage sequence.
static void kf_shuffle(cpx* out, const cpx* in, int fstride, int inStride, const int32_t* factors)
{
    const int p = factors[0];
    const int m = factors[1];
    for (int j = 0; j < p; j++)
    {
        if (m == 1)
            out[j] = *in;
        else
            kf_shuffle(out + j * m, in, fstride * p, inStride, factors + 2);
        in += fstride * inStride;
    }
}

// Runs the butterflies, innermost stage first, over groups spaced groupLen apart.
static void kf_work(cpx* out, int fstride, const int32_t* factors, const apm_fft_cfg* st, int groups,
                    int groupLen)
{
    const int p = factors[0];
    const int m = factors[1];
    if (m != 1)
        kf_work(out, fstride * p, factors + 2, st, groups * p, m);
    for (int g = 0; g < groups; g++)
    {
        cpx* f = out + g * groupLen;
        switch (p)
        {
        case 2:
            kf_bfly2(f, fstride, st, m);
            break;
        case 3:
            kf_bfly3(f, fstride, st, m);
            break;
        case 4:
            kf_bfly4(f, fstride, st, m);
            break;
        case 5:
            kf_bfly5(f, fstride, st, m);
            break;
        default:
            kf_bfly_generic(f, fstride, st, m, p);
            break;
        }
    }
}

void fixed_fft_stride(const apm_fft_cfg* cfg, const apm_fft_cpx* fin, apm_fft_cpx* fout, int inStride)
{
    if (fin == fout)
        return;
    kf_shuffle(fout, fin, 1, inStride, cfg->factors);
    kf_work(fout, 1, cfg->factors, cfg, 1, 1);
}

void fixed_fft(const apm_fft_cfg* cfg, const apm_fft_cpx* fin, apm_fft_cpx* fout)
{
    fixed_fft_stride(cfg, fin, fout, 1);
}
