// AVX2 block loops of the linear stage. Built with -mavx2 on x86-64 and run
// only after the processor was found to have AVX2 (apm_aex_kernels.cpp).
// Each loop gives the plain C results bit for bit: 16 x 16 products are
// exact in 32 bits, pmaddwd sums two of them modulo 2^32 as the C code's
// wrapping sums do, and a difference s0 * w0 - s1 * w1 is taken as the sum
// s0 * w0 + ~s1 * w1 + w1, which needs no negation of a 16-bit value.
// Everything here is file-local, so no AVX2 code can stand in for an inline
// function of another file.
#include "apm_aex_kernels.h"

#if defined(__AVX2__)

#include "apm_aex_kernels_scalar.h"
#include "spl_fixed_ops.h"

#include <immintrin.h>

namespace
{

// Exchanges the two 16-bit halves of each 32-bit lane.
inline __m256i swap_halves(__m256i v)
{
    const __m256i order =
        _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14,
                         15, 12, 13);
    return _mm256_shuffle_epi8(v, order);
}

inline __m256i load(const void* p)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

inline void store(void* p, __m256i v)
{
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// The high 16 bits of 16 consecutive int32 values, in order.
inline __m256i high_halves(const int32_t* p)
{
    const __m256i a = _mm256_srai_epi32(load(p), 16);
    const __m256i b = _mm256_srai_epi32(load(p + 8), 16);
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}

// Lanes of s and w hold (re, im) pairs; adds s * w (complex) to re and im.
inline void complex_mac(__m256i s, __m256i w, __m256i* re, __m256i* im)
{
    const __m256i notIm = _mm256_set1_epi32((int)0xFFFF0000u);
    const __m256i r = _mm256_add_epi32(_mm256_madd_epi16(_mm256_xor_si256(s, notIm), w), _mm256_srai_epi32(w, 16));
    *re = _mm256_add_epi32(*re, r);
    *im = _mm256_add_epi32(*im, _mm256_madd_epi16(s, swap_halves(w)));
}

template <typename WeightPairs>
void spectral_mul_accum_avx2(const int16_t* const* slots, WeightPairs weights, int m, int n, int16_t* y)
{
    // Bins 1 ... n/2 - 1 in chunks of 8 (re, im) pairs, all blocks summed in
    // registers; the last chunk overlaps the one before, which only
    // recomputes the same sums.
    const int pairs = n / 2 - 1;
    const __m256i round = _mm256_set1_epi32(1024);
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    for (int c = 0; c < pairs; c += 8)
    {
        const int k = 1 + 2 * (c + 8 > pairs ? pairs - 8 : c);
        __m256i re = _mm256_setzero_si256();
        __m256i im = _mm256_setzero_si256();
        for (int j = 0; j < m; j++)
            complex_mac(load(slots[j] + k), weights(j, k), &re, &im);
        re = _mm256_srai_epi32(_mm256_add_epi32(re, round), 11);
        im = _mm256_srai_epi32(_mm256_add_epi32(im, round), 11);
        store(y + k, _mm256_or_si256(_mm256_and_si256(re, low), _mm256_slli_epi32(im, 16)));
    }
}

void spectral_mul_accum16(const int16_t* const* slots, const int16_t* w, int m, int n, int16_t* y)
{
    if (n / 2 - 1 < 8)
    {
        aex_kernels_portable()->spectral_mul_accum16(slots, w, m, n, y);
        return;
    }
    spectral_mul_accum_avx2(
        slots, [w, n](int j, int k) { return load(w + j * n + k); }, m, n, y);
    aex_spectral_mul_ends(
        slots, [w, n](int j, int k) { return w[j * n + k]; }, m, n, y);
}

void spectral_mul_accum32(const int16_t* const* slots, const int32_t* w, int m, int n, int16_t* y)
{
    if (n / 2 - 1 < 8)
    {
        aex_kernels_portable()->spectral_mul_accum32(slots, w, m, n, y);
        return;
    }
    spectral_mul_accum_avx2(
        slots, [w, n](int j, int k) { return high_halves(w + j * n + k); }, m, n, y);
    aex_spectral_mul_ends(
        slots, [w, n](int j, int k) { return spl_w16(w[j * n + k] >> 16); }, m, n, y);
}

// mul16x32Q15 of a (low 16 bits of each lane, high 16 bits zero) and x.
inline __m256i mul16x32q15(__m256i a, __m256i x)
{
    const __m256i high = _mm256_madd_epi16(a, _mm256_srai_epi32(x, 15));
    const __m256i low = _mm256_madd_epi16(a, _mm256_and_si256(x, _mm256_set1_epi32(0x7FFF)));
    return _mm256_add_epi32(high, _mm256_srai_epi32(low, 15));
}

// v shifted left by e + 15 when e >= -15, else right by -e - 15 (amounts modulo 32).
inline __m256i shift_by_exponent(__m256i v, __m256i e, __m256i left)
{
    const __m256i mod = _mm256_set1_epi32(31);
    const __m256i l = _mm256_sllv_epi32(v, _mm256_and_si256(_mm256_add_epi32(e, _mm256_set1_epi32(15)), mod));
    const __m256i r = _mm256_srav_epi32(v, _mm256_and_si256(_mm256_sub_epi32(_mm256_set1_epi32(-15), e), mod));
    return _mm256_blendv_epi8(r, l, left);
}

void weighted_spectral_mul_conj(const apm_float* binStep, apm_float p, const int16_t* s, const int16_t* e,
                                int32_t* wj, int n)
{
    aex_weighted_real_bin(binStep, p, s, e, wj, 0, 0);
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const __m256i pm = _mm256_set1_epi32(p.m & 0xFFFF);
    const __m256i pe = _mm256_set1_epi32(p.e + 15);
    const __m256i negateLow = _mm256_set1_epi32(0x0001FFFF);
    const __m256i minus16 = _mm256_set1_epi32(-16);
    int b = 1;
    for (; b + 8 <= n / 2; b += 8)
    {
        const int k = 2 * b - 1;
        // Lanes of binStep hold (m, e): w = FLOAT_AMULT(p, binStep[b]).
        const __m256i step = load(binStep + b);
        const __m256i wm = _mm256_and_si256(_mm256_srai_epi32(_mm256_madd_epi16(_mm256_and_si256(step, low), pm), 15), low);
        const __m256i we = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_add_epi32(_mm256_srai_epi32(step, 16), pe), 16), 16);
        const __m256i left = _mm256_cmpgt_epi32(we, minus16);
        const __m256i sv = load(s + k);
        const __m256i ev = load(e + k);
        const __m256i xr = _mm256_madd_epi16(sv, ev);
        const __m256i xi = _mm256_madd_epi16(_mm256_sign_epi16(swap_halves(sv), negateLow), ev);
        const __m256i gr = shift_by_exponent(mul16x32q15(wm, xr), we, left);
        const __m256i gi = shift_by_exponent(mul16x32q15(wm, xi), we, left);
        const __m256i lo = _mm256_unpacklo_epi32(gr, gi);
        const __m256i hi = _mm256_unpackhi_epi32(gr, gi);
        store(wj + k, _mm256_add_epi32(load(wj + k), _mm256_permute2x128_si256(lo, hi, 0x20)));
        store(wj + k + 8, _mm256_add_epi32(load(wj + k + 8), _mm256_permute2x128_si256(lo, hi, 0x31)));
    }
    aex_weighted_complex_bins(binStep, p, s, e, wj, b, n / 2);
    aex_weighted_real_bin(binStep, p, s, e, wj, n / 2, n - 1);
}

int32_t block_energy(const int32_t* w, int n)
{
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    __m256i acc = _mm256_setzero_si256();
    int k = 0;
    for (; k + 16 <= n; k += 16)
    {
        // The low 16 bits of w >> 18, two vectors packed into one (order does not matter in a sum).
        const __m256i a = _mm256_and_si256(_mm256_srai_epi32(load(w + k), 18), low);
        const __m256i b = _mm256_and_si256(_mm256_srai_epi32(load(w + k + 8), 18), low);
        const __m256i v = _mm256_packus_epi32(a, b);
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, v));
    }
    uint32_t lanes[8];
    store(lanes, acc);
    uint32_t sum = 1;
    for (int i = 0; i < 8; i++)
        sum += lanes[i];
    return aex_block_energy_tail(w, k, n, sum);
}

const AexKernels avx2 = {"avx2", spectral_mul_accum16, spectral_mul_accum32, weighted_spectral_mul_conj,
                         block_energy};

} // namespace

const AexKernels* aex_kernels_avx2_table(void)
{
    return &avx2;
}

#else

const AexKernels* aex_kernels_avx2_table(void)
{
    return NULL;
}

#endif
