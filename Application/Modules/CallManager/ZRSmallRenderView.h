#pragma once
// The small picture of a video call (304 x 172, flush right above the bar):
// the local camera while the far end fills the large view. A double click
// asks to swap the two pictures; the toggle at its top left collapses it to
// the toggle alone (20 x 20) and expands it again, its bottom-right corner
// staying where it is. The marker at its top right says the local
// microphone is muted.
#include "ZRCallBridge.h"
#include "ZRVideoRenderSurface.h"

#include <functional>

class ZRButton;
class QLabel;

class ZRSmallRenderView final : public ZRVideoSurfaceView
{
public:
    static constexpr int kWidth = 304;
    static constexpr int kHeight = 172;
    static constexpr int kCollapsed = 20;
    explicit ZRSmallRenderView(QWidget* parent = nullptr);
    std::function<void()> onDoubleClick;
    // After a click on the toggle (true: now collapsed).
    std::function<void(bool smallOrNormal)> onChangeSize;
    void setLayoutType(ZRLayoutType type);
    ZRLayoutType layoutType() const { return m_layoutType; }

    // Look and size only; the collapsed flag is left alone.
    void changeToSmall();
    void changeToBig();
    // Sets the state (true: expanded).
    void changeBigOrSmall(bool big);
    // Switches the state.
    void changebigOrSmall();
    bool smallOrNormal() const { return m_smallOrNormal; }
    QLabel* muteView() const { return m_muteView; }
    ZRButton* changeVideoTypeView() const { return m_toggle; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void resizeKeepingCorner(int w, int h);
    void setToggleImages(const QString& normal, const QString& stay);

    ZRLayoutType m_layoutType = ZRLayoutType::None;
    bool m_smallOrNormal = false;
    QLabel* m_muteView;
    ZRButton* m_toggle;
};
