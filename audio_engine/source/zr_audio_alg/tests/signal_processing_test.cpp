// The Spl_* routines: numeric examples as tables, filters and resamplers by behaviour.
#include "signal_processing_library.h"

#include <gtest/gtest.h>

#include "test_table.h"

#include <cmath>
#include <vector>

namespace
{

TEST(SplDivision, ZeroDenominatorsAndQuotients)
{
    EXPECT_EQ(Spl_DivW32W16(12345, 0), 0x7FFFFFFF);
    EXPECT_EQ(Spl_DivW32W16ResW16(12345, 0), 32767);
    EXPECT_EQ(Spl_DivU32U16(12345, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Spl_DivW32W16(-7, 2), -3);
    EXPECT_EQ(Spl_DivU32U16(70000, 7), 10000u);
    EXPECT_EQ(Spl_DivResultInQ31(1, 2), 1 << 30);
    EXPECT_EQ(Spl_DivResultInQ31(-1, 4), -(1 << 29));
    EXPECT_EQ(Spl_DivResultInQ31(0, 4), 0);
    // 1e6 / (0.5 in the hi/low form of 2^30): about 2e6 >> 1... compare with the exact quotient.
    const int32_t den = 1 << 30;
    const int32_t q = Spl_DivW32HiLow(1 << 29, (int16_t)(den >> 16), (int16_t)((den & 0xFFFF) >> 1));
    EXPECT_NEAR(q / 2147483648.0, 0.5, 1e-3);
}

TEST(SplSquareRoot, Table)
{
    const struct
    {
        int32_t x, floor;
    } cases[] = {{0, 0}, {1, 1}, {99, 9}, {100, 10}, {2147483647, 46340}, {1 << 30, 32768}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(Spl_SqrtFloor(c.x), c.floor) << c.x;
    }
    for (int32_t x : {1, 2, 100, 10000, 123456, 99999999, 2147483647})
        EXPECT_NEAR(Spl_Sqrt(x), std::sqrt((double)x), 1.0 + std::sqrt((double)x) * 2e-4) << x;
    EXPECT_EQ(Spl_Sqrt(0), 0);
}

TEST(SplNormAndScaling, Table)
{
    const struct
    {
        int32_t x;
        int16_t norm32;
    } cases32[] = {{0, 0}, {1, 30}, {-1, 31}, {0x40000000, 0}, {0x7FFF, 16}, {-32768, 16}};
    for (const auto& c : cases32)
        EXPECT_EQ(Spl_NormW32(c.x), c.norm32) << c.x;
    const struct
    {
        int16_t x, norm16;
    } cases16[] = {{0, 0}, {1, 14}, {16384, 0}, {-1, 15}, {255, 7}};
    for (const auto& c : cases16)
        EXPECT_EQ(Spl_NormW16(c.x), c.norm16) << c.x;
    EXPECT_EQ(Spl_GetSizeInBits(0), 0);
    EXPECT_EQ(Spl_GetSizeInBits(1), 1);
    EXPECT_EQ(Spl_GetSizeInBits(4), 3);
    std::vector<int16_t> loud(160, 30000);
    int scale = -1;
    const int32_t e = Spl_Energy(loud.data(), 160, &scale);
    EXPECT_GT(scale, 0);
    EXPECT_EQ(e, (int32_t)(160 * ((30000 * 30000) >> scale)));
    EXPECT_EQ(Spl_DotProductWithScale(loud.data(), loud.data(), 4, 2), 4 * ((30000 * 30000) >> 2));
}

TEST(SplMinMax, Table)
{
    const int16_t v[] = {3, -32768, 7, 12, -5, 12};
    EXPECT_EQ(Spl_MaxAbsValueW16(v, 6), 32767);
    EXPECT_EQ(Spl_MaxAbsIndexW16(v, 6), 3);
    EXPECT_EQ(Spl_MaxValueW16(v, 6), 12);
    EXPECT_EQ(Spl_MaxIndexW16(v, 6), 3);
    EXPECT_EQ(Spl_MinValueW16(v, 6), -32768);
    EXPECT_EQ(Spl_MinIndexW16(v, 6), 1);
    const int32_t w[] = {5, INT32_MIN, 9, -9};
    EXPECT_EQ(Spl_MaxAbsValueW32(w, 4), 0x7FFFFFFF);
    EXPECT_EQ(Spl_MaxValueW32(w, 4), 9);
    EXPECT_EQ(Spl_MinIndexW32(w, 4), 1);
}

TEST(SplRandom, UniformRangeAndRepeatability)
{
    uint32_t a = 777, b = 777;
    std::vector<int16_t> x(1000), y(1000);
    Spl_RandUArray(x.data(), 1000, &a);
    Spl_RandUArray(y.data(), 1000, &b);
    EXPECT_EQ(x, y);
    for (int16_t v : x)
    {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 32767);
    }
    uint32_t s = 1;
    EXPECT_EQ(Spl_IncreaseSeed(&s), 69070u);
    EXPECT_EQ(Spl_kRandNTable[0], 9178);
}

TEST(SplCopy, Operations)
{
    int16_t src[4] = {1, 2, 3, 4}, dst[4] = {};
    EXPECT_EQ(Spl_MemCpyReversedOrder(dst + 3, src, 4), 4);
    EXPECT_EQ(dst[0], 4);
    EXPECT_EQ(dst[3], 1);
    int16_t tail[2];
    Spl_CopyFromEndW16(src, 4, 2, tail);
    EXPECT_EQ(tail[0], 3);
    EXPECT_EQ(tail[1], 4);
    EXPECT_EQ(Spl_ZerosArrayW16(dst, 4), 4);
    EXPECT_EQ(dst[2], 0);
}

double toneGain(int rate, double hz)
{
    int16_t state[SPL_HPF_STATE_LEN];
    Spl_InitializeFilter(state, rate);
    const int n = rate; // one second
    std::vector<int16_t> x(n);
    for (int i = 0; i < n; i++)
        x[i] = (int16_t)(10000 * std::sin(2 * M_PI * hz * i / rate));
    std::vector<int16_t> y = x;
    Spl_Filter(state, y.data(), n);
    double ex = 0, ey = 0;
    for (int i = n / 2; i < n; i++)
    {
        ex += (double)x[i] * x[i];
        ey += (double)y[i] * y[i];
    }
    return 10 * std::log10(ey / ex);
}

TEST(SplHighPass, ResponseNearTheCorner)
{
    for (int rate : {8000, 16000})
    {
        EXPECT_NEAR(toneGain(rate, 87), -3.0, 1.0) << rate;
        EXPECT_LT(toneGain(rate, 30), -12.0) << rate;
        EXPECT_NEAR(toneGain(rate, 1000), 0.0, 0.5) << rate;
    }
    EXPECT_NEAR(toneGain(16000, 175), 0.7, 0.5);
}

TEST(SplHighPass, StepDecaysAndFullScaleDoesNotWrap)
{
    int16_t state[SPL_HPF_STATE_LEN];
    Spl_InitializeFilter(state, 16000);
    std::vector<int16_t> step(16000, 10000);
    Spl_Filter(state, step.data(), 16000);
    EXPECT_EQ(step.back(), 0);
    Spl_InitializeFilter(state, 16000);
    std::vector<int16_t> square(1600);
    for (int i = 0; i < 1600; i++)
        square[i] = (i / 40) % 2 ? -32768 : 32767;
    std::vector<int16_t> y = square;
    Spl_Filter(state, y.data(), 1600);
    for (int i = 1; i < 1600; i++)
    {
        // An edge of the input is followed by an output of the same sign (no wrap-around).
        if (square[i] != square[i - 1])
        {
            EXPECT_EQ(y[i] > 0, square[i] > 0) << i;
        }
    }
}

TEST(SplResample, DownThenUpKeepsALowTone)
{
    int32_t down[8] = {}, up[8] = {};
    std::vector<int16_t> x(3200), half(1600), back(3200);
    for (int i = 0; i < 3200; i++)
        x[i] = (int16_t)(12000 * std::sin(2 * M_PI * 500 * i / 16000.0));
    Spl_DownsampleBy2(x.data(), 3200, half.data(), down);
    Spl_UpsampleBy2(half.data(), 1600, back.data(), up);
    double e = 0;
    for (int i = 1600; i < 3200; i++)
        e += (double)back[i] * back[i];
    EXPECT_NEAR(std::sqrt(e / 1600), 12000 / std::sqrt(2.0), 800);
}

TEST(SplComplexIfft, InvertsADftAndRefusesLargeSizes)
{
    const int stages = 6, n = 64;
    std::vector<int16_t> data(2 * n, 0);
    data[2 * 3] = 1000; // one bin: a complex exponential comes out
    Spl_ComplexBitReverse(data.data(), stages);
    const int scale = Spl_ComplexIFFT(data.data(), stages, 1);
    ASSERT_GE(scale, 0);
    for (int i = 0; i < n; i++)
    {
        const double g = std::ldexp(1.0, scale);
        EXPECT_NEAR(data[2 * i] * g, 1000 * std::cos(2 * M_PI * 3 * i / n), 2 * g + 5) << i;
        EXPECT_NEAR(data[2 * i + 1] * g, 1000 * std::sin(2 * M_PI * 3 * i / n), 2 * g + 5) << i;
    }
    std::vector<int16_t> big(2 * 2048, 7);
    EXPECT_EQ(Spl_ComplexIFFT(big.data(), 11, 0), -1);
    EXPECT_EQ(big[0], 7);
}

} // namespace
