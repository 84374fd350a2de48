#include "Action.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "_chHandlerHelper.h"
#include "zizTrace.h"
#include "zizReport.h"

#define szActionModule "base/core/lib/UtilityLib/Action"

#ifndef FALSE
#define FALSE 0
#endif

namespace
{
std::atomic<ActionHelper*> s_pActionHelper(nullptr);
// 0 never made, 1 alive, -1 released.
std::atomic<int> s_eSta_ActionHelper(0);
std::mutex& helperMutex()
{
    static std::mutex s_mutex;
    return s_mutex;
}

msgMethod threadMethod(bool (ActionThread::*method)(msgObject&))
{
    return static_cast<msgMethod>(method);
}

msgMethod helperMethod(bool (ActionHelper::*method)(msgObject&))
{
    return static_cast<msgMethod>(method);
}

template <class T> void eraseValue(std::vector<T>& list, const T& value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

// Posts the completion or an intermediate call to the starter's method on
// the starter's thread.
void postToStarter(chMessageHandler* pHandler, msgMethod method, unsigned int uMessage, uintptr_t wParam,
                   intptr_t lParam, const void* pData, int nSize)
{
    if (pHandler == nullptr || method == nullptr)
        return;
    chThreadSnap snap(pHandler->hostTaskId());
    snap.MsgAsyncCall(pHandler, method, uMessage, wParam, lParam, pData ? nSize : 0, pData, 0);
}
} // namespace

ActionHelper* actionPool()
{
    return s_pActionHelper.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------- Action

Action::Action() : m_pOwnerGroup(nullptr), m_pRunningThread(nullptr), m_pAsyncHandler(nullptr), m_pAsyncMethod(nullptr)
{
}

Action::~Action()
{
    chASSERT_AT(szActionModule, m_pOwnerGroup == NULL && m_pRunningThread == NULL);
}

Action& Action::operator=(const Action&)
{
    chASSERT_AT(szActionModule, FALSE);
    return *this;
}

void Action::exitAction(int nResult)
{
    endAction(nResult, nullptr, 0, false);
}

void Action::setActionFinished(const void* pData, int nSize)
{
    endAction(0, pData, nSize, true);
}

void Action::endAction(int nResult, const void* pData, int nSize, bool bWithData)
{
    chASSERT_AT(szActionModule, m_pRunningThread != NULL && m_pRunningThread->IsCalledByThisThread());
    ActionHelper* pPool = actionPool();
    if (m_pOwnerGroup != nullptr)
        AfterActionFinished();
    ActionThread* pThread = nullptr;
    {
        chAutoLock<chCriticalSection> lock(&pPool->m_csPool);
        if (m_pOwnerGroup == nullptr)
            return; // cancelled meanwhile: the pending cancel releases the thread
        if (bWithData)
            zizModuleTrace(6, "I:Action", "Action::setActionFinished action:%p", this);
        else
            zizModuleTrace(6, "I:Action", "Action::exit(%d) action:%p", nResult, this);
        pThread = m_pRunningThread;
        m_pRunningThread = nullptr;
        const uintptr_t wParam =
            pThread->m_objRunningActionFrame.referenceCount() > 1 ? reinterpret_cast<uintptr_t>(this) : 0;
        postToStarter(m_pAsyncHandler, m_pAsyncMethod, ACTION_CALL_MESSAGE, wParam, bWithData ? 0 : nResult,
                      bWithData ? pData : nullptr, bWithData ? nSize : 0);
        --m_pOwnerGroup->m_nRunningCount;
        m_pOwnerGroup = nullptr;
        // This may drop the last reference: nothing of the action is used after.
        pThread->m_objRunningActionFrame.release_frame();
    }
    pPool->onThreadFinished(pThread);
}

void Action::replyActionMessage(unsigned int uMessage, unsigned long wParam, long lParam, const void* pData,
                                int nSize)
{
    chASSERT_AT(szActionModule, m_pRunningThread != NULL && m_pRunningThread->IsCalledByThisThread());
    postToStarter(m_pAsyncHandler, m_pAsyncMethod, uMessage, wParam, lParam, pData, nSize);
}

// ----------------------------------------------------------- ActionFrame

bool ActionFrame::runningLocked() const
{
    return pointer() != nullptr && pointer()->m_pRunningThread != nullptr;
}

// The pair spans the caller's function, which the thread-safety check cannot
// follow through a returned reference.
ActionHelper& ActionFrame::lockPool() const NO_THREAD_SAFETY_ANALYSIS
{
    ActionHelper* pPool = actionPool();
    ActionHelper& pool = pPool != nullptr ? *pPool : ActionHelper::getInstance();
    pool.m_csPool.Lock();
    return pool;
}

void ActionFrame::unlockPool(ActionHelper& pool) NO_THREAD_SAFETY_ANALYSIS
{
    pool.m_csPool.Unlock();
}

void ActionFrame::releaseFrame()
{
    Action* pAction = pointer();
    if (pAction == nullptr)
        return;
    chASSERT_AT(szActionModule,
                pAction->m_pAsyncHandler == NULL || handlerIsActiveObject(pAction->m_pAsyncHandler));
    if (ActionHelper* pPool = actionPool(); pPool != nullptr)
    {
        bool bOwned = false;
        {
            // An action thread clears the owner under the pool lock when the action ends.
            chAutoLock<chCriticalSection> lock(&pPool->m_csPool);
            bOwned = pAction->m_pOwnerGroup != nullptr;
        }
        if (bOwned)
            pPool->cancelActionFrame(*this, 0);
    }
    release_frame();
}

// ----------------------------------------------------------- ActionGroup

ActionGroup::ActionGroup(int nLimit) : m_nLimit(nLimit), m_nRunningCount(0), m_nWaitingCount(0)
{
}

ActionGroup::~ActionGroup()
{
    if (ActionHelper* pPool = actionPool())
        pPool->cancelActionByGroup(this);
}

bool ActionGroup::startAction(ActionFrame& objFrame, chMessageHandler* pHandler, msgMethod method, bool bNow)
{
    return startActionEx(objFrame, pHandler, method, bNow, false);
}

bool ActionGroup::startDetachedAction(ActionFrame& objFrame, chMessageHandler* pHandler, msgMethod method)
{
    return startActionEx(objFrame, pHandler, method, true, true);
}

bool ActionGroup::startActionEx(ActionFrame& objFrame, chMessageHandler* pHandler, msgMethod method, bool bNow,
                                bool bDetach)
{
    chASSERT_AT(szActionModule, pHandler == NULL || handlerIsActiveObject(pHandler));
    ActionHelper& pool = ActionHelper::getInstance();
    Action* pActionData = objFrame.pointer();
    zizModuleTrace(6, "I:Action", "ActionGroup::startActionFrame action:%p", pActionData);
    {
        chAutoLock<chCriticalSection> lock(&pool.m_csPool);
        chASSERT_AT(szActionModule, pActionData != NULL && pActionData->m_pOwnerGroup == NULL);
        chASSERT_AT(szActionModule, pActionData->m_pRunningThread == NULL);
        pActionData->m_pOwnerGroup = this;
        pActionData->m_pAsyncHandler = pHandler;
        pActionData->m_pAsyncMethod = method;
    }
    pool.startActionFrame(objFrame, bNow, bDetach);
    return true;
}

void ActionGroup::cancelAction(ActionFrame& objFrame)
{
    cancelAction(objFrame, -1);
}

void ActionGroup::cancelAction(ActionFrame& objFrame, int nTimeout)
{
    ActionHelper* pPool = actionPool();
    Action* pActionData = objFrame.pointer();
    if (pPool == nullptr || pActionData == nullptr)
        return;
    {
        chAutoLock<chCriticalSection> lock(&pPool->m_csPool);
        if (pActionData->m_pOwnerGroup == nullptr)
            return;
        chASSERT_AT(szActionModule, pActionData->m_pOwnerGroup == this);
        zizModuleTrace(6, "I:Action", "ActionGroup::cancelActionFrame action:%p", pActionData);
    }
    if (nTimeout < 0)
        pPool->cancelActionFrame(objFrame);
    else
        pPool->cancelActionFrame(objFrame, nTimeout);
}

// ---------------------------------------------------------- ActionThread

ActionThread::ActionThread() : chThreadLocal(chConstStringT<char>())
{
}

ActionThread::~ActionThread()
{
    // Stops the thread (its posted cancel and quit are handled) while the
    // derived part still exists.
    if (IsRegistered() && !IsCalledByThisThread())
        Stop();
}

bool ActionThread::onExcuteAction(msgObject&)
{
    Action* pActionData = m_objRunningActionFrame.pointer();
    chASSERT_AT(szActionModule, pActionData != NULL && pActionData->m_pRunningThread == this);
    pActionData->AfterActionLoaded();
    return true;
}

bool ActionThread::onCancelAction(msgObject&)
{
    ActionHelper* pPool = actionPool();
    Action* pActionData = m_objRunningActionFrame.pointer();
    chASSERT_AT(szActionModule, pActionData != NULL && pActionData->m_pRunningThread == this &&
                                    pActionData->m_pOwnerGroup == NULL);
    pActionData->AfterActionCanceled();
    {
        chAutoLock<chCriticalSection> lock(&pPool->m_csPool);
        pActionData->m_pRunningThread = nullptr;
        m_objRunningActionFrame.release_frame();
    }
    pPool->onThreadFinished(this);
    return true;
}

// ---------------------------------------------------------- ActionHelper

ActionHelper::ActionHelper()
{
}

ActionHelper& ActionHelper::getInstance()
{
    chASSERT_AT(szActionModule, s_eSta_ActionHelper != -1);
    if (ActionHelper* p = actionPool())
        return *p;
    std::lock_guard<std::mutex> lock(helperMutex());
    if (ActionHelper* p = actionPool())
        return *p;
    if (s_eSta_ActionHelper.load() != 0)
        zizModuleTrace(1, "E:Action", "[E:] re-enter ActionHelper::getInstance()");
    s_eSta_ActionHelper = 1;
    ActionHelper* pNew = new ActionHelper();
    s_pActionHelper.store(pNew, std::memory_order_release);
    static chExitMethodWrap s_wrapRelease(&ActionHelper::releaseInstance, &msgProcessExitList());
    return *pNew;
}

bool ActionHelper::hasInstance()
{
    return actionPool() != nullptr && s_eSta_ActionHelper.load() == 1;
}

void ActionHelper::releaseInstance()
{
    std::lock_guard<std::mutex> lock(helperMutex());
    ActionHelper* pPool = actionPool();
    if (pPool == nullptr)
        return;
    if (s_eSta_ActionHelper.load() != 1)
        zizModuleTrace(1, "E:Action", "[E:] re-enter ActionHelper::releaseInstance()");
    s_eSta_ActionHelper = -1;
    std::vector<ActionThread*> listThreads;
    {
        chAutoLock<chCriticalSection> lockPool(&pPool->m_csPool);
        for (polymorphic_frame<Action>& entry : pPool->m_listWaittingAction)
        {
            Action* pActionData = entry.pointer();
            chASSERT_AT(szActionModule, pActionData->m_pOwnerGroup != NULL);
            --pActionData->m_pOwnerGroup->m_nWaitingCount;
            pActionData->m_pOwnerGroup = nullptr;
        }
        pPool->m_listWaittingAction.clear();
        for (ActionThread* pRuningThread : pPool->m_listRunningThread)
        {
            if (Action* pActionData = pRuningThread->m_objRunningActionFrame.pointer())
            {
                chASSERT_AT(szActionModule, pActionData->m_pRunningThread == pRuningThread);
                if (pActionData->m_pOwnerGroup)
                {
                    --pActionData->m_pOwnerGroup->m_nRunningCount;
                    pActionData->m_pOwnerGroup = nullptr;
                    pRuningThread->snap().MsgAsyncCall(pRuningThread, threadMethod(&ActionThread::onCancelAction),
                                                       ACTION_CALL_MESSAGE, 0, 0, 0, nullptr, 0);
                }
            }
            listThreads.push_back(pRuningThread);
        }
        listThreads.insert(listThreads.end(), pPool->m_listIdleThread.begin(), pPool->m_listIdleThread.end());
        pPool->m_listRunningThread.clear();
        pPool->m_listIdleThread.clear();
    }
    // Each thread handles its cancel, then its quit, and is joined. Handing a
    // thread back finds it in no list and does nothing.
    for (ActionThread* pThread : listThreads)
        delete pThread;
    s_pActionHelper.store(nullptr, std::memory_order_release);
    delete pPool;
}

ActionHelper::~ActionHelper()
{
}

ActionGroup& ActionHelper::getAnonymousGroup()
{
    static std::atomic<ActionGroup*> s_pObj_ActionGroup(nullptr);
    static int s_eSta_ActionGroup = 0;
    return *chSingletonInstance(s_pObj_ActionGroup, s_eSta_ActionGroup, "ActionGroup s_ActionGroup", [] {
        static ActionGroup s_ActionGroup(kAnonymousLimit);
        return &s_ActionGroup;
    });
}

void ActionHelper::startActionFrame(ActionFrame& objFrame, bool bNow, bool bDetach)
{
    {
        chAutoLock<chCriticalSection> lock(&m_csPool);
        ++objFrame->m_pOwnerGroup->m_nWaitingCount;
        m_listWaittingAction.push_back(objFrame);
        if (bDetach)
            objFrame.release_frame(); // the queue's reference remains
        if (bNow || hostThread() == nullptr)
        {
            dispatchLocked();
            return;
        }
    }
    chThreadSnap snap(hostTaskId());
    snap.CancelMsgCall(this, helperMethod(&ActionHelper::onDispatchAction), ACTION_CALL_MESSAGE);
    snap.MsgAsyncCall(this, helperMethod(&ActionHelper::onDispatchAction), ACTION_CALL_MESSAGE, 0, 0, 0, nullptr, 0);
}

bool ActionHelper::onDispatchAction(msgObject&)
{
    chAutoLock<chCriticalSection> lock(&m_csPool);
    dispatchLocked();
    return true;
}

void ActionHelper::dispatchLocked()
{
    for (size_t i = 0; i < m_listWaittingAction.size() && m_listRunningThread.size() < kMaxRunningThreads;)
    {
        Action* pActionData = m_listWaittingAction[i].pointer();
        ActionGroup* pGroup = pActionData->m_pOwnerGroup;
        if (pGroup->actionFull())
        {
            ++i;
            continue;
        }
        ActionThread* pThread = nullptr;
        if (!m_listIdleThread.empty())
        {
            pThread = m_listIdleThread.front();
            m_listIdleThread.erase(m_listIdleThread.begin());
        }
        else
        {
            pThread = new ActionThread();
            pThread->Start();
        }
        m_listRunningThread.push_back(pThread);
        pThread->m_objRunningActionFrame = m_listWaittingAction[i];
        pActionData->m_pRunningThread = pThread;
        ++pGroup->m_nRunningCount;
        --pGroup->m_nWaitingCount;
        m_listWaittingAction.erase(m_listWaittingAction.begin() + static_cast<long>(i));
        pThread->snap().MsgAsyncCall(pThread, threadMethod(&ActionThread::onExcuteAction), ACTION_CALL_MESSAGE, 0, 0,
                                     0, nullptr, 0);
    }
}

void ActionHelper::onThreadFinished(ActionThread* pThread)
{
    chASSERT_AT(szActionModule, pThread != NULL && !pThread->m_objRunningActionFrame.hasData());
    bool bClearIdle = false;
    {
        chAutoLock<chCriticalSection> lock(&m_csPool);
        auto it = std::find(m_listRunningThread.begin(), m_listRunningThread.end(), pThread);
        if (it == m_listRunningThread.end())
            return; // the pool is being released
        m_listRunningThread.erase(it);
        m_listIdleThread.push_back(pThread);
        dispatchLocked();
        bClearIdle = m_listIdleThread.size() > kMaxIdleThreads;
    }
    if (bClearIdle && hostThread() != nullptr)
    {
        chThreadSnap snap(hostTaskId());
        snap.MsgAsyncCall(this, helperMethod(&ActionHelper::onClearIdleThread), ACTION_CALL_MESSAGE, 0, 0, 0, nullptr,
                          0);
    }
}

bool ActionHelper::onClearIdleThread(msgObject&)
{
    std::vector<ActionThread*> listStop;
    {
        chAutoLock<chCriticalSection> lock(&m_csPool);
        while (m_listIdleThread.size() > kMaxIdleThreads)
        {
            listStop.push_back(m_listIdleThread.front());
            m_listIdleThread.erase(m_listIdleThread.begin());
        }
    }
    for (ActionThread* pThread : listStop)
        delete pThread;
    return true;
}

int ActionHelper::runningThreadCount()
{
    chAutoLock<chCriticalSection> lock(&m_csPool);
    return static_cast<int>(m_listRunningThread.size());
}

int ActionHelper::idleThreadCount()
{
    chAutoLock<chCriticalSection> lock(&m_csPool);
    return static_cast<int>(m_listIdleThread.size());
}

ActionThread* ActionHelper::detachActionLocked(Action* pActionData)
{
    ActionGroup* pGroup = pActionData->m_pOwnerGroup;
    if (pGroup == nullptr)
        return nullptr;
    pActionData->m_pOwnerGroup = nullptr;
    if (pActionData->m_pRunningThread != nullptr)
    {
        --pGroup->m_nRunningCount;
        return pActionData->m_pRunningThread;
    }
    auto it = std::find_if(m_listWaittingAction.begin(), m_listWaittingAction.end(),
                           [pActionData](const polymorphic_frame<Action>& e) { return e.pointer() == pActionData; });
    chASSERT_AT(szActionModule, it != m_listWaittingAction.end());
    --pGroup->m_nWaitingCount;
    m_listWaittingAction.erase(it);
    return nullptr;
}

void ActionHelper::cancelActionFrame(ActionFrame& objFrame)
{
    ActionThread* pThread = nullptr;
    {
        chAutoLock<chCriticalSection> lock(&m_csPool);
        pThread = detachActionLocked(objFrame.pointer());
    }
    if (pThread)
        pThread->snap().MsgAsyncCall(pThread, threadMethod(&ActionThread::onCancelAction), ACTION_CALL_MESSAGE, 0, 0, 0,
                                     nullptr, 0);
}

void ActionHelper::cancelActionFrame(ActionFrame& objFrame, int nTimeout)
{
    ActionThread* pThread = nullptr;
    {
        chAutoLock<chCriticalSection> lock(&m_csPool);
        pThread = detachActionLocked(objFrame.pointer());
    }
    if (pThread)
        pThread->snap().MsgSyncCall(pThread, threadMethod(&ActionThread::onCancelAction), ACTION_CALL_MESSAGE, 0, 0, 0,
                                    nullptr, nTimeout == 0 ? -1 : nTimeout);
}

void ActionHelper::cancelActionByGroup(ActionGroup* pGroup)
{
    std::vector<ActionThread*> listCancel;
    {
        chAutoLock<chCriticalSection> lock(&m_csPool);
        for (size_t i = 0; i < m_listWaittingAction.size() && pGroup->m_nWaitingCount > 0;)
        {
            Action* pActionData = m_listWaittingAction[i].pointer();
            if (pActionData->m_pOwnerGroup != pGroup)
            {
                ++i;
                continue;
            }
            --pGroup->m_nWaitingCount;
            pActionData->m_pOwnerGroup = nullptr;
            m_listWaittingAction.erase(m_listWaittingAction.begin() + static_cast<long>(i));
        }
        for (ActionThread* pThread : m_listRunningThread)
        {
            if (pGroup->m_nRunningCount <= 0)
                break;
            Action* pActionData = pThread->m_objRunningActionFrame.pointer();
            if (pActionData == nullptr || pActionData->m_pOwnerGroup != pGroup)
                continue;
            --pGroup->m_nRunningCount;
            pActionData->m_pOwnerGroup = nullptr;
            listCancel.push_back(pThread);
        }
    }
    for (ActionThread* pThread : listCancel)
        pThread->snap().MsgAsyncCall(pThread, threadMethod(&ActionThread::onCancelAction), ACTION_CALL_MESSAGE, 0, 0, 0,
                                     nullptr, 0);
}

// ------------------------------------------------------- simple actions

void simpleAction::AfterActionLoaded()
{
    if (m_pfnMethod)
        m_pfnMethod(m_pArgument);
    exitAction(0);
}

simpleAction_event::simpleAction_event()
{
    m_event.OpenEvent();
}

void simpleAction_event::AfterActionFinished()
{
    m_event.SetEvent();
}

void AsyncAction(void (*pfnMethod)(void*), void* pArgument, chMessageHandler* pHandler, msgMethod method)
{
    ActionFrame objFrame;
    simpleAction& action = objFrame.getAction<simpleAction>();
    action.m_pfnMethod = pfnMethod;
    action.m_pArgument = pArgument;
    // Let go without cancelling: the action runs to its end.
    ActionHelper::getAnonymousGroup().startDetachedAction(objFrame, pHandler, method);
}

bool SyncAction(void (*pfnMethod)(void*), void* pArgument, int nTimeout)
{
    ActionFrame objFrame;
    simpleAction_event& action = objFrame.getAction<simpleAction_event>();
    action.m_pfnMethod = pfnMethod;
    action.m_pArgument = pArgument;
    ActionHelper::getAnonymousGroup().startAction(objFrame, nullptr, nullptr, true);
    const bool bEnded = action.m_event.WaitEvent(nTimeout);
    objFrame.releaseFrame();
    return bEnded;
}
