// The window frame's geometry, as tables of pure functions.
#include "WindowFrameGeometry.h"

#include <gtest/gtest.h>

namespace
{
using namespace frameGeometry;

TEST(FrameGeometry, LiveResizeKeepsTheAspectRatio)
{
    const struct
    {
        const char* what;
        QSizeF current, proposed;
        int typeBefore;
        QSizeF result;
        int typeAfter;
    } cases[] = {
        {"width leads", {1200, 675}, {1300, 676}, 0, {1300, 731}, 1},
        {"equal change: width leads", {1200, 675}, {1210, 685}, 0, {1210, 680}, 1},
        {"height leads", {1200, 675}, {1201, 775}, 0, {1377, 775}, 2},
        {"type kept once chosen", {1200, 675}, {1201, 775}, 1, {1201, 675}, 1},
        {"below the minimum height", {1200, 675}, {1130, 600}, 0, {1120, 605}, 2},
        {"below the minimum width", {1200, 675}, {1100, 700}, 1, {1120, 605}, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        int type = c.typeBefore;
        EXPECT_EQ(liveResize(c.current, c.proposed, type, false), c.result);
        EXPECT_EQ(type, c.typeAfter);
    }
    int type = 0;
    EXPECT_EQ(liveResize({1200, 675}, {300, 200}, type, true), QSizeF(300, 200)); // full screen
}

TEST(FrameGeometry, DoubleClickToggles)
{
    const QRectF screen(0, 0, 1920, 1080);
    const QSizeF minimum(1120, 605);
    const QRectF centred(400, 237.5, 1120, 605);
    EXPECT_EQ(doubleClickFrame({0, 0, 1920, 980}, screen, minimum), centred);
    EXPECT_EQ(doubleClickFrame({0, 0, 1920, 979}, screen, minimum), screen);
    EXPECT_EQ(doubleClickFrame({0, 0, 1919, 1080}, screen, minimum), screen);
    EXPECT_EQ(doubleClickFrame({10, 10, 1200, 700}, screen, minimum), screen);
}

TEST(FrameGeometry, ButtonsInARowAndAColumn)
{
    const QSizeF window(1200, 700);
    const QRectF T = titleBarContainerUp(window, 36);
    EXPECT_EQ(T, QRectF(0, 664, 1200, 36));
    const std::array<QSizeF, 3> sizes{QSizeF(16, 16), QSizeF(16, 16), QSizeF(16, 16)};
    ButtonLayout row;
    row.leftMargin = 7;
    row.separation = 8;
    auto f = trafficLightFrames(T, sizes, row);
    EXPECT_EQ(f[0], QRectF(7, 674, 16, 16));  // round(664 + 18 - 8)
    EXPECT_EQ(f[1], QRectF(31, 674, 16, 16));
    EXPECT_EQ(f[2], QRectF(55, 674, 16, 16));
    // As Qt rectangles the row sits 10 below the window's top.
    EXPECT_EQ(windowRect(f[0], window.height()), QRectF(7, 10, 16, 16));
    row.center = false;
    row.topMargin = 3;
    f = trafficLightFrames(T, sizes, row);
    EXPECT_EQ(windowRect(f[0], window.height()).top(), 3);

    ButtonLayout column = row;
    column.vertical = true;
    column.center = true;
    f = trafficLightFrames(QRectF(0, 600, 40, 100), sizes, column);
    // H = 48 + 2 * 6 = 60; y0 = round(650 - 30) = 620: zoom at the bottom, close at the top.
    EXPECT_EQ(f[2], QRectF(7, 620, 16, 16));
    EXPECT_EQ(f[1], QRectF(7, 642, 16, 16));
    EXPECT_EQ(f[0], QRectF(7, 664, 16, 16));
}

TEST(FrameGeometry, FullScreenButtonAndContent)
{
    const QRectF T(0, 664, 1200, 36);
    EXPECT_EQ(fullScreenButtonFrame(T, {16, 16}, 7, 3, true), QRectF(1177, 674, 16, 16));
    EXPECT_EQ(fullScreenButtonFrame(T, {16, 16}, 7, 3, false), QRectF(1177, 681, 16, 16));
    EXPECT_EQ(contentFrame({1200, 700}, 36, 0), QRectF(0, 36, 1200, 664));
    EXPECT_EQ(contentFrame({1200, 700}, 36, 20), QRectF(0, 36, 1200, 644));
}

TEST(FrameGeometry, TitlePlacement)
{
    const QRectF bar(0, 0, 1200, 36);
    // A short title is centred, 2 points below the top (up: y = 36 - 16 - 2).
    EXPECT_EQ(titleFrame(bar, {100, 16}, 71.0, std::nullopt), QRectF(550, 18, 100, 16));
    // A long one starts 8 points right of the buttons.
    EXPECT_EQ(titleFrame(bar, {1100, 16}, 71.0, std::nullopt), QRectF(79, 18, 1100, 16));
    // The full-screen button cuts it 8 points before itself.
    EXPECT_EQ(titleFrame(bar, {1100, 16}, 71.0, 1177.0), QRectF(79, 18, 1090, 16));
}

TEST(FrameGeometry, ThresholdMoveAccumulates)
{
    DragAccumulator drag(QPointF(100, 100), QPointF(10, 20), 5);
    EXPECT_FALSE(drag.moveTo({102, 101}));
    EXPECT_FALSE(drag.moveTo({104, 102}));               // dx 4, dy 2
    EXPECT_EQ(drag.moveTo({105, 102}), QPointF(15, 22)); // dx reaches 5
    EXPECT_FALSE(drag.moveTo({105, 98}));                // dy -4 from the new start
    EXPECT_EQ(drag.moveTo({105, 97}), QPointF(15, 17));
}
} // namespace
