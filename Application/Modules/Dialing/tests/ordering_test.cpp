// The dial search's order of contact names, as tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "ZRContactOrdering.h"

TEST(ContactOrdering, CompareTextTable)
{
    const struct
    {
        const char *a, *b;
        bool caseless, numeric;
        int sign;
    } cases[] = {
        {"a9", "a10", true, true, -1},   {"a9", "a10", true, false, 1}, {"Amy", "amy", true, true, 0},
        {"Amy", "amy", false, true, -1}, {"007", "7", true, true, 0},   {"x2y", "x02z", true, true, -1},
        {"", "a", true, true, -1},       {"zoe", "Amy", true, true, 1}, {"100", "99", false, true, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int r = zrCompareText(QString::fromUtf8(c.a), QString::fromUtf8(c.b), c.caseless, c.numeric);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

TEST(ContactOrdering, PureIntTable)
{
    const struct
    {
        const char* text;
        bool pure;
    } cases[] = {{"10086", true}, {"-5", true}, {" 42", true}, {"12a", false}, {"", false}, {"+", false}, {"1 2", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zrIsPureInt(QString::fromUtf8(c.text)), c.pure);
    }
}

TEST(ContactOrdering, DialOrderChineseFirstDigitsLast)
{
    const struct
    {
        std::vector<ZRContactSortKey> input;
        std::vector<QString> expected;
    } cases[] = {
        // The Chinese-named contact, amy, Zoe, 10086.
        {{{"Zoe", "Zoe", false}, {"10086", "10086", false}, {"amy", "amy", false},
          {QString::fromUtf8("张三"), "zs", true}},
         {QString::fromUtf8("张三"), "amy", "Zoe", "10086"}},
        // Chinese names by their initials; digit runs by value; all-digit names by value.
        {{{QString::fromUtf8("王五"), "ww", true}, {QString::fromUtf8("李四"), "ls", true}, {"room10", "room10", false},
          {"room9", "room9", false}, {"120", "120", false}, {"99", "99", false}},
         {QString::fromUtf8("李四"), QString::fromUtf8("王五"), "room9", "room10", "99", "120"}},
    };
    for (const auto& c : cases)
    {
        auto rows = c.input;
        std::stable_sort(rows.begin(), rows.end(), zrDialContactLess);
        std::vector<QString> names;
        for (const auto& r : rows)
            names.push_back(r.name);
        EXPECT_EQ(names, c.expected);
    }
}

TEST(ContactOrdering, BucketOrderPoundFirstOrLast)
{
    const std::vector<ZRContactSortKey> input = {
        {"bob", "bob", false},   {"Alice", "Alice", false},           {"alice", "alice", false}, {"Zed", "Zed", false},
        {"9lives", "9lives", false}, {QString::fromUtf8("张伟"), "zw", true}, {QString::fromUtf8("Émile"), QString::fromUtf8("Émile"), false},
    };
    const struct
    {
        bool poundFirst;
        std::vector<QString> expected;
    } cases[] = {
        {true, {QString::fromUtf8("9lives"), QString::fromUtf8("Émile"), "Alice", "alice", "bob", QString::fromUtf8("张伟"), "Zed"}},
        {false, {"Alice", "alice", "bob", QString::fromUtf8("张伟"), "Zed", QString::fromUtf8("9lives"), QString::fromUtf8("Émile")}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.poundFirst ? "pound first" : "pound last");
        ZRContactBucketOrder order{c.poundFirst};
        auto rows = input;
        std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return order.rowLess(a, b); });
        std::vector<QString> names;
        for (const auto& r : rows)
            names.push_back(r.name);
        EXPECT_EQ(names, c.expected);
    }
}
