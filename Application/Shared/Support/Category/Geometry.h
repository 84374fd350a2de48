#pragma once
// The one place where rectangles given with the origin at the lower left
// (y growing upwards, as the layout rules of the user interface are written)
// become Qt rectangles (origin at the top left, y growing downwards). Pure
// functions, table-tested.
#include <QMarginsF>
#include <QPointF>
#include <QRectF>

#include <array>

namespace uiGeometry
{
// A rectangle given y-up inside a container of the given height, as a y-down
// rectangle of the same container (and back: the conversion is its own inverse).
constexpr QRectF flipRect(const QRectF& r, qreal containerHeight)
{
    return QRectF(r.x(), containerHeight - r.y() - r.height(), r.width(), r.height());
}

constexpr QPointF flipPoint(const QPointF& p, qreal containerHeight)
{
    return QPointF(p.x(), containerHeight - p.y());
}

// Edge insets: top, left, bottom, right.
struct EdgeInsets
{
    qreal top = 0, left = 0, bottom = 0, right = 0;
};

// The nine slices of a rectangle by insets, y-down, in the order top-left,
// top, top-right, left, centre, right, bottom-left, bottom, bottom-right.
std::array<QRectF, 9> nineSlices(const QRectF& r, const EdgeInsets& insets);
} // namespace uiGeometry
