// Real keyboard and pointer input: a private Xvfb with openbox, driven by
// xdotool. Keys typed into a password field never reach an input field's key
// hook, and a link wrapped over two lines answers a real click on its second
// line exactly once.
#include "ZRMultiHyperLinkLabel.h"
#include "ZRSecureTextField.h"
#include "ZRTextField.h"
#include "real_input_environment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <string>

using realInput::RealInputEnvironment;
using realInput::run;

namespace
{
[[maybe_unused]] ::testing::Environment* const g_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new RealInputEnvironment("app_controls_input_tests"));

struct Pump
{
    void pumpOnce() { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }
};

bool clickAt(const QPoint& global)
{
    return run({"xdotool", "mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y()), "click", "1"});
}

bool typeText(const std::string& text)
{
    return run({"xdotool", "type", "--delay", "20", text});
}

struct KeyCounter final : ZRTextFieldDelegate
{
    int keyEvents = 0;
    QString seen;
    void textFieldKeyboardEvent(QLineEdit*, const QString&, const QKeyEvent& event) override
    {
        ++keyEvents;
        seen += event.text();
    }
};

// Counts presses that reach it (a marker that earlier input was handled).
class PressCounter final : public QWidget
{
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};
}  // namespace

TEST(RealInput, PasswordKeysNeverReachTheKeyHook)
{
    Pump pump;
    QWidget window;
    window.setWindowTitle(QStringLiteral("keys"));
    window.resize(420, 160);
    auto* field = new ZRTextField(&window);
    auto* other = new QLineEdit(&window);
    auto* password = new ZRSecureTextField(&window);
    field->setGeometry(10, 10, 300, 30);
    other->setGeometry(10, 60, 300, 30);
    password->setGeometry(10, 110, 300, 30);
    KeyCounter hook;
    field->setDelegate(&hook);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));

    ASSERT_TRUE(clickAt(password->mapToGlobal(password->rect().center())));
    ASSERT_TRUE(PUMP_UNTIL(&pump, password->hasFocus()));
    ASSERT_TRUE(typeText("s3cret"));
    ASSERT_TRUE(PUMP_UNTIL(&pump, password->text() == QStringLiteral("s3cret")));
    EXPECT_EQ(hook.keyEvents, 0) << "seen: " << hook.seen.toStdString();

    ASSERT_TRUE(clickAt(other->mapToGlobal(other->rect().center())));
    ASSERT_TRUE(PUMP_UNTIL(&pump, other->hasFocus()));
    ASSERT_TRUE(typeText("ab"));
    ASSERT_TRUE(PUMP_UNTIL(&pump, other->text() == QStringLiteral("ab") && hook.keyEvents >= 4));
    EXPECT_EQ(hook.seen, QStringLiteral("aabb")) << "each key once as pressed and once as released";
}

TEST(RealInput, WrappedLinkAnswersOneClickOnItsSecondLineOnce)
{
    Pump pump;
    QWidget window;
    window.setWindowTitle(QStringLiteral("links"));
    window.resize(300, 200);
    auto* label = new ZRMultiHyperLinkLabel(&window);
    label->setGeometry(10, 10, 150, 80);
    label->setTextColor(Qt::black);
    const QString link = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    label->setStringValue(QStringLiteral("aaaa ") + link);
    int clicks = 0;
    label->addLinkStringValue(link, [&clicks](const QString&) { ++clicks; });
    auto* marker = new PressCounter(&window);
    marker->setGeometry(10, 150, 100, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));

    const QRectF first = label->hyperlinkInfos()[0].rect;
    const QPoint secondLine(20, int(first.bottom() + first.height() / 2));
    ASSERT_TRUE(clickAt(label->mapToGlobal(secondLine)));
    ASSERT_TRUE(PUMP_UNTIL(&pump, clicks >= 1));
    // Input is handled in order: once the marker's press arrived, every event
    // of the link's click has been handled.
    ASSERT_TRUE(clickAt(marker->mapToGlobal(marker->rect().center())));
    ASSERT_TRUE(PUMP_UNTIL(&pump, marker->presses >= 1));
    EXPECT_EQ(clicks, 1);
}
