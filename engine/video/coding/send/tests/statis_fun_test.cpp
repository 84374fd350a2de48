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

#include "QxsFrameStatis.h"

namespace
{

TEST(FrameStatisTest, BitRateOverGroupsOfSixFrames)
{
    QxsEncodedFramesInfo f;
    // Six frames of 10,000 bits at 33 ms: 60,000 bits over 165 ms, x 5/6.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(f.NewFrame(10000, 1000 + i * 33));
    EXPECT_TRUE(f.NewFrame(10000, 1000 + 5 * 33));
    EXPECT_EQ(f.GetEstBitRate(), 363636u * 5 / 6);
    // Six frames at one instant: no new estimate, the old one stays.
    for (int i = 0; i < 6; ++i)
        f.NewFrame(5000, 2000);
    EXPECT_EQ(f.GetEstBitRate(), 363636u * 5 / 6);
}

TEST(FrameStatisTest, KeyFrameRequestsWhileWaiting)
{
    const struct
    {
        long long frame_ms;
        int request_at; // index of the dropped frame that asks again
        long long at_ms;
    } cases[] = {{33, 19, 627}, {100, 17, 1700}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.frame_ms);
        LossFrameController ctrl;
        int first = -1;
        for (int i = 0; i < 40 && first < 0; ++i)
        {
            if (ctrl.Update(i * c.frame_ms))
                first = i;
        }
        EXPECT_EQ(first, c.request_at);
        EXPECT_EQ(first * c.frame_ms, c.at_ms);
    }
}

} // namespace

#include <vector>

#include "QxsKeyRequGenerateInitially.h"

namespace
{

TEST(StartupKeyFramesTest, TwoRequestsAtTheirDueHeartbeats)
{
    const struct
    {
        unsigned long long beat_ms;
        std::vector<unsigned long long> requests;
    } cases[] = {{100, {500, 2000}}, {700, {700, 2800}}, {3000, {3000, 6000}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.beat_ms);
        KeyRequGenerateInitially gen;
        std::vector<unsigned long long> got;
        for (unsigned long long t = 0; t <= 20000; t += c.beat_ms)
            if (gen.CouldGenKeyRequest(t))
                got.push_back(t);
        EXPECT_EQ(got, c.requests);
    }
}

} // namespace
