// Argument serialisation: golden bytes, round trips of records and lists, and
// broken buffers from outside reported to the reader instead of ending the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_table.h"

#include <cstring>
#include <string>
#include <vector>

#include "_chByteCollecter.h"
#include "zizlib_test_util.h"

namespace
{
// The records' functions below would hide the library's overloads.
using ::Byte2Object;
using ::byteof;
using ::Object2Byte;

// The last element, read without write access.
template <class L> auto lastOf(const L& list)
{
    const auto it = list.tail();
    return *it;
}

enum LayoutType
{
    LayoutFree = 0,
    LayoutGrid = 7,
};

// A record of another module: three functions built from its fields'.
struct LayoutWindow
{
    int nId = 0;
    chRect rect;
    int nZOrder = 0;
    LayoutType eType = LayoutFree;
    bool operator==(const LayoutWindow& o) const
    {
        return nId == o.nId && rect == o.rect && nZOrder == o.nZOrder && eType == o.eType;
    }
};

int byteof(const LayoutWindow& w)
{
    return byteof(w.nId) + byteof(w.rect) + byteof(w.nZOrder) + byteof(w.eType);
}
unsigned char* Object2Byte(unsigned char* p, const LayoutWindow& w)
{
    p = Object2Byte(p, w.nId);
    p = Object2Byte(p, w.rect);
    p = Object2Byte(p, w.nZOrder);
    return Object2Byte(p, w.eType);
}
const unsigned char* Byte2Object(const unsigned char* p, LayoutWindow& w)
{
    p = Byte2Object(p, w.nId);
    p = Byte2Object(p, w.rect);
    p = Byte2Object(p, w.nZOrder);
    return Byte2Object(p, w.eType);
}

struct MakeCallData
{
    bool bVideo = false;
    int nAccount = 0;
    chReferenceStringT<char> strUri;
    chObjList_stack<LayoutWindow, 16> listWindows;
};

int byteof(const MakeCallData& d)
{
    return byteof(d.bVideo) + byteof(d.nAccount) + byteof(d.strUri) + byteof(d.listWindows);
}
unsigned char* Object2Byte(unsigned char* p, const MakeCallData& d)
{
    p = Object2Byte(p, d.bVideo);
    p = Object2Byte(p, d.nAccount);
    p = Object2Byte(p, d.strUri);
    return Object2Byte(p, d.listWindows);
}
const unsigned char* Byte2Object(const unsigned char* p, MakeCallData& d)
{
    p = Byte2Object(p, d.bVideo);
    p = Byte2Object(p, d.nAccount);
    p = Byte2Object(p, d.strUri);
    return Byte2Object(p, d.listWindows);
}

Bytes collected(const chByteCollecter& c)
{
    return Bytes(c.data(), c.data() + c.size());
}

MakeCallData sampleRecord()
{
    MakeCallData d;
    d.bVideo = true;
    d.nAccount = -3;
    d.strUri = "sip:alice@example.org";
    LayoutWindow w;
    w.nId = 9;
    w.rect = chRect(1, 2, 300, 400);
    w.nZOrder = 2;
    w.eType = LayoutGrid;
    *d.listWindows.alloc_push_back() = w;
    w.nId = 10;
    w.rect = chRect(-5, -6, 7, 8);
    *d.listWindows.alloc_push_back() = w;
    return d;
}
} // namespace

TEST(ByteFormat, GoldenBytesOfEachType)
{
    const int n = 1;
    const bool b = true;
    const char ch = 'A';
    const unsigned long ul = 0x0102030405060708UL;
    const double d = 1.0;
    const chConstStringT<char> str("ab");
    const chReferenceStringT<char> empty;
    const chRect rect(1, -1, 256, 2);
    const LayoutType e = LayoutGrid;
    const int nBytes = byteof(n) + byteof(b) + byteof(ch) + byteof(ul) + byteof(d) + byteof(str) + byteof(empty) +
                       byteof(rect) + byteof(e);
    ASSERT_EQ(nBytes, 4 + 1 + 1 + 8 + 8 + 6 + 4 + 16 + 4);

    chByteCollecter c(nBytes);
    c << n << b << ch << ul << d << str << empty << rect << e;
    const Bytes expected = {
        0x01, 0x00, 0x00, 0x00,                         // int 1
        0x01,                                           // true
        'A',                                            // char
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, // unsigned long
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, // double 1.0
        0x02, 0x00, 0x00, 0x00, 'a',  'b',              // text "ab"
        0x00, 0x00, 0x00, 0x00,                         // empty text
        0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, // left, top
        0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, // right, bottom
        0x07, 0x00, 0x00, 0x00,                         // enumeration
    };
    EXPECT_EQ(collected(c), expected);
    EXPECT_EQ(c.size(), nBytes);
}

TEST(ByteFormat, CommandRoundTripInOrder)
{
    const MakeCallData in = sampleRecord();
    const chConstStringT<char> name("h323_call_accept");
    chObjList_reference<int, 16, true> ids;
    ids.push_back(5);
    ids.push_back(-1);
    chObjList_reference<chReferenceStringT<char>, 32, true> names;
    names.push_back("cam 1");
    names.push_back("");
    const int nSize = byteof(name) + byteof(in) + byteof(ids) + byteof(names) + byteof(2.5);

    chByteCollecter c(nSize);
    c << name << in << ids << names << 2.5;
    ASSERT_EQ(c.size(), nSize);

    chByteBrusher r(c.data(), c.size());
    chReferenceStringT<char> strName;
    MakeCallData out;
    chObjList_reference<int, 16, true> idsOut;
    idsOut.push_back(77); // replaced, not appended to
    chObjList_reference<chReferenceStringT<char>, 32, true> namesOut;
    double dOut = 0;
    r >> strName >> out >> idsOut >> namesOut >> dOut;
    EXPECT_FALSE(r.isBroken());
    EXPECT_EQ(r.remain(), 0);
    EXPECT_EQ(toStd(strName), "h323_call_accept");
    EXPECT_EQ(out.bVideo, in.bVideo);
    EXPECT_EQ(out.nAccount, in.nAccount);
    EXPECT_EQ(toStd(out.strUri), toStd(in.strUri));
    ASSERT_EQ(out.listWindows.size(), 2);
    EXPECT_EQ(out.listWindows.front(), in.listWindows.front());
    EXPECT_EQ(lastOf(out.listWindows), lastOf(in.listWindows));
    ASSERT_EQ(idsOut.size(), 2);
    EXPECT_EQ(idsOut.front(), 5);
    EXPECT_EQ(lastOf(idsOut), -1);
    ASSERT_EQ(namesOut.size(), 2);
    EXPECT_EQ(toStd(namesOut.front()), "cam 1");
    EXPECT_TRUE(lastOf(namesOut).empty());
    EXPECT_EQ(dOut, 2.5);
}

TEST(ByteFormat, CallerBufferAndRawAppend)
{
    unsigned char buf[8] = {};
    chByteCollecter c(buf, sizeof(buf));
    c.append("xy", 2) << static_cast<unsigned int>(0xAABBCCDDu);
    EXPECT_EQ(c.data(), buf);
    EXPECT_EQ(c.size(), 6);
    EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{'x', 'y', 0xDD, 0xCC, 0xBB, 0xAA}));
}

TEST(ByteFormat, EmptyTextAndListTakeFourBytes)
{
    chByteCollecter c(8);
    c << chConstStringT<char>("") << chObjList_reference<int, 16, true>();
    EXPECT_EQ(collected(c), Bytes(8, 0));

    chByteBrusher r(c.data(), c.size());
    chReferenceStringT<char> str("old");
    chObjList_reference<int, 16, true> list;
    list.push_back(1);
    r >> str;
    EXPECT_EQ(r.remain(), 4);
    r >> list;
    EXPECT_TRUE(str.empty());
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(r.isBroken());
}

TEST(ByteFormat, TextIsCutAtAZeroByte)
{
    const unsigned char buf[] = {5, 0, 0, 0, 'a', 'b', 0, 'c', 'd', 0x2A, 0, 0, 0};
    chByteBrusher r(buf, sizeof(buf));
    chReferenceStringT<char> str;
    int n = 0;
    r >> str >> n;
    EXPECT_EQ(toStd(str), "ab");
    EXPECT_EQ(n, 42); // all five text bytes were consumed
    EXPECT_FALSE(r.isBroken());
}

TEST(ByteFormat, TextLengthLimit)
{
    const int nLimit = 2 * 1024 * 1024;
    std::string big(nLimit, 'x');
    std::vector<unsigned char> buf(4 + nLimit + 1);
    memcpy(buf.data(), &nLimit, 4);
    memcpy(buf.data() + 4, big.data(), nLimit);
    {
        chByteBrusher r(buf.data(), 4 + nLimit);
        chReferenceStringT<char> str;
        r >> str;
        EXPECT_FALSE(r.isBroken());
        EXPECT_EQ(str.length(), nLimit);
    }
    for (int nLength : {nLimit + 1, -1})
    {
        memcpy(buf.data(), &nLength, 4);
        chByteBrusher r(buf.data(), static_cast<int>(buf.size()));
        chReferenceStringT<char> str("old");
        testing::internal::CaptureStderr();
        r >> str;
        std::string strErr = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(r.isBroken()) << nLength;
        EXPECT_TRUE(str.empty());
        EXPECT_THAT(strErr, testing::HasSubstr("len >= 0 && len <= 2 * 1024 * 1024"));
    }
}

TEST(ByteFormat, EveryTruncationIsReportedNotRead)
{
    const MakeCallData in = sampleRecord();
    chByteCollecter c(byteof(in) + 4);
    c << in << 123;
    // Each cut copy lies in a heap block of exactly its size: any read past
    // it would be caught by the address sanitizer.
    for (int nCut = 0; nCut < c.size(); ++nCut)
    {
        std::vector<unsigned char> cut(c.data(), c.data() + nCut);
        chByteBrusher r(cut.data(), nCut);
        MakeCallData out;
        int nTail = -1;
        testing::internal::CaptureStderr();
        r >> out >> nTail;
        std::string strErr = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(r.isBroken()) << nCut;
        EXPECT_EQ(nTail, 0) << nCut; // a read after the break gives the default
        EXPECT_EQ(r.remain(), 0);
        EXPECT_THAT(strErr, testing::HasSubstr("m_pDataBegin <= m_pDataEnd"));
        // Reported once per buffer.
        EXPECT_EQ(strErr.find("broken buffer"), strErr.rfind("broken buffer")) << strErr;
    }
}

TEST(ByteFormat, HugeListCountStopsAtTheBufferEnd)
{
    const int nCount = 0x7FFFFFFF;
    unsigned char buf[12];
    memcpy(buf, &nCount, 4);
    memset(buf + 4, 1, 8);
    chByteBrusher r(buf, sizeof(buf));
    chObjList_stack<int, 16> list;
    testing::internal::CaptureStderr();
    r >> list;
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.isBroken());
    EXPECT_LE(list.size(), 3);
}

TEST(ByteFormat, NullOrNegativeBufferIsBroken)
{
    testing::internal::CaptureStderr();
    chByteBrusher r1(nullptr, 4);
    chByteBrusher r2("abcd", -1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r1.isBroken());
    EXPECT_TRUE(r2.isBroken());
    int n = 5;
    r1 >> n;
    EXPECT_EQ(n, 0);

    chByteBrusher r3(nullptr, 0);
    EXPECT_FALSE(r3.isBroken());
    testing::internal::CaptureStderr();
    r3 >> n;
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r3.isBroken());
}

TEST(ByteFormat, NestedBrushersKeepTheirOwnBounds)
{
    // A record whose reader opens its own brusher over an inner buffer.
    chByteCollecter inner(8);
    inner << 1 << 2;
    chByteBrusher outer(inner.data(), 4);
    int a = 0, b = 0, c = 0;
    outer >> a;
    {
        chByteBrusher nested(inner.data(), 8);
        nested >> b >> c;
        EXPECT_FALSE(nested.isBroken());
    }
    EXPECT_FALSE(outer.isBroken());
    EXPECT_EQ(a + b + c, 1 + 1 + 2);
}

TEST(ByteFormatDeath, OwnCallersMistakesAreFatal)
{
    const struct
    {
        const char* what;
        void (*call)();
    } cases[] = {
        {"m_pDataBegin <= m_pDataEnd", [] {
             chByteCollecter c(4);
             c << 1 << 'x';
         }},
        {"m_pDataBegin <= m_pDataEnd", [] {
             chByteCollecter c(5);
             c << chConstStringT<char>("ab");
         }},
        {"m_pDataBegin <= m_pDataEnd", [] {
             chByteCollecter c(2);
             c.append("abc", 3);
         }},
        {"pData != NULL", [] { chByteCollecter c(nullptr, 4); }},
        // Outside a brusher nobody can be told: a bad length is a defect of the caller.
        {"len >= 0 && len <= 2 * 1024 * 1024", [] {
             const int nBad = -1;
             chReferenceStringT<char> str;
             Byte2Object(reinterpret_cast<const unsigned char*>(&nBad), str);
         }},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_DEATH(c.call(), testing::HasSubstr(c.what)) << c.what;
    }
}
