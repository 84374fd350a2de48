// REGISTER with digest over TLS against a private kamailio, with a test CA
// made by the test: the certificate must chain to our CA and name the host we
// contacted.
#include "eCore.h"
#include "eCore_auth.h"
#include "eCore_event.h"
#include "eCore_reg.h"
#include "eCore_tls.h"
#include "kamailio_peer.h"
#include "test_ua.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string g_pki; // folder with the two CAs and the server's certificate

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

class KamailioTls : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/sipcore-pki-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        g_pki = tmpl;
        const std::string T = g_pki;
        for (const char* ca : {"ca", "other"})
            ASSERT_TRUE(run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + T + "/" + ca + ".key -out " + T + "/" +
                            ca + ".pem -days 2 -subj '/CN=Loopback " + ca +
                            " CA' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"));
        ASSERT_TRUE(run("openssl req -newkey rsa:2048 -nodes -keyout " + T + "/server.key -out " + T +
                        "/server.csr -subj /CN=localhost"));
        // Written here, not through run(): its own redirection would send the
        // text to /dev/null and leave the certificate without its names.
        {
            std::ofstream ext(T + "/server.ext");
            ext << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.2\n";
            ASSERT_TRUE(ext.good());
        }
        ASSERT_TRUE(run("openssl x509 -req -in " + T + "/server.csr -CA " + T + "/ca.pem -CAkey " + T +
                        "/ca.key -CAcreateserial -days 2 -extfile " + T + "/server.ext -out " + T + "/server.pem"));
        // The host check must be served by the certificate's names, not by its common name alone.
        ASSERT_TRUE(run("openssl x509 -in " + T + "/server.pem -noout -ext subjectAltName | grep -q DNS:localhost"));
    }
    static void TearDownTestSuite() { run("rm -rf '" + g_pki + "'"); }

    void start(const char* trusted_ca)
    {
        peer.set_tls(g_pki);
        std::string why;
        ASSERT_TRUE(peer.start(why)) << why;
        core = eCore_malloc();
        ASSERT_EQ(0, eCore_init(core));
        ua.servers = {test_dest(kamailioPeer::kHost, peer.tls_port(), 2)};
        test_ua_install(core, &ua);
        eCore_tls_ctx_t cfg{};
        snprintf(cfg.root_ca, sizeof cfg.root_ca, "%s/%s.pem", g_pki.c_str(), trusted_ca);
        ASSERT_EQ(0, eCore_set_tls_ctx(core, &cfg));
        ASSERT_EQ(0, eCore_listen_addr(core, IPPROTO_UDP, nullptr, 0, AF_INET, 0));
        ASSERT_EQ(0, eCore_listen_addr(core, IPPROTO_TCP, nullptr, 0, AF_INET, 1));
        ASSERT_EQ(0, eCore_add_authentication_info(core, "alice", "alice", "alicepw", nullptr, nullptr, 0));
    }
    void TearDown() override
    {
        if (core) {
            eCore_quit(core);
            delete core;
        }
        peer.stop();
    }

    eCore_event_t* next_event()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (std::chrono::steady_clock::now() < deadline)
            if (eCore_event_t* ev = eCore_event_wait(core, 0, 100))
                return ev;
        return nullptr;
    }

    int send_register(const char* registrar_host, int rid = 0)
    {
        core_message_t* msg = nullptr;
        const std::string registrar = "sip:" + std::string(registrar_host) + ":" + std::to_string(peer.tls_port());
        linedata_t ld;
        ld.lid = 0;
        ld.transport = 2;
        eCore_lock(core);
        if (rid == 0)
            rid = eCore_register_build_initial_register(core, "<sip:alice@localhost>", registrar.c_str(), nullptr, 300,
                                                        &msg, &ld, 0);
        EXPECT_EQ(0, eCore_register_send_register(core, rid, msg));
        eCore_unlock(core);
        return rid;
    }

    kamailioPeer peer;
    eCore_t* core = nullptr;
    test_ua_t ua;
};

TEST_F(KamailioTls, RegistersWhenTheCertificateNamesTheRegistrar)
{
    start("ca");
    const int rid = send_register("localhost");
    eCore_event_t* ev = next_event();
    ASSERT_NE(nullptr, ev);
    ASSERT_EQ(ECORE_REGISTRATION_FAILURE, ev->type);
    ASSERT_NE(nullptr, ev->response);
    EXPECT_EQ(401, ev->response->sip->status_code);
    eCore_event_free(ev);
    send_register("localhost", rid);
    ev = next_event();
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(ECORE_REGISTRATION_SUCCESS, ev->type);
    ASSERT_NE(nullptr, ev->request);
    EXPECT_EQ(2, eCore_transport_id(ev->request));
    EXPECT_EQ(1, osip_list_size(&ev->request->sip->authorizations));
    eCore_event_free(ev);
}

// The local port of our TCP connection to port `remote` (from the kernel's
// table); 0 when there is none.
int local_port_towards(int remote)
{
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line))
    {
        unsigned local = 0, peer = 0, state = 0;
        if (sscanf(line.c_str(), " %*d: %*8X:%4X %*8X:%4X %2X", &local, &peer, &state) == 3 &&
            int(peer) == remote && state == 0x01)
            return int(local);
    }
    return 0;
}

// Without a certificate of our own nothing listens for TLS: the registration
// names the connection it leaves on, which the registrar sends our requests
// back over.
TEST_F(KamailioTls, ContactNamesTheRegistrationsConnectionWhenNothingListens)
{
    start("ca");
    const int rid = send_register("localhost");
    eCore_event_t* ev = next_event();
    ASSERT_NE(nullptr, ev);
    eCore_event_free(ev);
    send_register("localhost", rid);
    ev = next_event();
    ASSERT_NE(nullptr, ev);
    ASSERT_EQ(ECORE_REGISTRATION_SUCCESS, ev->type);
    osip_contact_t* contact = nullptr;
    ASSERT_EQ(0, osip_message_get_contact(ev->request->sip, 0, &contact));
    ASSERT_TRUE(contact && contact->url && contact->url->port);
    const int connection = local_port_towards(peer.tls_port());
    ASSERT_NE(0, connection);
    EXPECT_EQ(connection, atoi(contact->url->port));
    osip_via_t* via = nullptr;
    ASSERT_EQ(0, osip_message_get_via(ev->request->sip, 0, &via));
    EXPECT_EQ(connection, atoi(via->port));
    eCore_event_free(ev);
    EXPECT_LE(core->eXtl_tables[2].get_socket(core), 0) << "a TLS listener without a certificate";
}

TEST_F(KamailioTls, RefusesWrongHostAndUnknownIssuerWithOneSslError)
{
    struct
    {
        const char* trusted_ca;
        const char* registrar_host;
        int reason;
    } cases[] = {{"ca", "wronghost.test", -2}, {"other", "localhost", -6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.registrar_host);
        TearDown();
        core = nullptr;
        start(c.trusted_ca);
        const int rid = send_register(c.registrar_host);
        eCore_event_t* ev = next_event();
        ASSERT_NE(nullptr, ev);
        EXPECT_EQ(ECORE_SSL_ERROR, ev->type);
        EXPECT_EQ(c.reason, ev->reason_code);
        EXPECT_EQ(rid, ev->rid);
        eCore_event_free(ev);
        // No registration failure follows: the TLS error already said it.
        eCore_event_t* more = eCore_event_wait(core, 1, 0);
        if (more)
            ADD_FAILURE() << "unexpected event " << more->type;
        eCore_event_free(more);
    }
}

} // namespace
