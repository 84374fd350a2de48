#include "ImageCommon.h"

#include <QPainterPath>

#include <cmath>

namespace ImageCommon
{
namespace
{
QImage blank(const QSizeF& logical, qreal dpr)
{
    const QSize pixels(static_cast<int>(logical.width() * dpr), static_cast<int>(logical.height() * dpr));
    if (pixels.width() <= 0 || pixels.height() <= 0)
        return {};
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    return out;
}

QRectF logicalRect(const QImage& image)
{
    return QRectF(QPointF(0, 0), image.deviceIndependentSize());
}

// Source rectangles are logical; drawImage wants them in the image's pixels.
QRectF toPixels(const QRectF& r, qreal dpr)
{
    return QRectF(r.topLeft() * dpr, r.size() * dpr);
}
} // namespace

QImage imageWithColor(const QColor& color, const QSizeF& size, double radius)
{
    QImage out(QSize(static_cast<int>(size.width()), static_cast<int>(size.height())), QImage::Format_ARGB32);
    if (out.isNull())
        return out;
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
    return out;
}

QImage stretchableImage(const QImage& image, const QSizeF& target, const uiGeometry::EdgeInsets& insets)
{
    const qreal dpr = image.devicePixelRatio();
    QImage out = blank(target, dpr);
    if (out.isNull() || image.isNull())
        return out;
    const auto from = uiGeometry::nineSlices(logicalRect(image), insets);
    const auto to = uiGeometry::nineSlices(QRectF(QPointF(0, 0), target), insets);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (size_t i = 0; i < from.size(); ++i)
    {
        if (from[i].width() <= 0 || from[i].height() <= 0 || to[i].width() <= 0 || to[i].height() <= 0)
            continue;
        p.drawImage(to[i], image, toPixels(from[i], dpr));
    }
    return out;
}

QImage stretchableImage(const QImage& image, float left, float middle, float right)
{
    const qreal dpr = image.isNull() ? 1.0 : image.devicePixelRatio();
    const float total = left + middle + right;
    const double W = image.deviceIndependentSize().width();
    const double H = static_cast<float>(image.deviceIndependentSize().height());
    if (total <= 0)
        return {};
    QImage out = blank(QSizeF(total, H), dpr);
    if (out.isNull() || image.isNull())
        return out;
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (left > 0)
        p.drawImage(QRectF(0, 0, left, H), image, toPixels(QRectF(0, 0, left, H), dpr));
    if (middle > 0 && W - right - left > 0)
        p.drawImage(QRectF(left, 0, middle, H), image, toPixels(QRectF(left, 0, W - right - left, H), dpr));
    if (right > 0)
        p.drawImage(QRectF(double(left) + middle, 0, right, H), image, toPixels(QRectF(W - right, 0, right, H), dpr));
    return out;
}

QImage imageWithColor(const QImage& image, const QColor& color, QPainter::CompositionMode mode, double radius)
{
    QImage out = blank(image.deviceIndependentSize(), image.devicePixelRatio());
    if (out.isNull())
        return out;
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawImage(QPointF(0, 0), image);
    p.setCompositionMode(mode);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(logicalRect(image), radius, radius);
    return out;
}

QImage imageWithColor(const QImage& image, const QColor& color)
{
    return imageWithColor(image, color, QPainter::CompositionMode_SourceAtop, 0);
}

QImage bitmapImageRepresentation(const QImage& image)
{
    const QSizeF logical = image.deviceIndependentSize();
    const int w = static_cast<int>(logical.width());
    const int h = static_cast<int>(logical.height());
    if (w < 1 || h < 1)
        return {};
    QImage out(w, h, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(0, 0, logical.width(), logical.height()), image);
    return out;
}
} // namespace ImageCommon
