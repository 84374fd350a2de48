#include "SoftwareWatchDog.h"

#include <mutex>

#include "HardwareStub.h"
#include "_chMisc.h"
#include "zizReport.h"

#define szWatchDogModule "base/core/lib/UtilityLib/SoftwareWatchDog"

namespace
{
const uint64_t tickNever = UINT64_MAX;

// Seconds from now to the deadline, rounded up, at least 1.
int secondsUntil(uint64_t tickDeadline, uint64_t tickNow)
{
    const int32_t nMilliseconds = static_cast<int32_t>(tickDeadline - tickNow);
    const int nSeconds = nMilliseconds <= 0 ? 0 : (nMilliseconds - 1) / 1000 + 1;
    return nSeconds < 1 ? 1 : nSeconds;
}

struct processDogs
{
    std::mutex mutex;
    dogDeadlineList list;
};

processDogs& dogList()
{
    static processDogs s_dogs;
    return s_dogs;
}

void applyStep(const dogHardwareStep& step)
{
    if (step.eAction == dogHardwareStep::stepFeed)
        hwFeedDog(step.nSeconds);
    else if (step.eAction == dogHardwareStep::stepClose)
        hwCloseDog();
}
} // namespace

uint64_t dogDeadlineList::deadlineOf(const chConstStringT<char>& strName) const
{
    for (int i = 0; i < m_listDogs.size(); ++i)
    {
        if (m_listDogs[i].strName == strName)
            return m_listDogs[i].tickDeadline;
    }
    return 0;
}

dogHardwareStep dogDeadlineList::feed(const chConstStringT<char>& strName, uint64_t tickNow, int nMilliseconds)
{
    const uint64_t tickDeadline = tickNow + static_cast<uint64_t>(nMilliseconds);
    uint64_t tickOldEarliest = tickNever;
    uint64_t tickNewEarliest = tickDeadline;
    bool bFound = false;
    for (int i = 0; i < m_listDogs.size(); ++i)
    {
        dogEntry& entry = m_listDogs[i];
        if (entry.tickDeadline < tickOldEarliest)
            tickOldEarliest = entry.tickDeadline;
        if (entry.strName == strName)
        {
            entry.tickDeadline = tickDeadline;
            bFound = true;
        }
        else if (entry.tickDeadline < tickNewEarliest)
            tickNewEarliest = entry.tickDeadline;
    }
    if (!bFound)
    {
        dogEntry* pEntry = m_listDogs.alloc_push_back();
        if (pEntry)
        {
            pEntry->strName = strName;
            pEntry->tickDeadline = tickDeadline;
        }
    }
    dogHardwareStep step;
    if (tickNewEarliest != tickOldEarliest)
    {
        step.eAction = dogHardwareStep::stepFeed;
        step.nSeconds = secondsUntil(tickNewEarliest, tickNow);
    }
    step.bOldDeadlinePassed = tickOldEarliest <= tickNow;
    return step;
}

dogHardwareStep dogDeadlineList::clear(const chConstStringT<char>& strName, uint64_t tickNow)
{
    uint64_t tickOldEarliest = tickNever;
    uint64_t tickOthersEarliest = tickNever;
    uint64_t tickRemoved = tickNever;
    bool bRemoved = false;
    for (int i = 0; i < m_listDogs.size();)
    {
        const dogEntry& entry = m_listDogs[i];
        if (entry.tickDeadline < tickOldEarliest)
            tickOldEarliest = entry.tickDeadline;
        if (!bRemoved && entry.strName == strName)
        {
            tickRemoved = entry.tickDeadline;
            bRemoved = true;
            m_listDogs.erase(i);
            continue;
        }
        if (entry.tickDeadline < tickOthersEarliest)
            tickOthersEarliest = entry.tickDeadline;
        ++i;
    }
    dogHardwareStep step;
    if (bRemoved)
    {
        if (m_listDogs.empty())
            step.eAction = dogHardwareStep::stepClose;
        else if (tickRemoved < tickOthersEarliest)
        {
            step.eAction = dogHardwareStep::stepFeed;
            step.nSeconds = secondsUntil(tickOthersEarliest, tickNow);
        }
    }
    step.bOldDeadlinePassed = tickOldEarliest <= tickNow;
    return step;
}

void watchdog_feedDog(const chConstStringT<char>& strName, int nMilliseconds)
{
    chASSERT_AT(szWatchDogModule, nMilliseconds > 0);
    const uint64_t tickNow = zizGetTickCount();
    processDogs& dogs = dogList();
    dogHardwareStep step;
    {
        std::lock_guard<std::mutex> lock(dogs.mutex);
        step = dogs.list.feed(strName, tickNow, nMilliseconds);
        applyStep(step);
    }
    if (step.bOldDeadlinePassed)
        zizWarningMessage(szWatchDogModule, __LINE__, "oldDeadTick > now");
}

void watchdog_clearDog(const chConstStringT<char>& strName)
{
    const uint64_t tickNow = zizGetTickCount();
    processDogs& dogs = dogList();
    dogHardwareStep step;
    {
        std::lock_guard<std::mutex> lock(dogs.mutex);
        step = dogs.list.clear(strName, tickNow);
        applyStep(step);
    }
    if (step.bOldDeadlinePassed)
        zizWarningMessage(szWatchDogModule, __LINE__, "oldDeadTick > now");
}
