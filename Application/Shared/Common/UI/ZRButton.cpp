#include "ZRButton.h"

#include <QPainter>
#include <QPainterPath>

ZRButton::ZRButton(QWidget* parent) : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
}

void ZRButton::setSelected(bool selected)
{
    m_selected = selected;
    m_image = selected ? m_selectedImage : m_normalImage;
    update();
}

void ZRButton::setNormalImage(const QPixmap& image)
{
    if (image.cacheKey() == m_normalImage.cacheKey())
        return;
    m_normalImage = image;
    m_image = image;
    update();
}

void ZRButton::setSelectedImage(const QPixmap& image)
{
    if (image.cacheKey() == m_selectedImage.cacheKey())
        return;
    m_selectedImage = image;
    update();
}

void ZRButton::setAttributedTitleColor(const QColor& color)
{
    if (m_titleColor == color)
        return;
    QPalette pal = palette();
    pal.setColor(QPalette::ButtonText, color);
    setPalette(pal);
    m_titleColor = color;
    update();
}

QSize ZRButton::sizeHint() const
{
    QSize s = m_image.isNull() ? QSize(24, 24) : m_image.deviceIndependentSize().toSize();
    if (!text().isEmpty())
        s.setWidth(s.width() + fontMetrics().horizontalAdvance(text()) + 8);
    return s;
}

void ZRButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_mouseTracking && m_mouseInside)
    {
        // The oval inscribed in the button.
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Inactive, QPalette::Highlight));
        p.drawEllipse(QRectF(rect()));
    }
    if (!m_image.isNull())
    {
        const QSizeF s = m_image.deviceIndependentSize();
        const QRectF target(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), s);
        p.drawPixmap(target.toRect(), m_image);
    }
    if (!text().isEmpty())
    {
        p.setPen(palette().color(QPalette::ButtonText));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
}

void ZRButton::enterEvent(QEnterEvent*)
{
    if (!m_mouseTracking)
        return;
    if (!m_stayImage.isNull())
        m_image = m_stayImage;
    else
        m_mouseInside = true;
    update();
}

void ZRButton::leaveEvent(QEvent*)
{
    if (!m_mouseTracking)
        return;
    if (!m_normalImage.isNull())
        m_image = m_normalImage;
    else
        m_mouseInside = false;
    update();
}
