// Layout helpers over the relational layout.
#include "LayoutHelpers.h"
#include "gui_test_app.h"

#include <gtest/gtest.h>

namespace
{
using namespace layoutHelpers;

struct Box
{
    QWidget parent;
    std::vector<QWidget*> views;
    explicit Box(int n)
    {
        parent.resize(400, 300);
        for (int i = 0; i < n; ++i)
        {
            views.push_back(new QWidget(&parent));
            views.back()->setGeometry(0, 0, 10 + 10 * i, 20);
        }
        parent.show(); // a shown parent tells its resizes at once
    }
};

TEST(LayoutHelpers, InsetsFromTheParent)
{
    guiTest::app();
    Box b(1);
    const Constraints made = alignTop(b.views[0], 10, 20, 30, 40);
    EXPECT_EQ(made.size(), 4u);
    EXPECT_EQ(b.views[0]->geometry(), QRect(20, 10, 400 - 20 - 40, 300 - 10 - 30));
    b.parent.resize(500, 300);
    EXPECT_EQ(b.views[0]->geometry().right() + 1, 500 - 40);
}

TEST(LayoutHelpers, ChainsPairNeighbours)
{
    guiTest::app();
    Box b(3);
    std::vector<std::pair<QWidget*, QWidget*>> pairs;
    chainViews(b.views, [&](QWidget* p, QWidget* c) {
        pairs.emplace_back(p, c);
        return Constraints{};
    });
    EXPECT_EQ(pairs, (std::vector<std::pair<QWidget*, QWidget*>>{{b.views[0], b.views[1]}, {b.views[1], b.views[2]}}));
    constrainWidth(b.views[0], 70);
    const Constraints widths = equalWidthForViews(b.views);
    ASSERT_EQ(widths.size(), 2u);
    EXPECT_EQ(widths[0].view, b.views[1]);
    EXPECT_EQ(widths[0].target, b.views[0]);
    EXPECT_EQ(b.views[2]->width(), 70);
    constrainHeight(b.views[0], 33);
    equalHeightForViews(b.views);
    EXPECT_EQ(b.views[2]->height(), 33);
    EXPECT_EQ(b.views[2]->width(), 70);
}

TEST(LayoutHelpers, CentreAndSpacing)
{
    guiTest::app();
    Box b(3);
    constrainWidthHeight(b.views[0], 100, 50);
    alignCenterWithView(b.views[0], &b.parent);
    EXPECT_EQ(b.views[0]->geometry(), QRect(150, 125, 100, 50));

    Box row(3);
    constrainWidth(row.views[0], 100);
    constrainWidth(row.views[1], 100);
    spaceOutViewsHorizontally(row.views, 10);
    EXPECT_EQ(row.views[0]->x(), 0);
    EXPECT_EQ(row.views[1]->x(), 110);
    EXPECT_EQ(row.views[2]->x(), 220);
    EXPECT_EQ(row.views[2]->geometry().right() + 1, 400);

    Box column(3);
    spaceOutViewsHorizontallyWithItemHeight(column.views, 40); // stacks vertically
    EXPECT_EQ(column.views[0]->geometry().top(), 0);
    EXPECT_EQ(column.views[1]->geometry().top(), 130);
    EXPECT_EQ(column.views[2]->geometry().bottom() + 1, 300);
    EXPECT_EQ(column.views[1]->height(), 40);
    EXPECT_EQ(spreadStarts(3, 100, 400), (std::vector<double>{0, 150, 300}));
}

TEST(LayoutHelpersDeathTest, FewerThanTwoViewsIsAProgrammingError)
{
    guiTest::app();
    Box b(1);
    EXPECT_DEATH(alignTopEdgesOfViews(b.views), "Operations on multiple views require at least 2 views");
}
} // namespace
