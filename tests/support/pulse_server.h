#pragma once
// A private PulseAudio server for one test program: started on a unix socket
// in its own temporary folder (no TCP, no session bus), with null sinks and
// sources loaded by the test, stopped by its process id at the end.
//
//   pulseServer server;                       // default sample rate 48000
//   ASSERT_TRUE(server.start()) << server.log();
//   uint32_t module = server.loadModule("module-null-sink sink_name=spk");
#include "test_folder.h"
#include "wait_until.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string logPath = m_folder / "pa.log";
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv, envp;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const int rc = posix_spawnp(&m_pid, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
        {
            m_pid = -1;
            return false;
        }
        const std::string socketPath = run + "/pulse/native";
        return static_cast<bool>(
            testSupport::waitUntil("server socket accepts", [&] { return alive() && accepts(socketPath); },
                                   [] { usleep(20000); }, std::chrono::seconds(15)));
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            usleep(20000);
        }
        m_pid = -1;
    }

    // PULSE_SERVER for clients of this server.
    const std::string& server() const { return m_server; }
    std::string log() const { return testFolder::readAll(m_folder / "pa.log"); }
    const testFolder& folder() const { return m_folder; }

    // pactl against this server; its standard output, trailing newline cut.
    std::string pactl(const std::string& args, int* exitCode = nullptr) const
    {
        const std::string command = "PULSE_SERVER=" + m_server + " pactl " + args + " 2>/dev/null";
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        if (p == nullptr)
            return out;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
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

private:
    bool alive() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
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
    pid_t m_pid = -1;
};
