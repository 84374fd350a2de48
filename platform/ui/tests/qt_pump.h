#pragma once
// Bounded waits that run the Qt event loop between polls.
#include <QCoreApplication>
#include <QEventLoop>

#include "wait_until.h"

// One step of a wait on the GUI thread: the pending events are handled, then
// the wait pauses (events that arrive meanwhile wait for the next step, at
// most a millisecond).
inline void qtPumpStep()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ::testSupport::pollPause();
}

#define QT_PUMP_UNTIL(cond)                                                                                  \
    ::testSupport::waitUntil(                                                                                \
        #cond, [&] { return static_cast<bool>(cond); }, qtPumpStep)

inline void pumpPending()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}
