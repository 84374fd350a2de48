#pragma once
// The large video surface of a call: the surface the media layer draws into
// (dark until it does, see ZRVideoSurfaceView), the far end's name and the no-camera notice. It asks
// the core to fit the video into itself whenever it has a size; never while
// it is zero-sized.
#include <QLabel>
#include <QPointer>

#include <functional>
#include <vector>
#include "ZRVideoMuteView.h"
#include "ZRCallBridge.h"
#include "ZRVideoRenderSurface.h"

class ZRMainRenderView final : public ZRVideoSurfaceView
{
public:
    explicit ZRMainRenderView(QWidget* parent = nullptr);
    ~ZRMainRenderView() override;

    // What the view shows.
    void setLayoutType(ZRLayoutType type);
    ZRLayoutType layoutType() const { return m_layoutType; }
    // Hands the view to the core's layout when it has a size; false when it has none.
    bool layoutNow();

    void setNameAndAddress(const QString& name);
    void hiddenAddressAndName();
    QString shownName() const { return m_nameLabel->isVisible() ? m_nameLabel->text() : QString(); }
    void hiddenNoCameraInfo(bool hidden);
    bool noCameraInfoHidden() const { return m_noCameraHidden; }
    ZRVideoMuteView* muteVideoView() const { return m_muteVideoView; }
    // Called after each change of size.
    std::function<void()> onResized;
    // Whether a person can see the view: shown, in a window that is shown
    // and not minimised. onSeenChanged runs when that may have changed (the
    // view or one of its ancestors shown or hidden, the window minimised or
    // brought back).
    bool isSeen() const;
    std::function<void()> onSeenChanged;
    // A double click (and each further click of the series) goes to the in-call controller.
    std::function<void()> onDoubleClick;
    // The muted-microphone marker (top right), shown by the in-call controller.
    QLabel* muteView() const { return m_muteView; }
    QLabel* noCameraLabel() const { return m_noCameraLabel; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The no-camera notice, centred in the widest part of its row that the
    // pages lying over this view leave free.
    void placeNoCameraNotice();
    // While the notice shows, what can lie over the view (the siblings of the
    // view and of each of its ancestors: the pages, the overlays) is watched,
    // and each change of theirs places the notice again once the events of
    // the moment are handled; nothing runs while nothing changes.
    void watchCovers(bool watch);
    void placeNoticeSoon(bool watchAgain);

    // The window the view is in, watched for being minimised and brought
    // back: a window brought back may show its widgets before its state says
    // so, and the view is told of its state afterwards.
    void watchWindow();
    QObject* m_windowWatch;
    QPointer<QWidget> m_watchedWindow;

    QLabel* m_nameLabel;
    QLabel* m_noCameraLabel;
    std::vector<QPointer<QObject>> m_watched;
    bool m_placementPosted = false;
    bool m_watchAgain = false;
    ZRVideoMuteView* m_muteVideoView;
    QLabel* m_muteView;
    ZRLayoutType m_layoutType = ZRLayoutType::Camera;
    bool m_noCameraHidden = true;
};
