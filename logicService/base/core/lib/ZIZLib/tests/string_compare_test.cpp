// Exact and case-insensitive comparison, key phrases and the fixed text.
#include <gtest/gtest.h>

#include "test_table.h"

#include "_chStringCompare.h"
#include "_chStringText.h"

TEST(Compare, ExactAndIgnoringCase)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool exact;
        bool noCase;
    } cases[] = {
        {"Enable", "enable", false, true}, {"abc", "abc", true, true}, {"abc", "abd", false, false},
        {"ab", "abc", false, false},       {"", "", true, true},       {"A-1", "a-1", false, true},
        // The last character decides first: case, non-letters whose codes
        // differ only in the case bit, and bytes above ASCII.
        {"keyA", "keya", false, true},     {"key@", "key`", false, false}, {"key[", "key{", false, false},
        {"key1", "key2", false, false},    {"Z", "z", false, true},        {"k\xC4", "k\xC4", true, true},
        {"k\xC4", "k\xE4", false, false},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(sameString(c.a, c.b), c.exact) << c.a << " " << c.b;
        EXPECT_EQ(sameStringNC(c.a, c.b), c.noCase) << c.a << " " << c.b;
        EXPECT_EQ(sameXmlKeyName(chReferenceStringT<char>(c.a), c.b), c.exact);
        EXPECT_EQ(sameIniKeyName(chReferenceStringT<char>(c.a), c.b), c.noCase);
    }
}

TEST(Compare, DiffOrdering)
{
    using H = uCTextHelper<char, true>;
    EXPECT_LT(H::diff(chConstStringT<char>("abc"), chConstStringT<char>("abd")), 0);
    EXPECT_EQ(H::diff(chConstStringT<char>("ab"), chConstStringT<char>("abc")), -1);
    const char* text = "zzzz";
    EXPECT_EQ(H::diff(chConstStringT<char>(text, 3), chConstStringT<char>(text, 1)), 2);
    EXPECT_FALSE(H::equ(chConstStringT<char>("ab"), "abc"));
    EXPECT_TRUE(H::equ(chConstStringT<char>("ab"), "ab"));
    EXPECT_LT(H::diff(chConstStringT<char>("ab"), "abc"), 0);
    EXPECT_EQ(H::strncmp(text, text, 4), 0);
    using NC = uCTextHelper<char, false>;
    EXPECT_LT(NC::diff(chConstStringT<char>("ABC"), chConstStringT<char>("abd")), 0);
}

TEST(Phrase, WhiteSpaceAtEitherEndWarnsOnce)
{
    struct Case
    {
        const char* text;
        bool warns;
    } cases[] = {{" key", true}, {"key ", true}, {"a b", false}, {"", false}, {"key\t", true}};
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        testing::internal::CaptureStderr();
        phraseConstStringA phrase(c.text);
        std::string strErr = testing::internal::GetCapturedStderr();
        size_t nFirst = strErr.find("Ivalid key or value [");
        EXPECT_EQ(nFirst != std::string::npos, c.warns) << c.text;
        if (c.warns)
        {
            EXPECT_EQ(strErr.find("Ivalid key", nFirst + 1), std::string::npos);
        }
        EXPECT_EQ(phrase.length(), (int)strlen(c.text));
    }
}

TEST(FixedText, HoldsUpTo511)
{
    chTextT<char, 512> text;
    std::string strFill(511, 'q');
    text << chConstStringT<char>(strFill.c_str());
    EXPECT_EQ(text.length(), 511);
    text << chConstStringT<char>("");
    EXPECT_EQ(text.length(), 511);
    text = chConstStringT<char>("ab");
    text << chConstStringT<char>("cd");
    EXPECT_STREQ(text.c_str(), "abcd");
    text.clear();
    EXPECT_TRUE(text.empty());
}
