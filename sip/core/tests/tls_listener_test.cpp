// The core as a TLS server on loopback: clients that connect and never finish
// their handshake hold up nobody and are closed at their deadline, a full
// connection table makes room for the newcomer by closing the oldest client
// that has not proved itself, and a real client's request is reported and
// answered over its own connection.
#include "eCore.h"
#include "eCore_event.h"
#include "eCore_tls.h"
#include "test_pki.h"
#include "test_ua.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace
{

class TlsListener : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pki = loopback_server_pki();
        ASSERT_NE(nullptr, pki) << "no test certificates";
        core = eCore_malloc();
        ASSERT_EQ(0, eCore_init(core));
        test_ua_install(core, &ua);
        const eCore_tls_ctx_t cfg = pki->core_server_settings("core");
        ASSERT_EQ(0, eCore_set_tls_ctx(core, &cfg));
        // The TLS listener first: the instance thread starts watching it at once
        // (a transport opened later waits for the thread's next turn, up to 10 s).
        ASSERT_EQ(0, eCore_listen_addr(core, IPPROTO_TCP, "127.0.0.1", 0, AF_INET, 1));
        client_ctx = SSL_CTX_new(TLS_client_method());
        ASSERT_EQ(1, SSL_CTX_load_verify_locations(client_ctx, pki->path("ca.pem").c_str(), nullptr));
        SSL_CTX_set_verify(client_ctx, SSL_VERIFY_PEER, nullptr);
    }
    void TearDown() override
    {
        for (int fd : raw)
            close(fd);
        eCore_quit(core);
        delete core;
        SSL_CTX_free(client_ctx);
    }

    // A plain TCP connection from 127.0.0.3 (the core sends nothing to
    // 127.0.0.1) to the core's TLS port; blocking, 5 s receive limit.
    int connect_raw()
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.3", &me.sin_addr);
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(core->eXtl_tables[2].port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        raw.push_back(fd);
        return fd;
    }

    // True once the core closed the connection (bounded wait); false while it stays open.
    static bool closed_by_core(int fd, int wait_ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0)
            return false;
        char c;
        return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }

    // True once the core ended the session (its close_notify or the end of
    // the stream reached the client; bounded wait).
    static bool tls_closed_by_core(SSL* ssl, int wait_ms)
    {
        pollfd p{SSL_get_fd(ssl), POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0)
            return false;
        // Session tickets may come first; the read waits at most the socket's 5 s receive limit.
        char c;
        const int n = SSL_read(ssl, &c, 1);
        const int err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, n);
        ERR_clear_error();
        return err == SSL_ERROR_ZERO_RETURN || err == SSL_ERROR_SYSCALL || err == SSL_ERROR_SSL;
    }

    // A TLS client that checks the core's certificate for "localhost"; null
    // when the handshake fails.
    SSL* connect_tls()
    {
        SSL* ssl = SSL_new(client_ctx);
        SSL_set_fd(ssl, connect_raw());
        SSL_set_tlsext_host_name(ssl, "localhost");
        SSL_set1_host(ssl, "localhost");
        if (SSL_connect(ssl) != 1)
        {
            ERR_clear_error();
            SSL_free(ssl);
            return nullptr;
        }
        return ssl;
    }

    eCore_event_t* next_event()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline)
            if (eCore_event_t* ev = eCore_event_wait(core, 0, 50))
                return ev;
        return nullptr;
    }

    // Sends a MESSAGE over the client, expects it reported, answers it 200
    // and reads the answer back from the same connection.
    void exchange(SSL* ssl, const std::string& branch)
    {
        const std::string req =
            "MESSAGE sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.3:5999;branch=" + branch +
            "\r\nMax-Forwards: 70\r\nTo: <sip:me@127.0.0.1>\r\nFrom: <sip:peer@127.0.0.3>;tag=5\r\n"
            "Call-ID: tls-" +
            branch + "\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
        ASSERT_EQ(int(req.size()), SSL_write(ssl, req.data(), int(req.size())));
        eCore_event_t* ev = next_event();
        ASSERT_NE(nullptr, ev) << "the request was never reported";
        ASSERT_EQ(ECORE_MESSAGE_NEW, ev->type);
        EXPECT_STREQ(("tls-" + branch).c_str(), ev->request->sip->call_id->number);
        const int tid = ev->tid;
        eCore_event_free(ev);
        eCore_lock(core);
        EXPECT_EQ(0, eCore_message_send_answer(core, tid, 200, nullptr));
        eCore_unlock(core);
        std::string got;
        char buf[4096];
        int n;
        while (got.find("\r\n\r\n") == std::string::npos && (n = SSL_read(ssl, buf, sizeof buf)) > 0)
            got.append(buf, size_t(n));
        EXPECT_EQ(0u, got.rfind("SIP/2.0 200 OK", 0)) << got;
        EXPECT_NE(std::string::npos, got.find("Call-ID: tls-" + branch)) << got;
    }

    const TestPki* pki = nullptr;
    eCore_t* core = nullptr;
    test_ua_t ua;
    SSL_CTX* client_ctx = nullptr;
    std::vector<int> raw;
};

TEST_F(TlsListener, UnfinishedHandshakesHoldUpNoOneAndAClientIsAnsweredOverItsConnection)
{
    connect_raw(); // never says anything
    int partial = connect_raw();
    const char hello_start[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01}; // a ClientHello that stops here
    ASSERT_EQ(ssize_t(sizeof hello_start), send(partial, hello_start, sizeof hello_start, 0));

    SSL* ssl = connect_tls();
    ASSERT_NE(nullptr, ssl) << "the core's handshake with a real client did not complete";
    exchange(ssl, "z9hG4bKtls1");
    SSL_free(ssl);
}

TEST_F(TlsListener, FullTableEvictsTheOldestUnprovenConnectionForTheNewcomer)
{
    SSL* first = connect_tls();
    ASSERT_NE(nullptr, first);
    exchange(first, "z9hG4bKtls2");
    for (int i = 1; i < 200; ++i)
        connect_raw();
    const int oldestSilent = raw[1];
    SSL* extra = connect_tls();
    EXPECT_TRUE(closed_by_core(oldestSilent, 3000));
    ASSERT_NE(nullptr, extra) << "the newcomer was refused";
    exchange(extra, "z9hG4bKtls4");
    exchange(first, "z9hG4bKtls5");
    SSL_free(extra);
    SSL_free(first);
}

TEST_F(TlsListener, UnfinishedHandshakesSilentAndSlowClientsAreClosedAtTheirDeadlines)
{
    core->stream_handshake_ms = 300;
    core->stream_idle_ms = 600;
    SSL* proven = connect_tls();
    ASSERT_NE(nullptr, proven);
    exchange(proven, "z9hG4bKtls6");
    int silent = connect_raw();
    int partial = connect_raw();
    const char hello_start[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01}; // a ClientHello that stops here
    ASSERT_EQ(ssize_t(sizeof hello_start), send(partial, hello_start, sizeof hello_start, 0));
    SSL* mute = connect_tls(); // handshakes, then says nothing
    ASSERT_NE(nullptr, mute);
    SSL* slow = connect_tls(); // begins a message and never ends it
    ASSERT_NE(nullptr, slow);
    ASSERT_EQ(8, SSL_write(slow, "MESSAGE ", 8));
    const std::pair<const char*, int> raw_cases[] = {
        {"no handshake", silent},
        {"half a handshake", partial},
    };
    for (const auto& [name, fd] : raw_cases)
        EXPECT_TRUE(closed_by_core(fd, 3000)) << name;
    const std::pair<const char*, SSL*> tls_cases[] = {
        {"handshake, then nothing", mute},
        {"an unfinished message", slow},
    };
    for (const auto& [name, ssl] : tls_cases)
        EXPECT_TRUE(tls_closed_by_core(ssl, 3000)) << name;
    SSL_free(mute);
    SSL_free(slow);
    exchange(proven, "z9hG4bKtls7");
    SSL_free(proven);
}

// Another thread closes a client's connection while the client keeps
// sending: the instance's thread, which reads the connection without the
// lock, closes it itself, so nothing is freed under its reads; the core keeps
// serving new clients afterwards.
TEST_F(TlsListener, ClosingFromAnotherThreadWhileThePeerSendsIsSafe)
{
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE(round);
        SSL* ssl = connect_tls();
        ASSERT_NE(nullptr, ssl);
        sockaddr_in local{};
        socklen_t len = sizeof local;
        ASSERT_EQ(0, getsockname(SSL_get_fd(ssl), reinterpret_cast<sockaddr*>(&local), &len));
        const int port = ntohs(local.sin_port);
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            const std::string req = "OPTIONS sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.3:5999;branch=z9hG4bKs"
                                    "\r\nTo: <sip:me@127.0.0.1>\r\nFrom: <sip:p@127.0.0.3>;tag=1\r\nCall-ID: s\r\n"
                                    "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!stop && std::chrono::steady_clock::now() < deadline)
                if (SSL_write(ssl, req.data(), int(req.size())) <= 0)
                    break;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // let requests flow first
        EXPECT_EQ(0, eCore_tls_close_ssl_sock(core, "127.0.0.3", port));
        // Whatever the core still sent before closing is skipped up to the end of the stream.
        bool closed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!closed && std::chrono::steady_clock::now() < deadline)
        {
            pollfd p{SSL_get_fd(ssl), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = recv(SSL_get_fd(ssl), buf, sizeof buf, MSG_DONTWAIT);
            closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
        EXPECT_TRUE(closed) << "the connection was not closed within 3 s";
        stop = true;
        sender.join();
        SSL_free(ssl);
        while (eCore_event_t* ev = eCore_event_wait(core, 0, 0))
            eCore_event_free(ev);
    }
    SSL* after = connect_tls();
    ASSERT_NE(nullptr, after);
    exchange(after, "z9hG4bKtls3");
    SSL_free(after);
}

} // namespace
