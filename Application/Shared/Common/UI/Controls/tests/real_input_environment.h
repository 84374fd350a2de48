#pragma once
// Real keyboard and pointer input for widget tests: a private Xvfb with
// openbox, the program's QApplication on it, and helpers that run xdotool.
// A test program installs the environment once:
//   ::testing::AddGlobalTestEnvironment(new realInput::RealInputEnvironment("name"));
#include <gtest/gtest.h>

#include <QApplication>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_folder.h"
#include "wait_until.h"

extern char** environ;

namespace realInput
{
inline pid_t spawn(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a command to its end (xdotool, xprop); true when it succeeded.
inline bool run(const std::vector<std::string>& argv)
{
    const pid_t pid = spawn(argv);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline void stop(pid_t& pid)
{
    if (pid > 0)
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// The X server, window manager and application of the whole program,
// installed as the test program's global environment.
class RealInputEnvironment final : public ::testing::Environment
{
public:
    explicit RealInputEnvironment(const char* programName) : m_programName(programName) {}
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        m_xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        close(fds[1]);
        ASSERT_GT(m_xvfb, 0) << "Xvfb did not start";
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0)
        {
            char c[16];
            const ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0)
                break;
            number.append(c, size_t(n));
        }
        close(fds[0]);
        ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb gave no display number";
        setenv("DISPLAY", (":" + number.substr(0, number.find('\n'))).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
        m_openbox = spawn({"openbox", "--sm-disable"});
        ASSERT_GT(m_openbox, 0);
        ASSERT_TRUE(WAIT_UNTIL(run({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"})))
            << "openbox did not take the display";
        m_argv[0] = const_cast<char*>(m_programName);
        m_app = new QApplication(m_argc, m_argv);
    }
    void TearDown() override
    {
        delete m_app;
        m_app = nullptr;
        stop(m_openbox);
        stop(m_xvfb);
    }

private:
    const char* m_programName;
    int m_argc = 1;
    char* m_argv[2] = {nullptr, nullptr};
    testFolder m_runtime;
    pid_t m_xvfb = -1;
    pid_t m_openbox = -1;
    QApplication* m_app = nullptr;
};
} // namespace realInput
