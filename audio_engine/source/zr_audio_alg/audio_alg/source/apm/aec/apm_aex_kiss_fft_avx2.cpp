// AVX2 radix-4 butterflies of the fixed-point FFT, eight butterflies at a
// time over consecutive j. Built with -mavx2 on x86-64 and run only after the
// processor was found to have AVX2 (apm_aex_kiss_fft.cpp). Lanes hold (re, im)
// int16 pairs; twiddled products go through pmaddwd, exact in 32 bits, and
// take the plain butterfly's rounding; sums wrap at 16 bits as its narrowing does.
#include "apm_aex_kiss_fft.h"

#if defined(__AVX2__)

#include "apm_aex_kiss_fft_scalar.h"
#include "spl_fixed_ops.h"

#include <immintrin.h>

namespace
{

inline __m256i load(const void* p)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

inline void store(void* p, __m256i v)
{
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// Twiddles q = 1, 2, 3 of butterflies j ... j + 7, one vector per q and form.
struct Twiddles8
{
    __m256i re[3];
    __m256i im[3];
};

inline Twiddles8 twiddles8(const uint32_t* tw, int m, int j)
{
    Twiddles8 t;
    for (int q = 0; q < 3; q++)
    {
        t.re[q] = load(tw + 2 * q * m + j);
        t.im[q] = load(tw + (2 * q + 1) * m + j);
    }
    return t;
}

// (a * w + 2^(shift - 1)) >> shift on each (re, im) lane, narrowed to 16 bits.
template <int Shift> inline __m256i twiddle(__m256i a, __m256i wre, __m256i wim)
{
    const __m256i round = _mm256_set1_epi32(1 << (Shift - 1));
    const __m256i re = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(a, wre), round), Shift);
    const __m256i im = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(a, wim), round), Shift);
    return _mm256_or_si256(_mm256_and_si256(re, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(im, 16));
}

template <bool Inverse> inline void butterfly8(apm_fft_cpx* f, int m, const Twiddles8& t)
{
    __m256i f0 = load(f);
    __m256i s0, s1, s2;
    if (!Inverse)
    {
        s0 = twiddle<17>(load(f + m), t.re[0], t.im[0]);
        s1 = twiddle<17>(load(f + 2 * m), t.re[1], t.im[1]);
        s2 = twiddle<17>(load(f + 3 * m), t.re[2], t.im[2]);
        // (x + 2) >> 2 exactly: (x * 2^13 + 2^14) >> 15.
        f0 = _mm256_mulhrs_epi16(f0, _mm256_set1_epi16(8192));
    }
    else
    {
        s0 = twiddle<15>(load(f + m), t.re[0], t.im[0]);
        s1 = twiddle<15>(load(f + 2 * m), t.re[1], t.im[1]);
        s2 = twiddle<15>(load(f + 3 * m), t.re[2], t.im[2]);
    }
    const __m256i s5 = _mm256_sub_epi16(f0, s1);
    f0 = _mm256_add_epi16(f0, s1);
    const __m256i s3 = _mm256_add_epi16(s0, s2);
    const __m256i s4 = _mm256_sub_epi16(s0, s2);
    store(f + 2 * m, _mm256_sub_epi16(f0, s3));
    store(f, _mm256_add_epi16(f0, s3));
    // (s4.im, -s4.re), the negation wrapping at 16 bits.
    const __m256i swap =
        _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14,
                         15, 12, 13);
    const __m256i t4 = _mm256_sign_epi16(_mm256_shuffle_epi8(s4, swap), _mm256_set1_epi32((int)0xFFFF0001u));
    if (!Inverse)
    {
        store(f + m, _mm256_add_epi16(s5, t4));
        store(f + 3 * m, _mm256_sub_epi16(s5, t4));
    }
    else
    {
        store(f + m, _mm256_sub_epi16(s5, t4));
        store(f + 3 * m, _mm256_add_epi16(s5, t4));
    }
}

template <bool Inverse> void radix4(apm_fft_cpx* f, const uint32_t* tw, int m)
{
    int j = 0;
    for (; j + 8 <= m; j += 8)
        butterfly8<Inverse>(f + j, m, twiddles8(tw, m, j));
    for (; j < m; j++)
        apm_fft_butterfly1<Inverse>(f + j, m, tw, j);
}

// Q15 product with rounding of each 16-bit lane by k: (x * k + 2^14) >> 15.
inline __m256i smul(__m256i x, int16_t k)
{
    return _mm256_mulhrs_epi16(x, _mm256_set1_epi16(k));
}

// Shuffle and radix-5 stage of eight groups at a time: lane i holds group g + i.
template <bool Inverse>
void first5(const int16_t* fin, const int32_t* shuffleT, apm_fft_cpx* out, int groups, const apm_fft_cpx* tw)
{
    const apm_fft_cpx w0 = tw[0];
    const apm_fft_cpx ya = tw[groups];
    const apm_fft_cpx yb = tw[2 * groups];
    // cmul by twiddle 0 as pmaddwd pairs (re, -im) and (im, re).
    uint32_t w0re, w0im;
    apm_fft_product_pairs(w0, &w0re, &w0im);
    const __m256i wre = _mm256_set1_epi32((int)w0re);
    const __m256i wim = _mm256_set1_epi32((int)w0im);
    const __m256i swap =
        _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14,
                         15, 12, 13);
    const __m256i negateIm = _mm256_set1_epi32((int)0xFFFF0001u); // (x, y) -> (x, -y)
    const __m256i negateRe = _mm256_set1_epi32(0x0001FFFF);       // (x, y) -> (-x, y)
    const int* base = reinterpret_cast<const int*>(fin);
    for (int g = 0; g < groups; g += 8)
    {
        __m256i a[5];
        for (int q = 0; q < 5; q++)
        {
            a[q] = _mm256_i32gather_epi32(base, load(shuffleT + q * groups + g), 4);
            if (!Inverse)
                a[q] = smul(a[q], 6553);
        }
        const __m256i s0 = a[0];
        const __m256i s1 = twiddle<15>(a[1], wre, wim);
        const __m256i s2 = twiddle<15>(a[2], wre, wim);
        const __m256i s3 = twiddle<15>(a[3], wre, wim);
        const __m256i s4 = twiddle<15>(a[4], wre, wim);
        const __m256i s7 = _mm256_add_epi16(s1, s4);
        const __m256i s10 = _mm256_sub_epi16(s1, s4);
        const __m256i s8 = _mm256_add_epi16(s2, s3);
        const __m256i s9 = _mm256_sub_epi16(s2, s3);
        __m256i r[5];
        r[0] = _mm256_add_epi16(_mm256_add_epi16(s0, s7), s8);
        const __m256i s5 = _mm256_add_epi16(_mm256_add_epi16(s0, smul(s7, ya.r)), smul(s8, yb.r));
        // s6 = (u.im, -u.re) with u = s10 * ya.im + s9 * yb.im.
        const __m256i u = _mm256_add_epi16(smul(s10, ya.i), smul(s9, yb.i));
        const __m256i s6 = _mm256_sign_epi16(_mm256_shuffle_epi8(u, swap), negateIm);
        r[1] = _mm256_sub_epi16(s5, s6);
        r[4] = _mm256_add_epi16(s5, s6);
        const __m256i s11 = _mm256_add_epi16(_mm256_add_epi16(s0, smul(s7, yb.r)), smul(s8, ya.r));
        // s12 = (-v.im, v.re) with v = s10 * yb.im - s9 * ya.im.
        const __m256i v = _mm256_sub_epi16(smul(s10, yb.i), smul(s9, ya.i));
        const __m256i s12 = _mm256_sign_epi16(_mm256_shuffle_epi8(v, swap), negateRe);
        r[2] = _mm256_add_epi16(s11, s12);
        r[3] = _mm256_sub_epi16(s11, s12);
        // Back to the plain layout: point q of group g + i at (g + i) * 5 + q.
        uint32_t lanes[5][8];
        for (int q = 0; q < 5; q++)
            store(lanes[q], r[q]);
        apm_fft_scatter5(&lanes[0][0], 8, out + g * 5);
    }
}

} // namespace

apm_fft_radix4_fn apm_fft_radix4_avx2_impl(int inverse)
{
    return inverse ? radix4<true> : radix4<false>;
}

apm_fft_first5_fn apm_fft_first5_avx2_impl(int inverse)
{
    return inverse ? first5<true> : first5<false>;
}

#else

apm_fft_radix4_fn apm_fft_radix4_avx2_impl(int inverse)
{
    (void)inverse;
    return NULL;
}

apm_fft_first5_fn apm_fft_first5_avx2_impl(int inverse)
{
    (void)inverse;
    return NULL;
}

#endif
