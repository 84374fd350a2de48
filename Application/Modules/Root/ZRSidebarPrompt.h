#pragma once
// The side bar's prompt: a push button drawn as a tab pointing left (two
// rounded corners on the right, an arrow tip in the middle of the left edge)
// filled with a light grey gradient. Clicks count only inside the shape.
// The drawing lives in ZRPromptButtonCell; the geometry in pure functions.
#include <QPainterPath>
#include <QPushButton>

#include <deque>

class ZRPromptButtonCell
{
public:
    static constexpr double kCornerRadius = 3;
    static constexpr double kArrowDepth = 12;
    static constexpr double kBezelInset = 3;
    static constexpr double kTitleWiden = 6;

    // The tab outline of a rectangle (y down; the shape is symmetric about
    // its middle row, so it is the same either way up).
    static QPainterPath bezierPathForRect(const QRectF& rect);
    // The rectangle with the four deltas added to x, y, width and height.
    static QRectF modifyRect(const QRectF& rect, float dx, float dy, float dw, float dh);
    // Fills the outline of the frame inset by 3 with the gradient, bottom to top.
    static void drawBezelWithFrame(QPainter& painter, const QRectF& frame);
    // The title's frame: widened by 6, origin kept.
    static QRectF titleFrame(const QRectF& frame);
};

// The shape test for a point in the parent's coordinates against the button's
// frame: outside the frame, or beside the arrow (45-degree slopes from the
// tip), misses.
bool promptHitTest(const QPointF& point, const QRectF& frame);

class ZRSidebarPrompt : public QPushButton
{
public:
    explicit ZRSidebarPrompt(const QString& title = QString(), QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// The state of a queue of side-bar notifications.
class ZRSidebarAlertManager
{
public:
    std::deque<QString> notificationQueue;
    bool showingNotification = false;
};
