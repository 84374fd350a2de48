#pragma once
// The small call window the in-call controller shows near the bottom right
// of the main screen while the main window is miniaturised during a talk or
// the far end shares content: a window with its own title bar (the call
// phase as its title) holding a small ringing view or a video surface.
// The in-call controller creates, shows, hides and drops it and is the
// delegate of both controllers. Main thread only.
#include "ZRCustomizableWindow.h"
#include "ZRLayoutSurfaceView.h"
#include "ZRSmallCallViews.h"
#include "ui/view_controller.h"
#include "ui/delegate.h"

#include <QPointer>

#include <functional>

class CallSmallWindowDelegate : public ui::Delegate
{
public:
    virtual ~CallSmallWindowDelegate() = default;
    virtual void smallWindowClose() {}
};

class CallSmallWindowVCDelegate : public ui::Delegate
{
public:
    virtual ~CallSmallWindowVCDelegate() = default;
    virtual void smallWindowVCClose() {}
};

class ZRCallSmallWindow final : public ui::WindowController, public CustomizableWindowDelegate
{
public:
    static constexpr int kWidth = 384;
    static constexpr int kHeight = 252;

    ZRCallSmallWindow();
    ~ZRCallSmallWindow() override;

    // The title for a call-state name; other names leave it as it is. Only
    // the field: the window takes it when it is made.
    void updaTitleWithCallState(const QString& state);
    // Stores the title and shows it at once.
    void setTitle(const QString& title);
    QString title() const { return m_title; }
    ZRCustomizableWindow* customerWindow();
    void setDelegate(CallSmallWindowDelegate* delegate) { m_delegate = delegate; }
    // Where the window stands on a screen of that geometry (bottom right).
    static QRect frameOnScreen(const QRect& screen);

    void clickCloseButton() override;
    void clickZoomButton() override;

protected:
    QWidget* loadWindow() override;
    void windowDidLoad() override;
    void installContentView(QWidget* view) override;

private:
    QString m_title;
    ui::DelegatePtr<CallSmallWindowDelegate> m_delegate;
};

class ZRCallSmallWindowVC final : public ui::ViewController,
                                  public SmallIncomingViewDelegate,
                                  public SmallOutGoingDelegate
{
public:
    static constexpr int kResetDelayMilliseconds = 1000;
    using Scheduler = std::function<void(int ms, std::function<void()>)>;

    ZRCallSmallWindowVC();
    ~ZRCallSmallWindowVC() override;

    void setVideoType(ZRLayoutType type) { m_videoType = type; }
    ZRLayoutType videoType() const { return m_videoType; }
    void setDelegate(CallSmallWindowVCDelegate* delegate) { m_delegate = delegate; }
    // Builds the content for a call-state name (once, on a new controller).
    void updateVCWithCallState(const QString& state);
    void resetToRemoutView();
    void resetToShareView();
    void resetToView();
    // The surface shows no stream; the video type stays.
    void cleanImageLoaderView();

    ZRLayoutSurfaceView* imageLoaderView() const { return m_imageLoaderView; }
    ZRSmallOutGoingView* smallOutGoingView() const { return m_smallOutGoingView; }
    ZRSmallIncomingView* smallIncomingView() const { return m_smallIncomingView; }
    // The delayed re-attach goes through this (a fake clock in tests); it is
    // cancelled with the controller.
    void setScheduler(Scheduler scheduler) { m_schedule = std::move(scheduler); }

    void smallIncomingViewClose() override;
    void smallOutGoingViewClose() override;
    void viewDidAppear() override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void fill(QWidget* content);

    ZRLayoutType m_videoType = ZRLayoutType::None;
    ui::DelegatePtr<CallSmallWindowVCDelegate> m_delegate;
    QPointer<ZRSmallOutGoingView> m_smallOutGoingView;
    QPointer<ZRSmallIncomingView> m_smallIncomingView;
    QPointer<ZRLayoutSurfaceView> m_imageLoaderView;
    Scheduler m_schedule;
};
