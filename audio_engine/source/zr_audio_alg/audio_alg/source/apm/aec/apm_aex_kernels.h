// The linear stage's block loops over the filter (M blocks of n values), with
// a plain C version and, on x86-64 processors, a vector version for AVX2 and
// one for SSE4.1, chosen at run time. Every version gives exactly the plain C
// results: sums and products wrap at 32 bits, narrowing keeps the low half.
// Private to the echo canceller (and its tests).
#pragma once

#include "apm_aex_math.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AexKernels
{
    const char* name;
    // y = sum over j < m of slots[j] (a packed spectrum) times block j of w
    // (n values per block), accumulated in 32 bits and rounded by 2^-11.
    void (*spectral_mul_accum16)(const int16_t* const* slots, const int16_t* w, int m, int n, int16_t* y);
    // The same with 32-bit weights, of which the high 16 bits are used.
    void (*spectral_mul_accum32)(const int16_t* const* slots, const int32_t* w, int m, int n, int16_t* y);
    // wj += the conjugate product of s and e, bin b scaled by p * binStep[b].
    void (*weighted_spectral_mul_conj)(const apm_float* binStep, apm_float p, const int16_t* s, const int16_t* e,
                                       int32_t* wj, int n);
    // 1 + the sum of the squares of the n weights taken as w >> 18 (low 16 bits).
    int32_t (*block_energy)(const int32_t* w, int n);
} AexKernels;

// The plain C kernels.
const AexKernels* aex_kernels_portable(void);
// The fastest kernels this processor runs.
const AexKernels* aex_kernels_best(void);
// The AVX2 kernels, or NULL when they are not built or the processor lacks AVX2.
const AexKernels* aex_kernels_avx2(void);
// The AVX2 table itself, NULL when not built; the caller checks the processor.
const AexKernels* aex_kernels_avx2_table(void);
// The SSE4.1 kernels (for processors without AVX2), or NULL when they are not
// built or the processor lacks SSE4.1.
const AexKernels* aex_kernels_sse41(void);
// The SSE4.1 table itself, NULL when not built; the caller checks the processor.
const AexKernels* aex_kernels_sse41_table(void);

#ifdef __cplusplus
}
#endif
