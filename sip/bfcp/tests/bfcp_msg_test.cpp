// The BFCP codec against hand-written wire octets (RFC 4582 / RFC 8855).
#include "bfcp_msg.h"

#include <gtest/gtest.h>

#include <pj/os.h>
#include <pj/pool.h>

#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

class BfcpMsg : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pj_caching_pool_init(&cp, nullptr, 0);
        pool = pj_pool_create(&cp.factory, "test", 512, 512, nullptr);
    }
    void TearDown() override
    {
        pj_pool_release(pool);
        pj_caching_pool_destroy(&cp);
    }
    Bytes header(int primitive, unsigned words) const
    {
        return Bytes{0x20, uint8_t(primitive), uint8_t(words >> 8), uint8_t(words), 0, 0, 0, 7, 0, 9, 0, 3};
    }
    pj_status_t decode(const Bytes& b, bfcp_msg_t** m, pj_size_t* used = nullptr)
    {
        pj_size_t u = 0;
        pj_status_t st = bfcp_msg_decode(pool, b.data(), b.size(), m, &u);
        if (used)
            *used = u;
        return st;
    }
    Bytes encode(const bfcp_msg_t* m)
    {
        Bytes out(1000);
        pj_size_t n = 0;
        EXPECT_EQ(bfcp_msg_encode(m, out.data(), out.size(), &n), PJ_SUCCESS);
        out.resize(n);
        return out;
    }
    pj_caching_pool cp{};
    pj_pool_t* pool = nullptr;
};

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(BfcpMsg, EveryPrimitiveRoundTripsWithItsHeader)
{
    for (int pri = 1; pri <= 18; ++pri)
    {
        SCOPED_TRACE(bfcp_pri_str(pri));
        Bytes wire = header(pri, 0);
        bfcp_msg_t* m = nullptr;
        pj_size_t used = 0;
        ASSERT_EQ(decode(wire, &m, &used), PJ_SUCCESS);
        EXPECT_EQ(used, 12u);
        EXPECT_EQ(m->primitive, pri);
        EXPECT_EQ(m->conf_id, 7u);
        EXPECT_EQ(m->tsx_id, 9);
        EXPECT_EQ(m->user_id, 3);
        EXPECT_EQ(encode(m), wire);
    }
    EXPECT_STREQ(bfcp_pri_str(19), "BFCP_PRI_UNKNOWN");
}

// One wire attribute per kind: decoded, checked and encoded back octet for octet.
TEST_F(BfcpMsg, EveryAttributeKindRoundTrips)
{
    struct Row
    {
        const char* name;
        Bytes attr;
    } rows[] = {
        {"BENEFICIARY-ID", {0x03, 0x04, 0x12, 0x34}},
        {"FLOOR-ID", {0x05, 0x04, 0x00, 0x05}},
        {"FLOOR-REQUEST-ID", {0x07, 0x04, 0xAB, 0xCD}},
        {"PRIORITY", {0x09, 0x04, 0x40, 0x00}},
        {"REQUEST-STATUS", {0x0B, 0x04, 0x03, 0x02}},
        {"ERROR-CODE 4", {0x0D, 0x05, 0x04, 0x2A, 0x00, 0x00, 0x00, 0x00}},
        {"ERROR-INFO", {0x0F, 0x06, 'o', 'o', 'p', 's', 0x00, 0x00}},
        {"PARTICIPANT-PROVIDED-INFO", {0x11, 0x04, 'h', 'i'}},
        {"STATUS-INFO", {0x13, 0x05, 'a', 'b', 'c', 0x00, 0x00, 0x00}},
        {"SUPPORTED-ATTRIBUTES", {0x15, 0x04, 0x02, 0x04}},
        {"SUPPORTED-PRIMITIVES", {0x17, 0x06, 1, 2, 3, 4, 0x00, 0x00}},
        {"USER-DISPLAY-NAME", {0x19, 0x05, 'B', 'o', 'b', 0x00, 0x00, 0x00}},
        {"USER-URI", {0x1B, 0x08, 's', 'i', 'p', ':', 'a', 'b'}},
        {"BENEFICIARY-INFORMATION", {0x1D, 0x04, 0x00, 0x11}},
        {"FLOOR-REQUEST-INFORMATION",
         {0x1F, 0x14, 0x00, 0x01, 0x25, 0x08, 0x00, 0x01, 0x0B, 0x04, 0x03, 0x00, 0x23, 0x08, 0x00, 0x05, 0x0B,
          0x04, 0x06, 0x00}},
        {"REQUESTED-BY-INFORMATION", {0x21, 0x04, 0x00, 0x22}},
        {"FLOOR-REQUEST-STATUS", {0x23, 0x08, 0x00, 0x05, 0x0B, 0x04, 0x03, 0x00}},
        {"OVERALL-REQUEST-STATUS", {0x25, 0x0C, 0x00, 0x02, 0x0B, 0x04, 0x01, 0x00, 0x13, 0x03, 'x', 0x00}},
    };
    int type = 1;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        Bytes wire = cat(header(BFCP_PRI_FLOOR_STATUS, unsigned(r.attr.size() / 4)), r.attr);
        bfcp_msg_t* m = nullptr;
        ASSERT_EQ(decode(wire, &m), PJ_SUCCESS);
        ASSERT_EQ(m->attr_count, 1u);
        EXPECT_EQ(bfcp_attr_type(m->attrs[0]), type);
        EXPECT_EQ(encode(m), wire);
        bfcp_msg_t* copy = nullptr;
        ASSERT_EQ(bfcp_msg_clone(pool, &copy, m), PJ_SUCCESS);
        EXPECT_EQ(encode(copy), wire);
        ++type;
    }
}

TEST_F(BfcpMsg, BadInputFailsWithItsStatus)
{
    struct Row
    {
        const char* name;
        Bytes wire;
        pj_status_t status;
    } rows[] = {
        {"version 3", {0x60, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, PJ_EINVAL},
        {"zero-length attribute", cat(header(1, 1), {0x05, 0x00, 0x00, 0x00}), PJ_EINVAL},
        {"attribute longer than the payload", cat(header(1, 1), {0x05, 0x08, 0x00, 0x01}), PJ_EINVAL},
        {"list of length 2", cat(header(1, 1), {0x17, 0x02, 0x00, 0x00}), 80},
        {"text shorter than its header", cat(header(1, 1), {0x13, 0x01, 0x00, 0x00}), PJ_EINVAL},
        {"payload past the received octets", cat(header(1, 2), {0x05, 0x04, 0x00, 0x01}), PJ_EPENDING},
        {"group sub-attribute past the group",
         cat(header(8, 2), {0x23, 0x08, 0x00, 0x05, 0x0B, 0x08, 0x03, 0x00}), PJ_EINVAL},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        bfcp_msg_t* m = reinterpret_cast<bfcp_msg_t*>(1);
        pj_size_t used = 99;
        EXPECT_EQ(decode(r.wire, &m, &used), r.status);
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(used, 0u);
    }
}

TEST_F(BfcpMsg, AttributeCountsAreBounded)
{
    Bytes seventeen = header(1, 17);
    for (int i = 0; i < 17; ++i)
        seventeen = cat(seventeen, {0x05, 0x04, 0x00, uint8_t(i)});
    bfcp_msg_t* m = nullptr;
    EXPECT_EQ(decode(seventeen, &m), 80);

    // Unknown types are passed over and do not count.
    Bytes withUnknown = header(1, 18);
    for (int i = 0; i < 16; ++i)
        withUnknown = cat(withUnknown, {0x05, 0x04, 0x00, uint8_t(i)});
    withUnknown = cat(withUnknown, {0x00, 0x04, 0x00, 0x00});
    withUnknown = cat(withUnknown, {0x27, 0x04, 0x00, 0x00});
    ASSERT_EQ(decode(withUnknown, &m), PJ_SUCCESS);
    EXPECT_EQ(m->attr_count, 16u);

    Bytes list = header(1, 7);
    list = cat(list, {0x17, 27});
    for (int i = 1; i <= 25; ++i)
        list.push_back(uint8_t(i));
    list.push_back(0);
    ASSERT_EQ(decode(list, &m), PJ_SUCCESS);
    EXPECT_EQ(static_cast<bfcp_attr_list_t*>(m->attrs[0])->count, 20);

    Bytes group = cat(header(8, 10), {0x23, 40, 0x00, 0x05});
    for (int i = 0; i < 9; ++i)
        group = cat(group, {0x0B, 0x04, 0x03, 0x00});
    EXPECT_EQ(decode(group, &m), 80);
}

TEST_F(BfcpMsg, RequestStatusLookupFollowsTheFloor)
{
    // FLOOR-REQUEST-STATUS for floor 5 with status 3, OVERALL with status 1,
    // and a STATUS-INFO of 5 octets before the floor's group.
    Bytes fri = {0x1F, 0x1C, 0x00, 0x01, 0x25, 0x08, 0x00, 0x01, 0x0B, 0x04, 0x01, 0x00, 0x13, 0x05, 'a', 'b',
                 'c', 0x00, 0x00, 0x00, 0x23, 0x08, 0x00, 0x05, 0x0B, 0x04, 0x03, 0x00};
    bfcp_msg_t* m = nullptr;
    ASSERT_EQ(decode(cat(header(BFCP_PRI_FLOOR_REQ_STATUS, 7), fri), &m), PJ_SUCCESS);
    ASSERT_NE(bfcp_msg_find_req_status_attr(m, 5), nullptr);
    EXPECT_EQ(bfcp_msg_find_req_status_attr(m, 5)->val[0], 3);
    ASSERT_NE(bfcp_msg_find_req_status_attr(m, 6), nullptr);
    EXPECT_EQ(bfcp_msg_find_req_status_attr(m, 6)->val[0], 1);

    ASSERT_EQ(decode(cat(header(BFCP_PRI_FLOOR_REQUEST, 1), {0x0B, 0x04, 0x03, 0x00}), &m), PJ_SUCCESS);
    EXPECT_EQ(bfcp_msg_find_req_status_attr(m, 5), nullptr);
}

TEST_F(BfcpMsg, BuildersProduceTheirOctets)
{
    auto* m = PJ_POOL_ZALLOC_T(pool, bfcp_msg_t);
    m->ver_flags = 0x20;
    m->primitive = BFCP_PRI_FLOOR_STATUS;
    bfcp_add_floor_req_info_attr(pool, m, 0x11, 0, 0);
    EXPECT_EQ(m->payload_len, 2);
    Bytes out = encode(m);
    EXPECT_EQ(Bytes(out.begin() + 12, out.end()), (Bytes{0x1F, 0x08, 0x00, 0x11, 0x25, 0x04, 0x00, 0x11}));

    m = PJ_POOL_ZALLOC_T(pool, bfcp_msg_t);
    m->ver_flags = 0x20;
    m->primitive = BFCP_PRI_FLOOR_STATUS;
    EXPECT_EQ(bfcp_add_floor_id_attr(pool, m, 5), 1u);
    bfcp_add_floor_req_id_attr(pool, m, 0x0102);
    bfcp_add_floor_req_info_attr(pool, m, 1, 5, BFCP_STATUS_GRANTED);
    out = encode(m);
    EXPECT_EQ(Bytes(out.begin() + 12, out.end()),
              (Bytes{0x05, 0x04, 0x00, 0x05, 0x07, 0x04, 0x01, 0x02, 0x1F, 0x10, 0x00, 0x01, 0x25, 0x08, 0x00,
                     0x01, 0x0B, 0x04, 0x03, 0x00, 0x23, 0x04, 0x00, 0x05}));
    EXPECT_EQ(m->payload_len, (out.size() - 12) / 4);

    m = PJ_POOL_ZALLOC_T(pool, bfcp_msg_t);
    m->ver_flags = 0x20;
    m->primitive = BFCP_PRI_HELLO_ACK;
    bfcp_add_support_primitives_attr(pool, m);
    bfcp_add_support_attributes_attr(pool, m);
    out = encode(m);
    ASSERT_EQ(out.size(), 12u + 40u);
    EXPECT_EQ(out[12], 0x17);
    EXPECT_EQ(out[13], 0x14);
    EXPECT_EQ(out[14], 1);
    EXPECT_EQ(out[31], 18);
    EXPECT_EQ(out[32], 0x15);
    EXPECT_EQ(out[34], 2);
    EXPECT_EQ(out[51], 36);

    uint8_t small[10];
    pj_size_t n = 0;
    EXPECT_EQ(bfcp_msg_encode(m, small, sizeof small, &n), PJ_ETOOSMALL);
}
} // namespace
