// The rate meter.
#include <gtest/gtest.h>

#include "QxsStatisFun.h"

namespace
{

TEST(StatisFunTest, RateOverWindowsOfMoreThanASecond)
{
    QxsStatisFun m;
    EXPECT_FALSE(m.Update(8000, 5000)); // opens the window; the amount counts
    EXPECT_FALSE(m.Update(8000, 6000)); // exactly 1000 ms: nothing yet
    EXPECT_TRUE(m.Update(0, 6001));
    EXPECT_EQ(m.GetRate(), 15984u); // 16,000 x 1000 / 1001, rounded
    EXPECT_FALSE(m.Update(1000, 6500));
    EXPECT_TRUE(m.Update(1000, 8001));
    EXPECT_EQ(m.GetRate(), 1000u);

    m.Reset(777, 9000);
    EXPECT_EQ(m.GetRate(), 777u);
    EXPECT_FALSE(m.Update(4000, 9999));
    EXPECT_TRUE(m.Update(0, 11000));
    EXPECT_EQ(m.GetRate(), 2000u);
}

} // namespace
