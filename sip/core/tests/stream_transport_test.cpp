// The two stream transports, TCP and TLS, held to the same behaviour where
// they share it. The test plays the instance's thread: it opens a transport
// through its table, hands it what select found readable and calls its send
// path under a fake clock, so that faults the thread would only meet by
// chance (a listening socket gone under it) are made on purpose.
#include "eCore.h"
#include "eCore_tls.h"
#include "socket_probe.h"
#include "test_pki.h"
#include "test_ua.h"
#include "wait_until.h"
#include "ecore_internal.h"

#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kTcp = 1, kTls = 2; // the transports' places in eXtl_tables

int64_t fake_clock(void* ctx) { return *static_cast<int64_t*>(ctx); }

class StreamTransports : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        pki = loopback_server_pki();
        ASSERT_NE(nullptr, pki) << "no test certificates";
        core = eCore_malloc();
        ASSERT_EQ(0, eCore_init(core));
        test_ua_install(core, &ua);
        eCore_set_clock(core, fake_clock, &now);
        if (GetParam() == kTls) {
            const eCore_tls_ctx_t cfg = pki->core_server_settings("core");
            ASSERT_EQ(0, eCore_set_tls_ctx(core, &cfg));
            client_ctx = SSL_CTX_new(TLS_client_method());
            ASSERT_EQ(1, SSL_CTX_load_verify_locations(client_ctx, pki->path("ca.pem").c_str(), nullptr));
        }
        // What eCore_listen_addr does, without starting the instance's thread.
        tl = &core->eXtl_tables[GetParam()];
        snprintf(tl->ifs, sizeof tl->ifs, "127.0.0.1");
        tl->port = 0;
        tl->family = AF_INET;
        ASSERT_EQ(0, tl->open(core));
        core->eXtl[GetParam()] = tl;
        core->eXtl_opened[GetParam()] = 1;
    }
    void TearDown() override
    {
        for (SSL* ssl : sessions)
            SSL_free(ssl);
        SSL_CTX_free(client_ctx);
        for (int fd : fds)
            close(fd);
        eCore_quit(core);
        delete core;
    }

    // One turn of the instance's thread for this transport: wait up to
    // `ms` for input, then let the transport read what came.
    void turn(int ms)
    {
        fd_set rd;
        FD_ZERO(&rd);
        int max = 0;
        tl->set_fdset(core, &rd, nullptr, &max);
        timeval tv{0, ms * 1000};
        if (select(max + 1, &rd, nullptr, nullptr, &tv) <= 0)
            FD_ZERO(&rd);
        tl->read_message(core, &rd, nullptr);
    }

    int keep(int fd)
    {
        fds.push_back(fd);
        return fd;
    }

    // A plain TCP connection to 127.0.0.1:port (the kernel completes it
    // whether or not anyone accepts it).
    int connect_to(int port)
    {
        int fd = keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
        return fd;
    }

    // A client connected to the transport and accepted by it (over TLS with
    // its handshake done); its local port names the connection.
    int accepted_client(int* client_port)
    {
        const int fd = connect_to(tl->port);
        SSL* ssl = nullptr;
        std::atomic<int> handshake{0}; // 0 running, 1 done, -1 failed
        std::thread handshaker;
        if (GetParam() == kTls) {
            ssl = SSL_new(client_ctx);
            SSL_set_fd(ssl, fd);
            handshaker = std::thread([&] { handshake = SSL_connect(ssl) == 1 ? 1 : -1; });
        }
        EXPECT_TRUE(WAIT_UNTIL((turn(20), core_end_of(fd) >= 0 && (!ssl || handshake != 0))));
        if (ssl) {
            handshaker.join();
            EXPECT_EQ(1, handshake.load()) << "the client's handshake failed";
            sessions.push_back(ssl);
        }
        sockaddr_in me{};
        socklen_t len = sizeof me;
        getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
        *client_port = ntohs(me.sin_port);
        return fd;
    }

    // A listening socket on a free loopback port that never accepts.
    int silent_listener(int backlog, int* port)
    {
        int fd = keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in me{};
        me.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &me.sin_addr);
        socklen_t len = sizeof me;
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me));
        EXPECT_EQ(0, listen(fd, backlog));
        getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
        *port = ntohs(me.sin_port);
        return fd;
    }

    // A client transaction whose OPTIONS the transport sends.
    core_transaction_t* new_transaction()
    {
        const std::string n = std::to_string(++branch);
        const std::string text = "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK" + n +
                                 "\r\nTo: <sip:a@127.0.0.1>\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\nCall-ID: st" + n +
                                 "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
        core_message_t* msg = nullptr;
        EXPECT_EQ(0, core_message_parse(&msg, text.data(), text.size()));
        msg->linedata.lid = 0;
        core_transaction_t* tr = nullptr;
        EXPECT_EQ(0, _eCore_transaction_init(core, &tr, NICT, core->j_core, msg));
        _eCore_keep_transaction(core, tr);
        return tr;
    }

    int send(core_transaction_t* tr, int port)
    {
        char host[] = "127.0.0.1";
        return tl->send_message(core, tr, tr->orig_request, host, port, -1);
    }

    const TestPki* pki = nullptr;
    eCore_t* core = nullptr;
    test_ua_t ua;
    eXtl_table_t* tl = nullptr;
    int64_t now = 0;
    int branch = 0;
    std::vector<int> fds;
    SSL_CTX* client_ctx = nullptr;
    std::vector<SSL*> sessions;
};

// The listening socket closed under the transport: the next accept fails
// with EBADF, and the transport listens again on its port instead of
// staying deaf.
TEST_P(StreamTransports, ListenerLostUnderTheTransportIsOpenedAgainOnItsPort)
{
    const int port = tl->port;
    const int lost = tl->get_socket(core);
    ASSERT_GT(lost, 0);
    close(lost);
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(lost, &rd);
    tl->read_message(core, &rd, nullptr);
    const int listener = tl->get_socket(core);
    ASSERT_EQ(1, socket_option(listener, SOL_SOCKET, SO_ACCEPTCONN)) << "no listening socket after the loss";
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len));
    EXPECT_EQ(port, ntohs(bound.sin_port));
    const int client = connect_to(port);
    EXPECT_TRUE(WAIT_UNTIL((turn(50), core_end_of(client) >= 0))) << "the new listener accepts nothing";
}

// A destination that never lets the connection get ready is given up once
// the request is 11 s old, so that the sending path moves on to the next
// destination. Over TCP the connection is ready once connected; over TLS
// once its handshake is done, and a peer that takes the connection but never
// answers the handshake is given up the same way.
TEST_P(StreamTransports, ConnectionNeverReadyIsGivenUpAfterElevenSeconds)
{
    const bool tls = GetParam() == kTls;
    struct
    {
        const char* name;
        bool fill_backlog; // true: the peer's queue is full, the connect never completes
        int rc_at_once, rc_later; // 0 sent, 1 not ready yet, -1 given up
    } cases[] = {
        {"connect never completes", true, 1, -1},
        {"connected, nothing heard", false, tls ? 1 : 0, tls ? -1 : 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        silent_listener(0, &port);
        if (c.fill_backlog)
            connect_to(port); // the one connection a backlog of 0 takes
        now = 1000;
        core_transaction_t* tr = new_transaction();
        EXPECT_EQ(c.rc_at_once, send(tr, port));
        now += 10000;
        EXPECT_EQ(c.rc_at_once, send(tr, port)) << "10 s";
        now += 1000;
        EXPECT_EQ(c.rc_later, send(tr, port)) << "11 s";
    }
}

// A write that fails ends the connection: a message cut short by the failure
// would otherwise run into the next one sent over it. Here the peer resets
// the connection before the transport has read anything of it.
TEST_P(StreamTransports, FailedWriteClosesTheConnection)
{
    int client_port = 0;
    const int client = accepted_client(&client_port);
    const int core_end = core_end_of(client);
    ASSERT_GE(core_end, 0);
    linger reset{1, 0};
    ASSERT_EQ(0, setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset));
    fds.erase(std::find(fds.begin(), fds.end(), client));
    ASSERT_EQ(0, close(client)); // with a zero linger: a reset, no orderly end
    EXPECT_EQ(-1, send(new_transaction(), client_port));
    EXPECT_EQ(-1, fcntl(core_end, F_GETFD)) << "the connection stayed open after the failed write";
}

INSTANTIATE_TEST_SUITE_P(, StreamTransports, ::testing::Values(kTcp, kTls),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == kTcp ? "Tcp" : "Tls"; });

} // namespace
