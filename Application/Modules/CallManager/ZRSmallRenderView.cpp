#include "ZRSmallRenderView.h"

#include "ZRCallBridge.h"

#include <QMouseEvent>

ZRSmallRenderView::ZRSmallRenderView(QWidget* parent) : ZRVideoSurfaceView(parent)
{
    setObjectName(QStringLiteral("ZRSmallRenderView"));
    setAccessibleName(QStringLiteral("Small video"));
    resize(kWidth, kHeight);
}

void ZRSmallRenderView::setLayoutType(int type)
{
    m_layoutType = type;
    // Never laid out while it has no size.
    if (width() > 0 && height() > 0)
        ZRCallBridge::shared().setLayout(this, type);
}

void ZRSmallRenderView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (onDoubleClick)
        onDoubleClick();
}
