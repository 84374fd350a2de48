// Window buttons and their rollover groups.
#include "ZRWindowButton.h"
#include "gui_test_app.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace
{
QPixmap buttonImage(const QColor& c)
{
    QPixmap pm(12, 12);
    pm.fill(c);
    return pm;
}

void giveImages(ZRWindowButton* b)
{
    b->setActiveImage(buttonImage(Qt::green));
    b->setActiveNotKeyWindowImage(buttonImage(Qt::gray));
    b->setInactiveImage(buttonImage(Qt::darkGray));
    b->setRolloverImage(buttonImage(Qt::blue));
}

QRgb shown(const ZRWindowButton* b)
{
    return b->image().toImage().pixel(5, 5);
}

void moveIn(QWidget* parent, QPoint at)
{
    QMouseEvent move(QEvent::MouseMove, at, parent->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(parent, &move);
}

TEST(ZRWindowButtonGroup, CountNeverNegativeAndPostsOnlyOnChange)
{
    guiTest::app();
    ZRWindowButtonGroup* g = ZRWindowButtonGroup::groupWithIdentifier(QStringLiteral("counting"));
    QSignalSpy changes(g, &ZRWindowButtonGroup::rolloverStateChanged);
    g->didReleaseMousePointer();
    EXPECT_EQ(g->numberOfCaptures(), 0);
    g->setNumberOfCaptures(0);
    g->setNumberOfCaptures(-3);
    EXPECT_EQ(changes.count(), 0);
    g->didCaptureMousePointer();
    EXPECT_TRUE(g->shouldDisplayRollOver());
    g->resetMouseCaptures();
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(ZRWindowButtonGroup::groupWithIdentifier(QString())->identifier(),
              QStringLiteral("ZRDefaultWindowButtonGroup"));
}

TEST(ZRWindowButton, GroupLightsUpTogetherWithinFourPoints)
{
    guiTest::app();
    QWidget window;
    window.resize(200, 60);
    auto* a = new ZRWindowButton(QSize(12, 12), QStringLiteral("pair"), &window);
    auto* b = new ZRWindowButton(QSize(12, 12), QStringLiteral("pair"), &window);
    a->move(20, 20);
    b->move(40, 20);
    giveImages(a);
    giveImages(b);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    a->updateImage();
    b->updateImage();
    EXPECT_EQ(shown(a), QColor(Qt::green).rgb());

    moveIn(&window, QPoint(17, 25)); // 3 points left of a: inside its margin
    EXPECT_EQ(shown(a), QColor(Qt::blue).rgb());
    EXPECT_EQ(shown(b), QColor(Qt::blue).rgb());
    moveIn(&window, QPoint(37, 25)); // from a's margin into b's
    EXPECT_EQ(a->group()->numberOfCaptures(), 1);
    EXPECT_EQ(shown(a), QColor(Qt::blue).rgb());
    moveIn(&window, QPoint(100, 50)); // away from both
    EXPECT_EQ(shown(a), QColor(Qt::green).rgb());
    EXPECT_EQ(shown(b), QColor(Qt::green).rgb());
    EXPECT_EQ(ZRWindowButton::trackingRect(QRect(20, 20, 12, 12)), QRect(16, 16, 20, 20));
}

TEST(ZRWindowButton, DisabledNeverRollsOver)
{
    guiTest::app();
    QWidget window;
    auto* b = new ZRWindowButton(QSize(12, 12), QStringLiteral("disabled"), &window);
    giveImages(b);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    b->setEnabled(false);
    EXPECT_EQ(shown(b), QColor(Qt::darkGray).rgb());
    b->group()->didCaptureMousePointer();
    EXPECT_EQ(shown(b), QColor(Qt::darkGray).rgb());
    b->group()->resetMouseCaptures();
}

TEST(ZRWindowButton, FullScreenResetsTheGroupAndHidesTheButton)
{
    guiTest::app();
    QWidget window;
    auto* b = new ZRWindowButton(QSize(12, 12), QStringLiteral("fullscreen"), &window);
    giveImages(b);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    b->group()->didCaptureMousePointer();
    window.setWindowState(Qt::WindowFullScreen);
    ASSERT_TRUE(testSupport::waitUntil("full screen", [&] { return window.isFullScreen(); },
                                       [] { QCoreApplication::processEvents(); }));
    EXPECT_EQ(b->group()->numberOfCaptures(), 0);
    EXPECT_TRUE(b->isHidden());
    window.setWindowState(Qt::WindowNoState);
    QCoreApplication::processEvents();
    EXPECT_FALSE(b->isHidden());
}
} // namespace
