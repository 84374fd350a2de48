// The hooks the running program installs from its own services
// (CallServices.cpp, as main() installs them): the application delegate's
// interface monitor, here over real interfaces in a network namespace of the
// test's own (entered by the test's thread only and left at its end), with
// the controller's request and alert through the real notification centre;
// and the Device page's description, where the More menu's choices go.
#include "call_support.h"

#include <QDir>
#include <QObject>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "CallServices.h"
#include "CoreBridge.h"
#include "ZRMoreMenuView.h"
#include "ZRSettingsDataSource.h"
#include "ui/notification_center.h"

extern char** environ;

using namespace ZRCallState;

namespace
{
// This thread in a network namespace of its own, loopback only (and down),
// until the object goes; children the thread starts share it.
class ThreadNetwork
{
public:
    ThreadNetwork()
    {
        m_home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_home < 0)
            m_why = std::string("the thread's namespace: ") + strerror(errno);
        else if (unshare(CLONE_NEWNET) != 0)
            m_why = std::string("unshare(CLONE_NEWNET): ") + strerror(errno) +
                    " (the test needs root or CAP_SYS_ADMIN)";
    }
    ~ThreadNetwork()
    {
        if (m_home >= 0)
        {
            if (m_why.empty() && setns(m_home, CLONE_NEWNET) != 0)
                ADD_FAILURE() << "back to the test's network: " << strerror(errno);
            close(m_home);
        }
    }
    const std::string& why() const { return m_why; }

    // Runs ip with the arguments; true when it exits 0.
    static bool ip(std::vector<std::string> args)
    {
        args.insert(args.begin(), "ip");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0)
            return false;
        int status = 0;
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int m_home = -1;
    std::string m_why;
};

QVariantMap callRequest(const QString& number)
{
    return ZROutCallRequest{number, QString(), std::nullopt, true}.toUserInfo();
}
} // namespace

TEST_F(CallFixture, NoCallIsPlacedWhileTheDelegatesNetworkMonitorFindsNoNetwork)
{
    ThreadNetwork network;
    ASSERT_TRUE(network.why().empty()) << network.why();
    ASSERT_TRUE(ThreadNetwork::ip({"link", "set", "lo", "up"}));
    AppDelegate delegate(QString(), m_dir.path());
    installCallServiceHooks(delegate);
    int alerts = 0;
    QObject owner;
    ui::NotificationCenter::defaultCenter().addObserver(QStringLiteral("Network unavailable!"), &owner,
                                                        [&alerts](const ui::Notification& note) {
                                                            EXPECT_EQ(note.object, nullptr);
                                                            EXPECT_TRUE(note.userInfo.isEmpty());
                                                            ++alerts;
                                                        });
    ASSERT_TRUE(inState(IdleState));

    // Only the loopback: nothing is placed, the state stays, nothing shows.
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("OutCallNotification"), nullptr,
                                                 callRequest(QStringLiteral("2002")));
    ASSERT_TRUE(QT_PUMP_UNTIL(alerts == 1));
    pumpPending();
    EXPECT_TRUE(rec.placed.empty());
    EXPECT_TRUE(inState(IdleState));
    EXPECT_EQ(vc->coverView(), nullptr);

    // An interface that is up and holds an address: the same request places the call.
    ASSERT_TRUE(ThreadNetwork::ip({"link", "add", "eth0", "type", "veth", "peer", "name", "eth1"}));
    ASSERT_TRUE(ThreadNetwork::ip({"addr", "add", "10.77.0.1/24", "dev", "eth0"}));
    ASSERT_TRUE(ThreadNetwork::ip({"link", "set", "eth1", "up"}));
    ASSERT_TRUE(ThreadNetwork::ip({"link", "set", "eth0", "up"}));
    ASSERT_TRUE(QT_PUMP_UNTIL(delegate.isInternetReachable()));
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("OutCallNotification"), nullptr,
                                                 callRequest(QStringLiteral("2002")));
    ASSERT_TRUE(QT_PUMP_UNTIL(dynamic_cast<ZROutGoingCallView*>(vc->coverView()) != nullptr));
    EXPECT_EQ(rec.placed, std::vector<std::string>{"2002"});
    EXPECT_EQ(alerts, 1);
}

// The Device page's files for the whole test program: the shipped
// description, the user's copy in a folder of its own.
QString deviceUserFolder()
{
    static QTemporaryDir folder;
    return folder.path();
}

TEST_F(CallFixture, TheMoreMenusDeviceChoicesAreTheDevicePagesStoredChoices)
{
    ZRSettingsBundle& bundle = ZRSettingsBundle::mainBundle();
    bundle.resourcePath = QStringLiteral(CONFCLIENT_BUNDLE_DIR);
    bundle.userPath = deviceUserFolder();
    // Nothing stored by an earlier run in this process.
    ASSERT_TRUE(QDir(bundle.userPath).removeRecursively() && QDir().mkpath(bundle.userPath));
    const CoreBridge savedCore = CoreBridge::shared();
    CoreBridge& core = CoreBridge::shared();
    core.getAudioOutputDeviceList = [] {
        return CoreBridge::NameList(std::vector<std::string>{"Speakers", "Headset"});
    };
    core.getAudioInputDeviceList = [] { return CoreBridge::NameList(std::vector<std::string>{"Mic"}); };
    core.getCameraList = [] { return CoreBridge::NameList(std::vector<std::string>{"Cam A"}); };
    ZRCallBridge& b = ZRCallBridge::shared();
    b.getAudioOutputDeviceList = [] {
        return ZRCallBridge::NameList(std::vector<std::string>{"Speakers", "Headset"});
    };
    b.getAudioInputDeviceList = [] { return ZRCallBridge::NameList(std::vector<std::string>{"Mic"}); };
    b.getCameraList = [] { return std::vector<std::string>{"Cam A"}; };
    b.setAudioOutputDevice = [](const char*) { return true; };
    AppDelegate delegate(QString(), m_dir.path());
    installCallServiceHooks(delegate);

    {
        ZRDeviceChangeMenuView menu(host.get());
        EXPECT_EQ(menu.comboBox(ZRDeviceChangeMenuView::Speaker)->currentIndex(), 0) << "nothing stored yet";
        menu.choose(ZRDeviceChangeMenuView::Speaker, QStringLiteral("Headset"));
        menu.choose(ZRDeviceChangeMenuView::Camera, QStringLiteral("Cam A"));
    }

    // The Device page, loaded afresh, offers what the menu chose.
    ZRSettingsDataSource page(bundle);
    std::map<QString, QString> shown;
    for (const ZRSettingElementPtr& element : page.loadSettingsFromFile(QStringLiteral("Device")))
        shown[element->key()] = element->value().toString();
    EXPECT_EQ(shown[QStringLiteral("Speaker")], QStringLiteral("Headset"));
    EXPECT_EQ(shown[QStringLiteral("Camera")], QStringLiteral("Cam A"));
    EXPECT_EQ(shown[QStringLiteral("Microphone")], kUseSystemDefaultDevice);

    // A choice made on the page is what the menu shows next time.
    ASSERT_TRUE(page.saveValueForSettingName(QStringLiteral("Device"), QStringLiteral("Speaker"),
                                             QStringLiteral("Speakers")));
    ZRDeviceChangeMenuView again(host.get());
    EXPECT_EQ(again.comboBox(ZRDeviceChangeMenuView::Speaker)->currentText(), QStringLiteral("Speakers"));
    CoreBridge::shared() = savedCore;
}
