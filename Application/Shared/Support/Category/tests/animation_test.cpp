// The progress-callback animation and its input cover.
#include "LoginAnimation.h"
#include "gui_test_app.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <vector>

namespace
{
using guiTest::pump;

TEST(LoginAnimation, RunsToExactlyOneThenCompletesOnce)
{
    guiTest::app();
    std::vector<float> frames;
    int completions = 0;
    bool finishedFlag = false;
    QPointer<LoginAnimation> a = LoginAnimation::animationWithDuration(
        0.3f, LoginAnimation::kCurveEaseInOut, [&](float p) { frames.push_back(p); },
        [&](bool finished) {
            ++completions;
            finishedFlag = finished;
        });
    EXPECT_EQ(completions, 0); // returns before the end
    ASSERT_TRUE(testSupport::waitUntil("completed", [&] { return completions > 0; }, pump));
    ASSERT_TRUE(testSupport::waitUntil("freed", [&] { return a.isNull(); }, pump));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), 1.0f);
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_LE(frames[i - 1], frames[i]);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(finishedFlag);
}

TEST(LoginAnimation, ProgressIsTheElapsedFractionNotEased)
{
    guiTest::app();
    std::vector<float> frames;
    QPointer<LoginAnimation> a = LoginAnimation::animationWithDuration(
        10.0f, LoginAnimation::kCurveEaseInOut, [&](float p) { frames.push_back(p); }, [](bool) {});
    ASSERT_TRUE(a);
    a->pause();
    for (int ms : {1000, 2500, 5000, 9000})
    {
        a->setCurrentTime(ms);
        EXPECT_FLOAT_EQ(frames.back(), ms / 10000.0f);
    }
    a->stopAnimation();
}

TEST(LoginAnimation, StoppedHalfWayNeverCompletes)
{
    guiTest::app();
    int completions = 0;
    QPointer<LoginAnimation> a = LoginAnimation::animationWithDuration(
        10.0f, LoginAnimation::kCurveEaseInOut, [](float) {}, [&](bool) { ++completions; });
    a->setCurrentTime(5000);
    a->stopAnimation();
    ASSERT_TRUE(testSupport::waitUntil("freed", [&] { return a.isNull(); }, pump));
    EXPECT_EQ(completions, 0);
}

TEST(LoginAnimation, ZeroDurationCompletesAtOnce)
{
    guiTest::app();
    std::vector<float> frames;
    int completions = 0;
    LoginAnimation::animationWithDuration(
        0.0f, 0, [&](float p) { frames.push_back(p); }, [&](bool) { ++completions; });
    ASSERT_TRUE(testSupport::waitUntil("completed", [&] { return completions == 1; }, pump));
    EXPECT_EQ(frames.back(), 1.0f);
}

TEST(LoginAnimation, CoverSwallowsClicksAndIsLaidOnce)
{
    guiTest::app();
    QWidget window;
    window.resize(200, 100);
    auto* button = new QPushButton(QStringLiteral("beneath"), &window);
    button->setGeometry(10, 10, 100, 40);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy clicks(button, &QPushButton::clicked);

    QPointer<LoginAnimation> a = LoginAnimation::animationWithDuration(
        10.0f, 0, [](float) {}, [](bool) {});
    a->initBackgroundView();
    a->initBackgroundView();
    EXPECT_EQ(window.findChildren<LoginAnimationBackgroundView*>().size(), 1);
    ASSERT_TRUE(a->backgroundView());
    EXPECT_EQ(a->backgroundView()->geometry(), window.rect());

    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(50, 30)); // where the button is
    pump();
    EXPECT_EQ(clicks.count(), 0);

    a->stopAnimation();
    ASSERT_TRUE(testSupport::waitUntil(
        "cover gone", [&] { return window.findChildren<LoginAnimationBackgroundView*>().isEmpty(); }, pump));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(50, 30)); // the same click now reaches it
    pump();
    EXPECT_EQ(clicks.count(), 1);
}
} // namespace
