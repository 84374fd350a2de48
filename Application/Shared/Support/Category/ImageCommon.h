#pragma once
// Images made at run time: a filled rounded rectangle, nine-slice and
// three-slice stretched copies, a tinted copy and a 32-bit bitmap copy. Sizes
// are in device-independent pixels; an image's size is its
// deviceIndependentSize(). Every call returns a new image.
#include "Geometry.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSizeF>

namespace ImageCommon
{
// An image of the size (truncated to whole pixels) holding a rounded
// rectangle of the full size filled with the colour.
QImage imageWithColor(const QColor& color, const QSizeF& size, double radius);

// The image stretched to the target size in nine slices: the corners keep
// their size, the edges stretch along one axis, the centre along both. A slice
// of no area is left empty.
QImage stretchableImage(const QImage& image, const QSizeF& target, const uiGeometry::EdgeInsets& insets);

// The image in three slices across its width: the left cap, the band between
// the caps stretched or squeezed to the middle width, the right cap. Blank
// (null) when the total width is 0 or less.
QImage stretchableImage(const QImage& image, float leftCapWidth, float middleWidth, float rightCapWidth);

// The image with the colour laid over its painted pixels only (source-atop).
QImage imageWithColor(const QImage& image, const QColor& color);
// The image with the colour filled over a rounded rectangle of its size,
// composited with the given mode.
QImage imageWithColor(const QImage& image, const QColor& color, QPainter::CompositionMode mode, double radius);

// A 32-bit ARGB copy of the image; null when the image is narrower or lower
// than one pixel.
QImage bitmapImageRepresentation(const QImage& image);
} // namespace ImageCommon
