// XOR FEC: the fixed mask rows, the FEC packet on the wire, recovery (also
// through a packet rebuilt in the same pass), limits and damaged FEC packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "QxsFecUsers.h"
#include "QxsRtpPacket.h"
#include "XorFecWrapper.h"
#include "forward_error_correction_internal.h"

namespace
{
std::vector<QxsRtpPacket> Media(const std::vector<int>& sizes, unsigned short first_seq = 100)
{
    std::vector<QxsRtpPacket> v;
    v.reserve(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        v.emplace_back(1600);
        QxsRtpPacket& p = v.back();
        p.reset();
        p.set_payload_type(96);
        p.set_timestamp(90000);
        p.set_sync_source(0x11223344);
        p.set_sequence_number(static_cast<unsigned short>(first_seq + i));
        for (int b = 0; b < sizes[i] - 12; ++b)
            p.get_payload_ptr()[b] = static_cast<unsigned char>(i * 7 + b * 3);
        p.set_payload_size(sizes[i] - 12);
    }
    v.back().set_marker_flag(true);
    return v;
}

std::vector<QxsRtpPacket> Slots(size_t m)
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

TEST(XorMasks, ListedRowsAndEveryRowProtectsSomething)
{
    struct Case
    {
        int n, m;
        std::vector<unsigned char> rows;
    };
    const Case cases[] = {
        {1, 1, {0x80, 0x00}},
        {3, 2, {0xC0, 0x00, 0xA0, 0x00}},
        {5, 5, {0xC0, 0, 0x30, 0, 0x18, 0, 0xA0, 0, 0x48, 0}},
        {8, 8, {0x25, 0, 0x8A, 0, 0x91, 0, 0x68, 0, 0x32, 0, 0x43, 0, 0xC4, 0, 0x1C, 0}},
        {12, 3, {0x9B, 0x80, 0x4F, 0x10, 0x3C, 0x60}},
        {16, 2, {0xAE, 0xAE, 0x79, 0x79}},
        {17, 2, {0xCE, 0xCE, 0, 0, 0, 0, 0xB9, 0x39, 0x80, 0, 0, 0}},
        {48, 2, {0xEC, 0xCE, 0xCC, 0xEC, 0xCE, 0xCC, 0x93, 0xB9, 0x3B, 0x93, 0xB9, 0x3B}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.m));
        std::vector<unsigned char> mask(c.rows.size());
        fec_internal::GeneratePacketMasks(c.n, c.m, 0, false, mask.data());
        EXPECT_EQ(mask, c.rows);
    }
    // Generated entries: each row protects a packet and every packet is protected.
    for (int n = 1; n <= 48; ++n)
        for (int m = 1; m <= n; ++m)
        {
            const int b = fec_internal::MaskBytes(n);
            std::vector<unsigned char> mask(static_cast<size_t>(m * b), 0xEE);
            fec_internal::GeneratePacketMasks(n, m, 0, false, mask.data());
            std::vector<bool> covered(n, false);
            for (int i = 0; i < m; ++i)
            {
                bool any = false;
                for (int j = 0; j < 8 * b; ++j)
                    if (mask[i * b + j / 8] & (0x80 >> (j % 8)))
                    {
                        ASSERT_LT(j, n) << "row " << i << " of " << n << "/" << m << " names a packet beyond the frame";
                        covered[j] = any = true;
                    }
                ASSERT_TRUE(any) << n << "/" << m << " row " << i;
            }
            for (int j = 0; j < n; ++j)
                ASSERT_TRUE(covered[j]) << n << "/" << m << " packet " << j;
        }
}

TEST(XorFec, PacketOnTheWire)
{
    auto media = Media({112, 212});
    auto fec = Slots(2);
    QxsXorFecWrapper coder(99);
    ASSERT_EQ(coder.Encode(media.data(), 2, fec.data(), 2), 0);
    EXPECT_EQ(fec[0].get_payload_size(), 214);
    EXPECT_EQ(fec[1].get_payload_size(), 114);
    const unsigned char* p0 = fec[0].get_payload_ptr();
    EXPECT_EQ(p0[0] & 0xc0, 0);             // E 0, L 0
    EXPECT_EQ(QxsReadBe16(p0 + 2), 100);    // sequence-number base
    EXPECT_EQ(QxsReadBe16(p0 + 8), 100 ^ 200); // length recovery
    EXPECT_EQ(QxsReadBe16(p0 + 10), 200);   // protection length
    EXPECT_EQ(p0[12], 0xC0);
    EXPECT_EQ(p0[1], media[0].get_buffer()[1] ^ media[1].get_buffer()[1]); // M and PT
    EXPECT_EQ(fec[0].get_payload_type(), 99);
    EXPECT_EQ(fec[0].get_sequence_number(), 0);
    EXPECT_EQ(fec[1].get_sequence_number(), 1);
    EXPECT_EQ(fec[1].get_sync_source(), 0x11223344u);

    auto one = Media({60});
    auto f1 = Slots(1);
    ASSERT_EQ(coder.Encode(one.data(), 1, f1.data(), 1), 0);
    EXPECT_EQ(f1[0].get_sequence_number(), 2); // the counter runs across frames
    EXPECT_EQ(f1[0].get_payload_size(), 48 + 14);
    EXPECT_EQ(std::vector<unsigned char>(f1[0].get_payload_ptr() + 14, f1[0].get_payload_ptr() + 62),
              std::vector<unsigned char>(one[0].get_payload_ptr(), one[0].get_payload_ptr() + 48));

    auto big = Media(std::vector<int>(17, 40));
    auto fb = Slots(1);
    ASSERT_EQ(coder.Encode(big.data(), 17, fb.data(), 1), 0);
    EXPECT_EQ(fb[0].get_payload_ptr()[0] & 0x40, 0x40); // L set, 6-byte mask
    EXPECT_EQ(fb[0].get_payload_size(), 28 + 18);
}

TEST(XorFec, EncodeLimits)
{
    QxsXorFecWrapper coder(99);
    auto many = Media(std::vector<int>(49, 30));
    auto slots = Slots(5);
    EXPECT_EQ(coder.Encode(many.data(), 48, slots.data(), 1), 0);
    EXPECT_EQ(coder.Encode(many.data(), 49, slots.data(), 1), -1);
    EXPECT_EQ(coder.Encode(many.data(), 3, slots.data(), 4), -1);
    EXPECT_EQ(coder.Encode(many.data(), 3, slots.data(), 0), -1);
    auto huge = Media({1583});
    EXPECT_EQ(coder.Encode(huge.data(), 1, slots.data(), 1), -1); // would not fit a FEC packet
    auto edge = Media({1582});
    EXPECT_EQ(coder.Encode(edge.data(), 1, slots.data(), 1), 0);
}

struct Decoded
{
    int result;
    std::vector<std::unique_ptr<QxsRtpPacket>> packets;
};

Decoded RunDecode(std::vector<QxsRtpPacket>& media, const std::vector<int>& lost, std::vector<QxsRtpPacket>& fec,
                  unsigned long capacity = 8)
{
    std::vector<QxsRtpPacket*> m, f;
    for (size_t i = 0; i < media.size(); ++i)
        if (std::find(lost.begin(), lost.end(), static_cast<int>(i)) == lost.end())
            m.push_back(&media[i]);
    for (auto& p : fec)
        f.push_back(&p);
    QxsFecUser user;
    user.Init(QXS_FECPATT_XOR, 99);
    std::vector<QxsRtpPacket*> out(capacity, nullptr);
    unsigned long n = 0;
    Decoded d;
    d.result = user.Decode(m.data(), m.size(), f.data(), f.size(), out.data(), capacity, n);
    for (unsigned long i = 0; i < n; ++i)
        d.packets.emplace_back(out[i]);
    return d;
}

TEST(XorFec, RecoveryTable)
{
    struct Case
    {
        const char* name;
        std::vector<int> sizes;
        size_t fecs;
        std::vector<int> lost;
        std::vector<int> rebuilt; // in the order they are rebuilt
    };
    const Case cases[] = {
        {"second of two lost", {112, 212}, 2, {1}, {1}},
        {"two lost under one FEC packet", {112, 212}, 1, {0, 1}, {}},
        {"a rebuilt packet lets the next FEC packet work", {50, 60, 70}, 2, {0, 1}, {0, 1}},
        {"nothing lost", {50, 60, 70}, 2, {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto media = Media(c.sizes);
        auto fec = Slots(c.fecs);
        QxsXorFecWrapper coder(99);
        ASSERT_EQ(coder.Encode(media.data(), media.size(), fec.data(), fec.size()), 0);
        Decoded d = RunDecode(media, c.lost, fec);
        ASSERT_EQ(d.result, 0);
        ASSERT_EQ(d.packets.size(), c.rebuilt.size());
        for (size_t i = 0; i < c.rebuilt.size(); ++i)
            EXPECT_EQ(Bytes(*d.packets[i]), Bytes(media[c.rebuilt[i]])) << i;
    }
    // Three rebuilt into room for two: two handed out, the third freed.
    auto media = Media(std::vector<int>(4, 40));
    auto fec = Slots(4);
    QxsXorFecWrapper coder(99);
    ASSERT_EQ(coder.Encode(media.data(), 4, fec.data(), 4), 0);
    Decoded d = RunDecode(media, {0, 1, 2}, fec, 2);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.packets.size(), 2u);
}

TEST(XorFec, DamagedFecPacketsAreRefused)
{
    auto media = Media({112, 212});
    auto fec = Slots(1);
    QxsXorFecWrapper coder(99);
    ASSERT_EQ(coder.Encode(media.data(), 2, fec.data(), 1), 0);
    const auto good = Bytes(fec[0]);
    struct Case
    {
        const char* name;
        size_t at;
        unsigned char value;
        size_t keep;
    };
    const Case cases[] = {
        {"protection length beyond the payload", 12 + 10, 0xff, 0},
        {"rebuilt length beyond the protection", 12 + 8, 0xff, 0},
        {"cut inside the level header", 0, 0, 12 + 12},
        {"empty mask", 12 + 12, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto bytes = good;
        if (c.keep != 0)
            bytes.resize(c.keep);
        else
            bytes[c.at] = c.value;
        if (std::string(c.name) == "empty mask")
            bytes[12 + 13] = 0;
        std::vector<QxsRtpPacket> damaged;
        damaged.emplace_back(bytes.data(), static_cast<int>(bytes.size()));
        Decoded d = RunDecode(media, {1}, damaged);
        for (auto& p : d.packets)
            EXPECT_NE(Bytes(*p), Bytes(media[1])) << "a damaged packet rebuilt the original";
        EXPECT_TRUE(d.packets.empty());
    }
}
} // namespace
