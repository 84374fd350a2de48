// A test program whose suites end in each way a suite can end, for
// check_suites.sh: it is not one of the build's tests.
#include <gtest/gtest.h>

TEST(Passing, One)
{
    EXPECT_EQ(1 + 1, 2);
}
TEST(Passing, Two)
{
    EXPECT_TRUE(true);
}

TEST(Failing, Passes)
{
    EXPECT_TRUE(true);
}
TEST(Failing, Fails)
{
    EXPECT_EQ(1, 2);
}

TEST(Skipped, One)
{
    GTEST_SKIP() << "nothing to test here";
}
TEST(Skipped, Two)
{
    GTEST_SKIP() << "nothing to test here either";
}

TEST(SkippedAndFailing, Skips)
{
    GTEST_SKIP() << "nothing to test here";
}
TEST(SkippedAndFailing, Fails)
{
    EXPECT_EQ(1, 2);
}

TEST(SkippedAndPassing, Skips)
{
    GTEST_SKIP() << "nothing to test here";
}
TEST(SkippedAndPassing, Passes)
{
    EXPECT_TRUE(true);
}

TEST(DISABLED_Off, One)
{
    FAIL() << "a disabled suite ran";
}
TEST(PartlyOff, Runs)
{
    EXPECT_TRUE(true);
}
TEST(PartlyOff, DISABLED_Off)
{
    FAIL() << "a disabled test ran";
}

class Sized : public ::testing::TestWithParam<int>
{
};
TEST_P(Sized, IsPositive)
{
    EXPECT_GT(GetParam(), 0);
}
INSTANTIATE_TEST_SUITE_P(Small, Sized, ::testing::Values(1, 2, 3));
