// The session layer on a fake clock: no worker thread, the test polls the
// timer heap and the I/O queue itself, and a plain UDP socket plays the peer.
#include "bfcp_session.h"

#include "loopback_socket.h"
#include "test_table.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <pj/os.h>

#include <ifaddrs.h>
#include <poll.h>

#include <cerrno>
#include <vector>

namespace
{
class BfcpSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pj_init();
        pj_caching_pool_init(&cp, nullptr, 0);
        pool = pj_pool_create(&cp.factory, "test", 512, 512, nullptr);
        ASSERT_EQ(pj_timer_heap_create(pool, 128, &heap), PJ_SUCCESS);
        pj_timer_heap_set_clock(heap, &BfcpSession::clock, this);
        ASSERT_EQ(pj_ioqueue_create(pool, 64, &ioq), PJ_SUCCESS);
        bfcp_tp_init(&cp.factory, ioq, heap);
        bfcp_session_layer_init(&cp.factory, heap, 15, ioq);
        peer = testSupport::bindLoopback(SOCK_DGRAM, &peerPort);
        ASSERT_GE(peer, 0);
        ownPort = freePort();
    }
    void TearDown() override
    {
        bfcp_seeeion_layer_exit();
        bfcp_tp_exit();
        pj_ioqueue_destroy(ioq);
        pj_timer_heap_destroy(heap);
        pj_pool_release(pool);
        pj_caching_pool_destroy(&cp);
        close(peer);
    }
    // Free for UDP and TCP alike.
    static int freePort()
    {
        for (;;)
        {
            int port = 0;
            int u = testSupport::bindLoopback(SOCK_DGRAM, &port);
            sockaddr_in a = testSupport::loopbackAddress(port);
            int t = socket(AF_INET, SOCK_STREAM, 0);
            bool ok = bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(t);
            close(u);
            if (ok)
                return port;
        }
    }
    static pj_uint64_t clock(void* self) { return static_cast<BfcpSession*>(self)->now; }

    // Advances the fake clock in 100 ms steps, noting each datagram the peer
    // gets (its primitive and the clock when it left).
    void run(pj_uint64_t untilMs)
    {
        while (now <= untilMs)
        {
            pj_timer_heap_poll(heap, nullptr);
            pj_time_val zero{0, 0};
            pj_ioqueue_poll(ioq, &zero);
            drain();
            now += 100;
        }
    }
    void drain()
    {
        uint8_t buf[1500];
        for (;;)
        {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(peer, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 12)
                return;
            got.push_back({buf[1], now, ntohs(from.sin_port)});
            last.assign(buf, buf + n);
        }
    }
    // Session 1 on ownPort; a port another program took between the probe and
    // the session's bind is replaced (test programs run side by side).
    pj_status_t createOwn(int follow = 0)
    {
        pj_status_t st = PJ_SUCCESS;
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            st = bfcp_session_create(1, ownPort, 0, 0, follow);
            if (st != PJ_STATUS_FROM_OS(EADDRINUSE))
                return st;
            bfcp_session_destroy(bfcp_session_find_session(1));
            ownPort = freePort();
        }
        return st;
    }
    // Session 1 of conference 7 with its peer at host:port; transport 1 UDP,
    // 2 TCP (as the side that waits for the peer to connect).
    bfcp_session_t* start(int follow = 0, const char* host = "127.0.0.1", int port = 0, int transport = 1)
    {
        EXPECT_EQ(createOwn(follow), PJ_SUCCESS);
        bfcp_session_t* s = bfcp_session_find_session(1);
        pj_sockaddr remote{};
        pj_str_t h = pj_str(const_cast<char*>(host));
        pj_sockaddr_init(pj_AF_INET(), &remote, &h, pj_uint16_t(port ? port : peerPort));
        EXPECT_EQ(
            bfcp_session_set_param(s, 7, 3, 5, &remote, transport, transport, this, &BfcpSession::onMsg),
            PJ_SUCCESS);
        return s;
    }
    static int onMsg(bfcp_msg_t* msg, void* self)
    {
        static_cast<BfcpSession*>(self)->toRole.push_back(msg->primitive);
        return 0;
    }
    std::vector<pj_uint64_t> timesOf(int primitive) const
    {
        std::vector<pj_uint64_t> t;
        for (const auto& g : got)
            if (g.primitive == primitive)
                t.push_back(g.at);
        return t;
    }
    void sendFromPeer(int sock, std::vector<uint8_t> wire)
    {
        sockaddr_in to = testSupport::loopbackAddress(ownPort);
        ASSERT_EQ(sendto(sock, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(wire.size()));
        // Let the I/O queue hand it to the session.
        pj_time_val wait{0, 10};
        ASSERT_TRUE(WAIT_UNTIL(pj_ioqueue_poll(ioq, &wait) > 0));
    }

    struct Got
    {
        int primitive;
        pj_uint64_t at;
        int from;
    };
    pj_caching_pool cp{};
    pj_pool_t* pool = nullptr;
    pj_timer_heap_t* heap = nullptr;
    pj_ioqueue_t* ioq = nullptr;
    pj_uint64_t now = 1000000;
    int peer = -1, peerPort = 0, ownPort = 0;
    std::vector<Got> got;
    std::vector<uint8_t> last;
    std::vector<int> toRole;
};

TEST_F(BfcpSession, UnansweredFloorRequestIsSentSevenTimesOnTheBackOffSchedule)
{
    bfcp_session_t* s = start();
    bfcp_msg_t* m = nullptr;
    ASSERT_EQ(bfcp_session_create_req(s, BFCP_PRI_FLOOR_REQUEST, 0, &m), PJ_SUCCESS);
    const pj_uint64_t t0 = now;
    ASSERT_EQ(bfcp_session_send_msg(s, m), PJ_SUCCESS);
    run(t0 + 20000);
    std::vector<pj_uint64_t> rel;
    for (pj_uint64_t t : timesOf(BFCP_PRI_FLOOR_REQUEST))
        rel.push_back(t - t0);
    EXPECT_EQ(rel, (std::vector<pj_uint64_t>{0, 200, 600, 1400, 3000, 6200, 12600}));
    // The Hellos that went meanwhile did not displace the request's schedule.
    EXPECT_FALSE(timesOf(BFCP_PRI_HELLO).empty());
}

TEST_F(BfcpSession, CreatingTwiceKeepsTheFirstSession)
{
    bfcp_session_t* s = start();
    EXPECT_EQ(bfcp_session_create(1, ownPort + 1, 0, 0, 0), PJ_EEXISTS);
    EXPECT_EQ(bfcp_session_find_session(1), s);
    EXPECT_EQ(bfcp_session_get_port(1), ownPort);
}

TEST_F(BfcpSession, RequestIdsFollowTheTransportAndSide)
{
    bfcp_session_t* s = start();
    bfcp_msg_t* a = nullptr;
    bfcp_msg_t* b = nullptr;
    bfcp_session_create_req(s, BFCP_PRI_FLOOR_QUERY, 0, &a);
    bfcp_session_create_req(s, BFCP_PRI_FLOOR_QUERY, 0, &b);
    EXPECT_EQ(b->tsx_id, a->tsx_id + 1);
    s->transport = 2;
    s->session_type = 2;
    bfcp_session_create_req(s, BFCP_PRI_FLOOR_STATUS, 3, &a);
    EXPECT_EQ(a->tsx_id, 0);
}

std::vector<uint8_t> hello(uint32_t conf)
{
    return {0x20, BFCP_PRI_HELLO, 0, 0, 0, 0, 0, uint8_t(conf), 0, 4, 0, 1};
}

TEST_F(BfcpSession, HelloIsAnsweredByTheSessionWithItsSupportedLists)
{
    start();
    run(now);
    sendFromPeer(peer, hello(7));
    drain();
    ASSERT_FALSE(got.empty());
    bool ack = false;
    for (const auto& g : got)
        ack = ack || g.primitive == BFCP_PRI_HELLO_ACK;
    EXPECT_TRUE(ack);
    EXPECT_TRUE(toRole.empty());
}

TEST_F(BfcpSession, ANewSourceIsAdoptedOnlyWhenFollowingAndThePeerIsSilent)
{
    int stranger = -1, strangerPort = 0;
    stranger = testSupport::bindLoopback(SOCK_DGRAM, &strangerPort);
    ASSERT_GE(stranger, 0);

    // The negotiated peer talks: a stranger is not heard and not adopted.
    bfcp_session_t* s = start(1);
    sendFromPeer(peer, hello(7));
    sendFromPeer(stranger, hello(7));
    EXPECT_EQ(s->follow_source, 1);
    EXPECT_EQ(pj_sockaddr_get_port(&s->remote_addr), peerPort);

    // Another conference's datagram is never adopted.
    now += 6000;
    sendFromPeer(stranger, hello(8));
    EXPECT_EQ(pj_sockaddr_get_port(&s->remote_addr), peerPort);

    // Once the peer has been silent, the session's own datagram moves it.
    sendFromPeer(stranger, hello(7));
    EXPECT_EQ(s->follow_source, 2);
    EXPECT_EQ(pj_sockaddr_get_port(&s->remote_addr), strangerPort);
    close(stranger);
}

TEST_F(BfcpSession, WithoutFollowingAStrangerIsNeverAdopted)
{
    int stranger = -1, strangerPort = 0;
    stranger = testSupport::bindLoopback(SOCK_DGRAM, &strangerPort);
    bfcp_session_t* s = start(0);
    now += 60000;
    sendFromPeer(stranger, hello(7));
    EXPECT_EQ(pj_sockaddr_get_port(&s->remote_addr), peerPort);
    EXPECT_EQ(s->follow_source, 0);
    close(stranger);
}

TEST_F(BfcpSession, APeerThatKnows93GetsItsAcknowledgementsAs93)
{
    bfcp_session_t* s = start();
    // HelloAck listing 93 among the supported primitives.
    std::vector<uint8_t> ack = {0x20, BFCP_PRI_HELLO_ACK, 0, 2, 0, 0, 0, 7, 0, 1, 0, 1, 0x17, 0x05, 11, 93, 4, 0, 0, 0};
    sendFromPeer(peer, ack);
    EXPECT_EQ(s->peer_knows_93, 1);
    std::vector<uint8_t> status = {0x20, BFCP_PRI_FLOOR_STATUS, 0, 1, 0, 0, 0, 7, 0, 2, 0, 1, 0x05, 0x04, 0x00, 0x05};
    got.clear();
    sendFromPeer(peer, status);
    drain();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().primitive, BFCP_PRI_ACK_93);
    EXPECT_EQ(last.size(), 16u);
    EXPECT_EQ(last[12], 0x05);
}
TEST_F(BfcpSession, TcpMessageSplitAcrossReadsIsDecodedOnceWhole)
{
    ASSERT_EQ(createOwn(), PJ_SUCCESS);
    bfcp_session_t* s = bfcp_session_find_session(1);
    ASSERT_EQ(bfcp_session_set_param(s, 7, 3, 5, nullptr, 2, 2, this, &BfcpSession::onMsg), PJ_SUCCESS);
    pj_time_val wait{0, 10};

    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = testSupport::loopbackAddress(ownPort);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(WAIT_UNTIL((pj_ioqueue_poll(ioq, &wait), s->conn_state == 2)));


    const uint8_t request[] = {0x20, BFCP_PRI_FLOOR_REQUEST, 0, 1, 0, 0, 0, 7, 0, 1, 0, 1, 0x05, 0x04, 0x00, 0x05};
    ASSERT_EQ(send(client, request, 6, 0), 6);
    for (int i = 0; i < 5; ++i)
        pj_ioqueue_poll(ioq, &wait);
    EXPECT_TRUE(toRole.empty());
    ASSERT_EQ(send(client, request + 6, sizeof request - 6, 0), ssize_t(sizeof request - 6));
    ASSERT_TRUE(WAIT_UNTIL((pj_ioqueue_poll(ioq, &wait), !toRole.empty())));
    EXPECT_EQ(toRole, std::vector<int>{BFCP_PRI_FLOOR_REQUEST});
    close(client);
}
} // namespace

namespace
{
// A UDP socket on a local address of another host than the peer's
// (loopback addresses are all the peer's host): the first non-loopback IPv4
// address of this machine; -1 when it has none.
int bindOtherHost(int* port)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;
    sockaddr_in a{};
    for (ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
            (ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) >> 24) != 127)
        {
            a = *reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            break;
        }
    freeifaddrs(list);
    if (a.sin_family != AF_INET)
        return -1;
    a.sin_port = 0;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

pj_size_t sessionBytes(bfcp_session_t* s)
{
    return pj_pool_get_used_size(s->pool) + pj_pool_get_used_size(s->msg_pool) + pj_pool_get_used_size(s->rx_pool);
}
} // namespace

// Whatever arrives, a session's memory stays bounded: every answered Hello
// used to cost its pool the answer, for as long as the call lasted.
TEST_F(BfcpSession, HelloFloodKeepsTheSessionMemoryBounded)
{
    int stranger = -1, strangerPort = 0;
    stranger = bindOtherHost(&strangerPort);
    if (stranger < 0)
        GTEST_SKIP() << "no local address apart from loopback to send from as a stranger";
    const struct
    {
        const char* name;
        bool fromPeer;
    } cases[] = {{"the negotiated peer", true}, {"a stranger", false}};
    bfcp_session_t* s = start();
    run(now);
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        // Warm up: the pools take their first blocks.
        for (int i = 0; i < 200; ++i)
            sendFromPeer(c.fromPeer ? peer : stranger, hello(7));
        drain();
        const pj_size_t before = sessionBytes(s);
        for (int i = 0; i < 20000; ++i)
        {
            sendFromPeer(c.fromPeer ? peer : stranger, hello(7));
            if (i % 64 == 0)
                drain();
        }
        drain();
        EXPECT_LT(sessionBytes(s), before + 16 * 1024) << "grew from " << before;
    }
    close(stranger);
}

// Floor requests and releases are taken from the negotiated peer only;
// anyone else's are counted and dropped (they made the call report that the
// remote side presents, then that it stopped).
TEST_F(BfcpSession, FloorMessagesFromAStrangerAreCountedAndDropped)
{
    int stranger = -1, strangerPort = 0;
    stranger = bindOtherHost(&strangerPort);
    if (stranger < 0)
        GTEST_SKIP() << "no local address apart from loopback to send from as a stranger";
    const std::vector<uint8_t> request = {0x20, BFCP_PRI_FLOOR_REQUEST, 0, 1, 0, 0, 0, 7, 0, 9, 0, 1, 0x05, 0x04, 0x00, 0x05};
    const std::vector<uint8_t> release = {0x20, BFCP_PRI_FLOOR_RELEASE, 0, 1, 0, 0, 0, 7, 0, 10, 0, 1, 0x07, 0x04, 0x00, 0x01};
    for (int follow : {0, 1})
    {
        SCOPED_TRACE(follow);
        toRole.clear();
        bfcp_session_t* s = start(follow);
        sendFromPeer(stranger, request);
        sendFromPeer(stranger, release);
        EXPECT_TRUE(toRole.empty());
        EXPECT_EQ(s->dropped_strangers, 2u);
        sendFromPeer(peer, request);
        sendFromPeer(peer, release);
        EXPECT_EQ(toRole, (std::vector<int>{BFCP_PRI_FLOOR_REQUEST, BFCP_PRI_FLOOR_RELEASE}));
        bfcp_session_destroy(s);
        bfcp_session_layer_reap();
    }
    close(stranger);
}

namespace
{
// A TCP client of the session's listener.
int connectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = testSupport::loopbackAddress(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// True once the server side has closed the connection.
bool closedByServer(int fd)
{
    uint8_t byte = 0;
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}
} // namespace

// Over TCP, whatever else connects to the call's BFCP port, the negotiated
// peer is accepted and its floor requests arrive; a connection that sends
// nothing is closed once silent past the deadline. (One extra connection used
// to close the listener for the rest of the call.)
TEST_F(BfcpSession, TcpPeerIsAcceptedWhateverElseConnects)
{
    const std::vector<uint8_t> request = {0x20, BFCP_PRI_FLOOR_REQUEST, 0, 1, 0, 0, 0, 7, 0, 1, 0, 1, 0x05, 0x04, 0x00, 0x05};
    const struct
    {
        const char* name;
        int before; // silent connections made before the peer's
        int after;  // and after it
    } cases[] = {
        {"a silent connection came first", 1, 0},
        {"a second client after the peer", 0, 1},
        {"more silent connections than candidate places", kBsockCandidates + 2, 2},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        toRole.clear();
        ASSERT_EQ(createOwn(), PJ_SUCCESS);
        bfcp_session_t* s = bfcp_session_find_session(1);
        ASSERT_EQ(bfcp_session_set_param(s, 7, 3, 5, nullptr, 2, 2, this, &BfcpSession::onMsg), PJ_SUCCESS);
        pj_time_val wait{0, 10};
        auto pollOnce = [&] {
            pj_timer_heap_poll(heap, nullptr);
            pj_ioqueue_poll(ioq, &wait);
        };
        std::vector<int> silent;
        for (int i = 0; i < c.before; ++i)
        {
            silent.push_back(connectTo(ownPort));
            ASSERT_GE(silent.back(), 0);
            for (int k = 0; k < 3; ++k)
                pollOnce();
            now += 100;
        }
        const int client = connectTo(ownPort);
        ASSERT_GE(client, 0);
        for (int i = 0; i < c.after; ++i)
        {
            silent.push_back(connectTo(ownPort));
            ASSERT_GE(silent.back(), 0);
        }
        ASSERT_EQ(send(client, request.data(), request.size(), 0), ssize_t(request.size()));
        ASSERT_TRUE(WAIT_UNTIL((pollOnce(), !toRole.empty())));
        EXPECT_EQ(toRole, std::vector<int>{BFCP_PRI_FLOOR_REQUEST});
        // The silent ones go once the deadline has passed; the peer stays.
        now += kBsockSilentMs + 1000;
        for (int fd : silent)
            EXPECT_TRUE(WAIT_UNTIL((pollOnce(), closedByServer(fd))));
        EXPECT_FALSE(closedByServer(client));
        ASSERT_EQ(send(client, request.data(), request.size(), 0), ssize_t(request.size()));
        ASSERT_TRUE(WAIT_UNTIL((pollOnce(), toRole.size() == 2u)));
        for (int fd : silent)
            close(fd);
        close(client);
        bfcp_session_destroy(s);
        bfcp_session_layer_reap();
    }
}

// A connection from another address than the negotiated peer's is never
// taken, whatever it sends.
TEST_F(BfcpSession, TcpConnectionFromAnotherAddressIsNotThePeer)
{
    bfcp_session_t* s = start(0, "198.51.100.7", 5070, 2);
    ASSERT_NE(s, nullptr);
    const int client = connectTo(ownPort); // from 127.0.0.1
    ASSERT_GE(client, 0);
    const uint8_t request[] = {0x20, BFCP_PRI_FLOOR_REQUEST, 0, 1, 0, 0, 0, 7, 0, 1, 0, 1, 0x05, 0x04, 0x00, 0x05};
    ASSERT_EQ(send(client, request, sizeof request, 0), ssize_t(sizeof request));
    pj_time_val wait{0, 10};
    ASSERT_TRUE(WAIT_UNTIL((pj_ioqueue_poll(ioq, &wait), closedByServer(client))));
    EXPECT_TRUE(toRole.empty());
    close(client);
}

// Over TCP, a connection from the peer's own host that holds the peer's place
// (a stale connection of the peer's that spoke once, or anyone's behind the
// same address that sends only bytes that do not decode) never shuts out the
// peer's new connection: the newest that speaks takes the place. One that
// never sent a valid message is closed once silent past the deadline. (Both
// used to keep the place for the whole call and close the peer's new one.)
TEST_F(BfcpSession, TcpPeersNewConnectionTakesThePlaceOfAStaleOne)
{
    const std::vector<uint8_t> request = {
        0x20, BFCP_PRI_FLOOR_REQUEST, 0, 1, 0, 0, 0, 7, 0, 1, 0, 1, 0x05, 0x04, 0x00, 0x05};
    const std::string text = "GET / HTTP/1.0\r\n\r\n";
    const std::vector<uint8_t> garbage(text.begin(), text.end());
    const struct
    {
        const char* name;
        bool holderSpoke; // it sent a floor request, else only the garbage
    } cases[] = {
        {"a stale connection of the peer's", true},
        {"a connection that sends what does not decode", false},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        toRole.clear();
        bfcp_session_t* s = start(0, "127.0.0.1", 5070, 2); // the peer's host is ours
        ASSERT_NE(s, nullptr);
        pj_time_val wait{0, 10};
        auto pollOnce = [&] {
            pj_timer_heap_poll(heap, nullptr);
            pj_ioqueue_poll(ioq, &wait);
        };
        const int holder = connectTo(ownPort);
        ASSERT_GE(holder, 0);
        const std::vector<uint8_t>& said = c.holderSpoke ? request : garbage;
        ASSERT_EQ(send(holder, said.data(), said.size(), 0), ssize_t(said.size()));
        const size_t heard = c.holderSpoke ? 1u : 0u;
        for (int i = 0; i < 20; ++i)
            pollOnce();
        ASSERT_EQ(toRole.size(), heard);
        // Past the deadline: the one that never said anything valid is gone.
        now += kBsockSilentMs + 1000;
        if (c.holderSpoke)
        {
            for (int i = 0; i < 20; ++i)
                pollOnce();
            EXPECT_FALSE(closedByServer(holder)) << "a connection that spoke stays while no newer one speaks";
        }
        else
            EXPECT_TRUE(WAIT_UNTIL((pollOnce(), closedByServer(holder))));
        // The peer's new connection speaks and is heard, again and again.
        const int fresh = connectTo(ownPort);
        ASSERT_GE(fresh, 0);
        ASSERT_EQ(send(fresh, request.data(), request.size(), 0), ssize_t(request.size()));
        ASSERT_TRUE(WAIT_UNTIL((pollOnce(), toRole.size() == heard + 1)));
        EXPECT_TRUE(WAIT_UNTIL((pollOnce(), closedByServer(holder)))) << "the old one gave way";
        now += kBsockSilentMs + 1000;
        ASSERT_EQ(send(fresh, request.data(), request.size(), 0), ssize_t(request.size()));
        ASSERT_TRUE(WAIT_UNTIL((pollOnce(), toRole.size() == heard + 2)));
        EXPECT_FALSE(closedByServer(fresh));
        close(holder);
        close(fresh);
        bfcp_session_destroy(s);
        bfcp_session_layer_reap();
    }
}
