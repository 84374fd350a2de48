#include "AppDelegate.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "ApplicationModule.h"
#include "CoreBridge.h"
#include "DeviceData.h"
#include "InitManager.h"
#include "qt_pump.h"
#include "ui/notification_center.h"
#include "ui/user_defaults.h"

namespace
{
// The core as the delegate sees it: a log of calls and a ready flag.
struct CoreDouble
{
    std::vector<std::string> calls;
    bool ready = false;
    std::string deviceId;

    void install()
    {
        CoreBridge& b = CoreBridge::shared();
        b.isInitSucess = [this] { return ready; };
        b.SyncConfig = [this](const char* bundle, const char* root, const char* id) {
            calls.push_back(std::string("SyncConfig ") + bundle + " " + root);
            deviceId = id;
        };
        b.StartLogicService = [this] { calls.push_back("Start"); };
        b.StopLogicService = [this] { calls.push_back("Stop"); };
        b.setNetworkReachable = [this](bool reachable) {
            calls.push_back(reachable ? "Reachable" : "Unreachable");
        };
    }
};

struct ScriptedMonitor : NetworkMonitor
{
    bool reachable = true;
    std::function<void(bool)> notify;
    bool isReachable() override { return reachable; }
    void startNotifier(std::function<void(bool)> onChange) override { notify = std::move(onChange); }
};

class DelegateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui::UserDefaults::setStandardPath(m_dir.filePath("defaults.ini"));
        m_core.install();
        ui::ControllerRegistry::shared().registerController("RootWindowController",
                                                            [] { return std::make_unique<ui::WindowController>(); });
        m_delegate.setMonitorFactory([this] {
            auto monitor = std::make_unique<ScriptedMonitor>();
            monitor->reachable = m_reachable;
            m_monitor = monitor.get();
            return monitor;
        });
        ui::NotificationCenter::defaultCenter().addObserver(kNetowkAvailableNotification, &m_owner,
                                                            [this](const ui::Notification&) { m_notes.push_back("up"); });
        ui::NotificationCenter::defaultCenter().addObserver(kNetowkUnavailableNotification, &m_owner,
                                                            [this](const ui::Notification&) { m_notes.push_back("down"); });
    }
    void TearDown() override
    {
        InitManager::getInstance().releaseKeyWindowController();
        CoreBridge::shared() = CoreBridge();
        ui::UserDefaults::setStandardPath(QString());
    }

    QTemporaryDir m_dir;
    CoreDouble m_core;
    AppDelegate m_delegate{"/bundle", "/root"};
    bool m_reachable = true;
    ScriptedMonitor* m_monitor = nullptr;
    QObject m_owner;
    std::vector<std::string> m_notes;
};

TEST_F(DelegateTest, CoreStartsOnActivationAndStopsOnceOnQuit)
{
    m_delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(m_core.calls.empty()) << "launching alone does not start the core";
    EXPECT_NE(ZRGetKeyWindow(), nullptr) << "the main window is open";
    m_delegate.applicationDidBecomeActive();
    EXPECT_EQ(m_core.calls, (std::vector<std::string>{"SyncConfig /bundle /root", "Start"}));
    m_delegate.applicationDidBecomeActive(); // still starting: no second merge or start
    m_core.ready = true;
    m_delegate.applicationDidBecomeActive(); // ready
    EXPECT_EQ(m_core.calls.size(), 2u);
    m_delegate.applicationWillTerminate();
    m_delegate.applicationWillTerminate();
    EXPECT_EQ(m_core.calls.back(), "Stop");
    EXPECT_EQ(m_core.calls.size(), 3u);
    m_delegate.applicationDidBecomeActive(); // after quit: nothing starts again
    EXPECT_EQ(m_core.calls.size(), 3u);
    EXPECT_TRUE(m_delegate.applicationShouldHandleReopen(false));
    EXPECT_TRUE(m_delegate.applicationShouldHandleReopen(true));
}

TEST_F(DelegateTest, DeviceIdHasNoHyphens)
{
    m_delegate.applicationDidBecomeActive();
    EXPECT_EQ(m_core.deviceId.find('-'), std::string::npos);
    EXPECT_EQ(QString::fromStdString(m_core.deviceId), DeviceData::getHardwareUUID().remove('-'));
}

TEST_F(DelegateTest, QuitWithoutStartStillStopsOnce)
{
    m_delegate.applicationWillTerminate();
    EXPECT_EQ(m_core.calls, (std::vector<std::string>{"Stop"}));
}

// The window hears of the state at start when it is down and of every change;
// the core of every change (its own service knows the state at start), so
// that the accounts register again when the network returns.
TEST_F(DelegateTest, NetworkNoticesOnlyOnDownAndChanges)
{
    m_reachable = false;
    m_delegate.startInternetReachability();
    m_delegate.startInternetReachability(); // once
    ASSERT_TRUE(QT_PUMP_UNTIL(m_notes.size() == 1));
    EXPECT_EQ(m_delegate.networkStatus, 0);
    m_monitor->notify(true);
    m_monitor->notify(false);
    ASSERT_TRUE(QT_PUMP_UNTIL(m_notes.size() == 3));
    EXPECT_EQ(m_notes, (std::vector<std::string>{"down", "up", "down"}));
    EXPECT_EQ(m_core.calls, (std::vector<std::string>{"Reachable", "Unreachable"}));
}

TEST_F(DelegateTest, NoNoticeAtStartWhenReachable)
{
    m_delegate.startInternetReachability();
    pumpPending();
    EXPECT_TRUE(m_notes.empty());
    EXPECT_EQ(m_delegate.networkStatus, 1);
}
} // namespace
