// Geometry records: containment, intersection, union and the changed copies.
#include <gtest/gtest.h>

#include "test_table.h"

#include <ostream>

#include "_chGeometry.h"

static std::ostream& operator<<(std::ostream& os, const chRect& r)
{
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

TEST(Geometry, PointsAndSizes)
{
    chPoint p(3, -4);
    EXPECT_EQ(-p, chPoint(-3, 4));
    p.OffsetPoint(1, 1);
    EXPECT_EQ(p, chPoint(4, -3));
    EXPECT_NE(p, chPoint());
    EXPECT_EQ(chSize(), chSize(0, 0));
    EXPECT_EQ(-chSize(2, 3), chSize(-2, -3));
    // Exact comparison of floating-point points.
    EXPECT_NE(chPointF(0.1 + 0.2, 0), chPointF(0.3, 0));
    EXPECT_EQ(chPointF(0.5, 1), chPointF(0.5, 1));
    chPointF f(1.0, 2.0);
    f.OffsetPoint(0.5, -0.5);
    EXPECT_EQ(f, chPointF(1.5, 1.5));
}

TEST(Geometry, RectangleQueries)
{
    const chRect r(0, 0, 10, 10);
    const struct
    {
        chPoint p;
        bool inside;
    } points[] = {{{0, 0}, true}, {{9, 9}, true}, {{10, 5}, false}, {{5, 10}, false}, {{-1, 5}, false}};
    for (const auto& c : points)
        EXPECT_EQ(r.PtInRect(c.p), c.inside) << c.p.x << "," << c.p.y;
    EXPECT_EQ(chRect(0, 0, 5, 5).CenterPoint(), chPoint(2, 2));
    EXPECT_EQ(chRect(-5, -5, 0, 0).CenterPoint(), chPoint(-2, -2));
    EXPECT_EQ(chRect(chPoint(1, 2), chSize(3, 4)), chRect(1, 2, 4, 6));
    EXPECT_EQ(r.Size(), chSize(10, 10));
    EXPECT_TRUE(r.IsSameSize(chRect(5, 5, 15, 15)));
    EXPECT_TRUE(chRect(5, 0, 5, 10).empty());
    EXPECT_TRUE(chRect(5, 5, 0, 10).empty());
    EXPECT_FALSE(r.empty());
}

TEST(Geometry, IntersectionAndUnion)
{
    const struct
    {
        chRect a, b, inter, uni;
    } cases[] = {
        {{0, 0, 10, 10}, {20, 20, 30, 30}, {20, 20, 10, 10}, {0, 0, 30, 30}},
        {{0, 0, 0, 0}, {5, 5, 6, 6}, {5, 5, 0, 0}, {5, 5, 6, 6}},
        {{1, 1, 3, 3}, {2, 2, 8, 4}, {2, 2, 3, 3}, {1, 1, 8, 4}},
        {{1, 1, 3, 3}, {4, 4, 4, 4}, {4, 4, 3, 3}, {1, 1, 3, 3}},
        {{2, 2, 2, 2}, {7, 7, 1, 1}, {7, 7, 1, 1}, {7, 7, 1, 1}},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(c.a & c.b, c.inter) << c.a << c.b;
        EXPECT_EQ(c.a | c.b, c.uni) << c.a << c.b;
        chRect x = c.a;
        x &= c.b;
        EXPECT_EQ(x, c.inter);
        x = c.a;
        x |= c.b;
        EXPECT_EQ(x, c.uni);
    }
    EXPECT_TRUE((chRect(0, 0, 10, 10) & chRect(20, 20, 30, 30)).empty());
}

TEST(Geometry, ChangedCopiesAndMembers)
{
    const chRect r(10, 20, 40, 60);
    EXPECT_EQ(rectLTWH(10, 20, 30, 40), r);
    EXPECT_EQ(InflateRect(r, 1, 2, 3, 4), chRect(9, 18, 43, 64));
    EXPECT_EQ(DeflateRect(r, 1, 2, 3, 4), chRect(11, 22, 37, 56));
    EXPECT_EQ(Resize(r, 5, 6), chRect(10, 20, 15, 26));
    EXPECT_EQ(ResizeWidth(r, 5), chRect(10, 20, 15, 60));
    EXPECT_EQ(ResizeHeight(r, 6), chRect(10, 20, 40, 26));
    EXPECT_EQ(OffsetRect(r, -10, 5), chRect(0, 25, 30, 65));
    EXPECT_EQ(r, chRect(10, 20, 40, 60)); // the argument is unchanged
    EXPECT_EQ(r + chPoint(1, 1), chRect(11, 21, 41, 61));
    EXPECT_EQ(r + chSize(1, 1), chRect(10, 20, 41, 61));

    chRect m = r;
    EXPECT_EQ(m.InflateRect(2, 3), chRect(8, 17, 42, 63));
    EXPECT_EQ(m.DeflateRect(2, 3), r);
    EXPECT_EQ(m.OffsetRect(chSize(1, 2)), chRect(11, 22, 41, 62));
    EXPECT_EQ(m.SetEmpty(), chRect());
    EXPECT_EQ(m.SetRect(1, 2, 3, 4).Width(), 2);
    EXPECT_EQ(m.TopLeft(), chPoint(1, 2));
    EXPECT_EQ(m.BottomRight(), chPoint(3, 4));
}
