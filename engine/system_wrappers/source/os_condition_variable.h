// Condition variables of the WebRTC-style layer. They sleep on a critical
// section made by CriticalSectionWrapper::CreateCriticalSection, held once.
#pragma once

#include "sysbase_export.h"

namespace webrtc
{

class CriticalSectionWrapper;

class SYSBASE_API ConditionVariableWrapper
{
public:
    virtual ~ConditionVariableWrapper() = default;

    // A new condition variable, or null.
    static ConditionVariableWrapper* CreateConditionVariable();

    virtual void SleepCS(CriticalSectionWrapper& crit_sect) = 0;
    // False on timeout; 0xFFFFFFFF waits without limit.
    virtual bool SleepCS(CriticalSectionWrapper& crit_sect, unsigned long max_time_ms) = 0;
    virtual void Wake() = 0;
    virtual void WakeAll() = 0;
};

} // namespace webrtc
