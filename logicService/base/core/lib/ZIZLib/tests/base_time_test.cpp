// Ticks, deadlines and stopwatches on a fake clock; the application root.
#include <gtest/gtest.h>

#include "test_table.h"

#include <cstdlib>

#include "_chMisc.h"

namespace
{
chTick s_tickNow(100, 0);
chTick fakeNow()
{
    return s_tickNow;
}

class FakeClock : public testing::Test
{
protected:
    void SetUp() override
    {
        s_tickNow = chTick(100, 0);
        chTimer::SetTickSourceForTest(fakeNow);
    }
    void TearDown() override { chTimer::SetTickSourceForTest(nullptr); }
    static void advanceMs(int ms) { s_tickNow = s_tickNow + chTick(0, ms * 1000); }
};
} // namespace

TEST(Tick, NormalisesAndOrders)
{
    struct Case
    {
        chTick tick;
        int sec, usec;
    } cases[] = {
        {chTick(0, 2500000), 2, 500000},
        {chTick(0, -1), -1, 999999},
        {chTick(5, -1), 4, 999999},
        {chTick(5, -2000000), 3, 0},
        {chTick(3, 200000) - chTick(1, 700000), 1, 500000},
        {chTick(3600, 500000), 3600, 500000},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(c.tick.m_nSeconds, c.sec);
        EXPECT_EQ(c.tick.m_nMicroseconds, c.usec);
    }
    EXPECT_TRUE(chTick(1, 5) < chTick(1, 6));
    EXPECT_TRUE(chTick(2, 0) > chTick(1, 999999));
    EXPECT_FALSE(chTick(1, 5) < chTick(1, 5));
    EXPECT_FALSE(chTick(1, 5) > chTick(1, 5));
}

TEST(Tick, RealClockIsMonotonic)
{
    uint64_t a = zizGetTickCount();
    chTick t1 = chTimer::GetTickFromBoot();
    chTick t2 = chTimer::GetTickFromBoot();
    EXPECT_FALSE(t2 < t1);
    EXPECT_GE(zizGetTickCount(), a);
    EXPECT_EQ(zizGetCPUTickCount(), 0);
}

TEST_F(FakeClock, TimeoutCountsDown)
{
    chTimeout timeout(1500);
    EXPECT_EQ(timeout.GetLeftMillisecond(), 1500);
    EXPECT_FALSE(timeout.IsTimeout());
    advanceMs(1000);
    EXPECT_EQ(timeout.GetLeftMillisecond(), 500);
    advanceMs(499);
    EXPECT_FALSE(timeout.IsTimeout());
    advanceMs(1);
    EXPECT_TRUE(timeout.IsTimeout());
    EXPECT_EQ(timeout.GetLeftMillisecond(), 0);
    advanceMs(5000);
    EXPECT_EQ(timeout.GetLeftMillisecond(), 0);
}

TEST_F(FakeClock, ZeroNegativeAndInfinite)
{
    EXPECT_TRUE(chTimeout(0).IsTimeout());
    EXPECT_EQ(chTimeout(0).GetLeftMillisecond(), 0);
    EXPECT_TRUE(chTimeout(-5).IsTimeout());
    chTimeout never(-1);
    advanceMs(1000000);
    EXPECT_FALSE(never.IsTimeout());
    EXPECT_EQ(never.GetLeftMillisecond(), -1);
}

TEST_F(FakeClock, LongTimeoutDoesNotOverflow)
{
    chTimeout timeout(3600 * 1000); // an hour: more than 32-bit microseconds
    EXPECT_EQ(timeout.GetLeftMillisecond(), 3600 * 1000);
    advanceMs(1000);
    EXPECT_EQ(timeout.GetLeftMillisecond(), 3599 * 1000);
}

TEST_F(FakeClock, TickTimerMeasuresAndWraps)
{
    chTickTimer timer;
    advanceMs(2500);
    EXPECT_EQ(timer.GetMicrosecond(), 2500000u);
    EXPECT_EQ(timer.ResetTickTimer(), 2500000u);
    EXPECT_EQ(timer.GetMicrosecond(), 0u);
    s_tickNow = s_tickNow + chTick(4295, 0);
    EXPECT_EQ(timer.GetMicrosecond(), (unsigned)(4295ULL * 1000000ULL % 4294967296ULL));
}

TEST(Sleep, ShortWaitsReturn)
{
    zizSleep(0);
    zizSwitchToThread();
    EXPECT_EQ(zizDelay(0), 0);
}

// The root is fixed once per process: each case runs in a fresh process.
class AppRoot : public testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(AppRoot, FromEnvironmentExactlyAndFixed)
{
    EXPECT_EXIT(
        {
            setenv("APP_ROOT", "/opt/x/", 1);
            bool bOk = appRootPath() == "/opt/x/";
            setenv("APP_ROOT", "/elsewhere", 1);
            bOk = bOk && appRootPath() == "/opt/x/";
            chReferenceStringT<char> strCopy = zizGetAppRootPath();
            strCopy += 'z';
            bOk = bOk && appRootPath() == "/opt/x/";
            exit(bOk ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(AppRoot, EmptyOrRelativeFallsBackToDocuments)
{
    const char* values[] = {"", "relative/dir"};
    for (const char* value : values)
    {
        EXPECT_EXIT(
            {
                setenv("APP_ROOT", value, 1);
                setenv("HOME", "/home/someone", 1);
                exit(appRootPath() == "/home/someone/Documents" ? 0 : 1);
            },
            testing::ExitedWithCode(0), "App Doc Path:/home/someone/Documents");
    }
}
