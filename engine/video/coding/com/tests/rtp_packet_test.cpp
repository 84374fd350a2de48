// The RTP packet object: parsing and refusing received bytes, building a
// packet for sending, sharing storage between copies.
#include <gtest/gtest.h>

#include <vector>

#include "QxsRtpPacket.h"

namespace
{
std::vector<unsigned char> Header(unsigned char b0, unsigned char b1)
{
    std::vector<unsigned char> h(12, 0);
    h[0] = b0;
    h[1] = b1;
    return h;
}

TEST(RtpPacketParse, ReadsHeaderFieldsAndPayloadBounds)
{
    // V=2, P, X, CC=2; M, PT 96; seq 0x1234; ts 0x01020304; ssrc 0xA0B0C0D0.
    std::vector<unsigned char> b = {0xB2, 0xE0, 0x12, 0x34, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0};
    b.insert(b.end(), {0, 0, 0, 7, 0, 0, 0, 8}); // two CSRCs
    b.insert(b.end(), {0xBE, 0xDE, 0, 1, 9, 9, 9, 9}); // extension of 1 word
    b.insert(b.end(), {'a', 'b', 'c', 'd', 'e'});
    b.insert(b.end(), {0, 0, 3}); // 3 bytes of padding
    QxsRtpPacket p(b.data(), static_cast<int>(b.size()));
    ASSERT_NE(p.get_buffer(), nullptr);
    EXPECT_EQ(p.get_version(), 2);
    EXPECT_TRUE(p.get_marker_flag());
    EXPECT_EQ(p.get_payload_type(), 96);
    EXPECT_EQ(p.get_sequence_number(), 0x1234);
    EXPECT_EQ(p.get_timestamp(), 0x01020304u);
    EXPECT_EQ(p.get_sync_source(), 0xA0B0C0D0u);
    EXPECT_EQ(p.get_contrib_source(1), 8u);
    EXPECT_EQ(p.get_contrib_source(2), 0u); // beyond CC
    EXPECT_EQ(p.get_header_size(), 28);
    EXPECT_EQ(QxsRtpPacket::get_header_size(b.data()), 28);
    EXPECT_EQ(p.get_padding_size(), 3);
    EXPECT_EQ(p.get_payload_size(), 5);
    EXPECT_EQ(p.get_payload_ptr()[0], 'a');
    unsigned char ext[8] = {};
    int len = sizeof ext;
    EXPECT_FALSE(p.get_extension(0x1000, ext, &len));
    EXPECT_TRUE(p.get_extension(0xBEDE, ext, &len));
    EXPECT_EQ(len, 4);
    EXPECT_EQ(ext[3], 9);
    EXPECT_EQ(QxsRtpPacket::get_extension(b.data(), static_cast<int>(b.size())), b.data() + 24);
}

TEST(RtpPacketParse, RefusesMalformedPackets)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"version 1", Header(0x40, 96)});
    cases.push_back({"pt 72", Header(0x80, 72)});
    cases.push_back({"pt 76 with marker", Header(0x80, 0x80 | 76)});
    auto short_header = Header(0x80, 96);
    short_header.resize(11);
    cases.push_back({"shorter than fixed header", short_header});
    auto csrc = Header(0x83, 96); // CC 3 but no CSRC bytes
    cases.push_back({"csrcs beyond the end", csrc});
    auto ext = Header(0x90, 96);
    ext.insert(ext.end(), {0, 0, 0}); // extension header cut short
    cases.push_back({"extension header cut", ext});
    auto extlen = Header(0x90, 96);
    extlen.insert(extlen.end(), {0, 0, 0xff, 0xff}); // claims 262140 bytes
    cases.push_back({"extension length beyond the end", extlen});
    auto pad0 = Header(0xA0, 96);
    pad0.insert(pad0.end(), {1, 2, 0});
    cases.push_back({"padding count 0", pad0});
    auto padbig = Header(0xA0, 96);
    padbig.insert(padbig.end(), {1, 2, 4});
    cases.push_back({"padding beyond payload", padbig});
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QxsRtpPacket p(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(p.get_buffer(), nullptr);
        EXPECT_EQ(p.get_packet_size(), 0);
        EXPECT_EQ(p.get_payload_size(), 0);
        EXPECT_EQ(p.get_sequence_number(), 0);
    }
    auto ok = Header(0x80, 96);
    QxsRtpPacket p(ok.data(), 12);
    EXPECT_NE(p.get_buffer(), nullptr);
    EXPECT_EQ(p.get_payload_size(), 0);
}

TEST(RtpPacketBuild, FillsASendingPacket)
{
    QxsRtpPacket p(100);
    EXPECT_EQ(p.get_buf_size(), 1600);
    EXPECT_EQ(p.get_version(), 0);
    p.reset();
    EXPECT_EQ(p.get_version(), 2);
    p.set_payload_type(125);
    p.set_marker_flag(true);
    p.set_payload_type(128); // refused: marker and type stay
    EXPECT_EQ(p.get_payload_type(), 125);
    EXPECT_TRUE(p.get_marker_flag());
    p.set_sequence_number(65535);
    p.set_timestamp(0xFFFFFFFF);
    p.get_payload_ptr()[0] = 0x55;
    p.set_payload_size(10);
    EXPECT_EQ(p.get_packet_size(), 22);
    p.set_payload_size(20); // refused: the block already holds the packet
    EXPECT_EQ(p.get_packet_size(), 22);
    EXPECT_EQ(p.GetMsgBlock().GetReadableLength(), 22u);

    // Growing the header moves the payload.
    p.set_contrib_source(2, 0xCAFEBABE);
    EXPECT_EQ(p.get_contrib_src_count(), 3);
    EXPECT_EQ(p.get_packet_size(), 34);
    EXPECT_EQ(p.get_payload_ptr()[0], 0x55);
    EXPECT_EQ(p.get_contrib_source(2), 0xCAFEBABEu);
    unsigned char ext[5] = {1, 2, 3, 4, 5};
    p.set_extension(0xBEDE, ext, 5);
    EXPECT_EQ(p.get_header_size(), 12 + 12 + 12);
    EXPECT_EQ(p.get_payload_ptr()[0], 0x55);
    p.set_extension(0x1111, ext, 5); // one extension per packet
    EXPECT_EQ(p.get_header_size(), 36);

    // The packet parses back from its bytes.
    QxsRtpPacket back(p.get_buffer(), p.get_packet_size());
    EXPECT_EQ(back.get_payload_size(), 10);
    EXPECT_EQ(back.get_sequence_number(), 65535);
}

TEST(RtpPacketBuild, RefusesGrowthBeyondStorage)
{
    QxsRtpPacket p(0);
    p.reset();
    p.set_payload_size(1600 - 12);
    EXPECT_EQ(p.get_packet_size(), 1600);
    p.set_contrib_source(0, 1); // would push the payload out of the storage
    EXPECT_EQ(p.get_contrib_src_count(), 0);
    unsigned char ext[4] = {};
    p.set_extension(1, ext, 4);
    EXPECT_FALSE(p.get_extension_flag());

    QxsRtpPacket q(0);
    q.reset();
    q.set_payload_size(1600); // header plus payload beyond the storage
    EXPECT_EQ(q.get_packet_size(), 0);
}

TEST(RtpPacketShare, CopiesSeeTheSameBytes)
{
    auto b = Header(0x80, 96);
    b.push_back(7);
    QxsRtpPacket a(b.data(), static_cast<int>(b.size()));
    QxsRtpPacket c(a);
    c.set_sequence_number(4242);
    EXPECT_EQ(a.get_sequence_number(), 4242);
    QxsRtpPacket d(0);
    d = a;
    EXPECT_EQ(d.get_buffer(), a.get_buffer());
    QxsRtpPacket e(a.GetMsgBlock());
    EXPECT_EQ(e.get_payload_size(), 1);
    EXPECT_EQ(QxsRtpPacket::get_payload_type(a.get_buffer()), 96);
}
} // namespace

// Network byte order: a swap reverses any run of bytes; 16- and 32-bit fields
// read and write big-endian whatever the host.
TEST(NetByteOrder, SwapReverseAndBigEndianFields)
{
    unsigned char odd[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(QxsNetBuffOpt::BYTES_SWAP(odd, 5), 2u);
    EXPECT_EQ(std::vector<unsigned char>(odd, odd + 5), (std::vector<unsigned char>{5, 4, 3, 2, 1}));
    const unsigned char field[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(QxsNetBuffOpt::BufferToUWord16(field), 0x1234);
    EXPECT_EQ(QxsNetBuffOpt::BufferToUWord32(field), 0x12345678u);
    unsigned char out[4] = {};
    QxsWriteBe32(out, 0xA1B2C3D4u);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{0xA1, 0xB2, 0xC3, 0xD4}));
    QxsWriteBe16(out, 0xBEEF);
    EXPECT_EQ(out[0], 0xBE);
    EXPECT_EQ(out[1], 0xEF);
}
