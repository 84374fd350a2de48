// Real transforms by the split of a half-size complex transform.
#include "apm_aex_kiss_fftr.h"

#include "spl_fixed_ops.h"

#include <string.h>

int fixed_fftr_alloc(apm_fft_cfg* cfg, int nfft, int inverse)
{
    size_t size = sizeof(*cfg);
    if (fixed_fft_alloc(nfft, inverse, cfg, &size) == NULL)
        return -1;
    for (int i = 0; i < nfft; i++)
    {
        int32_t phase = i + (nfft >> 1);
        if (!inverse)
            phase = -phase;
        phase = phase * 65536 / nfft;
        cfg->super_twiddles[i].r = apm_cos_norm(phase);
        cfg->super_twiddles[i].i = apm_cos_norm(phase - 32768);
    }
    fixed_fft_plan_init(cfg, 1);
    return 0;
}

void fixed_fftr2(apm_fft_cfg* cfg, const int16_t* in, int16_t* out)
{
    const int nfft = cfg->nfft;
    // The complex transform of the input taken as nfft (even, odd) pairs.
    fixed_fft_planned(cfg, in, cfg->scratch);
    const apm_fft_cpx* z = cfg->scratch;
    const int32_t b = (z[0].r * 16383 + 16384) >> 15;
    const int32_t c = (z[0].i * 16383 + 16384) >> 15;
    out[0] = spl_w16(b + c);
    out[2 * nfft - 1] = spl_w16(b - c);
    for (int i = 1; i <= nfft / 2; i++)
    {
        const apm_fft_cpx a = z[i];
        const apm_fft_cpx bb = z[nfft - i];
        const apm_fft_cpx w = cfg->super_twiddles[i];
        const int32_t s = (a.r + bb.r) * 8192;
        const int32_t dr = (a.r - bb.r) >> 1;
        const int32_t si = (a.i + bb.i + 1) >> 1;
        const int32_t o = spl_sub32(dr * w.r, si * w.i) >> 1;
        const int32_t u = spl_add32(si * w.r, dr * w.i) >> 1;
        const int32_t di = (a.i - bb.i) * 8192;
        out[2 * i - 1] = spl_w16((s + o + 16384) >> 15);
        out[2 * i] = spl_w16((di + u + 16384) >> 15);
        out[2 * (nfft - i) - 1] = spl_w16((s - o + 16384) >> 15);
        out[2 * (nfft - i)] = spl_w16((u - di + 16384) >> 15);
    }
}

void fixed_fftri2(apm_fft_cfg* cfg, const int16_t* in, int16_t* out)
{
    const int nfft = cfg->nfft;
    apm_fft_cpx t[APM_FFT_MAX_NFFT];
    t[0].r = spl_w16(in[0] + in[2 * nfft - 1]);
    t[0].i = spl_w16(in[0] - in[2 * nfft - 1]);
    for (int i = 1; i <= nfft / 2; i++)
    {
        const int32_t a = in[2 * i - 1];
        const int32_t b = in[2 * i];
        const int32_t c = in[2 * (nfft - i) - 1];
        const int32_t d = in[2 * (nfft - i)];
        const apm_fft_cpx w = cfg->super_twiddles[i];
        const int16_t x = spl_w16(a - c);
        const int16_t y = spl_w16(b + d);
        const int32_t e = spl_add32(spl_sub32(x * w.r, y * w.i), 16384) >> 15;
        const int32_t f = spl_add32(spl_add32(x * w.i, y * w.r), 16384) >> 15;
        t[i].r = spl_w16(a + c + e);
        t[i].i = spl_w16(b + f - d);
        t[nfft - i].r = spl_w16(a + c - e);
        t[nfft - i].i = spl_w16(d + f - b);
    }
    int16_t pairs[2 * APM_FFT_MAX_NFFT];
    memcpy(pairs, t, (size_t)nfft * sizeof(apm_fft_cpx));
    apm_fft_cpx result[APM_FFT_MAX_NFFT];
    fixed_fft_planned(cfg, pairs, result);
    memcpy(out, result, (size_t)nfft * sizeof(apm_fft_cpx));
}

void fixed_fftr(apm_fft_cfg* cfg, const int16_t* in, apm_fft_cpx* out)
{
    const int nfft = cfg->nfft;
    int16_t packed[2 * APM_FFT_MAX_NFFT];
    fixed_fftr2(cfg, in, packed);
    out[0].r = packed[0];
    out[0].i = 0;
    for (int k = 1; k < nfft; k++)
    {
        out[k].r = packed[2 * k - 1];
        out[k].i = packed[2 * k];
    }
    out[nfft].r = packed[2 * nfft - 1];
    out[nfft].i = 0;
}

void fixed_fftri(apm_fft_cfg* cfg, const apm_fft_cpx* in, int16_t* out)
{
    const int nfft = cfg->nfft;
    int16_t packed[2 * APM_FFT_MAX_NFFT];
    packed[0] = in[0].r;
    for (int k = 1; k < nfft; k++)
    {
        packed[2 * k - 1] = in[k].r;
        packed[2 * k] = in[k].i;
    }
    packed[2 * nfft - 1] = in[nfft].r;
    fixed_fftri2(cfg, packed, out);
}
