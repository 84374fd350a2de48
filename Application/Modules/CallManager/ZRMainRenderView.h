#pragma once
// The large video surface of a call: the surface the media layer draws into
// (dark until it does, see ZRVideoSurfaceView), the far end's name and the no-camera notice. It asks
// the core to fit the video into itself whenever it has a size; never while
// it is zero-sized.
#include <QLabel>
#include <QTimer>

#include <functional>
#include "ZRVideoMuteView.h"
#include "ZRCallBridge.h"
#include "ZRVideoRenderSurface.h"

class ZRMainRenderView final : public ZRVideoSurfaceView
{
public:
    explicit ZRMainRenderView(QWidget* parent = nullptr);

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
    // A double click (and each further click of the series) goes to the in-call controller.
    std::function<void()> onDoubleClick;
    // The muted-microphone marker (top right), shown by the in-call controller.
    QLabel* muteView() const { return m_muteView; }
    QLabel* noCameraLabel() const { return m_noCameraLabel; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // The no-camera notice, centred in the widest part of its row that the
    // pages lying over this view leave free.
    void placeNoCameraNotice();

    QLabel* m_nameLabel;
    QLabel* m_noCameraLabel;
    // While the notice shows: the pages over the view come and go without
    // telling it, so its place is checked again now and then.
    QTimer m_noticePlacement;
    ZRVideoMuteView* m_muteVideoView;
    QLabel* m_muteView;
    ZRLayoutType m_layoutType = ZRLayoutType::Camera;
    bool m_noCameraHidden = true;
};
