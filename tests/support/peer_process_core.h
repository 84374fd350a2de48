#pragma once
// The part of the peer-process helper that needs no GoogleTest, for
// benchmarks that start the same peers (ffmpeg, baresip) as the tests: a peer
// program started from PATH with standard input on /dev/null and its output
// in a log file (0600), leading a process group of its own (process_group.h);
// the exit waited for within a limit; the stop is SIGTERM, then waitpid
// within a grace time, SIGKILL after it, and whatever the peer left in its
// group is ended with it. The peer inherits the test run's id
// (CONFCLIENT_TEST_RUN), so that the run finds it if it is left behind
// (scripts/peers_left.sh). Tests use peer_process.h, which adds readiness
// waits that fail at the test's line and the peer's log printed when the
// test failed.
//
//   testSupport::peerProcessCore rx;
//   if (!rx.start({"ffmpeg", ...}, dir + "/rx.out", dir + "/rx.err")) ...
//   const int status = rx.waitExit(std::chrono::seconds(10));
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process_group.h"

extern char** environ;

namespace testSupport
{
// The limit of a peer's waits when none is given: the same as the tests'
// bounded waits (wait_until.h).
inline constexpr std::chrono::seconds kPeerWaitLimit{30};

class peerProcessCore
{
public:
    peerProcessCore() = default;
    peerProcessCore(const peerProcessCore&) = delete;
    peerProcessCore& operator=(const peerProcessCore&) = delete;
    ~peerProcessCore() { stop(); }

    // The environment of the peers started from now on ("NAME=value" each);
    // the caller's own when none is set. The test run's id goes along.
    void setEnvironment(std::vector<std::string> env)
    {
        m_env = std::move(env);
        const char* run = getenv("CONFCLIENT_TEST_RUN");
        if (run != nullptr && !m_env.empty())
            m_env.push_back(std::string("CONFCLIENT_TEST_RUN=") + run);
    }
    // The working folder of the peers started from now on (a tool that writes
    // files beside itself); the caller's own when none is set.
    void setWorkingFolder(std::string dir) { m_strDir = std::move(dir); }
    // A descriptor of the caller's that the next peer started finds as
    // `target` (the pipe a server reports its readiness on, such as Xvfb's
    // -displayfd, or a standard input the caller writes), also when the
    // caller's is close-on-exec.
    void passDescriptor(int fd, int target) { m_passed.emplace_back(fd, target); }

    // Starts args[0] (looked up on PATH) with stdout and stderr both in
    // logPath. False when it cannot be started, or when one runs already.
    bool start(const std::vector<std::string>& args, const std::string& logPath)
    {
        return start(args, logPath, std::string());
    }
    // The same with stderr in a file of its own (a tool whose stdout is data).
    bool start(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath)
    {
        if (m_pid > 0 || args.empty())
            return false;
        if (m_group > 0)
            endProcessGroup(m_group);  // what the last peer left
        m_group = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!m_strDir.empty())
            posix_spawn_file_actions_addchdir_np(&actions, m_strDir.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (errPath.empty())
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (const auto& [fd, target] : m_passed)
            posix_spawn_file_actions_adddup2(&actions, fd, target);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : m_env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, argv.data(),
                                    m_env.empty() ? environ : envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        m_passed.clear();
        if (rc != 0)
            return false;
        m_pid = pid;
        m_group = pid;
        m_nStatus = -1;
        m_strName = args[0];
        m_strLog = errPath.empty() ? outPath : errPath;
        return true;
    }

    // Starts args[0] as start() does and waits for its end: the exit status
    // as waitExit returns it, -1 when it could not be started or still ran
    // at the limit (it is then stopped). For a tool run to completion.
    int run(const std::vector<std::string>& args, const std::string& logPath = "/dev/null",
            std::chrono::steady_clock::duration limit = kPeerWaitLimit)
    {
        if (!start(args, logPath))
            return -1;
        return waitExit(limit);
    }

    bool running()
    {
        reap(false);
        return m_pid > 0;
    }
    const std::string& name() const { return m_strName; }
    // The running peer's process id (a window it shows names it); -1 when none runs.
    pid_t pid() const { return m_pid; }
    // The file that holds its messages (stderr's when that was given apart).
    const std::string& logPath() const { return m_strLog; }
    std::string log() const
    {
        std::ifstream in(m_strLog, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The exit status (128 + signal for a signal), or -1 when it still runs at
    // the limit; it is then stopped. -1 too when nothing was started.
    int waitExit(std::chrono::steady_clock::duration limit = kPeerWaitLimit)
    {
        if (!pollUntil([&] { return !running(); }, limit))
        {
            stop();
            return -1;
        }
        return m_nStatus;
    }

    // SIGTERM, waitpid within the grace time, SIGKILL after it. The status as
    // waitExit returns it; -1 when nothing ran.
    // Members of its group still running after it (a peer's workers) are
    // ended too, also when the peer itself had ended before.
    int stop(std::chrono::steady_clock::duration grace = std::chrono::seconds(5))
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            if (!pollUntil([&] { return !running(); }, grace))
            {
                kill(-m_group, SIGKILL);
                reap(true);
            }
        }
        if (m_group > 0)
            endProcessGroup(m_group, grace);
        m_group = -1;
        return m_nStatus;
    }

private:
    // Polls `done` until it holds or the limit passes. A peer runs for a
    // while and ends by itself: a poll every millisecond costs nothing next
    // to it and leaves the cores to the peer.
    template <class Done>
    static bool pollUntil(Done&& done, std::chrono::steady_clock::duration limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void reap(bool bBlock)
    {
        if (m_pid <= 0)
            return;
        int nStatus = 0;
        const pid_t r = waitpid(m_pid, &nStatus, bBlock ? 0 : WNOHANG);
        if (r != m_pid)
            return;
        m_nStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
        m_pid = -1;
    }

    pid_t m_pid = -1;
    pid_t m_group = -1;
    int m_nStatus = -1;
    std::string m_strName;
    std::string m_strLog;
    std::vector<std::string> m_env;
    std::string m_strDir;
    std::vector<std::pair<int, int>> m_passed;
};
} // namespace testSupport
