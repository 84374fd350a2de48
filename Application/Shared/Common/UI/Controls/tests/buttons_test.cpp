// Title and switch buttons, check boxes and radio groups, the pop-up card
// background and the activity indicator.
#include "ZRActivityHUD.h"
#include "ZRButtons.h"
#include "ZRCheckBox.h"
#include "ZRPopoverView.h"
#include "controls_test_support.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

using namespace controlsTest;

namespace
{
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
// Pointer events straight to the control, without the window system's own
// enter and leave events.
void press(QWidget* w)
{
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(w, &event);
}
void release(QWidget* w)
{
    QMouseEvent event(QEvent::MouseButtonRelease, QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                      Qt::NoButton, {});
    QApplication::sendEvent(w, &event);
}
QPixmap solid(const QColor& colour, int size = 16)
{
    QPixmap p(size, size);
    p.fill(colour);
    return p;
}
}  // namespace

TEST(TitleButton, LooksFollowThePointerAndReleaseInsideSendsTheAction)
{
    ZRTitleButton button;
    button.resize(120, 32);
    button.setTitle(QStringLiteral("Stop sharing"));
    button.setBackgroundNormalColor(Qt::white);
    button.setBackgroundStayColor(Qt::lightGray);
    button.setBackgroundHighLightColor(Qt::darkGray);
    button.setTitleNormalColor(Qt::black);
    button.setTitleStayColor(Qt::blue);
    button.setTitleHighLightColor(Qt::red);
    button.show();
    QSignalSpy actions(&button, &ZRTitleButton::action);
    struct Step
    {
        const char* what;
        std::function<void()> act;
        QColor background, title;
        int actions;
    } steps[] = {
        {"enter", [&] { enter(&button); }, Qt::lightGray, Qt::blue, 0},
        {"press", [&] { press(&button); }, Qt::darkGray, Qt::red, 0},
        {"release inside", [&] { release(&button); }, Qt::lightGray, Qt::blue, 1},
        {"exit", [&] { leave(&button); }, Qt::white, Qt::black, 1},
        {"press outside", [&] { press(&button); }, Qt::darkGray, Qt::red, 1},
        {"release outside", [&] { release(&button); }, Qt::white, Qt::black, 1},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(button.currentBackgroundColor(), step.background);
        EXPECT_EQ(button.currentTitleColor(), step.title);
        EXPECT_EQ(actions.count(), step.actions);
    }
    EXPECT_EQ(actions.at(0).at(0).value<ZRTitleButton*>(), &button);
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Stop sharing"));
    EXPECT_EQ(button.titleLabel()->textFormat(), Qt::PlainText);
    enter(&button);
    savePicture(button, QStringLiteral("title_button_hover"));
}

TEST(TitleButton, DisabledIgnoresThePointerAndOnlyNormalColoursChangeNothing)
{
    ZRTitleButton button;
    button.setTitleNormalColor(Qt::black);
    button.setBackgroundNormalColor(Qt::white);
    QSignalSpy actions(&button, &ZRTitleButton::action);
    enter(&button);
    press(&button);
    EXPECT_EQ(button.currentBackgroundColor(), QColor(Qt::white)) << "no hover or pressed colours set";
    release(&button);
    EXPECT_EQ(button.currentTitleColor(), QColor(Qt::black));
    EXPECT_EQ(actions.count(), 1);
    button.setEnabled(false);
    leave(&button);
    press(&button);
    release(&button);
    EXPECT_TRUE(button.isEnter()) << "a disabled button keeps its state";
    EXPECT_EQ(actions.count(), 1);
}

TEST(TitleButton, FontBeforeTheLabelExistsHasNoEffect)
{
    ZRTitleButton button;
    QFont big = zrcontrols::boldFontWithSize(30);
    button.setTitleFont(big);
    button.setTitle(QStringLiteral("x"));
    EXPECT_EQ(button.titleLabel()->font().pixelSize(), 12);
    button.setTitleFont(big);
    EXPECT_EQ(button.titleLabel()->font().pixelSize(), 30);
}

TEST(SwitchButton, ClickInsideFlipsTheStateAndShowsTheRestingPictureAfterTheAction)
{
    const QPixmap normal = solid(Qt::red), select = solid(Qt::green), stay = solid(Qt::blue);
    const QPixmap focusNormal = solid(Qt::cyan), focusSelect = solid(Qt::magenta), focusStay = solid(Qt::yellow);
    ZRSwitchButton button;
    button.resize(40, 40);
    button.setAccessibleName(QStringLiteral("Mute"));
    button.setNormalImage(normal);
    button.setSelectImage(select);
    button.setStayImage(stay);
    button.setFocusNormalImage(focusNormal);
    button.setFocusSelectImage(focusSelect);
    button.setFocusStayImage(focusStay);
    // Not shown on screen: only the events sent here reach it.
    std::vector<int> seenStates;
    QObject::connect(&button, &ZRSwitchButton::action, [&](ZRSwitchButton* b) { seenStates.push_back(b->stateType()); });

    enter(&button);
    EXPECT_EQ(button.shownImageKey(), stay.cacheKey());
    press(&button);
    EXPECT_EQ(button.shownImageKey(), select.cacheKey());
    release(&button);
    EXPECT_EQ(seenStates, std::vector<int>{1}) << "the handler reads the flipped state";
    QCoreApplication::processEvents();
    EXPECT_EQ(button.shownImageKey(), focusNormal.cacheKey()) << "resting picture, although the pointer is inside";

    leave(&button);
    press(&button);
    release(&button);
    QCoreApplication::processEvents();
    EXPECT_EQ(button.stateType(), 1) << "a release outside neither flips nor reports";
    EXPECT_EQ(seenStates.size(), 1u);

    button.setStateType(5);
    EXPECT_EQ(button.shownImageKey(), focusNormal.cacheKey()) << "any non-zero state shows the focus pictures";
    enter(&button);
    press(&button);
    release(&button);
    EXPECT_EQ(button.stateType(), 0);
    button.setEnabled(false);
    press(&button);
    release(&button);
    EXPECT_EQ(button.stateType(), 0);
    EXPECT_EQ(seenStates.size(), 2u);
}

TEST(SwitchButton, ImageSizeAppliesOnlyWhenBothSidesAreSet)
{
    ZRSwitchButton button;
    button.setNormalImage(solid(Qt::red, 16));
    button.setImageSize(QSizeF(0, 20));
    EXPECT_EQ(button.shownImageSize(), QSize(16, 16));
    button.setImageSize(QSizeF(24, 20));
    EXPECT_EQ(button.shownImageSize(), QSize(24, 20));
}

TEST(CheckBox, IconsFollowStyleAndFlagAndClicksDoNotFlip)
{
    struct Case
    {
        qint64 style;
        bool checked;
        const char* icon;
    } cases[] = {
        {0, false, "icon_checkBox_nor"}, {0, true, "icon_checkBox_sel"}, {1, false, "icon_radio_nor"},
        {7, true, "icon_radio_sel"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.icon);
        ZRCheckBox box(c.style);
        box.setChecked(c.checked);
        EXPECT_EQ(box.iconName(), QLatin1String(c.icon));
        EXPECT_FALSE(box.iconView()->pixmap().isNull());
    }
    ZRCheckBox box;
    box.setTitle(QStringLiteral("Remember password"));
    box.resize(box.sizeHint());
    box.show();
    QSignalSpy clicks(&box, &QAbstractButton::clicked);
    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(box.checked()) << "only the owner flips it";
    EXPECT_EQ(box.accessibleName(), QStringLiteral("Remember password"));
    EXPECT_EQ(box.titleLabel()->x(), box.iconView()->width() + 2);

    QWidget sheet;
    sheet.resize(220, 60);
    auto* on = new ZRCheckBox(0, &sheet);
    on->setTitle(QStringLiteral("Auto answer"));
    on->setChecked(true);
    on->setGeometry(QRect(QPoint(8, 6), on->sizeHint()));
    auto* radio = new ZRCheckBox(1, &sheet);
    radio->setTitle(QStringLiteral("Log in by PIN"));
    radio->setChecked(true);
    radio->setGeometry(QRect(QPoint(8, 32), radio->sizeHint()));
    const QImage img = grabImage(sheet);
    const int iconTop = (on->height() - 16) / 2;   // the 16-point icon centred on the box's height
    EXPECT_TRUE(near(img.pixel(8 + 3, 6 + iconTop + 12), zrcontrols::highLightGreenColor(), 40)) << "checked box is filled";
    savePicture(sheet, QStringLiteral("check_boxes"));
}

TEST(CheckBox, RadioGroupWalksTheOtherBoxesOfTheSameParent)
{
    QWidget group;
    auto* a = new ZRCheckBox(1, &group);
    auto* b = new ZRCheckBox(1, &group);
    new QWidget(&group);   // not a check box: skipped
    auto* c = new ZRCheckBox(0, &group);
    std::vector<ZRCheckBox*> seen;
    a->enumerateCheckBoxesUsingBlock([&](ZRCheckBox* box, bool&) { seen.push_back(box); });
    EXPECT_EQ(seen, (std::vector<ZRCheckBox*>{b, c})) << "styles are not looked at";
    seen.clear();
    a->enumerateCheckBoxesUsingBlock([&](ZRCheckBox* box, bool& stop) {
        seen.push_back(box);
        stop = true;
    });
    EXPECT_EQ(seen.size(), 1u);
    ZRCheckBox alone;
    bool called = false;
    alone.enumerateCheckBoxesUsingBlock([&](ZRCheckBox*, bool&) { called = true; });
    EXPECT_FALSE(called);

    // The login page's rule: a click turns the clicked one on and the others off.
    a->setChecked(true);
    b->setChecked(true);
    b->enumerateCheckBoxesUsingBlock([](ZRCheckBox* box, bool&) { box->setChecked(false); });
    EXPECT_FALSE(a->checked());
    EXPECT_TRUE(b->checked());
}

namespace
{
class CountingPopover : public ZRPopoverView
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        ZRPopoverView::paintEvent(event);
    }
};
}  // namespace

TEST(PopoverView, WhiteCardWithItsArrowAtTheGivenHeight)
{
    QWidget host;
    host.resize(220, 120);
    host.setStyleSheet(QStringLiteral("background: #404040"));
    auto* card = new CountingPopover;
    card->setParent(&host);
    card->setGeometry(10, 10, 200, 100);
    card->setArrowPositionY(50);
    const QImage img = grabImage(host);
    EXPECT_TRUE(near(img.pixel(10 + 2, 10 + 50), Qt::white, 30)) << "the arrow at mid height";
    EXPECT_FALSE(near(img.pixel(10 + 2, 10 + 90), Qt::white, 30)) << "no arrow lower down";
    EXPECT_TRUE(near(img.pixel(10 + 100, 10 + 50), Qt::white, 5));
    savePicture(host, QStringLiteral("popover"));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 30000));
    QCoreApplication::processEvents();
    const int paints = card->paints;
    card->setArrowPositionY(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(card->paints, paints) << "the same position asks for no redraw";
    EXPECT_EQ(modifyRect(QRectF(1, 2, 3, 4), 1, -1, 2, -2), QRectF(2, 1, 5, 2));
}

class ActivityHudTest : public ControlsTest
{
};

TEST_F(ActivityHudTest, StepsClockwiseAndFadesOutBeforeStopping)
{
    ZRActivityHUD hud;
    hud.resize(40, 40);
    hud.stopAnimation();   // idle: nothing visible changes
    hud.startAnimation();
    EXPECT_TRUE(hud.isAnimating());
    ASSERT_TRUE(timers.pending(ZRActivityHUD::kStepMs));
    const int expected[] = {0, 11, 10, 9};
    for (int fin : expected)
    {
        SCOPED_TRACE(fin);
        ASSERT_TRUE(timers.fire(ZRActivityHUD::kStepMs));
        EXPECT_EQ(hud.position(), fin);
        EXPECT_DOUBLE_EQ(hud.finAlpha(fin), 1.0);
    }
    // Fin 9, lit now, points right (nine twelfths counter-clockwise from up);
    // fin 3 on the left is a faded one.
    const QImage img = grabImage(hud);
    EXPECT_GT(qAlpha(img.pixel(34, 20)), qAlpha(img.pixel(6, 20)) + 60);
    savePicture(hud, QStringLiteral("activity_hud"));
    hud.stopAnimation();
    int steps = 0;
    while (hud.isAnimating() && steps < 100)
    {
        ASSERT_TRUE(timers.fire(ZRActivityHUD::kStepMs));
        ++steps;
    }
    EXPECT_EQ(steps, 12) << "the last lit fin reaches the floor on the 12th step";
    EXPECT_FALSE(timers.pending(ZRActivityHUD::kStepMs));
    for (int i = 0; i < ZRActivityHUD::kFinCount; ++i)
        EXPECT_NEAR(hud.finAlpha(i), ZRActivityHUD::kFloorAlpha, 0.01);
}

TEST_F(ActivityHudTest, StartWhileSpinningDoesNothingAndColourKeepsAlphas)
{
    ZRActivityHUD hud;
    hud.startAnimation();
    timers.fire(ZRActivityHUD::kStepMs);
    hud.startAnimation();
    EXPECT_EQ(timers.count(), 1u);
    EXPECT_EQ(hud.position(), 0);
    const double before = hud.finAlpha(5);
    hud.setColor(Qt::red);
    EXPECT_DOUBLE_EQ(hud.finAlpha(5), before);
    hud.stopAnimation();
    hud.startAnimation();   // fading out: a fresh start
    EXPECT_EQ(hud.position(), 1);
    EXPECT_FALSE(hud.isFadingOut());
}
