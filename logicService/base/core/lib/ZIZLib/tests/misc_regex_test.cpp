// Pattern text helpers of the regular-expression engine.
#include <gtest/gtest.h>

#include "test_table.h"

#include <string.h>

#include "ZIZRegularExpress.h"

TEST(PatternText, FindAndPrefix)
{
    const char* set = "abc";
    EXPECT_EQ(reFind(set, 'b'), set + 2);
    EXPECT_EQ(reFind(set, 'x'), nullptr);
    EXPECT_EQ(reFind(set, 0), nullptr);
    EXPECT_NE(reFind("^()[]{}?+*-", '*'), nullptr);

    EXPECT_TRUE(reIsBeginWith("abc", "ab"));
    EXPECT_TRUE(reIsBeginWith("abc", ""));
    EXPECT_FALSE(reIsBeginWith("ab", "abc"));
    EXPECT_FALSE(reIsBeginWith("abc", "b"));
}

TEST(PatternText, Aliases)
{
    struct Case
    {
        const char* lpszText;
        const char* lpszClass;
    };
    const Case cases[] = {
        {"\\d+", "[0-9]"},        {"\\D", "[^0-9\\x0]"},    {"\\s", "[\t-\r ]"},
        {"\\S", "[^\t-\r \\x0]"}, {"\\w*", "[a-zA-Z0-9_]"}, {"\\W", "[^a-zA-Z0-9_\\x0]"},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        int n = 0;
        const char* p = reGetAdvanceAlias(c.lpszText, &n);
        ASSERT_NE(p, nullptr) << c.lpszText;
        EXPECT_STREQ(p, c.lpszClass);
        EXPECT_EQ(n, 2);
    }
    int n = 7;
    EXPECT_EQ(reGetAdvanceAlias("\\q", &n), nullptr);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(reGetAdvanceAlias("d", &n), nullptr);
}

TEST(PatternText, BoundedNumbers)
{
    struct Case
    {
        const char* lpszText;
        int nBase;
        int nValue;
        int nConsumed;
    };
    const Case cases[] = {
        {"41zz", 16, 0x41, 2},
        {"123456789AB", 16, 0x12345678, 8},
        {"12345678901", 10, 1234567890, 10},
        {"42}", 10, 42, 2},
        {"-5,", 10, -5, 2},
        {"zz", 10, 0, 0},
        {"", 10, 0, 0},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        int value = -99;
        const char* p = reGetDigitValue(c.lpszText, value, c.nBase);
        EXPECT_EQ(value, c.nValue) << c.lpszText;
        EXPECT_EQ(p - c.lpszText, c.nConsumed) << c.lpszText;
    }
}
