#include <pjnath/ice_session.h>

#include "fake_clock.h"
#include "stun_test_util.h"

#include <deque>
#include <functional>
#include <map>

namespace {

std::string text(const pj_sockaddr& a)
{
    char buf[64];
    return pj_sockaddr_print(&a, buf, sizeof buf, 1);
}

// ICE agents wired by an in-memory network on a fake clock. Each agent has
// one host candidate per component; what an agent transmits is delivered to
// the agent that owns the destination address, from the sender's address.
struct IceSession : PoolFixture
{
    FakeTimerHeap clock;
    pj_stun_config cfg;
    struct Agent
    {
        explicit Agent(IceSession* n) : net(n) {}
        IceSession* net;
        pj_ice_sess* ice = nullptr;
        std::vector<pj_sockaddr> hosts; // per component
        pj_status_t result = -1;
        int completions = 0;
        std::vector<std::string> received;
    };
    Agent a{this};
    Agent b{this};
    struct Packet
    {
        pj_sockaddr from, to;
        unsigned comp;
        std::vector<pj_uint8_t> bytes;
        Agent* sender;
    };
    std::deque<Packet> wire;
    std::function<bool(const Packet&)> drop = [](const Packet&) { return false; };

    static Agent* agentOf(pj_ice_sess* ice) { return static_cast<Agent*>(pj_ice_sess_get_user_data(ice)); }

    void SetUp() override
    {
        PoolFixture::SetUp();
        pj_stun_config_init(&cfg, &cp.factory, 0, nullptr, clock.heap);
    }
    void TearDown() override
    {
        for (Agent* ag : {&a, &b})
            if (ag->ice)
                pj_ice_sess_destroy(ag->ice);
        clock.advance(1000);
        PoolFixture::TearDown();
    }
    void create(Agent& ag, int role, unsigned comps, const char* base, const char* ufrag)
    {
        pj_ice_sess_cb cb{};
        cb.on_ice_complete = [](pj_ice_sess* ice, pj_status_t st) {
            agentOf(ice)->result = st;
            ++agentOf(ice)->completions;
        };
        cb.on_rx_data = [](pj_ice_sess* ice, unsigned, unsigned, unsigned, void* pkt, pj_size_t size,
                           const pj_sockaddr_t*, unsigned) {
            agentOf(ice)->received.emplace_back((char*)pkt, size);
        };
        cb.on_tx_pkt = [](pj_ice_sess* ice, unsigned comp, unsigned, const void* pkt, pj_size_t size,
                          const pj_sockaddr_t* dst, unsigned len) -> pj_status_t {
            Agent* ag = agentOf(ice);
            Packet p{ag->hosts[comp - 1], {}, comp, {(const pj_uint8_t*)pkt, (const pj_uint8_t*)pkt + size}, ag};
            std::memcpy(&p.to, dst, len);
            ag->net->wire.push_back(p);
            return PJ_SUCCESS;
        };
        pj_str_t uf = pj_str(ufrag), pw = pj_str((std::string(ufrag) + "-password").c_str());
        std::string pwText = std::string(ufrag) + "-password";
        pw = pj_str(pwText.c_str());
        ASSERT_EQ(pj_ice_sess_create(&cfg, ufrag, role, comps, &cb, &uf, &pw, nullptr, &ag.ice), PJ_SUCCESS);
        pj_ice_sess_set_user_data(ag.ice, &ag);
        for (unsigned c = 1; c <= comps; ++c) {
            std::string addr = std::string(base) + ":" + std::to_string(4000 + 2 * (c - 1));
            ag.hosts.push_back(addrOf(addr.c_str()));
            pj_str_t f = pj_str("1");
            ASSERT_EQ(pj_ice_sess_add_cand(ag.ice, c, PJ_CAND_UDP, 1, PJ_ICE_CAND_TYPE_HOST, 65535, &f,
                                           &ag.hosts.back(), &ag.hosts.back(), nullptr, sizeof(sockaddr_in), nullptr),
                      PJ_SUCCESS);
        }
    }
    std::vector<pj_ice_sess_cand> candidatesOf(Agent& ag)
    {
        std::vector<pj_ice_sess_cand> out;
        for (unsigned c = 1; c <= ag.hosts.size(); ++c) {
            pj_ice_sess_cand k{};
            k.comp_id = (pj_uint8_t)c;
            k.type = PJ_ICE_CAND_TYPE_HOST;
            k.transport = PJ_CAND_UDP;
            k.foundation = pj_str("1");
            k.prio = pj_ice_calc_cand_prio(126, 65535, c);
            k.addr = k.base_addr = ag.hosts[c - 1];
            out.push_back(k);
        }
        return out;
    }
    void connect(Agent& x, Agent& y, const char* yUfrag)
    {
        auto cands = candidatesOf(y);
        std::string pwText = std::string(yUfrag) + "-password";
        pj_str_t uf = pj_str(yUfrag), pw = pj_str(pwText.c_str());
        ASSERT_EQ(pj_ice_sess_create_check_list(x.ice, &uf, &pw, (unsigned)cands.size(), cands.data()), PJ_SUCCESS);
    }
    void deliver()
    {
        while (!wire.empty()) {
            Packet p = wire.front();
            wire.pop_front();
            if (drop(p))
                continue;
            for (Agent* ag : {&a, &b}) {
                for (unsigned c = 0; c < ag->hosts.size(); ++c) {
                    if (ag->ice && pj_sockaddr_cmp(&ag->hosts[c], &p.to) == 0)
                        pj_ice_sess_on_rx_pkt(ag->ice, c + 1, 1, 0, p.bytes.data(), p.bytes.size(), &p.from,
                                              sizeof(sockaddr_in));
                }
            }
        }
    }
    // Runs the network and the clock in 10 ms steps.
    void run(unsigned ms)
    {
        for (unsigned t = 0; t < ms; t += 10) {
            deliver();
            clock.advance(10);
        }
        deliver();
    }
    void startBoth(unsigned comps)
    {
        create(a, PJ_ICE_SESS_ROLE_CONTROLLING, comps, "10.0.0.1", "aaaa");
        create(b, PJ_ICE_SESS_ROLE_CONTROLLED, comps, "10.0.0.2", "bbbb");
        connect(a, b, "bbbb");
        connect(b, a, "aaaa");
        ASSERT_EQ(pj_ice_sess_start_check(a.ice), PJ_SUCCESS);
        ASSERT_EQ(pj_ice_sess_start_check(b.ice), PJ_SUCCESS);
    }
};

TEST_F(IceSession, TwoAgentsConnectAndCarryData)
{
    for (unsigned comps : {1u, 2u}) {
        SCOPED_TRACE(comps);
        for (Agent* ag : {&a, &b}) {
            if (ag->ice)
                pj_ice_sess_destroy(ag->ice);
            *ag = Agent(this);
        }
        startBoth(comps);
        EXPECT_EQ(pj_ice_sess_send_data(a.ice, 1, "early", 5), PJNATH_EICEINPROGRESS);
        run(1000);
        EXPECT_EQ(a.result, PJ_SUCCESS);
        EXPECT_EQ(b.result, PJ_SUCCESS);
        EXPECT_EQ(a.completions, 1);
        for (unsigned c = 1; c <= comps; ++c) {
            const pj_ice_sess_comp* comp = pj_ice_sess_get_comp(a.ice, c);
            ASSERT_NE(comp->nominated_check, nullptr);
            EXPECT_EQ(text(comp->nominated_check->rcand->addr), text(b.hosts[c - 1]));
            ASSERT_NE(pj_ice_sess_get_comp(b.ice, c)->nominated_check, nullptr);
        }
        ASSERT_EQ(pj_ice_sess_send_data(a.ice, comps, "media", 5), PJ_SUCCESS);
        deliver();
        EXPECT_EQ(b.received, std::vector<std::string>{"media"});
    }
}

TEST_F(IceSession, DataFromAnUncheckedAddressIsDropped)
{
    startBoth(1);
    run(1000);
    ASSERT_EQ(b.result, PJ_SUCCESS);
    pj_sockaddr stranger = addrOf("10.9.9.9:5000");
    char rtp[12] = {(char)0x80, 0};
    EXPECT_EQ(pj_ice_sess_on_rx_pkt(b.ice, 1, 1, 0, rtp, sizeof rtp, &stranger, sizeof(sockaddr_in)), PJ_SUCCESS);
    EXPECT_TRUE(b.received.empty());
    EXPECT_EQ(pj_ice_sess_on_rx_pkt(b.ice, 1, 1, 0, rtp, sizeof rtp, &a.hosts[0], sizeof(sockaddr_in)), PJ_SUCCESS);
    EXPECT_EQ(b.received.size(), 1u);
}

TEST_F(IceSession, RoleConflictIsResolvedByTheTieBreaker)
{
    create(a, PJ_ICE_SESS_ROLE_CONTROLLING, 1, "10.0.0.1", "aaaa");
    create(b, PJ_ICE_SESS_ROLE_CONTROLLING, 1, "10.0.0.2", "bbbb");
    connect(a, b, "bbbb");
    connect(b, a, "aaaa");
    pj_ice_sess_start_check(a.ice);
    pj_ice_sess_start_check(b.ice);
    run(2000);
    EXPECT_EQ(a.result, PJ_SUCCESS);
    EXPECT_EQ(b.result, PJ_SUCCESS);
    EXPECT_NE(pj_ice_sess_get_role(a.ice), pj_ice_sess_get_role(b.ice));
}

TEST_F(IceSession, ControlledAgentGivesUpWaitingForNomination)
{
    create(a, PJ_ICE_SESS_ROLE_CONTROLLING, 1, "10.0.0.1", "aaaa");
    create(b, PJ_ICE_SESS_ROLE_CONTROLLED, 1, "10.0.0.2", "bbbb");
    connect(a, b, "bbbb");
    connect(b, a, "aaaa");
    // The controlling agent answers but its own checks never arrive.
    drop = [&](const Packet& p) { return p.sender == &a && (p.bytes[0] & 0x01) == 0 && (p.bytes[1] & 0x10) == 0; };
    pj_ice_sess_start_check(b.ice);
    run(9990);
    EXPECT_EQ(b.result, -1);
    run(1000);
    EXPECT_EQ(b.result, PJNATH_EICENOMTIMEOUT);
}

TEST_F(IceSession, CheckFromAnUnknownAddressAddsAPeerReflexiveCandidate)
{
    create(a, PJ_ICE_SESS_ROLE_CONTROLLING, 1, "10.0.0.1", "aaaa");
    create(b, PJ_ICE_SESS_ROLE_CONTROLLED, 1, "10.0.0.2", "bbbb");
    connect(a, b, "bbbb");
    // b learns a wrong address for a; a's checks still reach b from a's real one.
    auto cands = candidatesOf(a);
    cands[0].addr = cands[0].base_addr = addrOf("192.0.2.99:9");
    pj_str_t uf = pj_str("aaaa"), pw = pj_str("aaaa-password");
    ASSERT_EQ(pj_ice_sess_create_check_list(b.ice, &uf, &pw, 1, cands.data()), PJ_SUCCESS);
    pj_ice_sess_start_check(a.ice);
    pj_ice_sess_start_check(b.ice);
    run(1000);
    EXPECT_EQ(a.result, PJ_SUCCESS);
    EXPECT_EQ(b.result, PJ_SUCCESS);
    const pj_ice_sess_comp* comp = pj_ice_sess_get_comp(b.ice, 1);
    ASSERT_NE(comp->nominated_check, nullptr);
    EXPECT_EQ(comp->nominated_check->rcand->type, PJ_ICE_CAND_TYPE_PRFLX);
    EXPECT_EQ(text(comp->nominated_check->rcand->addr), text(a.hosts[0]));
}

TEST_F(IceSession, WrongPasswordNeverConnects)
{
    create(a, PJ_ICE_SESS_ROLE_CONTROLLING, 1, "10.0.0.1", "aaaa");
    create(b, PJ_ICE_SESS_ROLE_CONTROLLED, 1, "10.0.0.2", "bbbb");
    auto cands = candidatesOf(b);
    pj_str_t uf = pj_str("bbbb"), pw = pj_str("not-the-password");
    ASSERT_EQ(pj_ice_sess_create_check_list(a.ice, &uf, &pw, 1, cands.data()), PJ_SUCCESS);
    connect(b, a, "aaaa");
    pj_ice_sess_start_check(a.ice);
    run(12000);
    EXPECT_EQ(a.result, PJNATH_EICEFAILED);
    EXPECT_NE(b.result, PJ_SUCCESS);
}

TEST_F(IceSession, PruningKeepsCompatibleTransports)
{
    create(a, PJ_ICE_SESS_ROLE_CONTROLLING, 1, "10.0.0.1", "aaaa");
    pj_sockaddr relay = addrOf("198.51.100.1:6000");
    pj_str_t f = pj_str("3");
    ASSERT_EQ(pj_ice_sess_add_cand(a.ice, 1, PJ_CAND_TCP_ACTIVE, 2, PJ_ICE_CAND_TYPE_RELAYED, 65535, &f, &relay, &relay,
                                   nullptr, sizeof(sockaddr_in), nullptr),
              PJ_SUCCESS);
    pj_ice_sess_cand r[2] = {};
    for (int i = 0; i < 2; ++i) {
        r[i].comp_id = 1;
        r[i].type = PJ_ICE_CAND_TYPE_HOST;
        r[i].foundation = pj_str("1");
        // The TCP passive candidate ranks higher, so a mismatched pair heads the list.
        r[i].prio = pj_ice_calc_cand_prio(126, (pj_uint16_t)(65534 + i), 1);
        r[i].transport = i == 0 ? PJ_CAND_UDP : PJ_CAND_TCP_PASSIVE;
        r[i].addr = r[i].base_addr = addrOf(i == 0 ? "10.0.0.2:4000" : "10.0.0.2:4443");
    }
    pj_str_t uf = pj_str("bbbb"), pw = pj_str("pw");
    ASSERT_EQ(pj_ice_sess_create_check_list(a.ice, &uf, &pw, 2, r), PJ_SUCCESS);
    const pj_ice_sess_checklist* list = pj_ice_sess_get_checklist(a.ice);
    std::vector<std::pair<int, int>> pairs;
    for (unsigned i = 0; i < list->count; ++i)
        pairs.emplace_back(list->checks[i].lcand->transport, list->checks[i].rcand->transport);
    // The first (highest) pair stays whatever its transports; the later
    // TCP active to UDP pair goes; TCP active to TCP passive stays.
    ASSERT_EQ(list->count, 3u);
    EXPECT_EQ(pairs[0], std::make_pair((int)PJ_CAND_UDP, (int)PJ_CAND_TCP_PASSIVE));
    EXPECT_EQ(pairs[1], std::make_pair((int)PJ_CAND_UDP, (int)PJ_CAND_UDP));
    EXPECT_EQ(pairs[2], std::make_pair((int)PJ_CAND_TCP_ACTIVE, (int)PJ_CAND_TCP_PASSIVE));
}
} // namespace
