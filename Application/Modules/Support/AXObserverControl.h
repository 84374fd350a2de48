#pragma once
// Watching the shared window's application: it is brought forward once when
// the share starts, the shared window can be raised again on request, the
// window's liveness is asked of the window server, and the application's
// exit is reported (its process, watched through a pidfd). Main thread only.
#include "SupportModels.h"
#include "ui/delegate.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <map>
#include <memory>
#include <optional>

class AXObserverControlDelegate : public ui::Delegate
{
public:
    virtual ~AXObserverControlDelegate() = default;
    virtual void applicationIsTerminated() {}
};

// Whether the window server may be asked to raise and watch windows.
class AXObserverManager
{
public:
    static AXObserverManager& getInstance();
    bool isAXAPIEnabled() const { return m_enabled; }
    void setIsAXAPIEnabled(bool on) { m_enabled = on; }

private:
    bool m_enabled = false;
};

namespace UIElementUtilities
{
// The window's property names; none when they cannot be read (the window is gone).
std::optional<QStringList> attributeNamesOfUIElement(quint32 windowRef);
} // namespace UIElementUtilities

class AXObserverControl final : public QObject
{
public:
    AXObserverControl();
    ~AXObserverControl() override;

    // Takes the application and its window over: brings the window forward
    // and starts watching the application's process.
    void registerForAppSwitchNotificationFor(const SupportApplication& application,
                                             const std::shared_ptr<ApplicationModel>& model);
    // The shared window still answers.
    bool isExist() const;
    // Raises the shared window.
    void setFocused() const;
    // A process has ended (the watcher's report).
    void applicationTerminated(qint32 pid);

    // Whether the window manager takes raise requests; records the answer.
    static bool AXIsProcessTrusted(bool prompt);
    // Whether the window server can be used at all; records the answer.
    static bool AXAPIIsEnabled();

    void setDelegate(AXObserverControlDelegate* delegate) { m_delegate = delegate; }
    qint32 currentPid() const { return m_currentPid; }
    quint32 windowRef() const { return m_windowRef; }
    bool isWatching(qint32 pid) const { return m_observers.count(pid) != 0; }

private:
    struct Watch
    {
        int fd = -1;
        std::unique_ptr<QSocketNotifier> notifier;
    };
    void stopWatching(qint32 pid);

    std::map<qint32, Watch> m_observers;
    qint32 m_currentPid = 0;
    quint32 m_windowRef = 0;
    std::shared_ptr<ApplicationModel> m_model;
    ui::DelegatePtr<AXObserverControlDelegate> m_delegate;
};
