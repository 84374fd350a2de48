// Calls between our user agents whose media can only pass through a real
// coturn on loopback (both lines gather relayed candidates only), and the NAT
// services that the agents of one process share.
#include "two_agents_fixture.h"

#include "coturn.h"
#include "media_engine_socket.h"
#include "sip_ice_service.h"

#include <pjnath/turn_session.h>

#include <set>
#include <sstream>

namespace
{
class relayedCall : public twoAgents
{
protected:
    void SetUp() override
    {
        twoAgents::SetUp();
        // Verbose: the server logs each allocation and what it relayed.
        ASSERT_TRUE(turn.start({"--verbose"})) << "turnserver did not start; log in " << turn.dir();
        phone_cfg* phone = sipua_get_phone_cfg();
        phone->ice_enable = 1;
        phone->turn_enable = 1;
        snprintf(phone->turn_server, sizeof phone->turn_server, "127.0.0.1");
        phone->turn_port = int(turn.port());
        snprintf(phone->turn_username, sizeof phone->turn_username, "%s", CoturnServer::kUser);
        snprintf(phone->turn_password, sizeof phone->turn_password, "%s", CoturnServer::kPassword);
    }
    // Signalling STUN through the same server, for agents started afterwards.
    void useStun()
    {
        phone_cfg* phone = sipua_get_phone_cfg();
        phone->enableSTUN = 1;
        snprintf(phone->stun_server, sizeof phone->stun_server, "127.0.0.1");
        phone->stun_port = int(turn.port());
    }
    static int stunStatus(agent_t& a)
    {
        sipua_lock(a.get(), nullptr);
        const int s = a.get()->stun_status;
        sipua_unlock(a.get(), nullptr);
        return s;
    }
    // Alice and Bob on ICE lines that offer relayed candidates only.
    void startRelayedAgents()
    {
        start(alice, "alice");
        start(bob, "bob");
        for (agent_t* a : {&alice, &bob}) {
            a->line.nat_type = 2;
            a->line.ice_candidate_type = PJ_ICE_CAND_MODE_RELAY_UDP;
        }
        load(alice, bob);
        load(bob, alice);
    }
    // Alice calls Bob, Bob answers, and the checks complete on both sides.
    // Bob's call id, or 0.
    int establish(int cid)
    {
        if (place(alice, cid, "bob") != 0)
            return 0;
        const int bobCid = incoming(bob);
        if (bobCid <= 0 || sipua_call_answer(bob.ua, 0, bobCid) != 0)
            return 0;
        auto complete = [&](agent_t& a, int id) {
            return withCall(a, id, [](call_info_t* c) {
                return c && c->neg.nat && ci_ice_is_complete(&c->neg.nat->ice_ctx) == 1 &&
                       c->neg.nat->ice_ctx.nego_mask == 1;
            });
        };
        EXPECT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_ESTABLISH, cid) >= 1 && count(bob, SIP_CALL_ESTABLISH, bobCid) >= 1));
        const bool done = WAIT_UNTIL(complete(alice, cid) && complete(bob, bobCid));
        EXPECT_TRUE(done);
        return done ? bobCid : 0;
    }
    struct legPorts
    {
        uint16_t relay = 0;  // where the media engine sends
        uint16_t media = 0;  // where the media engine listens
    };
    static legPorts ports(agent_t& a, int cid, int leg)
    {
        return withCall(a, cid, [leg](call_info_t* c) {
            legPorts p;
            short relay = 0, media = 0;
            if (c && c->neg.nat && c->neg.nat->ice_ctx.ice[LOCAL_AUDIO_PORT] &&
                sice_get_internal_sockinfo(c->neg.nat->ice_ctx.ice[LOCAL_AUDIO_PORT]->inst, leg, &relay, &media) == 0) {
                p.relay = uint16_t(relay);
                p.media = uint16_t(media);
            }
            return p;
        });
    }
    // Sends `n` packets of the leg from one agent's media engine and returns
    // how many distinct ones the other agent's media engine received.
    static int carry(agent_t& from, int fromCid, agent_t& to, int toCid, int leg, int n)
    {
        const legPorts src = ports(from, fromCid, leg), dst = ports(to, toCid, leg);
        EXPECT_NE(0, src.relay);
        EXPECT_NE(0, dst.media);
        MediaEngineSocket sender(0), receiver(dst.media);
        EXPECT_TRUE(receiver.bound);
        // RTP version 2, payload type 0; RTCP: a sender report (type 200).
        const char second = leg == 1 ? '\x00' : '\xc8';
        for (int i = 0; i < n; ++i)
            sender.sendTo(src.relay, std::string("\x80") + second + "packet " + std::to_string(i));
        std::set<std::string> got;
        for (std::string p; int(got.size()) < n && !(p = receiver.receive(5000)).empty();)
            got.insert(p);
        return int(got.size());
    }
    // The selected pair's kind on the call (4: relayed over UDP).
    static int transportKind(agent_t& a, int cid)
    {
        return withCall(a, cid, [](call_info_t* c) { return c ? ci_call_transport_kind(&c->neg) : -1; });
    }
    // Hangs up from `by`, then lets both cores release the records.
    void hangUp(agent_t& by, int byCid, agent_t& other, int otherCid)
    {
        ASSERT_EQ(0, sipua_call_hangup(by.ua, 0, byCid, nullptr));
        ASSERT_TRUE(WAIT_UNTIL(count(other, SIP_CALL_RELEASED, otherCid) >= 1));
        // Past the cores' waits before a finished call is released; woken,
        // they look at once.
        g_clock_skip += 40000;
        for (agent_t* a : {&alice, &bob})
            _eCore_wakeup(a->get()->s_eCores[0]);
        EXPECT_TRUE(WAIT_UNTIL(calls(alice) == 0 && calls(bob) == 0));
    }
    // The server's own account of the test user's allocations, from its log.
    struct account_t
    {
        int made = 0;        // allocated
        int givenBack = 0;   // refreshed with lifetime 0
        int closed = 0;      // ended, with their counts written
        int fromPeers = 0;   // packets the closed ones received from their peers
        int toPeers = 0;     // and sent to them
    };
    account_t account() const
    {
        account_t a;
        std::istringstream lines(turn.log());
        const std::string user = std::string("username=<") + CoturnServer::kUser + ">";
        for (std::string line; std::getline(lines, line);) {
            if (line.find(user) == std::string::npos)
                continue;
            int rp = 0, sp = 0;
            const size_t peer = line.find("peer usage:");
            if (line.find(": new, realm=") != std::string::npos)
                ++a.made;
            else if (line.find(": refreshed, realm=") != std::string::npos && line.find("lifetime=0") != std::string::npos)
                ++a.givenBack;
            else if (peer != std::string::npos) {
                const size_t counts = line.find(", rp=", peer);
                if (counts != std::string::npos && sscanf(line.c_str() + counts, ", rp=%d, rb=%*d, sp=%d", &rp, &sp) == 2) {
                    ++a.closed;
                    a.fromPeers += rp;
                    a.toPeers += sp;
                }
            }
        }
        return a;
    }
    void destroy(agent_t& a)
    {
        EXPECT_EQ(0, sipua_destroy(a.ua));
        a.ua = nullptr;
    }

    CoturnServer turn;
};
} // namespace

TEST_F(relayedCall, MediaFlowsBothWaysThroughTheServerAndHangingUpGivesTheRelaysBack)
{
    startRelayedAgents();
    const int bobCid = establish(61);
    ASSERT_GT(bobCid, 0);
    EXPECT_EQ(4, transportKind(alice, 61));
    EXPECT_EQ(4, transportKind(bob, bobCid));
    // Alice's updated offer names the selected pair: Bob's relay on the server.
    auto announced = [&] {
        return withCall(bob, bobCid, [](call_info_t* c) { return attrOf(c->neg.remote_sdp, 0, "remote-candidates"); });
    };
    ASSERT_TRUE(WAIT_UNTIL(!announced().empty()));
    const std::string pair = announced();
    unsigned port = 0;
    ASSERT_EQ(1, sscanf(pair.c_str(), "1 127.0.0.1 %u", &port)) << pair;
    EXPECT_GE(port, turn.relayBase());
    EXPECT_LE(port, turn.relayBase() + CoturnServer::kRelayPorts);

    constexpr int kPackets = 20;
    EXPECT_EQ(kPackets, carry(alice, 61, bob, bobCid, 1, kPackets)) << "RTP Alice to Bob";
    EXPECT_EQ(kPackets, carry(bob, bobCid, alice, 61, 1, kPackets)) << "RTP Bob to Alice";
    EXPECT_EQ(3, carry(bob, bobCid, alice, 61, 2, 3)) << "RTCP Bob to Alice";

    hangUp(alice, 61, bob, bobCid);
    // The calls' allocations (RTP and RTCP on each side) are given back to
    // the server while both agents run.
    EXPECT_TRUE(WAIT_UNTIL(pj_turn_session_alive_count() == 0));
    ASSERT_TRUE(WAIT_UNTIL(account().closed == 4)) << turn.log();
    const account_t a = account();
    EXPECT_EQ(4, a.made);
    EXPECT_EQ(4, a.givenBack);
    // Every media packet left one allocation for the other (the checks add a few).
    EXPECT_GE(a.toPeers, 2 * kPackets + 3);
    EXPECT_GE(a.fromPeers, 2 * kPackets + 3);
    destroy(alice);
    destroy(bob);
    EXPECT_FALSE(icedemo().initialised);
    EXPECT_EQ(0, pj_turn_session_alive_count());
}

TEST_F(relayedCall, AgentsDestroyedMidCallGiveTheirRelaysBackBeforeTheServiceStops)
{
    startRelayedAgents();
    const int bobCid = establish(63);
    ASSERT_GT(bobCid, 0);
    EXPECT_EQ(4, pj_turn_session_alive_count()) << "two components on each side";
    destroy(alice);
    destroy(bob);
    EXPECT_FALSE(icedemo().initialised);
    EXPECT_EQ(0, pj_turn_session_alive_count());
    EXPECT_TRUE(WAIT_UNTIL(account().givenBack == 4)) << turn.log();
}

TEST_F(relayedCall, AnAgentDestroyedMidCallLeavesTheOthersStunAndIceRunning)
{
    useStun();
    agent_t carol;
    start(carol, "carol");
    startRelayedAgents();
    for (agent_t* a : {&carol, &alice, &bob})
        ASSERT_TRUE(WAIT_UNTIL(stunStatus(*a) == 2)) << "the SIP ports' mapping was learnt";
    // An agent whose creation fails gives back nothing it did not take.
    ua_cfg noLines{};
    noLines.sip_port = freeLoopbackPort(addr.c_str());
    sipua_handle failed = nullptr;
    EXPECT_EQ(-2, sipua_create(nullptr, &failed, &noLines, 0));
    EXPECT_TRUE(icedemo().initialised);

    const int bobCid = establish(62);
    ASSERT_GT(bobCid, 0);
    destroy(carol);
    EXPECT_TRUE(icedemo().initialised);
    // The call goes on: media through both relays, and the SIP sockets whose
    // reads pass the STUN hook first still carry the hang-up.
    EXPECT_EQ(5, carry(alice, 62, bob, bobCid, 1, 5));
    EXPECT_EQ(5, carry(bob, bobCid, alice, 62, 1, 5));
    hangUp(bob, bobCid, alice, 62);
    EXPECT_TRUE(WAIT_UNTIL(pj_turn_session_alive_count() == 0));
    EXPECT_EQ(2, stunStatus(alice));
    destroy(alice);
    destroy(bob);
    EXPECT_FALSE(icedemo().initialised);
}
