#include "ZRControlsGeometry.h"

#include <algorithm>
#include <cmath>

namespace zrcontrols
{
QTransform yUpToWidget(qreal height)
{
    return QTransform(1, 0, 0, -1, 0, height);
}

QPointF flipPoint(const QPointF& yUp, qreal height)
{
    return {yUp.x(), height - yUp.y()};
}

QRectF flipRect(const QRectF& yUp, qreal height)
{
    return {yUp.x(), height - yUp.y() - yUp.height(), yUp.width(), yUp.height()};
}

qreal roundAway(qreal value)
{
    return std::round(value);
}

BadgePill badgePill(qreal textWidth, qreal textHeight, qreal pad)
{
    BadgePill pill;
    pill.radius = std::ceil((textHeight + pad) / 2);
    const qreal extra = textWidth - textHeight / 2;
    pill.size = QSizeF(extra > 0 ? 2 * pill.radius + extra : 2 * pill.radius, 2 * pill.radius);
    return pill;
}

QPointF badgeOrigin(quint64 alignment, const QSizeF& viewSize, const QSizeF& boxSize)
{
    qreal x = 0;
    if (alignment == 1)
        x = viewSize.width() - boxSize.width();
    else if (alignment != 0)
        x = roundAway((viewSize.width() - boxSize.width()) / 2);
    return {x, roundAway((viewSize.height() - boxSize.height()) / 2)};
}

QPainterPath noticeBubblePath(const QRectF& rect)
{
    return noticeBubblePath(rect, rect.height() / 2);
}

QPainterPath noticeBubblePath(const QRectF& rect, qreal arrowY)
{
    const qreal x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    const qreal r = 4, a = 7, half = 5;
    const qreal tip = qBound(r + half + 1, arrowY, h - r - half - 1);
    QPainterPath path;
    path.moveTo(x + w - r, y);
    path.lineTo(x + a + r, y);
    path.cubicTo(x + a, y, x + a, y + r, x + a, y + r);
    path.lineTo(x + a, y + tip - half);
    path.lineTo(x, y + tip);
    path.lineTo(x + a, y + tip + half);
    path.lineTo(x + a, y + h - r);
    path.cubicTo(x + a, y + h, x + a + r, y + h, x + a + r, y + h);
    path.lineTo(x + w - r, y + h);
    path.cubicTo(x + w, y + h, x + w, y + h - r, x + w, y + h - r);
    path.lineTo(x + w, y + r);
    path.cubicTo(x + w, y, x + w - r, y, x + w - r, y);
    path.closeSubpath();
    return path;
}

QPainterPath popoverPath(const QRectF& rect, qreal p)
{
    const qreal x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    const qreal r = 4, d = 8, a = 6;
    QPainterPath path;
    path.moveTo(x + w - r, y);
    path.lineTo(x + d + r, y);
    path.cubicTo(x + d, y, x + d, y + r, x + d, y + r);
    path.lineTo(x + d, y + p - a);
    path.lineTo(x, y + p);
    path.lineTo(x + d, y + p + a);
    path.lineTo(x + d, y + h - r);
    path.cubicTo(x + d, y + h, x + d + r, y + h, x + d + r, y + h);
    path.lineTo(x + w - r, y + h);
    path.cubicTo(x + w, y + h, x + w, y + h - r, x + w, y + h - r);
    path.lineTo(x + w, y + r);
    path.cubicTo(x + w, y, x + w - r, y, x + w - r, y);
    path.closeSubpath();
    return path;
}

HudFin hudFin(const QSizeF& viewSize)
{
    const qreal size = std::min(viewSize.width(), viewSize.height());
    return {size * 0.0859375, size * 0.234375, size * 0.421875};
}
}  // namespace zrcontrols
