// Q.922 / H.224 frames.
#include "h224_frame.h"

#include <gtest/gtest.h>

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
} // namespace
