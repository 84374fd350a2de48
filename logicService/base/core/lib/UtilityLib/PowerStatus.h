#pragma once
// The power and debug notices of the hardware layer, sent to the rest of the
// core on the message group "powerGroup", and the state they keep.
#include "_chString.h"

enum
{
    POWER_MSG_SUSPEND = 0xa0001,
    POWER_MSG_RESUME = 0xa0002,
    POWER_MSG_PREPARE_RESET_FACTORY = 0xa0003,
    POWER_MSG_CANCEL_RESET_FACTORY = 0xa0004,
    POWER_MSG_REBOOT = 0xa0005,
    POWER_MSG_SHUTDOWN = 0xa0006,
    POWER_MSG_UPGRADE = 0xa0007,
    POWER_MSG_RESET_FACTORY = 0xa0008,
    POWER_MSG_DEBUG_START = 0xa0009,
    POWER_MSG_DEBUG_STOP = 0xa000a,
};

// The process-wide record "systemStatus", all false at first.
struct systemStatus
{
    bool bSuspended = false;
    bool bResetFactoryPrepared = false;
    bool bDebugging = false;
    static systemStatus* getInstance();
};

void hw_powerSuspend();
void hw_powerResume();
bool hw_isPowerSuspended();
void hw_powerPrepareResetFactory();
void hw_powerCancelResetFactory();
bool hw_isPowerResetingFactory();
// Sends the restart notice; then restarts at once (ms <= 0) or lets the
// watchdog dog "reboot" expire after ms.
void hw_powerReboot(int nMilliseconds);
bool hw_powerShutDown();
bool hw_powerUpgrade();
// Sends the notice; the desktop cannot reset to factory settings, which is
// reported as a warning.
void hw_powerResetToFactory();
void hw_debugStart(const chConstStringT<char>& strText);
void hw_debugStop();
bool hw_isDebuging();
