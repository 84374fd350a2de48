// Real keys and clicks on the dial page: a private Xvfb with openbox, driven
// by xdotool. Pad clicks and keys typed on the keyboard meet in the number
// field, the typed key lights its pad key, and the call button calls the
// number; the search list follows every key.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ZRButton.h"
#include "ZRDialController.h"
#include "phone_book_double.h"
#include "test_folder.h"
#include "ui/notification_center.h"
#include "wait_until.h"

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

class XEnvironment final : public ::testing::Environment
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
        static char name[] = "app_dialing_input_tests";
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
[[maybe_unused]] ::testing::Environment* const g_pEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

struct Pump
{
    void pumpOnce() { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }
};

bool clickAt(QWidget* widget)
{
    const QPoint global = widget->mapToGlobal(widget->rect().center());
    return run({"xdotool", "mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y()), "click", "1"});
}
} // namespace

TEST(DialRealInput, PadClicksAndTypedKeysMeetInTheNumberFieldAndCall)
{
    Pump pump;
    PhoneBookDouble book;
    book.contacts = {{"Amy", "", {"1234"}}};
    QList<QVariantMap> calls;
    QObject owner;
    ui::NotificationCenter::defaultCenter().addObserver("OutCallNotification", &owner,
                                                        [&](const ui::Notification& n) { calls << n.userInfo; });
    ZRDialController::dialPadText().clear();
    ZRDialController page;
    QWidget* view = page.view();
    view->setWindowTitle(QStringLiteral("dial"));
    view->resize(360, 700);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    page.viewWillAppear();
    ZRTextField* field = page.dialBoard()->inputTextField();
    ASSERT_TRUE(clickAt(field));
    ASSERT_TRUE(PUMP_UNTIL(&pump, field->hasFocus()));

    const auto& keys = page.dialBoard()->dialkeyPad()->dialKeyArray();
    ASSERT_TRUE(clickAt(keys[0])); // "1"
    ASSERT_TRUE(clickAt(keys[1])); // "2"
    ASSERT_TRUE(PUMP_UNTIL(&pump, field->text() == QStringLiteral("12")));
    EXPECT_TRUE(field->hasFocus()) << "the pad never takes the keyboard from the number field";
    ASSERT_TRUE(run({"xdotool", "type", "--delay", "20", "3"}));
    ASSERT_TRUE(PUMP_UNTIL(&pump, field->text() == QStringLiteral("123")));
    EXPECT_EQ(page.headLabel()->text(), QStringLiteral("1 Search Results"));
    EXPECT_EQ(ZRDialController::dialPadText(), QStringLiteral("123"));

    ASSERT_TRUE(run({"xdotool", "keydown", "5"}));
    EXPECT_TRUE(PUMP_UNTIL(&pump, keys[4]->highlighted()));
    ASSERT_TRUE(run({"xdotool", "keyup", "5"}));
    EXPECT_TRUE(PUMP_UNTIL(&pump, !keys[4]->highlighted()));
    ASSERT_TRUE(PUMP_UNTIL(&pump, field->text() == QStringLiteral("1235")));

    ASSERT_TRUE(clickAt(page.dialBoard()->inputBackBtn()));
    ASSERT_TRUE(PUMP_UNTIL(&pump, field->text() == QStringLiteral("123")));
    ASSERT_TRUE(clickAt(page.dialBoard()->callBtn()));
    ASSERT_TRUE(PUMP_UNTIL(&pump, calls.size() == 1));
    EXPECT_EQ(calls[0].value("CallNumberText").toString(), QStringLiteral("123"));
    ZRDialController::dialPadText().clear();
}
