// The ICE stream transport on loopback: gathering by candidate mode,
// negotiation between two transports, media over the selected pairs, and
// the refusals of its interface.
#include "ice_agent.h"

#include <pj/activesock.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {
struct IceStransTest : LoopbackFixture
{
    IceAgent a, b;
    void TearDown() override
    {
        a.destroy();
        b.destroy();
        for (int i = 0; i < 5; ++i)
            pump();
        LoopbackFixture::TearDown();
    }
    bool pumpUntil(const char* what, const std::function<bool()>& cond)
    {
        return testSupport::waitUntil(what, cond, [&] { pump(); });
    }
};

TEST_F(IceStransTest, TwoTransportsNegotiateHostToHostAndCarryMediaOnBothComponents)
{
    pj_ice_strans_cfg cfg = loopbackIceCfg(this->cfg);
    cfg.cand_mode = PJ_ICE_CAND_MODE_HOST;
    ASSERT_EQ(a.create(cfg, 2, "agentA"), PJ_SUCCESS);
    ASSERT_EQ(b.create(cfg, 2, "agentB"), PJ_SUCCESS);
    // Host candidates only: gathering is over before create returns.
    ASSERT_EQ(a.status(PJ_ICE_STRANS_OP_INIT), PJ_SUCCESS);
    ASSERT_EQ(b.status(PJ_ICE_STRANS_OP_INIT), PJ_SUCCESS);
    EXPECT_EQ(pj_ice_strans_get_state(a.st), PJ_ICE_STRANS_STATE_READY);

    ASSERT_EQ(pj_ice_strans_init_ice(a.st, PJ_ICE_SESS_ROLE_CONTROLLING, PJ_FALSE, nullptr, nullptr), PJ_SUCCESS);
    ASSERT_EQ(pj_ice_strans_init_ice(b.st, PJ_ICE_SESS_ROLE_CONTROLLED, PJ_FALSE, nullptr, nullptr), PJ_SUCCESS);
    EXPECT_EQ(pj_ice_strans_init_ice(a.st, PJ_ICE_SESS_ROLE_CONTROLLING, PJ_FALSE, nullptr, nullptr), PJ_EINVALIDOP);
    EXPECT_EQ(pj_ice_strans_get_state(a.st), PJ_ICE_STRANS_STATE_SESS_READY);
    EXPECT_EQ(pj_ice_strans_get_cands_count(a.st, 1), 1u);
    EXPECT_EQ(pj_ice_strans_get_cands_count(a.st, 2), 1u);
    // No remote side yet: only the local credentials can be read.
    pj_str_t lu, lp, ru, rp;
    EXPECT_EQ(pj_ice_strans_get_ufrag_pwd(a.st, &lu, &lp, &ru, &rp), PJ_EINVALIDOP);
    // Media before a pair is selected does not leave.
    pj_ice_sess_cand def;
    ASSERT_EQ(pj_ice_strans_get_def_cand(b.st, 1, &def), PJ_SUCCESS);
    EXPECT_EQ(pj_ice_strans_sendto(a.st, 1, "early", 5, &def.addr, sizeof(sockaddr_in)), PJNATH_EICEINPROGRESS);

    ASSERT_EQ(a.startWith(b), PJ_SUCCESS);
    ASSERT_EQ(b.startWith(a), PJ_SUCCESS);
    EXPECT_TRUE(pj_ice_strans_sess_is_running(a.st));
    ASSERT_TRUE(pumpUntil("both negotiated", [&] {
        return a.reported(PJ_ICE_STRANS_OP_NEGOTIATION) && b.reported(PJ_ICE_STRANS_OP_NEGOTIATION);
    }));
    EXPECT_EQ(a.status(PJ_ICE_STRANS_OP_NEGOTIATION), PJ_SUCCESS);
    EXPECT_EQ(b.status(PJ_ICE_STRANS_OP_NEGOTIATION), PJ_SUCCESS);
    EXPECT_EQ(pj_ice_strans_get_state(a.st), PJ_ICE_STRANS_STATE_RUNNING);
    EXPECT_TRUE(pj_ice_strans_sess_is_complete(a.st));
    EXPECT_EQ(pj_ice_strans_get_ufrag_pwd(a.st, &lu, &lp, &ru, &rp), PJ_SUCCESS);

    for (unsigned comp = 1; comp <= 2; ++comp) {
        SCOPED_TRACE(comp);
        const pj_ice_sess_check* va = pj_ice_strans_get_valid_pair(a.st, comp);
        ASSERT_NE(va, nullptr);
        pj_ice_sess_cand bdef;
        ASSERT_EQ(pj_ice_strans_get_def_cand(b.st, comp, &bdef), PJ_SUCCESS);
        EXPECT_EQ(pj_sockaddr_cmp(&va->rcand->addr, &bdef.addr), 0);
        EXPECT_EQ(pj_sockaddr_cmp(pj_ice_strans_get_valid_check_remote_addr(a.st, comp - 1), &bdef.addr), 0);
        EXPECT_FALSE(pj_ice_strans_valid_check_lcand_is_turn(a.st, comp - 1));
    }
    // The destination given is not used once a pair is selected.
    pj_sockaddr nowhere = addrOf("127.0.0.1:9");
    ASSERT_EQ(pj_ice_strans_sendto(a.st, 1, "rtp-a", 5, &nowhere, sizeof(sockaddr_in)), PJ_SUCCESS);
    ASSERT_EQ(pj_ice_strans_sendto(a.st, 2, "rtcp-a", 6, &nowhere, sizeof(sockaddr_in)), PJ_SUCCESS);
    ASSERT_EQ(pj_ice_strans_sendto(b.st, 1, "rtp-b", 5, &nowhere, sizeof(sockaddr_in)), PJ_SUCCESS);
    ASSERT_TRUE(pumpUntil("media arrived", [&] { return b.got.size() >= 2 && a.got.size() >= 1; }));
    // Two sockets: the order between the components is not defined.
    std::sort(b.got.begin(), b.got.end());
    std::vector<std::pair<unsigned, std::string>> expectB = {{1, "rtp-a"}, {2, "rtcp-a"}};
    EXPECT_EQ(b.got, expectB);
    EXPECT_EQ(a.got[0], (std::pair<unsigned, std::string>{1, "rtp-b"}));

    // Stopping forgets the session.
    ASSERT_EQ(pj_ice_strans_stop_ice(a.st), PJ_SUCCESS);
    EXPECT_FALSE(pj_ice_strans_has_sess(a.st));
    EXPECT_EQ(pj_ice_strans_get_state(a.st), PJ_ICE_STRANS_STATE_INIT);
}

TEST_F(IceStransTest, RefusesBadArgumentsAndWrongOrder)
{
    pj_ice_strans_cfg cfg = loopbackIceCfg(this->cfg);
    cfg.cand_mode = PJ_ICE_CAND_MODE_HOST;
    pj_ice_strans_cb cb = IceAgent::callbacks();
    pj_ice_strans* st = nullptr;
    struct Case
    {
        unsigned comps;
        bool withCb;
        bool withOut;
    } cases[] = {{0, true, true}, {5, true, true}, {1, false, true}, {1, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comps);
        EXPECT_EQ(pj_ice_strans_create(nullptr, &cfg, c.comps, &a, c.withCb ? &cb : nullptr, c.withOut ? &st : nullptr,
                                       nullptr, 0, nullptr, nullptr),
                  PJ_EINVAL);
    }
    ASSERT_EQ(a.create(cfg, 1), PJ_SUCCESS);
    pj_str_t u = pj_str("u"), p = pj_str("p");
    pj_ice_sess_cand rc{};
    EXPECT_EQ(pj_ice_strans_start_ice(a.st, &u, &p, 1, &rc), PJ_EINVALIDOP); // no session yet
    EXPECT_EQ(pj_ice_strans_start_ice(a.st, &u, &p, 0, &rc), PJ_EINVAL);
    pj_sockaddr dst = addrOf("127.0.0.1:9");
    EXPECT_EQ(pj_ice_strans_sendto(a.st, 2, "x", 1, &dst, sizeof(sockaddr_in)), PJ_EINVAL);
    EXPECT_EQ(pj_ice_strans_sendto(a.st, 0, "x", 1, &dst, sizeof(sockaddr_in)), PJ_EINVAL);
    EXPECT_EQ(pj_ice_strans_sendto(a.st, 1, "x", 1, &dst, 0), PJ_EINVAL);
    EXPECT_EQ(pj_ice_strans_comp_sockfd(a.st, 1, PJ_FALSE), PJ_INVALID_SOCKET);
    EXPECT_NE(pj_ice_strans_comp_sockfd(a.st, 0, PJ_FALSE), PJ_INVALID_SOCKET);
    EXPECT_EQ(pj_ice_strans_get_turn_sock(a.st, 2), nullptr);
}

TEST_F(IceStransTest, SignallingAddressFiltersHostCandidates)
{
    // Bound to every interface: each interface address is a host candidate
    // unless the signalling address is set, which keeps only that one.
    pj_ice_strans_cfg cfg = loopbackIceCfg(this->cfg);
    cfg.cand_mode = PJ_ICE_CAND_MODE_HOST;
    pj_sockaddr_init(AF_INET, &cfg.stun.cfg.bound_addr, nullptr, 0);
    std::snprintf(cfg.extern_addr, sizeof cfg.extern_addr, "127.0.0.1");
    ASSERT_EQ(a.create(cfg, 1), PJ_SUCCESS);
    ASSERT_EQ(pj_ice_strans_init_ice(a.st, PJ_ICE_SESS_ROLE_CONTROLLING, PJ_FALSE, nullptr, nullptr), PJ_SUCCESS);
    pj_ice_sess_cand cands[8];
    unsigned n = 8;
    ASSERT_EQ(pj_ice_strans_enum_cands(a.st, 1, &n, cands), PJ_SUCCESS);
    ASSERT_EQ(n, 1u);
    char text[64];
    EXPECT_STREQ(pj_sockaddr_print(&cands[0].addr, text, sizeof text, 0), "127.0.0.1");
    EXPECT_EQ(cands[0].foundation.slen, 1);
}

TEST_F(IceStransTest, ModesThatYieldNoCandidateFailCreation)
{
    // Server reflexive only without a STUN server, relayed only without a TURN server.
    for (int mode : {PJ_ICE_CAND_MODE_SRFLX, PJ_ICE_CAND_MODE_RELAY_UDP}) {
        SCOPED_TRACE(mode);
        pj_ice_strans_cfg cfg = loopbackIceCfg(this->cfg);
        cfg.cand_mode = mode;
        IceAgent x;
        EXPECT_EQ(x.create(cfg, 1), PJ_EIGNORED);
        EXPECT_EQ(x.st, nullptr);
        EXPECT_TRUE(x.reports.empty());
    }
}

TEST_F(IceStransTest, PendingServerReflexiveCandidateHoldsBackGatheringAndMedia)
{
    // A STUN server that never answers: the Binding stays pending.
    pj_sock_t silent;
    ASSERT_EQ(pj_sock_socket(AF_INET, SOCK_DGRAM, 0, &silent), PJ_SUCCESS);
    pj_sockaddr lo = addrOf("127.0.0.1:0");
    ASSERT_EQ(pj_sock_bind(silent, &lo, sizeof(sockaddr_in)), PJ_SUCCESS);
    pj_sockaddr bound;
    int len = sizeof bound;
    pj_sock_getsockname(silent, &bound, &len);

    pj_ice_strans_cfg cfg = loopbackIceCfg(this->cfg);
    cfg.cand_mode = PJ_ICE_CAND_MODE_SRFLX;
    cfg.stun.server = pj_str("127.0.0.1");
    cfg.stun.port = pj_sockaddr_get_port(&bound);
    ASSERT_EQ(a.create(cfg, 2), PJ_SUCCESS);
    for (int i = 0; i < 5; ++i)
        pump();
    EXPECT_FALSE(a.reported(PJ_ICE_STRANS_OP_INIT));
    EXPECT_EQ(pj_ice_strans_get_state(a.st), PJ_ICE_STRANS_STATE_INIT);
    pj_ice_sess_cand def;
    ASSERT_EQ(pj_ice_strans_get_def_cand(a.st, 2, &def), PJ_SUCCESS);
    EXPECT_EQ(def.type, PJ_ICE_CAND_TYPE_SRFLX);
    EXPECT_EQ(def.status, PJ_EPENDING);
    pj_sockaddr dst = addrOf("127.0.0.1:9");
    EXPECT_EQ(pj_ice_strans_sendto(a.st, 1, "x", 1, &dst, sizeof(sockaddr_in)), PJ_EINVALIDOP);
    pj_sock_close(silent);
}
} // namespace
