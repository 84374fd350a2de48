#pragma once
// The one controller of the user's content share on the interface side: it
// lists what can be shared (every screen, then every listable window of the
// other applications), takes over a source once the core's share of it has
// started, opens the floating share bar, follows a shared window (a green
// outline around it while it is in front and still, hidden while it moves
// or is covered), notices when the window closes or its application quits,
// and ends the share: the bar closes, the core stops the content stream and
// the delegate hears of it. The shared window is brought forward once when
// the share starts and never forced to the front afterwards: its own
// picture is sent whatever covers it. Main thread only.
#include "AXObserverControl.h"
#include "SupportModels.h"
#include "ZRTimer.h"
#include "ui/delegate.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class SupportSuspendingWindowController;

class SupportControlDelegate : public ui::Delegate
{
public:
    virtual ~SupportControlDelegate() = default;
    virtual void exitSupportShared() {}
};

// The outline laid around the shared window: a green ring 3 points wide,
// click-through, never listed by the window manager.
class SupportView final : public QWidget
{
public:
    SupportView();
    void setRingFrame(const QRect& frame);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class SupportWindowController
{
public:
    SupportWindowController();
    ~SupportWindowController();
    SupportView* window() const { return m_view; }

private:
    QPointer<SupportView> m_view;
};

class SupportControl final : public QObject, public AXObserverControlDelegate
{
public:
    static constexpr double kFastInterval = 0.01;
    static constexpr double kSlowInterval = 0.05;

    static SupportControl& getInstance();
    ~SupportControl() override;

    void setBaseModel(const std::shared_ptr<Support_BaseModel>& model);
    bool checkIsExist() const { return m_supportModel || m_fullScreenModel; }
    void close();
    void exitSupport();

    std::vector<std::shared_ptr<Support_BaseModel>> getAllList();
    std::vector<std::shared_ptr<ApplicationModel>> getOtherApps(bool includeSelf);

    bool isActivity();
    bool isActivityWithWindowID(quint32 windowNumber);
    bool isExistWithWindowID(quint32 windowNumber);

    void applicationIsTerminated() override;

    // One following tick (the timer's action; tests call it directly).
    void runloopOnce();

    void setDelegate(SupportControlDelegate* delegate) { m_delegate = delegate; }
    SupportControlDelegate* delegate() const { return m_delegate.get(); }
    std::shared_ptr<ApplicationModel> supportModel() const { return m_supportModel; }
    std::shared_ptr<Support_FullScreenModel> fullScreenModel() const { return m_fullScreenModel; }
    SupportSuspendingWindowController* topBar() const { return m_topBar.get(); }
    SupportWindowController* supportWC() const { return m_supportWC.get(); }
    AXObserverControl* observerControl() const { return m_observerControl.get(); }
    bool isFollowing() const { return isRunLoopTimer && isRunLoopTimer->timer() != nullptr; }
    double runLoopInterval() const { return m_runLoopInterval; }
    QRect rectBound() const { return m_rectBound; }

private:
    SupportControl() = default;
    void setSupportModel(const std::shared_ptr<ApplicationModel>& model);
    void registerAndBeginListeningMove();
    void openRunLoop();
    void resetRunLoop();
    void listeningBound();
    void closeHighlight();

    QRect m_rectBound;
    std::unique_ptr<AXObserverControl> m_observerControl;
    ui::DelegatePtr<SupportControlDelegate> m_delegate;
    std::unique_ptr<SupportWindowController> m_supportWC;
    std::unique_ptr<SupportSuspendingWindowController> m_topBar;
    std::shared_ptr<ApplicationModel> m_supportModel;
    std::shared_ptr<Support_FullScreenModel> m_fullScreenModel;
    std::shared_ptr<ZRTimer> isRunLoopTimer;
    double m_runLoopInterval = kFastInterval;
    bool beforeActivity = false;
    std::map<QString, int> numberDic;
};
