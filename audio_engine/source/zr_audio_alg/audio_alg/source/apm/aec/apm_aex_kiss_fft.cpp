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

// The butterflies take the direction as a template argument, so that no
// loop tests it per element.
template <bool Inverse> static void kf_bfly2(cpx* f, int fstride, const apm_fft_cfg* st, int m)
{
    const cpx* tw = st->twiddles;
    cpx* f2 = f + m;
    for (int j = 0; j < m; j++, tw += fstride)
    {
        if (!Inverse)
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

template <bool Inverse> static void kf_bfly4(cpx* f, int fstride, const apm_fft_cfg* st, int m)
{
    const cpx* tw = st->twiddles;
    for (int j = 0; j < m; j++)
    {
        cpx s0, s1, s2;
        cpx f0 = f[j];
        if (!Inverse)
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
        if (!Inverse)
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

template <bool Inverse> static void kf_bfly3(cpx* f, int fstride, const apm_fft_cfg* st, int m)
{
    const cpx* tw = st->twiddles;
    const int16_t epi3 = tw[fstride * m].i;
    for (int j = 0; j < m; j++)
    {
        cpx* a = f + j;
        if (!Inverse)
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

template <bool Inverse> static void kf_bfly5(cpx* f, int fstride, const apm_fft_cfg* st, int m)
{
    const cpx* tw = st->twiddles;
    const cpx ya = tw[fstride * m];
    const cpx yb = tw[fstride * 2 * m];
    for (int u = 0; u < m; u++)
    {
        cpx* a[5] = {f + u, f + u + m, f + u + 2 * m, f + u + 3 * m, f + u + 4 * m};
        if (!Inverse)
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

template <bool Inverse> static void kf_bfly_generic(cpx* f, int fstride, const apm_fft_cfg* st, int m, int p)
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
            if (!Inverse)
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

// One butterfly stage of radix p over a group.
template <bool Inverse> static void kf_bfly(cpx* f, int fstride, const apm_fft_cfg* st, int m, int p)
{
    switch (p)
    {
    case 2:
        kf_bfly2<Inverse>(f, fstride, st, m);
        break;
    case 3:
        kf_bfly3<Inverse>(f, fstride, st, m);
        break;
    case 4:
        kf_bfly4<Inverse>(f, fstride, st, m);
        break;
    case 5:
        kf_bfly5<Inverse>(f, fstride, st, m);
        break;
    default:
        kf_bfly_generic<Inverse>(f, fstride, st, m, p);
        break;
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
        if (st->inverse)
            kf_bfly<true>(f, fstride, st, m, p);
        else
            kf_bfly<false>(f, fstride, st, m, p);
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

// The input positions of the shuffle, found by running it on indices.
static void plan_shuffle(int16_t* out, int in, int fstride, const int32_t* factors)
{
    const int p = factors[0];
    const int m = factors[1];
    for (int j = 0; j < p; j++)
    {
        if (m == 1)
            out[j] = (int16_t)in;
        else
            plan_shuffle(out + j * m, in, fstride * p, factors + 2);
        in += fstride;
    }
}

static inline uint32_t pair(int16_t lo, int16_t hi)
{
    return (uint32_t)(uint16_t)lo | ((uint32_t)(uint16_t)hi << 16);
}

void fixed_fft_plan_init(apm_fft_cfg* cfg, int vector)
{
    apm_fft_plan* plan = &cfg->plan;
    memset(plan, 0, sizeof(*plan));
    plan_shuffle(plan->shuffle, 0, 1, cfg->factors);
    int stages = 0;
    int fstride = 1;
    int offset = 0;
    for (const int32_t* f = cfg->factors;; f += 2)
    {
        plan->radix[stages] = f[0];
        plan->m[stages] = f[1];
        plan->fstride[stages] = fstride;
        plan->radix4Offset[stages] = offset;
        if (f[0] == 4)
        {
            // Six rows of m: twiddle q * j * fstride of butterfly j, for
            // q = 1, 2, 3, as (re, -im) and as (im, re). Twiddles lie within
            // +-32767, so -im fits.
            const int m = f[1];
            uint32_t* rows = plan->radix4Twiddles + offset;
            for (int q = 1; q <= 3; q++)
                for (int j = 0; j < m; j++)
                {
                    const cpx w = cfg->twiddles[q * j * fstride];
                    rows[(2 * q - 2) * m + j] = pair(w.r, spl_w16(-w.i));
                    rows[(2 * q - 1) * m + j] = pair(w.i, w.r);
                }
            offset += 6 * m;
        }
        stages++;
        fstride *= f[0];
        if (f[1] == 1)
            break;
    }
    plan->stages = stages;
    if (vector)
    {
        const bool avx2 = vector == 1 && apm_fft_radix4_avx2(0) != NULL;
        plan->radix4Forward = avx2 ? apm_fft_radix4_avx2(0) : apm_fft_radix4_sse41(0);
        plan->radix4Inverse = avx2 ? apm_fft_radix4_avx2(1) : apm_fft_radix4_sse41(1);
        // A first radix-5 stage of single points runs across the groups.
        const int groups = plan->fstride[stages - 1];
        if (plan->radix[stages - 1] == 5 && plan->m[stages - 1] == 1 && groups % 8 == 0)
        {
            for (int g = 0; g < groups; g++)
                for (int q = 0; q < 5; q++)
                    plan->shuffleT[q * groups + g] = plan->shuffle[g * 5 + q];
            plan->first5Forward = avx2 ? apm_fft_first5_avx2(0) : apm_fft_first5_sse41(0);
            plan->first5Inverse = avx2 ? apm_fft_first5_avx2(1) : apm_fft_first5_sse41(1);
        }
    }
}

// Runs stages first ... 0 (the outermost) on out.
template <bool Inverse> static void run_plan(const apm_fft_cfg* cfg, cpx* out, int first)
{
    const apm_fft_plan* plan = &cfg->plan;
    const apm_fft_radix4_fn radix4 = Inverse ? plan->radix4Inverse : plan->radix4Forward;
    for (int s = first; s >= 0; s--)
    {
        const int p = plan->radix[s];
        const int m = plan->m[s];
        const int fstride = plan->fstride[s];
        // fstride is also the number of groups of this stage.
        for (int g = 0; g < fstride; g++)
        {
            cpx* f = out + g * p * m;
            if (p == 4 && radix4 != NULL)
                radix4(f, plan->radix4Twiddles + plan->radix4Offset[s], m);
            else
                kf_bfly<Inverse>(f, fstride, cfg, m, p);
        }
    }
}

void fixed_fft_planned(const apm_fft_cfg* cfg, const int16_t* fin, apm_fft_cpx* fout)
{
    const apm_fft_plan* plan = &cfg->plan;
    int first = plan->stages - 1;
    const apm_fft_first5_fn first5 = cfg->inverse ? plan->first5Inverse : plan->first5Forward;
    if (first5 != NULL)
    {
        first5(fin, plan->shuffleT, fout, plan->fstride[first], cfg->twiddles);
        first--;
    }
    else
    {
        const int n = cfg->nfft;
        for (int i = 0; i < n; i++)
        {
            fout[i].r = fin[2 * plan->shuffle[i]];
            fout[i].i = fin[2 * plan->shuffle[i] + 1];
        }
    }
    if (cfg->inverse)
        run_plan<true>(cfg, fout, first);
    else
        run_plan<false>(cfg, fout, first);
}

// fn when this processor has AVX2 (avx2) or SSE4.1, else NULL.
template <typename Fn> static Fn if_processor_has(Fn fn, bool avx2)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (fn == NULL)
        return NULL;
    __builtin_cpu_init();
    return (avx2 ? __builtin_cpu_supports("avx2") : __builtin_cpu_supports("sse4.1")) ? fn : NULL;
#else
    (void)fn;
    (void)avx2;
    return NULL;
#endif
}

apm_fft_radix4_fn apm_fft_radix4_avx2(int inverse)
{
    return if_processor_has(apm_fft_radix4_avx2_impl(inverse), true);
}

apm_fft_first5_fn apm_fft_first5_avx2(int inverse)
{
    return if_processor_has(apm_fft_first5_avx2_impl(inverse), true);
}

apm_fft_radix4_fn apm_fft_radix4_sse41(int inverse)
{
    return if_processor_has(apm_fft_radix4_sse41_impl(inverse), false);
}

apm_fft_first5_fn apm_fft_first5_sse41(int inverse)
{
    return if_processor_has(apm_fft_first5_sse41_impl(inverse), false);
}
