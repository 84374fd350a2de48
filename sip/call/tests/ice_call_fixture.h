#pragma once
// Call-layer sides of an ICE call over the real ICE service: a user agent's
// call table with one line and a port range of its own, the ICE worker's
// reports collected, and SDP handed from one side to the other as text.
#include "cu_ice.h"
#include "cu_sdp.h"
#include "sip_ice_service.h"
#include "sip_phone_ctx.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bfcp_double.h"
#include "sdp_fixture.h"
#include "wait_until.h"

inline namespace iceCall
{
struct Posted
{
    int lid, cid, type;
    ci_complete_t record;
};

// One side of a call: the call layer's share of a user agent, one line.
struct Side
{
    cu_ua_t ua;
    sipua_port_pool_t pool{};
    line_cfg line{};
    phone_cfg phone{};
    std::mutex lock;
    std::vector<Posted> posted;

    explicit Side(uint16_t firstPort)
    {
        pool.min_port = firstPort;
        pool.max_port = static_cast<uint16_t>(firstPort + 200);
        pool.next_port = firstPort;
        pool.tab_size = static_cast<uint16_t>((200 / 2 + 7) / 8);
        pool.bit_mask_tab.assign(pool.tab_size, 0);
        ua.rtp_cfg = &pool;
        ua.pair_bindable = cu_udp_pair_bindable;
        ua.phone = &phone;
        ua.line = [this](int) { return &line; };
        ua.guess_localip = [](int) { return std::string("127.0.0.1"); };
        ua.post = [this](int lid, int cid, int type, const void* data, int size) {
            EXPECT_EQ(size, static_cast<int>(sizeof(ci_complete_t)));
            Posted p{lid, cid, type, {}};
            memcpy(&p.record, data, sizeof(p.record));
            std::lock_guard<std::mutex> g(lock);
            posted.push_back(p);
            return 0;
        };
        phone.ice_enable = 1;
        line.ice_candidate_type = PJ_ICE_CAND_MODE_HOST;
    }
    int count(int op)
    {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (const Posted& p : posted)
            n += p.record.op == op && p.record.status == 0 ? 1 : 0;
        return n;
    }
    std::vector<Posted> snapshot()
    {
        std::lock_guard<std::mutex> g(lock);
        return posted;
    }
};

inline int instances(const call_info_t* call)
{
    int n = 0;
    for (const ci_slot_t* slot : call->neg.nat->ice_ctx.ice)
        n += slot != nullptr && slot->inst != nullptr ? 1 : 0;
    return n;
}

struct IceCalls : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_EQ(sice_init(), 0);
        sice_cfg_t c{};
        c.reserved0 = 2;
        c.max_host_cands = 16;
        c.regular_nomination = 1;
        c.af = SICE_AF_INET;
        c.ka_interval = 30;
        if (turnPort != 0)
        {
            c.turn_server = "127.0.0.1";
            c.turn_port = static_cast<uint16_t>(turnPort);
            c.turn_user = pj_str(const_cast<char*>(turnUser));
            c.turn_pwd = pj_str(const_cast<char*>(turnPassword));
        }
        ASSERT_EQ(sice_load_cfg(&c), 0);
        // The two sides are on loopback.
        icedemo().ice_cfg.stun.loop_addr = PJ_TRUE;
        sip_network_t* net = sip_network_get();
        saved = *net;
        const in_addr lo{htonl(INADDR_LOOPBACK)};
        memcpy(net->ip4, &lo, 4);
        net->has_vpn = 0;
        bfcpDouble().reset();
    }
    void TearDown() override
    {
        sice_exit();
        *sip_network_get() = saved;
    }
    sip_network_t saved{};
    // A TURN server on loopback for the relayed candidates, when set before SetUp.
    int turnPort = 0;
    const char* turnUser = "";
    const char* turnPassword = "";
};

inline std::string printed(const cu_sdp_t* sdp)
{
    return printSdp(sdp->msg);
}

// Gives every media line of `from`'s SDP to `to`'s ICE layer, as text on the wire.
inline void deliver(const cu_sdp_t* from, call_neg_t* to)
{
    cu_sdp_t* peer = cu_sdp_parse(printed(from).c_str());
    ASSERT_NE(peer, nullptr);
    for (int i = 0; i < peer->media_count(); ++i)
        EXPECT_EQ(ci_process_ice(to, peer->media(i)), 1) << "line " << i;
    cu_sdp_free(peer);
}
} // namespace iceCall
