// SSE4.1 butterflies of the fixed-point FFT, for x86-64 processors without
// AVX2: the AVX2 ones (apm_aex_kiss_fft_avx2.cpp) four butterflies or groups
// at a time. Built with -msse4.1 on x86-64 and run only after the processor
// was found to have SSE4.1 (apm_aex_kiss_fft.cpp). Lanes hold (re, im) int16
// pairs; twiddled products go through pmaddwd, exact in 32 bits, and take the
// plain butterfly's rounding; sums wrap at 16 bits as its narrowing does.
#include "apm_aex_kiss_fft.h"

#if defined(__SSE4_1__)

#include "apm_aex_kiss_fft_scalar.h"
#include "spl_fixed_ops.h"

#include <smmintrin.h>

namespace
{

inline __m128i load(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline void store(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// (x, y) -> (y, x) in each 32-bit lane.
inline __m128i swap_halves(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}

// (a * w + 2^(shift - 1)) >> shift on each (re, im) lane, narrowed to 16 bits.
template <int Shift> inline __m128i twiddle(__m128i a, __m128i wre, __m128i wim)
{
    const __m128i round = _mm_set1_epi32(1 << (Shift - 1));
    const __m128i re = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(a, wre), round), Shift);
    const __m128i im = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(a, wim), round), Shift);
    return _mm_or_si128(_mm_and_si128(re, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(im, 16));
}

// Butterflies j ... j + 3 of a radix-4 stage; tw as in apm_fft_plan.
template <bool Inverse> inline void butterfly4(apm_fft_cpx* f, const uint32_t* tw, int m, int j)
{
    __m128i f0 = load(f);
    __m128i s[3];
    for (int q = 0; q < 3; q++)
    {
        const __m128i a = load(f + (q + 1) * m);
        const __m128i wre = load(tw + 2 * q * m + j);
        const __m128i wim = load(tw + (2 * q + 1) * m + j);
        s[q] = Inverse ? twiddle<15>(a, wre, wim) : twiddle<17>(a, wre, wim);
    }
    if (!Inverse)
        f0 = _mm_mulhrs_epi16(f0, _mm_set1_epi16(8192)); // (x + 2) >> 2 exactly
    const __m128i s5 = _mm_sub_epi16(f0, s[1]);
    f0 = _mm_add_epi16(f0, s[1]);
    const __m128i s3 = _mm_add_epi16(s[0], s[2]);
    const __m128i s4 = _mm_sub_epi16(s[0], s[2]);
    store(f + 2 * m, _mm_sub_epi16(f0, s3));
    store(f, _mm_add_epi16(f0, s3));
    // (s4.im, -s4.re), the negation wrapping at 16 bits.
    const __m128i t4 = _mm_sign_epi16(swap_halves(s4), _mm_set1_epi32((int)0xFFFF0001u));
    store(f + m, Inverse ? _mm_sub_epi16(s5, t4) : _mm_add_epi16(s5, t4));
    store(f + 3 * m, Inverse ? _mm_add_epi16(s5, t4) : _mm_sub_epi16(s5, t4));
}

template <bool Inverse> void radix4(apm_fft_cpx* f, const uint32_t* tw, int m)
{
    int j = 0;
    for (; j + 4 <= m; j += 4)
        butterfly4<Inverse>(f + j, tw, m, j);
    for (; j < m; j++)
        apm_fft_butterfly1<Inverse>(f + j, m, tw, j);
}

// Q15 product with rounding of each 16-bit lane by k: (x * k + 2^14) >> 15.
inline __m128i smul(__m128i x, int16_t k)
{
    return _mm_mulhrs_epi16(x, _mm_set1_epi16(k));
}

// Shuffle and radix-5 stage of four groups at a time: lane i holds group g + i.
template <bool Inverse>
void first5(const int16_t* fin, const int32_t* shuffleT, apm_fft_cpx* out, int groups, const apm_fft_cpx* tw)
{
    const apm_fft_cpx w0 = tw[0];
    const apm_fft_cpx ya = tw[groups];
    const apm_fft_cpx yb = tw[2 * groups];
    // cmul by twiddle 0 as pmaddwd pairs (re, -im) and (im, re).
    uint32_t w0re, w0im;
    apm_fft_product_pairs(w0, &w0re, &w0im);
    const __m128i wre = _mm_set1_epi32((int)w0re);
    const __m128i wim = _mm_set1_epi32((int)w0im);
    const __m128i negateIm = _mm_set1_epi32((int)0xFFFF0001u); // (x, y) -> (x, -y)
    const __m128i negateRe = _mm_set1_epi32(0x0001FFFF);       // (x, y) -> (-x, y)
    const int32_t* base = reinterpret_cast<const int32_t*>(fin);
    for (int g = 0; g < groups; g += 4)
    {
        __m128i a[5];
        for (int q = 0; q < 5; q++)
        {
            const int32_t* idx = shuffleT + q * groups + g;
            a[q] = _mm_setr_epi32(base[idx[0]], base[idx[1]], base[idx[2]], base[idx[3]]);
            if (!Inverse)
                a[q] = smul(a[q], 6553);
        }
        const __m128i s0 = a[0];
        const __m128i s1 = twiddle<15>(a[1], wre, wim);
        const __m128i s2 = twiddle<15>(a[2], wre, wim);
        const __m128i s3 = twiddle<15>(a[3], wre, wim);
        const __m128i s4 = twiddle<15>(a[4], wre, wim);
        const __m128i s7 = _mm_add_epi16(s1, s4);
        const __m128i s10 = _mm_sub_epi16(s1, s4);
        const __m128i s8 = _mm_add_epi16(s2, s3);
        const __m128i s9 = _mm_sub_epi16(s2, s3);
        __m128i r[5];
        r[0] = _mm_add_epi16(_mm_add_epi16(s0, s7), s8);
        const __m128i s5 = _mm_add_epi16(_mm_add_epi16(s0, smul(s7, ya.r)), smul(s8, yb.r));
        // s6 = (u.im, -u.re) with u = s10 * ya.im + s9 * yb.im.
        const __m128i u = _mm_add_epi16(smul(s10, ya.i), smul(s9, yb.i));
        const __m128i s6 = _mm_sign_epi16(swap_halves(u), negateIm);
        r[1] = _mm_sub_epi16(s5, s6);
        r[4] = _mm_add_epi16(s5, s6);
        const __m128i s11 = _mm_add_epi16(_mm_add_epi16(s0, smul(s7, yb.r)), smul(s8, ya.r));
        // s12 = (-v.im, v.re) with v = s10 * yb.im - s9 * ya.im.
        const __m128i v = _mm_sub_epi16(smul(s10, yb.i), smul(s9, ya.i));
        const __m128i s12 = _mm_sign_epi16(swap_halves(v), negateRe);
        r[2] = _mm_add_epi16(s11, s12);
        r[3] = _mm_sub_epi16(s11, s12);
        // Back to the plain layout: point q of group g + i at (g + i) * 5 + q.
        uint32_t lanes[5][4];
        for (int q = 0; q < 5; q++)
            store(lanes[q], r[q]);
        apm_fft_scatter5(&lanes[0][0], 4, out + g * 5);
    }
}

} // namespace

apm_fft_radix4_fn apm_fft_radix4_sse41_impl(int inverse)
{
    return inverse ? radix4<true> : radix4<false>;
}

apm_fft_first5_fn apm_fft_first5_sse41_impl(int inverse)
{
    return inverse ? first5<true> : first5<false>;
}

#else

apm_fft_radix4_fn apm_fft_radix4_sse41_impl(int inverse)
{
    (void)inverse;
    return NULL;
}

apm_fft_first5_fn apm_fft_first5_sse41_impl(int inverse)
{
    (void)inverse;
    return NULL;
}

#endif
