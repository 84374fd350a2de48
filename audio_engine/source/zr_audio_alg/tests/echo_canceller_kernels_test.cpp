// The echo canceller's vector block loops against the plain C ones on inputs
// the speech of a call rarely reaches: full-scale values, -32768 in every
// operand, sums that wrap at 32 bits, exponents that shift either way.
// Every result must be the same bit for bit.
#include "source/apm/aec/apm_aex_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

struct Rng
{
    uint64_t s = 0x853C49E6748FEA9Bull;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (uint32_t)(s >> 11);
    }
    // Mostly uniform 16-bit values, with the extremes often.
    int16_t sample()
    {
        switch (next() % 8)
        {
        case 0:
            return -32768;
        case 1:
            return 32767;
        default:
            return (int16_t)(next() & 0xFFFF);
        }
    }
    int32_t weight()
    {
        switch (next() % 8)
        {
        case 0:
            return INT32_MIN;
        case 1:
            return (int32_t)0x80000000u >> (next() % 20);
        default:
            return (int32_t)next() ^ (int32_t)(next() << 21);
        }
    }
};

// Each vector version by the function that gives it on this processor.
struct VectorVersion
{
    const char* name;
    const AexKernels* (*get)();
};

struct KernelsVsPortable : ::testing::TestWithParam<VectorVersion>
{
    const AexKernels* plain = aex_kernels_portable();
    const AexKernels* fast = GetParam().get();
    Rng rng;
    void SetUp() override
    {
        if (fast == nullptr)
            GTEST_SKIP() << "no " << GetParam().name << " block loops on this build or processor";
    }
};

// The canceller's 320-point spectra and sizes around the vector width.
const int kSizes[] = {320, 160, 34, 36, 18, 16, 6};

TEST_P(KernelsVsPortable, SpectralProductsOfAllBlocks)
{
    for (int n : kSizes)
    {
        SCOPED_TRACE(n);
        for (int round = 0; round < 20; round++)
        {
            const int m = 1 + round % 30;
            std::vector<int16_t> ring((size_t)(m + 1) * n), w16((size_t)m * n);
            std::vector<int32_t> w32((size_t)m * n);
            for (auto& v : ring)
                v = rng.sample();
            for (auto& v : w16)
                v = rng.sample();
            for (auto& v : w32)
                v = rng.weight();
            std::vector<const int16_t*> slots;
            for (int j = 0; j < m; j++)
                slots.push_back(&ring[(size_t)((j + round) % (m + 1)) * n]);
            std::vector<int16_t> a(n), b(n);
            plain->spectral_mul_accum16(slots.data(), w16.data(), m, n, a.data());
            fast->spectral_mul_accum16(slots.data(), w16.data(), m, n, b.data());
            ASSERT_EQ(a, b) << "16-bit weights, m " << m;
            plain->spectral_mul_accum32(slots.data(), w32.data(), m, n, a.data());
            fast->spectral_mul_accum32(slots.data(), w32.data(), m, n, b.data());
            ASSERT_EQ(a, b) << "32-bit weights, m " << m;
        }
    }
}

TEST_P(KernelsVsPortable, WeightedGradientOfOneBlock)
{
    for (int n : kSizes)
    {
        SCOPED_TRACE(n);
        for (int round = 0; round < 200; round++)
        {
            std::vector<int16_t> s(n), e(n);
            std::vector<apm_float> step(n / 2 + 1);
            std::vector<int32_t> w(n);
            for (int k = 0; k < n; k++)
            {
                s[k] = rng.sample();
                e[k] = rng.sample();
                w[k] = rng.weight();
            }
            // Exponents from far below to far above the 32-bit range.
            for (auto& b : step)
                b = {rng.sample(), (int16_t)((int)(rng.next() % 120) - 75)};
            const apm_float p = {rng.sample(), (int16_t)((int)(rng.next() % 40) - 30)};
            std::vector<int32_t> a = w, b = w;
            plain->weighted_spectral_mul_conj(step.data(), p, s.data(), e.data(), a.data(), n);
            fast->weighted_spectral_mul_conj(step.data(), p, s.data(), e.data(), b.data(), n);
            ASSERT_EQ(a, b) << "round " << round;
        }
    }
}

TEST_P(KernelsVsPortable, BlockEnergy)
{
    for (int n : kSizes)
    {
        SCOPED_TRACE(n);
        for (int round = 0; round < 50; round++)
        {
            std::vector<int32_t> w(n);
            for (auto& v : w)
                v = round == 0 ? INT32_MIN : rng.weight();
            ASSERT_EQ(plain->block_energy(w.data(), n), fast->block_energy(w.data(), n)) << round;
        }
    }
}

const VectorVersion kVectorVersions[] = {{"avx2", aex_kernels_avx2}, {"sse41", aex_kernels_sse41}};

INSTANTIATE_TEST_SUITE_P(Versions, KernelsVsPortable, ::testing::ValuesIn(kVectorVersions),
                         [](const ::testing::TestParamInfo<VectorVersion>& info) { return std::string(info.param.name); });

} // namespace
