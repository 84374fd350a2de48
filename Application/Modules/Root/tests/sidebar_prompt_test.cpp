#include "ZRSidebarPrompt.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "test_table.h"

namespace
{
TEST(SidebarPrompt, HitTestFollowsTheTabShape)
{
    const QRectF frame(10, 20, 100, 30); // arrow tip row at y = 35
    const struct
    {
        double x, y;
        bool hit;
    } cases[] = {
        {10, 35, true},    // the tip itself
        {10, 34, false},   // one point above at the left edge
        {10, 36, false},
        {15, 30, true},    // inside the arrow's slopes (dx 5: rows 30 to 40)
        {15, 29, false},
        {21, 21, false},   // dx 11: rows 24 to 46
        {22, 20, true},    // past the arrow: the platform's rectangle
        {110, 50, true},   // the far corner is in the frame
        {111, 35, false},
        {9.5, 35, false},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(promptHitTest(QPointF(c.x, c.y), frame), c.hit);
    }
}

TEST(SidebarPrompt, OutlineOfTheInsetFrame)
{
    const QRectF inset = QRectF(0, 0, 100, 30).adjusted(3, 3, -3, -3);
    const QPainterPath path = ZRPromptButtonCell::bezierPathForRect(inset);
    EXPECT_DOUBLE_EQ(path.boundingRect().left(), 3);
    EXPECT_DOUBLE_EQ(path.boundingRect().right(), 97);
    EXPECT_TRUE(path.contains(QPointF(3.5, 15)));    // near the tip
    EXPECT_FALSE(path.contains(QPointF(4, 5)));      // beside the arrow
    EXPECT_TRUE(path.contains(QPointF(90, 15)));
    EXPECT_EQ(ZRPromptButtonCell::titleFrame(QRectF(5, 6, 50, 20)), QRectF(5, 6, 56, 20));
    EXPECT_EQ(ZRPromptButtonCell::modifyRect(QRectF(1, 2, 3, 4), 1, -1, 2, -2), QRectF(2, 1, 5, 2));
}

TEST(SidebarPrompt, ClicksOutsideTheShapeDoNothing)
{
    ZRSidebarPrompt prompt("New");
    prompt.resize(100, 30);
    prompt.show();
    QSignalSpy clicked(&prompt, &QPushButton::clicked);
    QTest::mouseClick(&prompt, Qt::LeftButton, {}, QPoint(2, 3));   // beside the arrow
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseClick(&prompt, Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_EQ(clicked.count(), 1);
    // A probe of the drawing: the middle is light grey, the corner beside the arrow clear.
    const QImage image = prompt.grab().toImage();
    const QColor middle = image.pixelColor(50, 26);
    EXPECT_NEAR(middle.redF(), 0.75, 0.12);
    EXPECT_EQ(middle.red(), middle.blue());
    ZRSidebarAlertManager manager;
    EXPECT_TRUE(manager.notificationQueue.empty());
    EXPECT_FALSE(manager.showingNotification);
}
} // namespace
