#include <pjnath/stun_msg.h>

#include "stun_test_util.h"

namespace {
using StunDump = PoolFixture;

TEST_F(StunDump, RendersValuesButNoCredentials)
{
    pj_stun_msg* msg;
    const pj_uint8_t id[12] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, id, &msg);
    pj_str_t user = pj_str("bob"), realm = pj_str("secret-realm"), nonce = pj_str("n0nce");
    pj_stun_msg_add_string_attr(pool, msg, PJ_STUN_ATTR_USERNAME, &user);
    pj_stun_msg_add_string_attr(pool, msg, PJ_STUN_ATTR_REALM, &realm);
    pj_stun_msg_add_string_attr(pool, msg, PJ_STUN_ATTR_NONCE, &nonce);
    pj_stun_msg_add_uint_attr(pool, msg, PJ_STUN_ATTR_PRIORITY, 5);
    pj_uint64_t tie = 0x0123456789abcdefull;
    pj_stun_msg_add_uint64_attr(pool, msg, PJ_STUN_ATTR_ICE_CONTROLLING, &tie);
    pj_stun_msg_add_uint_attr(pool, msg, PJ_STUN_ATTR_CHANNEL_NUMBER, 0x40000000);
    pj_stun_msg_add_binary_attr(pool, msg, 0xF000, (const pj_uint8_t*)"x", 1);
    char buf[1000];
    unsigned len = 0;
    ASSERT_NE(pj_stun_msg_dump(msg, buf, sizeof buf, &len), nullptr);
    std::string text(buf);
    EXPECT_EQ(len, text.size());
    const char* expected =
        "STUN Binding request\n"
        " Hdr: length=0, magic=2112a442, tsx_id=%08x%08x%08x\n"
        " Attributes:\n"
        "  USERNAME: length=3\n"
        "  REALM: length=12\n"
        "  NONCE: length=5\n"
        "  PRIORITY: length=4, value=5 (0x5)\n"
        "  ICE-CONTROLLING: length=8, data=0123456789abcdef\n"
        "  CHANNEL-NUMBER: length=4, chnum=16384 (0x4000)\n"
        "  Attr 0xf000: length=1\n";
    pj_uint32_t w[3];
    std::memcpy(w, id, 12);
    char want[600];
    std::snprintf(want, sizeof want, expected, w[0], w[1], w[2]);
    EXPECT_EQ(text, want);
    EXPECT_EQ(text.find("bob"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST_F(StunDump, StopsCleanlyWhenTheBufferIsShort)
{
    pj_stun_msg* msg;
    pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &msg);
    std::vector<pj_uint8_t> data(100, 0xab);
    pj_stun_msg_add_binary_attr(pool, msg, PJ_STUN_ATTR_DATA, data.data(), 100);
    char small[10];
    unsigned len;
    pj_stun_msg_dump(msg, small, sizeof small, &len);
    EXPECT_STREQ(small, "STUN Bind");
    // DATA needs 2 x length + 8 bytes of room: left out, text still terminated.
    char mid[150];
    pj_stun_msg_dump(msg, mid, sizeof mid, &len);
    EXPECT_EQ(std::string(mid).find("data="), std::string::npos);
    EXPECT_EQ(std::strlen(mid), len);
    EXPECT_EQ(pj_stun_msg_dump(msg, mid, 0, &len), nullptr);
}
} // namespace
