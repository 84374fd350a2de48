#pragma once
// Bounded waits that run the Qt event loop between polls.
#include <QCoreApplication>
#include <QEventLoop>

#include "wait_until.h"

#define QT_PUMP_UNTIL(cond)                                                                                  \
    ::testSupport::waitUntil(#cond, [&] { return static_cast<bool>(cond); },                                  \
                             [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); })

inline void pumpPending()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}
