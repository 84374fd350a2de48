// The fixed-point real FFT: round trip, constant and zero inputs, stage plan.
#include "source/apm/aec/apm_aex_fftwrap.h"
#include "source/apm/aec/apm_aex_kiss_fftr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{

struct Fft : ::testing::Test
{
    apm_fft_table table;
};

// The forward output is 1/n of the spectrum rounded to int16 and the inverse is
// unscaled, so the round trip carries the rounding of every bin (7 to 13 units
// rms on a 320-point frame whatever the level); gross faults give thousands.
void expectRoundTrip(apm_fft_table* table, std::vector<int16_t> in, const char* what)
{
    const int n = (int)in.size();
    std::vector<int16_t> copy = in, spectrum(n), back(n);
    apm_fixfft(table, in.data(), spectrum.data());
    EXPECT_EQ(in, copy) << what << ": input restored";
    apm_fixifft(table, spectrum.data(), back.data());
    double se = 0;
    for (int i = 0; i < n; i++)
    {
        EXPECT_NEAR(back[i], in[i], 100) << what << " index " << i;
        se += (double)(back[i] - in[i]) * (back[i] - in[i]);
    }
    EXPECT_LT(std::sqrt(se / n), 16.0) << what;
}

TEST_F(Fft, RoundTripReturnsTheInput)
{
    ASSERT_EQ(apm_fixfft_init(&table, 320), 0);
    std::mt19937 rng(5);
    for (int amplitude : {30, 3000, 32767})
    {
        std::uniform_int_distribution<int> d(-amplitude, amplitude);
        std::vector<int16_t> noise(320), tones(320);
        for (int i = 0; i < 320; i++)
        {
            noise[i] = (int16_t)d(rng);
            tones[i] =
                (int16_t)(amplitude * 0.6 * std::sin(0.05 * i) + amplitude * 0.3 * std::sin(0.9 * i + 1));
        }
        expectRoundTrip(&table, noise, "noise");
        expectRoundTrip(&table, tones, "tones");
    }
}

TEST_F(Fft, MatchesTheDftScaledByN)
{
    ASSERT_EQ(apm_fixfft_init(&table, 320), 0);
    std::vector<int16_t> in(320), spectrum(320);
    for (int i = 0; i < 320; i++)
        in[i] =
            (int16_t)(8000 * std::sin(2 * M_PI * 7 * i / 320.0) + 4000 * std::cos(2 * M_PI * 31 * i / 320.0));
    apm_fixfft(&table, in.data(), spectrum.data());
    for (int k = 0; k <= 160; k++)
    {
        double re = 0, im = 0;
        for (int i = 0; i < 320; i++)
        {
            re += in[i] * std::cos(2 * M_PI * k * i / 320.0) / 320.0;
            im -= in[i] * std::sin(2 * M_PI * k * i / 320.0) / 320.0;
        }
        const double gotRe = k == 0 ? spectrum[0] : (k == 160 ? spectrum[319] : spectrum[2 * k - 1]);
        const double gotIm = (k == 0 || k == 160) ? 0.0 : spectrum[2 * k];
        EXPECT_NEAR(gotRe, re, 2.0) << k;
        EXPECT_NEAR(gotIm, im, 2.0) << k;
    }
}

TEST_F(Fft, ConstantAndZeroInputs)
{
    ASSERT_EQ(apm_fixfft_init(&table, 320), 0);
    std::vector<int16_t> in(320, 1234), spectrum(320);
    apm_fixfft(&table, in.data(), spectrum.data());
    EXPECT_NEAR(spectrum[0], 1234, 2);
    for (int i = 1; i < 320; i++)
        EXPECT_NEAR(spectrum[i], 0, 1) << i;
    std::vector<int16_t> zeros(320, 0);
    EXPECT_EQ(maximize_range(zeros.data(), 32000, 320), 0);
    apm_fixfft(&table, zeros.data(), spectrum.data());
    for (int i = 0; i < 320; i++)
        EXPECT_EQ(spectrum[i], 0) << i;
}

TEST_F(Fft, StagePlanAndCapacity)
{
    int32_t factors[64] = {};
    kf_factor(160, factors);
    const int32_t expected[] = {4, 40, 4, 10, 2, 5, 5, 1};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(factors[i], expected[i]) << i;
    apm_fft_cfg cfg;
    size_t size = 0;
    EXPECT_EQ(fixed_fft_alloc(160, 0, &cfg, &size), nullptr) << "too little memory given";
    EXPECT_EQ(size, 1544u);
    EXPECT_EQ(fixed_fft_alloc(160, 0, &cfg, &size), &cfg);
    EXPECT_EQ(apm_fixfft_init(&table, 642), -1);
    EXPECT_EQ(apm_fixfft_init(&table, 640), 0);
    EXPECT_EQ(apm_cos_norm(0), 32767);
    EXPECT_EQ(apm_cos_norm(32768), 0);
    EXPECT_EQ(apm_cos_norm(65536), -32767);
}

TEST_F(Fft, RadixThreeAndFiveStagesRoundTrip)
{
    // 120 points: a 60-point complex transform with stages 4, 3 and 5.
    ASSERT_EQ(apm_fixfft_init(&table, 120), 0);
    std::vector<int16_t> in(120);
    for (int i = 0; i < 120; i++)
        in[i] = (int16_t)(10000 * std::sin(0.37 * i) + 3000 * std::cos(1.3 * i));
    expectRoundTrip(&table, in, "120 points");
}

// Forward and inverse outputs pinned bit for bit, folded into one digest per
// size: the canceller's 320 points, a power of two, a radix-3 and radix-5
// plan, and a generic (radix-7) stage; inputs from silence to full scale,
// with the extremes -32768 and 32767. Computed from the plain C transform;
// any faster path must give the same values.
TEST_F(Fft, OutputsArePinned)
{
    const struct
    {
        int n;
        uint64_t digest;
    } cases[] = {{320, 0x38639fc050531d55ull}, {256, 0x6146fc1952aef6c7ull}, {120, 0xc10626852e1d477bull}, {28, 0x572d7f6db7f07e68ull}};
    // 1: the fastest vector butterflies; 2: the SSE4.1 ones; 0: plain C.
    const char* const kPaths[] = {"plain C", "vector butterflies", "SSE4.1 butterflies"};
    for (const auto& c : cases)
        for (int vector : {1, 2, 0})
    {
        SCOPED_TRACE(testing::Message() << c.n << " points, " << kPaths[vector]);
        ASSERT_EQ(apm_fixfft_init(&table, c.n), 0);
        if (vector != 1)
        {
            fixed_fft_plan_init(&table.forward, vector);
            fixed_fft_plan_init(&table.inverse, vector);
        }
        uint64_t h = 0xCBF29CE484222325ull;
        const auto fold = [&h](const std::vector<int16_t>& v) {
            for (int16_t x : v)
                for (int b = 0; b < 2; b++)
                {
                    h ^= ((uint16_t)x >> (8 * b)) & 0xFF;
                    h *= 0x100000001B3ull;
                }
        };
        uint32_t seed = 12345;
        const auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return (int32_t)(seed >> 16) - 32768; // -32768 ... 32767
        };
        for (int round = 0; round < 40; round++)
        {
            const int shift = round % 16; // full scale down to +-1
            std::vector<int16_t> in(c.n), out(c.n), back(c.n);
            for (int i = 0; i < c.n; i++)
                in[i] = (int16_t)(next() >> shift);
            if (round == 38)
                std::fill(in.begin(), in.end(), (int16_t)-32768);
            if (round == 39)
                for (int i = 0; i < c.n; i++)
                    in[i] = (int16_t)(i % 2 ? 32767 : -32768);
            apm_fixfft(&table, in.data(), out.data());
            fold(out);
            // The inverse of a spectrum and of raw samples taken as one.
            apm_fixifft(&table, out.data(), back.data());
            fold(back);
            apm_fixifft(&table, in.data(), back.data());
            fold(back);
            // The recursive complex transform agrees with the planned one.
            for (const apm_fft_cfg* cfg : {&table.forward, &table.inverse})
            {
                std::vector<apm_fft_cpx> pairs(c.n / 2), planned(c.n / 2), recursive(c.n / 2);
                std::memcpy(pairs.data(), in.data(), sizeof(int16_t) * c.n);
                fixed_fft_planned(cfg, in.data(), planned.data());
                fixed_fft(cfg, pairs.data(), recursive.data());
                for (int i = 0; i < c.n / 2; i++)
                    ASSERT_TRUE(planned[i].r == recursive[i].r && planned[i].i == recursive[i].i) << i;
            }
        }
        EXPECT_EQ(h, c.digest) << std::hex << h;
    }
}

} // namespace
