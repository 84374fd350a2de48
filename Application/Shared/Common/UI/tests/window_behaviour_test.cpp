// The main window under a real X server and window manager: a private Xvfb
// with openbox, the pointer driven by xdotool. Dragging the title bar moves
// the window, a double click on it toggles between the screen and the
// minimum size, the full-screen button and the minimise button do their work.
#include "ZRCustomWindow.h"
#include "ZRTitlebarView.h"
#include "test_folder.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWindow>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace
{
// A child process started with posix_spawn; stopped at the end.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log = "/dev/null")
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // A descriptor without close-on-exec (Xvfb's -displayfd) stays open in the child.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t& pid)
{
    if (pid > 0)
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::string output(const std::string& command)
{
    std::string out;
    if (FILE* f = popen(command.c_str(), "r"))
    {
        char buf[512];
        while (fgets(buf, sizeof buf, f))
            out += buf;
        pclose(f);
    }
    return out;
}

class XServerWithWindowManager : public ::testing::Environment
{
public:
    // A server that does not come up fails the program at once: every test
    // needs it, and GoogleTest would report them as skipped.
    void SetUp() override
    {
        std::string why;
        if (!start(why))
        {
            std::fprintf(stderr, "[  FAILED  ] X server with window manager: %s\n%s\n", why.c_str(),
                         testFolder::readAll(m_runtime / "servers.log").c_str());
            std::fflush(stderr);
            TearDown();
            std::_Exit(1);
        }
    }
    bool start(std::string& why)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return why = "no pipe", false;
        const std::string log = m_runtime / "servers.log";
        m_xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten",
                        "tcp"},
                       log);
        close(fds[1]);
        if (m_xvfb <= 0)
            return close(fds[0]), why = "Xvfb did not start", false;
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0)
        {
            char c[16];
            const ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0)
                break;
            number.append(c, size_t(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos)
            return why = "Xvfb gave no display number", false;
        display = ":" + number.substr(0, number.find('\n'));
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
        if (!WAIT_UNTIL(run("xprop -root >/dev/null 2>&1")))
            return why = "display " + display + " takes no connection", false;
        // On a loaded machine the window manager may still miss the display
        // once: it is started again when it ends without taking it.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            m_openbox = spawn({"openbox", "--sm-disable"}, log);
            if (m_openbox <= 0)
                return why = "openbox did not start", false;
            bool ended = false;
            const bool managing = WAIT_UNTIL(
                (ended = waitpid(m_openbox, nullptr, WNOHANG) == m_openbox) ||
                output("xprop -root _NET_SUPPORTING_WM_CHECK 2>&1").find("window id") != std::string::npos);
            if (managing && !ended)
                return true;
            if (ended)
                m_openbox = -1;
            else
                stop(m_openbox);
        }
        return why = "openbox did not take display " + display, false;
    }
    void TearDown() override
    {
        stop(m_openbox);
        stop(m_xvfb);
    }
    std::string display;

private:
    testFolder m_runtime;
    pid_t m_xvfb = -1, m_openbox = -1;
};

QApplication& app()
{
    static int argc = 1;
    static char name[] = "confclient-window-test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

void pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

#define PUMPED_UNTIL(cond) ::testSupport::waitUntil(#cond, [&] { return static_cast<bool>(cond); }, pump)

std::string at(QPoint p)
{
    return std::to_string(p.x()) + " " + std::to_string(p.y());
}

class WindowBehaviour : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app();
        window = std::make_unique<ZRCustomWindow>();
        window->setWindowTitle(QStringLiteral("confclient"));
        window->resize(1200, 700);
        window->setTitleBarHeight(36, false);
        window->move(100, 100);
        window->show();
        ASSERT_TRUE(PUMPED_UNTIL(window->windowHandle() && window->windowHandle()->isExposed()))
            << "display " << qgetenv("DISPLAY").constData() << "\n"
            << output("xwininfo -root -children 2>&1 | head -20");
        window->activateWindow();
        ASSERT_TRUE(PUMPED_UNTIL(window->isActiveWindow()));
    }
    QPoint global(QWidget* w, QPoint local) { return w->mapToGlobal(local); }

    std::unique_ptr<ZRCustomWindow> window;
};

TEST_F(WindowBehaviour, DraggingTheTitleBarMovesTheWindow)
{
    const QPoint start = window->pos();
    const QPoint grip = global(window.get(), QPoint(600, 18));
    ASSERT_TRUE(run("xdotool mousemove " + at(grip) + " mousedown 1"));
    for (int i = 1; i <= 10; ++i)
    {
        ASSERT_TRUE(run("xdotool mousemove " + at(grip + QPoint(12 * i, 8 * i))));
        pump();
    }
    ASSERT_TRUE(run("xdotool mouseup 1"));
    // The window follows the pointer from where the move began (the window
    // manager takes the pointer over at the first step, 12, 8).
    const auto followed = [&] {
        const QPoint d = window->pos() - start;
        return d.x() >= 108 && d.x() <= 120 && d.y() >= 72 && d.y() <= 80;
    };
    ASSERT_TRUE(PUMPED_UNTIL(followed()))
        << "moved from " << start.x() << "," << start.y() << " to " << window->pos().x() << ","
        << window->pos().y();
}

TEST_F(WindowBehaviour, DoubleClickTogglesScreenAndMinimumSize)
{
    const QRect screen = window->screen()->geometry();
    ASSERT_TRUE(run("xdotool mousemove " + at(global(window.get(), QPoint(600, 18))) + " click --repeat 2 --delay 80 1"));
    ASSERT_TRUE(PUMPED_UNTIL(window->geometry() == screen));
    ASSERT_TRUE(run("xdotool mousemove " + at(global(window.get(), QPoint(600, 18))) + " click --repeat 2 --delay 80 1"));
    ASSERT_TRUE(PUMPED_UNTIL(window->size() == QSize(1120, 605)));
    EXPECT_NEAR(window->geometry().center().x(), screen.center().x(), 2);
}

TEST_F(WindowBehaviour, FullScreenButtonEntersAndLeavesFullScreen)
{
    std::vector<bool> reports;
    window->onEnterFullScreen = [&](bool entering) { reports.push_back(entering); };
    QWidget* zoom = window->zoomButtonToLayout();
    ASSERT_TRUE(run("xdotool mousemove " + at(global(zoom, QPoint(8, 8))) + " click 1"));
    ASSERT_TRUE(PUMPED_UNTIL(window->isFullScreen() && window->geometry() == window->screen()->geometry()));
    EXPECT_EQ(window->titleBarView()->titleLogoView(), nullptr);
    EXPECT_TRUE(zoom->isHidden()); // the window buttons leave with the title bar's controls
    ASSERT_TRUE(run("xdotool key Escape"));
    ASSERT_TRUE(PUMPED_UNTIL(!window->isFullScreen()));
    EXPECT_FALSE(zoom->isHidden());
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

TEST_F(WindowBehaviour, MinimiseButtonIconifies)
{
    int told = 0;
    window->onWillMiniaturize = [&] { ++told; };
    QWidget* minimise = window->minimizeButtonToLayout();
    ASSERT_TRUE(run("xdotool mousemove " + at(global(minimise, QPoint(8, 8))) + " click 1"));
    const std::string id = std::to_string(window->winId());
    ASSERT_TRUE(PUMPED_UNTIL(output("xprop -id " + id + " _NET_WM_STATE WM_STATE").find("Iconic") != std::string::npos));
    EXPECT_EQ(told, 1);
}
} // namespace

// The server comes up before the first test makes the QApplication.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new XServerWithWindowManager);
