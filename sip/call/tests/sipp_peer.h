#pragma once
// One sipp playing one scenario on 127.0.0.2 (the stack refuses to send to
// 127.0.0.1), in a private folder, stopped by
// its process id. The scenario is sipp's own (-sn) or an XML text.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"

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
            m_pid = spawnQuiet(full, m_dir, m_dir + "/sipp.log");
            if (m_pid <= 0)
                return false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < deadline) {
                if (udpPortBound(m_port))
                    return true;
                int st = 0;
                if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                std::this_thread::yield();
            }
            if (m_pid > 0)
                break;
        }
        why = "sipp did not start; log in " + m_dir;
        m_keep = true;
        return false;
    }
    ~sippPeer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (!m_dir.empty() && !m_keep)
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    int port() const { return m_port; }
    // sipp's exit code once its one call has run (0: the scenario went
    // through), -1 when it has not ended within `seconds`.
    int wait_exit(int seconds = 20)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            int st = 0;
            if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
                m_pid = -1;
                const int rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                if (rc != 0)
                    m_keep = true;
                return rc;
            }
            std::this_thread::yield();
        }
        m_keep = true;
        return -1;
    }
    // What sipp saw and sent, for a failed check.
    std::string messages() const
    {
        std::ifstream in(m_dir + "/messages.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Starts argv[0] in `dir` with standard input closed and its output in
    // `log`; the process id, or -1.
    static pid_t spawnQuiet(std::vector<std::string> args, const std::string& dir, const std::string& log)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    // Is a UDP socket bound to this port, as the kernel's table lists them?
    static bool udpPortBound(int port)
    {
        std::ifstream table("/proc/net/udp");
        char key[8];
        snprintf(key, sizeof key, ":%04X", port);
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            if (local.size() > 5 && local.compare(local.size() - 5, 5, key) == 0)
                return true;
        }
        return false;
    }
    // A port free for UDP and TCP, the one above it too (TLS beside it).
    static int pickPort() { return testSupport::freeListenPorts(2); }

private:
    std::string m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
    bool m_keep = false;
};
