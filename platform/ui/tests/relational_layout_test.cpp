#include "ui/relational_layout.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "test_table.h"

namespace
{
using ui::Attribute;
using ui::RelationalLayout;

TEST(RelationalLayout, ValueOfARectangle)
{
    const QRect r(10, 20, 100, 50);
    const struct
    {
        Attribute attr;
        int value;
    } rows[] = {{Attribute::left, 10},    {Attribute::right, 110},  {Attribute::top, 20},   {Attribute::bottom, 70},
                {Attribute::centerX, 60}, {Attribute::centerY, 45}, {Attribute::width, 100}, {Attribute::height, 50}};
    for (const auto& row : rows)
    {
        TABLE_ROW_TRACE(rows, row);
        EXPECT_EQ(RelationalLayout::valueOf(r, row.attr), row.value);
    }
}

// A side bar pinned left, a column beside it under a title bar, a notice
// centred on an item of the side bar: the main window's own arrangement.
TEST(RelationalLayout, SiblingsAndContainerFollowResizes)
{
    QWidget content;
    content.resize(800, 600);
    auto* title = new QWidget(&content);
    auto* side = new QWidget(&content);
    auto* item = new QWidget(side);
    auto* column = new QWidget(&content);
    auto* notice = new QWidget(&content);
    item->setGeometry(0, 200, 64, 40);
    content.show(); // hidden widgets get their move and resize events only when shown
    auto* l = RelationalLayout::of(&content);
    EXPECT_EQ(RelationalLayout::of(&content), l);
    l->constrain(title, Attribute::left, nullptr, Attribute::left);
    l->constrain(title, Attribute::right, nullptr, Attribute::right);
    l->constrain(title, Attribute::top, 0);
    l->constrain(title, Attribute::height, 36);
    l->constrain(side, Attribute::left, nullptr, Attribute::left);
    l->constrain(side, Attribute::top, nullptr, Attribute::top);
    l->constrain(side, Attribute::bottom, nullptr, Attribute::bottom);
    l->constrain(side, Attribute::width, 64);
    l->constrain(column, Attribute::top, title, Attribute::bottom);
    l->constrain(column, Attribute::bottom, nullptr, Attribute::bottom);
    l->constrain(column, Attribute::left, side, Attribute::right);
    l->constrain(column, Attribute::width, 240);
    l->constrain(notice, Attribute::centerY, item, Attribute::centerY);
    l->constrain(notice, Attribute::left, item, Attribute::right, 6);
    l->constrain(notice, Attribute::width, 300);
    l->constrain(notice, Attribute::height, 30);

    EXPECT_EQ(title->geometry(), QRect(0, 0, 800, 36));
    EXPECT_EQ(side->geometry(), QRect(0, 0, 64, 600));
    EXPECT_EQ(column->geometry(), QRect(64, 36, 240, 564));
    EXPECT_EQ(notice->geometry(), QRect(70, 205, 300, 30));

    content.resize(1000, 700);
    EXPECT_EQ(title->geometry(), QRect(0, 0, 1000, 36));
    EXPECT_EQ(column->geometry(), QRect(64, 36, 240, 664));
    item->move(0, 300); // a target moved: the notice follows
    QCoreApplication::processEvents();
    EXPECT_EQ(notice->geometry().topLeft(), QPoint(70, 305));
}

// A column that ends above a notice tied to an item the container's resize
// moves: the notice is constrained after the column, and the column still
// follows it in the same resize (the main window at its smallest and full
// screen).
TEST(RelationalLayout, ViewTiedToALaterPlacedTargetFollowsIt)
{
    QWidget content;
    content.resize(800, 600);
    auto* item = new QWidget(&content);
    auto* column = new QWidget(&content);
    auto* notice = new QWidget(&content);
    content.show();
    auto* l = RelationalLayout::of(&content);
    l->constrain(column, Attribute::top, 36);
    l->constrain(column, Attribute::left, 64);
    l->constrain(column, Attribute::width, 240);
    l->constrain(column, Attribute::bottom, notice, Attribute::top, -5);
    l->constrain(item, Attribute::left, 0);
    l->constrain(item, Attribute::width, 64);
    l->constrain(item, Attribute::height, 40);
    l->constrain(item, Attribute::bottom, nullptr, Attribute::bottom, -76);
    l->constrain(notice, Attribute::top, item, Attribute::centerY);
    l->constrain(notice, Attribute::left, item, Attribute::right, 6);
    l->constrain(notice, Attribute::width, 230);
    l->constrain(notice, Attribute::height, 30);
    for (const int height : {600, 2160, 605})
    {
        SCOPED_TRACE(height);
        content.resize(800, height);
        QCoreApplication::processEvents();
        EXPECT_EQ(notice->y(), height - 76 - 20);
        EXPECT_EQ(column->geometry().bottom() + 1, notice->y() - 5);
    }
}

TEST(RelationalLayout, PinnedOverlayInAnOuterParentAndGoneTargets)
{
    QWidget frame;
    frame.resize(500, 400);
    auto* content = new QWidget(&frame);
    content->setGeometry(0, 30, 500, 370);
    frame.show();
    auto* overlay = new QWidget(&frame);
    RelationalLayout::pinEdges(overlay, content);
    EXPECT_EQ(overlay->geometry(), QRect(0, 30, 500, 370));

    auto* anchor = new QWidget(&frame);
    anchor->setGeometry(10, 10, 20, 20);
    auto* follower = new QWidget(&frame);
    auto* l = RelationalLayout::of(&frame);
    l->constrain(follower, Attribute::left, anchor, Attribute::right, 5);
    EXPECT_EQ(l->constraintCount(follower), 1);
    delete anchor;
    frame.resize(600, 400); // no crash; the rule tied to the gone widget is dropped
    EXPECT_EQ(l->constraintCount(follower), 0);
    delete follower;
    frame.resize(700, 400);
    EXPECT_EQ(overlay->width(), 500);
}
} // namespace
