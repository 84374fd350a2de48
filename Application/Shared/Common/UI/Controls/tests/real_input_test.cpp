// Real keyboard and pointer input: a private Xvfb with openbox, driven by
// xdotool. Keys typed into a password field never reach an input field's key
// hook, and a link wrapped over two lines answers a real click on its second
// line exactly once.
#include "ZRMultiHyperLinkLabel.h"
#include "ZRSecureTextField.h"
#include "ZRTextField.h"
#include "test_folder.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace
{
pid_t spawn(const std::vector<std::string>& argv)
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
bool run(const std::vector<std::string>& argv)
{
    const pid_t pid = spawn(argv);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

// The X server, window manager and application of the whole program.
class RealInputEnvironment final : public ::testing::Environment
{
public:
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
        static int argc = 1;
        static char name[] = "app_controls_input_tests";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
    }
    void TearDown() override
    {
        delete m_app;
        m_app = nullptr;
        stop(m_openbox);
        stop(m_xvfb);
    }

private:
    testFolder m_runtime;
    pid_t m_xvfb = -1;
    pid_t m_openbox = -1;
    QApplication* m_app = nullptr;
};
[[maybe_unused]] ::testing::Environment* const g_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new RealInputEnvironment);

struct Pump
{
    void pumpOnce() { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }
};

bool clickAt(const QPoint& global)
{
    return run({"xdotool", "mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y()), "click", "1"});
}

bool typeText(const std::string& text)
{
    return run({"xdotool", "type", "--delay", "20", text});
}

struct KeyCounter final : ZRTextFieldDelegate
{
    int keyEvents = 0;
    QString seen;
    void textFieldKeyboardEvent(QLineEdit*, const QString&, const QKeyEvent& event) override
    {
        ++keyEvents;
        seen += event.text();
    }
};

// Counts presses that reach it (a marker that earlier input was handled).
class PressCounter final : public QWidget
{
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};
}  // namespace

TEST(RealInput, PasswordKeysNeverReachTheKeyHook)
{
    Pump pump;
    QWidget window;
    window.setWindowTitle(QStringLiteral("keys"));
    window.resize(420, 160);
    auto* field = new ZRTextField(&window);
    auto* other = new QLineEdit(&window);
    auto* password = new ZRSecureTextField(&window);
    field->setGeometry(10, 10, 300, 30);
    other->setGeometry(10, 60, 300, 30);
    password->setGeometry(10, 110, 300, 30);
    KeyCounter hook;
    field->setDelegate(&hook);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    ASSERT_TRUE(clickAt(password->mapToGlobal(password->rect().center())));
    ASSERT_TRUE(PUMP_UNTIL(&pump, password->hasFocus()));
    ASSERT_TRUE(typeText("s3cret"));
    ASSERT_TRUE(PUMP_UNTIL(&pump, password->text() == QStringLiteral("s3cret")));
    EXPECT_EQ(hook.keyEvents, 0) << "seen: " << hook.seen.toStdString();

    ASSERT_TRUE(clickAt(other->mapToGlobal(other->rect().center())));
    ASSERT_TRUE(PUMP_UNTIL(&pump, other->hasFocus()));
    ASSERT_TRUE(typeText("ab"));
    ASSERT_TRUE(PUMP_UNTIL(&pump, other->text() == QStringLiteral("ab") && hook.keyEvents >= 4));
    EXPECT_EQ(hook.seen, QStringLiteral("aabb")) << "each key once as pressed and once as released";
}

TEST(RealInput, WrappedLinkAnswersOneClickOnItsSecondLineOnce)
{
    Pump pump;
    QWidget window;
    window.setWindowTitle(QStringLiteral("links"));
    window.resize(300, 200);
    auto* label = new ZRMultiHyperLinkLabel(&window);
    label->setGeometry(10, 10, 150, 80);
    label->setTextColor(Qt::black);
    const QString link = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    label->setStringValue(QStringLiteral("aaaa ") + link);
    int clicks = 0;
    label->addLinkStringValue(link, [&clicks](const QString&) { ++clicks; });
    auto* marker = new PressCounter(&window);
    marker->setGeometry(10, 150, 100, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QRectF first = label->hyperlinkInfos()[0].rect;
    const QPoint secondLine(20, int(first.bottom() + first.height() / 2));
    ASSERT_TRUE(clickAt(label->mapToGlobal(secondLine)));
    ASSERT_TRUE(PUMP_UNTIL(&pump, clicks >= 1));
    // Input is handled in order: once the marker's press arrived, every event
    // of the link's click has been handled.
    ASSERT_TRUE(clickAt(marker->mapToGlobal(marker->rect().center())));
    ASSERT_TRUE(PUMP_UNTIL(&pump, marker->presses >= 1));
    EXPECT_EQ(clicks, 1);
}
