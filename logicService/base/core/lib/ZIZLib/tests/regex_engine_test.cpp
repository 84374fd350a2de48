// The regular-expression engine: grammar, repeat strategies, negation,
// captures and parse errors, as tables of expression, subject and the length
// of the match (-1: no match).
#include <gtest/gtest.h>

#include "test_table.h"

#include <string.h>

#include "ZIZRegularEngine.h"
#include "small_stack.h"

#include <string>

namespace
{
// Length of the match of expression on subject, -1 without match; -2 when the
// expression does not parse.
int matchLength(const char* lpszExpression, const char* lpszSubject, unsigned uOptions = 0)
{
    reRegularExpress<char> re;
    if (re.BuildRegularExpress(lpszExpression, uOptions) != NULL)
        return -2;
    const char* pEnd = re.ApplyREOnText(lpszSubject, lpszSubject + strlen(lpszSubject));
    return pEnd == NULL ? -1 : (int)(pEnd - lpszSubject);
}

// Offset of the parse error, -1 when the expression parses.
int errorAt(const char* lpszExpression)
{
    reRegularExpress<char> re;
    const char* p = re.BuildRegularExpress(lpszExpression, 0);
    return p == NULL ? -1 : (int)(p - lpszExpression);
}
} // namespace

TEST(RegexEngine, MatchTable)
{
    struct
    {
        const char* re;
        const char* subject;
        int length;
        unsigned options;
    } cases[] = {
        // literal runs repeat as a whole
        {"abc*", "", 0, 0},
        {"abc*", "abc", 3, 0},
        {"abc*", "abcabc", 6, 0},
        {"abc*", "abcc", 3, 0},
        {"abc", "ab", -1, 0},
        {"ab{2}", "ababab", 4, 0},
        {"ab{2,}", "ababab", 6, 0},
        {"a{,3}", "aaaaa", 3, 0},
        {"a{1,2}b", "aab", 3, 0},
        // brackets
        {"[abc]x", "bx", 2, 0},
        {"[^abc]", "d", 1, 0},
        {"[^abc]", "a", -1, 0},
        {"[^abc]", "", -1, 0},
        {"[a-c]+", "abcd", 3, 0},
        {"[c-a]", "b", 1, 0},
        {"[\\x41-\\x43]", "B", 1, 0},
        {"[(ab)x]", "ab", 2, 0},
        // repeat strategies
        {"a.*b", "aXbYb", 5, 0},
        {"a.*?b", "aXbYb", 3, 0},
        {"a.*+b", "aXbYb", -1, 0},
        {"a?b", "b", 1, 0},
        // negated sequences
        {"(^ab)", "ac", 1, 0},
        {"(^ab)", "ab", -1, 0},
        {"(^ab)", "", -1, 0},
        {"(^ab)*c", "xyc", 3, 0},
        // line ends and classes
        {"x$", "x\n", 2, 0},
        {"x$", "x\r\n", 3, 0},
        {"x$", "x", -1, 0},
        {"\\d+", "123a", 3, 0},
        {"\\D", "1", -1, 0},
        {"\\w+\\s\\w", "ab_1 c", 6, 0},
        {"\\S", " ", -1, 0},
        // escapes
        {"\\-", "-", 1, 0},
        {"\\.", "x", -1, 0},
        {"a\\tb", "a\tb", 3, 0},
        {"\\x41", "A", 1, 0},
        {"/", "/", 1, 0},
        // back references
        {"(a)\\1", "aa", 2, 0},
        {"(a)\\1", "ab", -1, 0},
        {"(ab)c\\1", "abcab", 5, 0},
        {"(?:a)b", "ab", 2, 0},
        // case
        {"[a-c]", "B", 1, 1},
        {"[a-c]", "B", -1, 0},
        {"Abc", "aBC", 3, 1},
        {"(a)\\1", "aA", 2, 1},
        // the empty expression
        {"", "anything", 0, 0},
        {"", "", 0, 0},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(matchLength(c.re, c.subject, c.options), c.length)
            << "'" << c.re << "' on '" << c.subject << "'";
    }
}

TEST(RegexEngine, ParseErrorPositions)
{
    struct
    {
        const char* re;
        int at;
    } cases[] = {
        {"a{2,1}", 4}, {"a-b", 0},     {"\\1", 0},     {"ab^", 2},    {"(ab", 3},   {"ab)", 2},
        {"[ab", 3},    {"a{2", 3},     {"a}", 1},      {"\\q", 0},    {"a{-1}", 2}, {"[a-]", 3},
        {"(a)\\2", 3}, {"a{1,2,}", 5}, {"(a)\\1", -1}, {"a{,3}", -1},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(errorAt(c.re), c.at) << c.re;
    }
}

TEST(RegexEngine, CapturesAndTrace)
{
    reRegularExpress<char> re("(a+)(b(c))?d", 0);
    EXPECT_EQ(re.GetCaptureCount(), 3);
    EXPECT_EQ(re.GetCaptureRE(0), nullptr);
    EXPECT_EQ(re.GetCaptureRE(4), nullptr);
    const char* subject = "aabcd";
    ASSERT_EQ(re.ApplyREOnText(subject, nullptr), subject + 5);
    re_Base<char>* p1 = re.GetCaptureRE(1);
    re_Base<char>* p3 = re.GetCaptureRE(3);
    EXPECT_EQ(p1->m_lpszLastStart, subject);
    EXPECT_EQ(p1->m_lpszLastEnd, subject + 2);
    EXPECT_EQ(p3->m_lpszLastStart, subject + 3);
    EXPECT_EQ(p3->m_lpszLastEnd, subject + 4);
    re.TraceResult();

    // A second subject at the same address is not answered from the first.
    char buffer[8] = "aad";
    EXPECT_EQ(re.ApplyREOnText(buffer, nullptr), buffer + 3);
    strcpy(buffer, "xad");
    EXPECT_EQ(re.ApplyREOnText(buffer, nullptr), nullptr);
}

TEST(RegexEngine, RebuildReplacesTree)
{
    reRegularExpress<char> re;
    EXPECT_EQ(re.BuildRegularExpress("^a", 0), nullptr);
    EXPECT_EQ(re.BuildRegularExpress("b", 0), nullptr);
    const char subject[] = "b";
    EXPECT_EQ(re.ApplyREOnText(subject, nullptr), subject + 1);
}

TEST(RegexEngineDeathTest, BadExpressionInConstructorIsFatal)
{
    EXPECT_DEATH(reRegularExpress<char>("a{", 0), "lpszREText == NULL");
}

// Nesting is bounded when parsing: the bound parses and matches on a small
// thread stack, one more level is an error at the opening that breaks it.
TEST(RegexEngineBounds, NestingDepth)
{
    struct
    {
        char chOpen;
        char chClose;
        int nDepth;
        int nErrorAt; // -1: parses
    } cases[] = {
        {'(', ')', nMaxPatternNesting, -1},
        {'(', ')', nMaxPatternNesting + 1, nMaxPatternNesting},
        {'(', ')', 22000, nMaxPatternNesting},
        {'[', ']', nMaxPatternNesting, -1},
        {'[', ']', nMaxPatternNesting + 1, nMaxPatternNesting},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.chOpen << " x " << c.nDepth);
        const std::string strExpression = std::string(c.nDepth, c.chOpen) + "a" + std::string(c.nDepth, c.chClose);
        int nErrorAt = -2;
        int nMatch = -2;
        runOnSmallStack([&] {
            nErrorAt = errorAt(strExpression.c_str());
            if (nErrorAt < 0)
                nMatch = matchLength(strExpression.c_str(), "ab");
        });
        EXPECT_EQ(nErrorAt, c.nErrorAt);
        if (c.nErrorAt < 0)
        {
            EXPECT_EQ(nMatch, 1);
        }
    }
}

// Matching work is bounded: a pattern that backtracks exponentially fails
// after a fixed number of steps instead of running for minutes, a long flat
// pattern fails instead of overflowing the stack, and ordinary matches are
// untouched.
TEST(RegexEngineBounds, MatchWork)
{
    std::string strManyOptional;
    for (int i = 0; i < 5000; ++i)
        strManyOptional += "a?";
    struct
    {
        std::string strExpression;
        std::string strSubject;
        int nLength;
    } cases[] = {
        {".*.*.*.*.*.*.*x", std::string(30, 'a'), -1},
        {".*.*.*x", std::string(30, 'a') + "x", 31},
        {".*.*x", std::string(200, 'a') + "x", 201},
        {strManyOptional, std::string(5000, 'a'), -1},
        {"a?a?a?a?", "aaa", 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strExpression.substr(0, 40));
        int nLength = -2;
        runOnSmallStack([&] { nLength = matchLength(c.strExpression.c_str(), c.strSubject.c_str()); });
        EXPECT_EQ(nLength, c.nLength);
    }
}
