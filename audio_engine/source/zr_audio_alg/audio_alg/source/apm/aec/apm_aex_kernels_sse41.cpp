// SSE4.1 block loops of the linear stage, for x86-64 processors without
// AVX2. Built with -msse4.1 on x86-64 and run only after the processor was
// found to have SSE4.1 (apm_aex_kernels.cpp). The same arithmetic as the AVX2
// loops on four (re, im) pairs at a time, bit for bit the plain C results:
// 16 x 16 products are exact in 32 bits and pmaddwd sums two of them modulo
// 2^32 as the C code's wrapping sums do. SSE has no shift by a per-lane
// amount, so the gradient's last step (a shift by each bin's exponent) is
// taken lane by lane in scalar code.
// Everything here is file-local, so no SSE4.1 code can stand in for an
// inline function of another file.
#include "apm_aex_kernels.h"

#if defined(__SSE4_1__)

#include "apm_aex_kernels_scalar.h"
#include "spl_fixed_ops.h"

#include <smmintrin.h>

namespace
{

// Exchanges the two 16-bit halves of each 32-bit lane.
inline __m128i swap_halves(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}

inline __m128i load(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline void store(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// The high 16 bits of 8 consecutive int32 values, in order.
inline __m128i high_halves(const int32_t* p)
{
    return _mm_packs_epi32(_mm_srai_epi32(load(p), 16), _mm_srai_epi32(load(p + 4), 16));
}

// Lanes of s and w hold (re, im) pairs; adds s * w (complex) to re and im.
// The difference s.re * w.re - s.im * w.im is taken as the sum
// s.re * w.re + ~s.im * w.im + w.im, which needs no negation of a 16-bit value.
inline void complex_mac(__m128i s, __m128i w, __m128i* re, __m128i* im)
{
    const __m128i notIm = _mm_set1_epi32((int)0xFFFF0000u);
    const __m128i r = _mm_add_epi32(_mm_madd_epi16(_mm_xor_si128(s, notIm), w), _mm_srai_epi32(w, 16));
    *re = _mm_add_epi32(*re, r);
    *im = _mm_add_epi32(*im, _mm_madd_epi16(s, swap_halves(w)));
}

template <typename WeightPairs>
void spectral_mul_accum_sse(const int16_t* const* slots, WeightPairs weights, int m, int n, int16_t* y)
{
    // Bins 1 ... n/2 - 1 in chunks of 4 (re, im) pairs, all blocks summed in
    // registers; the last chunk overlaps the one before, which only
    // recomputes the same sums.
    const int pairs = n / 2 - 1;
    const __m128i round = _mm_set1_epi32(1024);
    const __m128i low = _mm_set1_epi32(0xFFFF);
    for (int c = 0; c < pairs; c += 4)
    {
        const int k = 1 + 2 * (c + 4 > pairs ? pairs - 4 : c);
        __m128i re = _mm_setzero_si128();
        __m128i im = _mm_setzero_si128();
        for (int j = 0; j < m; j++)
            complex_mac(load(slots[j] + k), weights(j, k), &re, &im);
        re = _mm_srai_epi32(_mm_add_epi32(re, round), 11);
        im = _mm_srai_epi32(_mm_add_epi32(im, round), 11);
        store(y + k, _mm_or_si128(_mm_and_si128(re, low), _mm_slli_epi32(im, 16)));
    }
}

void spectral_mul_accum16(const int16_t* const* slots, const int16_t* w, int m, int n, int16_t* y)
{
    if (n / 2 - 1 < 4)
    {
        aex_kernels_portable()->spectral_mul_accum16(slots, w, m, n, y);
        return;
    }
    spectral_mul_accum_sse(
        slots, [w, n](int j, int k) { return load(w + j * n + k); }, m, n, y);
    aex_spectral_mul_ends(
        slots, [w, n](int j, int k) { return w[j * n + k]; }, m, n, y);
}

void spectral_mul_accum32(const int16_t* const* slots, const int32_t* w, int m, int n, int16_t* y)
{
    if (n / 2 - 1 < 4)
    {
        aex_kernels_portable()->spectral_mul_accum32(slots, w, m, n, y);
        return;
    }
    spectral_mul_accum_sse(
        slots, [w, n](int j, int k) { return high_halves(w + j * n + k); }, m, n, y);
    aex_spectral_mul_ends(
        slots, [w, n](int j, int k) { return spl_w16(w[j * n + k] >> 16); }, m, n, y);
}

// mul16x32Q15 of a (low 16 bits of each lane, high 16 bits zero) and x.
inline __m128i mul16x32q15(__m128i a, __m128i x)
{
    const __m128i high = _mm_madd_epi16(a, _mm_srai_epi32(x, 15));
    const __m128i low = _mm_madd_epi16(a, _mm_and_si128(x, _mm_set1_epi32(0x7FFF)));
    return _mm_add_epi32(high, _mm_srai_epi32(low, 15));
}

// FLOAT_MUL32's last step: v shifted left by e + 15 when e >= -15, else right
// by -e - 15 (amounts modulo 32).
inline int32_t shift_by_exponent(int32_t v, int32_t e)
{
    return e >= -15 ? spl_shl32(v, e + 15) : spl_shr32(v, -e - 15);
}

void weighted_spectral_mul_conj(const apm_float* binStep, apm_float p, const int16_t* s, const int16_t* e,
                                int32_t* wj, int n)
{
    aex_weighted_real_bin(binStep, p, s, e, wj, 0, 0);
    const __m128i low = _mm_set1_epi32(0xFFFF);
    const __m128i pm = _mm_set1_epi32(p.m & 0xFFFF);
    const __m128i pe = _mm_set1_epi32(p.e + 15);
    const __m128i negateLow = _mm_set1_epi32(0x0001FFFF);
    int b = 1;
    for (; b + 4 <= n / 2; b += 4)
    {
        const int k = 2 * b - 1;
        // Lanes of binStep hold (m, e): w = FLOAT_AMULT(p, binStep[b]).
        const __m128i step = load(binStep + b);
        const __m128i wm = _mm_and_si128(_mm_srai_epi32(_mm_madd_epi16(_mm_and_si128(step, low), pm), 15), low);
        const __m128i we = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(_mm_srai_epi32(step, 16), pe), 16), 16);
        const __m128i sv = load(s + k);
        const __m128i ev = load(e + k);
        const __m128i xr = _mm_madd_epi16(sv, ev);
        const __m128i xi = _mm_madd_epi16(_mm_sign_epi16(swap_halves(sv), negateLow), ev);
        int32_t gr[4], gi[4], ex[4];
        store(gr, mul16x32q15(wm, xr));
        store(gi, mul16x32q15(wm, xi));
        store(ex, we);
        for (int i = 0; i < 4; i++)
        {
            wj[k + 2 * i] = spl_add32(wj[k + 2 * i], shift_by_exponent(gr[i], ex[i]));
            wj[k + 2 * i + 1] = spl_add32(wj[k + 2 * i + 1], shift_by_exponent(gi[i], ex[i]));
        }
    }
    aex_weighted_complex_bins(binStep, p, s, e, wj, b, n / 2);
    aex_weighted_real_bin(binStep, p, s, e, wj, n / 2, n - 1);
}

int32_t block_energy(const int32_t* w, int n)
{
    const __m128i low = _mm_set1_epi32(0xFFFF);
    __m128i acc = _mm_setzero_si128();
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        // The low 16 bits of w >> 18, two vectors packed into one (order does not matter in a sum).
        const __m128i a = _mm_and_si128(_mm_srai_epi32(load(w + k), 18), low);
        const __m128i b = _mm_and_si128(_mm_srai_epi32(load(w + k + 4), 18), low);
        const __m128i v = _mm_packus_epi32(a, b);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(v, v));
    }
    uint32_t lanes[4];
    store(lanes, acc);
    uint32_t sum = 1;
    for (int i = 0; i < 4; i++)
        sum += lanes[i];
    return aex_block_energy_tail(w, k, n, sum);
}

const AexKernels sse41 = {"sse4.1", spectral_mul_accum16, spectral_mul_accum32, weighted_spectral_mul_conj,
                          block_energy};

} // namespace

const AexKernels* aex_kernels_sse41_table(void)
{
    return &sse41;
}

#else

const AexKernels* aex_kernels_sse41_table(void)
{
    return NULL;
}

#endif
