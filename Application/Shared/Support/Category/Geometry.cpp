#include "Geometry.h"

namespace uiGeometry
{
std::array<QRectF, 9> nineSlices(const QRectF& r, const EdgeInsets& in)
{
    // Rows and columns as the slicing rule gives them, origin at the lower
    // left: top row at y + h - t, middle row at y + b, bottom row at y.
    const qreal x = r.x(), y = 0, w = r.width(), h = r.height();
    const qreal cols[3][2] = {{x, in.left}, {x + in.left, w - in.left - in.right}, {x + w - in.right, in.right}};
    const qreal rows[3][2] = {{y + h - in.top, in.top}, {y + in.bottom, h - in.top - in.bottom}, {y, in.bottom}};
    std::array<QRectF, 9> out;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
        {
            const QRectF upward(cols[col][0], rows[row][0], cols[col][1], rows[row][1]);
            out[static_cast<size_t>(row * 3 + col)] = flipRect(upward, h).translated(0, r.y());
        }
    return out;
}
} // namespace uiGeometry
