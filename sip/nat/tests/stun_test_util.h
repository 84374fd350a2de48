#pragma once
// Helpers shared by the NAT tests: a pool per test, hex fixtures.
#include <pj/pool.h>
#include <pj/ioqueue.h>
#include <pj/timer.h>
#include <pjnath/stun_config.h>
#include <pjnath/stun_msg.h>

#include <gtest/gtest.h>
#include <wait_until.h>

#include <string>
#include <vector>

inline std::vector<pj_uint8_t> fromHex(const std::string& text)
{
    std::vector<pj_uint8_t> out;
    int nibble = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back((pj_uint8_t)(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

// An IPv4 socket address from "a.b.c.d:port".
inline pj_sockaddr addrOf(const char* text)
{
    pj_sockaddr a;
    pj_str_t t = pj_str(text);
    pj_sockaddr_parse(AF_INET, 0, &t, &a);
    return a;
}

// A caching pool and one pool, released after the test; Lync mode and the
// padding character are restored.
struct PoolFixture : ::testing::Test
{
    pj_caching_pool cp;
    pj_pool_t* pool = nullptr;
    void SetUp() override
    {
        pj_caching_pool_init(&cp, nullptr, 0);
        pool = pj_pool_create(&cp.factory, "test", 4096, 4096, nullptr);
    }
    void TearDown() override
    {
        pj_stun_init(PJ_FALSE);
        pj_stun_set_padding_char(0);
        pj_pool_release(pool);
        pj_caching_pool_destroy(&cp);
    }
    std::vector<pj_uint8_t> encode(pj_stun_msg* msg, const char* key = nullptr, unsigned options = 0)
    {
        std::vector<pj_uint8_t> buf(2048);
        pj_size_t len = 0;
        pj_str_t k = pj_str(key);
        EXPECT_EQ(pj_stun_msg_encode(msg, buf.data(), buf.size(), options, key ? &k : nullptr, &len), PJ_SUCCESS);
        buf.resize(len);
        return buf;
    }
    pj_stun_msg* decode(const std::vector<pj_uint8_t>& bytes, pj_status_t expect = PJ_SUCCESS,
                        pj_stun_msg** response = nullptr)
    {
        pj_stun_msg* msg = nullptr;
        EXPECT_EQ(pj_stun_msg_decode(pool, bytes.data(), bytes.size(), PJ_STUN_IS_DATAGRAM | PJ_STUN_CHECK_PACKET, &msg,
                                     nullptr, response),
                  expect);
        return msg;
    }
};

// A real I/O queue and timer heap on the monotonic clock, pumped by the test.
struct LoopbackFixture : PoolFixture
{
    pj_timer_heap_t* heap = nullptr;
    pj_ioqueue_t* ioq = nullptr;
    pj_stun_config cfg;
    void SetUp() override
    {
        PoolFixture::SetUp();
        pj_timer_heap_create(pool, 64, &heap);
        pj_ioqueue_create(pool, 64, &ioq);
        pj_stun_config_init(&cfg, &cp.factory, 0, ioq, heap);
    }
    void TearDown() override
    {
        pj_ioqueue_destroy(ioq);
        pj_timer_heap_destroy(heap);
        PoolFixture::TearDown();
    }
    void pump()
    {
        pj_time_val t{0, 10};
        pj_ioqueue_poll(ioq, &t);
        pj_timer_heap_poll(heap, nullptr);
    }
};
