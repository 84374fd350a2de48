// TLS versions of outgoing connections against a loopback OpenSSL server:
// the default and explicitly configured per-peer versions, old versions that
// must never be offered unless configured, and keys below the default
// security level.
#include "eCore.h"
#include "eCore_reg.h"
#include "eCore_tls.h"
#include "test_pki.h"
#include "test_ua.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TestPki* g_pki = nullptr;

// One TLS server on 127.0.0.1 that records each connection's handshake.
class TlsServer
{
public:
    struct Seen
    {
        bool handshake_ok = false;
        std::string version;
        std::string server_name; // what the client named in its hello (SNI)
        std::string first_line;
    };

    // `cert` names the certificate of the test PKI the server shows (none when null).
    TlsServer(int min_version, int max_version, const char* ciphers, const char* cert)
    {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_min_proto_version(ctx_, min_version);
        SSL_CTX_set_max_proto_version(ctx_, max_version);
        if (ciphers)
            SSL_CTX_set_cipher_list(ctx_, ciphers);
        if (cert) {
            SSL_CTX_use_certificate_file(ctx_, g_pki->path(std::string(cert) + ".pem").c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(ctx_, g_pki->path(std::string(cert) + ".key").c_str(), SSL_FILETYPE_PEM);
        }
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~TlsServer()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
        SSL_CTX_free(ctx_);
    }
    int port() const { return port_; }
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> g(lock_);
        return seen_;
    }

private:
    void loop()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            timeval tv{5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            Seen s;
            if (SSL_accept(ssl) == 1) {
                s.handshake_ok = true;
                s.version = SSL_get_version(ssl);
                const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
                s.server_name = sni ? sni : "";
                std::string got;
                char buf[2048];
                int n;
                while (got.find("\r\n") == std::string::npos && (n = SSL_read(ssl, buf, sizeof buf)) > 0)
                    got.append(buf, size_t(n));
                s.first_line = got.substr(0, got.find("\r\n"));
                SSL_shutdown(ssl);
            }
            ERR_clear_error();
            SSL_free(ssl);
            close(c);
            std::lock_guard<std::mutex> g(lock_);
            seen_.push_back(s);
        }
    }

    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

class TlsVersion : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_pki = new TestPki;
        ASSERT_TRUE(g_pki->make_ca());
        ASSERT_TRUE(g_pki->issue("localhost", "ec -pkeyopt ec_paramgen_curve:prime256v1", "DNS:localhost"));
        // A key too small for security level 2 (RSA below 2048 bits).
        ASSERT_TRUE(g_pki->issue("weak", "rsa:1024", "DNS:localhost"));
    }
    static void TearDownTestSuite()
    {
        delete g_pki;
        g_pki = nullptr;
    }

    void start_core(int server_port)
    {
        core = eCore_malloc();
        ASSERT_EQ(0, eCore_init(core));
        ua.servers = {test_dest("localhost", server_port, 2)};
        test_ua_install(core, &ua);
        eCore_tls_ctx_t cfg{};
        snprintf(cfg.root_ca, sizeof cfg.root_ca, "%s", g_pki->path("ca.pem").c_str());
        ASSERT_EQ(0, eCore_set_tls_ctx(core, &cfg));
        ASSERT_EQ(0, eCore_listen_addr(core, IPPROTO_UDP, nullptr, 0, AF_INET, 0));
        ASSERT_EQ(0, eCore_listen_addr(core, IPPROTO_TCP, nullptr, 0, AF_INET, 1));
    }
    void stop_core()
    {
        if (core) {
            eCore_quit(core);
            delete core;
            core = nullptr;
        }
    }
    void TearDown() override
    {
        stop_core();
        core_remove_tcp_remote_all();
        core_set_ssl_cipher_list("DEFAULT");
        core_set_ssl_version(CORE_SSL_DEFAULT);
    }

    void send_register(int server_port)
    {
        core_message_t* msg = nullptr;
        const std::string registrar = "sip:localhost:" + std::to_string(server_port);
        linedata_t ld;
        ld.lid = 0;
        ld.transport = 2;
        eCore_lock(core);
        const int rid = eCore_register_build_initial_register(core, "<sip:alice@localhost>", registrar.c_str(), nullptr,
                                                              300, &msg, &ld, 0);
        EXPECT_EQ(0, eCore_register_send_register(core, rid, msg));
        eCore_unlock(core);
    }

    eCore_t* core = nullptr;
    test_ua_t ua;
};

TEST_F(TlsVersion, OnlyTheConfiguredVersionsAreOfferedAndNothingIsDowngraded)
{
    const int kNone = -1;
    const char* const cert = "localhost"; // a good certificate of the test PKI
    struct
    {
        const char* name;
        const char* entry_host; // per-peer entry keyed by this host, or none
        int entry_version;
        int server_min, server_max;
        const char* server_ciphers;
        const char* server_cert;
        const char* client_ciphers;
        const char* expect_version; // null: the connection must be refused
        int global = CORE_SSL_DEFAULT; // the process-wide index
    } cases[] = {
        {"default takes the highest", nullptr, kNone, TLS1_2_VERSION, TLS1_3_VERSION, nullptr, cert, nullptr, "TLSv1.3"},
        {"default meets a TLS 1.2 server", nullptr, kNone, TLS1_2_VERSION, TLS1_2_VERSION, nullptr, cert, nullptr,
         "TLSv1.2"},
        {"TLS 1.2 pin by name", "localhost", CORE_SSL_TLS1_2, TLS1_2_VERSION, TLS1_3_VERSION, nullptr, cert, nullptr,
         "TLSv1.2"},
        {"TLS 1.2 pin by address", "127.0.0.1", CORE_SSL_TLS1_2, TLS1_2_VERSION, TLS1_3_VERSION, nullptr, cert, nullptr,
         "TLSv1.2"},
        {"TLS 1.3 pin", "LOCALHOST", CORE_SSL_TLS1_3, TLS1_2_VERSION, TLS1_3_VERSION, nullptr, cert, nullptr, "TLSv1.3"},
        {"TLS 1.3 pin refuses a TLS 1.2 server", "localhost", CORE_SSL_TLS1_3, TLS1_2_VERSION, TLS1_2_VERSION, nullptr,
         cert, nullptr, nullptr},
        {"default refuses a TLS 1.1 server", nullptr, kNone, TLS1_1_VERSION, TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0", cert,
         nullptr, nullptr},
        {"SSL 3 entry still refuses TLS 1.1", "localhost", CORE_SSL_SSLV3, TLS1_1_VERSION, TLS1_1_VERSION,
         "DEFAULT:@SECLEVEL=0", cert, nullptr, nullptr},
        {"configured TLS 1.1 is honoured", "localhost", CORE_SSL_TLS1_1, TLS1_1_VERSION, TLS1_1_VERSION,
         "DEFAULT:@SECLEVEL=0", cert, nullptr, "TLSv1.1"},
        {"no anonymous cipher even with TLS 1.1 and ALL", "localhost", CORE_SSL_TLS1_1, TLS1_1_VERSION, TLS1_1_VERSION,
         "aNULL:@SECLEVEL=0", nullptr, "ALL", nullptr},
        // The server gets past its own level for the key; our default must refuse it.
        {"default refuses a key below security level 2", nullptr, kNone, TLS1_2_VERSION, TLS1_3_VERSION,
         "DEFAULT:@SECLEVEL=0", "weak", nullptr, nullptr},
        {"configured TLS 1.2 for everyone", nullptr, kNone, TLS1_2_VERSION, TLS1_3_VERSION, nullptr, cert, nullptr,
         "TLSv1.2", CORE_SSL_TLS1_2},
        {"a peer's TLS 1.3 over TLS 1.1 for everyone", "localhost", CORE_SSL_TLS1_3, TLS1_2_VERSION, TLS1_3_VERSION,
         nullptr, cert, nullptr, "TLSv1.3", CORE_SSL_TLS1_1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        TlsServer server(c.server_min, c.server_max, c.server_ciphers, c.server_cert);
        ASSERT_NE(0, server.port());
        if (c.entry_host)
            core_add_tcp_remote(c.entry_host, server.port(), c.entry_version);
        if (c.client_ciphers)
            core_set_ssl_cipher_list(c.client_ciphers);
        core_set_ssl_version(c.global);
        start_core(server.port());
        // A refused handshake is tried a second time: it must fail the same
        // way, with no per-peer entry learned from the first failure.
        const size_t attempts = c.expect_version ? 1 : 2;
        for (size_t i = 1; i <= attempts; ++i) {
            send_register(server.port());
            ASSERT_TRUE(WAIT_UNTIL(server.seen().size() >= i));
        }
        for (const auto& seen : server.seen()) {
            if (c.expect_version) {
                EXPECT_TRUE(seen.handshake_ok);
                EXPECT_EQ(c.expect_version, seen.version);
                EXPECT_EQ("localhost", seen.server_name);
                EXPECT_EQ(0u, seen.first_line.rfind("REGISTER sip:localhost:", 0)) << seen.first_line;
            } else {
                // Nothing reaches the server: a refused version or cipher ends
                // the handshake, a refused certificate the connection right after it.
                EXPECT_EQ("", seen.first_line);
                if (strcmp(c.server_cert ? c.server_cert : "", "weak") != 0) {
                    EXPECT_FALSE(seen.handshake_ok) << seen.version;
                }
            }
        }
        core_tcp_remote_t e{};
        for (const char* host : {"localhost", "127.0.0.1"}) {
            const bool configured = c.entry_host && strcasecmp(c.entry_host, host) == 0;
            EXPECT_EQ(configured, core_get_tcp_remote(host, server.port(), &e)) << host;
            if (configured) {
                EXPECT_EQ(c.entry_version, e.ssl_version);
            }
        }
        stop_core();
    }
}

// Without certificates the client context is made with the first request
// over TLS: a cipher list OpenSSL refuses fails that request, reported as a
// failed registration, and nothing reaches the server; the transport itself
// opens as before.
TEST_F(TlsVersion, ACipherListOpenSslRefusesFailsTheRequestNotTheTransport)
{
    TlsServer server(TLS1_2_VERSION, TLS1_3_VERSION, nullptr, "localhost");
    ASSERT_NE(0, server.port());
    core_set_ssl_cipher_list("NO-SUCH-CIPHER");
    start_core(server.port());
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i == 0 ? "first request" : "second request");
        send_register(server.port());
        eCore_event_t* ev = eCore_event_wait(core, 10, 0);
        ASSERT_NE(nullptr, ev);
        EXPECT_EQ(ECORE_REGISTRATION_FAILURE, ev->type);
        eCore_event_free(ev);
    }
    EXPECT_TRUE(server.seen().empty());
}

TEST(TlsSettings, PerPeerListAndConfiguredVersions)
{
    core_remove_tcp_remote_all();
    core_add_tcp_remote(nullptr, 5061, CORE_SSL_TLS1_2);
    core_add_tcp_remote("pbx.test", 0, CORE_SSL_TLS1_2);
    EXPECT_FALSE(core_get_tcp_remote("pbx.test", 0, nullptr));
    core_add_tcp_remote("pbx.test", 5061, CORE_SSL_TLS1_2);
    core_add_tcp_remote("PBX.test", 5061, CORE_SSL_TLS1_3); // the same peer: updated, not appended
    core_add_tcp_remote("pbx.test", 5062, CORE_SSL_TLS1_1);
    EXPECT_EQ(CORE_SSL_TLS1_3, core_get_tcp_remote_ssl_version("pbx.TEST", 5061));
    EXPECT_EQ(CORE_SSL_TLS1_1, core_get_tcp_remote_ssl_version("pbx.test", 5062));
    EXPECT_EQ(core_get_ssl_version(), core_get_tcp_remote_ssl_version("other.test", 5061));
    core_remove_tcp_remote("pbx.test", 5061);
    EXPECT_FALSE(core_get_tcp_remote("pbx.test", 5061, nullptr));
    EXPECT_TRUE(core_get_tcp_remote("pbx.test", 5062, nullptr));
    core_remove_tcp_remote_all();
    EXPECT_FALSE(core_get_tcp_remote("pbx.test", 5062, nullptr));

    // The setting's values: 0 (the shipped default) and unknown values mean
    // TLS 1.2 or newer; SSL 2 and SSL 3 are never allowed.
    struct
    {
        int configured;
        int min_version, max_version;
    } table[] = {{0, TLS1_2_VERSION, TLS1_3_VERSION}, {1, TLS1_2_VERSION, TLS1_3_VERSION},
                 {2, TLS1_2_VERSION, TLS1_3_VERSION}, {3, TLS1_2_VERSION, TLS1_3_VERSION},
                 {4, TLS1_1_VERSION, TLS1_1_VERSION}, {5, TLS1_2_VERSION, TLS1_2_VERSION},
                 {7, TLS1_2_VERSION, TLS1_3_VERSION}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.configured);
        const core_ssl_version_range_t v = core_ssl_version_range(core_cfg_ssl_version_to_ssl_version(t.configured));
        EXPECT_EQ(t.min_version, v.min_version);
        EXPECT_EQ(t.max_version, v.max_version);
        EXPECT_EQ(t.min_version < TLS1_2_VERSION, v.legacy);
    }
}

} // namespace
