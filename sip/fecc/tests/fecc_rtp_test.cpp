// The RTP, RTCP and MD5 routines.
#include "fecc_rtp.h"

#include "loopback_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
TEST(FeccRtp, PacketSizesAndHeaderFields)
{
    rtp_packet_t* p = rtp_packet_new_allocate(300, 0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(rtp_packet_get_packet_len(p), 312);
    EXPECT_EQ(rtp_packet_new_allocate(2036, 0, 0), nullptr);
    EXPECT_EQ(rtp_packet_new_allocate(10, 0, 16), nullptr);

    rtp_packet_set_version(p, 2);
    rtp_packet_set_payload_type(p, 100);
    rtp_packet_set_payload_type(p, 128);
    rtp_packet_set_marker(p, 1);
    rtp_packet_set_seq(p, 0xBEEF);
    rtp_packet_set_timestamp(p, 0x01020304);
    rtp_packet_set_ssrc(p, 0x12345678);
    EXPECT_EQ(rtp_packet_get_payload_type(p), 100);
    const uint8_t expect[12] = {0x80, 0xE4, 0xBE, 0xEF, 1, 2, 3, 4, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(std::memcmp(p->data, expect, 12), 0);
    EXPECT_EQ(rtp_packet_set_packet_len(p, 9), 21);
    EXPECT_EQ(rtp_packet_get_payload_len(p), 9);
    EXPECT_EQ(rtp_packet_get_payload(p), p->data + 12);
    rtp_packet_free(p);
    EXPECT_EQ(rtp_packet_get_ssrc(nullptr), 0u);
    EXPECT_EQ(rtp_packet_set_packet_len(nullptr, 3), -1);
}

TEST(FeccRtp, ReadGivesNoneAfterItsShortWait)
{
    int port = 0;
    int fd = testSupport::bindLoopback(SOCK_DGRAM, &port);
    ASSERT_GE(fd, 0);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    EXPECT_EQ(rtp_packet_read(fd, reinterpret_cast<sockaddr*>(&from), &len), nullptr);
    close(fd);
}

TEST(FeccRtp, RandomSsrcsDoNotRepeat)
{
    std::set<uint32_t> seen;
    for (int i = 0; i < 64; ++i)
        seen.insert(random32());
    EXPECT_GT(seen.size(), 60u);
}

TEST(FeccRtp, SequenceCheckValidatesAfterTwoInOrder)
{
    rtp_source_t s{};
    init_seq(&s, 100);
    EXPECT_EQ(update_seq(&s, 100), 0);
    EXPECT_EQ(update_seq(&s, 101), 1);
    EXPECT_EQ(update_seq(&s, 102), 1);
    EXPECT_EQ(update_seq(&s, 101), 0); // late: not counted
}

TEST(FeccRtp, CompoundPacketsAreWalkedByTheirLengths)
{
    rtcp_compound_t* c = rtcp_compound_new_allocate(200);
    ASSERT_EQ(rtcp_compound_add_sr(c, 1, 2, 3, 4), 0);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(rtcp_compound_add_app(c, 1, "TEST", data, 5), 0);
    EXPECT_EQ(rtcp_compound_get_length(c), 28 + 20);
    std::vector<int> types;
    rtcp_compound_foreach(
        c, [](rtcp_packet_t* p, void* u) { static_cast<std::vector<int>*>(u)->push_back(rtcp_packet_get_packet_type(p)); },
        &types);
    EXPECT_EQ(types, (std::vector<int>{200, 204}));
    rtcp_compound_free(c);
}

TEST(FeccRtp, SourceDescriptionIsWrittenAndReadBack)
{
    rtcp_compound_t* c = rtcp_compound_new();
    const uint8_t types[] = {1, 6};
    const char* texts[] = {"cam@host", "tool"};
    const uint8_t lengths[] = {8, 4};
    ASSERT_EQ(rtcp_compound_add_sdes(c, 0xABCD, 2, types, texts, lengths), 0);
    EXPECT_EQ(rtcp_compound_get_length(c) % 4, 0);
    rtcp_packet_t view{c->data};
    EXPECT_EQ(rtcp_packet_get_packet_type(&view), 202);
    EXPECT_EQ(rtcp_packet_get_length(&view), rtcp_compound_get_length(c));
    struct Seen
    {
        uint32_t ssrc = 0;
        std::vector<std::string> items;
    } seen;
    rtcp_read_sdes(
        &view,
        [](uint32_t ssrc, void* u) -> void* {
            static_cast<Seen*>(u)->ssrc = ssrc;
            return u;
        },
        [](void* ctx, int type, const char* text, int len) {
            static_cast<Seen*>(ctx)->items.push_back(std::to_string(type) + ":" + std::string(text, size_t(len)));
        },
        &seen);
    EXPECT_EQ(seen.ssrc, 0xABCDu);
    EXPECT_EQ(seen.items, (std::vector<std::string>{"1:cam@host", "6:tool"}));

    // An item whose length runs past the packet stops the walk.
    c->data[9] = 200;
    seen.items.clear();
    rtcp_read_sdes(&view, nullptr, [](void* ctx, int, const char*, int) {
        if (ctx)
            static_cast<Seen*>(ctx)->items.push_back("x");
    }, nullptr);
    EXPECT_TRUE(seen.items.empty());
    rtcp_compound_free(c);
}

TEST(FeccRtp, Md5MatchesTheRfc1321Suite)
{
    struct Row
    {
        const char* text;
        const char* hex;
    } rows[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.text);
        MD5_CTX_FECC ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, reinterpret_cast<const uint8_t*>(r.text), unsigned(std::strlen(r.text)));
        uint8_t d[16];
        MD5Final(d, &ctx);
        char hex[33];
        for (int i = 0; i < 16; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
        EXPECT_STREQ(hex, r.hex);
    }
}
} // namespace
