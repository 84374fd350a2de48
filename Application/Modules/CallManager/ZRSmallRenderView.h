#pragma once
// The small picture of a video call (304 x 172, flush right above the bar):
// the local camera while the far end fills the large view. A double click
// asks to swap the two pictures.
#include "ZRVideoRenderSurface.h"

#include <functional>

class ZRSmallRenderView final : public ZRVideoSurfaceView
{
public:
    static constexpr int kWidth = 304;
    static constexpr int kHeight = 172;
    explicit ZRSmallRenderView(QWidget* parent = nullptr);
    std::function<void()> onDoubleClick;
    void setLayoutType(int type);
    int layoutType() const { return m_layoutType; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int m_layoutType = 0;
};
