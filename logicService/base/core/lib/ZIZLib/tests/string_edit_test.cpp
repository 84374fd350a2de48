// Editing members and sub-strings.
#include <gtest/gtest.h>

#include "test_table.h"

#include <functional>

#include "_chString.h"

TEST(StringEdit, Table)
{
    struct Case
    {
        const char* before;
        std::function<void(chReferenceStringT<char>&)> edit;
        const char* after;
    } cases[] = {
        {"hello", [](chReferenceStringT<char>& s) { s.RemoveAt(1, 100); }, "h"},
        {"hello", [](chReferenceStringT<char>& s) { s.RemoveAt(0, 5); }, ""},
        {"hello", [](chReferenceStringT<char>& s) { s.RemoveAt(5, 1); }, "hello"},
        {"hello", [](chReferenceStringT<char>& s) { s.RemoveAt(1, 2); }, "hlo"},
        {"hello", [](chReferenceStringT<char>& s) { s.DeleteLetters(2, 0); }, "he"},
        {"hello", [](chReferenceStringT<char>& s) { s.ReverseDeleteLetters(9); }, ""},
        {"hello", [](chReferenceStringT<char>& s) { s.ReverseDeleteLetters(2); }, "hel"},
        {" \t\r\n", [](chReferenceStringT<char>& s) { s.TrimLeftWhiteSpace(); }, ""},
        {"  ab ", [](chReferenceStringT<char>& s) { s.TrimLeftWhiteSpace(); }, "ab "},
        {"end.. ", [](chReferenceStringT<char>& s) { s.TrimRight(chConstStringT<char>(" .")); }, "end"},
        {"caf\xC3\xA9", [](chReferenceStringT<char>& s) { s.MakeUpper(); }, "CAF\xC3\xA9"},
        {"MiXeD", [](chReferenceStringT<char>& s) { s.MakeLower(); }, "mixed"},
        {"12345678", [](chReferenceStringT<char>& s) { s.RepeatFill('x', 3); }, "xxx"},
        {"abc", [](chReferenceStringT<char>& s) { s.RepeatFill('\0', 3); }, ""},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        chReferenceStringT<char> s(c.before);
        c.edit(s);
        EXPECT_STREQ(s.c_str(), c.after) << c.before;
        EXPECT_EQ(s.length(), (int)strlen(c.after)) << c.before;
    }
}

TEST(StringEdit, ReplaceCountsAndUnshares)
{
    chReferenceStringT<char> s("banana");
    chReferenceStringT<char> t(s);
    EXPECT_EQ(s.Replace('a', 'o'), 3);
    EXPECT_STREQ(s.c_str(), "bonono");
    EXPECT_STREQ(t.c_str(), "banana");
    EXPECT_EQ(chReferenceStringT<char>().Replace('a', 'b'), 0);
}

TEST(StringEdit, SubStrings)
{
    chReferenceStringT<char> s("abc");
    EXPECT_EQ(s.MidLetters(0, 99).c_str(), s.c_str()); // shares
    EXPECT_STREQ(s.MidLetters(1, 99).c_str(), "bc");
    EXPECT_STREQ(s.substr(1, 1).c_str(), "b");
    EXPECT_TRUE(s.MidLetters(3, 1).empty());
    EXPECT_EQ(s.RightLetters(3).c_str(), s.c_str());
    EXPECT_STREQ(s.RightLetters(2).c_str(), "bc");
    EXPECT_TRUE(s.RightLetters(0).empty());
}
