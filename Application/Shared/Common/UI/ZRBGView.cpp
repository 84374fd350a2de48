#include "ZRBGView.h"

#include <QPainter>
#include <QPaintEvent>

void ZRBGView::setBackgroundColor(const std::optional<QColor>& c)
{
    if (c == m_backgroundColor)
        return;
    m_backgroundColor = c;
    update();
}

void ZRBGView::setBorderColor(const std::optional<QColor>& c)
{
    if (c == m_borderColor)
        return;
    m_borderColor = c;
    update();
}

QPainterPath ZRBGView::bezierPathForRect(const QRectF& r)
{
    const qreal k = 4;
    QPainterPath p;
    p.moveTo(r.right() - k, r.top());
    p.lineTo(r.left() + k, r.top());
    p.cubicTo(r.topLeft(), r.topLeft(), QPointF(r.left(), r.top() + k));
    p.lineTo(r.left(), r.bottom() - k);
    p.cubicTo(r.bottomLeft(), r.bottomLeft(), QPointF(r.left() + k, r.bottom()));
    p.lineTo(r.right() - k, r.bottom());
    p.cubicTo(r.bottomRight(), r.bottomRight(), QPointF(r.right(), r.bottom() - k));
    p.lineTo(r.right(), r.top() + k);
    p.cubicTo(r.topRight(), r.topRight(), QPointF(r.right() - k, r.top()));
    p.closeSubpath();
    return p;
}

void ZRBGView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(bezierPathForRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)), Qt::white);
    std::optional<QColor> fill = m_backgroundColor;
    if ((selected || highlighted) && highlightColor)
        fill = highlightColor;
    if (fill)
    {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(event->rect(), *fill);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (drawBorder)
    {
        const qreal w = borderWidth > 0.01 ? borderWidth : 1;
        p.setPen(QPen(m_borderColor ? *m_borderColor : palette().color(QPalette::Highlight), w));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2));
    }
}
