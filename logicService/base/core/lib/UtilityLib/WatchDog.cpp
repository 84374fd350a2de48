#include "WatchDog.h"

#include "SoftwareWatchDog.h"
#include "ZIZRegistryApi.h"
#include "zizReport.h"

#define szWatchDogHandlerModule "base/core/lib/UtilityLib/WatchDog"

WatchDog::~WatchDog()
{
    if (m_timerFeed.IsTimerRuning())
    {
        m_timerFeed.KillTimer();
        watchdog_clearDog(m_strName);
    }
}

bool WatchDog::OpenWatchDog(const chConstStringT<char>& strName, int nTimeout)
{
    chASSERT_AT(szWatchDogHandlerModule, nTimeout > 2000);
    m_strName = strName;
    m_nTimeout = nTimeout;
    if (zizGetRegistryInt("/config/system.ini", "WatchDog", "bEnable", 0) == 0)
        return false;
    hostCurrentTask();
    m_timerFeed.SetTimer(nTimeout - 1000, this, static_cast<msgMethod>(&WatchDog::OnTimerToFeedDog));
    return true;
}

void WatchDog::CloseWatchDog()
{
    if (!m_timerFeed.IsTimerRuning())
        return;
    watchdog_clearDog(m_strName);
    m_timerFeed.KillTimer();
}

bool WatchDog::OnTimerToFeedDog(msgObject&)
{
    watchdog_feedDog(m_strName, m_nTimeout);
    return true;
}
