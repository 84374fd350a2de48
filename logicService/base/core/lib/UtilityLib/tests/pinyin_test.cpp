// The pinyin table: its file format, the conversion of names, the sub-key
// matcher over a small table, and the generator that makes the shipped table
// from the Unihan readings.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ChineseToMandarinLatin.h"
#include "test_folder.h"
#include "test_table.h"

namespace
{
// 张 U+5F20, 三 U+4E09, 李 U+674E, 四 U+56DB, 阿 U+963F.
const char szZhang[] = "\xE5\xBC\xA0";
const char szSan[] = "\xE4\xB8\x89";
const char szLi[] = "\xE6\x9D\x8E";
const char szSi[] = "\xE5\x9B\x9B";
const char szA[] = "\xE9\x98\xBF";

class pinyinTable : public ::testing::Test
{
protected:
    void loadText(const std::string& strText)
    {
        const std::string strPath = m_folder / "chars.txt";
        testFolder::writeAll(strPath, strText);
        initChineseToMandarinLatin(strPath.c_str());
    }
    // A table of the five characters above, each in a block of its own.
    void loadNames()
    {
        loadText("[5f20-5f21]\nzhang,chang\n[4e09-4e0a]\nsan\n[674e-674f]\nli\n[56db-56dc]\nsi\n"
                 "[963f-9640]\na,e\n");
    }
    static std::vector<std::string> readings(unsigned short c)
    {
        return ChineseToMandarinLatin::getInstance()->toMandarinLatin(c);
    }
    testFolder m_folder;
};

TEST_F(pinyinTable, fileFormat)
{
    // Two rows for [4e00-4e02]: U+4E02 has none. A reversed header and the
    // text between blocks are skipped; of two blocks the first one wins.
    loadText("[4e00-4e02]\n  zhang , chang\nyi\nnot a header\n[4e05-4e04]\nskipped\n"
             "[4e01-4e03]\nlost\nding\n[4E10-4E12]\n,,a,,\t b\nlast");
    EXPECT_EQ(readings(0x4E00), (std::vector<std::string>{"zhang ", "chang"}));
    EXPECT_EQ(readings(0x4E01), (std::vector<std::string>{"yi"}));
    EXPECT_EQ(readings(0x4E02), (std::vector<std::string>{"ding"}));
    EXPECT_TRUE(readings(0x4E03).empty());
    EXPECT_TRUE(readings(0x4E05).empty());
    EXPECT_EQ(readings(0x4E10), (std::vector<std::string>{"a", "b"}));
    // The last row has no line end: its reading is not ended, so not stored.
    EXPECT_TRUE(readings(0x4E11).empty());
}

TEST_F(pinyinTable, unreadableFileEmptiesTheTable)
{
    loadNames();
    ASSERT_FALSE(readings(0x5F20).empty());
    initChineseToMandarinLatin((m_folder / "missing.txt").c_str());
    EXPECT_TRUE(readings(0x5F20).empty());
    const std::string strName = std::string(szZhang) + szSan;
    EXPECT_STREQ(toMandarinLatin(strName.c_str(), true).c_str(), strName.c_str());
}

TEST_F(pinyinTable, theTableIsReadAtItsFirstLookUp)
{
    // The file appears only after the table is named: each way of looking a
    // character up, as the first use, finds what the file holds then.
    const std::string strPath = m_folder / "chars.txt";
    const std::string strName = std::string(szZhang) + szSan;
    const struct
    {
        const char* what;
        bool (*lookUp)(const std::string& strName);
    } cases[] = {
        {"readings of a character", [](const std::string&) { return readings(0x5F20).size() == 2; }},
        {"a name in pinyin",
         [](const std::string& s) {
             return std::string(toMandarinLatin(s.c_str(), false).c_str()) == "zhangsan";
         }},
        {"a name by its initials",
         [](const std::string& s) { return std::string(toMandarinLatin(s.c_str(), true).c_str()) == "zs"; }},
        {"a sub-key", [](const std::string& s) { return containSubKey(s.c_str(), "zhangs", true); }},
        {"the run a sub-key matched",
         [](const std::string& s) {
             return std::string(getMatchSubKey(s.c_str(), "san", true).c_str()) == szSan;
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ::unlink(strPath.c_str());
        initChineseToMandarinLatin(strPath.c_str());
        testFolder::writeAll(strPath, "[5f20-5f21]\nzhang,chang\n[4e09-4e0a]\nsan\n");
        EXPECT_TRUE(c.lookUp(strName));
    }
    // Read once: a change of the file after the first look-up is not seen
    // until the table is named again; an explicit load reads at once.
    testFolder::writeAll(strPath, "[5f20-5f21]\nchang\n");
    EXPECT_EQ(readings(0x5F20), (std::vector<std::string>{"zhang", "chang"}));
    ChineseToMandarinLatin::getInstance()->load(strPath.c_str());
    ::unlink(strPath.c_str());
    EXPECT_EQ(readings(0x5F20), (std::vector<std::string>{"chang"}));
    // A table released before its first look-up stays empty.
    initChineseToMandarinLatin(strPath.c_str());
    testFolder::writeAll(strPath, "[5f20-5f21]\nzhang\n");
    ChineseToMandarinLatin::getInstance()->releaseInfo();
    EXPECT_TRUE(readings(0x5F20).empty());
}

TEST_F(pinyinTable, oversizedBlockIsNotATable)
{
    // A block beyond the 16-bit characters would ask for billions of rows.
    loadText("[0-7fffffff]\na\n[4e09-4e0a]\nsan\n");
    EXPECT_TRUE(readings(0).empty());
    EXPECT_EQ(readings(0x4E09), (std::vector<std::string>{"san"}));
}

TEST_F(pinyinTable, namesToPinyin)
{
    loadNames();
    const std::string strName = std::string(szZhang) + szSan + "Li";
    EXPECT_STREQ(toMandarinLatin(strName.c_str(), true).c_str(), "zsLi");
    EXPECT_STREQ(toMandarinLatin(strName.c_str(), false).c_str(), "zhangsanLi");
    EXPECT_STREQ(toMandarinLatin("Bob", true).c_str(), "Bob");
    // Undecodable bytes are copied one by one.
    EXPECT_STREQ(toMandarinLatin("a\xFF\x80z", true).c_str(), "a\xFF\x80z");
}

TEST_F(pinyinTable, subKeyMatching)
{
    loadNames();
    const std::string strZhangSan = std::string(szZhang) + szSan;
    const std::string strLiSi = std::string("Mr ") + szLi + szSi;
    struct Case
    {
        std::string strName;
        std::string strKey;
        std::string strMatch; // empty: no match
    };
    const Case cases[] = {
        {strZhangSan, "zs", strZhangSan},       // initial, initial
        {strZhangSan, "zhangs", strZhangSan},   // syllable, key end
        {strZhangSan, "zhangsan", strZhangSan}, // two syllables
        {strZhangSan, "zsan", strZhangSan},     // initial, syllable
        {strZhangSan, "ZHANGSAN", strZhangSan}, // case folded
        {strZhangSan, "zh", szZhang},           // a prefix that ends the key
        {strZhangSan, "chang", szZhang},        // a second reading
        {strZhangSan, "zhs", ""},               // two letters agree, then differ
        {strZhangSan, "san", szSan},            // a run inside the name
        {strZhangSan, "sz", ""},
        {strZhangSan, szSan, szSan},            // the character itself
        {strZhangSan, szLi, ""},
        {strLiSi, "ls", std::string(szLi) + szSi},
        {strLiSi, "r l", std::string("r ") + szLi},
        {"Bob Anderson", "a", "A"},
        {"Bob Anderson", "AND", "And"},
        {"Bob", "262", "Bob"},                  // keypad digits
        {"a", "2", "a"},
        {"2", "2", "2"},
        {szA, "2", ""},                          // no keypad digits for pinyin
        {szA, "e", szA},
        {"Anna", "", ""},                         // empty key: matches, no run
        {"", "a", ""},
        {"ab\xF0\x9F\x98\x80" "c", "ab\xF0\x9F\x98\x80" "c", "ab"}, // the key stops at a 4-byte character
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        const bool bExpected = !c.strMatch.empty() || (c.strKey.empty() && !c.strName.empty());
        EXPECT_EQ(containSubKey(c.strName.c_str(), c.strKey.c_str(), true), bExpected);
        EXPECT_EQ(std::string(getMatchSubKey(c.strName.c_str(), c.strKey.c_str(), true).c_str()), c.strMatch);
    }
}

// A key holding a zero byte (the last one included) is refused, not taken
// for a broken invariant; a name or text ending in one is read up to it.
TEST_F(pinyinTable, keyWithAZeroByteIsRefused)
{
    loadNames();
    const std::string strZhangSan = std::string(szZhang) + szSan;
    const std::string keys[] = {std::string("zs\0", 3), std::string("z\0s", 3), std::string("\0", 1)};
    for (const std::string& key : keys)
    {
        SCOPED_TRACE(testing::PrintToString(key));
        const chConstStringT<char> strKey(key.data(), key.data() + key.size());
        EXPECT_FALSE(containSubKey(chConstStringT<char>(strZhangSan.c_str()), strKey, true));
        EXPECT_TRUE(getMatchSubKey(chConstStringT<char>(strZhangSan.c_str()), strKey, true).empty());
    }
    const std::string text = strZhangSan + std::string("\0", 1);
    EXPECT_EQ(std::string(toMandarinLatin(chConstStringT<char>(text.data(), text.data() + text.size()), true).c_str()),
              "zs");
}

// The generator, run on a few Unihan lines, and the table it made for the
// build from the installed Unihan data.
TEST(pinyinGenerator, makesTheTableFromUnihan)
{
    testFolder folder;
    const std::string strUnihan = folder / "Unihan_Readings.txt";
    testFolder::writeAll(strUnihan, "# comment\n"
                                    "U+4E09\tkMandarin\tsān\n"
                                    "U+5F20\tkHanyuPinyin\t10093.130:zhāng,cháng\n"
                                    "U+5F20\tkMandarin\tzhāng\n"
                                    "U+7EFF\tkMandarin\tlǜ\n"
                                    "U+7EFF\tkXHC1983\t0763.010:lǜ 0765.020:lù\n"
                                    "U+20000\tkMandarin\thē\n");
    const std::string strOut = folder / "chars.txt";
    const std::string strCommand = std::string(PINYIN_PYTHON) + " " + PINYIN_GENERATOR + " --unihan " + strUnihan +
                                   " --out " + strOut;
    ASSERT_EQ(system(strCommand.c_str()), 0);
    const std::string strTable = testFolder::readAll(strOut);
    EXPECT_EQ(strTable.rfind("[4e00-9fa6]\n", 0), 0u);
    initChineseToMandarinLatin(strOut.c_str());
    auto* p = ChineseToMandarinLatin::getInstance();
    EXPECT_EQ(p->toMandarinLatin(0x4E09), (std::vector<std::string>{"san"}));
    EXPECT_EQ(p->toMandarinLatin(0x5F20), (std::vector<std::string>{"zhang", "chang"}));
    EXPECT_EQ(p->toMandarinLatin(0x7EFF), (std::vector<std::string>{"lv", "lu"}));
    EXPECT_TRUE(p->toMandarinLatin(0x4E00).empty());
    EXPECT_EQ(p->toMandarinLatin(0x9FA5), std::vector<std::string>{});

    initChineseToMandarinLatin(PINYIN_CHARS_FILE);
    const std::string strName = std::string(szZhang) + szSan + szLi + szSi;
    EXPECT_STREQ(toMandarinLatin(strName.c_str(), true).c_str(), "zsls");
    EXPECT_TRUE(containSubKey(strName.c_str(), "sanli", true));
}
} // namespace
