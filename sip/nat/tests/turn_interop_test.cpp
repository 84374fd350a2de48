// The TURN client against coturn on loopback: allocation with the long-term
// challenge, permissions, Send and Data indications, ChannelBind and
// ChannelData, over UDP and TCP, and deallocation on shutdown.
#include <pj/activesock.h>
#include <pj/ioqueue.h>
#include <pjnath/turn_sock.h>

#include "coturn.h"
#include "skew_clock.h"

#include <pj/log.h>
#include <pj/os.h>

#include <algorithm>
#include <atomic>
#include "stun_test_util.h"

namespace {
struct TurnInterop : LoopbackFixture, ::testing::WithParamInterface<int>
{
    CoturnServer turn;
    pj_turn_sock* sock = nullptr;
    std::vector<int> states;
    std::vector<pj_status_t> lastStatus; // the session's last status at each state change
    std::vector<std::string> relayed;
    pj_sockaddr lastPeer;
    // The peer: a UDP socket on loopback that the test reads itself.
    pj_sock_t peer = PJ_INVALID_SOCKET;
    pj_sockaddr peerAddr;

    // Options a test gives the server before SetUp starts it.
    virtual std::vector<std::string> serverOptions() { return {}; }
    void SetUp() override
    {
        LoopbackFixture::SetUp();
        ASSERT_TRUE(turn.start(serverOptions())) << "turnserver did not come up";
        pj_sock_socket(AF_INET, SOCK_DGRAM, 0, &peer);
        pj_str_t lo = pj_str("127.0.0.1");
        pj_sockaddr_init(AF_INET, &peerAddr, &lo, 0);
        pj_sock_bind(peer, &peerAddr, sizeof(sockaddr_in));
        int len = sizeof peerAddr;
        pj_sock_getsockname(peer, &peerAddr, &len);
    }
    void TearDown() override
    {
        if (sock) {
            pj_turn_sock_destroy(sock);
            testSupport::waitUntil("!states.empty() && states.back() == PJ_TURN_STATE_DESTROYING", [&] { return !states.empty() && states.back() == PJ_TURN_STATE_DESTROYING; }, [&] { pump(); });
            for (int i = 0; i < 5; ++i)
                pump();
        }
        pj_sock_close(peer);
        LoopbackFixture::TearDown();
    }
    void allocate(int connType)
    {
        pj_turn_sock_cb cb{};
        cb.on_state = [](pj_turn_sock* s, int, int st) {
            auto* self = static_cast<TurnInterop*>(pj_turn_sock_get_user_data(s));
            self->states.push_back(st);
            pj_turn_session_info info;
            pj_turn_sock_get_info(s, &info);
            self->lastStatus.push_back(info.last_status);
        };
        cb.on_rx_data = [](pj_turn_sock* s, void* pkt, unsigned len, const pj_sockaddr_t* from, unsigned fromLen) {
            auto* self = static_cast<TurnInterop*>(pj_turn_sock_get_user_data(s));
            self->relayed.emplace_back((char*)pkt, len);
            std::memcpy(&self->lastPeer, from, fromLen);
        };
        ASSERT_EQ(pj_turn_sock_create(&cfg, AF_INET, connType, &cb, nullptr, this, &sock), PJ_SUCCESS);
        pj_stun_auth_cred cred{};
        cred.type = PJ_STUN_AUTH_CRED_STATIC;
        cred.data.static_cred.username = pj_str(CoturnServer::kUser);
        cred.data.static_cred.data = pj_str(CoturnServer::kPassword);
        pj_str_t lo = pj_str("127.0.0.1");
        pj_turn_alloc_param prm;
        pj_turn_alloc_param_default(&prm);
        prm.ka_interval = 15;
        ASSERT_EQ(pj_turn_sock_alloc(sock, &lo, (int)turn.port(), nullptr, &cred, nullptr, &prm), PJ_SUCCESS);
        ASSERT_TRUE(testSupport::waitUntil("!states.empty() && states.back() >= PJ_TURN_STATE_READY", [&] { return !states.empty() && states.back() >= PJ_TURN_STATE_READY; }, [&] { pump(); }));
        ASSERT_EQ(states.back(), PJ_TURN_STATE_READY);
    }
    std::string peerReceive(pj_sockaddr* from)
    {
        pj_uint8_t buf[1500];
        std::string got;
        // A miss shows at the caller's comparison with the empty text.
        testSupport::waitUntil(
            "a datagram at the peer",
            [&] {
                pj_ssize_t n = sizeof buf;
                int len = sizeof *from;
                if (pj_sock_recvfrom(peer, buf, &n, MSG_DONTWAIT, from, &len) == PJ_SUCCESS) {
                    got.assign((char*)buf, n);
                    return true;
                }
                return false;
            },
            [&] { pump(); });
        return got;
    }
};

TEST_P(TurnInterop, AllocatesAndRelaysBothWays)
{
    allocate(GetParam());
    pj_turn_session_info info;
    pj_turn_sock_get_info(sock, &info);
    ASSERT_TRUE(pj_sockaddr_has_addr(&info.relay_addr));
    EXPECT_EQ(pj_sockaddr_get_port(&info.server), turn.port());
    EXPECT_GT(info.lifetime, 0);

    // First a permission, then a Send indication.
    ASSERT_EQ(pj_turn_sock_sendto(sock, PJ_FALSE, (const pj_uint8_t*)"hello", 5, &peerAddr, sizeof(sockaddr_in)),
              PJ_SUCCESS);
    pj_sockaddr from;
    EXPECT_EQ(peerReceive(&from), "hello");
    EXPECT_EQ(pj_sockaddr_cmp(&from, &info.relay_addr), 0);

    // The peer answers through the relay: a Data indication.
    pj_ssize_t n = 5;
    pj_sock_sendto(peer, "world", &n, 0, &info.relay_addr, sizeof(sockaddr_in));
    ASSERT_TRUE(testSupport::waitUntil("relayed.size() == 1", [&] { return relayed.size() == 1; }, [&] { pump(); }));
    EXPECT_EQ(relayed[0], "world");
    EXPECT_EQ(pj_sockaddr_cmp(&lastPeer, &peerAddr), 0);

    // With a channel both directions go as ChannelData, odd lengths included.
    ASSERT_EQ(pj_turn_sock_bind_channel(sock, &peerAddr, sizeof(sockaddr_in)), PJ_SUCCESS);
    for (int i = 0; i < 20; ++i)
        pump();
    for (const char* text : {"a", "abcde", "0123456789"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(pj_turn_sock_sendto(sock, PJ_FALSE, (const pj_uint8_t*)text, (unsigned)std::strlen(text), &peerAddr,
                                      sizeof(sockaddr_in)),
                  PJ_SUCCESS);
        EXPECT_EQ(peerReceive(&from), text);
        size_t before = relayed.size();
        n = (pj_ssize_t)std::strlen(text);
        pj_sock_sendto(peer, text, &n, 0, &info.relay_addr, sizeof(sockaddr_in));
        ASSERT_TRUE(testSupport::waitUntil("relayed.size() == before + 1", [&] { return relayed.size() == before + 1; }, [&] { pump(); }));
        EXPECT_EQ(relayed.back(), text);
    }
}

TEST_P(TurnInterop, ShutdownDeallocates)
{
    allocate(GetParam());
    ASSERT_EQ(pj_turn_sock_destroy(sock), PJ_SUCCESS);
    ASSERT_TRUE(testSupport::waitUntil("states.back() == PJ_TURN_STATE_DESTROYING", [&] { return states.back() == PJ_TURN_STATE_DESTROYING; }, [&] { pump(); }));
    // Deallocating, then Deallocated, then Destroying.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[states.size() - 3], PJ_TURN_STATE_DEALLOCATING);
    EXPECT_EQ(states[states.size() - 2], PJ_TURN_STATE_DEALLOCATED);
    sock = nullptr;
    for (int i = 0; i < 5; ++i)
        pump();
}

TEST_P(TurnInterop, WrongPasswordEndsTheSession)
{
    pj_turn_sock_cb cb{};
    cb.on_state = [](pj_turn_sock* s, int, int st) {
        static_cast<TurnInterop*>(pj_turn_sock_get_user_data(s))->states.push_back(st);
    };
    ASSERT_EQ(pj_turn_sock_create(&cfg, AF_INET, GetParam(), &cb, nullptr, this, &sock), PJ_SUCCESS);
    pj_stun_auth_cred cred{};
    cred.type = PJ_STUN_AUTH_CRED_STATIC;
    cred.data.static_cred.username = pj_str(CoturnServer::kUser);
    cred.data.static_cred.data = pj_str("wrong");
    pj_str_t lo = pj_str("127.0.0.1");
    ASSERT_EQ(pj_turn_sock_alloc(sock, &lo, (int)turn.port(), nullptr, &cred, nullptr, nullptr), PJ_SUCCESS);
    ASSERT_TRUE(testSupport::waitUntil("!states.empty() && states.back() == PJ_TURN_STATE_DESTROYING", [&] { return !states.empty() && states.back() == PJ_TURN_STATE_DESTROYING; },
                          [&] { pump(); }));
    for (int st : states)
        EXPECT_NE(st, PJ_TURN_STATE_READY);
    sock = nullptr;
    for (int i = 0; i < 5; ++i)
        pump();
}

// A server whose nonces go stale after a second: the next request meets 438
// and is retried with the new nonce, unseen by the owner.
struct TurnStaleNonce : TurnInterop
{
    std::vector<std::string> serverOptions() override { return {"--stale-nonce=1"}; }
};

std::atomic<int> g_retries{0};

TEST_P(TurnStaleNonce, StaleNonceIsRetried)
{
    allocate(GetParam());
    pj_turn_session_info info;
    pj_turn_sock_get_info(sock, &info);
    g_retries = 0;
    pj_log_func* previous = pj_log_get_log_func();
    pj_log_set_log_func([](int, const char* data, int len) {
        if (std::string(data, len).find("Retrying request with new authentication") != std::string::npos)
            ++g_retries;
    });
    auto staleAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(2100);
    ASSERT_TRUE(testSupport::waitUntil("std::chrono::steady_clock::now() >= staleAt", [&] { return std::chrono::steady_clock::now() >= staleAt; }, [&] { pump(); }));
    // The permission request meets 438 with its old nonce and is retried.
    ASSERT_EQ(pj_turn_sock_sendto(sock, PJ_FALSE, (const pj_uint8_t*)"early", 5, &peerAddr, sizeof(sockaddr_in)),
              PJ_SUCCESS);
    ASSERT_TRUE(testSupport::waitUntil("g_retries > 0", [&] { return g_retries > 0; }, [&] { pump(); }));
    for (int i = 0; i < 20; ++i)
        pump();
    pj_log_set_log_func(previous);
    // The data sent before the retry may be lost; what follows gets through.
    ASSERT_EQ(pj_turn_sock_sendto(sock, PJ_FALSE, (const pj_uint8_t*)"fresh", 5, &peerAddr, sizeof(sockaddr_in)),
              PJ_SUCCESS);
    pj_sockaddr from;
    std::string got = peerReceive(&from);
    if (got == "early")
        got = peerReceive(&from);
    EXPECT_EQ(got, "fresh");
    EXPECT_EQ(states.back(), PJ_TURN_STATE_READY);
}

// The allocation's life on a fake clock against the real server: the refresh
// falls due 15 s before the granted lifetime ends; a server that lost the
// allocation answers it with 437.
struct TurnLifetime : TurnInterop
{
    SkewClock clock;
    void SetUp() override
    {
        TurnInterop::SetUp();
        clock.install(heap);
    }
    void advance(pj_uint64_t ms) { clock.advance(ms, [&] { pump(); }); }
    // Seconds until the refresh falls due.
    int lifetime()
    {
        pj_turn_session_info info;
        pj_turn_sock_get_info(sock, &info);
        return info.lifetime;
    }
};

TEST_P(TurnLifetime, RefreshBeforeTheLifetimeEndsKeepsTheAllocation)
{
    allocate(GetParam());
    // Granted 600 s by default: the refresh is due after 585 s.
    const int due = lifetime();
    ASSERT_GT(due, 30);
    advance((pj_uint64_t)(due - 1) * 1000);
    EXPECT_LE(lifetime(), 1);
    advance(2000);
    // The server's answer to the Refresh starts a new lifetime.
    ASSERT_TRUE(testSupport::waitUntil("lifetime() > 30", [&] { return lifetime() > 30; }, [&] { pump(); }));
    EXPECT_EQ(states.back(), PJ_TURN_STATE_READY);
    // The allocation still relays.
    ASSERT_EQ(pj_turn_sock_sendto(sock, PJ_FALSE, (const pj_uint8_t*)"after", 5, &peerAddr, sizeof(sockaddr_in)),
              PJ_SUCCESS);
    pj_sockaddr from;
    EXPECT_EQ(peerReceive(&from), "after");
}

TEST_P(TurnLifetime, RefreshOfAnAllocationTheServerLostEndsWith437)
{
    allocate(GetParam());
    const int due = lifetime();
    ASSERT_TRUE(turn.restart());
    advance((pj_uint64_t)(due + 1) * 1000);
    ASSERT_TRUE(testSupport::waitUntil("states.back() == PJ_TURN_STATE_DESTROYING",
                                       [&] { return states.back() == PJ_TURN_STATE_DESTROYING; }, [&] { pump(); }));
    EXPECT_EQ(lastStatus.back(), PJ_STATUS_FROM_STUN_CODE(437));
    EXPECT_NE(std::find(states.begin(), states.end(), PJ_TURN_STATE_DEALLOCATED), states.end());
    EXPECT_EQ(std::count(states.begin(), states.end(), PJ_TURN_STATE_READY), 1);
    sock = nullptr;
    for (int i = 0; i < 5; ++i)
        pump();
}

INSTANTIATE_TEST_SUITE_P(Transports, TurnLifetime, ::testing::Values(PJ_TURN_TP_UDP),
                         [](const ::testing::TestParamInfo<int>&) { return "Udp"; });

INSTANTIATE_TEST_SUITE_P(Transports, TurnStaleNonce, ::testing::Values(PJ_TURN_TP_UDP),
                         [](const ::testing::TestParamInfo<int>&) { return "Udp"; });

INSTANTIATE_TEST_SUITE_P(Transports, TurnInterop, ::testing::Values(PJ_TURN_TP_UDP, PJ_TURN_TP_TCP),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == PJ_TURN_TP_UDP ? "Udp" : "Tcp"; });
} // namespace
