#include "ZRLayoutSurfaceView.h"

#include "ZRCallBridge.h"

ZRLayoutSurfaceView::ZRLayoutSurfaceView(QWidget* parent) : ZRVideoSurfaceView(parent)
{
    setObjectName(QStringLiteral("ZRLayoutSurfaceView"));
}

void ZRLayoutSurfaceView::applyLayout(ZRLayoutType type)
{
    m_type = type;
    m_pending = width() <= 0 || height() <= 0;
    if (!m_pending)
        ZRCallBridge::shared().setLayout(this, int(type));
}

void ZRLayoutSurfaceView::resizeEvent(QResizeEvent* event)
{
    ZRVideoSurfaceView::resizeEvent(event);
    if (m_pending && width() > 0 && height() > 0)
    {
        m_pending = false;
        ZRCallBridge::shared().setLayout(this, int(m_type));
    }
}
