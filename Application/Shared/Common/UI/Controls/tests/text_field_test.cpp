// Floating full-text label, the input field with its formatter and delegate,
// and the password field.
#include "ZRSecureTextField.h"
#include "ZRTextField.h"
#include "controls_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QTest>

using namespace controlsTest;

TEST(FloatingLabel, FrameSitsOnTheTargetRaisedBySevenPoints)
{
    struct Case
    {
        QRectF target;
        qreal windowHeight;
        QSizeF measured;
        QRectF label;
    } cases[] = {
        // Bottom of the label 7 above the target's bottom (y-up +7).
        {{10, 50, 100, 20}, 400, {180, 18}, {10, 45, 185, 18}},
        {{0, 0, 50, 30}, 100, {300, 40}, {0, -17, 305, 40}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target.y());
        EXPECT_EQ(floatingLabelFrame(c.target, c.windowHeight, c.measured), c.label);
    }
}

namespace
{
class FloatingLabelTest : public ControlsTest
{
protected:
    void SetUp() override
    {
        ControlsTest::SetUp();
        window.resize(400, 200);
        field = new ZRFloatabilityTextField(&window);
        field->setGeometry(20, 40, 60, 24);
        field->setText(QStringLiteral("a rather long name that is cut at the tail"));
        window.show();
    }
    void TearDown() override
    {
        FloatabilityView::closeWithTarget(FloatabilityView::getInstance().target(), false);
        ControlsTest::TearDown();
    }
    void enter(QWidget* w)
    {
        QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(w, &event);
    }
    void leave(QWidget* w)
    {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(w, &event);
    }
    QLabel* label() const { return FloatabilityView::getInstance().textField(); }
    QWidget window;
    ZRFloatabilityTextField* field = nullptr;
};
}  // namespace

TEST_F(FloatingLabelTest, ShownAfterOneSecondAndClosedAfterFive)
{
    enter(field);
    EXPECT_EQ(label(), nullptr);
    ASSERT_TRUE(timers.fire(FloatabilityView::kShowDelayMs));
    ASSERT_NE(label(), nullptr);
    EXPECT_EQ(label()->text(), field->text());
    EXPECT_EQ(label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(label()->parentWidget(), &window);
    EXPECT_EQ(label()->x(), 20);
    savePicture(window, QStringLiteral("floating_label"));
    ASSERT_TRUE(timers.fire(FloatabilityView::kStayMs));
    EXPECT_EQ(label(), nullptr) << "gone after 5 s even with the pointer still there";
}

TEST_F(FloatingLabelTest, LeavingEarlyShowsNothingAndFittingTextNeverShows)
{
    enter(field);
    leave(field);
    EXPECT_FALSE(timers.pending(FloatabilityView::kShowDelayMs));
    EXPECT_EQ(label(), nullptr);

    field->setText(QStringLiteral("ok"));
    enter(field);
    EXPECT_EQ(timers.count(), 0u) << "the text fits: no label is scheduled";
    field->setText(QString());
    enter(field);
    EXPECT_EQ(timers.count(), 0u);
}

TEST_F(FloatingLabelTest, FadingInLabelGoesAtOnceOnExit)
{
    deferAnimations = true;
    enter(field);
    ASSERT_TRUE(timers.fire(FloatabilityView::kShowDelayMs));
    ASSERT_NE(label(), nullptr);
    leave(field);   // the fade-in has not finished: alpha below 1
    EXPECT_EQ(label(), nullptr);
    finishAnimations();
}

TEST_F(FloatingLabelTest, TypingReplacesTheLabelAndHidingRemovesIt)
{
    enter(field);
    ASSERT_TRUE(timers.fire(FloatabilityView::kShowDelayMs));
    ASSERT_NE(label(), nullptr);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral(" and more"));
    ASSERT_NE(label(), nullptr);
    EXPECT_TRUE(label()->text().endsWith(QStringLiteral(" and more")));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("x"));
    EXPECT_EQ(label(), nullptr) << "the new text fits";

    field->setText(QStringLiteral("a rather long name that is cut at the tail"));
    enter(field);
    ASSERT_TRUE(timers.fire(FloatabilityView::kShowDelayMs));
    auto* other = new ZRFloatabilityTextField(&window);
    other->hide();   // another view's hide leaves the label alone
    EXPECT_NE(label(), nullptr);
    field->hide();
    EXPECT_EQ(label(), nullptr);
}

TEST_F(FloatingLabelTest, SwitchedOffFieldShowsNothing)
{
    field->setOpenFloatability(false);
    enter(field);
    EXPECT_EQ(timers.count(), 0u);
}

namespace
{
// A delegate that records its questions and answers as configured.
struct Delegate : ZRTextFieldDelegate
{
    std::optional<bool> shouldChange, shouldChangeRange, shouldClear, shouldBegin;
    QStringList calls;
    QList<ZRTextRange> ranges;
    QStringList replacements;
    int keyEvents = 0;
    QList<int> keys;

    std::optional<bool> textFieldShouldBeginEditing(QLineEdit*) override
    {
        calls << "shouldBegin";
        return shouldBegin;
    }
    void textFieldDidBeginEditing(QLineEdit*) override { calls << "didBegin"; }
    void textFieldDidEndEditing(QLineEdit*) override { calls << "didEnd"; }
    std::optional<bool> textFieldShouldChange(QLineEdit*, const QString&) override
    {
        calls << "shouldChange";
        return shouldChange;
    }
    std::optional<bool> textFieldShouldChangeCharactersInRange(QLineEdit*, ZRTextRange range, const QString& text) override
    {
        calls << "shouldChangeRange";
        ranges << range;
        replacements << text;
        return shouldChangeRange;
    }
    std::optional<bool> textFieldShouldClear(QLineEdit*) override
    {
        calls << "shouldClear";
        return shouldClear;
    }
    void textFieldTextDidChange(QLineEdit*, const QString&) override { calls << "didChange"; }
    void textFieldKeyboardEvent(QLineEdit*, const QString&, const QKeyEvent& event) override
    {
        ++keyEvents;
        keys << event.key();
    }
};
}  // namespace

TEST(InputFormatter, ReplacementTextOfAnEdit)
{
    struct Case
    {
        const char* what;
        QString proposed;
        ZRTextRange proposedSel;
        QString current;
        ZRTextRange previousSel;
        QString replacement;
    } cases[] = {
        {"typed at the end", "abcd", {4, 0}, "abc", {3, 0}, "d"},
        {"typed in the middle", "abXc", {3, 0}, "abc", {2, 0}, "X"},
        {"backspace", "ab", {2, 0}, "abc", {3, 0}, "b"},   // the character before the caret, as described
        {"forward delete", "ac", {1, 0}, "abc", {1, 0}, ""},
        {"first character deleted", "bc", {0, 0}, "abc", {1, 0}, ""},
        {"selection replaced", "X", {1, 0}, "abc", {0, 3}, "X"},
        {"proposed selection", "abcd", {2, 2}, "ab", {2, 0}, "bc"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(formatterReplacementText(c.proposed, c.proposedSel, c.current, c.previousSel), c.replacement);
    }
}

TEST(TextField, DelegateDecidesEveryEdit)
{
    QWidget window;
    auto* field = new ZRTextField(&window);
    window.show();
    field->setStringValue(QStringLiteral("abc"));
    field->QWidget::setFocus();
    field->setCursorPosition(3);
    Delegate delegate;
    field->setDelegate(&delegate);

    QTest::keyClick(field, Qt::Key_D);
    EXPECT_EQ(field->text(), QStringLiteral("abcd"));
    ASSERT_EQ(delegate.ranges.size(), 1);
    EXPECT_EQ(delegate.ranges[0], (ZRTextRange{3, 0}));
    EXPECT_EQ(delegate.replacements[0], QStringLiteral("d"));
    EXPECT_EQ(delegate.calls.mid(0, 4), (QStringList{"shouldBegin", "didBegin", "shouldChange", "shouldChangeRange"}));
    EXPECT_TRUE(delegate.calls.contains(QStringLiteral("didChange")));

    delegate.shouldChange = false;
    delegate.calls.clear();
    QTest::keyClick(field, Qt::Key_E);
    EXPECT_EQ(field->text(), QStringLiteral("abcd")) << "refused edits leave the text";
    EXPECT_FALSE(delegate.calls.contains(QStringLiteral("shouldChangeRange")));

    delegate.shouldChange.reset();
    delegate.shouldChangeRange = false;
    QTest::keyClick(field, Qt::Key_E);
    EXPECT_EQ(field->text(), QStringLiteral("abcd"));

    // Selecting everything and typing asks the range question; the clear
    // question only when that one is missing.
    delegate.shouldChangeRange.reset();
    struct NoRange : Delegate
    {
        std::optional<bool> textFieldShouldChangeCharactersInRange(QLineEdit*, ZRTextRange, const QString&) override
        {
            return std::nullopt;
        }
    } noRange;
    noRange.shouldClear = false;
    field->setDelegate(&noRange);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Z);
    EXPECT_EQ(field->text(), QStringLiteral("abcd"));
    EXPECT_TRUE(noRange.calls.contains(QStringLiteral("shouldClear")));
}

TEST(TextField, WithoutDelegateEveryEditIsAccepted)
{
    QWidget window;
    auto* field = new ZRTextField(&window);
    window.show();
    field->QWidget::setFocus();
    QTest::keyClicks(field, QStringLiteral("hello"));
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QStringLiteral("hell"));
}

TEST(TextField, BorderLooks)
{
    QWidget window;
    window.resize(200, 40);
    auto* field = new ZRTextField(&window);
    field->setGeometry(10, 5, 150, 28);
    window.show();
    struct Step
    {
        const char* what;
        std::function<void()> act;
        QColor border;
    } steps[] = {
        {"normal", [] {}, zrcontrols::defaultBorderColor()},
        {"focused", [field] { field->setFocusFlag(true); }, zrcontrols::highLightGreenColor()},
        {"error over focus", [field] { field->showAlterBorder(true); }, zrcontrols::platformRedColor()},
        {"disabled clears both", [field] { field->setEnabled(false); }, zrcontrols::defaultBorderColor()},
        {"no border", [field] { field->setEnabled(true); field->setDrawBorder(false); }, QColor()},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(field->currentBorderColor(), step.border);
    }
    field->setDrawBorder(true);
    field->showAlterBorder(true);
    const QImage img = grabImage(*field);
    EXPECT_TRUE(near(img.pixel(0, 14), Qt::red, 30)) << "the error border is drawn inside the bounds";
    EXPECT_TRUE(field->isReadOnly() == false);
    field->setEnabled(false);
    EXPECT_TRUE(field->isReadOnly());
    savePicture(window, QStringLiteral("text_field_disabled"));
}

TEST(TextField, KeyHookSeesKeysElsewhereButNeverPasswordKeys)
{
    QWidget window;
    window.resize(300, 100);
    auto* field = new ZRTextField(&window);
    auto* other = new QLineEdit(&window);
    auto* password = new ZRSecureTextField(&window);
    field->setGeometry(0, 0, 100, 24);
    other->setGeometry(0, 30, 100, 24);
    password->setGeometry(0, 60, 100, 24);
    window.show();
    QApplication::setActiveWindow(&window);
    Delegate delegate;
    field->setDelegate(&delegate);

    other->setFocus();
    QTest::keyClick(other, Qt::Key_5);
    EXPECT_EQ(delegate.keyEvents, 2) << "press and release typed into another field";
    EXPECT_EQ(other->text(), QStringLiteral("5")) << "and the key still reaches its own target";

    password->setFocus();
    QTest::keyClicks(password, QStringLiteral("s3cret"));
    EXPECT_EQ(delegate.keyEvents, 2) << "keys typed into a password field are never seen";
    EXPECT_EQ(password->text(), QStringLiteral("s3cret"));

    field->hide();
    other->setFocus();
    QTest::keyClick(other, Qt::Key_6);
    EXPECT_EQ(delegate.keyEvents, 2) << "a hidden field's hook does not act";
}

TEST(TextField, KeyUpCallbackTakesEveryRelease)
{
    QWidget window;
    auto* field = new ZRTextField(&window);
    window.show();
    field->QWidget::setFocus();
    int releases = 0;
    field->handlekKeyboardEvent([&releases](const QKeyEvent& event) {
        if (event.key() == Qt::Key_Tab || event.key() == Qt::Key_A)
            ++releases;
    });
    QTest::keyRelease(field, Qt::Key_A);
    QTest::keyRelease(field, Qt::Key_A);
    EXPECT_EQ(releases, 2);
}

TEST(TextFieldView, FrameIsGreyOrGreen)
{
    ZRTextFieldView view;
    view.resize(160, 30);
    view.setEnabled(true);
    EXPECT_EQ(view.frameColor(), QColor(Qt::gray));
    view.setHighlighted(true);
    EXPECT_EQ(view.frameColor(), zrcontrols::highLightGreenColor());
    const QImage img = grabImage(view);
    EXPECT_TRUE(near(img.pixel(80, 0), zrcontrols::highLightGreenColor(), 30));
    EXPECT_EQ(view.textField()->geometry(), QRect(4, 1, 152, 28));
}

TEST(SecureTextField, HidesTypingAndKeepsTheDelegateQuestions)
{
    QWidget window;
    auto* field = new ZRSecureTextField(&window);
    window.show();
    Delegate delegate;
    field->setDelegate(&delegate);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("pw"));
    EXPECT_EQ(field->text(), QStringLiteral("pw"));
    EXPECT_EQ(field->displayText(), QString(2, QChar(char16_t(field->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter)))));
    EXPECT_TRUE(delegate.calls.contains(QStringLiteral("shouldChangeRange")));
    EXPECT_TRUE(delegate.calls.contains(QStringLiteral("didChange")));
    EXPECT_EQ(delegate.keyEvents, 0);
    delegate.shouldChange = false;
    QTest::keyClick(field, Qt::Key_X);
    EXPECT_EQ(field->text(), QStringLiteral("pw")) << "a refused edit leaves the secret as it was";
}

TEST(SecureTextField, ErrorBorderIsStoredAndClearedWhenFocusLeaves)
{
    QWidget window;
    auto* field = new ZRSecureTextField(&window);
    auto* next = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_TRUE(field->focus());
    field->showAlterBorder(true);
    EXPECT_EQ(field->currentBorderColor(), zrcontrols::platformRedColor());
    next->setFocus();
    EXPECT_FALSE(field->hasFocus());
    EXPECT_FALSE(field->focus());
    EXPECT_FALSE(field->alterBorder());
    EXPECT_EQ(field->currentBorderColor(), zrcontrols::defaultBorderColor()) << "editing ended: normal border";
    field->setEnabled(false);
    field->showAlterBorder(true);
    EXPECT_TRUE(field->alterBorder()) << "a disabled secure field keeps its flags";
}
