#include "ZRBadgeIconView.h"

#include "ZRControlsGeometry.h"
#include "ZRControlsSupport.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace zrcontrols;

ZRBadgeIconView::ZRBadgeIconView(QWidget* parent) : QWidget(parent), m_font(boldFontWithSize(16))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QString::number(m_badgevalue));
}

void ZRBadgeIconView::setBadgevalue(quint64 value)
{
    m_badgevalue = value;
    setVisible(!(m_hideWhenZero && value == 0));
    setAccessibleName(QString::number(value));
    update();
}

QSizeF ZRBadgeIconView::textSize() const
{
    const QFontMetricsF metrics(m_font);
    const QString text = QString::number(m_badgevalue);
    return {metrics.horizontalAdvance(text), metrics.height()};
}

QSizeF ZRBadgeIconView::badgeSize() const
{
    const QSizeF text = textSize();
    const BadgePill pill = badgePill(text.width(), text.height(), qreal(m_pad));
    return {std::ceil(pill.size.width()), std::ceil(pill.size.height())};
}

void ZRBadgeIconView::paintEvent(QPaintEvent*)
{
    const QSizeF text = textSize();
    QSizeF box = badgeSize();
    const qreal grow = std::ceil(m_strokeWidth / 2);
    box = QSizeF(box.width() + grow, box.height() + grow);
    const QPointF origin = badgeOrigin(m_alignment, QSizeF(size()), box);

    // The pill as placed in y-up coordinates, converted once.
    const BadgePill pill = badgePill(text.width(), text.height(), qreal(m_pad));
    const QRectF pillUp(origin, pill.size);
    const QRectF pillRect = flipRect(pillUp, height());
    const QRectF boxRect = flipRect(QRectF(origin, box), height());
    m_lastPill = pillRect;
    QPainterPath path;
    path.addRoundedRect(pillRect, pill.radius, pill.radius);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen pen = (m_strokeColor.isValid() && m_strokeWidth > 0) ? QPen(m_strokeColor, m_strokeWidth) : QPen(Qt::NoPen);
    if (m_showShadow)
    {
        // The offset is given y-up; the shadow is the pill's shape moved by it.
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_shadowColor);
        painter.drawPath(path.translated(m_shadowOffset.width(), -m_shadowOffset.height()));
    }
    painter.setPen(pen);
    painter.setBrush(m_fillColor);
    painter.drawPath(path);

    if (m_shine)
    {
        painter.save();
        painter.setClipPath(path);
        // The gloss covers the pill's lower 0.65 of the box height (y-up),
        // bounded by a curve; drawn in y-up space through the flip.
        const qreal W = box.width(), H = box.height();
        QPainterPath gloss;
        gloss.moveTo(0, 0);
        gloss.lineTo(0, 0.25 * H);
        gloss.cubicTo(0, 0.65 * H, W, 0.65 * H, W, 0.25 * H);
        gloss.lineTo(W, 0);
        gloss.closeSubpath();
        QTransform toWidget = QTransform::fromTranslate(origin.x(), origin.y()) * yUpToWidget(height());
        QLinearGradient gradient(toWidget.map(QPointF(W / 2, 0)), toWidget.map(QPointF(W / 2, 0.65 * H)));
        gradient.setColorAt(0, QColor(255, 255, 255, 204));
        gradient.setColorAt(1, QColor(255, 255, 255, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawPath(toWidget.map(gloss));
        painter.restore();
    }

    painter.setPen(m_textColor);
    painter.setFont(m_font);
    const QRectF textRect(boxRect.x() + (box.width() - text.width()) / 2, boxRect.y() + (box.height() - text.height()) / 2,
                          text.width(), text.height());
    painter.drawText(textRect, Qt::AlignCenter, QString::number(m_badgevalue));
}
