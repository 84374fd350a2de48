// The focus ring: drawn for the keyboard's user, never for a click's, never
// left where its control is not, and on a marked control whatever was used
// last.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "qt_pump.h"
#include "ui/announcer.h"
#include "ui/keyboard_access.h"

namespace
{
struct RingWindow
{
    QWidget top;
    QWidget* box = new QWidget(&top); // a view the buttons lie in
    QPushButton* first = new QPushButton(QStringLiteral("first"), box);
    QPushButton* second = new QPushButton(QStringLiteral("second"), box);
    QPushButton* away = new QPushButton(QStringLiteral("away"), &top);

    RingWindow()
    {
        ui::KeyboardAccess::install();
        top.resize(400, 300);
        box->setGeometry(10, 10, 200, 100);
        first->setGeometry(10, 10, 80, 30);
        second->setGeometry(10, 50, 80, 30);
        away->setGeometry(250, 200, 80, 30);
        top.show();
        top.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&top));
    }
    ui::KeyboardAccess* access() const { return ui::KeyboardAccess::install(); }
    bool ringShownAround(const QWidget* target) const
    {
        const QWidget* ring = access()->ring();
        if (!ring || !ring->isVisible() || access()->ringTarget() != target)
            return false;
        const QRect box(target->mapTo(&top, QPoint(0, 0)), target->size());
        return ring->geometry().contains(box);
    }
    bool ringShown() const { return access()->ring() && access()->ring()->isVisible(); }
    // The pointer was used last.
    void click() { QTest::mouseClick(away, Qt::LeftButton, {}, QPoint(2, 2)); }
};
} // namespace

TEST(FocusRing, FollowsTheKeyboardAndNeverAClick)
{
    RingWindow w;
    w.first->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(w.first, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w.second);
    EXPECT_TRUE(w.ringShownAround(w.second)) << "Tab moved the focus: the ring follows";

    // The view the control lies in moves: the ring moves with it.
    w.box->move(60, 120);
    EXPECT_TRUE(w.ringShownAround(w.second)) << "the ring stayed where the control was";

    // After a click, a focused control that hides hands the focus on (Qt
    // gives it a Tab reason): no ring for the pointer's user.
    w.click();
    w.first->setFocus(Qt::OtherFocusReason);
    w.first->hide();
    EXPECT_NE(QApplication::focusWidget(), w.first);
    EXPECT_FALSE(w.ringShown()) << "a ring after a click, around " << w.access()->ringTarget();
}

TEST(FocusRing, NeverLeftWhereItsControlIsNot)
{
    RingWindow w;
    w.first->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(w.first, Qt::Key_Tab);
    ASSERT_TRUE(w.ringShownAround(w.second));
    // The view the control lies in hides: the ring goes with it, to the
    // control the focus went to, if any.
    w.box->hide();
    EXPECT_NE(w.access()->ringTarget(), w.second);
    if (w.ringShown())
        EXPECT_TRUE(w.ringShownAround(QApplication::focusWidget()));
    // A ring asked for around a control that does not show is not drawn.
    w.click();
    QTest::keyClick(w.away, Qt::Key_Shift);
    w.box->show();
    w.first->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(w.ringShownAround(w.first));
    // The view it lies in is left with no room: nothing of it shows.
    w.box->resize(0, 0);
    EXPECT_FALSE(w.ringShown()) << "a ring around a control that shows nothing";
    w.box->resize(200, 100);
    w.first->setFocus(Qt::OtherFocusReason);
    w.first->resize(0, 0);
    EXPECT_FALSE(w.ringShown()) << "a ring around a control of no size";
}

TEST(FocusRing, MarkedControlCarriesItWhateverWasUsedLast)
{
    RingWindow w;
    ui::KeyboardAccess::ringWhenFocused(w.second);
    w.click();
    w.second->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(w.ringShownAround(w.second)) << "given the focus after a click";
    // The window goes to the back and comes to the front again.
    w.away->setFocus(Qt::OtherFocusReason);
    w.second->setFocus(Qt::OtherFocusReason);
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(w.second, &out);
    EXPECT_FALSE(w.ringShown());
    QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(w.second, &in);
    EXPECT_TRUE(w.ringShownAround(w.second)) << "back at the front";
    // A click on it draws none.
    QTest::mouseClick(w.second, Qt::LeftButton);
    EXPECT_FALSE(w.ringShown());
    // An unmarked control after a click: none.
    w.first->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(w.ringShown());
}

// A combo box's value changed by the keys is told.
TEST(ComboBoxByKeys, NewValueIsTold)
{
    RingWindow w;
    auto* box = new QComboBox(&w.top);
    box->addItems({QStringLiteral("English"), QStringLiteral("Chinese"), QStringLiteral("German")});
    box->setGeometry(250, 20, 120, 28);
    box->show();
    box->setFocus(Qt::OtherFocusReason);
    const struct
    {
        Qt::Key key;
        const char* told;
    } keys[] = {{Qt::Key_Down, "Chinese"},
                {Qt::Key_Down, "German"},
                {Qt::Key_Up, "Chinese"},
                {Qt::Key_Home, "English"}};
    for (const auto& k : keys)
    {
        SCOPED_TRACE(k.told);
        QTest::keyClick(box, k.key);
        EXPECT_TRUE(QT_PUMP_UNTIL(ui::lastAnnouncement(box) == QString::fromLatin1(k.told)))
            << ui::lastAnnouncement(box).toStdString();
    }
}
