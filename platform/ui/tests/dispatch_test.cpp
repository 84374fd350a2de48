#include "ui/dispatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <atomic>
#include <thread>

#include "qt_pump.h"

namespace
{
TEST(Dispatch, MainThreadCallsFromAnyThreadRunOnTheMainThread)
{
    EXPECT_TRUE(ui::isMainThread());
    std::atomic<bool> workerSaysMain{true};
    bool ranOnMain = false;
    std::thread worker([&] {
        workerSaysMain = ui::isMainThread();
        ui::runOnMainThread([&] { ranOnMain = ui::isMainThread(); });
    });
    worker.join();
    EXPECT_FALSE(workerSaysMain);
    ASSERT_TRUE(QT_PUMP_UNTIL(ranOnMain));
}

namespace
{
// Counts the timer events the thread takes.
class TimerEvents : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Timer;
        return false;
    }
};
} // namespace

// A call whose context is gone is dropped, and its timer went with the
// context: it wakes the thread no more (only the kept call's timer fires).
TEST(Dispatch, DelayedCallIsDroppedWhenItsContextIsGone)
{
    int kept = 0, dropped = 0;
    QObject keep;
    auto* gone = new QObject;
    TimerEvents timers;
    QCoreApplication::instance()->installEventFilter(&timers);
    ui::runAfter(50, &keep, [&] { ++kept; });
    ui::runAfter(1, gone, [&] { ++dropped; });
    delete gone;
    ASSERT_TRUE(QT_PUMP_UNTIL(kept == 1));
    pumpPending();
    QCoreApplication::instance()->removeEventFilter(&timers);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(timers.count, 1);
}

TEST(Dispatch, BackgroundWorkRunsOffTheMainThread)
{
    std::atomic<int> state{0}; // 1 main, 2 background
    ui::runInBackground([&] { state = ui::isMainThread() ? 1 : 2; });
    ASSERT_TRUE(QT_PUMP_UNTIL(state != 0));
    EXPECT_EQ(state, 2);
}
} // namespace
