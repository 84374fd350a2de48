// The Reed-Solomon erasure code: field tables, the coefficient rows, erasure
// recovery for any pattern of lost blocks, the block-length limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "RsFec.h"

namespace
{
struct ModelDeleter
{
    void operator()(rs_param_* m) const { CRsFec::DeleteRsModel(m); }
};
using Model = std::unique_ptr<rs_param_, ModelDeleter>;

std::vector<unsigned char> Row(const rs_param_* m, int r)
{
    return std::vector<unsigned char>(m->enc_matrix + r * m->k, m->enc_matrix + (r + 1) * m->k);
}

TEST(RsField, TablesAndDivision)
{
    const unsigned char* exp = gf_exp_table();
    const int* log = gf_log_table();
    EXPECT_EQ(exp[8], 0x1D);
    EXPECT_EQ(exp[255], 1);
    EXPECT_EQ(log[2], 1);
    EXPECT_EQ(log[0], 255);
    EXPECT_EQ(gf_multiply(2, 0x80), 0x1D);
    for (int a = 1; a < 256; ++a)
    {
        const auto ua = static_cast<unsigned char>(a);
        ASSERT_EQ(gf_multiply(ua, gf_divide(1, ua)), 1) << a;
        ASSERT_EQ(gf_divide(ua, ua), 1) << a;
    }
    EXPECT_EQ(gf_divide(0, 5), 0);
    EXPECT_EQ(gf_divide(5, 0), 0);

    unsigned char dst[20] = {};
    unsigned char src[20];
    std::fill(std::begin(src), std::end(src), 0xff);
    gf_add(dst, src, 20);
    EXPECT_EQ(dst[15], 0xff);
    EXPECT_EQ(dst[16], 0);
    unsigned char dst2[15] = {};
    gf_add(dst2, src, 15);
    EXPECT_EQ(dst2[0], 0);
}

TEST(RsModel, CoefficientRows)
{
    Model m34(CRsFec::CreateRsModel(3, 4));
    ASSERT_TRUE(m34);
    EXPECT_EQ(Row(m34.get(), 0), (std::vector<unsigned char>{1, 0, 0}));
    EXPECT_EQ(Row(m34.get(), 2), (std::vector<unsigned char>{0, 0, 1}));
    EXPECT_EQ(Row(m34.get(), 3), (std::vector<unsigned char>{15, 8, 6}));
    Model m24(CRsFec::CreateRsModel(2, 4));
    EXPECT_EQ(Row(m24.get(), 2), (std::vector<unsigned char>{3, 2}));
    EXPECT_EQ(Row(m24.get(), 3), (std::vector<unsigned char>{5, 4}));
    Model m13(CRsFec::CreateRsModel(1, 3));
    EXPECT_EQ(Row(m13.get(), 1), (std::vector<unsigned char>{1}));
    EXPECT_EQ(Row(m13.get(), 2), (std::vector<unsigned char>{1}));
    EXPECT_EQ(CRsFec::CreateRsModel(4, 3), nullptr);
    EXPECT_EQ(CRsFec::CreateRsModel(10, 257), nullptr);
}

// Encodes k random blocks into n, erases `erase` of them (data or parity),
// decodes and compares.
void RoundTrip(int k, int n, const std::vector<int>& erased, std::mt19937& rng, int len = 64)
{
    Model model(CRsFec::CreateRsModel(k, n));
    ASSERT_TRUE(model);
    std::vector<std::vector<unsigned char>> blocks(n, std::vector<unsigned char>(len));
    for (int j = 0; j < k; ++j)
        for (auto& b : blocks[j])
            b = static_cast<unsigned char>(rng());
    std::vector<const unsigned char*> data(k);
    std::vector<unsigned char*> parity(n - k);
    for (int j = 0; j < k; ++j)
        data[j] = blocks[j].data();
    for (int i = 0; i < n - k; ++i)
        parity[i] = blocks[k + i].data();
    ASSERT_EQ(CRsFec::Encode(model.get(), data.data(), len, parity.data()), 0);

    std::vector<bool> gone(n, false);
    for (int e : erased)
        gone[e] = true;
    std::vector<const unsigned char*> got;
    std::vector<int> index;
    for (int b = 0; b < n && static_cast<int>(got.size()) < k; ++b)
        if (!gone[b])
        {
            got.push_back(blocks[b].data());
            index.push_back(b);
        }
    std::vector<int> missing;
    for (int j = 0; j < k; ++j)
        if (gone[j])
            missing.push_back(j);
    std::vector<std::vector<unsigned char>> out(missing.size(), std::vector<unsigned char>(len));
    std::vector<unsigned char*> outp;
    for (auto& o : out)
        outp.push_back(o.data());
    // Received blocks in a shuffled order: the decoder takes them in any order.
    std::vector<size_t> order(got.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<const unsigned char*> got2;
    std::vector<int> index2;
    for (size_t i : order)
    {
        got2.push_back(got[i]);
        index2.push_back(index[i]);
    }
    ASSERT_EQ(CRsFec::Decode(model.get(), got2.data(), len, index2.data(), outp.data(), missing.data(),
                             static_cast<int>(missing.size())),
              0);
    EXPECT_EQ(index2.size(), got2.size());
    for (size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(index2[i], index[order[i]]) << "the caller's block numbers come back in its order";
    for (size_t j = 0; j < missing.size(); ++j)
        ASSERT_EQ(out[j], blocks[missing[j]]) << "k=" << k << " n=" << n << " block " << missing[j];
}

// Every multiply kernel the processor has gives the same code.
class RsErasureKernels : public ::testing::TestWithParam<RsKernel>
{
protected:
    void SetUp() override
    {
        if (!RsSelectKernel(GetParam()))
            GTEST_SKIP() << "the processor lacks this kernel";
    }
    void TearDown() override { RsSelectKernel(RS_KERNEL_AUTO); }
};

std::string KernelName(const ::testing::TestParamInfo<RsKernel>& info)
{
    static const char* const names[] = {"auto", "scalar", "avx2", "gfni"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Kernels, RsErasureKernels,
                         ::testing::Values(RS_KERNEL_SCALAR, RS_KERNEL_AVX2, RS_KERNEL_GFNI), KernelName);

TEST_P(RsErasureKernels, AnyNMinusKBlocksMayBeLost)
{
    std::mt19937 rng(7);
    for (int k : {1, 2, 10, 128, 255})
    {
        SCOPED_TRACE(k);
        for (int m : {1, 2, 7, 256 - k})
        {
            if (k + m > 256)
                continue;
            const int n = k + m;
            // The first m data blocks, the last m, a random pick, and only parity.
            std::vector<int> first, last, pick(n);
            for (int i = 0; i < std::min(m, k); ++i)
            {
                first.push_back(i);
                last.push_back(k - 1 - i);
            }
            for (int i = 0; i < n; ++i)
                pick[i] = i;
            std::shuffle(pick.begin(), pick.end(), rng);
            pick.resize(m);
            std::vector<int> parity_only;
            for (int i = 0; i < m; ++i)
                parity_only.push_back(k + i);
            for (const auto& erased : {first, last, pick, parity_only})
                RoundTrip(k, n, erased, rng, k > 100 ? 33 : 130);
        }
    }
}

TEST_P(RsErasureKernels, VariableLengthsPadWithZeros)
{
    // Lengths around the kernels' 64-byte columns as well as the small ones.
    for (const auto& lens : {std::vector<int>{10, 3, 7}, std::vector<int>{200, 63, 129}, std::vector<int>{64, 1, 128}})
    {
        SCOPED_TRACE(lens[0]);
        const int longest = *std::max_element(lens.begin(), lens.end());
        Model model(CRsFec::CreateRsModel(3, 4));
        std::vector<unsigned char> a(lens[0], 0xA1), b(lens[1], 0xB2), c(lens[2], 0xC3);
        const unsigned char* data[3] = {a.data(), b.data(), c.data()};
        int l[3] = {lens[0], lens[1], lens[2]};
        std::vector<unsigned char> parity(longest);
        unsigned char* pp[1] = {parity.data()};
        ASSERT_EQ(CRsFec::Encode(model.get(), data, l, pp), 0);
        const unsigned char* got[3] = {a.data(), c.data(), parity.data()};
        int glens[3] = {lens[0], lens[2], longest};
        int index[3] = {0, 2, 3};
        std::vector<unsigned char> out(longest + 5, 0xEE);
        unsigned char* op[1] = {out.data()};
        int missing[1] = {1};
        ASSERT_EQ(CRsFec::Decode(model.get(), got, glens, index, op, missing, 1), 0);
        std::vector<unsigned char> expected(longest, 0);
        std::fill(expected.begin(), expected.begin() + lens[1], 0xB2);
        expected.insert(expected.end(), 5, 0xEE); // nothing written beyond the longest block
        EXPECT_EQ(out, expected);
    }
}

TEST(RsErasure, RefusesBadInput)
{
    Model model(CRsFec::CreateRsModel(2, 3));
    std::vector<unsigned char> big(1601, 1), out(1601, 0x5A), par(1601, 0x5A);
    const unsigned char* data[2] = {big.data(), big.data()};
    unsigned char* pp[1] = {par.data()};
    EXPECT_EQ(CRsFec::Encode(model.get(), data, 1601, pp), 1);
    EXPECT_EQ(par[0], 0x5A);
    EXPECT_EQ(CRsFec::Encode(model.get(), data, 1600, pp), 0);
    int index[2] = {1, 2};
    int missing[1] = {0};
    unsigned char* op[1] = {out.data()};
    EXPECT_EQ(CRsFec::Decode(model.get(), data, 1601, index, op, missing, 1), 1);
    EXPECT_EQ(out[0], 0x5A);
    int bad_index[2] = {1, 3}; // block 3 does not exist in (2, 3)
    EXPECT_EQ(CRsFec::Decode(model.get(), data, 10, bad_index, op, missing, 1), 1);
    int twice[2] = {2, 2}; // the same block twice: singular
    EXPECT_EQ(CRsFec::Decode(model.get(), data, 10, twice, op, missing, 1), 1);
    int data_twice[2] = {1, 1}; // a data block twice: refused, not looped on
    EXPECT_EQ(CRsFec::Decode(model.get(), data, 10, data_twice, op, missing, 1), 1);
    EXPECT_EQ(data_twice[0], 1);
    EXPECT_EQ(data_twice[1], 1);
    int bad_missing[1] = {2}; // not a data block
    EXPECT_EQ(CRsFec::Decode(model.get(), data, 10, index, op, bad_missing, 1), 1);
}

TEST(RsModelCache, SharedUntilReleased)
{
    RsMapRetain();
    rs_param_* a = GetRsModel(3, 4);
    EXPECT_EQ(GetRsModel(3, 4), a);
    EXPECT_EQ(RsMapRelease(), 0);
    RsMapRetain();
    rs_param_* b = GetRsModel(3, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Row(b, 3), (std::vector<unsigned char>{15, 8, 6}));
    EXPECT_EQ(GetRsModel(4, 3), nullptr);
    RsMapRelease();
}
} // namespace
