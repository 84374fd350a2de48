#pragma once
// A coturn server started by the test on loopback: free ports, a private
// temporary folder, a static long-term user, loopback peers allowed. Run by
// the tests' peer-process helper and stopped (TERM, then KILL after a
// deadline) when the object goes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_socket.h"
#include "peer_process.h"
#include "wait_until.h"

class CoturnServer
{
public:
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "secret";
    static constexpr const char* kRealm = "loopback.test";

    // extra: more turnserver options, for example "--stale-nonce=1".
    bool start(const std::vector<std::string>& extra = {})
    {
        char tmpl[] = "/tmp/coturn-test-XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        m_dir = tmpl;
        m_port = freePort();
        unsigned relayBase = static_cast<unsigned>(testSupport::freeListenPorts(int(kRelayPorts) + 1));
        if (m_port == 0 || relayBase == 0)
            return false;
        if (relayBase > 65000)
            relayBase = 50000;
        m_relayBase = relayBase;
        m_extra = extra;
        return spawn();
    }

    // The same server again on the same ports, after the old process ended:
    // every allocation it held is gone.
    bool restart()
    {
        stop();
        return spawn();
    }

    // Ends the server (TERM, KILL after 3 s); its port answers nothing afterwards.
    void stop() { m_proc.stop(std::chrono::seconds(3)); }

    ~CoturnServer()
    {
        stop();
        if (!m_dir.empty() && !::testing::Test::HasFailure())
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    unsigned port() const { return m_port; }
    // What the server wrote to its log so far (more with "--verbose").
    std::string log() const
    {
        std::ifstream in(m_dir + "/turn.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The ports the server relays from: [relayBase(), relayBase() + kRelayPorts].
    unsigned relayBase() const { return m_relayBase; }
    static constexpr unsigned kRelayPorts = 40;
    const std::string& dir() const { return m_dir; }

private:
    bool spawn()
    {
        unsigned relayBase = m_relayBase;
        const std::vector<std::string>& extra = m_extra;
        std::vector<std::string> args = {"turnserver", "-n", "--listening-ip=127.0.0.1",
                                         "--listening-port=" + std::to_string(m_port), "--relay-ip=127.0.0.1",
                                         "--min-port=" + std::to_string(relayBase),
                                         "--max-port=" + std::to_string(relayBase + kRelayPorts), "--lt-cred-mech",
                                         std::string("--user=") + kUser + ":" + kPassword,
                                         std::string("--realm=") + kRealm, "--no-tls", "--no-dtls", "--no-cli",
                                         "--allow-loopback-peers", "--userdb=" + m_dir + "/turndb",
                                         "--pidfile=" + m_dir + "/turnserver.pid", "--log-file=" + m_dir + "/turn.log",
                                         "--simple-log", "--no-stdout-log"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!m_proc.start(args, m_dir + "/turn.out"))
            return false;
        // Ready when the TCP listener accepts and the UDP listener answers a
        // Binding request (the two start on their own threads).
        return testSupport::waitUntil(
                   "coturn answers on TCP and UDP",
                   [&] { return !m_proc.running() || (tcpConnects() && udpAnswers()); }, testSupport::yieldStep,
                   std::chrono::seconds(10)) &&
               m_proc.running();
    }

    // A port free for both UDP and TCP right now, below the ephemeral range so
    // that no outgoing connection of a test beside takes it before the server
    // binds it.
    static unsigned freePort() { return static_cast<unsigned>(testSupport::freeListenPorts(1)); }
    bool tcpConnects() const
    {
        int t = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)m_port);
        bool ok = connect(t, (sockaddr*)&a, sizeof a) == 0;
        close(t);
        return ok;
    }

    bool udpAnswers() const
    {
        int u = socket(AF_INET, SOCK_DGRAM, 0);
        timeval tv{0, 100000};
        setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)m_port);
        // Binding request: no attributes, magic cookie, a fixed transaction id.
        const unsigned char req[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42, 'c', 'o',
                                       't',  'u',  'r',  'n',  ' ',  'r',  'e',  'a',  'd', 'y'};
        unsigned char resp[512];
        bool ok = false;
        if (sendto(u, req, sizeof req, 0, (sockaddr*)&a, sizeof a) == (ssize_t)sizeof req) {
            const ssize_t n = recv(u, resp, sizeof resp, 0);
            ok = n >= 20 && resp[0] == 0x01 && resp[1] == 0x01 && memcmp(resp + 8, req + 8, 12) == 0;
        }
        close(u);
        return ok;
    }

    std::string m_dir;
    unsigned m_port = 0;
    unsigned m_relayBase = 0;
    std::vector<std::string> m_extra;
    testSupport::peerProcess m_proc;
};
