// Character classes, C-text wrappers, UTF-8 stepping and 16-bit texts.
#include <gtest/gtest.h>

#include <cstring>

#include "_chStringChar.h"

TEST(CharTable, NulAndHighBytesNeverMatch)
{
    const chAssicTable* tables[] = {&tabDigit10,  &tabDigit16,    &tabWhiteSpace, &tabPathSerator,
                                    &tabAlphaAll, &tabAlphaLower, &tabAlphaUpper};
    for (const chAssicTable* t : tables)
    {
        EXPECT_FALSE(t->matched(0));
        EXPECT_FALSE(t->matched((char)0xC3));
        EXPECT_FALSE((~*t).matched(0));
        EXPECT_FALSE((~*t).matched((char)0xE9));
    }
    chAssicTable notWhite = ~tabWhiteSpace;
    EXPECT_TRUE(notWhite.matched('a'));
    EXPECT_TRUE(notWhite.matched('!'));
    EXPECT_FALSE(notWhite.matched(' '));
}

TEST(CharTable, Ranges)
{
    EXPECT_TRUE(chAssicTable('a', 'c').matched('b'));
    chAssicTable empty('c', 'a');
    for (int c = 1; c < 128; ++c)
        EXPECT_FALSE(empty.matched((char)c));
    EXPECT_TRUE(chAssicTable('x', (char)127).matched((char)127));
    EXPECT_TRUE(tabDigit16.matched('F'));
    EXPECT_FALSE(tabDigit16.matched('g'));
    EXPECT_FALSE(chIsPathSerator('\\'));
    EXPECT_TRUE(chIsPathSerator('/'));
}

TEST(CharCase, OnlyAsciiLettersChange)
{
    EXPECT_EQ(chUpper((signed char)0xE9), (signed char)0xE9);
    EXPECT_EQ(chUpper('q'), 'Q');
    EXPECT_EQ(chLower('Q'), 'q');
    EXPECT_EQ(chReverse('A'), 'a');
    EXPECT_EQ(chReverse('z'), 'Z');
    EXPECT_EQ(chReverse('1'), '1');
}

TEST(CText, StrncpyFillsAndTerminates)
{
    char buf[8];
    memset(buf, 'z', sizeof(buf));
    chStrncpy(buf, "abc", 2);
    EXPECT_EQ(std::string(buf, 3), std::string("ab\0", 3));
    memset(buf, 'z', sizeof(buf));
    chStrncpy(buf, "a", 3);
    EXPECT_EQ(std::string(buf, 5), std::string("a\0\0\0z", 5));
    memset(buf, 'z', sizeof(buf));
    chStrncpy(buf, "abc", 0);
    EXPECT_EQ(buf[0], 'z');
}

TEST(CText, FormattingIsBounded)
{
    char small[4];
    EXPECT_EQ(chSprintf(small, "%s", "0123456789"), 10);
    EXPECT_STREQ(small, "012");
    char buf[16];
    EXPECT_EQ(chSnprintf(buf, 4, "%d", 123456), 6);
    EXPECT_STREQ(buf, "123");
}

TEST(Utf8, Stepping)
{
    const char two[] = "\xC3\xA9";
    const char three[] = "\xE4\xB8\xAD";
    const char cont[] = "\x80";
    const char four[] = "\xF0\x9F\x98\x80";
    EXPECT_EQ(chUTF8Inc(four), nullptr);
    EXPECT_EQ(chUTF8Inc(two), two + 2);
    EXPECT_EQ(chUTF8Inc(""), nullptr);
    const char* p = two;
    EXPECT_EQ(chUTF8Word(p), 0xE9);
    EXPECT_EQ(p, two + 2);
    p = three;
    EXPECT_EQ(chUTF8Word(p), 0x4E2D);
    EXPECT_EQ(p, three + 3);
    p = cont;
    EXPECT_EQ(chUTF8Word(p), '?');
    EXPECT_EQ(p, cont + 1);
    const char abc[] = "a\xC3\xA9";
    EXPECT_EQ(chUTF8Dec(abc, abc + 3), abc + 1);
    EXPECT_EQ(chUTF8Dec(abc, abc), nullptr);
}

TEST(Utf8, CutSequenceNeverStepsPastTerminator)
{
    const char cut2[] = "\xC3";
    const char cut3[] = "\xE4\xB8";
    EXPECT_EQ(chUTF8Inc(cut2), cut2 + 1);
    EXPECT_EQ(chUTF8Inc(cut3), cut3 + 1);
    const char* p = cut3;
    EXPECT_EQ(chUTF8Word(p), '?');
    EXPECT_EQ(p, cut3 + 1);
    const char* e = "";
    EXPECT_EQ(chUTF8Word(e), 0);
    EXPECT_EQ(*e, '\0');
}

TEST(Text16, Functions)
{
    const unsigned short ab[] = {'a', 'b', 0};
    const unsigned short AB[] = {'A', 'B', 0};
    unsigned short buf[8];
    EXPECT_EQ(chStrlen(ab), 2);
    EXPECT_EQ(wcscasecmp(ab, AB), 0);
    EXPECT_GT(wcscmp(ab, AB), 0);
    EXPECT_EQ(wcsncmp(ab, AB, 0), 0);
    EXPECT_EQ(wcsncasecmp(ab, AB, 2), 0);
    wcsncpy(buf, ab, 1);
    EXPECT_EQ(wcslen(buf), 1);
    wcscpy(buf, ab);
    wcscat(buf, AB);
    EXPECT_EQ(wcslen(buf), 4);
    EXPECT_EQ(buf[3], 'B');
}
