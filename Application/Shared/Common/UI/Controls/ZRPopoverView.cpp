#include "ZRPopoverView.h"

#include "ZRControlsGeometry.h"

#include <QPainter>

using namespace zrcontrols;

QRectF modifyRect(const QRectF& rect, float dx, float dy, float dw, float dh)
{
    return {rect.x() + dx, rect.y() + dy, rect.width() + dw, rect.height() + dh};
}

ZRPopoverView::ZRPopoverView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void ZRPopoverView::setArrowPositionY(double y)
{
    if (y == m_arrowPositionY)
        return;
    m_arrowPositionY = y;
    update();
}

void ZRPopoverView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(yUpToWidget(height()).map(popoverPath(QRectF(rect()), m_arrowPositionY)));
}
