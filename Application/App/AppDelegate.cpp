#include "AppDelegate.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ApplicationModule.h"
#include "CoreBridge.h"
#include "DeviceData.h"
#include "InitManager.h"
#include "ui/injector.h"
#include "ui/notification_center.h"

namespace
{
// An address another host could reach this one at: neither loopback, nor
// link-local, nor unspecified.
bool RoutableAddress(const sockaddr* sa)
{
    if (sa == nullptr)
        return false;
    if (sa->sa_family == AF_INET)
    {
        const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
        return ip != 0 && (ip >> 24) != 127 && (ip >> 16) != 0xa9fe; // 169.254/16
    }
    if (sa->sa_family == AF_INET6)
    {
        const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        return !IN6_IS_ADDR_UNSPECIFIED(&ip) && !IN6_IS_ADDR_LOOPBACK(&ip) && !IN6_IS_ADDR_LINKLOCAL(&ip) &&
               !(IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127);
    }
    return false;
}
} // namespace

// The kernel's own list (getifaddrs), so that the program needs no network
// module of the toolkit for it.
bool InterfaceNetworkMonitor::isReachable()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool reachable = false;
    for (const ifaddrs* ifa = list; ifa != nullptr && !reachable; ifa = ifa->ifa_next)
    {
        const unsigned flags = ifa->ifa_flags;
        reachable = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK) &&
                    RoutableAddress(ifa->ifa_addr);
    }
    freeifaddrs(list);
    return reachable;
}

InterfaceNetworkMonitor::~InterfaceNetworkMonitor()
{
    m_notifier.reset();
    if (m_socket >= 0)
        close(m_socket);
}

void InterfaceNetworkMonitor::recheck()
{
    const bool now = isReachable();
    if (now != m_last)
    {
        m_last = now;
        if (m_onChange)
            m_onChange(now);
    }
}

void InterfaceNetworkMonitor::startNotifier(std::function<void(bool)> onChange)
{
    if (m_notifier || m_timer.isActive())
        return;
    m_onChange = std::move(onChange);
    m_last = isReachable();
    m_socket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (m_socket >= 0 && bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0)
    {
        m_notifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            // The reports only say that something changed: read them all, look once.
            char buffer[8192];
            while (recv(m_socket, buffer, sizeof(buffer), 0) > 0)
            {
            }
            recheck();
        });
        return;
    }
    if (m_socket >= 0)
        close(m_socket);
    m_socket = -1;
    m_timer.setInterval(2000);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { recheck(); });
    m_timer.start();
}

AppDelegate::AppDelegate(QString resourceBundle, QString dataRoot)
    : m_resourceBundle(std::move(resourceBundle)), m_dataRoot(std::move(dataRoot)),
      m_monitorFactory([] { return std::make_unique<InterfaceNetworkMonitor>(); })
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    if (auto injector = ui::Injector::defaultInjector())
        if (auto dependencies = injector->get<AppDependencies>())
            dependencies->configureDependencies();
    InitManager::getInstance().initApp();
    startInternetReachability();
}

void AppDelegate::applicationDidBecomeActive()
{
    StartLogicService();
    startInternetReachability();
}

void AppDelegate::applicationWillTerminate()
{
    // Once, however often the platform says it.
    if (m_terminated)
        return;
    m_terminated = true;
    CoreBridge::shared().StopLogicService();
}

bool AppDelegate::applicationShouldHandleReopen(bool) const
{
    return true;
}

void AppDelegate::StartLogicService()
{
    CoreBridge& bridge = CoreBridge::shared();
    if (bridge.isInitSucess())
        return;
    // The core runs its start on its own thread: while it starts, its
    // configuration is not merged again under it.
    if (m_coreStarted || m_terminated)
        return;
    m_coreStarted = true;
    const QByteArray bundle = m_resourceBundle.toUtf8();
    const QByteArray root = m_dataRoot.toUtf8();
    const QByteArray deviceId = DeviceData::getHardwareUUID().remove('-').toUtf8();
    bridge.SyncConfig(bundle.constData(), root.constData(), deviceId.constData());
    qInfo("---------- StartLogicService begin ----------");
    bridge.StartLogicService();
    qInfo("---------- StartLogicService end ----------");
}

bool AppDelegate::isInternetReachable() const
{
    if (m_monitor)
        return m_monitor->isReachable();
    const std::unique_ptr<NetworkMonitor> once = m_monitorFactory();
    return once && once->isReachable();
}

void AppDelegate::startInternetReachability()
{
    if (m_monitor)
        return;
    m_monitor = m_monitorFactory();
    networkStatus = m_monitor->isReachable() ? 1 : 0;
    const void* object = m_monitor.get();
    if (networkStatus == 0)
        ui::NotificationCenter::defaultCenter().post(kNetowkUnavailableNotification, object);
    m_monitor->startNotifier([object](bool reachable) {
        CoreBridge::shared().setNetworkReachable(reachable);
        ui::NotificationCenter::defaultCenter().post(
            reachable ? kNetowkAvailableNotification : kNetowkUnavailableNotification, object);
    });
}
