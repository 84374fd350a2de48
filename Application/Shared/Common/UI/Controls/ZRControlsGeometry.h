#pragma once
// The controls' shapes are described with the origin at the lower left and y
// growing upwards. These pure functions build them that way and convert them,
// once, into widget coordinates (origin at the upper left, y growing down).
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

namespace zrcontrols
{
// y-up -> widget coordinates inside a widget of that height.
QTransform yUpToWidget(qreal height);
QPointF flipPoint(const QPointF& yUp, qreal height);
QRectF flipRect(const QRectF& yUp, qreal height);

// Rounds to the nearest whole point, halves away from zero.
qreal roundAway(qreal value);

// Badge pill for a text of w x h: radius ceil((h + pad) / 2); width 2r plus
// the text's width beyond half its height, when there is any.
struct BadgePill
{
    qreal radius = 0;
    QSizeF size;   // W0 x 2r
};
BadgePill badgePill(qreal textWidth, qreal textHeight, qreal pad);
// The pill's lower left corner (y-up) in a view of viewSize for a pill box of
// boxSize: alignment 0 left, 1 right, else centred; always centred vertically.
QPointF badgeOrigin(quint64 alignment, const QSizeF& viewSize, const QSizeF& boxSize);

// Speech bubble of the device notice (y-up): corner 4, arrow 7 deep and 10
// high from the middle of the left side, or with its tip at arrowY above the
// rectangle's bottom (kept clear of the corners).
QPainterPath noticeBubblePath(const QRectF& rect);
QPainterPath noticeBubblePath(const QRectF& rect, qreal arrowY);
// Pop-up card (y-up): corner 4, arrow 8 deep and 12 high with its tip at
// arrowY above the rectangle's bottom.
QPainterPath popoverPath(const QRectF& rect, qreal arrowY);

// Activity indicator fins for a view of that size: line width and the fin's
// start and end distance from the centre.
struct HudFin
{
    qreal width;
    qreal start;
    qreal end;
};
HudFin hudFin(const QSizeF& viewSize);
}  // namespace zrcontrols
