#pragma once
// A private PulseAudio server for one test program: started on a unix socket
// in its own temporary folder (no TCP, no session bus), with null sinks and
// sources loaded by the test, stopped at the end (a peer process).
//
//   pulseServer server;                       // default sample rate 48000
//   ASSERT_TRUE(server.start()) << server.log();
//   uint32_t module = server.loadModule("module-null-sink sink_name=spk");
#include "peer_process.h"
#include "test_folder.h"
#include "wait_until.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

class pulseServer
{
public:
    explicit pulseServer(unsigned rate = 48000) : m_rate(rate) {}
    ~pulseServer() { stop(); }
    pulseServer(const pulseServer&) = delete;
    pulseServer& operator=(const pulseServer&) = delete;

    // Starts the server with one null sink "nullsink" at the default rate.
    bool start()
    {
        if (m_folder.path().empty())
            return false;
        const std::string run = m_folder / "run";
        const std::string home = m_folder / "home";
        mkdir(run.c_str(), 0700);
        mkdir(home.c_str(), 0700);
        mkdir((home + "/.config").c_str(), 0700);
        mkdir((home + "/.config/pulse").c_str(), 0700);
        const std::string rate = std::to_string(m_rate);
        testFolder::writeAll(home + "/.config/pulse/daemon.conf",
                             "default-sample-rate = " + rate + "\nalternate-sample-rate = " + rate + "\n");
        m_server = "unix:" + run + "/pulse/native";

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry = *e;
            if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("HOME=", 0) != 0 &&
                entry.rfind("PULSE_SERVER=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("XDG_RUNTIME_DIR=" + run);
        env.push_back("HOME=" + home);
        const std::vector<std::string> args = {"pulseaudio",
                                               "-n",
                                               "--daemonize=no",
                                               "--exit-idle-time=-1",
                                               "--disallow-exit",
                                               "--realtime=no",
                                               "--high-priority=no",
                                               "--log-target=stderr",
                                               "-L",
                                               "module-native-protocol-unix auth-anonymous=1",
                                               "-L",
                                               "module-null-sink sink_name=nullsink rate=" + rate + " channels=2"};
        m_peer.setEnvironment(std::move(env));
        if (!m_peer.start(args, m_folder / "pa.log"))
            return false;
        const std::string socketPath = run + "/pulse/native";
        return static_cast<bool>(
            testSupport::waitUntil("server socket accepts", [&] { return m_peer.running() && accepts(socketPath); },
                                   testSupport::yieldStep, std::chrono::seconds(15)));
    }

    void stop() { m_peer.stop(); }

    // PULSE_SERVER for clients of this server.
    const std::string& server() const { return m_server; }
    std::string log() const { return testFolder::readAll(m_folder / "pa.log"); }
    const testFolder& folder() const { return m_folder; }

    // pactl against this server; its standard output, trailing newline cut.
    std::string pactl(const std::string& args, int* exitCode = nullptr) const
    {
        const std::string command = "PULSE_SERVER=" + m_server + " pactl " + args + " 2>/dev/null";
        FILE* p = popen(command.c_str(), "r");
        if (p == nullptr)
            return std::string();
        std::string out = testFolder::readToEnd(p);
        const int status = pclose(p);
        if (exitCode != nullptr)
            *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    // Loads a module ("module-null-sink sink_name=x"); its index, or -1.
    long loadModule(const std::string& moduleAndArgs) const
    {
        int code = -1;
        const std::string out = pactl("load-module " + moduleAndArgs, &code);
        if (code != 0 || out.empty())
            return -1;
        return std::strtol(out.c_str(), nullptr, 10);
    }
    bool unloadModule(long index) const
    {
        int code = -1;
        pactl("unload-module " + std::to_string(index), &code);
        return code == 0;
    }

    // A null sink renders ahead in blocks of up to two seconds while no
    // client asks for less, and a client that comes meanwhile waits for the
    // block to run out: a recording of its monitor gets nothing until then
    // (the first block begins when the sink is loaded). Returns once a
    // recording of the monitor of `sink` delivers; a sink that a player keeps
    // busy at a short latency delivers to the next recording at once.
    ::testing::AssertionResult waitMonitorDelivers(const std::string& sink) const
    {
        const std::string raw = m_folder / ("probe-" + sink + ".raw");
        testSupport::peerProcess probe;
        probe.setWorkingFolder(m_folder.path());
        if (!probe.start({"parec", "--server=" + m_server, "-d", sink + ".monitor", "--raw", "--rate=16000",
                          "--channels=1", "--format=s16le", "--latency-msec=20", raw},
                         raw + ".log"))
            return ::testing::AssertionFailure() << "parec could not be started";
        return WAIT_UNTIL(testFolder::readAll(raw).size() >= 640);
    }

private:
    static bool accepts(const std::string& path)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    }

    testFolder m_folder;
    unsigned m_rate;
    std::string m_server;
    testSupport::peerProcess m_peer; // goes before the folder that holds its log
};
