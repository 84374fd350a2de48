#pragma once
// The floating share bar: at the top centre of the first screen while the
// user shares content. The function row (change source, mute, video,
// statistics) over the switch row (collapse arrow, elapsed sharing time,
// stop). It folds down to the switch row 2 s after it opens unless the
// pointer rests on it, hides while a call window is in full screen, and its
// stop button ends the share. Main thread only.
#include "LoginAnimation.h"
#include "SuspendingFunctionListViewController.h"
#include "ZRButtons.h"
#include "ZRTimer.h"
#include "ui/view_controller.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

// "Sharing  HH:MM:SS" (in the user interface's language) after `ticks` seconds (hours unbounded).
QString supportSharedTimeText(qint64 ticks);

// The green band of the switch row, its lower corners rounded.
class SuspendingOnOrOffView final : public QWidget
{
public:
    explicit SuspendingOnOrOffView(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

class SupportSuspendingView final : public QWidget
{
public:
    explicit SupportSuspendingView(QWidget* parent = nullptr) : QWidget(parent) {}
};

class SuspendingOnOrOffViewController final : public ui::ViewController
{
public:
    static constexpr int kHeight = 40;
    ~SuspendingOnOrOffViewController() override;

    void extendMethod(ZRSwitchButton* sender);
    void exitSupport();
    void updateSharedTime();

    std::function<void(ZRSwitchButton*)> block;
    QLabel* timeText() const { return m_timeText; }
    ZRSwitchButton* arrowsButton() const { return m_arrows; }
    ZRTitleButton* stopButton() const { return m_stop; }
    qint64 sharedTime() const { return m_sharedTime; }

protected:
    void viewDidLoad() override;

private:
    QPointer<QLabel> m_timeText;
    QPointer<ZRSwitchButton> m_arrows;
    QPointer<ZRTitleButton> m_stop;
    std::shared_ptr<ZRTimer> sharedTimer;
    qint64 m_sharedTime = 0;
};

class SupportSuspendingWindowController final : public QObject
{
public:
    static constexpr int kWidth = 420;
    static constexpr int kExpandedHeight = 96;
    static constexpr int kTopGap = 22;

    SupportSuspendingWindowController();
    ~SupportSuspendingWindowController() override;

    void showWindow();
    QWidget* window() const { return m_window; }
    void expandingAction(ZRSwitchButton* arrows);
    void willEnterFullScreenNotification();
    void didExitFullScreenNotification();

    SuspendingFunctionListViewController* functionListBar() const { return m_functionListBar.get(); }
    SuspendingOnOrOffViewController* switchBar() const { return m_switchBar.get(); }

private:
    void layoutRows(int functionRowHeight);
    QRect firstScreen() const;

    QPointer<QWidget> m_window;
    QPointer<LoginAnimation> m_animation;
    std::unique_ptr<SuspendingFunctionListViewController> m_functionListBar;
    std::unique_ptr<SuspendingOnOrOffViewController> m_switchBar;
};
