// RTCP packets we build, checked byte by byte against the RFC layouts, and
// the parser's handling of what a peer may send.
#include <gtest/gtest.h>

#include <vector>

#include "rtcp_packet.h"
#include "test_table.h"

using namespace rtptrans;
using Bytes = std::vector<uint8_t>;

TEST(RtcpBuild, GenericNackPacksPidAndBitMask)
{
    // 101 and 103 fall in 100's mask; 117 is 17 away and starts a new pair.
    const uint16_t list[] = {100, 101, 103, 116, 117, 118};
    Bytes out;
    AppendNack(out, 0x11223344, 0x55667788, list, std::size(list));
    const Bytes expected = {0x81, 205, 0x00, 0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                            0x00, 100,  0x80, 0x05, 0x00, 117,  0x00, 0x01};
    EXPECT_EQ(out, expected);
    RtcpParsed p;
    ASSERT_TRUE(ParseRtcp(out.data(), out.size(), p));
    EXPECT_EQ(p.nacks, (std::vector<uint16_t>{100, 101, 103, 116, 117, 118}));
    EXPECT_EQ(p.nackMediaSsrc, 0x55667788u);
}

TEST(RtcpBuild, NackAcrossSequenceWrap)
{
    const uint16_t list[] = {65535, 0, 1};
    Bytes out;
    AppendNack(out, 1, 2, list, 3);
    RtcpParsed p;
    ASSERT_TRUE(ParseRtcp(out.data(), out.size(), p));
    EXPECT_EQ(out.size(), 16u) << "one PID/BLP pair";
    EXPECT_EQ(p.nacks, (std::vector<uint16_t>{65535, 0, 1}));
}

TEST(RtcpBuild, PliAndFirLayouts)
{
    Bytes pli, fir;
    AppendPli(pli, 0x01020304, 0x0a0b0c0d);
    AppendFir(fir, 0x01020304, 0x0a0b0c0d, 7);
    EXPECT_EQ(pli, (Bytes{0x81, 206, 0, 2, 1, 2, 3, 4, 0x0a, 0x0b, 0x0c, 0x0d}));
    EXPECT_EQ(fir, (Bytes{0x84, 206, 0, 4, 1, 2, 3, 4, 0, 0, 0, 0, 0x0a, 0x0b, 0x0c, 0x0d, 7, 0, 0, 0}));
    RtcpParsed p;
    ASSERT_TRUE(ParseRtcp(pli.data(), pli.size(), p));
    EXPECT_TRUE(p.pli);
    ASSERT_TRUE(ParseRtcp(fir.data(), fir.size(), p));
    EXPECT_TRUE(p.fir);
}

TEST(RtcpBuild, RembExponentMantissa)
{
    Bytes out;
    AppendRemb(out, 0x01020304, 1000000, {0xaabbccdd});
    // 1 000 000 does not fit 18 bits: exponent 2, mantissa 250 000.
    ASSERT_EQ(out.size(), 24u);
    EXPECT_EQ(out[16], 1) << "number of SSRCs";
    EXPECT_EQ(out[17] >> 2, 2) << "exponent";
    const uint32_t mantissa = (uint32_t(out[17] & 3) << 16) | uint32_t(out[18]) << 8 | out[19];
    EXPECT_EQ(mantissa, 250000u);

    const struct
    {
        uint64_t rate;
        uint64_t readBack;
    } cases[] = {{0, 0}, {262143, 262143}, {262144, 262144}, {1000001, 1000000}, {40000000000ULL, 39999766528ULL}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        Bytes b;
        AppendRemb(b, 1, c.rate, {2});
        RtcpParsed p;
        ASSERT_TRUE(ParseRtcp(b.data(), b.size(), p));
        ASSERT_TRUE(p.rembBitrate.has_value());
        EXPECT_EQ(*p.rembBitrate, c.readBack);
    }
}

TEST(RtcpBuild, AppPadsDataAndKeepsName)
{
    const uint8_t data[] = {1, 2, 3, 4, 5};
    Bytes out;
    AppendApp(out, 0x01020304, 3, 0x52415251 /* "RARQ" */, data, sizeof(data));
    EXPECT_EQ(out, (Bytes{0x83, 204, 0, 4, 1, 2, 3, 4, 'R', 'A', 'R', 'Q', 1, 2, 3, 4, 5, 0, 0, 0}));
    RtcpParsed p;
    ASSERT_TRUE(ParseRtcp(out.data(), out.size(), p));
    ASSERT_EQ(p.apps.size(), 1u);
    EXPECT_EQ(p.apps[0].subType, 3);
    EXPECT_EQ(p.apps[0].name, 0x52415251u);
    EXPECT_EQ(p.apps[0].data.size(), 8u) << "the receiver sees the padded length";
}

TEST(RtcpBuild, SenderReportRoundTripWithNegativeLoss)
{
    RtcpReportBlock b;
    b.ssrc = 9;
    b.fractionLost = 64;
    b.cumulativeLost = -3; // duplicates can make it negative
    b.extendedHighestSeq = 0x00012345;
    b.jitter = 77;
    b.lastSr = 0x11112222;
    b.delaySinceLastSr = 65536;
    Bytes out;
    AppendSenderReport(out, 5, RtcpSenderInfo{1, 2, 3, 4, 5}, {b});
    AppendSdesCname(out, 5, "confclient");
    RtcpParsed p;
    ASSERT_TRUE(ParseRtcp(out.data(), out.size(), p));
    ASSERT_TRUE(p.senderInfo.has_value());
    EXPECT_EQ(p.senderInfo->rtpTimestamp, 3u);
    EXPECT_EQ(p.senderInfo->octetCount, 5u);
    ASSERT_EQ(p.reportBlocks.size(), 1u);
    EXPECT_EQ(p.reportBlocks[0].cumulativeLost, -3);
    EXPECT_EQ(p.reportBlocks[0].fractionLost, 64);
    EXPECT_EQ(p.reportBlocks[0].lastSr, 0x11112222u);
    EXPECT_EQ(out.size() % 4, 0u);
}

TEST(RtcpParse, RejectsMalformedPackets)
{
    Bytes rr;
    AppendReceiverReport(rr, 1, {});
    Bytes remb;
    AppendRemb(remb, 1, 5000, {2});
    const struct
    {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"short header", {0x80, 201, 0}},
        {"version 1", {0x40, 201, 0, 1, 0, 0, 0, 1}},
        {"length past the end", {0x80, 201, 0, 9, 0, 0, 0, 1}},
        {"report count past the end", {0x81, 201, 0, 1, 0, 0, 0, 1}},
        {"SDES first", {0x81, 202, 0, 1, 0, 0, 0, 1}},
        {"padding larger than the body", {0xa0, 201, 0, 1, 0, 0, 0, 9}},
        {"padding of zero", {0xa0, 201, 0, 1, 0, 0, 0, 0}},
        {"trailing partial packet", [&] { Bytes b = rr; b.push_back(0x80); return b; }()},
        {"REMB claiming more SSRCs", [&] { Bytes b = remb; b[16] = 9; return b; }()},
        {"REMB exponent beyond 64 bits", [&] { Bytes b = remb; b[17] = 0xfc; return b; }()},
        {"FIR without its entry", {0x84, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RtcpParsed p;
        EXPECT_FALSE(ParseRtcp(c.bytes.data(), c.bytes.size(), p));
    }
}

TEST(RtcpParse, CompoundCarriesEveryPart)
{
    Bytes out;
    AppendReceiverReport(out, 7, {});
    AppendSdesCname(out, 7, "peer");
    const uint16_t nack[] = {5};
    AppendNack(out, 7, 8, nack, 1);
    AppendPli(out, 7, 8);
    AppendRemb(out, 7, 300000, {8});
    AppendApp(out, 7, 1, 0x50494E47, nullptr, 0);
    RtcpParsed p;
    ASSERT_TRUE(ParseRtcp(out.data(), out.size(), p));
    EXPECT_TRUE(p.receiverReport);
    EXPECT_EQ(p.nacks, std::vector<uint16_t>{5});
    EXPECT_TRUE(p.pli);
    EXPECT_EQ(p.rembBitrate.value_or(0), 300000u);
    ASSERT_EQ(p.apps.size(), 1u);
    EXPECT_TRUE(p.apps[0].data.empty());
}
