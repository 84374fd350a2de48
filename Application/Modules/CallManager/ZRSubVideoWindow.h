#pragma once
// The plain video window of a second screen: during a video talk the picture
// that would sit small in the main window's corner fills another screen. It
// holds one surface and shows one layout type at a time (0 none, 1 local
// camera, 2 far end, 3 content sent, 4 content received). Closing it is
// always allowed and posts "DidstopDataShareAndCloseDoubleWin". Main thread
// only.
#include "ZRLayoutSurfaceView.h"
#include "ui/view_controller.h"

#include <QPointer>

class ZRSubVideoWindow final : public ui::WindowController
{
public:
    ZRSubVideoWindow();
    ~ZRSubVideoWindow() override;

    // Lays the surface out with the type; a type already shown (1 to 4) is
    // not laid out again; any other value clears the surface.
    void setMyVideotype(ZRLayoutType type);
    ZRLayoutType videoType() const { return m_videoType; }
    ZRLayoutSurfaceView* videoView() const { return m_videoView; }
    void clickClose();

protected:
    QWidget* loadWindow() override;
    void windowDidLoad() override;

private:
    void createSubViews();

    ZRLayoutType m_videoType = ZRLayoutType::None;
    QPointer<ZRLayoutSurfaceView> m_videoView;
};
