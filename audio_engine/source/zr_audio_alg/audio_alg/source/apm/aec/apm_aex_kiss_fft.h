// Fixed-point mixed-radix complex FFT (int16 data, Q15 twiddles). The forward
// transform divides by the size (each butterfly stage by its radix); the
// inverse does not scale.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum
{
    APM_FFT_MAX_NFFT = 320,
    APM_FFT_MAX_STAGES = 32
};

typedef struct
{
    int16_t r;
    int16_t i;
} apm_fft_cpx;

// One complex transform configuration; the super twiddles belong to the real
// transform built on top of it.
typedef struct
{
    int32_t nfft;
    int32_t inverse;
    int32_t factors[2 * APM_FFT_MAX_STAGES];
    apm_fft_cpx twiddles[APM_FFT_MAX_NFFT];
    apm_fft_cpx scratch[APM_FFT_MAX_NFFT];
    apm_fft_cpx super_twiddles[APM_FFT_MAX_NFFT];
} apm_fft_cfg;

// Cosine of x, x in units of 2^17 per turn, Q15 result.
int16_t apm_cos_norm(int32_t x);
int16_t _apm_cos_pi_2(int16_t x);

// Splits n into radix stages: pairs (radix, remaining length).
void kf_factor(int n, int32_t* factors);

// Builds a complex configuration in mem when *size (bytes) is large enough;
// always stores the needed size in *size. Returns mem, or NULL.
apm_fft_cfg* fixed_fft_alloc(int nfft, int inverse, void* mem, size_t* size);

// Out-of-place complex transform; does nothing when fin == fout.
void fixed_fft_stride(const apm_fft_cfg* cfg, const apm_fft_cpx* fin, apm_fft_cpx* fout, int inStride);
void fixed_fft(const apm_fft_cfg* cfg, const apm_fft_cpx* fin, apm_fft_cpx* fout);

#ifdef __cplusplus
}
#endif
