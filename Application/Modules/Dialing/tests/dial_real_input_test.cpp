// Real keys and clicks on the dial page: a private Xvfb with openbox, driven
// by xdotool. Pad clicks and keys typed on the keyboard meet in the number
// field, the typed key lights its pad key, and the call button calls the
// number; the search list follows every key.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <string>

#include "ZRButton.h"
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
