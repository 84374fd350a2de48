// Text conversions: number tables, reads bounded by the view, UTF-8 and 16-bit
// text against iconv, views of data, fields and words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_table.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "_chConvert.h"
#include "zizlib_test_util.h"

namespace
{
using Units = std::vector<unsigned short>;

chReferenceStringT<unsigned short> wide(const Units& units)
{
    chReferenceStringT<unsigned short> str;
    if (units.empty())
        return str;
    unsigned short* p = str.GetBuffer(static_cast<int>(units.size()));
    memcpy(p, units.data(), units.size() * 2);
    p[units.size()] = 0;
    return str;
}

Units units(const chReferenceStringT<unsigned short>& str)
{
    const unsigned short* p = str.c_str();
    return Units(p, p + str.length());
}

// The independent conversion: glibc's iconv.
std::string iconvRun(const char* lpszTo, const char* lpszFrom, const std::string& in)
{
    iconv_t cd = iconv_open(lpszTo, lpszFrom);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(in.size() * 4 + 8, '\0');
    char* pIn = const_cast<char*>(in.data());
    size_t nIn = in.size();
    char* pOut = &out[0];
    size_t nOut = out.size();
    EXPECT_NE(iconv(cd, &pIn, &nIn, &pOut, &nOut), static_cast<size_t>(-1)) << strerror(errno);
    iconv_close(cd);
    out.resize(out.size() - nOut);
    return out;
}

// A view over a heap block of exactly the text's size, with no terminator
// behind it: reading past the view is caught by the address sanitizer.
struct ExactView
{
    explicit ExactView(const std::string& text) : block(new char[text.size() ? text.size() : 1])
    {
        memcpy(block.get(), text.data(), text.size());
        view = chConstStringT<char>(block.get(), block.get() + text.size());
    }
    std::unique_ptr<char[]> block;
    chConstStringT<char> view;
};
} // namespace

TEST(NumberText, ToStringTable)
{
    EXPECT_EQ(toStd(toString(-42)), "-42");
    EXPECT_EQ(toStd(toString(4294967295u)), "4294967295");
    EXPECT_EQ(toStd(toString(255UL)), "0xff");
    EXPECT_EQ(toStd(toString(2.5)), "2.500000");
    chReferenceStringT<char> str("n=");
    str << 7 << 8u << 0.25;
    EXPECT_EQ(toStd(str), "n=780.250000");
    errno = ENOENT;
    EXPECT_EQ(toStd(zizTransLastError()), strerror(ENOENT));
}

TEST(NumberText, IntegerValues)
{
    const struct
    {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"42", true, 42},      {"0x1A", true, 26},   {"0X1a", true, 26},   {" 0x10", true, 0},
        {"12abc", true, 12},   {"abc", false, 99},   {"", false, 99},      {"-17", true, -17},
        {"  +5", true, 5},     {"0x", false, 99},    {"0xffffffff", true, -1},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        int value = 99;
        EXPECT_EQ(toValue(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    unsigned int u = 0;
    EXPECT_TRUE(toValue("-5", u));
    EXPECT_EQ(u, 4294967291u);
    unsigned long ul = 0;
    EXPECT_TRUE(toValue(toString(255UL), ul));
    EXPECT_EQ(ul, 255UL);
    EXPECT_TRUE(toValue("18446744073709551615", ul));
    EXPECT_EQ(ul, 18446744073709551615UL);
    double d = 0;
    EXPECT_TRUE(toValue("2.5", d));
    EXPECT_EQ(d, 2.5);
    d = 7;
    EXPECT_FALSE(toValue("x2.5", d));
    EXPECT_EQ(d, 7);
}

TEST(NumberText, ReadsOnlyTheViewedCharacters)
{
    int value = 0;
    EXPECT_TRUE(toValue(chConstStringT<char>("1234", 2), value));
    EXPECT_EQ(value, 12);
    EXPECT_EQ(txtToi<char>(chConstStringT<char>("0x1F77", 4)), 31);
    chConstStringT<char> cut("200300", 3);
    EXPECT_EQ(cut.popupInt(), 200);
    EXPECT_TRUE(cut.empty());

    // Exact heap blocks with no terminator, short and long.
    for (const std::string& text : {std::string("7"), std::string("0x2a"), std::string("-9"), std::string(300, '1'),
                                    std::string(40, ' ') + "15", std::string("3.25")})
    {
        ExactView a(text);
        int n = 0;
        double dv = 0;
        unsigned long ul = 0;
        toValue(a.view, n);
        toValue(a.view, dv);
        toValue(a.view, ul);
        txtToi<char>(a.view);
        a.view.popupInt();
    }
    ExactView b(std::string(40, ' ') + "15");
    int n = 0;
    EXPECT_TRUE(toValue(b.view, n));
    EXPECT_EQ(n, 15);
    ExactView c("0x2a");
    EXPECT_EQ(txtToi<char>(c.view), 42);
    EXPECT_EQ(c.view.popupInt(), 42);
}

TEST(NumberText, TxtToiAndPopupInt)
{
    const struct
    {
        const char* text;
        int value;
    } toi[] = {{"0x1F", 31}, {"-17", -17}, {"", 0}, {"4294967297", 1}, {" 12", 12}, {"x9", 0}};
    for (const auto& c : toi)
        EXPECT_EQ(txtToi<char>(c.text), c.value) << c.text;

    const struct
    {
        const char* text;
        int value;
        const char* rest;
    } pop[] = {
        {"200 OK", 200, " OK"}, {"0x 1f", 31, ""}, {"0x1fz", 31, "z"}, {"-5x", -5, "-5x"}, {"", 0, ""}, {"abc", 0, "abc"},
    };
    for (const auto& c : pop)
    {
        chConstStringT<char> view(c.text);
        EXPECT_EQ(view.popupInt(), c.value) << c.text;
        EXPECT_EQ(toStd(view), c.rest) << c.text;
    }
}

TEST(TextCopy, IntoStringAndBoundedArray)
{
    chReferenceStringT<char> target;
    EXPECT_TRUE(chConstStringT<char>("abc") >> target);
    EXPECT_EQ(toStd(target), "abc");

    char small[4];
    EXPECT_FALSE(chConstStringT<char>("abcdef") >> small);
    EXPECT_STREQ(small, "abc");
    char fits[8];
    EXPECT_TRUE(chConstStringT<char>("abcdef", 3) >> fits);
    EXPECT_STREQ(fits, "abc");
}

TEST(Utf8, DecodeAndEncodeSingleCharacters)
{
    const struct
    {
        std::string bytes;
        int taken;
        unsigned short word;
    } cases[] = {
        {"a", 1, 'a'},         {"\xC3\xA9", 2, 0xE9},  {"\xE4\xB8\xAD", 3, 0x4E2D}, {"\x80", 1, '?'},
        {"\xF0\x9F\x98\x80", 1, '?'}, {"\xC3", 1, '?'}, {"\xE4\xB8", 1, '?'},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        ExactView v(c.bytes);
        unsigned short word = 0;
        EXPECT_EQ(fetchWordFromUTF8(v.view, word), c.taken);
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(chUTF8Word(v.view), c.word);
    }
    unsigned short untouched = 5;
    EXPECT_EQ(fetchWordFromUTF8(chConstStringT<char>(), untouched), 0);
    EXPECT_EQ(untouched, 5);
    EXPECT_EQ(chUTF8Word(chConstStringT<char>()), 0);

    chConstStringT<char> walk("a\xC3\xA9");
    EXPECT_EQ(chUTF8Inc(walk), 'a');
    EXPECT_EQ(chUTF8Inc(walk), 0xE9);
    EXPECT_TRUE(walk.empty());
    EXPECT_EQ(chUTF8Inc(walk), 0);

    char buf[3];
    EXPECT_EQ(fetchUTF8FromWord(0x4E2D, buf), 3);
    EXPECT_EQ(std::string(buf, 3), "\xE4\xB8\xAD");
    EXPECT_EQ(fetchUTF8FromWord(0xD83D, buf), 3);
    EXPECT_EQ(std::string(buf, 3), "\xED\xA0\xBD");
    EXPECT_EQ(fetchUTF8FromWord(0x7FF, buf), 2);
    EXPECT_EQ(fetchUTF8FromWord(0x7F, buf), 1);
}

TEST(Utf8, WholeTextsAgainstIconv)
{
    std::mt19937 rng(21);
    for (int round = 0; round < 20; ++round)
    {
        Units in;
        for (int i = 0; i < 50; ++i)
        {
            // Any unit of the basic plane except zero and the surrogates.
            unsigned short u = static_cast<unsigned short>(1 + rng() % 0xFFFE);
            if (u >= 0xD800 && u <= 0xDFFF)
                u = static_cast<unsigned short>(u - 0x1000);
            in.push_back(u);
        }
        std::string le(reinterpret_cast<const char*>(in.data()), in.size() * 2);
        const std::string utf8 = iconvRun("UTF-8", "UTF-16LE", le);
        chReferenceStringT<unsigned short> w = wide(in);
        EXPECT_EQ(toStd(chW2UTF8(w)), utf8);
        EXPECT_EQ(units(chUTF82W(utf8.c_str())), in);
    }
}

TEST(Utf8, EdgesOfWholeTexts)
{
    EXPECT_EQ(units(chUTF82W("a\xC3\xA9")), (Units{0x61, 0xE9}));
    EXPECT_EQ(units(chUTF82W("\xF0\x9F\x98\x80")), (Units{'?', '?', '?', '?'}));
    EXPECT_EQ(units(chUTF82W("x\xC3")), (Units{'x', '?'}));
    EXPECT_TRUE(units(chUTF82W("")).empty());
    EXPECT_EQ(toStd(chW2UTF8(wide({0x4E2D}))), "\xE4\xB8\xAD");
    EXPECT_EQ(toStd(chW2UTF8(wide({0xD83D}))), "\xED\xA0\xBD");
    EXPECT_EQ(toStd(chW2UTF8(wide({}))), "");

    EXPECT_EQ(toStd(simpW2A(wide({0x41, 0x42, 0x143}))), "ABC");
    EXPECT_EQ(units(simpA2W("a\xE9")), (Units{0x61, 0xFFE9}));
}

TEST(DataView, TrailingZerosAndSources)
{
    const char bytes[] = {'a', 'b', 0, 0};
    EXPECT_EQ(toConstStringA(bytes, 4).length(), 2);
    EXPECT_EQ(toStd(toConstStringA(bytes, 4)), "ab");
    EXPECT_TRUE(toConstStringA(nullptr, 5).empty());
    EXPECT_TRUE(toConstStringA(bytes, 0).empty());
    const char zeros[3] = {};
    EXPECT_TRUE(toConstStringA(zeros, 3).empty());

    chObjArray_reference<unsigned char, false, 256, true> arr;
    arr.append(reinterpret_cast<const unsigned char*>("xyz\0"), 4);
    EXPECT_EQ(toStd(toConstStringA(arr)), "xyz");

    msgObject msg;
    msg.ResetExtraData(5, "hi\0\0");
    EXPECT_EQ(toStd(toConstStringA(msg)), "hi");
    EXPECT_TRUE(toConstStringA(msgObject()).empty());

    chTextT<char, 512> text;
    text << chConstStringT<char>("fixed");
    EXPECT_EQ(toStd(toConstStringA(text)), "fixed");
}

TEST(TextBreak, FieldsAndWords)
{
    const struct
    {
        const char* text;
        char sep;
        std::vector<std::string> fields;
    } breaks[] = {
        {"a,,b", ',', {"a", "", "b"}},
        {"", ',', {""}},
        {"a,", ',', {"a", ""}},
        {",", ',', {"", ""}},
        {"abc", ';', {"abc"}},
    };
    for (const auto& c : breaks)
    {
        auto arr = zizTextBreak(c.text, c.sep);
        ASSERT_EQ(arr.size(), static_cast<int>(c.fields.size())) << c.text;
        for (int i = 0; i < arr.size(); ++i)
            EXPECT_EQ(toStd(arr[i]), c.fields[i]) << c.text << " " << i;
    }
    chObjArray_reference<chConstStringT<char>, true, 32, true> arr;
    EXPECT_EQ(zizTextBreak("a,,b", ',', arr), 3);
    EXPECT_EQ(zizTextBreak("a,,b", ',', arr), 6);

    const struct
    {
        const char* text;
        std::vector<std::string> words;
    } words[] = {
        {"  ab\tcd\n", {"ab", "cd"}}, {"", {}}, {" \t\r\n", {}}, {"one", {"one"}}, {"a b  c", {"a", "b", "c"}},
    };
    for (const auto& c : words)
    {
        auto arrWords = zizGetWords(c.text);
        ASSERT_EQ(arrWords.size(), static_cast<int>(c.words.size())) << c.text;
        for (int i = 0; i < arrWords.size(); ++i)
            EXPECT_EQ(toStd(arrWords[i]), c.words[i]);
    }
}

TEST(ConvertDeath, UnsupportedAndContractViolations)
{
    EXPECT_DEATH(chW2A(chConstStringT<unsigned short>(wide({0x41}))), "chW2A for linux comming soon \\.\\.");
    EXPECT_DEATH(chA2W("a"), "chA2W for linux comming soon \\.\\.");
    EXPECT_DEATH(toConstStringA("abc", -1), "lpszEnding >= lpszText && lpszText != NULL");
}
