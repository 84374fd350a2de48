// Byte order, hex dumps, Base16, Base64 (against OpenSSL), quoted strings and rounding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_table.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "_chEncode.h"
#include "zizlib_test_util.h"

namespace
{

} // namespace

TEST(ByteOrder, SwapsAndHostConversions)
{
    unsigned char buf[5] = {1, 2, 3, 4, 5};
    zizSwapBytes(buf, 5);
    EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{5, 4, 3, 2, 1}));
    zizSwapBytes(buf, 1);
    EXPECT_EQ(buf[0], 5);

    // The little-endian target: BE swaps (as htonl does), LE is unchanged.
    EXPECT_EQ(chHost2BE(0x11223344u), htonl(0x11223344u));
    EXPECT_EQ(chHost2BE(static_cast<unsigned short>(0x1122)), htons(0x1122));
    EXPECT_EQ(chHost2LE(0x11223344u), 0x11223344u);
    EXPECT_EQ(chHost2LE(static_cast<unsigned short>(0x1122)), 0x1122);
    EXPECT_EQ(chHost2BE(chHost2BE(0xA1B2C3D4u)), 0xA1B2C3D4u);

    const struct
    {
        unsigned char in, out;
    } bits[] = {{0x01, 0x80}, {0xF0, 0x0F}, {0x00, 0x00}, {0xFF, 0xFF}, {0xA2, 0x45}};
    for (const auto& c : bits)
        EXPECT_EQ(zizSwap8Bit(c.in), c.out) << int(c.in);
}

TEST(HexText, DumpAndReadBack)
{
    const unsigned char b[] = {0x0A, 0xFF};
    EXPECT_EQ(toStd(zizBin2Text(b, 2)), "0A FF ");
    EXPECT_EQ(toStd(zizBin2Text(b, 0)), "");
    const unsigned char b7f = 0x7F;
    EXPECT_EQ(toStd(zizBin2Text(&b7f, 1)), "7F ");
    EXPECT_EQ(toStd(zizBin2Base16(b, 2)), "0AFF");
    EXPECT_EQ(toStd(zizBin2Base16(b, -1)), "");

    const struct
    {
        const char* text;
        Bytes text2bin;
        Bytes base162bin;
    } cases[] = {
        {"0A FF ", {0x0A, 0xFF}, {0x0A, 0xFF}},
        {"0A F", {0x0A}, {0x0A, 0x0F}},
        {"1 2 AB", {0x01, 0x02, 0xAB}, {0x12, 0xAB}},
        {"A B", {0x0A}, {0xAB}},
        {"ABC", {0xAB}, {0xAB, 0x0C}},
        {"", {}, {}},
        {"zz", {}, {}},
        {"ab-cd", {0xAB, 0xCD}, {0xAB, 0xCD}},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(toBytes(zizText2Bin(c.text)), c.text2bin) << c.text;
        EXPECT_EQ(toBytes(zizBase162Bin(c.text)), c.base162bin) << c.text;
    }

    std::mt19937 rng(7);
    Bytes data = randomBytes(rng, 300);
    EXPECT_EQ(toBytes(zizText2Bin(zizBin2Text(data.data(), 300))), data);
    EXPECT_EQ(toBytes(zizBase162Bin(zizBin2Base16(data.data(), 300))), data);

    EXPECT_EQ(zizA2HEX('7'), 7);
    EXPECT_EQ(zizA2HEX('f'), 15);
    EXPECT_EQ(zizA2HEX('F'), 15);
    EXPECT_EQ(zizA2HEX('g'), 255);
}

TEST(HexText, ReadsOnlyTheView)
{
    // A view of the first characters of a longer text stops at its end.
    chConstStringT<char> view("0A0B0C", 3);
    EXPECT_EQ(toBytes(zizBase162Bin(view)), (Bytes{0x0A, 0x00}));
}

TEST(Base64, EncodesAsOpenSsl)
{
    std::mt19937 rng(42);
    for (int n = 0; n <= 70; ++n)
    {
        Bytes data = randomBytes(rng, n);
        std::string expected(4 * ((n + 2) / 3) + 1, '\0');
        int nOut = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&expected[0]), data.data(), n);
        expected.resize(nOut);
        chReferenceStringT<char> ours = zizBin2Base64(data.data(), n);
        ASSERT_EQ(toStd(ours), expected) << n;
        EXPECT_EQ(toBytes(zizBase642Bin(ours)), data) << n;
    }
}

TEST(Base64, DecodesLikeTheTable)
{
    const struct
    {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"YWJj", "abc"},  {"YWI=", "ab"}, {"YQ==", "a"},      {"YWI", "ab"},          {"YW I=", "ab"},
        {"Y", ""},        {"", ""},       {"YWJj\nYWJj", "abcabc"}, {"YQ==YWJj", "a"}, {"*Y-Q", "a"},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        Bytes expected(c.bytes, c.bytes + strlen(c.bytes));
        EXPECT_EQ(toBytes(zizBase642Bin(c.text)), expected) << c.text;
    }
    EXPECT_EQ(toStd(zizBin2Base64("abc", 3)), "YWJj");
    EXPECT_EQ(toStd(zizBin2Base64("ab", 2)), "YWI=");
    EXPECT_EQ(toStd(zizBin2Base64("a", 1)), "YQ==");
    EXPECT_EQ(toStd(zizBin2Base64("a", 0)), "");
    EXPECT_EQ(zizBase64Index('A'), 0);
    EXPECT_EQ(zizBase64Index('/'), 63);
    EXPECT_EQ(zizBase64Index('='), 255);
}

TEST(Base64, DecodesWhatOpenSslWrites)
{
    std::mt19937 rng(3);
    for (int n = 1; n <= 64; n += 3)
    {
        Bytes data = randomBytes(rng, n);
        std::string text(4 * ((n + 2) / 3) + 1, '\0');
        text.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), data.data(), n));
        EXPECT_EQ(toBytes(zizBase642Bin(chConstStringT<char>(text.c_str()))), data) << n;
    }
}

// Decoding takes whole groups of characters at once where it can: a skipped
// character or a '=' at any place, inside a group or between groups, must
// give what the one-character-at-a-time reading gives.
TEST(Base64, ForeignCharactersAndPaddingAtEveryPlace)
{
    std::mt19937 rng(7);
    const Bytes data = randomBytes(rng, 48);
    const std::string text = toStd(zizBin2Base64(data.data(), 48));
    ASSERT_EQ(text.size(), 64u);
    for (const char* foreign : {"\n", "\r\n", "*", " \t "})
    {
        for (size_t at = 0; at <= text.size(); ++at)
        {
            SCOPED_TRACE(std::string("foreign at ") + std::to_string(at));
            const std::string spoiled = text.substr(0, at) + foreign + text.substr(at);
            EXPECT_EQ(toBytes(zizBase642Bin(chConstStringT<char>(spoiled.c_str()))), data);
        }
    }
    for (size_t at = 0; at <= text.size(); ++at)
    {
        SCOPED_TRACE(std::string("'=' at ") + std::to_string(at));
        const std::string cut = text.substr(0, at) + "=" + text.substr(at);
        // The characters before the '=' decode as a text of that length.
        const size_t nBytes = at / 4 * 3 + (at % 4 == 2 ? 1 : at % 4 == 3 ? 2 : 0);
        EXPECT_EQ(toBytes(zizBase642Bin(chConstStringT<char>(cut.c_str()))),
                  Bytes(data.begin(), data.begin() + static_cast<long>(nBytes)));
    }
}

TEST(QuotedString, WritesEscapes)
{
    const unsigned char in[] = {'a', '\t', '"', 0x01, 0xFF};
    chReferenceStringT<char> quoted = toQuotaString(in, 5);
    EXPECT_EQ(toStd(quoted), "\"a\\t\\\"\\x01\\xFF\"");
    EXPECT_EQ(quoted.length(), 15);
    EXPECT_EQ(toStd(fromQuotaString(quoted)), std::string(reinterpret_cast<const char*>(in), 5));
    EXPECT_EQ(toStd(toQuotaString("", 0)), "\"\"");
    EXPECT_EQ(toStd(toQuotaString("\\\r\n\x7f", 4)), "\"\\\\\\r\\n\x7f\"");
}

TEST(QuotedString, RoundTripsEveryByteButZero)
{
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    EXPECT_EQ(toStd(fromQuotaString(toQuotaString(all.data(), static_cast<int>(all.size())))), all);
}

TEST(QuotedString, PopsTheFirstAndLeavesTheRest)
{
    chConstStringT<char> view("\"one\",\"two\"");
    EXPECT_EQ(toStd(view.popupQuotaString()), "one");
    EXPECT_EQ(std::string(view.c_ptr(), view.length()), ",\"two\"");
    view += 1;
    EXPECT_EQ(toStd(view.popupQuotaString()), "two");
    EXPECT_TRUE(view.empty());
}

TEST(QuotedString, ReadsLenientEscapes)
{
    const struct
    {
        const char* text;
        std::string contents;
        bool warns;
    } cases[] = {
        {"\"\\x4g\"", std::string("\x04g"), false},
        {"\"\\X41\\x4A\"", "AJ", false},
        {"\"\\xg\"", "g", true},
        {"\"\\q\\\\\\\"\"", "q\\\"", false},
        {"\"a\\nb\\rc\\td\"", "a\nb\rc\td", false},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        testing::internal::CaptureStderr();
        chReferenceStringT<char> out = fromQuotaString(c.text);
        std::string strErr = testing::internal::GetCapturedStderr();
        EXPECT_EQ(toStd(out), c.contents) << c.text;
        EXPECT_EQ(strErr.find("\\xg") != std::string::npos, c.warns) << c.text << strErr;
    }
}

TEST(QuotedString, IncompleteTextFromOutsideIsRefusedWithoutAbort)
{
    // Each text lacks a closing quote inside the view (or an opening one).
    const char* cases[] = {"", "\"", "abc", "\"abc", "\"abc\\\"", "\"ab\\x4", "\"a\\"};
    for (const char* text : cases)
    {
        chConstStringT<char> view(text);
        const char* pBefore = view.c_ptr();
        testing::internal::CaptureStderr();
        chReferenceStringT<char> out = view.popupQuotaString();
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(out.empty()) << text;
        EXPECT_EQ(view.c_ptr(), pBefore) << text;
    }
    // The closing quote must lie inside the view, not behind it.
    chConstStringT<char> cut("\"ab\"", 3);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cut.popupQuotaString().empty());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cut.length(), 3);
}

TEST(Rounding, StepsAndRanges)
{
    const struct
    {
        double x, mod, floor, ceil;
    } steps[] = {
        {7.0, 2.5, 5.0, 7.5}, {-2.5, 1.0, -3.0, -2.0}, {5.0, 2.5, 5.0, 5.0}, {-7.0, 2.5, -7.5, -5.0}, {0.0, 3.0, 0.0, 0.0},
    };
    for (const auto& s : steps)
    {
        EXPECT_DOUBLE_EQ(mathFloor(s.x, s.mod), s.floor) << s.x;
        EXPECT_DOUBLE_EQ(mathCeil(s.x, s.mod), s.ceil) << s.x;
    }
    EXPECT_DOUBLE_EQ(mathNear(7.0, 2.5, 1.25), 7.5);
    EXPECT_DOUBLE_EQ(mathNear(6.0, 2.5, 1.25), 5.0);
    EXPECT_EQ(mathFloor(-0.5), -1);
    EXPECT_EQ(mathFloor(2.0), 2);
    EXPECT_EQ(mathFloor(2.7), 2);
    EXPECT_DOUBLE_EQ(mathCeil(-0.5), 0.0);
    EXPECT_DOUBLE_EQ(mathCeil(2.1), 3.0);
    EXPECT_DOUBLE_EQ(mathCeil(2.0), 2.0);
    EXPECT_EQ(mathRound(2.5, 0.5), 3);
    EXPECT_EQ(mathRound(-2.5, 0.5), -2);
    EXPECT_EQ(mathRound(2.49, 0.5), 2);
}

TEST(EncodeDeath, CallerContractsAreFatal)
{
    const struct
    {
        const char* what;
        void (*call)();
    } cases[] = {
        {"pBuffer != NULL && nCount > 0", [] { zizSwapBytes(nullptr, 4); }},
        {"pBuffer != NULL && nCount > 0", [] {
             char c = 0;
             zizSwapBytes(&c, 0);
         }},
        {"mod > 0.0", [] { mathFloor(1.0, 0.0); }},
        {"mod > 0.0", [] { mathCeil(1.0, -1.0); }},
        {"mod > 0.0 && dRange > 0.0 && dRange < mod", [] { mathNear(1.0, 1.0, 1.0); }},
        {"dRange > 0.0 && dRange < 1.0", [] { mathRound(1.0, 1.0); }},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_DEATH(c.call(), testing::HasSubstr(c.what)) << c.what;
    }
}
