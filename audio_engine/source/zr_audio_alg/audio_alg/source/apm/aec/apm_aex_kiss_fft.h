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

// Radix-4 stage of the iterative transform over the m butterflies of one
// group; tw holds six rows of m: the twiddles q = 1, 2, 3 of each butterfly as
// (re, -im) pairs and as (im, re) pairs (apm_fft_plan). Gives the results of
// the plain butterfly bit for bit.
typedef void (*apm_fft_radix4_fn)(apm_fft_cpx* f, const uint32_t* tw, int m);

// The input shuffle together with a first (innermost) radix-5 stage of
// single-point groups: groups (a multiple of 8) butterflies, all with the
// twiddles 0, groups and 2 * groups; shuffleT lists the input positions of
// point q of group g at q * groups + g. Gives the plain results bit for bit.
typedef void (*apm_fft_first5_fn)(const int16_t* fin, const int32_t* shuffleT, apm_fft_cpx* out, int groups,
                                  const apm_fft_cpx* twiddles);

enum
{
    APM_FFT_MAX_RADIX4_TWIDDLES = 6 * APM_FFT_MAX_NFFT / 2
};

// The same transform in iterative form: the input shuffle as a table, the
// stages innermost first, and the twiddles of the radix-4 stages laid out
// per butterfly for the vector butterflies (when the processor has them).
typedef struct
{
    int32_t stages;
    int32_t radix[APM_FFT_MAX_STAGES];
    int32_t m[APM_FFT_MAX_STAGES];
    int32_t fstride[APM_FFT_MAX_STAGES];
    int32_t radix4Offset[APM_FFT_MAX_STAGES];
    int16_t shuffle[APM_FFT_MAX_NFFT];
    uint32_t radix4Twiddles[APM_FFT_MAX_RADIX4_TWIDDLES];
    apm_fft_radix4_fn radix4Forward;
    apm_fft_radix4_fn radix4Inverse;
    int32_t shuffleT[APM_FFT_MAX_NFFT];
    apm_fft_first5_fn first5Forward;
    apm_fft_first5_fn first5Inverse;
} apm_fft_plan;

// One complex transform configuration; the super twiddles and the plan
// belong to the real transform built on top of it.
typedef struct
{
    int32_t nfft;
    int32_t inverse;
    int32_t factors[2 * APM_FFT_MAX_STAGES];
    apm_fft_cpx twiddles[APM_FFT_MAX_NFFT];
    apm_fft_cpx scratch[APM_FFT_MAX_NFFT];
    apm_fft_cpx super_twiddles[APM_FFT_MAX_NFFT];
    apm_fft_plan plan;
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

// Builds cfg->plan for a configuration made by fixed_fft_alloc in a whole
// apm_fft_cfg. vector: 0 the plain C butterflies; 1 the fastest vector
// butterflies this processor has (AVX2, else SSE4.1); 2 the SSE4.1 ones even
// where AVX2 is there. Without the vector butterflies asked for, the plain ones.
void fixed_fft_plan_init(apm_fft_cfg* cfg, int vector);
// The transform of fixed_fft by the plan: fin holds nfft (re, im) int16 pairs.
// fin and fout must differ.
void fixed_fft_planned(const apm_fft_cfg* cfg, const int16_t* fin, apm_fft_cpx* fout);

// The AVX2 butterflies, NULL when not built or the processor lacks AVX2.
apm_fft_radix4_fn apm_fft_radix4_avx2(int inverse);
apm_fft_first5_fn apm_fft_first5_avx2(int inverse);
// The same, NULL when not built; the caller checks the processor.
apm_fft_radix4_fn apm_fft_radix4_avx2_impl(int inverse);
apm_fft_first5_fn apm_fft_first5_avx2_impl(int inverse);
// The SSE4.1 butterflies, NULL when not built or the processor lacks SSE4.1.
apm_fft_radix4_fn apm_fft_radix4_sse41(int inverse);
apm_fft_first5_fn apm_fft_first5_sse41(int inverse);
// The same, NULL when not built; the caller checks the processor.
apm_fft_radix4_fn apm_fft_radix4_sse41_impl(int inverse);
apm_fft_first5_fn apm_fft_first5_sse41_impl(int inverse);

#ifdef __cplusplus
}
#endif
