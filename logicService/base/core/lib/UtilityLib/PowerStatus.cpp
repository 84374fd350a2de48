#include "PowerStatus.h"

#include <atomic>
#include <mutex>

#include "HardwareStub.h"
#include "SoftwareWatchDog.h"
#include "_chMsgGroup.h"
#include "_chNamedObject.h"
#include "zizReport.h"

#define szPowerStatusModule "base/core/lib/UtilityLib/PowerStatus"

namespace
{
// The process-wide handle on "powerGroup", opened again when not alive.
struct powerGroupHandle
{
    std::mutex mutex;
    chThreadGroupSnap snap;
};

powerGroupHandle& getPowerGroup()
{
    static powerGroupHandle s_group;
    std::lock_guard<std::mutex> lock(s_group.mutex);
    if (!s_group.snap.IsThreadGroupAlive())
        s_group.snap.OpenThreadGroup("powerGroup");
    return s_group;
}

bool postPower(unsigned int uMessage, int nSize = 0, const void* pData = nullptr)
{
    powerGroupHandle& group = getPowerGroup();
    std::lock_guard<std::mutex> lock(group.mutex);
    return group.snap.PostGroupMessageEx(uMessage, 0, 0, nSize, pData);
}

// Sent to each listener in turn, waiting for each up to nTimeout ms.
bool sendPower(unsigned int uMessage, int nTimeout)
{
    powerGroupHandle& group = getPowerGroup();
    std::lock_guard<std::mutex> lock(group.mutex);
    return group.snap.SendGroupMessageEx(uMessage, 0, 0, 0, nullptr, nTimeout);
}
} // namespace

systemStatus* systemStatus::getInstance()
{
    static std::atomic<systemStatus*> s_pStatus(nullptr);
    if (systemStatus* p = s_pStatus.load(std::memory_order_acquire))
        return p;
    systemStatus* p = uCSystemNamedObjectHelper::GetNamedObject<systemStatus>("systemStatus");
    s_pStatus.store(p, std::memory_order_release);
    return p;
}

void hw_powerSuspend()
{
    systemStatus* pStatus = systemStatus::getInstance();
    if (pStatus->bSuspended)
        return;
    pStatus->bSuspended = true;
    postPower(POWER_MSG_SUSPEND);
}

void hw_powerResume()
{
    systemStatus* pStatus = systemStatus::getInstance();
    if (!pStatus->bSuspended)
        return;
    pStatus->bSuspended = false;
    postPower(POWER_MSG_RESUME);
}

bool hw_isPowerSuspended()
{
    return systemStatus::getInstance()->bSuspended;
}

void hw_powerPrepareResetFactory()
{
    systemStatus* pStatus = systemStatus::getInstance();
    if (pStatus->bResetFactoryPrepared)
        return;
    pStatus->bResetFactoryPrepared = true;
    postPower(POWER_MSG_PREPARE_RESET_FACTORY);
}

void hw_powerCancelResetFactory()
{
    systemStatus* pStatus = systemStatus::getInstance();
    if (!pStatus->bResetFactoryPrepared)
        return;
    pStatus->bResetFactoryPrepared = false;
    postPower(POWER_MSG_CANCEL_RESET_FACTORY);
}

bool hw_isPowerResetingFactory()
{
    return systemStatus::getInstance()->bResetFactoryPrepared;
}

void hw_powerReboot(int nMilliseconds)
{
    sendPower(POWER_MSG_REBOOT, 500);
    if (nMilliseconds <= 0)
        hw_systemReboot();
    else
        watchdog_feedDog("reboot", nMilliseconds);
}

bool hw_powerShutDown()
{
    const bool bSent = sendPower(POWER_MSG_SHUTDOWN, 20);
    hw_systemShutdown();
    return bSent;
}

bool hw_powerUpgrade()
{
    return sendPower(POWER_MSG_UPGRADE, 500);
}

void hw_powerResetToFactory()
{
    sendPower(POWER_MSG_RESET_FACTORY, 20);
    zizWarningMessage(szPowerStatusModule, __LINE__, "not support hw_powerResetToFactory!");
}

void hw_debugStart(const chConstStringT<char>& strText)
{
    systemStatus* pStatus = systemStatus::getInstance();
    if (pStatus->bDebugging)
    {
        zizWarningMessage(szPowerStatusModule, __LINE__, "Do NOT re-enable debug mode");
        return;
    }
    const chReferenceStringT<char> strCopy(strText);
    postPower(POWER_MSG_DEBUG_START, strCopy.length() + 1, strCopy.c_str());
    pStatus->bDebugging = true;
}

void hw_debugStop()
{
    systemStatus* pStatus = systemStatus::getInstance();
    if (!pStatus->bDebugging)
        return;
    sendPower(POWER_MSG_DEBUG_STOP, 200);
    pStatus->bDebugging = false;
}

bool hw_isDebuging()
{
    return systemStatus::getInstance()->bDebugging;
}
