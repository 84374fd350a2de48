// Scalar pieces the block loops share: the bins the vector versions leave to
// plain code (the real first and last bins, a tail that does not fill a
// vector). Every function here is static, so each version's file keeps its
// own copy, compiled with that file's instruction set.
#pragma once

#include "apm_aex_math.h"
#include "spl_fixed_ops.h"

#include <stdint.h>

// Bins 0 and n/2 (the two real ones) of the products of the m blocks;
// weight(j, k) gives weight k of block j as int16.
template <typename Weight>
static inline void aex_spectral_mul_ends(const int16_t* const* slots, Weight weight, int m, int n, int16_t* y)
{
    int32_t first = 0, last = 0;
    for (int j = 0; j < m; j++)
    {
        first = spl_add32(first, slots[j][0] * weight(j, 0));
        last = spl_add32(last, slots[j][n - 1] * weight(j, n - 1));
    }
    y[0] = spl_w16(spl_add32(first, 1024) >> 11);
    y[n - 1] = spl_w16(spl_add32(last, 1024) >> 11);
}

// The gradient of the real bin b, stored at position k.
static inline void aex_weighted_real_bin(const apm_float* binStep, apm_float p, const int16_t* s, const int16_t* e,
                                         int32_t* wj, int b, int k)
{
    const apm_float w = FLOAT_AMULT(p, binStep[b]);
    wj[k] = spl_add32(wj[k], FLOAT_MUL32(w, s[k] * e[k]));
}

// The gradient of the complex bins b ... bEnd - 1 (bin b at positions 2b - 1, 2b).
static inline void aex_weighted_complex_bins(const apm_float* binStep, apm_float p, const int16_t* s,
                                             const int16_t* e, int32_t* wj, int b, int bEnd)
{
    for (; b < bEnd; b++)
    {
        const int k = 2 * b - 1;
        const apm_float w = FLOAT_AMULT(p, binStep[b]);
        const int16_t negS = spl_w16(-s[k + 1]);
        wj[k] = spl_add32(wj[k], FLOAT_MUL32(w, spl_add32(s[k] * e[k], s[k + 1] * e[k + 1])));
        wj[k + 1] = spl_add32(wj[k + 1], FLOAT_MUL32(w, spl_add32(negS * e[k], s[k] * e[k + 1])));
    }
}

// sum plus the squares of the weights k ... n - 1 taken as w >> 18 (low 16 bits).
static inline int32_t aex_block_energy_tail(const int32_t* w, int k, int n, uint32_t sum)
{
    for (; k < n; k++)
    {
        const int16_t v = spl_w16(w[k] >> 18);
        sum += (uint32_t)(v * v);
    }
    return (int32_t)sum;
}
