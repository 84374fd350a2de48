#include "AXObserverControl.h"

#include <QLoggingCategory>

#include <sys/syscall.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcShareObserver, "confclient.share")

AXObserverManager& AXObserverManager::getInstance()
{
    static AXObserverManager manager;
    return manager;
}

std::optional<QStringList> UIElementUtilities::attributeNamesOfUIElement(quint32 windowRef)
{
    if (windowRef == 0)
        return std::nullopt;
    return SupportWindowServer::shared().propertyNames(windowRef);
}

AXObserverControl::AXObserverControl() = default;

AXObserverControl::~AXObserverControl()
{
    while (!m_observers.empty())
        stopWatching(m_observers.begin()->first);
}

bool AXObserverControl::AXIsProcessTrusted(bool)
{
    const bool trusted = SupportWindowServer::shared().hasWindowManager();
    AXObserverManager::getInstance().setIsAXAPIEnabled(trusted);
    qCInfo(lcShareObserver) << "(AXIsProcessTrusted) 辅流 AXObserverControl accessible=" << trusted;
    return trusted;
}

bool AXObserverControl::AXAPIIsEnabled()
{
    const bool enabled = SupportWindowServer::shared().isAvailable();
    AXObserverManager::getInstance().setIsAXAPIEnabled(enabled);
    return enabled;
}

void AXObserverControl::registerForAppSwitchNotificationFor(const SupportApplication& application,
                                                            const std::shared_ptr<ApplicationModel>& model)
{
    qCInfo(lcShareObserver) << "(registerForAppSwitchNotificationFor) 辅流 AXObserverControl 开启监听";
    const bool trusted = AXIsProcessTrusted(false);
    m_model = model;
    // The window itself, by its number: never guessed from its place in a list.
    m_windowRef = model ? model->windowID : 0;
    // Brought forward once, when the share starts.
    if (m_windowRef != 0)
        SupportWindowServer::shared().activate(m_windowRef);
    if (!trusted)
        qCInfo(lcShareObserver)
            << "(registerForAppSwitchNotificationFor) 辅流 no window manager: the window is not raised";
    // The application's exit is watched whether or not the window manager
    // takes requests: it always ends the share.
    m_currentPid = application.pid;
    if (m_currentPid <= 0 || m_currentPid == static_cast<qint32>(getpid()))
        return;
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, m_currentPid, 0));
    if (fd < 0)
    {
        qCWarning(lcShareObserver).noquote()
            << QStringLiteral("Failed to create observer for application \"%1\".")
                   .arg(application.localizedName);
        return;
    }
    Watch& watch = m_observers[m_currentPid];
    watch.fd = fd;
    watch.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    const qint32 pid = m_currentPid;
    QObject::connect(watch.notifier.get(), &QSocketNotifier::activated, this,
                     [this, pid] { applicationTerminated(pid); });
}

bool AXObserverControl::isExist() const
{
    if (!AXObserverManager::getInstance().isAXAPIEnabled())
        return true;
    return UIElementUtilities::attributeNamesOfUIElement(m_windowRef).has_value();
}

void AXObserverControl::setFocused() const
{
    if (m_windowRef != 0)
        SupportWindowServer::shared().activate(m_windowRef);
}

void AXObserverControl::stopWatching(qint32 pid)
{
    auto it = m_observers.find(pid);
    if (it == m_observers.end())
        return;
    it->second.notifier.reset();
    if (it->second.fd >= 0)
        ::close(it->second.fd);
    m_observers.erase(it);
}

void AXObserverControl::applicationTerminated(qint32 pid)
{
    if (pid != m_currentPid || pid == 0)
        return;
    if (m_observers.count(pid) != 0)
        stopWatching(pid);
    else
        qCInfo(lcShareObserver).noquote()
            << QStringLiteral("Application \"%1\" that we didn't know about quit!").arg(pid);
    if (m_delegate)
        m_delegate->applicationIsTerminated();
}
