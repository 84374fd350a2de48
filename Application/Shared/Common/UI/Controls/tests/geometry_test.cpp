// The y-up shapes and their one conversion into widget coordinates.
#include "ZRControlsGeometry.h"
#include "ZRSideControlBar.h"

#include <gtest/gtest.h>

using namespace zrcontrols;

TEST(ControlsGeometry, FlipMapsLowerLeftOriginToUpperLeft)
{
    struct Case
    {
        QRectF yUp;
        qreal height;
        QRectF widget;
    } cases[] = {
        {{0, 0, 10, 4}, 20, {0, 16, 10, 4}},     // on the bottom edge
        {{3, 16, 10, 4}, 20, {3, 0, 10, 4}},     // on the top edge
        {{0, 5, 10, 10}, 20, {0, 5, 10, 10}},    // centred stays centred
        {{-2, -3, 4, 6}, 10, {-2, 7, 4, 6}},     // partly outside
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.yUp.x() << "," << c.yUp.y());
        EXPECT_EQ(flipRect(c.yUp, c.height), c.widget);
        EXPECT_EQ(yUpToWidget(c.height).mapRect(c.yUp), c.widget);
        EXPECT_EQ(flipPoint(c.yUp.topLeft(), c.height), QPointF(c.yUp.x(), c.height - c.yUp.y()));
    }
}

TEST(ControlsGeometry, BadgePillIsCircleUntilTextIsWiderThanHalfItsHeight)
{
    struct Case
    {
        qreal w, h, pad;
        qreal radius, width;
    } cases[] = {
        {7, 16, 0, 8, 16},         // one digit: circle of 2r
        {8, 16, 0, 8, 16},         // exactly half: still a circle
        {14, 16, 0, 8, 22},        // two digits: 2r + (w - h/2)
        {28, 16, 0, 8, 36},        // four digits: nothing is cut
        {7, 15, 0, 8, 16},         // radius rounds up
        {7, 16, 4, 10, 20},        // pad enlarges the radius only
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "w=" << c.w << " h=" << c.h << " pad=" << c.pad);
        const BadgePill pill = badgePill(c.w, c.h, c.pad);
        EXPECT_EQ(pill.radius, c.radius);
        EXPECT_EQ(pill.size, QSizeF(c.width, 2 * c.radius));
    }
}

TEST(ControlsGeometry, BadgeOriginFollowsAlignmentAndCentresVertically)
{
    struct Case
    {
        quint64 alignment;
        QSizeF view, box;
        QPointF origin;
    } cases[] = {
        {0, {28, 28}, {16, 16}, {0, 6}},
        {1, {28, 28}, {16, 16}, {12, 6}},
        {2, {28, 28}, {16, 16}, {6, 6}},
        {7, {28, 28}, {15, 15}, {7, 7}},        // 6.5 rounds away from zero
        {2, {28, 28}, {41, 16}, {-7, 6}},       // wider than the view: -6.5 -> -7
        {1, {28, 28}, {41, 16}, {-13, 6}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "alignment " << c.alignment << " box " << c.box.width());
        EXPECT_EQ(badgeOrigin(c.alignment, c.view, c.box), c.origin);
    }
}

TEST(ControlsGeometry, NoticeBubbleArrowIsCentredOnTheLeftSide)
{
    const QPainterPath path = noticeBubblePath(QRectF(0, 0, 300, 30));
    // Elements 5..7 are the arrow (after the move, a line and a curve's three
    // points): base at y 10, tip at (0, 15), base at y 20.
    EXPECT_EQ(QPointF(path.elementAt(5)), QPointF(7, 10));
    EXPECT_EQ(QPointF(path.elementAt(6)), QPointF(0, 15));
    EXPECT_EQ(QPointF(path.elementAt(7)), QPointF(7, 20));
    EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 300, 30));
    // In a 30-point widget the tip stays at mid height.
    EXPECT_EQ(yUpToWidget(30).map(QPointF(path.elementAt(6))), QPointF(0, 15));
}

TEST(ControlsGeometry, NoticeBubbleArrowFollowsItsPlaceClearOfTheCorners)
{
    const struct
    {
        qreal arrowY;
        qreal tip;
    } cases[] = {{20, 20}, {36, 36}, {40, 36}, {3, 10}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arrowY);
        const QPainterPath path = noticeBubblePath(QRectF(0, 0, 300, 46), c.arrowY);
        EXPECT_EQ(QPointF(path.elementAt(6)), QPointF(0, c.tip));
        EXPECT_EQ(QPointF(path.elementAt(5)), QPointF(7, c.tip - 5));
        EXPECT_EQ(QPointF(path.elementAt(7)), QPointF(7, c.tip + 5));
        EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 300, 46));
    }
}

TEST(ControlsGeometry, PopoverArrowFollowsArrowPosition)
{
    struct Case
    {
        qreal arrowY;
        QPointF tip, lowBase, highBase;
    } cases[] = {
        {0, {0, 0}, {8, -6}, {8, 6}},      // tip on the bottom edge, half the base below
        {50, {0, 50}, {8, 44}, {8, 56}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arrowY);
        const QPainterPath path = popoverPath(QRectF(0, 0, 200, 100), c.arrowY);
        EXPECT_EQ(QPointF(path.elementAt(5)), c.lowBase);
        EXPECT_EQ(QPointF(path.elementAt(6)), c.tip);
        EXPECT_EQ(QPointF(path.elementAt(7)), c.highBase);
    }
}

TEST(ControlsGeometry, HudFinsScaleWithTheShorterSide)
{
    const HudFin fin = hudFin(QSizeF(40, 20));
    EXPECT_DOUBLE_EQ(fin.width, 1.71875);
    EXPECT_DOUBLE_EQ(fin.start, 4.6875);
    EXPECT_DOUBLE_EQ(fin.end, 8.4375);
}

TEST(ControlsGeometry, SideBarButtonsAndBadge)
{
    const SideBarGeometry g = sideBarGeometry(QSize(64, 605), QSize(40, 40));
    EXPECT_EQ(g.buttons[0], QRect(12, 76, 40, 40));
    EXPECT_EQ(g.buttons[1], QRect(12, 192, 40, 40));
    EXPECT_EQ(g.buttons[2], QRect(12, 308, 40, 40));
    EXPECT_EQ(g.buttons[3], QRect(12, 605 - 76 - 40, 40, 40));
    // Leading edge 20 before the call-log button's trailing edge, bottom 20
    // below its top.
    EXPECT_EQ(g.badge, QRect(52 - 20, 308 + 20 - 28, 28, 28));
}
