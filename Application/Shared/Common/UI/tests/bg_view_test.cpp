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
} // namespace
