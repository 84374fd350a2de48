// The background view's paint.
#include "ZRBGView.h"
#include "gui_test_app.h"

#include <gtest/gtest.h>

namespace
{
TEST(ZRBGView, FillsOverTheWhiteRoundedFace)
{
    guiTest::app();
    QWidget parent;
    parent.setStyleSheet(QStringLiteral("background: black"));
    auto* v = new ZRBGView(&parent);
    v->setGeometry(0, 0, 40, 30);
    parent.show();
    QImage plain = v->grab().toImage();
    EXPECT_EQ(plain.pixel(20, 15), QColor(Qt::white).rgb());
    EXPECT_NE(plain.pixel(0, 0), QColor(Qt::white).rgb()); // rounded corner
    v->setBackgroundColor(QColor(Qt::red));
    EXPECT_EQ(v->grab().toImage().pixel(0, 0), QColor(Qt::red).rgb()); // square corners
    v->selected = true;
    EXPECT_EQ(v->grab().toImage().pixel(20, 15), QColor(Qt::red).rgb()); // no highlight colour
    v->highlightColor = QColor(Qt::blue);
    EXPECT_EQ(v->grab().toImage().pixel(20, 15), QColor(Qt::blue).rgb());
}
// The fill replaces what lies under it, the white face included: a
// translucent fill shows the window's black through it, never white. The
// border is then drawn over the fill and blends with it.
TEST(ZRBGView, FillReplacesTheFaceAndTheBorderBlendsOverIt)
{
    guiTest::app();
    QWidget parent;
    parent.setStyleSheet(QStringLiteral("background: black"));
    parent.resize(40, 30);
    auto* v = new ZRBGView(&parent);
    v->setGeometry(0, 0, 40, 30);
    parent.show();
    v->setBackgroundColor(QColor(255, 0, 0, 128));
    QColor fill = QColor::fromRgba(parent.grab().toImage().pixel(20, 15));
    EXPECT_GT(fill.red(), 100);
    EXPECT_LT(fill.green(), 20) << "the white face shows through the fill";
    EXPECT_LT(fill.blue(), 20);

    v->drawBorder = true;
    v->borderWidth = 4;
    v->setBorderColor(QColor(0, 0, 255, 128));
    const QImage framed = parent.grab().toImage();
    const QColor border = QColor::fromRgba(framed.pixel(20, 1));
    EXPECT_GT(border.blue(), 40);
    EXPECT_GT(border.red(), 20) << "the border replaced the fill instead of blending over it";
    fill = QColor::fromRgba(framed.pixel(20, 15));
    EXPECT_LT(fill.green(), 20);
    EXPECT_LT(fill.blue(), 20) << "the border stays on the edge";
}
} // namespace

#include "ZRButton.h"

#include <QEnterEvent>

namespace
{
QPixmap solidPixmap(Qt::GlobalColor c)
{
    QPixmap pm(10, 10);
    pm.fill(c);
    return pm;
}

void hover(QWidget* w, bool in)
{
    if (in)
    {
        QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(w, &e);
    }
    else
    {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }
}

TEST(ZRButton, HoverImagesAndSelection)
{
    guiTest::app();
    ZRButton b;
    b.setAccessibleName(QStringLiteral("Call"));
    b.setNormalImage(solidPixmap(Qt::white));
    b.setStayImage(solidPixmap(Qt::green));
    b.setSelectedImage(solidPixmap(Qt::blue));
    hover(&b, true);
    EXPECT_EQ(b.image().toImage().pixel(1, 1), QColor(Qt::white).rgb()); // tracking off: nothing
    b.setMouseTracking(true);
    hover(&b, true);
    EXPECT_EQ(b.image().toImage().pixel(1, 1), QColor(Qt::green).rgb());
    hover(&b, false);
    EXPECT_EQ(b.image().toImage().pixel(1, 1), QColor(Qt::white).rgb());
    b.setSelected(true);
    EXPECT_EQ(b.image().toImage().pixel(1, 1), QColor(Qt::blue).rgb());

    ZRButton bare;
    bare.setMouseTracking(true);
    bare.setSelected(true);
    EXPECT_TRUE(bare.image().isNull()); // no selected image: none
    bare.resize(30, 30);
    hover(&bare, true);
    EXPECT_TRUE(bare.mouseInside());
    const QImage oval = bare.grab().toImage();
    EXPECT_NE(oval.pixel(15, 15), oval.pixel(0, 0)); // the oval, not the corner
    hover(&bare, false);
    EXPECT_FALSE(bare.mouseInside());
}

TEST(ZRButton, TitleColourKeepsTheText)
{
    guiTest::app();
    ZRButton b;
    b.setText(QStringLiteral("Confirm"));
    b.setAttributedTitleColor(Qt::white);
    EXPECT_EQ(b.text(), QStringLiteral("Confirm"));
    EXPECT_EQ(b.palette().color(QPalette::ButtonText), QColor(Qt::white));
}
} // namespace
