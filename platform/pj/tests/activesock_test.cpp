#include <pj/activesock.h>
#include <pj/ioqueue.h>
#include <pj/sock.h>

#include <gtest/gtest.h>

#include <wait_until.h>

#include <string>
#include <vector>

namespace {
// A loopback TCP pair: a listening active socket that accepts one
// connection, and a client active socket.
struct ActiveSockTest : ::testing::Test
{
    pj_ioqueue_t* ioq = nullptr;
    pj_activesock_t* listener = nullptr;
    pj_activesock_t* accepted = nullptr;
    pj_activesock_t* client = nullptr;
    pj_sockaddr listenAddr;
    std::vector<std::string> frames;
    pj_status_t lastStatus = PJ_SUCCESS;
    bool connected = false;
    unsigned readBuffer = 16;

    void SetUp() override { ASSERT_EQ(pj_ioqueue_create(nullptr, 64, &ioq), PJ_SUCCESS); }
    void TearDown() override { pj_ioqueue_destroy(ioq); }
    void pump()
    {
        pj_time_val t{0, 20};
        pj_ioqueue_poll(ioq, &t);
    }

    // Frames are one length byte and that many bytes; a frame is consumed only
    // when it is whole, the rest is left for the next read.
    static pj_bool_t onRead(pj_activesock_t* a, void* data, pj_size_t size, pj_status_t status, pj_size_t* remainder)
    {
        auto* t = static_cast<ActiveSockTest*>(pj_activesock_get_user_data(a));
        t->lastStatus = status;
        if (status != PJ_SUCCESS)
            return PJ_TRUE;
        auto* p = static_cast<const unsigned char*>(data);
        pj_size_t at = 0;
        while (size - at >= 1 && size - at >= 1u + p[at]) {
            t->frames.emplace_back(reinterpret_cast<const char*>(p + at + 1), p[at]);
            at += 1u + p[at];
        }
        *remainder = size - at;
        return PJ_TRUE;
    }
    static pj_bool_t onAccept(pj_activesock_t* a, pj_sock_t s, const pj_sockaddr_t*, int)
    {
        auto* t = static_cast<ActiveSockTest*>(pj_activesock_get_user_data(a));
        pj_activesock_cb cb{};
        cb.on_data_read = &onRead;
        EXPECT_EQ(pj_activesock_create(nullptr, s, SOCK_STREAM, nullptr, t->ioq, &cb, t, &t->accepted), PJ_SUCCESS);
        EXPECT_EQ(pj_activesock_start_read(t->accepted, nullptr, t->readBuffer, 0), PJ_SUCCESS);
        return PJ_TRUE;
    }
    static pj_bool_t onConnect(pj_activesock_t* a, pj_status_t st)
    {
        auto* t = static_cast<ActiveSockTest*>(pj_activesock_get_user_data(a));
        t->connected = st == PJ_SUCCESS;
        return PJ_TRUE;
    }

    void connectPair()
    {
        pj_sock_t ls;
        ASSERT_EQ(pj_sock_socket(AF_INET, SOCK_STREAM, 0, &ls), PJ_SUCCESS);
        pj_str_t lo = pj_str("127.0.0.1");
        pj_sockaddr_init(AF_INET, &listenAddr, &lo, 0);
        ASSERT_EQ(pj_sock_bind(ls, &listenAddr, sizeof(sockaddr_in)), PJ_SUCCESS);
        int len = sizeof listenAddr;
        pj_sock_getsockname(ls, &listenAddr, &len);
        pj_activesock_cb lcb{};
        lcb.on_accept_complete = &onAccept;
        ASSERT_EQ(pj_activesock_create(nullptr, ls, SOCK_STREAM, nullptr, ioq, &lcb, this, &listener), PJ_SUCCESS);
        ASSERT_EQ(pj_activesock_start_accept(listener, nullptr), PJ_SUCCESS);

        pj_sock_t cs;
        ASSERT_EQ(pj_sock_socket(AF_INET, SOCK_STREAM, 0, &cs), PJ_SUCCESS);
        pj_activesock_cb ccb{};
        ccb.on_connect_complete = &onConnect;
        ASSERT_EQ(pj_activesock_create(nullptr, cs, SOCK_STREAM, nullptr, ioq, &ccb, this, &client), PJ_SUCCESS);
        pj_status_t st = pj_activesock_start_connect(client, nullptr, &listenAddr.addr, sizeof(sockaddr_in));
        ASSERT_TRUE(st == PJ_SUCCESS || st == PJ_EPENDING);
        connected = connected || st == PJ_SUCCESS;
        ASSERT_TRUE(testSupport::waitUntil("connected && accepted", [&] { return connected && accepted; }, [&] { pump(); }));
    }
    void send(const std::string& bytes)
    {
        pj_ssize_t n = (pj_ssize_t)bytes.size();
        pj_status_t st = pj_activesock_send(client, nullptr, bytes.data(), &n, 0);
        ASSERT_TRUE(st == PJ_SUCCESS || st == PJ_EPENDING);
    }
};

TEST_F(ActiveSockTest, StreamKeepsUnconsumedBytesAcrossReads)
{
    connectPair();
    // Frames cut across sends: "\3abc" "\2de" "\4fghi".
    send(std::string("\3ab", 3));
    ASSERT_TRUE(testSupport::waitUntil("lastStatus == PJ_SUCCESS && accepted", [&] { return lastStatus == PJ_SUCCESS && accepted; }, [&] { pump(); }));
    send(std::string("c\2d", 3));
    ASSERT_TRUE(testSupport::waitUntil("frames.size() == 1", [&] { return frames.size() == 1; }, [&] { pump(); }));
    send(std::string("e\4fghi", 6));
    ASSERT_TRUE(testSupport::waitUntil("frames.size() == 3", [&] { return frames.size() == 3; }, [&] { pump(); }));
    EXPECT_EQ(frames, (std::vector<std::string>{"abc", "de", "fghi"}));
}

TEST_F(ActiveSockTest, FrameLargerThanTheBufferIsRefusedNotStalled)
{
    connectPair();
    // A 40-byte frame cannot fit in the 16-byte read buffer.
    send(std::string(1, '\x28') + std::string(40, 'z'));
    ASSERT_TRUE(testSupport::waitUntil("lastStatus == PJ_ETOOBIG", [&] { return lastStatus == PJ_ETOOBIG; }, [&] { pump(); }));
    EXPECT_TRUE(frames.empty());
}

TEST_F(ActiveSockTest, PeerCloseIsReportedAsEndOfFile)
{
    connectPair();
    send(std::string("\1x", 2));
    ASSERT_TRUE(testSupport::waitUntil("frames.size() == 1", [&] { return frames.size() == 1; }, [&] { pump(); }));
    pj_activesock_close(client);
    ASSERT_TRUE(testSupport::waitUntil("lastStatus == PJ_EEOF", [&] { return lastStatus == PJ_EEOF; }, [&] { pump(); }));
}

TEST_F(ActiveSockTest, DatagramsCarryTheirSource)
{
    struct Rx
    {
        std::string data;
        pj_sockaddr from;
    } rx;
    pj_activesock_cb cb{};
    cb.on_data_recvfrom = [](pj_activesock_t* a, void* data, pj_size_t size, const pj_sockaddr_t* src, int len,
                             pj_status_t st) -> pj_bool_t {
        auto* r = static_cast<Rx*>(pj_activesock_get_user_data(a));
        if (st == PJ_SUCCESS) {
            r->data.assign(static_cast<char*>(data), size);
            std::memcpy(&r->from, src, (size_t)len);
        }
        return PJ_TRUE;
    };
    pj_str_t lo = pj_str("127.0.0.1");
    pj_sockaddr any;
    pj_sockaddr_init(AF_INET, &any, &lo, 0);
    pj_activesock_t *a, *b;
    pj_sockaddr aAddr, bAddr;
    ASSERT_EQ(pj_activesock_create_udp(nullptr, &any, nullptr, ioq, &cb, &rx, &a, &aAddr), PJ_SUCCESS);
    ASSERT_EQ(pj_activesock_create_udp(nullptr, &any, nullptr, ioq, &cb, &rx, &b, &bAddr), PJ_SUCCESS);
    ASSERT_EQ(pj_activesock_start_recvfrom(a, nullptr, 1500, 0), PJ_SUCCESS);
    pj_ssize_t n = 5;
    ASSERT_EQ(pj_activesock_sendto(b, nullptr, "hello", &n, 0, &aAddr.addr, sizeof(sockaddr_in)), PJ_SUCCESS);
    ASSERT_TRUE(testSupport::waitUntil("!rx.data.empty()", [&] { return !rx.data.empty(); }, [&] { pump(); }));
    EXPECT_EQ(rx.data, "hello");
    EXPECT_EQ(pj_sockaddr_cmp(&rx.from, &bAddr), 0);
}
} // namespace
