// Run-time images and the y-up geometry conversion.
#include "Geometry.h"
#include "ImageCommon.h"
#include "gui_test_app.h"

#include <gtest/gtest.h>

namespace
{
using uiGeometry::EdgeInsets;

TEST(Geometry, FlipRectTable)
{
    const struct
    {
        QRectF upward;
        qreal height;
        QRectF downward;
    } cases[] = {
        {{0, 0, 10, 5}, 100, {0, 95, 10, 5}},      // bottom row becomes the last row
        {{3, 90, 10, 10}, 100, {3, 0, 10, 10}},    // top row becomes the first
        {{0, 0, 10, 100}, 100, {0, 0, 10, 100}},
        {{-4, 20, 8, 30}, 60, {-4, 10, 8, 30}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(uiGeometry::flipRect(c.upward, c.height), c.downward);
        EXPECT_EQ(uiGeometry::flipRect(c.downward, c.height), c.upward);
    }
}

TEST(Geometry, NineSlicesTopRowFirst)
{
    // A 100 x 60 rectangle with insets top 10, left 20, bottom 5, right 15.
    const auto s = uiGeometry::nineSlices(QRectF(0, 0, 100, 60), EdgeInsets{10, 20, 5, 15});
    const QRectF want[9] = {
        {0, 0, 20, 10},  {20, 0, 65, 10},  {85, 0, 15, 10},   // top-left, top, top-right
        {0, 10, 20, 45}, {20, 10, 65, 45}, {85, 10, 15, 45},  // left, centre, right
        {0, 55, 20, 5},  {20, 55, 65, 5},  {85, 55, 15, 5},   // bottom-left, bottom, bottom-right
    };
    for (int i = 0; i < 9; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[static_cast<size_t>(i)], want[i]);
    }
}

QImage quadrants()
{
    // 20 x 20: red top-left, green top-right, blue bottom-left, white bottom-right.
    QImage img(20, 20, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.fillRect(0, 0, 10, 10, Qt::red);
    p.fillRect(10, 0, 10, 10, Qt::green);
    p.fillRect(0, 10, 10, 10, Qt::blue);
    p.fillRect(10, 10, 10, 10, Qt::white);
    return img;
}

TEST(ImageCommon, RoundedRectangleImage)
{
    const QImage img = ImageCommon::imageWithColor(QColor(Qt::red), QSizeF(40.7, 20.2), 6);
    EXPECT_EQ(img.size(), QSize(40, 20));
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);        // rounded corner
    EXPECT_EQ(img.pixel(20, 10), QColor(Qt::red).rgb());
}

TEST(ImageCommon, NineSliceKeepsCornersAndStretchesTheRest)
{
    const QImage src = quadrants();
    const QImage out = ImageCommon::stretchableImage(src, QSizeF(60, 40), EdgeInsets{5, 5, 5, 5});
    ASSERT_EQ(out.size(), QSize(60, 40));
    EXPECT_EQ(out.pixel(1, 1), QColor(Qt::red).rgb());
    EXPECT_EQ(out.pixel(58, 1), QColor(Qt::green).rgb());
    EXPECT_EQ(out.pixel(1, 38), QColor(Qt::blue).rgb());
    EXPECT_EQ(out.pixel(58, 38), QColor(Qt::white).rgb());
    // With its own size as the target the copy equals the source.
    EXPECT_EQ(ImageCommon::stretchableImage(src, QSizeF(20, 20), EdgeInsets{5, 5, 5, 5}).convertToFormat(src.format()),
              src);
    // Insets all 0: one stretched centre slice.
    const QImage centre = ImageCommon::stretchableImage(src, QSizeF(40, 40), EdgeInsets{});
    EXPECT_EQ(centre.pixel(5, 5), QColor(Qt::red).rgb());
    EXPECT_EQ(centre.pixel(35, 35), QColor(Qt::white).rgb());
}

TEST(ImageCommon, ThreeSlice)
{
    const QImage src = quadrants();
    // Middle width 0: the two caps side by side.
    const QImage caps = ImageCommon::stretchableImage(src, 4.0f, 0.0f, 4.0f);
    ASSERT_EQ(caps.size(), QSize(8, 20));
    EXPECT_EQ(caps.pixel(1, 1), QColor(Qt::red).rgb());
    EXPECT_EQ(caps.pixel(6, 1), QColor(Qt::green).rgb());
    const QImage wide = ImageCommon::stretchableImage(src, 2.0f, 36.0f, 2.0f);
    EXPECT_EQ(wide.size(), QSize(40, 20));
    EXPECT_TRUE(ImageCommon::stretchableImage(src, 0, 0, 0).isNull());
}

TEST(ImageCommon, TintKeepsTheTransparentBackground)
{
    QImage glyph(10, 10, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    QPainter(&glyph).fillRect(3, 3, 4, 4, Qt::black);
    const QImage tinted = ImageCommon::imageWithColor(glyph, QColor(Qt::green));
    EXPECT_EQ(qAlpha(tinted.pixel(0, 0)), 0);
    EXPECT_EQ(tinted.pixel(5, 5), QColor(Qt::green).rgb());
}

TEST(ImageCommon, BitmapCopy)
{
    const QImage copy = ImageCommon::bitmapImageRepresentation(quadrants());
    EXPECT_EQ(copy.format(), QImage::Format_ARGB32);
    EXPECT_EQ(copy.pixel(15, 15), QColor(Qt::white).rgb());
    QImage halfWide(1, 20, QImage::Format_ARGB32); // 0.5 x 10 at a ratio of 2
    halfWide.setDevicePixelRatio(2);
    EXPECT_TRUE(ImageCommon::bitmapImageRepresentation(halfWide).isNull());
}
} // namespace
