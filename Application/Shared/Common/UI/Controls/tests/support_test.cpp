// The controls' default timers and animation (Qt's), which the other tests
// replace with manual ones.
#include "ZRControlsSupport.h"
#include "controls_test_support.h"
#include "wait_until.h"

#include <QCoreApplication>

namespace
{
struct Pump
{
    void pumpOnce() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }
};
}  // namespace

TEST(ControlsSupport, QtTimersFireOnceOrRepeatUntilCancelled)
{
    Pump pump;
    zrcontrols::Scheduler& timers = zrcontrols::scheduler();
    int once = 0, repeated = 0, cancelled = 0;
    timers.schedule(0, false, [&once]() { ++once; });
    const int idRepeat = timers.schedule(1, true, [&repeated]() { ++repeated; });
    const int idCancelled = timers.schedule(0, false, [&cancelled]() { ++cancelled; });
    EXPECT_NE(idRepeat, idCancelled);
    timers.cancel(idCancelled);
    ASSERT_TRUE(PUMP_UNTIL(&pump, once == 1 && repeated >= 3));
    timers.cancel(idRepeat);
    const int afterCancel = repeated;
    // A later one-shot fires after anything still queued for the cancelled ones.
    bool marker = false;
    timers.schedule(2, false, [&marker]() { marker = true; });
    ASSERT_TRUE(PUMP_UNTIL(&pump, marker));
    EXPECT_EQ(once, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(repeated, afterCancel);
}

TEST(ControlsSupport, QtAnimationRunsToItsEnd)
{
    Pump pump;
    QObject owner;
    qreal last = -1;
    bool done = false;
    zrcontrols::animate(&owner, 30, [&last](qreal t) { last = t; }, [&done]() { done = true; });
    ASSERT_TRUE(PUMP_UNTIL(&pump, done));
    EXPECT_DOUBLE_EQ(last, 1.0);
}
