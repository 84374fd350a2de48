#pragma once
// The application delegate: the order in which the main window is shown, the
// core is started and stopped, and network up/down notices are posted.
// Main thread only.
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "Assembly.h"
#include "NotificationNames.h"

inline constexpr const char* kNetowkAvailableNotification = notify::kNetowkAvailableNotification;
inline constexpr const char* kNetowkUnavailableNotification = notify::kNetowkUnavailableNotification;

// Whether the general internet route is usable now, and a notice on change.
class NetworkMonitor
{
public:
    virtual ~NetworkMonitor() = default;
    virtual bool isReachable() = 0;
    virtual void startNotifier(std::function<void(bool reachable)> onChange) = 0;
};

// Watches the interfaces: reachable while one that is up and running (not
// the loopback) holds an address that is not link-local. Looked at again
// when the kernel reports a change of link or address (a route netlink
// socket), so nothing runs while nothing changes; polled every 2 s only
// where no such socket can be had.
class InterfaceNetworkMonitor : public NetworkMonitor
{
public:
    ~InterfaceNetworkMonitor() override;
    bool isReachable() override;
    void startNotifier(std::function<void(bool reachable)> onChange) override;

private:
    void recheck();

    std::function<void(bool)> m_onChange;
    QTimer m_timer;
    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_last = false;
};

class AppDelegate : public ApplicationDelegate
{
public:
    // resourceBundle: the shipped defaults; dataRoot: the user's data folder.
    AppDelegate(QString resourceBundle, QString dataRoot);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    void applicationWillTerminate();
    bool applicationShouldHandleReopen(bool hasVisibleWindows) const;

    // Starts the core unless it is ready or already starting.
    void StartLogicService();
    void startInternetReachability();

    // The monitor startInternetReachability makes (the interface watcher by default).
    void setMonitorFactory(std::function<std::unique_ptr<NetworkMonitor>()> factory)
    {
        m_monitorFactory = std::move(factory);
    }
    NetworkMonitor* internetConnectionReach() const { return m_monitor.get(); }
    // Whether the network can carry a call now, as the monitor says (a
    // monitor of the factory's asked once before the monitor has started).
    bool isInternetReachable() const;
    qint64 networkStatus = 0;

private:
    QString m_resourceBundle;
    QString m_dataRoot;
    bool m_coreStarted = false;
    bool m_terminated = false;
    std::function<std::unique_ptr<NetworkMonitor>()> m_monitorFactory;
    std::unique_ptr<NetworkMonitor> m_monitor;
};
