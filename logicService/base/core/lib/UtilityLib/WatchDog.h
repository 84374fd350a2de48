#pragma once
// A handler that keeps its own watchdog dog fed from a timer on its thread,
// when system.ini [WatchDog] "bEnable" allows it.
#include "_chThread.h"

class WatchDog : public chMessageHandler
{
public:
    WatchDog() : m_nTimeout(0) {}
    ~WatchDog() override;

    // nTimeout must be above 2000 ms. False (nothing fed) while the watchdog
    // is disabled; otherwise feeds every nTimeout - 1000 ms.
    bool OpenWatchDog(const chConstStringT<char>& strName, int nTimeout);
    void CloseWatchDog();
    bool OnTimerToFeedDog(msgObject& objMessage);

    chThreadTimer m_timerFeed;
    chReferenceStringT<char> m_strName;
    int m_nTimeout;
};
