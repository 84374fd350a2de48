// The numeric examples of the pseudo-float and scalar arithmetic, one table per family.
#include "source/apm/aec/apm_aex_math.h"

#include <gtest/gtest.h>

#include "test_table.h"

#include <cmath>

namespace
{

apm_float pf(int m, int e)
{
    apm_float r;
    r.m = (int16_t)m;
    r.e = (int16_t)e;
    return r;
}

void expectFloat(apm_float got, int m, int e, const char* what)
{
    EXPECT_EQ(got.m, m) << what;
    EXPECT_EQ(got.e, e) << what;
}

double value(apm_float a)
{
    return a.m * std::ldexp(1.0, a.e);
}

TEST(PseudoFloat, Examples)
{
    expectFloat(PSEUDOFLOAT(1), 16384, -14, "PSEUDOFLOAT(1)");
    expectFloat(PSEUDOFLOAT(-3), -24576, -13, "PSEUDOFLOAT(-3)");
    expectFloat(PSEUDOFLOAT(0), 0, 0, "PSEUDOFLOAT(0)");
    expectFloat(FLOAT_ADD(FLOAT_ONE, pf(-16384, -14)), 0, -14, "1.0 + -1.0");
    // Exponents more than 15 apart: the larger operand, renormalised.
    expectFloat(FLOAT_ADD(pf(16384, 0), pf(16384, -40)), 16384, 0, "far apart");
    expectFloat(FLOAT_DIVU(FLOAT_ONE, pf(0, 0)), 16384, -14, "divide by zero mantissa");
    expectFloat(FLOAT_DIVU(FLOAT_ONE, pf(-16384, 0)), 16384, -14, "divide by negative mantissa");
    EXPECT_EQ(FLOAT_EXTRACT16(pf(16384, -14)), 1);
    EXPECT_EQ(FLOAT_EXTRACT16(pf(24576, -15)), 1);
}

TEST(PseudoFloat, OperationsAgreeWithDoubles)
{
    const int32_t xs[] = {1, -3, 7, 1000, -32768, 123456, -7654321, 2000000000};
    for (int32_t x : xs)
    {
        for (int32_t y : xs)
        {
            const double fx = x, fy = y;
            const apm_float a = PSEUDOFLOAT(x), b = PSEUDOFLOAT(y);
            EXPECT_NEAR(value(FLOAT_ADD(a, b)), fx + fy, 1e-3 * (std::fabs(fx) + std::fabs(fy)));
            EXPECT_NEAR(value(FLOAT_SUB(a, b)), fx - fy, 1e-3 * (std::fabs(fx) + std::fabs(fy)));
            EXPECT_NEAR(value(FLOAT_MULT(a, b)), fx * fy, 1e-3 * std::fabs(fx * fy));
            EXPECT_NEAR(value(FLOAT_MUL32U(x, y)), fx * fy, 1e-3 * std::fabs(fx * fy));
            EXPECT_EQ(FLOAT_LT(a, b), x < y) << x << " < " << y;
            EXPECT_EQ(FLOAT_GT(a, b), x > y) << x << " > " << y;
            if (y > 0)
            {
                EXPECT_NEAR(value(FLOAT_DIV32(x, y)), fx / fy, 1e-3 * std::fabs(fx / fy));
            }
        }
        if (x > 0)
        {
            EXPECT_NEAR(value(FLOAT_SQRT(PSEUDOFLOAT(x))), std::sqrt((double)x), 2e-3 * std::sqrt((double)x));
        }
    }
    EXPECT_EQ(FLOAT_MUL32(PSEUDOFLOAT(3), 1000), 3000);
    EXPECT_EQ(FLOAT_EXTRACT32(FLOAT_SHL(PSEUDOFLOAT(5), 10)), 5120);
    EXPECT_EQ(mul16x32Q15(16384, 1000000), 500000);
}

TEST(ScalarApproximations, SqrtTable)
{
    const struct
    {
        int32_t x;
        int16_t r;
    } cases[] = {{0, 0}, {1, 1}, {100, 9}, {10000, 100}, {1 << 20, 1025}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(apm_sqrt(c.x), c.r) << c.x;
    }
}

TEST(ScalarApproximations, ExpTable)
{
    const struct
    {
        int16_t x;
        int32_t r;
    } cases[] = {{0, 65536}, {-163, 60516}, {21291, 0x7FFFFFFF}, {-21291, 0}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(apm_exp(c.x), c.r) << c.x;
    }
    // 2^1 in Q16 from x = 1.0 in Q11.
    EXPECT_EQ(apm_exp2(2048), 131072);
}

TEST(ScalarApproximations, LogTable)
{
    const struct
    {
        uint32_t x;
        int16_t log2, log4;
    } cases[] = {{0, 0, 0},      {1, 0, 0},      {3, 1, 0},           {4, 2, 1},
                 {65535, 15, 7}, {65536, 16, 8}, {0xFFFFFFFF, 31, 15}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(apm_ilog2(c.x), c.log2) << c.x;
        EXPECT_EQ(apm_ilog4(c.x), c.log4) << c.x;
    }
}

TEST(ScalarApproximations, CosineFollowsTheCurve)
{
    for (int x = 0; x <= 25736; x += 97)
        EXPECT_NEAR(apm_cos((int16_t)x) / 8192.0, std::cos(x / 8192.0), 2e-3) << x;
}

} // namespace
