// Two ICE agents through coturn: one has only a relayed candidate on its TURN
// allocation, the other a host candidate on loopback. Checks, nomination and
// media all cross the relay.
#include <pj/activesock.h>
#include <pjnath/ice_session.h>
#include <pjnath/turn_sock.h>

#include "coturn.h"
#include "stun_test_util.h"

#include <functional>

namespace {
struct IceThroughTurn : LoopbackFixture
{
    CoturnServer turn;
    pj_turn_sock* relaySock = nullptr;
    bool ready = false;
    pj_ice_sess* relayed = nullptr; // the agent behind the relay
    pj_ice_sess* host = nullptr;    // the agent on a plain socket
    pj_activesock_t* hostSock = nullptr;
    pj_sockaddr hostAddr;
    pj_status_t relayedResult = -1, hostResult = -1;
    std::vector<std::string> relayedGot, hostGot;

    void TearDown() override
    {
        if (relayed)
            pj_ice_sess_destroy(relayed);
        if (host)
            pj_ice_sess_destroy(host);
        if (relaySock) {
            pj_turn_sock_destroy(relaySock);
            for (int i = 0; i < 30; ++i)
                pump();
        }
        LoopbackFixture::TearDown();
    }
};

pj_ice_sess_cand candidate(int type, const pj_sockaddr& addr, const char* foundation)
{
    pj_ice_sess_cand c{};
    c.comp_id = 1;
    c.type = type;
    c.transport = PJ_CAND_UDP;
    c.foundation = pj_str(foundation);
    c.prio = pj_ice_calc_cand_prio(type == PJ_ICE_CAND_TYPE_HOST ? 126 : 0, 65535, 1);
    c.addr = c.base_addr = addr;
    return c;
}

TEST_F(IceThroughTurn, AgentsConnectOverTheRelay)
{
    ASSERT_TRUE(turn.start());
    // The relay side: a TURN allocation on coturn.
    pj_turn_sock_cb tcb{};
    tcb.on_state = [](pj_turn_sock* s, int, int st) {
        if (st == PJ_TURN_STATE_READY)
            static_cast<IceThroughTurn*>(pj_turn_sock_get_user_data(s))->ready = true;
    };
    tcb.on_rx_data = [](pj_turn_sock* s, void* pkt, unsigned len, const pj_sockaddr_t* from, unsigned fromLen) {
        auto* self = static_cast<IceThroughTurn*>(pj_turn_sock_get_user_data(s));
        if (self->relayed)
            pj_ice_sess_on_rx_pkt(self->relayed, 1, 2, 1, pkt, len, from, (int)fromLen);
    };
    ASSERT_EQ(pj_turn_sock_create(&cfg, AF_INET, PJ_TURN_TP_UDP, &tcb, nullptr, this, &relaySock), PJ_SUCCESS);
    pj_stun_auth_cred cred{};
    cred.type = PJ_STUN_AUTH_CRED_STATIC;
    cred.data.static_cred.username = pj_str(CoturnServer::kUser);
    cred.data.static_cred.data = pj_str(CoturnServer::kPassword);
    pj_str_t lo = pj_str("127.0.0.1");
    ASSERT_EQ(pj_turn_sock_alloc(relaySock, &lo, (int)turn.port(), nullptr, &cred, nullptr, nullptr), PJ_SUCCESS);
    ASSERT_TRUE(testSupport::waitUntil("ready", [&] { return ready; }, [&] { pump(); }));
    pj_turn_session_info info;
    pj_turn_sock_get_info(relaySock, &info);

    // The host side: a plain UDP socket on loopback.
    pj_activesock_cb acb{};
    acb.on_data_recvfrom = [](pj_activesock_t* a, void* data, pj_size_t size, const pj_sockaddr_t* src, int len,
                              pj_status_t st) -> pj_bool_t {
        auto* self = static_cast<IceThroughTurn*>(pj_activesock_get_user_data(a));
        if (st == PJ_SUCCESS && self->host)
            pj_ice_sess_on_rx_pkt(self->host, 1, 1, 0, data, size, src, len);
        return PJ_TRUE;
    };
    pj_sockaddr any;
    pj_sockaddr_init(AF_INET, &any, &lo, 0);
    ASSERT_EQ(pj_activesock_create_udp(pool, &any, nullptr, ioq, &acb, this, &hostSock, &hostAddr), PJ_SUCCESS);
    pj_activesock_start_recvfrom(hostSock, pool, 1500, 0);

    pj_ice_sess_cb relayedCb{};
    relayedCb.on_ice_complete = [](pj_ice_sess* ice, pj_status_t st) {
        static_cast<IceThroughTurn*>(pj_ice_sess_get_user_data(ice))->relayedResult = st;
    };
    relayedCb.on_rx_data = [](pj_ice_sess* ice, unsigned, unsigned, unsigned, void* pkt, pj_size_t size,
                              const pj_sockaddr_t*, unsigned) {
        static_cast<IceThroughTurn*>(pj_ice_sess_get_user_data(ice))->relayedGot.emplace_back((char*)pkt, size);
    };
    relayedCb.on_tx_pkt = [](pj_ice_sess* ice, unsigned, unsigned tpid, const void* pkt, pj_size_t size,
                             const pj_sockaddr_t* dst, unsigned len) -> pj_status_t {
        auto* self = static_cast<IceThroughTurn*>(pj_ice_sess_get_user_data(ice));
        EXPECT_EQ(tpid, 2u);
        return pj_turn_sock_sendto(self->relaySock, PJ_FALSE, (const pj_uint8_t*)pkt, (unsigned)size, dst, len);
    };
    pj_ice_sess_cb hostCb{};
    hostCb.on_ice_complete = [](pj_ice_sess* ice, pj_status_t st) {
        static_cast<IceThroughTurn*>(pj_ice_sess_get_user_data(ice))->hostResult = st;
    };
    hostCb.on_rx_data = [](pj_ice_sess* ice, unsigned, unsigned, unsigned, void* pkt, pj_size_t size,
                           const pj_sockaddr_t*, unsigned) {
        static_cast<IceThroughTurn*>(pj_ice_sess_get_user_data(ice))->hostGot.emplace_back((char*)pkt, size);
    };
    hostCb.on_tx_pkt = [](pj_ice_sess* ice, unsigned, unsigned, const void* pkt, pj_size_t size,
                          const pj_sockaddr_t* dst, unsigned len) -> pj_status_t {
        auto* self = static_cast<IceThroughTurn*>(pj_ice_sess_get_user_data(ice));
        pj_ssize_t n = (pj_ssize_t)size;
        pj_status_t st = pj_activesock_sendto(self->hostSock, nullptr, pkt, &n, 0, dst, (int)len);
        return st == PJ_EPENDING ? PJ_SUCCESS : st;
    };
    // The ufrags and passwords each side learns from the other's SDP.
    pj_str_t relayedUfrag = pj_str("relayedfrag"), relayedPw = pj_str("relayed-password-0123456789");
    pj_str_t hostUfrag = pj_str("hostfrag"), hostPw = pj_str("host-password-0123456789");
    pj_str_t f3 = pj_str("3"), f1 = pj_str("1");
    ASSERT_EQ(pj_ice_sess_create(&cfg, "relayed", PJ_ICE_SESS_ROLE_CONTROLLING, 1, &relayedCb, &relayedUfrag,
                                 &relayedPw, pj_turn_sock_get_grp_lock(relaySock), &relayed),
              PJ_SUCCESS);
    pj_ice_sess_set_user_data(relayed, this);
    ASSERT_EQ(pj_ice_sess_create(&cfg, "host", PJ_ICE_SESS_ROLE_CONTROLLED, 1, &hostCb, &hostUfrag, &hostPw, nullptr,
                                 &host),
              PJ_SUCCESS);
    pj_ice_sess_set_user_data(host, this);
    // The relayed candidate: the relay's address on the TURN connection's base.
    ASSERT_EQ(pj_ice_sess_add_cand(relayed, 1, PJ_CAND_UDP, 2, PJ_ICE_CAND_TYPE_RELAYED, 65535, &f3, &info.relay_addr,
                                   &info.local_addr, &info.mapped_addr, sizeof(sockaddr_in), nullptr),
              PJ_SUCCESS);
    ASSERT_EQ(pj_ice_sess_add_cand(host, 1, PJ_CAND_UDP, 1, PJ_ICE_CAND_TYPE_HOST, 65535, &f1, &hostAddr, &hostAddr,
                                   nullptr, sizeof(sockaddr_in), nullptr),
              PJ_SUCCESS);

    pj_ice_sess_cand toHost = candidate(PJ_ICE_CAND_TYPE_HOST, hostAddr, "1");
    pj_ice_sess_cand toRelay = candidate(PJ_ICE_CAND_TYPE_RELAYED, info.relay_addr, "3");
    ASSERT_EQ(pj_ice_sess_create_check_list(relayed, &hostUfrag, &hostPw, 1, &toHost), PJ_SUCCESS);
    ASSERT_EQ(pj_ice_sess_create_check_list(host, &relayedUfrag, &relayedPw, 1, &toRelay), PJ_SUCCESS);
    // The relay lets the host's packets in.
    ASSERT_EQ(pj_turn_sock_set_perm(relaySock, 1, &hostAddr, 1), PJ_SUCCESS);
    for (int i = 0; i < 5; ++i)
        pump();
    ASSERT_EQ(pj_ice_sess_start_check(relayed), PJ_SUCCESS);
    ASSERT_EQ(pj_ice_sess_start_check(host), PJ_SUCCESS);
    ASSERT_TRUE(testSupport::waitUntil("relayedResult != -1 && hostResult != -1", [&] { return relayedResult != -1 && hostResult != -1; }, [&] { pump(); }));
    EXPECT_EQ(relayedResult, PJ_SUCCESS);
    EXPECT_EQ(hostResult, PJ_SUCCESS);

    // Media both ways over the selected pair, through the relay.
    ASSERT_EQ(pj_ice_sess_send_data(relayed, 1, "to-host", 7), PJ_SUCCESS);
    ASSERT_EQ(pj_ice_sess_send_data(host, 1, "to-relayed", 10), PJ_SUCCESS);
    ASSERT_TRUE(testSupport::waitUntil("!hostGot.empty() && !relayedGot.empty()", [&] { return !hostGot.empty() && !relayedGot.empty(); }, [&] { pump(); }));
    EXPECT_EQ(hostGot[0], "to-host");
    EXPECT_EQ(relayedGot[0], "to-relayed");
}
} // namespace

// The same through two ICE stream transports: one gathers only a relayed
// candidate on coturn, the other only its loopback host candidate.
#include "ice_agent.h"
#include "skew_clock.h"

namespace {
struct IceStransThroughTurn : LoopbackFixture
{
    CoturnServer turn;
    IceAgent relayed, host;
    void TearDown() override
    {
        relayed.destroy();
        host.destroy();
        for (int i = 0; i < 30; ++i)
            pump();
        LoopbackFixture::TearDown();
    }
    pj_ice_strans_cfg relayCfg(const char* password)
    {
        pj_ice_strans_cfg c = loopbackIceCfg(cfg);
        c.cand_mode = PJ_ICE_CAND_MODE_RELAY_UDP;
        c.turn.server = pj_str("127.0.0.1");
        c.turn.port = (pj_uint16_t)turn.port();
        c.turn.auth_cred.type = PJ_STUN_AUTH_CRED_STATIC;
        c.turn.auth_cred.data.static_cred.username = pj_str(CoturnServer::kUser);
        c.turn.auth_cred.data.static_cred.data = pj_str(password);
        return c;
    }
    bool pumpUntil(const char* what, const std::function<bool()>& cond)
    {
        return testSupport::waitUntil(what, cond, [&] { pump(); });
    }
};

TEST_F(IceStransThroughTurn, RelayedAndHostTransportsNegotiateAndExchangeMedia)
{
    ASSERT_TRUE(turn.start());
    ASSERT_EQ(relayed.create(relayCfg(CoturnServer::kPassword), 1, "relayed"), PJ_SUCCESS);
    pj_ice_strans_cfg hcfg = loopbackIceCfg(cfg);
    hcfg.cand_mode = PJ_ICE_CAND_MODE_HOST;
    ASSERT_EQ(host.create(hcfg, 1, "host"), PJ_SUCCESS);
    ASSERT_TRUE(pumpUntil("relay allocated", [&] { return relayed.reported(PJ_ICE_STRANS_OP_INIT); }));
    ASSERT_EQ(relayed.status(PJ_ICE_STRANS_OP_INIT), PJ_SUCCESS);
    pj_ice_sess_cand def;
    ASSERT_EQ(pj_ice_strans_get_def_cand(relayed.st, 1, &def), PJ_SUCCESS);
    EXPECT_EQ(def.type, PJ_ICE_CAND_TYPE_RELAYED);
    EXPECT_EQ(def.transport_id, 2);
    EXPECT_NE(pj_ice_strans_get_turn_sock(relayed.st, 1), nullptr);

    ASSERT_EQ(pj_ice_strans_init_ice(relayed.st, PJ_ICE_SESS_ROLE_CONTROLLING, PJ_FALSE, nullptr, nullptr), PJ_SUCCESS);
    ASSERT_EQ(pj_ice_strans_init_ice(host.st, PJ_ICE_SESS_ROLE_CONTROLLED, PJ_FALSE, nullptr, nullptr), PJ_SUCCESS);
    // The relayed side installs the permission for the host's address itself.
    ASSERT_EQ(relayed.startWith(host), PJ_SUCCESS);
    ASSERT_EQ(host.startWith(relayed), PJ_SUCCESS);
    ASSERT_TRUE(pumpUntil("both negotiated", [&] {
        return relayed.reported(PJ_ICE_STRANS_OP_NEGOTIATION) && host.reported(PJ_ICE_STRANS_OP_NEGOTIATION);
    }));
    EXPECT_EQ(relayed.status(PJ_ICE_STRANS_OP_NEGOTIATION), PJ_SUCCESS);
    EXPECT_EQ(host.status(PJ_ICE_STRANS_OP_NEGOTIATION), PJ_SUCCESS);
    EXPECT_TRUE(pj_ice_strans_valid_check_lcand_is_turn(relayed.st, 0));

    // Media both ways, repeated so that it also crosses the channel bound after completion.
    pj_sockaddr unused = addrOf("127.0.0.1:9");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        size_t h = host.got.size(), r = relayed.got.size();
        ASSERT_EQ(pj_ice_strans_sendto(relayed.st, 1, "to-host", 7, &unused, sizeof(sockaddr_in)), PJ_SUCCESS);
        ASSERT_EQ(pj_ice_strans_sendto(host.st, 1, "to-relayed", 10, &unused, sizeof(sockaddr_in)), PJ_SUCCESS);
        ASSERT_TRUE(pumpUntil("media crossed", [&] { return host.got.size() > h && relayed.got.size() > r; }));
        EXPECT_EQ(host.got.back().second, "to-host");
        EXPECT_EQ(relayed.got.back().second, "to-relayed");
    }
}

TEST_F(IceStransThroughTurn, RefusedAllocationFailsGathering)
{
    ASSERT_TRUE(turn.start());
    ASSERT_EQ(relayed.create(relayCfg("wrong-password"), 1, "relayed"), PJ_SUCCESS);
    ASSERT_TRUE(pumpUntil("gathering reported", [&] { return relayed.reported(PJ_ICE_STRANS_OP_INIT); }));
    EXPECT_EQ(relayed.status(PJ_ICE_STRANS_OP_INIT), PJ_STATUS_FROM_STUN_CODE(401));
    EXPECT_EQ(relayed.reports.size(), 1u);
    EXPECT_EQ(pj_ice_strans_get_turn_sock(relayed.st, 1), nullptr);
}

TEST_F(IceStransThroughTurn, MappedAddressEqualToAHostAddressDropsTheServerReflexiveCandidate)
{
    ASSERT_TRUE(turn.start());
    pj_ice_strans_cfg c = loopbackIceCfg(cfg);
    c.cand_mode = PJ_ICE_CAND_MODE_ALL;
    c.stun.server = pj_str("127.0.0.1");
    c.stun.port = (pj_uint16_t)turn.port();
    ASSERT_EQ(host.create(c, 1, "srflx"), PJ_SUCCESS);
    ASSERT_TRUE(pumpUntil("gathering reported", [&] { return host.reported(PJ_ICE_STRANS_OP_INIT); }));
    EXPECT_EQ(host.status(PJ_ICE_STRANS_OP_INIT), PJ_SUCCESS);
    EXPECT_EQ(host.reports.size(), 1u);
    ASSERT_EQ(pj_ice_strans_init_ice(host.st, PJ_ICE_SESS_ROLE_CONTROLLING, PJ_FALSE, nullptr, nullptr), PJ_SUCCESS);
    // On loopback coturn sees the host address itself.
    pj_ice_sess_cand cands[4];
    unsigned n = 4;
    ASSERT_EQ(pj_ice_strans_enum_cands(host.st, 1, &n, cands), PJ_SUCCESS);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(cands[0].type, PJ_ICE_CAND_TYPE_HOST);
}

// A relayed transport whose allocation the server lost: the first failure is
// retried with a new allocation; when the retry fails too, the owner hears
// of it as a keep-alive failure.
struct IceStransTurnRetry : IceStransThroughTurn
{
    SkewClock clock;
    void SetUp() override
    {
        IceStransThroughTurn::SetUp();
        clock.install(heap);
    }
};

TEST_F(IceStransTurnRetry, LostAllocationIsRetriedOnceThenReported)
{
    ASSERT_TRUE(turn.start());
    ASSERT_EQ(relayed.create(relayCfg(CoturnServer::kPassword), 1, "relayed"), PJ_SUCCESS);
    ASSERT_TRUE(pumpUntil("relay allocated", [&] { return relayed.reported(PJ_ICE_STRANS_OP_INIT); }));
    ASSERT_EQ(relayed.status(PJ_ICE_STRANS_OP_INIT), PJ_SUCCESS);
    pj_turn_sock* first = pj_ice_strans_get_turn_sock(relayed.st, 1);

    // The clock jumps to the refresh and stops once the retry's allocation is
    // on its way: the restarted server answers it in real time.
    const auto retryStarted = [&](pj_turn_sock* before) {
        return [&, before] {
            pj_turn_sock* t = pj_ice_strans_get_turn_sock(relayed.st, 1);
            return t != nullptr && t != before;
        };
    };
    const auto allocatedAgain = [&](pj_turn_sock* before) {
        return [&, before] {
            pj_turn_sock* t = pj_ice_strans_get_turn_sock(relayed.st, 1);
            pj_ice_sess_cand c;
            pj_ice_strans_get_def_cand(relayed.st, 1, &c);
            return t && t != before && c.status == PJ_SUCCESS;
        };
    };

    // The server forgets the allocation; its refresh meets 437 and a new one is made.
    ASSERT_TRUE(turn.restart());
    clock.advance(600 * 1000, [&] { pump(); }, retryStarted(first));
    ASSERT_TRUE(pumpUntil("a new allocation", allocatedAgain(first)));
    EXPECT_FALSE(relayed.reported(PJ_ICE_STRANS_OP_KEEP_ALIVE));
    pj_ice_sess_cand def;
    ASSERT_EQ(pj_ice_strans_get_def_cand(relayed.st, 1, &def), PJ_SUCCESS);
    EXPECT_EQ(def.type, PJ_ICE_CAND_TYPE_RELAYED);

    // Lost again, and this time the retry finds no server: reported once.
    pj_turn_sock* second = pj_ice_strans_get_turn_sock(relayed.st, 1);
    ASSERT_TRUE(turn.restart());
    clock.advance(600 * 1000, [&] { pump(); }, retryStarted(second));
    ASSERT_TRUE(pumpUntil("the second allocation answered", allocatedAgain(second)));
    turn.stop();
    clock.advance(600 * 1000, [&] { pump(); });
    ASSERT_TRUE(pumpUntil("reported", [&] {
        clock.advance(1000, [&] { pump(); });
        return relayed.reported(PJ_ICE_STRANS_OP_KEEP_ALIVE);
    }));
    EXPECT_NE(relayed.status(PJ_ICE_STRANS_OP_KEEP_ALIVE), PJ_SUCCESS);
    EXPECT_EQ(pj_ice_strans_get_turn_sock(relayed.st, 1), nullptr);
}
} // namespace
