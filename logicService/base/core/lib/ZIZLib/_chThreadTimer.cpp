#include "_chThreadTimer.h"
#include "_chMessage.h"

#include <unordered_set>

#include "_chMisc.h"
#include "_chThread.h"
#include "zizReport.h"

#define kTimerSource "base/core/lib/ZIZLib/_chThreadTimer"

namespace
{
// One lock for every timer and timer queue of the process, taken before the
// message lock when both are needed. The live set lets a fire message find
// out whether its timer still exists (it may be killed and destroyed from
// another thread while its fire is queued).
struct timerRegistry
{
    chCriticalSection lock;
    std::unordered_set<chThreadTimer*> live;
};

timerRegistry& registry()
{
    // Kept until the process is gone: timers may be killed during exit.
    static timerRegistry* s_pRegistry = new timerRegistry();
    return *s_pRegistry;
}

class timerLock
{
public:
    timerLock() { registry().lock.Lock(); }
    ~timerLock() { registry().lock.Unlock(); }
};
} // namespace

// ------------------------------------------------------------- timerQueue

void timerQueue::insertLocked(chThreadTimer* pTimer)
{
    chASSERT_SAYS(kTimerSource, !pTimer->m_bQueued, "!type_timer_queue::has_value(pObjTimer)");
    if (pTimer->m_nElapse == 0)
    {
        pTimer->m_tickDue = 0;
        m_listTimer.insert(m_listTimer.begin(), pTimer);
        pTimer->m_bQueued = true;
        return;
    }
    const uint64_t tickNow = zizGetTickCount();
    const uint64_t uPeriod = (uint64_t)pTimer->m_nElapse;
    if (tickNow > pTimer->m_tickDue)
        pTimer->m_tickDue += (tickNow - pTimer->m_tickDue + uPeriod - 1) / uPeriod * uPeriod;
    else
        pTimer->m_tickDue += uPeriod;
    size_t i = 0;
    while (i < m_listTimer.size() && m_listTimer[i]->m_tickDue <= pTimer->m_tickDue)
        ++i;
    m_listTimer.insert(m_listTimer.begin() + (long)i, pTimer);
    pTimer->m_bQueued = true;
}

bool timerQueue::removeLocked(chThreadTimer* pTimer)
{
    for (size_t i = 0; i < m_listTimer.size(); ++i)
    {
        if (m_listTimer[i] == pTimer)
        {
            m_listTimer.erase(m_listTimer.begin() + (long)i);
            pTimer->m_bQueued = false;
            return true;
        }
        if (m_listTimer[i]->m_tickDue > pTimer->m_tickDue)
            break;
    }
    zizWarningMessage(kTimerSource, __LINE__, "remove a invalid timer");
    return false;
}

bool timerQueue::addTimerToQueue(chThreadTimer* pTimer)
{
    timerLock lock;
    insertLocked(pTimer);
    return true;
}

void timerQueue::removeTimerFromQueue(chThreadTimer* pTimer)
{
    timerLock lock;
    removeLocked(pTimer);
}

void timerQueue::emitTimersOnTime(chThreadLocal* pHost)
{
    timerLock lock;
    if (m_listTimer.empty())
        return; // no clock read on the loop's every pass without timers
    const uint64_t tickNow = zizGetTickCount();
    std::vector<chThreadTimer*> listRetry;
    while (!m_listTimer.empty() && m_listTimer.front()->m_tickDue <= tickNow)
    {
        chThreadTimer* pTimer = m_listTimer.front();
        m_listTimer.erase(m_listTimer.begin());
        pTimer->m_bQueued = false;
        msgObject* pMsg = pHost->snap().AllocThreadMessage(false, 0, NULL, 0);
        if (pMsg == NULL)
        {
            // No room for the fire now: keep the timer on its grid.
            listRetry.push_back(pTimer);
            continue;
        }
        pMsg->message = MSG_TIMER_FIRE;
        pMsg->wParam = (uintptr_t)pTimer;
        pMsg->lParam = (intptr_t)pTimer->m_pData;
        pTimer->m_pPendingMessage = pMsg;
        pHost->snap().EmitThreadMessage(pMsg);
    }
    for (chThreadTimer* pTimer : listRetry)
        insertLocked(pTimer);
}

int timerQueue::GetNextTimerTicks()
{
    timerLock lock;
    if (m_listTimer.empty())
        return -1;
    const uint64_t tickNow = zizGetTickCount();
    const uint64_t tickDue = m_listTimer.front()->m_tickDue;
    if (tickDue <= tickNow)
        return 0;
    const uint64_t uLeft = tickDue - tickNow;
    return uLeft > 0x7FFFFFFF ? 0x7FFFFFFF : (int)uLeft;
}

chThreadTimer* timerQueue::FindTimerByID(uintptr_t idTimer)
{
    timerLock lock;
    for (chThreadTimer* pTimer : m_listTimer)
        if (pTimer->m_idTimer == (uintptr_t)(unsigned int)idTimer)
            return pTimer;
    return NULL;
}

void timerQueue::clearTimerOnExit()
{
    timerLock lock;
    for (chThreadTimer* pTimer : m_listTimer)
    {
        pTimer->m_bQueued = false;
        pTimer->m_pHostThread = NULL;
        pTimer->m_nElapse = -1;
    }
    m_listTimer.clear();
    // Timers whose fire is queued are not in the queue: detach them too.
    for (chThreadTimer* pTimer : registry().live)
    {
        if (pTimer->m_pHostThread != NULL && &pTimer->m_pHostThread->m_queueTimer == this)
        {
            pTimer->m_pHostThread = NULL;
            pTimer->m_pPendingMessage = NULL;
            pTimer->m_nElapse = -1;
        }
    }
}

// ----------------------------------------------------------- chThreadTimer

chThreadTimer::chThreadTimer(uintptr_t idTimer)
    : m_idTimer(idTimer == 0 ? (uintptr_t)this : idTimer), m_nElapse(-1), m_nRepeat(-1),
      m_pTimerHandler(NULL), m_method(NULL), m_pHostThread(NULL), m_pPendingMessage(NULL), m_pData(NULL),
      m_tickDue(0), m_bQueued(false)
{
    timerLock lock;
    registry().live.insert(this);
}

chThreadTimer::~chThreadTimer()
{
    KillTimer();
    timerLock lock;
    registry().live.erase(this);
}

bool chThreadTimer::SetTimer(int nElapse, void* pData, chMessageHandler* pHandler, msgMethod method,
                             int nRepeat)
{
    chASSERT_AT(kTimerSource, nElapse >= 0);
    KillTimer();
    chThreadLocal* pCurrent = g_uCSystemMessage.GetCurrentThreadObject();
    timerLock lock;
    if (m_pHostThread == NULL)
    {
        m_pHostThread = pCurrent;
        chASSERT_AT(kTimerSource, m_pHostThread != NULL);
    }
    else
    {
        chASSERT_SAYS(kTimerSource, m_pHostThread == pCurrent,
                      "m_pHostThread == g_uCSystemMessage.GetCurrentThreadObject()");
    }
    if (!m_pHostThread->IsCalledByThisThread())
        zizErrorMessage(kTimerSource, __LINE__, "SetTimer MUST be invoked from host thread.(%d:%d)",
                        m_pHostThread->m_idTask, zizGetCurrentTaskId());
    m_nElapse = nElapse;
    m_tickDue = zizGetTickCount();
    m_nRepeat = nRepeat;
    m_pData = pData;
    m_pTimerHandler = pHandler != NULL ? pHandler : m_pHostThread;
    m_method = method;
    chASSERT_AT(kTimerSource, m_pTimerHandler->m_pHostThread != NULL);
    if (m_pTimerHandler->m_pHostThread != m_pHostThread)
        zizWarningMessage(kTimerSource, __LINE__, "Timer handler should be same host thread.(%d:%d)",
                          m_pTimerHandler->hostTaskId(), zizGetCurrentTaskId());
    m_pHostThread->m_queueTimer.insertLocked(this);
    return true;
}

void chThreadTimer::KillTimer()
{
    timerLock lock;
    if (m_nElapse == -1)
        return;
    if (m_pPendingMessage != NULL)
    {
        msgAutoLock lockMessage;
        // A fire already taken by the loop is finished there; its dispatch
        // sees that it is no longer this timer's pending fire.
        if (m_pPendingMessage->GetState() == msgObject::stateQueued)
            msgReleaseMessage(m_pPendingMessage);
        m_pPendingMessage = NULL;
    }
    else
    {
        chASSERT_AT(kTimerSource, m_pHostThread != NULL);
        if (m_bQueued)
            m_pHostThread->m_queueTimer.removeLocked(this);
        else
            zizWarningMessage(kTimerSource, __LINE__, "remove a invalid timer");
    }
    m_nElapse = -1;
}

bool chThreadTimer::IsTimerRuning() const
{
    timerLock lock;
    return m_nElapse >= 0;
}

void chThreadTimer::dispatchTimerMessage(msgObject& objMessage)
{
    chThreadTimer* pTimer = (chThreadTimer*)objMessage.wParam;
    chMessageHandler* pHandler = NULL;
    msgMethod method = NULL;
    chThreadLocal* pHost = NULL;
    {
        timerLock lock;
        if (registry().live.count(pTimer) == 0 || pTimer->m_pPendingMessage != &objMessage)
            return;
        pTimer->m_pPendingMessage = NULL;
        objMessage.message = MSG_TIMER;
        objMessage.wParam = pTimer->m_idTimer;
        if (pTimer->m_nRepeat != -1)
            --pTimer->m_nRepeat;
        pHost = pTimer->m_pHostThread;
        if (pTimer->m_nRepeat != 0 && pHost != NULL)
            pHost->m_queueTimer.insertLocked(pTimer);
        else
            pTimer->m_nElapse = -1;
        pHandler = pTimer->m_pTimerHandler;
        method = pTimer->m_method;
    }
    if (pHost != NULL)
        pHost->CallMessageMeth(pHandler, method, objMessage);
}
