// The constant view: reading never leaves the viewed range.
#include <gtest/gtest.h>

#include "test_table.h"

#include <cstring>
#include <memory>

#include "_chString.h"

namespace
{
// Exactly n bytes on the heap, no terminator behind them: the address
// sanitizer stops any read past the end.
std::unique_ptr<char[]> exactBytes(const char* text, size_t n)
{
    std::unique_ptr<char[]> p(new char[n]);
    memcpy(p.get(), text, n);
    return p;
}
} // namespace

TEST(View, CStrOfUnterminatedRangeCopiesOnlyTheRange)
{
    auto bytes = exactBytes("abcdef", 3);
    chConstStringT<char> v(bytes.get(), 3);
    const char* p = v.c_str();
    EXPECT_STREQ(p, "abc");
    EXPECT_NE(p, bytes.get());
    EXPECT_EQ(v.c_ptr(), p);
    EXPECT_EQ(v.c_str(), p); // copied once
    EXPECT_EQ(v.length(), 3);
}

TEST(View, CStrOfMeasuredTextIsInPlace)
{
    const char* text = "hello";
    chConstStringT<char> v(text);
    EXPECT_EQ(v.c_str(), text);
    chConstStringT<char> tail = v + 2;
    EXPECT_EQ(tail.c_str(), text + 2);
    chConstStringT<char> vNull((const char*)nullptr);
    EXPECT_TRUE(vNull.empty());
    EXPECT_STREQ(vNull.c_str(), "");
}

TEST(View, TrimmedViewOfStringLeavesStringAlone)
{
    chReferenceStringT<char> s("abc  ");
    chConstStringT<char> v(s);
    v.trimRightWhiteSpace();
    EXPECT_STREQ(v.c_str(), "abc");
    EXPECT_STREQ(s.c_str(), "abc  ");
}

TEST(View, OutlivesItsString)
{
    chConstStringT<char> v;
    {
        chReferenceStringT<char> s("keep me");
        v = chConstStringT<char>(s);
        s = "changed";
    }
    EXPECT_STREQ(v.c_str(), "keep me");
}

TEST(View, IndexAtCountIsZeroWhateverFollows)
{
    const char* text = "abcdef";
    chConstStringT<char> v(text, 3);
    EXPECT_EQ(v[3], '\0');
    EXPECT_EQ(v[2], 'c');
}

TEST(View, SearchesStayInsideRange)
{
    auto bytes = exactBytes("abcbcX", 5); // "abcbc" without terminator
    chConstStringT<char> v(bytes.get(), 5);
    EXPECT_EQ(v.indexOf(chConstStringT<char>("bc")), 1);
    EXPECT_EQ(v.indexOf(chConstStringT<char>("cd")), -1);
    EXPECT_EQ(v.indexOf(chConstStringT<char>("bcX")), -1);
    EXPECT_EQ(v.indexOf('c'), 2);
    EXPECT_EQ(v.indexOf('X'), -1);
    EXPECT_EQ(v.indexOneOf(tabDigit10), -1);
    EXPECT_EQ(v.indexNotOneOf(chAssicTable("ab")), 2);
    EXPECT_TRUE(v.startWith(chConstStringT<char>("abc")));
    EXPECT_FALSE(v.startWith(chConstStringT<char>("abcbcX")));
    chConstStringT<char> same(bytes.get(), 2);
    EXPECT_FALSE(same.startWith(v)); // longer prefix at the same start
}

TEST(View, Splits)
{
    struct Case
    {
        const char* text;
        char sep;
        const char* left;
        const char* right;
        int matched;
    } cases[] = {
        {"a,b,c", ',', "a", "b,c", 0},
        {"abc", ',', "abc", "", -1},
        {",x", ',', "", "x", 0},
        {"x,", ',', "x", "", 0},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        chSplitResultT<char> r = chConstStringT<char>(c.text).splitBy(c.sep);
        EXPECT_STREQ(r.m_strLeft.c_str(), c.left) << c.text;
        EXPECT_STREQ(r.m_strRight.c_str(), c.right) << c.text;
        EXPECT_EQ(r.m_iMatched, c.matched) << c.text;
    }
    chSplitResultT<char> r = chConstStringT<char>("a b").splitByOneOf(chConstStringT<char>(" ,"));
    EXPECT_EQ(r.m_iMatched, ' ');
    EXPECT_STREQ(r.m_strRight.c_str(), "b");
    r = chConstStringT<char>("k==v").splitBy(chConstStringT<char>("=="));
    EXPECT_STREQ(r.m_strLeft.c_str(), "k");
    EXPECT_STREQ(r.m_strRight.c_str(), "v");
}

TEST(View, SplitPartsOfUnterminatedRangeStayInside)
{
    auto bytes = exactBytes("ab,cd", 5);
    chConstStringT<char> v(bytes.get(), 5);
    chSplitResultT<char> r = v.splitBy(',');
    EXPECT_STREQ(r.m_strLeft.c_str(), "ab");
    EXPECT_STREQ(r.m_strRight.c_str(), "cd");
}

TEST(View, TokenSplitLeftmostThenFirstListed)
{
    chStringToken token("\r\n", "\n", nullptr);
    chSplitResultT<char> r = chConstStringT<char>("ab\r\ncd").splitBy(token);
    EXPECT_EQ(r.m_iMatched, 0);
    EXPECT_STREQ(r.m_strLeft.c_str(), "ab");
    EXPECT_STREQ(r.m_strRight.c_str(), "cd");
    r = chConstStringT<char>("ab\ncd").splitBy(token);
    EXPECT_EQ(r.m_iMatched, 1);
    r = chConstStringT<char>("abcd").splitBy(token);
    EXPECT_EQ(r.m_iMatched, -1);
    EXPECT_EQ(token.match("\n", 0), -1);
    EXPECT_EQ(token.lengthAt(-1), 0);
    const char* seven[] = {"1", "2", "3", "4", "5", "6", "7", nullptr};
    chStringToken t7(seven);
    EXPECT_EQ(t7.match("7x", 2), 6);
}

TEST(View, CopyToBuffer)
{
    chConstStringT<char> v("abcdef");
    char buf[8] = "zzzzzzz";
    v.CopyToBuffer(buf, 1);
    EXPECT_STREQ(buf, "");
    v.CopyToBuffer(buf, 4);
    EXPECT_STREQ(buf, "abc");
    buf[0] = 'q';
    v.CopyToBuffer(buf, 0); // no room: nothing written
    EXPECT_EQ(buf[0], 'q');
}

TEST(View, CopyToStringSharesWholeStringOnly)
{
    chReferenceStringT<char> s("whole");
    chConstStringT<char> v(s);
    chReferenceStringT<char> t(v);
    EXPECT_EQ(t.c_str(), s.c_str());
    chConstStringT<char> part = v + 1;
    chReferenceStringT<char> u(part);
    EXPECT_NE(u.c_str(), s.c_str());
    EXPECT_STREQ(u.c_str(), "hole");
}

TEST(View, GlobalEmptyViewIsReadyAndEmpty)
{
    chConstStringT<char> v = nullString;
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.c_str(), szNULL);
    chReferenceStringT<char> s(nullString);
    EXPECT_EQ(s.getStringData(), nullptr);
}
