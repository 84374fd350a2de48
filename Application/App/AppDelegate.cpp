#include "AppDelegate.h"

#include <QNetworkInterface>

#include "ApplicationModule.h"
#include "CoreBridge.h"
#include "DeviceData.h"
#include "InitManager.h"
#include "ui/injector.h"
#include "ui/notification_center.h"

bool InterfaceNetworkMonitor::isReachable()
{
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces())
    {
        const auto flags = nic.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : nic.addressEntries())
        {
            const QHostAddress ip = entry.ip();
            if (!ip.isLoopback() && !ip.isLinkLocal() && !ip.isNull())
                return true;
        }
    }
    return false;
}

void InterfaceNetworkMonitor::startNotifier(std::function<void(bool)> onChange)
{
    m_last = isReachable();
    m_timer.setInterval(2000);
    QObject::connect(&m_timer, &QTimer::timeout, [this, onChange = std::move(onChange)] {
        const bool now = isReachable();
        if (now != m_last)
        {
            m_last = now;
            onChange(now);
        }
    });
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
        ui::NotificationCenter::defaultCenter().post(
            reachable ? kNetowkAvailableNotification : kNetowkUnavailableNotification, object);
    });
}
