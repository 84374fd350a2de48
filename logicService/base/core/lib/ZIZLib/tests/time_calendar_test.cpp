// Calendar time against the C library's own UTC conversions.
#include <gtest/gtest.h>

#include "test_table.h"

#include <time.h>

#include "_chTime.h"

namespace
{
const long long kSeconds1970 = 62169984000LL; // toSeconds() of 1970-01-01

void expectSameAsGmtime(long long seconds)
{
    const chTime t((long)seconds);
    struct tm ref;
    const time_t tt = (time_t)seconds;
    ASSERT_NE(gmtime_r(&tt, &ref), nullptr);
    EXPECT_EQ(t.GetYear(), ref.tm_year + 1900) << seconds;
    EXPECT_EQ(t.GetMonth(), ref.tm_mon + 1) << seconds;
    EXPECT_EQ(t.GetDay(), ref.tm_mday) << seconds;
    EXPECT_EQ(t.GetHour(), ref.tm_hour) << seconds;
    EXPECT_EQ(t.GetMinute(), ref.tm_min) << seconds;
    EXPECT_EQ(t.GetSecond(), ref.tm_sec) << seconds;
    EXPECT_EQ(t.GetDayOfWeek(), ref.tm_wday) << seconds;
    EXPECT_EQ(t.toSeconds() - kSeconds1970, seconds);
    // And back through the field constructor and timegm.
    const chTime fields(ref.tm_year + 1900, ref.tm_mon + 1, ref.tm_mday, ref.tm_hour, ref.tm_min, ref.tm_sec,
                        0);
    EXPECT_EQ(fields, t);
    EXPECT_EQ((long long)timegm(&ref), fields.toSeconds() - kSeconds1970);
}
} // namespace

TEST(CalendarTime, DayNumbers)
{
    struct Case
    {
        int y, m, d, days;
    };
    const Case cases[] = {{1970, 1, 1, 719560}, {0, 0, 0, 0}, {2024, 2, 29, 739342}, {1, 1, 1, 398}};
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(daysFromDate(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    }
    int y = 0, m = 0, d = 0;
    getDateFromDays(739342, &y, &m, &d);
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(d, 29);
    getDateFromDays(398, NULL, &m, NULL); // null outputs are skipped
    EXPECT_EQ(m, 1);
    for (int days = 366; days < 1200000; days += 997)
    {
        getDateFromDays(days, &y, &m, &d);
        ASSERT_EQ(daysFromDate(y, m, d), days);
    }
}

TEST(CalendarTime, MatchesTimegmAcrossAndBeyond2038)
{
    const long long samples[] = {
        0,
        86399,
        951782400,
        2147483647, // the last second of 32-bit time
        2147483648LL,
        4102444800LL,
        4294967296LL,
        32503680000LL, // 2100, past 32-bit unsigned, 3000
        -1,
        -86401,
        -2208988800LL, // before 1970 and 1900
    };
    for (long long s : samples)
        expectSameAsGmtime(s);
    for (long long s = -5000000000LL; s < 9000000000LL; s += 86400LL * 3001 + 12345)
        expectSameAsGmtime(s);
}

TEST(CalendarTime, ArithmeticAndNormalising)
{
    const chTime sum = chTime(2024, 1, 31, 23, 59, 59, 999) + chTime(0, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(sum, chTime(2024, 2, 1, 0, 0, 0, 0));
    EXPECT_EQ(sum.GetMonth(), 2);

    const chTime a(5, -1);
    EXPECT_EQ(a.getDays(), 4);
    EXPECT_EQ(a.getMillSeconds(), 86399999);
    const chTime b(5, 86400000);
    EXPECT_EQ(b.getDays(), 6);
    EXPECT_EQ(b.getMillSeconds(), 0);
    EXPECT_EQ(chTime(5, -86400001).getDays(), 3);

    chTime t = chTime(2000, 1, 1, 0, 0, 0, 0);
    t -= chTime(0, 1);
    EXPECT_EQ(t.GetYear(), 1999);
    EXPECT_EQ(t.GetMillsSecond(), 999);
    EXPECT_TRUE(t < chTime(2000, 1, 1, 0, 0, 0, 0));
    EXPECT_TRUE(chTime(10, 5) > chTime(10, 4));
    EXPECT_TRUE(chTime(10, 5) <= chTime(10, 5));
    EXPECT_FALSE(chTime(10, 5) < chTime(10, 5));
    EXPECT_FALSE(chTime(10, 5) > chTime(10, 5));

    EXPECT_EQ(chTime(2000, 1, 1, 0, 0, 0, 0).GetDayOfWeek(), 6);
    EXPECT_EQ(chTime::time1970().GetDayOfWeek(), 4);
    EXPECT_EQ(chTime::time1970().toSeconds(), kSeconds1970);
    EXPECT_EQ(chTime(0L), chTime::time1970());
    EXPECT_EQ(chTime(1, 500).toMillsSeconds(), 86400500);
    const chTick tick = chTime(0, 0, 0, 1, 0, 2, 250).toTick();
    EXPECT_EQ(tick.m_nSeconds, 3602);
    EXPECT_EQ(tick.m_nMicroseconds, 250000);

    const int modCases[][3] = {{-1, 7, 6}, {-7, 7, 0}, {8, 7, 1}, {0, 7, 0}};
    for (auto& c : modCases)
    {
        TABLE_ROW_TRACE(modCases, c);
        EXPECT_EQ(abs_mod(c[0], c[1]), c[2]);
    }
}

TEST(CalendarTime, Format)
{
    const chTime t(2024, 2, 29, 8, 5, 3, 0);
    EXPECT_STREQ(t.Format("%Y-%m-%d %H:%M:%S").c_str(), "2024-02-29 08:05:03");
    EXPECT_STREQ(t.Format("%j %a").c_str(), "060 Thu");
    EXPECT_TRUE(t.Format(std::string(130, 'x').c_str()).empty());
    EXPECT_STREQ(chTime((long)4102444800LL).Format("%Y-%m-%d").c_str(), "2100-01-01");
}

TEST(CalendarTime, SystemAndLocalClock)
{
    const time_t before = time(NULL);
    const chTime now = chTime::getSystemTime();
    const time_t after = time(NULL);
    const long long s = now.toSeconds() - kSeconds1970;
    EXPECT_GE(s, (long long)before);
    EXPECT_LE(s, (long long)after);

    chLocalTime local;
    struct tm ref;
    const time_t tt = time(NULL);
    localtime_r(&tt, &ref);
    EXPECT_GE(local.wYear, ref.tm_year + 1900 - 1);
    EXPECT_LE(local.wYear, ref.tm_year + 1900);
    EXPECT_GE(local.wMonth, 1);
    EXPECT_LE(local.wMonth, 12);
    EXPECT_LE(local.wDayOfWeek, 6);
    EXPECT_LT(local.wMilliseconds, 1000);
}
