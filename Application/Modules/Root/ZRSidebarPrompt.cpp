#include "ZRSidebarPrompt.h"

#include <QPainter>
#include <QStyleOptionButton>

#include <cmath>

QPainterPath ZRPromptButtonCell::bezierPathForRect(const QRectF& r)
{
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    const double rad = kCornerRadius, a = kArrowDepth;
    QPainterPath path;
    path.moveTo(x + w - rad, y);
    path.lineTo(x + a, y);
    path.lineTo(x, y + h / 2);
    path.lineTo(x + a, y + h);
    path.lineTo(x + w - rad, y + h);
    path.cubicTo(QPointF(x + w, y + h), QPointF(x + w, y + h - rad), QPointF(x + w, y + h - rad));
    path.lineTo(x + w, y + rad);
    path.cubicTo(QPointF(x + w, y), QPointF(x + w - rad, y), QPointF(x + w - rad, y));
    path.closeSubpath();
    return path;
}

QRectF ZRPromptButtonCell::modifyRect(const QRectF& r, float dx, float dy, float dw, float dh)
{
    return QRectF(r.x() + dx, r.y() + dy, r.width() + dw, r.height() + dh);
}

void ZRPromptButtonCell::drawBezelWithFrame(QPainter& painter, const QRectF& frame)
{
    painter.save();
    const QRectF inset = frame.adjusted(kBezelInset, kBezelInset, -kBezelInset, -kBezelInset);
    // Location 0 at the bottom (the 90-degree direction is upwards).
    QLinearGradient g(inset.left(), inset.bottom(), inset.left(), inset.top());
    const struct
    {
        double at, white, alpha;
    } stops[] = {{0.0, 0.73, 1.0}, {0.1, 0.78, 0.8}, {0.2, 0.82, 0.8}, {0.3, 0.85, 0.8}, {0.5, 0.87, 0.8}, {1.0, 0.91, 0.8}};
    for (const auto& s : stops)
        g.setColorAt(s.at, QColor::fromRgbF(static_cast<float>(s.white), static_cast<float>(s.white),
                                            static_cast<float>(s.white), static_cast<float>(s.alpha)));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(bezierPathForRect(inset), g);
    painter.restore();
}

QRectF ZRPromptButtonCell::titleFrame(const QRectF& frame)
{
    return modifyRect(frame, 0, 0, static_cast<float>(kTitleWiden), 0);
}

bool promptHitTest(const QPointF& p, const QRectF& frame)
{
    const float dx = static_cast<float>(p.x() - frame.x());
    const float dy = static_cast<float>(p.y() - frame.y());
    const float fw = static_cast<float>(frame.width()), fh = static_cast<float>(frame.height());
    if (dx < 0 || dy < 0 || dx > fw || dy > fh)
        return false;
    if (dx < static_cast<float>(ZRPromptButtonCell::kArrowDepth))
    {
        const float half = fh / 2;
        return half - dx <= dy && dy <= half + dx;
    }
    return true;
}

ZRSidebarPrompt::ZRSidebarPrompt(const QString& title, QWidget* parent) : QPushButton(title, parent)
{
    setFlat(true);
    setAccessibleName(title);
}

void ZRSidebarPrompt::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    ZRPromptButtonCell::drawBezelWithFrame(painter, rect());
    painter.setPen(isEnabled() ? QColor(0x33, 0x33, 0x33) : QColor(0x99, 0x99, 0x99));
    painter.setFont(font());
    painter.drawText(ZRPromptButtonCell::titleFrame(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
}

bool ZRSidebarPrompt::hitButton(const QPoint& pos) const
{
    // pos is in the button's own coordinates: the frame at the origin.
    return promptHitTest(QPointF(pos), QRectF(QPointF(0, 0), QSizeF(size())));
}
