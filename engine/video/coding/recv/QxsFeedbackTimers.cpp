#include "QxsFeedbackTimers.h"

#include <algorithm>

bool QxsKeyFrameRequestTrigger::Assign(long long now, unsigned long interval)
{
    if (m_ulPending != 0 && now - m_lLast < static_cast<int64_t>(interval))
    {
        ++m_ulPending;
        m_ulInterval = interval;
        return false;
    }
    m_lLast = now;
    m_ulInterval = interval;
    m_ulPending = 1;
    return true;
}

bool QxsKeyFrameRequestTrigger::Askfor(long long now)
{
    if (m_ulPending == 0 || !NextTimeToDo(now))
        return false;
    m_lLast = now;
    if (m_ulPending > 1)
    {
        m_ulPending = 1;
        return true;
    }
    ResetPrivate();
    return false;
}

unsigned long QxsKeyFrameRequestTrigger::NeedWaitMills(unsigned long cap, long long now) const
{
    const uint64_t elapsed = static_cast<uint64_t>(now - m_lLast);
    if (elapsed >= m_ulInterval)
        return cap;
    return static_cast<unsigned long>(std::min<uint64_t>(cap, m_ulInterval - elapsed));
}

bool QxsKeyFrameRequestTrigger::NextTimeToDo(long long now) const
{
    return now - m_lLast >= static_cast<int64_t>(m_ulInterval);
}

void QxsKeyFrameRequestTrigger::ResetByKeyFrame(long long now)
{
    m_lLast = now;
    m_ulPending = 1;
}

void QxsKeyFrameRequestTrigger::ResetByUnaskedKeyFrame()
{
    if (m_ulPending > 1)
        m_ulPending = 1;
}

void QxsAppNetStatisTimer::Start(unsigned long period, long long now)
{
    m_bStarted = true;
    m_ulPeriod = m_ulBasePeriod = period;
    m_lLast = now;
    m_ucUrgentKind = 0;
    m_ulUrgentCount = 0;
}

bool QxsAppNetStatisTimer::IsTrigged(long long now) const
{
    return m_bStarted && NextTimeToDo(now);
}

void QxsAppNetStatisTimer::ResetTimer(long long now)
{
    m_lLast = now;
    m_ucUrgentKind = 0;
    m_ulPeriod = m_ulBasePeriod;
    m_ulUrgentCount = m_ulUrgentCount >= 2 ? 1 : 0;
}

unsigned long QxsAppNetStatisTimer::NeedWaitMills(unsigned long cap, long long now) const
{
    if (!m_bStarted)
        return cap;
    const uint64_t elapsed = static_cast<uint64_t>(now - m_lLast);
    if (elapsed < m_ulPeriod && m_ulPeriod - elapsed <= cap)
        return static_cast<unsigned long>(m_ulPeriod - elapsed);
    return cap;
}

bool QxsAppNetStatisTimer::DoUrget(unsigned long period, long long now, unsigned char kind)
{
    if (!m_bStarted)
        return false;
    m_ucUrgentKind = kind;
    m_ulPeriod = period;
    if (m_ulUrgentCount != 0 && now - m_lLast < static_cast<int64_t>(period))
    {
        ++m_ulUrgentCount;
        return false;
    }
    ResetTimer(now);
    m_ulUrgentCount = 1;
    return true;
}

bool QxsAppNetStatisTimer::NextTimeToDo(long long now) const
{
    return now - m_lLast >= static_cast<int64_t>(m_ulPeriod);
}
