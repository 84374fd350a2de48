// Real keys and clicks on the dial page: a private Xvfb with openbox, driven
// by xdotool. Pad clicks and keys typed on the keyboard meet in the number
// field, the typed key lights its pad key, and the call button calls the
// number; the search list follows every key.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <string>

#include "ZRButton.h"
#include "ZRTextField.h"
#include "ZRDialController.h"
#include "phone_book_double.h"
#include "real_input_environment.h"
#include "ui/notification_center.h"

using realInput::RealInputEnvironment;
using realInput::run;

namespace
{
[[maybe_unused]] ::testing::Environment* const g_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new RealInputEnvironment("app_dialing_input_tests"));

struct Pump
{
    void pumpOnce() { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }
};

bool clickAt(QWidget* widget)
{
    const QPoint global = widget->mapToGlobal(widget->rect().center());
    return run({"xdotool", "mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y()), "click", "1"});
}
} // namespace

TEST(DialRealInput, PadClicksAndTypedKeysMeetInTheNumberFieldAndCall)
{
    Pump pump;
    PhoneBookDouble book;
    book.contacts = {{"Amy", "", {"1234"}}};
    QList<QVariantMap> calls;
    QObject owner;
    ui::NotificationCenter::defaultCenter().addObserver("OutCallNotification", &owner,
                                                        [&](const ui::Notification& n) { calls << n.userInfo; });
    ZRDialController::dialPadText().clear();
    ZRDialController page;
    QWidget* view = page.view();
    view->setWindowTitle(QStringLiteral("dial"));
    view->resize(360, 700);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view, 30000));
    page.viewWillAppear();
    ZRTextField* field = page.dialBoard()->inputTextField();
    ASSERT_TRUE(clickAt(field));
    ASSERT_TRUE(PUMP_UNTIL(&pump, field->hasFocus()));

    const auto& keys = page.dialBoard()->dialkeyPad()->dialKeyArray();
    ASSERT_TRUE(clickAt(keys[0])); // "1"
    ASSERT_TRUE(clickAt(keys[1])); // "2"
    ASSERT_TRUE(PUMP_UNTIL(&pump, field->text() == QStringLiteral("12")));
    EXPECT_TRUE(field->hasFocus()) << "the pad never takes the keyboard from the number field";
    ASSERT_TRUE(run({"xdotool", "type", "--delay", "20", "3"}));
    ASSERT_TRUE(PUMP_UNTIL(&pump, field->text() == QStringLiteral("123")));
    EXPECT_TRUE(PUMP_UNTIL(&pump, page.headLabel()->text() == QStringLiteral("1 Search Results")));
    EXPECT_EQ(ZRDialController::dialPadText(), QStringLiteral("123"));

    ASSERT_TRUE(run({"xdotool", "keydown", "5"}));
    EXPECT_TRUE(PUMP_UNTIL(&pump, keys[4]->highlighted()));
    ASSERT_TRUE(run({"xdotool", "keyup", "5"}));
    EXPECT_TRUE(PUMP_UNTIL(&pump, !keys[4]->highlighted()));
    ASSERT_TRUE(PUMP_UNTIL(&pump, field->text() == QStringLiteral("1235")));

    ASSERT_TRUE(clickAt(page.dialBoard()->inputBackBtn()));
    ASSERT_TRUE(PUMP_UNTIL(&pump, field->text() == QStringLiteral("123")));
    ASSERT_TRUE(clickAt(page.dialBoard()->callBtn()));
    ASSERT_TRUE(PUMP_UNTIL(&pump, calls.size() == 1));
    EXPECT_EQ(calls[0].value("CallNumberText").toString(), QStringLiteral("123"));
    ZRDialController::dialPadText().clear();
}

namespace
{
// Paint events of one widget.
struct PaintCount : QObject
{
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The paints of the widget while the event loop runs for that long.
int paintsOver(QWidget* widget, int milliseconds)
{
    PaintCount count;
    widget->installEventFilter(&count);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ::testSupport::pollPause();
    }
    widget->removeEventFilter(&count);
    return count.paints;
}
} // namespace

// The focused number field's cursor blinks (two paints a second) only while
// its window is active: with another window active the page paints nothing
// at rest.
TEST(DialRealInput, TheCursorBlinksOnlyInTheActiveWindow)
{
    Pump pump;
    PhoneBookDouble book;
    ZRDialController::dialPadText().clear();
    ZRDialController page;
    QWidget* view = page.view();
    view->setWindowTitle(QStringLiteral("dial"));
    view->resize(360, 700);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view, 30000));
    page.viewWillAppear();
    ASSERT_TRUE(PUMP_UNTIL(&pump, !page.searchPending()));
    ZRTextField* field = page.dialBoard()->inputTextField();
    view->activateWindow();
    ASSERT_TRUE(PUMP_UNTIL(&pump, view->isActiveWindow() && field->hasFocus()));
    // The flash time is a whole cycle: a paint every half of it.
    const int cycle = std::max(QApplication::cursorFlashTime(), 200);
    EXPECT_GE(paintsOver(field, cycle * 3 / 2), 2) << "the cursor blinks in the active window";

    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.resize(200, 100);
    other.move(400, 0);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 30000));
    other.activateWindow();
    ASSERT_TRUE(PUMP_UNTIL(&pump, other.isActiveWindow() && !view->isActiveWindow()));
    paintsOver(view, cycle / 2); // the repaint of the focus leaving
    EXPECT_EQ(paintsOver(field, cycle * 2), 0) << "nothing blinks in an inactive window";
    EXPECT_EQ(paintsOver(view, cycle), 0);
}
