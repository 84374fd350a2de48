// The floating share bar while the main window changes state: it leaves the
// screen while the call is full screen and comes back where it was, expanded
// or collapsed as it was, when full screen ends; minimising the main window
// leaves it up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include <functional>
#include <memory>

#include "SupportExpendManager.h"
#include "SupportSuspendingWindowController.h"
#include "ZRCallBridge.h"
#include "ZRCallManagerDataSource.h"
#include "qt_pump.h"

namespace
{
struct CallDouble
{
    CallDouble()
    {
        saved = ZRCallBridge::shared();
        ZRCallBridge& b = ZRCallBridge::shared();
        b.mute = [] { return true; };
        b.umute = [] { return true; };
        b.muteVideo = [] { return true; };
        b.unmuteVideo = [] { return true; };
        ZRCallManagerDataSource::getInstance().reset();
    }
    ~CallDouble()
    {
        ZRCallBridge::shared() = saved;
        ZRCallManagerDataSource::getInstance().reset();
    }
    ZRCallBridge saved;
};

void toggle(ZRSwitchButton* button)
{
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(button, &enter);
    QTest::mouseClick(button, Qt::LeftButton);
}
} // namespace

TEST(ShareBarWindowStates, FullScreenTakesTheBarAwayAndBringsItBackAsItWas)
{
    const struct
    {
        const char* name;
        bool collapsed;
    } rows[] = {{"expanded", false}, {"collapsed", true}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        CallDouble core;
        auto bar = std::make_unique<SupportSuspendingWindowController>();
        bar->showWindow();
        QWidget* w = bar->window();
        ASSERT_TRUE(QT_PUMP_UNTIL(w->isVisible()));
        if (r.collapsed)
        {
            toggle(bar->switchBar()->arrowsButton());
            ASSERT_TRUE(QT_PUMP_UNTIL(w->height() == SuspendingOnOrOffViewController::kHeight));
        }
        const QRect before = w->geometry();
        ZRCallManagerDataSource& calls = ZRCallManagerDataSource::getInstance();

        calls.setEnterFullScream(true);
        EXPECT_TRUE(QT_PUMP_UNTIL(!w->isVisible())) << "gone while the call is full screen";

        calls.setEnterFullScream(false);
        ASSERT_TRUE(QT_PUMP_UNTIL(w->isVisible()));
        EXPECT_DOUBLE_EQ(w->windowOpacity(), 1.0);
        EXPECT_TRUE(QT_PUMP_UNTIL(w->geometry() == before))
            << w->geometry().x() << "," << w->geometry().y() << " " << w->width() << "x" << w->height();

        // Minimising the main window is not full screen: the bar stays.
        calls.mainWindowWillMinrize();
        pumpPending();
        EXPECT_TRUE(w->isVisible());
        bar.reset();
        pumpPending();
    }
}
