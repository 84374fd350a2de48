// A thread that runs the periodic work of registered modules: it sleeps until
// the earliest module is due (never longer than 100 ms) and runs every due one.
// With no module registered it sleeps until one is.
#pragma once

#include <stdint.h>

#include "sysbase_export.h"

namespace webrtc
{

class SYSBASE_API Module
{
public:
    virtual ~Module() = default;
    // Milliseconds until the module wants to run; 0 or less: due now.
    virtual int32_t TimeUntilNextRun() = 0;
    // Runs the module; the result is not used.
    virtual int32_t RunOnce() = 0;
};

class SYSBASE_API ProcessThread
{
public:
    static ProcessThread* CreateProcessThread();
    // Deletes a process thread (null allowed). Stop it first.
    static void DestroyProcessThread(ProcessThread* module);

    // 0 started, -1 already running.
    virtual int32_t Start() = 0;
    // 0 stopped (or not running), -1 the thread did not end within 10 s.
    virtual int32_t Stop() = 0;
    // 0 added, -1 already registered. Safe from inside a module's run.
    virtual int32_t RegisterModule(const Module* module) = 0;
    // 0 removed, -1 not registered. Safe from inside a module's run: a removed
    // module is not called again, not even later in the same pass.
    virtual int32_t DeRegisterModule(const Module* module) = 0;

protected:
    virtual ~ProcessThread() = default;
};

} // namespace webrtc
