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
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "peer_process_core.h"

namespace
{
// Runs a tool to its end (xprop, xdotool); true when it succeeded.
bool run(const std::vector<std::string>& argv)
{
    return testSupport::peerProcessCore().run(argv) == 0;
}

// What a tool printed (its output and its errors), for a check or a message.
std::string output(const std::vector<std::string>& argv)
{
    static testFolder s_dir;
    const std::string strFile = s_dir / "output";
    testSupport::peerProcessCore().run(argv, strFile);
    return testFolder::readAll(strFile);
}

// xdotool: the pointer to a point, then the actions given.
bool pointAt(QPoint p, const std::vector<std::string>& then = {})
{
    std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y())};
    argv.insert(argv.end(), then.begin(), then.end());
    return run(argv);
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
            std::fprintf(stderr, "[  FAILED  ] X server with window manager: %s\n%s\n%s\n", why.c_str(),
                         testFolder::readAll(m_runtime / "xvfb.log").c_str(),
                         testFolder::readAll(m_runtime / "openbox.log").c_str());
            std::fflush(stderr);
            TearDown();
            std::_Exit(1);
        }
    }
    bool start(std::string& why)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return why = "no pipe", false;
        m_xvfb.passDescriptor(fds[1], 5);
        const bool bStarted = m_xvfb.start(
            {"Xvfb", "-displayfd", "5", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, m_runtime / "xvfb.log");
        close(fds[1]);
        if (!bStarted)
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
        if (!WAIT_UNTIL(run({"xprop", "-root"})))
            return why = "display " + display + " takes no connection", false;
        // On a loaded machine the window manager may still miss the display
        // once: it is started again when it ends without taking it.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (!m_openbox.start({"openbox", "--sm-disable"}, m_runtime / "openbox.log"))
                return why = "openbox did not start", false;
            bool ended = false;
            const bool managing =
                WAIT_UNTIL((ended = !m_openbox.running()) ||
                           output({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos);
            if (managing && !ended)
                return true;
            m_openbox.stop();
        }
        return why = "openbox did not take display " + display, false;
    }
    void TearDown() override
    {
        m_openbox.stop();
        m_xvfb.stop();
    }
    std::string display;

private:
    testFolder m_runtime;
    testSupport::peerProcessCore m_xvfb, m_openbox;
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
            << output({"xwininfo", "-root", "-children"}).substr(0, 2000);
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
    ASSERT_TRUE(pointAt(grip, {"mousedown", "1"}));
    for (int i = 1; i <= 10; ++i)
    {
        ASSERT_TRUE(pointAt(grip + QPoint(12 * i, 8 * i)));
        pump();
    }
    ASSERT_TRUE(run({"xdotool", "mouseup", "1"}));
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
    ASSERT_TRUE(pointAt(global(window.get(), QPoint(600, 18)), {"click", "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(PUMPED_UNTIL(window->geometry() == screen));
    ASSERT_TRUE(pointAt(global(window.get(), QPoint(600, 18)), {"click", "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(PUMPED_UNTIL(window->size() == QSize(1120, 605)));
    EXPECT_NEAR(window->geometry().center().x(), screen.center().x(), 2);
}

TEST_F(WindowBehaviour, FullScreenButtonEntersAndLeavesFullScreen)
{
    std::vector<bool> reports;
    window->onEnterFullScreen = [&](bool entering) { reports.push_back(entering); };
    QWidget* zoom = window->zoomButtonToLayout();
    ASSERT_TRUE(pointAt(global(zoom, QPoint(8, 8)), {"click", "1"}));
    ASSERT_TRUE(PUMPED_UNTIL(window->isFullScreen() && window->geometry() == window->screen()->geometry()));
    EXPECT_EQ(window->titleBarView()->titleLogoView(), nullptr);
    EXPECT_TRUE(zoom->isHidden()); // the window buttons leave with the title bar's controls
    ASSERT_TRUE(run({"xdotool", "key", "Escape"}));
    ASSERT_TRUE(PUMPED_UNTIL(!window->isFullScreen()));
    EXPECT_FALSE(zoom->isHidden());
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

TEST_F(WindowBehaviour, MinimiseButtonIconifies)
{
    int told = 0;
    window->onWillMiniaturize = [&] { ++told; };
    QWidget* minimise = window->minimizeButtonToLayout();
    ASSERT_TRUE(pointAt(global(minimise, QPoint(8, 8)), {"click", "1"}));
    const std::string id = std::to_string(window->winId());
    ASSERT_TRUE(
        PUMPED_UNTIL(output({"xprop", "-id", id, "_NET_WM_STATE", "WM_STATE"}).find("Iconic") != std::string::npos));
    EXPECT_EQ(told, 1);
}
} // namespace

// The server comes up before the first test makes the QApplication.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new XServerWithWindowManager);
