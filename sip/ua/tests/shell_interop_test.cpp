// The service shell driving the real user agent: the shell reads the
// account from its settings, creates the agent, loads and registers the line,
// and the agent's registration at a real kamailio comes back through the
// shell's event path. A reload destroys the agent while a request from
// another thread may still be running.
#include "kamailio_peer.h"
#include "loopback_socket.h"
#include "neighbours_double.h"
#include "settings_fixture.h"
#include "sip_msg_ids.h"
#include "sip_service.h"
#include "sip_stack_info.h"
#include "sip_client.h"
#include "sipua.h"
#include "udp_peer.h"
#include "wait_until.h"

#include <arpa/inet.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// This program keeps the agent's stand-in call layer (neighbours_double).
void cu_install_call_layer() {}

namespace
{
// The agent's signalling port and the TLS port above it, free for UDP and TCP
// and below the ephemeral range (the agent binds them later).
uint16_t freePort()
{
    return static_cast<uint16_t>(testSupport::freeListenPorts(2));
}

class ShellWithAgent : public testSettings
{
protected:
    static long record(void* user, unsigned message, unsigned long wparam, unsigned long lparam, const void*, int)
    {
        auto* self = static_cast<ShellWithAgent*>(user);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_events.push_back({message, wparam, lparam});
        return 0;
    }
    bool seen(unsigned message, unsigned long wparam, unsigned long lparam)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& e : m_events)
            if (e.message == message && e.wparam == wparam && e.lparam == lparam)
                return true;
        return false;
    }

    void SetUp() override
    {
        testSettings::SetUp();
        neighbours_reset();
        std::string why;
        ASSERT_TRUE(peer.start(why)) << why;
        app = app_get_context();
        ASSERT_EQ(app_thread_main(0, nullptr, 7, record, this), -1);
        ASSERT_EQ(appipc_init(app), 0);
        app_install_cfg_hooks();
        testing::internal::CaptureStdout();
        ASSERT_EQ(cfg_config_init(), 0);
        testing::internal::GetCapturedStdout();
        app->rw_cfg = cfg_config_rw;
        app->alloc_cid = app_alloc_cid;
        app->evt_cb = app_evt_cb;
        app->log_info.default_level = 3;

        sip_network_t net{};
        net.network_status = 1;
        inet_pton(AF_INET, "127.0.0.3", net.ip4);
        inet_pton(AF_INET, "127.0.0.1", net.dns[0]);
        ASSERT_EQ(0, sipua_set_opt(2, &net, sizeof net));
        listenPort = freePort();
        const std::string port = std::to_string(listenPort);
        set("sip.listen_port", port, "5060");
        set("sip.tls_listen_port", std::to_string(std::stoi(port) + 1), "5061");
        set("account.1.enable", "1", "0");
        set("account.1.user_name", "alice", "");
        set("account.1.auth_name", "alice", "");
        set("account.1.password", "alicepw", "");
        set("account.1.sip_server.1.address", kamailioPeer::kHost, "");
        set("account.1.sip_server.1.port", std::to_string(peer.port()), "0");
        set("account.1.sip_server.1.expires", "300", "3600");
    }
    void TearDown() override
    {
        if (sipua_handle ua = app->ua_h.exchange(nullptr)) {
            EXPECT_EQ(0, sipua_destroy(ua));
        }
        cfg_config_exit();
        cfg_config_set_ua_hooks(nullptr);
        peer.stop();
        testSettings::TearDown();
    }

    struct event_t
    {
        unsigned message;
        unsigned long wparam;
        unsigned long lparam;
    };
    kamailioPeer peer;
    int listenPort = 0;
    sip_app_t* app = nullptr;
    std::mutex m_lock;
    std::vector<event_t> m_events;
};

TEST_F(ShellWithAgent, AccountFromTheSettingsRegistersAtTheRegistrar)
{
    app->direct_start = 1;
    ASSERT_EQ(0, app_create(app));
    ASSERT_NE(nullptr, app->ua_h.load());
    app_auto_action(app, 1);  // loads the enabled line and asks it to register
    ASSERT_TRUE(WAIT_UNTIL(seen(SIP_REG_UPDATE_REGISTER, 0, 2)));
    EXPECT_TRUE(seen(SIP_REG_UPDATE_REGISTER, 0, 1));
    EXPECT_FALSE(seen(SIP_REG_UPDATE_REGISTER, 0, 3));
}

// Another program (another SIP client) holds the signalling port: the agent
// listens on the next free pair above it and the account still registers.
TEST_F(ShellWithAgent, TakenSignallingPortMovesUpAndTheAccountStillRegisters)
{
    // The other program: UDP and a TCP listener on the agent's address and port.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(listenPort));
    inet_pton(AF_INET, "127.0.0.3", &at.sin_addr);
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    ASSERT_GE(tcp, 0);
    ASSERT_EQ(0, bind(udp, reinterpret_cast<sockaddr*>(&at), sizeof at));
    ASSERT_EQ(0, bind(tcp, reinterpret_cast<sockaddr*>(&at), sizeof at));
    ASSERT_EQ(0, listen(tcp, 4));

    app->direct_start = 1;
    EXPECT_EQ(0, app_create(app));
    auto* ua = static_cast<sipua_t*>(app->ua_h.load());
    ASSERT_NE(nullptr, ua) << "the agent was not made beside the other program";
    EXPECT_GT(ua->cfg.sip_port, listenPort);
    EXPECT_EQ((ua->cfg.sip_port - listenPort) % 2, 0);
    EXPECT_EQ(ua->cfg.sips_port, ua->cfg.sip_port + 1);
    app_auto_action(app, 1);
    ASSERT_TRUE(WAIT_UNTIL(seen(SIP_REG_UPDATE_REGISTER, 0, 2)));
    EXPECT_FALSE(seen(SIP_REG_UPDATE_REGISTER, 0, 3));
    close(udp);
    close(tcp);
}

TEST_F(ShellWithAgent, ReloadWhileRequestsRunOnAnotherThread)
{
    app->direct_start = 1;
    ASSERT_EQ(0, app_create(app));
    app_auto_action(app, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::atomic<int> unexpected{0};
    // A client thread keeps asking the agent it last saw, as a command in
    // flight does while the service thread replaces the agent.
    std::thread client([&] {
        while (!stop || calls == 0) {
            const int rc = sipua_sca_query(app->ua_h.load(), 0);
            ++calls;
            if (rc != 0 && rc != -2)
                ++unexpected;
        }
    });
    for (int round = 0; round < 3; ++round) {
        if (sipua_handle old = app->ua_h.exchange(nullptr)) {
            EXPECT_EQ(0, sipua_destroy(old));
        }
        ASSERT_EQ(0, app_create(app));
        app_auto_action(app, 1);
    }
    stop = true;
    client.join();
    // Every request either reached a live agent or was refused; the address
    // sanitizer watches that none touched a destroyed one.
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(0, unexpected.load());
}

std::string cstaInfo(int port, int n, int from, int run)
{
    const std::string body = "<?xml version=\"1.0\"?><MakeCall><callingDevice>alice</callingDevice></MakeCall>";
    const std::string id = std::to_string(run) + "-" + std::to_string(n);
    return "INFO sip:alice@127.0.0.3:" + std::to_string(port) + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
           kamailioPeer::kHost + ":" + std::to_string(from) + ";branch=z9hG4bK-csta" + id +
           "\r\nFrom: <sip:cti@" + kamailioPeer::kHost + ">;tag=c" + id + "\r\nTo: <sip:alice@" +
           kamailioPeer::kHost + ">\r\nCall-ID: csta" + id +
           "@test\r\nCSeq: 1 INFO\r\nMax-Forwards: 70\r\nContent-Type: "
           "application/csta+xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// TalkD switches uaCSTA control through direct IPC on its own thread while the
// agent's thread checks the switch for each incoming uaCSTA INFO. Every INFO
// is either refused (415) or handed up; once the switching stops, the last
// value holds.
TEST_F(ShellWithAgent, CstaSwitchFromTalkdWhileTheAgentChecksIncomingInfos)
{
    // The CTI side here is a socket of its own beside the registrar, not the
    // registrar's own port, which a datagram from the registrar's host must
    // come from while the line is registered: the host filter is not what
    // this test is about, so it is off.
    set("sip.trust_ctrl", "0", "-1");
    app->direct_start = 1;
    ASSERT_EQ(0, app_create(app));
    app_auto_action(app, 1);
    // The port the agent listens on (the shell keeps the one it read first
    // for the life of the process).
    const int listenPort = static_cast<sipua_t*>(app->ua_h.load())->cfg.sip_port;
    ASSERT_GT(listenPort, 0);
    // The PBX's CTI side, on the registrar's host.
    udpPeer cti(kamailioPeer::kHost);
    static int s_run = 0;  // requests of a repeated run are new ones
    const int run = ++s_run;
    // Off before the race: once the agent takes INFOs in (its line loads on
    // its own thread), one is refused.
    sip_config_change(nullptr, 101, 0);
    int probe = 100;
    ASSERT_TRUE(WAIT_UNTIL(([&] {
        cti.sendTo("127.0.0.3", listenPort, cstaInfo(listenPort, probe++, cti.port(), run));
        return cti.receiveAnswer(std::chrono::milliseconds(200)).find("SIP/2.0 415 ") == 0;
    }())));
    // TalkD flips the switch while the agent works through a burst of INFOs.
    std::thread talkd([] {
        for (unsigned long on = 0; on < 4000; ++on)
            sip_config_change(nullptr, 101, on & 1);
    });
    constexpr int kInfos = 20;
    for (int n = 0; n < kInfos; ++n)
        cti.sendTo("127.0.0.3", listenPort, cstaInfo(listenPort, n, cti.port(), run));
    talkd.join();

    // Off: the next INFO is refused; every answer before it is a refusal too.
    sip_config_change(nullptr, 101, 0);
    cti.sendTo("127.0.0.3", listenPort, cstaInfo(listenPort, kInfos, cti.port(), run));
    const std::string last = "csta" + std::to_string(run) + "-" + std::to_string(kInfos) + "@test";
    for (std::string answer;;) {
        answer = cti.receiveAnswer();
        ASSERT_EQ(0u, answer.find("SIP/2.0 415 ")) << answer;
        if (udpPeer::header(answer, "Call-ID") == last)
            break;
    }
    // On: handed up to the shell, which answers later; the agent sends nothing.
    sip_config_change(nullptr, 101, 1);
    cti.sendTo("127.0.0.3", listenPort, cstaInfo(listenPort, kInfos + 1, cti.port(), run));
    EXPECT_TRUE(cti.receiveAnswer(std::chrono::milliseconds(200)).empty());
}
} // namespace

// The shell's C declarations of the stack's identity and memory hooks resolve
// to the transaction core's definitions, not to a stand-in.
TEST(ShellLinksCore, StackIdentityAndMemoryHooksComeFromTheCore)
{
    sip_mem_init();
    sip_mem_dump(0, 0);
    EXPECT_STREQ("sua ", sip_get_name());
    EXPECT_STREQ("8.8.0.1", sip_get_version());
    EXPECT_STREQ("(Oct  8 2016,11:08:59)", sip_get_build_time());
    sip_mem_exit();
}
