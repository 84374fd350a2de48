#pragma once
// One sipp playing one scenario on 127.0.0.2 (the stack refuses to send to
// 127.0.0.1), in a private folder, run by the tests' peer-process helper. The
// scenario is sipp's own (-sn) or an XML text.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_socket.h"
#include "peer_process.h"
#include "wait_until.h"

class sippPeer
{
public:
    static bool available() { return system("command -v sipp >/dev/null 2>&1") == 0; }

    // `args` follow "sipp"; "{xml}" stands for the scenario file written from
    // `scenario`, "{port}" for the local port chosen here. sipp runs `calls`
    // calls and ends, or with 0 runs until it is stopped (and then keeps no
    // message log).
    bool start(std::vector<std::string> args, const std::string& scenario, std::string& why, int calls = 1)
    {
        char dir[] = "/tmp/sipcall-sipp-XXXXXX";
        if (!mkdtemp(dir)) {
            why = "mkdtemp failed";
            return false;
        }
        m_dir = dir;
        if (!scenario.empty()) {
            std::ofstream xml(m_dir + "/scenario.xml");
            xml << scenario;
        }
        m_proc.setWorkingFolder(m_dir);
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_port = pickPort();
            std::vector<std::string> full{"sipp"};
            for (const std::string& a : args)
                full.push_back(a == "{xml}" ? m_dir + "/scenario.xml" : a == "{port}" ? std::to_string(m_port) : a);
            if (calls > 0) {
                full.push_back("-m");
                full.push_back(std::to_string(calls));
            }
            full.push_back("-nostdin");
            if (calls > 0) {
                // An endless run keeps no message log: it would only grow.
                for (const char* a : {"-trace_msg", "-message_file"})
                    full.push_back(a);
                full.push_back(m_dir + "/messages.log");
            }
            if (!m_proc.start(full, m_dir + "/sipp.log")) {
                why = "sipp could not be started";
                return false;
            }
            // Another port when it ended first (a test beside took the port
            // between the choice and the bind).
            if (bound(m_proc, m_port))
                return true;
            if (m_proc.running())
                break;
        }
        why = "sipp did not start; log in " + m_dir;
        m_keep = true;
        return false;
    }
    ~sippPeer()
    {
        m_proc.stop();
        // A failed test keeps the folder: the helper prints the end of sipp's
        // log, and the rest stays for a look.
        if (::testing::Test::HasFailure())
            m_keep = true;
        if (!m_dir.empty() && !m_keep)
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    int port() const { return m_port; }
    // sipp's exit code once its one call has run (0: the scenario went
    // through), -1 when it has not ended within `seconds`.
    int wait_exit(int seconds = 20)
    {
        const int status = m_proc.waitExit(std::chrono::seconds(seconds));
        const int rc = status >= 0 && status < 128 ? status : -1;
        if (rc != 0)
            m_keep = true;
        return rc;
    }
    // What sipp saw and sent, for a failed check.
    std::string messages() const
    {
        std::ifstream in(m_dir + "/messages.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Ready once `port` shows bound in the kernel's UDP table (a probe bind
    // of our own could make sipp's bind fail); false at the limit or when
    // sipp ended first.
    static bool bound(testSupport::peerProcess& sipp, int port)
    {
        return testSupport::waitUntil(
                   "sipp bound its port", [&] { return udpPortBound(port) || !sipp.running(); },
                   testSupport::yieldStep, std::chrono::seconds(10)) &&
               sipp.running();
    }
    // Is a UDP socket bound to this port, as the kernel's table lists them?
    static bool udpPortBound(int port) { return testSupport::udpPortBound(port); }
    // A port free for UDP and TCP, the one above it too (TLS beside it).
    static int pickPort() { return testSupport::freeListenPorts(2); }

private:
    std::string m_dir;
    testSupport::peerProcess m_proc;
    int m_port = 0;
    bool m_keep = false;
};
