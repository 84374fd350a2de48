// Plain C block loops of the linear stage and the choice of the version to run.
#include "apm_aex_kernels.h"
#include "apm_aex_kernels_scalar.h"
#include "apm_aex_mdf.h"

#include "spl_fixed_ops.h"

#include <string.h>

namespace
{

// Sums, over the m blocks, the product of each far-end spectrum with its
// block of weights; weight(j, k) gives weight k of block j as int16.
template <typename Weight>
void spectral_mul_accum_any(const int16_t* const* slots, Weight weight, int m, int n, int16_t* y)
{
    int32_t acc[AEX_MAX_FFT];
    memset(acc, 0, sizeof(int32_t) * n);
    for (int j = 0; j < m; j++)
    {
        const int16_t* s = slots[j];
        acc[0] = spl_add32(acc[0], s[0] * weight(j, 0));
        for (int k = 1; k < n - 1; k += 2)
        {
            const int16_t wr = weight(j, k);
            const int16_t wi = weight(j, k + 1);
            acc[k] = spl_add32(acc[k], spl_sub32(s[k] * wr, s[k + 1] * wi));
            acc[k + 1] = spl_add32(acc[k + 1], spl_add32(s[k + 1] * wr, s[k] * wi));
        }
        acc[n - 1] = spl_add32(acc[n - 1], s[n - 1] * weight(j, n - 1));
    }
    for (int k = 0; k < n; k++)
        y[k] = spl_w16(spl_add32(acc[k], 1024) >> 11);
}

void spectral_mul_accum16(const int16_t* const* slots, const int16_t* w, int m, int n, int16_t* y)
{
    spectral_mul_accum_any(
        slots, [w, n](int j, int k) { return w[j * n + k]; }, m, n, y);
}

void spectral_mul_accum32(const int16_t* const* slots, const int32_t* w, int m, int n, int16_t* y)
{
    spectral_mul_accum_any(
        slots, [w, n](int j, int k) { return spl_w16(w[j * n + k] >> 16); }, m, n, y);
}

void weighted_spectral_mul_conj(const apm_float* binStep, apm_float p, const int16_t* s, const int16_t* e,
                                int32_t* wj, int n)
{
    aex_weighted_real_bin(binStep, p, s, e, wj, 0, 0);
    aex_weighted_complex_bins(binStep, p, s, e, wj, 1, n / 2);
    aex_weighted_real_bin(binStep, p, s, e, wj, n / 2, n - 1);
}

int32_t block_energy(const int32_t* w, int n)
{
    return aex_block_energy_tail(w, 0, n, 1);
}

const AexKernels portable = {"portable", spectral_mul_accum16, spectral_mul_accum32, weighted_spectral_mul_conj,
                             block_energy};

} // namespace

const AexKernels* aex_kernels_portable(void)
{
    return &portable;
}

const AexKernels* aex_kernels_avx2(void)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    const AexKernels* table = aex_kernels_avx2_table();
    if (table == NULL)
        return NULL;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? table : NULL;
#else
    return NULL;
#endif
}

const AexKernels* aex_kernels_sse41(void)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    const AexKernels* table = aex_kernels_sse41_table();
    if (table == NULL)
        return NULL;
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") ? table : NULL;
#else
    return NULL;
#endif
}

const AexKernels* aex_kernels_best(void)
{
    static const AexKernels* const best = [] {
        if (const AexKernels* avx2 = aex_kernels_avx2())
            return avx2;
        if (const AexKernels* sse41 = aex_kernels_sse41())
            return sse41;
        return &portable;
    }();
    return best;
}
