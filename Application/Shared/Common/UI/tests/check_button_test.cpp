// The check button view.
#include "ZRCheckButtonView.h"
#include "gui_test_app.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace
{
QPixmap checkImage(Qt::GlobalColor c)
{
    QPixmap pm(14, 14);
    pm.fill(c);
    return pm;
}

using guiTest::AppFirst;

struct Fixture
{
    AppFirst app;
    QWidget window;
    ZRCheckButtonView* button;
    Fixture()
    {
        button = new ZRCheckButtonView(&window);
        button->normalImage = checkImage(Qt::white);
        button->selectImage = checkImage(Qt::green);
        button->normalImageHithLight = checkImage(Qt::gray);
        button->selectImageHightLight = checkImage(Qt::darkGreen);
        button->setTitle(QStringLiteral("Remember Password"));
        button->setGeometry(10, 10, 200, 20);
        window.resize(300, 100);
        window.show();
    }
    QRgb shown() const { return button->currentImage().toImage().pixel(3, 3); }
};

TEST(ZRCheckButtonView, ClickTogglesAndSendsTheAction)
{
    Fixture f;
    QSignalSpy actions(f.button, &ZRCheckButtonView::action);
    QTest::mouseClick(f.button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(f.button->state(), 1);
    EXPECT_EQ(f.shown(), QColor(Qt::green).rgb());
    EXPECT_EQ(actions.count(), 1);
    QTest::mouseClick(f.button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(f.button->state(), 0);
    EXPECT_EQ(f.shown(), QColor(Qt::white).rgb());
    f.button->setState(5);
    QTest::mouseClick(f.button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(f.button->state(), 0);
    EXPECT_EQ(f.button->accessibleName(), QStringLiteral("Remember Password"));
    EXPECT_EQ(f.button->titleLabel()->textFormat(), Qt::PlainText);
}

TEST(ZRCheckButtonView, ReleaseOutsideChangesNothing)
{
    Fixture f;
    f.button->setState(1);
    QSignalSpy actions(f.button, &ZRCheckButtonView::action);
    QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(f.shown(), QColor(Qt::darkGreen).rgb()); // pressed, checked
    QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(250, 5));
    EXPECT_EQ(f.button->state(), 1);
    EXPECT_EQ(actions.count(), 0);
    EXPECT_EQ(f.shown(), QColor(Qt::green).rgb());
}

TEST(ZRCheckButtonView, SequenceButtonOnlySendsItsAction)
{
    Fixture f;
    f.button->setIsSequenceButton(true);
    QSignalSpy actions(f.button, &ZRCheckButtonView::action);
    QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(f.shown(), QColor(Qt::white).rgb()); // keeps its image while pressed
    QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(f.button->state(), 0);
    EXPECT_EQ(actions.count(), 1);
}

TEST(ZRCheckButtonView, TitleOffset)
{
    Fixture f;
    f.button->updateTitleLabelOffset(QPointF(0, -5));
    EXPECT_EQ(f.button->titleLabel()->geometry(), QRect(14, 0, 186, 15));
    f.button->updateTitleLabelOffset(QPointF(6, 0));
    EXPECT_EQ(f.button->titleLabel()->geometry().left(), 20);
}
} // namespace
