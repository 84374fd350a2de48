#pragma once
// Real keyboard and pointer input for widget tests: a private Xvfb with
// openbox, the program's QApplication on it, and helpers that run xdotool.
// A test program installs the environment once:
//   ::testing::AddGlobalTestEnvironment(new realInput::RealInputEnvironment("name"));
#include <gtest/gtest.h>

#include <QApplication>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "peer_process_core.h"
#include "test_folder.h"
#include "wait_until.h"

namespace realInput
{
// Runs a command to its end (xdotool, xprop); true when it succeeded.
inline bool run(const std::vector<std::string>& argv)
{
    return testSupport::peerProcessCore().run(argv) == 0;
}

// The X server, window manager and application of the whole program,
// installed as the test program's global environment. A set-up that fails
// ends the program with a failure: gtest would only mark every test as
// skipped, and a skipped test passes a run.
class RealInputEnvironment final : public ::testing::Environment
{
public:
    explicit RealInputEnvironment(const char* programName) : m_programName(programName) {}
    void SetUp() override
    {
        if (!start())
        {
            std::fflush(stdout);
            std::fprintf(stderr, "real input environment: %s\n", m_failure.c_str());
            m_openbox.stop();
            m_xvfb.stop();
            std::exit(1);
        }
        m_argv[0] = const_cast<char*>(m_programName);
        m_app = new QApplication(m_argc, m_argv);
    }
    void TearDown() override
    {
        delete m_app;
        m_app = nullptr;
        m_openbox.stop();
        m_xvfb.stop();
    }

private:
    bool failed(const std::string& why)
    {
        m_failure = why;
        return false;
    }

    std::string log(const char* name) const
    {
        std::ifstream in(m_runtime.path() + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // What openbox and the X server said, and whether the server still runs.
    std::string displayLogs()
    {
        return "openbox's output:\n" + log("openbox.log") + "\nXvfb " +
               (m_xvfb.running() ? "still runs" : "has ended") + "; its output:\n" + log("xvfb.log");
    }

    bool start()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return failed("no pipe for the display number");
        m_xvfb.passDescriptor(fds[1], 5);
        const bool bStarted =
            m_xvfb.start({"Xvfb", "-displayfd", "5", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                         m_runtime.path() + "/xvfb.log");
        close(fds[1]);
        if (!bStarted)
        {
            close(fds[0]);
            return failed("Xvfb did not start");
        }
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
        if (number.find('\n') == std::string::npos)
            return failed("Xvfb gave no display number");
        setenv("DISPLAY", (":" + number.substr(0, number.find('\n'))).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
        if (!m_openbox.start({"openbox", "--sm-disable"}, m_runtime.path() + "/openbox.log"))
            return failed("openbox did not start");
        const bool bManaged = static_cast<bool>(testSupport::waitUntil(
            "openbox takes the display",
            [&] {
                return !m_openbox.running() ||
                       run({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"});
            },
            testSupport::yieldStep));
        if (!m_openbox.running())
            return failed("openbox ended before it took the display; " + displayLogs());
        if (!bManaged)
            return failed("openbox did not take the display; " + displayLogs());
        return true;
    }

    const char* m_programName;
    int m_argc = 1;
    char* m_argv[2] = {nullptr, nullptr};
    testFolder m_runtime;
    testSupport::peerProcessCore m_xvfb;
    testSupport::peerProcessCore m_openbox;
    QApplication* m_app = nullptr;
    std::string m_failure;
};
} // namespace realInput
