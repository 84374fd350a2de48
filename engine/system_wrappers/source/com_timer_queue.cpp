#include "com_timer_queue.h"

#include "com_defines.h"
#include "com_trace.h"

TimerQueueBase::TimerQueueBase(IObserver* observer, ITimerClock* clock)
    : m_pObserver(observer), m_pClock(clock)
{
}

ComTimeValueType TimerQueueBase::Now()
{
    return m_pClock != nullptr ? m_pClock->Now() : ComTimeValueType::GetMonotonicTime();
}

long TimerQueueBase::ScheduleTimer(ITimerHandler* aEh, void* arg, const ComTimeValueType& aInterval,
                                   unsigned long aCount)
{
    COM_ASSERTE_RETURN(aEh, COM_ERROR_FAILURE);
    COM_ASSERTE_RETURN(aInterval > ComTimeValueType::s_tvZero || aCount == 1, COM_ERROR_FAILURE);

    ComTimeValueType earliest;
    const bool wasEmpty = m_pObserver != nullptr && GetEarliestTime_l(earliest) != 0 && m_Deferred.empty();

    CNode node;
    node.m_pEh = aEh;
    node.m_pArg = arg;
    node.m_tvExpired = Now() + aInterval;
    node.m_tvInterval = aInterval;
    node.m_dwCount = aCount == 0 ? -1 : static_cast<long long>(aCount);

    if (m_bInCheck)
    {
        // Scheduled from a handler: kept aside until the check ends, so that
        // a due timer re-armed by its own handler cannot run the check for ever.
        EraseNode_l(aEh);
        m_Deferred.remove_if([aEh](const CNode& n) { return n.m_pEh == aEh; });
        m_Deferred.push_back(node);
    }
    else
    {
        PushNode_l(node);
    }

    if (wasEmpty)
        m_pObserver->OnObserve("TimerQueue", nullptr, this);
    return COM_OK;
}

long TimerQueueBase::CancelTimer(ITimerHandler* aEh)
{
    COM_ASSERTE_RETURN(aEh, COM_ERROR_FAILURE);
    const size_t deferred = m_Deferred.size();
    m_Deferred.remove_if([aEh](const CNode& n) { return n.m_pEh == aEh; });
    const bool removed = EraseNode_l(aEh) == 0;
    return removed || m_Deferred.size() != deferred ? COM_OK : COM_ERROR_FAILURE;
}

unsigned int TimerQueueBase::CheckExpire(ComTimeValueType* wait)
{
    const ComTimeValueType now = Now();
    unsigned int count = 0;
    m_bInCheck = true;
    for (;;)
    {
        ComTimeValueType earliest;
        if (GetEarliestTime_l(earliest) != 0 || earliest > now)
            break;
        CNode node;
        const int nRet = PopFirstNode_l(node);
        if (nRet != 0)
        {
            COM_ASSERTE(nRet == 0);
            break;
        }
        if (node.m_dwCount != -1)
            --node.m_dwCount;
        if (node.m_dwCount != 0 && node.m_tvInterval > ComTimeValueType::s_tvZero)
        {
            // Missed periods are skipped, not caught up.
            do
            {
                node.m_tvExpired += node.m_tvInterval;
            } while (!(node.m_tvExpired > now));
            RePushNode_l(node);
        }
        node.m_pEh->OnTimeout(now, node.m_pArg);
        ++count;
    }
    m_bInCheck = false;
    while (!m_Deferred.empty())
    {
        PushNode_l(m_Deferred.front());
        m_Deferred.pop_front();
    }

    if (wait != nullptr)
    {
        ComTimeValueType earliest;
        if (GetEarliestTime_l(earliest) != 0)
            *wait = ComTimeValueType::s_tvMax;
        else if (earliest > now)
            *wait = earliest - now;
        else
            *wait = ComTimeValueType::s_tvZero;
    }
    return count;
}

ComTimeValueType TimerQueueBase::GetEarliestTime()
{
    ComTimeValueType earliest;
    if (GetEarliestTime_l(earliest) != 0)
        return ComTimeValueType::s_tvMax;
    return earliest;
}

TimerQueueOrderedList::TimerQueueOrderedList(IObserver* observer, ITimerClock* clock)
    : TimerQueueBase(observer, clock)
{
}

int TimerQueueOrderedList::PushNode_l(const CNode& node)
{
    bool bFoundEqual = false;
    bool bInserted = false;
    for (auto it = m_Nodes.begin(); it != m_Nodes.end();)
    {
        if (it->m_pEh == node.m_pEh)
        {
            COM_ASSERTE(!bFoundEqual);
            bFoundEqual = true;
            it = m_Nodes.erase(it);
            if (bInserted)
                break;
            continue;
        }
        if (!bInserted && it->m_tvExpired >= node.m_tvExpired)
        {
            m_Nodes.insert(it, node);
            bInserted = true;
            if (bFoundEqual)
                break;
        }
        ++it;
    }
    if (!bInserted)
        m_Nodes.push_back(node);
    return bFoundEqual ? 1 : 0;
}

int TimerQueueOrderedList::EraseNode_l(ITimerHandler* handler)
{
    for (auto it = m_Nodes.begin(); it != m_Nodes.end(); ++it)
    {
        if (it->m_pEh == handler)
        {
            m_Nodes.erase(it);
            return 0;
        }
    }
    return 1;
}

int TimerQueueOrderedList::RePushNode_l(const CNode& node)
{
    auto it = m_Nodes.begin();
    while (it != m_Nodes.end() && !(it->m_tvExpired >= node.m_tvExpired))
        ++it;
    m_Nodes.insert(it, node);
    return 0;
}

int TimerQueueOrderedList::PopFirstNode_l(CNode& node)
{
    COM_ASSERTE_RETURN(!m_Nodes.empty(), -1);
    node = m_Nodes.front();
    m_Nodes.pop_front();
    return 0;
}

int TimerQueueOrderedList::GetEarliestTime_l(ComTimeValueType& time)
{
    if (m_Nodes.empty())
        return -1;
    time = m_Nodes.front().m_tvExpired;
    return 0;
}
