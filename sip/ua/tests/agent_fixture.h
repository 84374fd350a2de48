#pragma once
// A user agent on loopback with the neighbour services replaced by the
// recording double, and a recorder of the events it reports upward.
#include "neighbours_double.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sipua.h"
#include "sipua_dns.h"
#include "wait_until.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

struct recorded_event_t
{
    int line;
    int lparam;
    unsigned message;
    std::vector<char> data;
};

class eventRecorder
{
public:
    static eventRecorder& instance()
    {
        static eventRecorder r;
        return r;
    }
    static int callback(void*, sipua_handle, int line, int lparam, unsigned message, const void* data, int size)
    {
        std::lock_guard<std::mutex> guard(instance().m_lock);
        recorded_event_t e{line, lparam, message, {}};
        if (data && size > 0)
            e.data.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
        instance().m_events.push_back(std::move(e));
        return 0;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.clear();
    }
    std::vector<recorded_event_t> events()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    // Index of the first event after `from` with this message and lparam, or -1.
    int find(unsigned message, int lparam, size_t from = 0)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (size_t i = from; i < m_events.size(); ++i)
            if (m_events[i].message == message && m_events[i].lparam == lparam)
                return int(i);
        return -1;
    }
    // The events so far, one per line, with the reason record where one came:
    // printed beside a failed wait.
    std::string describe()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string out = "events:";
        for (const recorded_event_t& e : m_events) {
            out += "\n  line " + std::to_string(e.line) + " message 0x" + hex(e.message) + " lparam " +
                   std::to_string(e.lparam);
            if (e.data.size() == sizeof(sip_reason_info)) {
                sip_reason_info r;
                memcpy(&r, e.data.data(), sizeof r);
                r.text[sizeof r.text - 1] = 0;
                out += " reason " + std::to_string(r.code) + " \"" + r.text + "\"";
            }
        }
        return out;
    }

private:
    static std::string hex(unsigned v)
    {
        char b[16];
        snprintf(b, sizeof b, "%x", v);
        return b;
    }
    std::mutex m_lock;
    std::vector<recorded_event_t> m_events;
};

// A free UDP port on the address whose next port is free as well.
inline uint16_t freeLoopbackPort(const char* host)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host, &a.sin_addr);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        close(s);
        const uint16_t port = ntohs(a.sin_port);
        if (port < 65000)
            return port;
    }
    return 0;
}

// True when an agent could take `port` for UDP and TCP and `port` + 1 for
// TLS on `host` right now, and `port` + 1 over UDP on every address (where
// the signalling STUN query learns the TLS port's mapping).
inline bool agentPortsFree(const char* host, uint16_t port)
{
    if (port == 0 || port == 65535)
        return false;
    const struct { int type; uint16_t port; const char* host; } wanted[] = {{SOCK_DGRAM, port, host},
                                                                             {SOCK_STREAM, port, host},
                                                                             {SOCK_STREAM, uint16_t(port + 1), host},
                                                                             {SOCK_DGRAM, uint16_t(port + 1), "0.0.0.0"}};
    int held[4] = {-1, -1, -1, -1};
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
        held[i] = socket(AF_INET, wanted[i].type, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(wanted[i].port);
        inet_pton(AF_INET, wanted[i].host, &a.sin_addr);
        ok = held[i] >= 0 && bind(held[i], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    for (int s : held)
        if (s >= 0)
            close(s);
    return ok;
}

// A port whose UDP and TCP sides and the TCP port after it are free on
// `host` (an agent listens on all three).
inline uint16_t freeAgentPort(const char* host)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const uint16_t port = freeLoopbackPort(host);
        if (agentPortsFree(host, port))
            return port;
    }
    return 0;
}

// The phone settings a test agent starts from: IPv4 only on 127.0.0.3, quick
// transaction timers, no STUN, names that DNS (127.0.0.1) does not answer
// never asked of the system's resolver.
inline void resetPhoneForTest(const char* localIp = "127.0.0.3")
{
    phone_cfg* phone = sipua_get_phone_cfg();
    memset(phone, 0, sizeof *phone);
    phone->local_addr_mode = 0;
    phone->default_T1 = 500;  // a loaded machine must not time out a real exchange
    phone->default_T2 = 4000;
    phone->default_T4 = 5000;
    phone->min_udp_port = 11780;
    phone->max_udp_port = 11880;
    phone->min_tcp_port = 12780;
    phone->max_tcp_port = 12880;
    phone->dns_time_out = 1;
    phone->dns_tries = 1;
    phone->ip_line_id = -1;
    phone->switch_server_on_503 = 1;
    snprintf(phone->user_agent, sizeof phone->user_agent, "confclient-test");
    snprintf(phone->client_path, sizeof phone->client_path, "/nonexistent-certs");
    sip_network_t* net = sip_network_get();
    memset(net, 0, sizeof *net);
    net->network_status = 1;
    inet_pton(AF_INET, localIp, net->ip4);
    inet_pton(AF_INET, "127.0.0.1", net->dns[0]);
    sipua_dns_set_system_lookup(nullptr);
}

// A line with one or more registrar servers on loopback.
inline line_cfg testLine(const char* user, const std::vector<std::pair<std::string, int>>& servers,
                         const char* password = "alicepw")
{
    line_cfg cfg{};
    cfg.enable = 1;
    cfg.enable_reg = 1;
    snprintf(cfg.user_name, sizeof cfg.user_name, "%s", user);
    snprintf(cfg.auth_name, sizeof cfg.auth_name, "%s", user);
    snprintf(cfg.password, sizeof cfg.password, "%s", password);
    for (size_t i = 0; i < servers.size() && i < 3; ++i) {
        snprintf(cfg.server[i].server, sizeof cfg.server[i].server, "%s", servers[i].first.c_str());
        cfg.server[i].port = servers[i].second;
        cfg.server[i].expire = 300;
        cfg.server[i].retry_count = 1;
    }
    cfg.redundancy_type = 1;
    cfg.redundancy_with_reg_fail = 1;
    cfg.reg_fail_retry = 30;
    cfg.fallback_timeout = 120;
    cfg.request_uri_with_transport = -1;
    cfg.unreg_timeout = 1;
    return cfg;
}

class agentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SIPUA_TEST_LOG=7 prints the stack's log up to that level.
        if (const char* level = getenv("SIPUA_TEST_LOG")) {
            sip_log_init("test", SIP_LOG_METHOD_STDOUT, 0, nullptr);
            sip_log_set(0, atoi(level));
            sip_eCore_msg_print(1);
        }
        neighbours_reset();
        eventRecorder::instance().clear();
        resetPhoneForTest();
    }
    void TearDown() override
    {
        if (ua) {
            EXPECT_EQ(0, sipua_destroy(ua));
        }
        ua = nullptr;
    }
    // Creates the agent with `lines` lines on a free port.
    int create(int lines = 2)
    {
        cfg.max_line = uint16_t(lines);
        int rc = -1;
        for (int attempt = 0; attempt < 5; ++attempt) {
            cfg.sip_port = freeAgentPort("127.0.0.3");
            cfg.sips_port = uint16_t(cfg.sip_port + 1);
            rc = sipua_create(nullptr, &ua, &cfg, 0);
            // Tests run side by side: another one may take a port between
            // the choice and the bind. Only then is a new port tried.
            if (rc == 0 || ua || agentPortsFree("127.0.0.3", cfg.sip_port))
                break;
        }
        if (ua)
            sipua_set_callbacks(ua, eventRecorder::callback);
        return rc;
    }
    sipua_t* agent() const { return static_cast<sipua_t*>(ua); }
    // Changes the phone settings of the running agent under its instance
    // locks, which its thread holds while its handlers read them. (What the
    // core's own thread reads without a lock is set before create.)
    template <class Change> void setPhone(Change change)
    {
        sipua_lock(agent(), nullptr);
        change(*sipua_get_phone_cfg());
        sipua_unlock(agent(), nullptr);
    }

    ua_cfg cfg{};
    sipua_handle ua = nullptr;
};
