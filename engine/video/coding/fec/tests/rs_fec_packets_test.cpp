// Reed-Solomon FEC packets: the FEC header on the wire, recovery of lost media
// packets through the FEC front end, and refusal of damaged FEC packets.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QxsFecUsers.h"
#include "QxsRtpPacket.h"
#include "RsFecWrapper.h"

namespace
{
// Media packets as the stream packing makes them: PT 0, SSRC 0, per-frame
// sequence numbers from 0.
std::vector<QxsRtpPacket> MediaPackets(const std::vector<int>& sizes, unsigned int ts = 90000)
{
    std::vector<QxsRtpPacket> v;
    v.reserve(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        v.emplace_back(1600);
        QxsRtpPacket& p = v.back();
        p.reset();
        p.set_timestamp(ts);
        p.set_sequence_number(static_cast<unsigned short>(i));
        for (int b = 0; b < sizes[i] - 12; ++b)
            p.get_payload_ptr()[b] = static_cast<unsigned char>(i * 31 + b);
        p.set_payload_size(sizes[i] - 12);
    }
    v.back().set_marker_flag(true);
    return v;
}

std::vector<QxsRtpPacket> FecSlots(size_t m)
{
    std::vector<QxsRtpPacket> v;
    v.reserve(m);
    for (size_t i = 0; i < m; ++i)
        v.emplace_back(1600);
    return v;
}

std::vector<unsigned char> Bytes(QxsRtpPacket& p)
{
    return std::vector<unsigned char>(p.get_buffer(), p.get_buffer() + p.get_packet_size());
}

TEST(RsFecPackets, HeaderOnTheWire)
{
    auto media = MediaPackets({100, 200, 300, 400, 500}, 0x11223344);
    media[4].set_sync_source(0x55667788);
    auto fec = FecSlots(2);
    QxsRsPacketingWrapper coder(117);
    ASSERT_EQ(coder.Encode(media.data(), 5, 0, fec.data(), 2), 0);
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        QxsRtpPacket& f = fec[i];
        ASSERT_EQ(f.get_payload_size(), 509);
        const unsigned char* b = f.get_buffer();
        // RTP header: V=2, PT 117, seq from the coder, ts and ssrc of the last media packet.
        const unsigned char rtp[12] = {0x80, 117, 0, static_cast<unsigned char>(i), 0x11, 0x22, 0x33, 0x44,
                                       0x55, 0x66, 0x77, 0x88};
        EXPECT_EQ(std::vector<unsigned char>(b, b + 12), std::vector<unsigned char>(rtp, rtp + 12));
        // FEC header: base 0, recover length, index, count 2, mask 5, offset 0.
        EXPECT_EQ(b[12], 0);
        EXPECT_EQ(b[13], 0);
        EXPECT_EQ(b[16], i);
        EXPECT_EQ(b[17], 2);
        EXPECT_EQ(b[18], 5);
        EXPECT_EQ(b[19], 0);
        EXPECT_EQ(b[20], 0);
        EXPECT_EQ(QxsRsFecPacket::get_rs_count(f.get_buffer()), 2);
    }
    // The sender's offset lands at payload bytes 7-8.
    QxsRsFecPacket::set_rs_media_sequ_offset(fec[1], 0xABCD);
    EXPECT_EQ(fec[1].get_buffer()[19], 0xAB);
    EXPECT_EQ(QxsRsFecPacket::get_rs_media_sequ_offset(fec[1].get_buffer()), 0xABCD);
    // The next block continues the coder's FEC numbering.
    auto fec2 = FecSlots(1);
    ASSERT_EQ(coder.Encode(media.data(), 5, 0, fec2.data(), 1), 0);
    EXPECT_EQ(fec2[0].get_sequence_number(), 2);
}

TEST(RsFecPackets, RecoverLengthIsTheParityOfTheLengths)
{
    auto media = MediaPackets({100, 200, 300});
    auto fec = FecSlots(1);
    QxsRsPacketingWrapper coder(100);
    ASSERT_EQ(coder.Encode(media.data(), 3, 0, fec.data(), 1), 0);
    // With one parity row of (15, 8, 6) for (3, 4): 15*100 ^ 8*200 ^ 6*300 over GF(2^8), per byte.
    QxsRsFecPacket copy(fec[0].get_buffer(), fec[0].get_packet_size());
    const unsigned short rl = copy.get_rs_recover_length();
    EXPECT_NE(rl, 0);
    // Losing any one packet brings its length back through that value.
    for (unsigned short lost = 0; lost < 3; ++lost)
    {
        std::vector<QxsRtpPacket*> got;
        for (unsigned short i = 0; i < 3; ++i)
            if (i != lost)
                got.push_back(&media[i]);
        QxsRtpPacket* f[1] = {&fec[0]};
        QxsRtpPacket* out[1] = {};
        unsigned long n = 0;
        ASSERT_EQ(coder.Decode(got.data(), got.size(), f, 1, out, 1, n), 0);
        ASSERT_EQ(n, 1u);
        std::unique_ptr<QxsRtpPacket> rebuilt(out[0]);
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(rebuilt->get_packet_size(), 100 * (lost + 1));
    }
}

TEST(RsFecPackets, RebuildsLostMediaByteForByte)
{
    const std::vector<int> sizes = {1200, 1200, 1200, 640, 1200, 1200, 33, 1200};
    struct Case
    {
        const char* name;
        std::vector<int> lost_media;
        std::vector<int> lost_fec;
        size_t fecs;
        size_t rebuilt; // slots filled; 0 when not enough arrived
    };
    const std::vector<Case> cases = {
        {"nothing lost", {}, {}, 3, 0},
        {"one media, one fec", {2}, {}, 1, 1},
        {"m media with all fecs", {0, 3, 7}, {}, 3, 3},
        {"m+1 media lost", {0, 1, 3, 7}, {}, 3, 0},
        {"media and fec lost", {6}, {0, 1}, 3, 1},
        {"first and last", {0, 7}, {1}, 3, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto media = MediaPackets(sizes);
        auto fec = FecSlots(c.fecs);
        QxsFecUser user;
        ASSERT_EQ(user.Init(QXS_FECPATT_RS, 127), 0);
        ASSERT_EQ(user.Encode(media.data(), media.size(), c.fecs, fec.data()), 0);
        std::vector<QxsRtpPacket*> got_media, got_fec;
        for (size_t i = 0; i < media.size(); ++i)
            if (std::find(c.lost_media.begin(), c.lost_media.end(), static_cast<int>(i)) == c.lost_media.end())
                got_media.push_back(&media[i]);
        for (size_t i = 0; i < fec.size(); ++i)
            if (std::find(c.lost_fec.begin(), c.lost_fec.end(), static_cast<int>(i)) == c.lost_fec.end())
                got_fec.push_back(&fec[i]);
        std::vector<QxsRtpPacket*> out(8, nullptr);
        unsigned long n = 99;
        ASSERT_EQ(user.Decode(got_media.data(), got_media.size(), got_fec.data(), got_fec.size(), out.data(),
                              out.size(), n),
                  0);
        ASSERT_EQ(n, c.rebuilt);
        for (size_t j = 0; j < n; ++j)
        {
            std::unique_ptr<QxsRtpPacket> p(out[j]);
            ASSERT_TRUE(p);
            EXPECT_EQ(Bytes(*p), Bytes(media[c.lost_media[j]]));
            EXPECT_EQ(p->get_payload_size(), sizes[c.lost_media[j]] - 12);
        }
    }
}

TEST(RsFecPackets, EncodeLimits)
{
    QxsRsPacketingWrapper coder(127);
    auto media = MediaPackets(std::vector<int>(255, 20));
    auto fec = FecSlots(2);
    EXPECT_EQ(coder.Encode(media.data(), 255, 0, fec.data(), 1), 0);
    EXPECT_EQ(coder.Encode(media.data(), 255, 0, fec.data(), 2), -1);
    auto big = MediaPackets({1561});
    EXPECT_EQ(coder.Encode(big.data(), 1, 0, fec.data(), 1), -1);
    auto edge = MediaPackets({1560});
    EXPECT_EQ(coder.Encode(edge.data(), 1, 0, fec.data(), 1), 0);
    EXPECT_EQ(fec[0].get_packet_size(), 12 + 9 + 1560);

    QxsFecUser user;
    EXPECT_EQ(user.Encode(media.data(), 1, 1, fec.data()), -1); // before Init
    ASSERT_EQ(user.Init(QXS_FECPATT_RS, 127), 0);
    EXPECT_EQ(user.Encode(media.data(), 0, 1, fec.data()), -1);
}

// Damaged FEC packets from the network: nothing is read or written out of
// bounds and the damage is refused or the slot left empty.
TEST(RsFecPackets, DamagedFecPacketsAreRefused)
{
    auto media = MediaPackets({300, 300, 200});
    auto fec = FecSlots(2);
    QxsRsPacketingWrapper coder(127);
    ASSERT_EQ(coder.Encode(media.data(), 3, 0, fec.data(), 2), 0);
    auto decode = [&](std::vector<unsigned char> fec0, std::vector<unsigned char> fec1, unsigned long& n,
                      std::vector<std::unique_ptr<QxsRtpPacket>>& kept) {
        QxsRtpPacket f0(fec0.data(), static_cast<int>(fec0.size()));
        QxsRtpPacket f1(fec1.data(), static_cast<int>(fec1.size()));
        QxsRtpPacket* f[2] = {&f0, &f1};
        QxsRtpPacket* got[1] = {&media[2]};
        QxsRtpPacket* out[2] = {};
        const int res = coder.Decode(got, 1, f, 2, out, 2, n);
        for (auto* p : out)
            kept.emplace_back(p);
        return res;
    };
    const auto good0 = Bytes(fec[0]);
    const auto good1 = Bytes(fec[1]);
    unsigned long n = 0;
    std::vector<std::unique_ptr<QxsRtpPacket>> kept;
    ASSERT_EQ(decode(good0, good1, n, kept), 0);
    ASSERT_EQ(n, 2u);
    EXPECT_TRUE(kept[0] && kept[1]);

    struct Case
    {
        const char* name;
        int at;             // FEC packet byte to change (both packets)
        unsigned char value;
        int result;
        bool slots_empty;
    };
    const std::vector<Case> cases = {
        {"count and mask beyond 256", 17, 250, -1, false},
        {"recover length beyond the parity block", 14, 0xff, 0, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto a = good0, b = good1;
        a[c.at] = b[c.at] = c.value;
        if (c.at == 17)
            a[18] = b[18] = 250;
        kept.clear();
        EXPECT_EQ(decode(a, b, n, kept), c.result);
        if (c.slots_empty)
        {
            EXPECT_TRUE(!kept[0] && !kept[1]);
        }
    }
    // A FEC payload shorter than the FEC header, and one shorter than the media.
    kept.clear();
    EXPECT_EQ(decode(std::vector<unsigned char>(good0.begin(), good0.begin() + 12 + 5), good1, n, kept), -1);
    kept.clear();
    EXPECT_EQ(decode(std::vector<unsigned char>(good0.begin(), good0.begin() + 12 + 9 + 100),
                     std::vector<unsigned char>(good1.begin(), good1.begin() + 12 + 9 + 100), n, kept),
              -1);
}

TEST(RsFecPackets, DecodeRefusals)
{
    auto media = MediaPackets({100, 100, 100});
    auto fec = FecSlots(2);
    QxsFecUser user;
    ASSERT_EQ(user.Init(QXS_FECPATT_RS, 127), 0);
    ASSERT_EQ(user.Encode(media.data(), 3, 2, fec.data()), 0);
    QxsRtpPacket* got[1] = {&media[1]};
    QxsRtpPacket* f[2] = {&fec[0], &fec[1]};
    QxsRtpPacket* out[2] = {};
    unsigned long n = 0;
    EXPECT_EQ(user.Decode(got, 1, f, 2, out, 1, n), -1); // two lost, room for one
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(user.Decode(got, 1, f, 0, out, 2, n), -1);
    std::vector<QxsRtpPacket*> many(129, &fec[0]);
    EXPECT_EQ(user.Decode(got, 1, many.data(), 129, out, 2, n), -1);
    QxsFecUser bare;
    EXPECT_EQ(bare.Decode(got, 1, f, 2, out, 2, n), -1);
    EXPECT_EQ(bare.Init(static_cast<QXS_FECPATT_TYPE>(2), 127), -1);
    EXPECT_EQ(bare.GetFecPattern(), 2);
    EXPECT_EQ(user.Init(QXS_FECPATT_XOR, 100), 0); // already set up: unchanged
    EXPECT_EQ(user.GetFecPattern(), QXS_FECPATT_RS);
    EXPECT_EQ(user.GetFecPayloadType(), 127);
}
} // namespace
