#pragma once
// A video surface that hands itself to the core's layout with a layout type
// (ZRLayoutType). The core is never asked while the surface has no size: the
// type waits and is handed over when the surface gets one.
#include "ZRCallBridge.h"
#include "ZRVideoRenderSurface.h"

class ZRLayoutSurfaceView final : public ZRVideoSurfaceView
{
public:
    explicit ZRLayoutSurfaceView(QWidget* parent = nullptr);
    // Now when sized, else at the first resize to a real size.
    void applyLayout(ZRLayoutType type);
    ZRLayoutType appliedType() const { return m_type; }
    bool layoutPending() const { return m_pending; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ZRLayoutType m_type = ZRLayoutType::None;
    bool m_pending = false;
};
