#pragma once
// The window frame's geometry as pure functions. Rectangles marked "up" have
// their origin at the lower left of the window (y grows upwards), as the
// frame's layout rules are written; windowRect() turns them into Qt's
// top-left rectangles once. Table-tested.
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <optional>

namespace frameGeometry
{
// Title-bar container, up: across the top of the window.
QRectF titleBarContainerUp(const QSizeF& window, double titleBarHeight);
// Bottom-bar container, up: across the bottom.
QRectF bottomBarContainerUp(const QSizeF& window, double bottomBarHeight);
// Content between the bars, as a Qt rectangle.
QRectF contentFrame(const QSizeF& window, double titleBarHeight, double bottomBarHeight);

// An "up" rectangle of the window as a Qt rectangle.
QRectF windowRect(const QRectF& up, double windowHeight);

struct ButtonLayout
{
    double leftMargin = 0;
    double topMargin = 3;
    double separation = 0;
    bool center = true;
    bool vertical = false;
};
// Close, minimise and zoom frames (up) in the title-bar container T.
std::array<QRectF, 3> trafficLightFrames(const QRectF& T, const std::array<QSizeF, 3>& sizes,
                                         const ButtonLayout& layout);
// The full-screen button's frame (up).
QRectF fullScreenButtonFrame(const QRectF& T, const QSizeF& size, double rightMargin, double topMargin, bool center);

// The title's frame (up) in the title bar's bounds: centred, or 8 points right
// of the rightmost window button when they reach further; its width cut to end
// 8 points before the full-screen button; 2 points below the top.
QRectF titleFrame(const QRectF& bounds, const QSizeF& textSize, std::optional<double> buttonsMaxX,
                  std::optional<double> fullScreenButtonMinX);

// A live resize step: keeps the aspect ratio of the current size, led by the
// axis that changed more at the first step (changeSizeType 0 undecided, 1 the
// width leads, 2 the height leads; set here and kept until the resize ends);
// never below 1120 x 605. In full screen the proposal passes unchanged.
QSizeF liveResize(const QSizeF& current, const QSizeF& proposed, int& changeSizeType, bool fullScreen);
inline constexpr double kMinimumWidth = 1120;
inline constexpr double kMinimumHeight = 605;

// A double click's new frame (Qt coordinates of the screen): a window as wide
// as the screen and at least its height minus 100 shrinks to the minimum size,
// centred; any other becomes the whole screen.
QRectF doubleClickFrame(const QRectF& window, const QRectF& screen, const QSizeF& minimumSize);

// The fallback window move: offsets accumulate until one axis reaches the
// threshold; then the window moves by them and they start again.
class DragAccumulator
{
public:
    DragAccumulator(const QPointF& start, const QPointF& windowOrigin, double threshold)
        : m_last(start), m_origin(windowOrigin), m_threshold(threshold)
    {
    }
    // The pointer's new screen position; the window's new origin when it moves.
    std::optional<QPointF> moveTo(const QPointF& point);

private:
    QPointF m_last;
    QPointF m_origin;
    double m_threshold;
    double m_dx = 0, m_dy = 0;
};
} // namespace frameGeometry
