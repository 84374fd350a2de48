// The reference-counted string: blocks, capacity, copying text in, appending
// and formatting, with sources inside the string's own block.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ZIZXmlObject.h"
#include "_chConvert.h"
#include "_chString.h"
#include "_chStringCompare.h"

namespace
{
int capacityOf(const chReferenceStringT<char>& s)
{
    return s.getStringData() ? s.getStringData()->m_nCapacity : 0;
}
} // namespace

TEST(RefString, DefaultHasNoBlock)
{
    chReferenceStringT<char> s;
    EXPECT_EQ(s.c_str(), szNULL);
    EXPECT_EQ(s.length(), 0);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.getStringData(), nullptr);
}

TEST(RefString, CapacityGrowsInStepsOf16InPlace)
{
    chReferenceStringT<char> s;
    s += 'a';
    EXPECT_EQ(capacityOf(s), 16);
    for (int i = 0; i < 15; ++i)
        s += 'b';
    EXPECT_EQ(capacityOf(s), 16);
    s += 'c';
    EXPECT_EQ(capacityOf(s), 32);
    EXPECT_EQ(s.length(), 17);
    s += '\0';
    EXPECT_EQ(s.length(), 17);
}

// An owned block that grows takes at least half its capacity again, so that
// text appended piece by piece is not copied over and over; a request beyond
// that gets its own rounded size.
TEST(RefString, OwnedBlockGrowsByHalfItsCapacity)
{
    chReferenceStringT<char> s;
    s.GetBuffer(160);
    ASSERT_EQ(capacityOf(s), 160);
    s.GetBuffer(161);
    EXPECT_EQ(capacityOf(s), 240);
    s.GetBuffer(1000);
    EXPECT_EQ(capacityOf(s), 1008);
    chReferenceStringT<char> appended;
    int nGrowths = 0;
    for (int i = 0, nLast = 0; i < 100000; ++i)
    {
        appended += 'x';
        nGrowths += capacityOf(appended) != nLast;
        nLast = capacityOf(appended);
    }
    EXPECT_EQ(appended.length(), 100000);
    EXPECT_LE(nGrowths, 30) << "100,000 characters appended one by one";
}

TEST(RefString, CountedConstruction)
{
    EXPECT_STREQ(chReferenceStringT<char>("abc", 5).c_str(), "abc");
    EXPECT_EQ(chReferenceStringT<char>("abc", 5).length(), 3);
    EXPECT_STREQ(chReferenceStringT<char>("abc", 2).c_str(), "ab");
    EXPECT_STREQ(chReferenceStringT<char>('x', 3).c_str(), "xxx");
}

TEST(RefString, ClearKeepsOwnedCapacityAndSparesSharers)
{
    chReferenceStringT<char> s("some text that is long");
    int nCap = capacityOf(s);
    s.Clear();
    EXPECT_EQ(capacityOf(s), nCap);
    EXPECT_EQ(s.length(), 0);
    s = "shared";
    chReferenceStringT<char> t(s);
    s.Clear();
    EXPECT_STREQ(t.c_str(), "shared");
    EXPECT_EQ(s.getStringData(), nullptr);
}

TEST(RefString, WritesThroughBufferAndIndexMarkLengthStale)
{
    chReferenceStringT<char> s("hello");
    s[2] = '\0';
    EXPECT_EQ(s.length(), 2);
    char* p = s.GetBufferSetLength(8);
    EXPECT_EQ(p[0], '\0');
    strcpy(p, "1234");
    EXPECT_EQ(s.length(), 4);
}

// Copy, append and format whose source lies inside the target's own block:
// owned or shared, with or without growing.
TEST(RefStringOverlap, CopyTextFromOwnBlock)
{
    chReferenceStringT<char> s("abcdef");
    s.CopyTextFrom(s.c_str() + 2, -1);
    EXPECT_STREQ(s.c_str(), "cdef");
    EXPECT_EQ(s.length(), 4);

    s = "abcdefgh";
    s.CopyTextFrom(s.c_str() + 1, 100); // count larger than the block: grows after the move
    EXPECT_STREQ(s.c_str(), "bcdefgh");
    EXPECT_GE(capacityOf(s), 100);

    s = "abcdef";
    chReferenceStringT<char> other(s);
    s.CopyTextFrom(s.c_str() + 3, -1); // shared block
    EXPECT_STREQ(s.c_str(), "def");
    EXPECT_STREQ(other.c_str(), "abcdef");

    s = "abcdef";
    s.CopyTextFrom(s.c_str(), 2); // own text, shorter: a cut
    EXPECT_STREQ(s.c_str(), "ab");
}

TEST(RefStringOverlap, AppendOwnText)
{
    chReferenceStringT<char> s("0123456789abcde"); // 15 characters, capacity 16
    s.AppendTextFrom(s.c_str(), -1);               // grows the block it reads from
    EXPECT_STREQ(s.c_str(), "0123456789abcde0123456789abcde");
    chReferenceStringT<char> t(s);
    s.append(chConstStringT<char>(s));
    EXPECT_EQ(s.length(), 60);
    EXPECT_EQ(t.length(), 30);
    s = "xy";
    s << chConstStringT<char>(s.c_str() + 1);
    EXPECT_STREQ(s.c_str(), "xyy");
}

TEST(RefStringOverlap, FormatWithOwnTextAsArgument)
{
    chReferenceStringT<char> s("abc");
    s.Format("[%s|%s]", s.c_str(), s.c_str() + 1);
    EXPECT_STREQ(s.c_str(), "[abc|bc]");
    chReferenceStringT<char> shared(s);
    s.Format("%s%s", s.c_str(), shared.c_str());
    EXPECT_STREQ(s.c_str(), "[abc|bc][abc|bc]");
    EXPECT_STREQ(shared.c_str(), "[abc|bc]");
}

TEST(RefStringFormat, LimitIsReportedAndOutputCut)
{
    std::string strFit(40960, 'f');
    chReferenceStringT<char> s;
    s.Format("%s", strFit.c_str());
    EXPECT_EQ(s.length(), 40960);
    EXPECT_EQ(capacityOf(s), 40960);

    std::string strLong(40961, 'l');
    testing::internal::CaptureStderr();
    s.Format("%s", strLong.c_str());
    std::string strErr = testing::internal::GetCapturedStderr();
    EXPECT_NE(strErr.find("nActualSize <= nMaxLen && nActualSize >= 0"), std::string::npos);
    EXPECT_EQ(s.length(), 40960);
    EXPECT_EQ(capacityOf(s), 40960);
    EXPECT_EQ(std::string(s.c_str()), strLong.substr(0, 40960));
}

// A formatted number kept in a record (the phone book writes one per
// attribute) holds room for its text, not for the longest text allowed.
TEST(RefStringFormat, BlockFitsTheTextMade)
{
    EXPECT_EQ(capacityOf(fmtString<char>("%u", 7u)), 16);
    chReferenceStringT<char> s;
    s.Format("%s-%d", "abcdefghijklmnopqrstuvwxyz", 12345);
    EXPECT_EQ(capacityOf(s), 32);
    EXPECT_STREQ(s.c_str(), "abcdefghijklmnopqrstuvwxyz-12345");
}

TEST(RefStringFormat, ShorterFormatLeavesNothingOfEarlierText)
{
    chReferenceStringT<char> s;
    s.Format("%s", "a long text first");
    s.Format("%d", 7);
    s += '!';
    EXPECT_STREQ(s.c_str(), "7!");
    s.Format("%s", "");
    EXPECT_TRUE(s.empty());
    s.Format("x");
    s.FormatV("", nullptr);
    EXPECT_TRUE(s.empty());
    EXPECT_STREQ(fmtString<char>("%d-%s", 7, "x").c_str(), "7-x");
    EXPECT_TRUE(fmtString<char>(nullptr).empty());
}

TEST(RefString, ComparisonsAgainstViews)
{
    chReferenceStringT<char> s("abc");
    EXPECT_TRUE(s == "abc");
    EXPECT_TRUE(s != "abd");
    EXPECT_TRUE(s < "abd");
    EXPECT_TRUE(s < "abcd");
    EXPECT_FALSE(s < "ab");
    EXPECT_TRUE(chReferenceStringT<char>("ab") < chConstStringT<char>(s)); // shorter at the same... text
    // Two reference strings compare by their text, not by their blocks.
    const chReferenceStringT<char> same("abc");
    const chReferenceStringT<char> shared(s);
    EXPECT_TRUE(s == same);
    EXPECT_FALSE(s != same);
    EXPECT_TRUE(same == shared);
    EXPECT_TRUE(s != chReferenceStringT<char>("abd"));
    EXPECT_FALSE(s == chReferenceStringT<char>("ab"));
}

TEST(RefString16, SubsetWorks)
{
    chReferenceStringT<unsigned short> w;
    w += (unsigned short)0x4E2D;
    w << (unsigned short)'a';
    EXPECT_EQ(w.length(), 2);
    chReferenceStringT<unsigned short> w2(w);
    w2 += (unsigned short)'b';
    EXPECT_EQ(w.length(), 2);
    EXPECT_EQ(w2.length(), 3);
    chConstStringT<unsigned short> v(w2);
    EXPECT_EQ(v.length(), 3);
    EXPECT_EQ(v.c_ptr()[0], 0x4E2D);
    EXPECT_EQ(w2.getStringData()->m_nReferenceCount, 2);
}

// An empty run that ends exactly at the end of its heap buffer: no byte
// behind it is read (AddressSanitizer reports any such read).
TEST(RefStringBounds, EmptyRunAtTheEndOfABuffer)
{
    const std::string strEscaped = "&gt;";
    std::unique_ptr<char[]> pExact(new char[strEscaped.size()]);
    memcpy(pExact.get(), strEscaped.data(), strEscaped.size());
    const char* pEnd = pExact.get() + strEscaped.size();

    chReferenceStringT<char> strAppend("x");
    strAppend.AppendTextFrom(pEnd, 0);
    EXPECT_EQ(std::string(strAppend.c_str()), "x");
    chReferenceStringT<char> strCopy("y");
    strCopy.CopyTextFrom(pEnd, 0);
    EXPECT_TRUE(strCopy.empty());
    // The XML text decoder ends such an unterminated text with an empty run.
    const chConstStringT<char> decoded =
        xmlXMLPhrase2Text(phraseConstStringA(chConstStringT<char>(pExact.get(), pEnd)));
    EXPECT_EQ(std::string(decoded.c_ptr(), (size_t)decoded.length()), ">");

    // The rest of a view over outside bytes that end in a zero byte.
    const char bytes[] = {'a', 'b', '\0'};
    const chConstStringT<char> whole(bytes, bytes + sizeof(bytes));
    const chConstStringT<char> rest = whole + 1;
    EXPECT_EQ(rest.length(), 2);
    EXPECT_EQ(rest.c_ptr(), bytes + 1);
}

// Peer text in a log line: control bytes and the backslash escaped, long
// text cut.
TEST(PrintableText, EscapesControlBytes)
{
    struct
    {
        std::string strIn;
        int nMax;
        const char* lpszOut;
    } cases[] = {
        {"plain text", 256, "plain text"},
        {"a\r\nX-Evil: 1", 256, "a\\x0d\\x0aX-Evil: 1"},
        {std::string("\x1b[2J\0z\x7f", 7), 256, "\\x1b[2J\\x00z\\x7f"},
        {"back\\slash", 256, "back\\x5cslash"},
        {"\xc3\xa4", 256, "\xc3\xa4"},
        {"abcdef", 3, "abc..."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lpszOut);
        const chConstStringT<char> strIn(c.strIn.data(), c.strIn.data() + c.strIn.size());
        EXPECT_EQ(std::string(zizPrintableText(strIn, c.nMax).c_str()), c.lpszOut);
    }
}
