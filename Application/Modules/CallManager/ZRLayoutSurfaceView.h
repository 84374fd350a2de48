#pragma once
// A video surface that hands itself to the core's layout with a layout type
// (0 nothing, 1 the local camera, 2 the far end, 3 content sent, 4 content
// received). The core is never asked while the surface has no size: the
// type waits and is handed over when the surface gets one.
#include "ZRVideoRenderSurface.h"

class ZRLayoutSurfaceView final : public ZRVideoSurfaceView
{
public:
    explicit ZRLayoutSurfaceView(QWidget* parent = nullptr);
    // Now when sized, else at the first resize to a real size.
    void applyLayout(int type);
    int appliedType() const { return m_type; }
    bool layoutPending() const { return m_pending; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_type = 0;
    bool m_pending = false;
};
