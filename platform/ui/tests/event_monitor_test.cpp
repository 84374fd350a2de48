#include "ui/event_monitor.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "qt_pump.h"

namespace
{
TEST(EventMonitor, KeysSeenOnlyWhileTheViewIsVisibleAndNeverFromPasswordFields)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* plain = new QLineEdit;
    auto* password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    auto* view = new QWidget;
    view->setMinimumSize(10, 10);
    layout->addWidget(plain);
    layout->addWidget(password);
    layout->addWidget(view);
    std::vector<int> keys;
    new ui::EventMonitor(view, {QEvent::KeyPress}, [&](QWidget*, QEvent* e) {
        keys.push_back(static_cast<QKeyEvent*>(e)->key());
        return false;
    });
    window.show();
    window.activateWindow();
    pumpPending();

    plain->setFocus();
    QTest::keyClick(plain, Qt::Key_A);
    password->setFocus();
    QTest::keyClick(password, Qt::Key_B);
    view->hide();
    plain->setFocus();
    QTest::keyClick(plain, Qt::Key_C);
    view->show();
    QTest::keyClick(plain, Qt::Key_D);
    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_A, Qt::Key_D}));
    EXPECT_EQ(plain->text(), "acd");
    EXPECT_EQ(password->text(), "b");
}

TEST(EventMonitor, ConsumingHandlerHoldsBackTheEventAndGoesWithItsView)
{
    QWidget window;
    auto* button = new QWidget(&window);
    button->setGeometry(0, 0, 50, 50);
    auto* view = new QWidget(&window);
    int seen = 0;
    new ui::EventMonitor(view, {QEvent::MouseButtonPress}, [&](QWidget*, QEvent*) {
        ++seen;
        return true;
    });
    struct Counter : QObject
    {
        int presses = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            presses += e->type() == QEvent::MouseButtonPress;
            return false;
        }
    } counter;
    button->installEventFilter(&counter);
    window.show();
    pumpPending();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(counter.presses, 0) << "held back";
    delete view;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(counter.presses, 1);
}
} // namespace
