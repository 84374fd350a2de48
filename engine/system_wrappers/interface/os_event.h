// Events of the WebRTC-style layer: a self-resetting signal with an optional
// timer thread that sets it once or periodically.
#pragma once

#include "sysbase_export.h"

namespace webrtc
{

enum EventTypeWrapper
{
    kEventSignaled = 1,
    kEventError = 2,
    kEventTimeout = 3
};

// Wait time meaning "no limit".
constexpr unsigned long WEBRTC_EVENT_INFINITE = 0xFFFFFFFF;

class SYSBASE_API EventWrapper
{
public:
    virtual ~EventWrapper() = default;

    // A new event in the down state, or null when it cannot be set up.
    static EventWrapper* Create();
    // Not supported: always -1.
    static int KeyPressed();

    // Signals the event and wakes every waiter.
    virtual bool Set() = 0;
    virtual bool Reset() = 0;
    // kEventSignaled, kEventError or kEventTimeout; the event is down afterwards.
    virtual EventTypeWrapper Wait(unsigned long max_time_ms) = 0;
    // Sets the event after ms, once or every ms. False when a periodic timer already runs.
    virtual bool StartTimer(bool periodic, unsigned long time_ms) = 0;
    virtual bool StopTimer() = 0;
};

} // namespace webrtc
