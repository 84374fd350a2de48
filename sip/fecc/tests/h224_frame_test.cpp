// Q.922 / H.224 frames.
#include "h224_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

TEST(H224Frame, FcsOfTheCheckTextIsTheRfc1662CheckValue)
{
    const char* text = "123456789";
    EXPECT_EQ(Q922_Frame_CalculateFCS(reinterpret_cast<const uint8_t*>(text), 9), 0x906E);
    EXPECT_EQ(Q922_Frame_CalculateFCS(nullptr, 0), 0);
}

TEST(H224Frame, NewFrameHasTheAnnexQOctets)
{
    H224_Frame* f = H224_Frame_init(3);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(Q922_Frame_GetAnnexQ_EncodedSize(f->q922), 12u);
    Bytes out(12);
    ASSERT_TRUE(Q922_Frame_EncodeAnnexQ_Extend(f->q922, out.data(), 12));
    EXPECT_EQ(out, (Bytes{0x00, 0x61, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(H224_Frame_GetClientDataSize(f), 3);

    H224_Frame_SetHighPriority(f, true);
    H224_Frame_SetDestinationTerminalAddress(f, 0x1234);
    H224_Frame_SetSourceTerminalAddress(f, 0x0506);
    H224_Frame_SetClientID(f, 1);
    H224_Frame_SetBS(f, true);
    H224_Frame_SetES(f, true);
    H224_Frame_SetSegmentNumber(f, 5);
    Q922_Frame_EncodeAnnexQ_Extend(f->q922, out.data(), 12);
    EXPECT_EQ(out, (Bytes{0x00, 0x71, 0x03, 0x12, 0x34, 0x05, 0x06, 0x01, 0xC5, 0, 0, 0}));
    EXPECT_EQ(H224_Frame_exit(f), 0);
    EXPECT_EQ(H224_Frame_exit(nullptr), -1);
}

TEST(H224Frame, OnlyWellFormedFramesAreValid)
{
    struct Row
    {
        const char* name;
        Bytes wire;
        bool valid;
    } rows[] = {
        {"high priority, client 1", {0x00, 0x71, 0x03, 0, 0, 0, 0, 0x01, 0xC0, 0x01, 0x80, 0x00}, true},
        {"normal priority, CME", {0x00, 0x61, 0x03, 0, 0, 0, 0, 0x00, 0xC0, 0x01, 0xFF}, true},
        {"client 3", {0x00, 0x71, 0x03, 0, 0, 0, 0, 0x03, 0xC0, 0x01}, false},
        {"control 0x13", {0x00, 0x71, 0x13, 0, 0, 0, 0, 0x01, 0xC0, 0x01}, false},
        {"address 0x01 0x71", {0x01, 0x71, 0x03, 0, 0, 0, 0, 0x01, 0xC0, 0x01}, false},
        {"3 octets", {0x00, 0x71, 0x03}, false},
        {"no room for the H.224 header", {0x00, 0x71, 0x03, 0x00}, false},
        {"263 octets", Bytes(263, 0x00), false},
    };
    H224_Frame* f = H224_Frame_init(254);
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(H224_Frame_Decode(f, r.wire.data(), uint32_t(r.wire.size())), r.valid);
    }
    H224_Frame_exit(f);
}
TEST(H224Frame, BitOrientedFormRoundTripsThroughStuffingAndFlags)
{
    struct Row
    {
        const char* name;
        Bytes info;
    } rows[] = {
        {"a flag octet in the information", {0x7E}},
        {"long runs of ones", {0xFF, 0xFF, 0x1F, 0xF8}},
        {"zeros", {0x00, 0x00, 0x00}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        Q922_Frame* f = Q922_Frame_init(uint32_t(r.info.size()));
        Q922_Frame_SetHighOrderAddressOctet(f, 0x00);
        Q922_Frame_SetLowOrderAddressOctet(f, 0x71);
        Q922_Frame_SetControlFieldOctet(f, 0x03);
        std::copy(r.info.begin(), r.info.end(), Q922_Frame_GetInformationFieldPtr(f));
        Bytes wire(Q922_Frame_GetEncodedSize(f), 0);
        uint32_t n = 0;
        ASSERT_TRUE(Q922_Frame_Encode(f, wire.data(), &n));
        ASSERT_LE(n, wire.size());
        Q922_Frame* back = Q922_Frame_init(32);
        ASSERT_TRUE(Q922_Frame_Decode(back, wire.data(), n));
        ASSERT_EQ(Q922_Frame_GetInformationFieldSize(back), r.info.size());
        EXPECT_EQ(Bytes(Q922_Frame_GetInformationFieldPtr(back), Q922_Frame_GetInformationFieldPtr(back) + r.info.size()),
                  r.info);
        EXPECT_EQ(Q922_Frame_GetLowOrderAddressOctet(back), 0x71);

        // One flipped bit in the body fails the check sequence.
        wire[4] ^= 0x01;
        EXPECT_FALSE(Q922_Frame_Decode(back, wire.data(), n));
        Q922_Frame_exit(back);
        Q922_Frame_exit(f);
    }
    Q922_Frame* empty = Q922_Frame_init(0);
    uint32_t n = 0;
    uint8_t out[32];
    EXPECT_FALSE(Q922_Frame_Encode(empty, out, &n));
    EXPECT_EQ(Q922_Frame_GetEncodedSize(empty), 0u);
    Q922_Frame_exit(empty);
}
} // namespace
