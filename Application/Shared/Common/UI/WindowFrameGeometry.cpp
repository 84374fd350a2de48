#include "WindowFrameGeometry.h"

#include "Geometry.h"

#include <cmath>

namespace frameGeometry
{
namespace
{
// Nearest whole number, halves away from zero.
double roundHalfAway(double x)
{
    return std::round(x);
}
} // namespace

QRectF titleBarContainerUp(const QSizeF& window, double titleBarHeight)
{
    return QRectF(0, window.height() - titleBarHeight, window.width(), titleBarHeight);
}

QRectF bottomBarContainerUp(const QSizeF& window, double bottomBarHeight)
{
    return QRectF(0, 0, window.width(), bottomBarHeight);
}

QRectF contentFrame(const QSizeF& window, double titleBarHeight, double bottomBarHeight)
{
    const QRectF up(0, bottomBarHeight, window.width(), window.height() - titleBarHeight - bottomBarHeight);
    return windowRect(up, window.height());
}

QRectF windowRect(const QRectF& up, double windowHeight)
{
    return uiGeometry::flipRect(up, windowHeight);
}

std::array<QRectF, 3> trafficLightFrames(const QRectF& T, const std::array<QSizeF, 3>& s, const ButtonLayout& l)
{
    const QSizeF& C = s[0];
    const QSizeF& M = s[1];
    const QSizeF& Z = s[2];
    if (!l.vertical)
    {
        const double y = l.center ? roundHalfAway(T.y() + T.height() / 2 - C.height() / 2)
                                  : T.y() + T.height() - C.height() - l.topMargin;
        const double cx = l.leftMargin;
        const double mx = cx + C.width() + l.separation;
        const double zx = mx + M.width() + l.separation;
        return {QRectF(QPointF(cx, y), C), QRectF(QPointF(mx, y), M), QRectF(QPointF(zx, y), Z)};
    }
    const double sep = l.separation;
    const double H = C.height() + M.height() + Z.height() + 2 * (sep - 2);
    const double y0 = l.center ? roundHalfAway(T.y() + T.height() / 2 - H / 2) : T.y() + T.height() - H - l.topMargin;
    const double zy = y0;
    const double my = zy + Z.height() + sep - 2;
    const double cy = my + M.height() + sep - 2;
    const double x = l.leftMargin;
    return {QRectF(QPointF(x, cy), C), QRectF(QPointF(x, my), M), QRectF(QPointF(x, zy), Z)};
}

QRectF fullScreenButtonFrame(const QRectF& T, const QSizeF& size, double rightMargin, double topMargin, bool center)
{
    const double x = T.width() - size.width() - rightMargin;
    const double y = center ? std::floor(T.y() + T.height() / 2 - size.height() / 2)
                            : T.y() + T.height() - size.height() - topMargin;
    return QRectF(QPointF(x, y), size);
}

QRectF titleFrame(const QRectF& bounds, const QSizeF& text, std::optional<double> buttonsMaxX,
                  std::optional<double> fullScreenButtonMinX)
{
    double x = bounds.center().x() - text.width() / 2;
    if (buttonsMaxX)
        x = std::max(*buttonsMaxX + 8, x);
    double width = text.width();
    if (fullScreenButtonMinX && x + width > *fullScreenButtonMinX - 8)
        width = *fullScreenButtonMinX - x - 8;
    const double y = bounds.y() + bounds.height() - text.height() - 2;
    return QRectF(x, y, std::max(0.0, width), text.height());
}

QSizeF liveResize(const QSizeF& current, const QSizeF& proposed, int& changeSizeType, bool fullScreen)
{
    if (fullScreen)
        return proposed;
    const float cw = float(current.width()), ch = float(current.height());
    float w = float(proposed.width()), h = float(proposed.height());
    const float dW = std::fabs(w - cw), dH = std::fabs(h - ch);
    if (changeSizeType == 0)
        changeSizeType = dW >= dH ? 1 : 2;
    if (changeSizeType == 1)
        h = ch * w / cw;
    else
        w = cw * h / ch;
    if (h <= float(kMinimumHeight) || w <= float(kMinimumWidth))
        return QSizeF(kMinimumWidth, kMinimumHeight);
    return QSizeF(std::floor(w), std::floor(h));
}

QRectF doubleClickFrame(const QRectF& window, const QRectF& screen, const QSizeF& minimumSize)
{
    if (window.height() >= screen.height() - 100 && window.width() == screen.width())
        return QRectF(screen.x() + (screen.width() - minimumSize.width()) / 2,
                      screen.y() + (screen.height() - minimumSize.height()) / 2, minimumSize.width(),
                      minimumSize.height());
    return screen;
}

std::optional<QPointF> DragAccumulator::moveTo(const QPointF& point)
{
    m_dx += point.x() - m_last.x();
    m_dy += point.y() - m_last.y();
    m_last = point;
    if (std::fabs(m_dx) >= m_threshold || std::fabs(m_dy) >= m_threshold)
    {
        m_origin += QPointF(m_dx, m_dy);
        m_dx = m_dy = 0;
        return m_origin;
    }
    return std::nullopt;
}
} // namespace frameGeometry
