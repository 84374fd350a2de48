#include "ui/dispatch.h"

#include <gtest/gtest.h>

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

TEST(Dispatch, DelayedCallIsDroppedWhenItsContextIsGone)
{
    int kept = 0, dropped = 0;
    QObject keep;
    auto* gone = new QObject;
    ui::runAfter(1, &keep, [&] { ++kept; });
    ui::runAfter(1, gone, [&] { ++dropped; });
    delete gone;
    ASSERT_TRUE(QT_PUMP_UNTIL(kept == 1));
    pumpPending();
    EXPECT_EQ(dropped, 0);
}

TEST(Dispatch, BackgroundWorkRunsOffTheMainThread)
{
    std::atomic<int> state{0}; // 1 main, 2 background
    ui::runInBackground([&] { state = ui::isMainThread() ? 1 : 2; });
    ASSERT_TRUE(QT_PUMP_UNTIL(state != 0));
    EXPECT_EQ(state, 2);
}
} // namespace
