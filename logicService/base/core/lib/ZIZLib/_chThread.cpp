#include "_chThread.h"
#include "_chMessage.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "_chHandlerHelper.h"
#include "_chMisc.h"
#include "_chMsgGroup.h"
#include "zizReport.h"

#define kThreadSource "base/core/lib/ZIZLib/_chThread"

namespace
{
std::atomic<const msgSocketHooks*> g_pSocketHooks(nullptr);
} // namespace

void msgSetSocketHooks(const msgSocketHooks* pHooks)
{
    g_pSocketHooks.store(pHooks, std::memory_order_release);
}

// ------------------------------------------------------------ OS threads

pthread_t chCreateThread(void* (*pMethod)(void*), void* pArgument)
{
    pthread_t idThread = 0;
    int nResult = pthread_create(&idThread, NULL, pMethod, pArgument);
    if (nResult != 0)
    {
        zizWarningMessage(kThreadSource, __LINE__, "pthread_create fail with - %s", strerror(nResult));
        return 0;
    }
    return idThread;
}

void chJoinThread(pthread_t idThread)
{
    chASSERT_SAYS(kThreadSource, !(pthread_equal(idThread, zizGetCurrentThreadId())),
                  "idThreadID != zizGetCurrentThreadId()");
    int result = pthread_join(idThread, NULL);
    if (result != 0)
        zizWarningMessage(kThreadSource, __LINE__, "%s", "result == 0");
}

// ------------------------------------------------------------- handlers

chMessageHandler::chMessageHandler() : m_pHostThread(g_uCSystemMessage.GetCurrentThreadObject())
{
    if (m_pHostThread == NULL)
        zizOutputWarningString("chMessageHandler should be construct after chThreadLocal launched.");
    handlerActiveObject(this);
}

chMessageHandler::chMessageHandler(chThreadLocal* pHostThread) : m_pHostThread(pHostThread)
{
    handlerActiveObject(this);
}

bool chMessageHandler::TryThreadMessage(msgObject&)
{
    return false;
}

chMessageHandler::~chMessageHandler()
{
    chThreadLocal* pHost = m_pHostThread;
    if (pHost != NULL && pHost != this && g_uCSystemMessage.IsValidLocalThread(pHost))
    {
        clearSoltHandler(this);
        const msgSocketHooks* pHooks = g_pSocketHooks.load(std::memory_order_acquire);
        if (pHooks != NULL && pHooks->clearSocketHandler != NULL)
            pHooks->clearSocketHandler(this);
        {
            msgAutoLock lock;
            g_uCSystemMessage.groups().ClearListenerByHandler(this);
            taskObject* pTask = pHost->m_snapThis.GetTaskObject();
            if (pTask != NULL)
            {
                clearProxyMessage(pTask, MSG_GROUP_PROXY, this);
                clearProxyMessage(pTask, MSG_PROXY_CALL, this);
            }
        }
        std::vector<chMessageHandler*>& list = pHost->m_listHandler;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == this)
            {
                list.erase(list.begin() + (long)i);
                break;
            }
    }
    m_pHostThread = NULL;
    handlerDeactiveObject(this);
}

int chMessageHandler::hostTaskId() const
{
    return m_pHostThread == NULL ? 0 : m_pHostThread->m_idTask;
}

void chMessageHandler::hostCurrentTask()
{
    resetHostThread(g_uCSystemMessage.GetCurrentThreadObject());
}

void chMessageHandler::resetHostThread(chThreadLocal* pNewHost)
{
    if (pNewHost == m_pHostThread)
        return;
    chASSERT_AT(kThreadSource, pNewHost != NULL);
    chThreadLocal* pOld = m_pHostThread;
    bool bListed = false;
    if (pOld != NULL && pOld->IsRegistered())
    {
        int nProxy = 0, nGroup = 0, nSocket = 0;
        {
            msgAutoLock lock;
            g_uCSystemMessage.groups().ReplaceHandlerHost(this, pNewHost->m_idTask);
            taskObject* pTask = pOld->m_snapThis.GetTaskObject();
            if (pTask != NULL)
            {
                nProxy = clearProxyMessage(pTask, MSG_PROXY_CALL, this);
                nGroup = clearProxyMessage(pTask, MSG_GROUP_PROXY, this);
                nSocket = clearProxyMessage(pTask, MSG_SOCKET_PROXY, this);
            }
        }
        if (nProxy > 0)
            zizWarningMessage(kThreadSource, __LINE__, "lost %d proxy-message for old task.", nProxy);
        if (nGroup > 0)
            zizWarningMessage(kThreadSource, __LINE__, "lost %d group-message for old task.", nGroup);
        if (nSocket > 0)
            zizWarningMessage(kThreadSource, __LINE__, "lost %d socket-message for old task.", nSocket);
        std::vector<chMessageHandler*>& list = pOld->m_listHandler;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == this)
            {
                list.erase(list.begin() + (long)i);
                bListed = true;
                break;
            }
    }
    if (bListed)
        pNewHost->m_listHandler.push_back(this);
    m_pHostThread = pNewHost;
}

int chMessageHandler::LeaveMessageGroup()
{
    if (m_pHostThread == NULL || !m_pHostThread->IsRegistered())
        return 0;
    msgAutoLock lock;
    int nRemoved = g_uCSystemMessage.groups().ClearListenerByHandler(this);
    taskObject* pTask = m_pHostThread->m_snapThis.GetTaskObject();
    if (pTask != NULL)
        clearProxyMessage(pTask, MSG_GROUP_PROXY, this);
    return nRemoved;
}

static int clearProxyIf(taskObject* pTask, unsigned int uInternal, chMessageHandler* pHandler, bool bSocket,
                        int hSocket)
{
    int nCount = 0;
    for (msg_iterator it = pTask->begin(); it.hasData(); ++it)
    {
        msgObject& msg = *it;
        if (msg.GetState() != msgObject::stateQueued || msg.message != uInternal ||
            msg.GetExtraSize() < (int)sizeof(proxyData))
            continue;
        const proxyData* pRecord = (const proxyData*)msg.GetExtraData();
        if (pRecord->pHandler != pHandler || (bSocket && (int32_t)msg.wParam != hSocket))
            continue;
        it.remove();
        ++nCount;
    }
    return nCount;
}

int clearProxyMessage(taskObject* pTask, unsigned int uInternal, chMessageHandler* pHandler)
{
    return clearProxyIf(pTask, uInternal, pHandler, false, 0);
}

int clearSocketProxyMessage(taskObject* pTask, chMessageHandler* pHandler, int hSocket)
{
    return clearProxyIf(pTask, MSG_SOCKET_PROXY, pHandler, true, hSocket);
}

// ---------------------------------------------------------- thread object

chThreadLocal::chThreadLocal(const chConstStringT<char>& strName, msgCallback pCallback)
    : chMessageHandler(this), m_strThreadName(strName), m_pCallback(pCallback), m_pTaskEvent(NULL),
      m_idTask(0), m_hThread(0), m_bRunning(false), m_nExitCode(-1)
{
}

chThreadLocal::~chThreadLocal()
{
    if (IsRegistered())
    {
        if (IsCalledByThisThread())
            DetachThread();
        else
            Stop();
    }
}

bool chThreadLocal::AfterThreadLaunched()
{
    return true;
}

bool chThreadLocal::BeforeThreadShutdown()
{
    chASSERT_AT(kThreadSource, IsCalledByThisThread());
    return true;
}

bool chThreadLocal::IsRunning() const
{
    return m_bRunning.load(std::memory_order_acquire);
}

void chThreadLocal::registerCurrentThread()
{
    chASSERT_SAYS(kThreadSource, !IsRegistered(), "m_pTaskObject == NULL");
    g_uCSystemMessage.ClearGhostTask();
    m_hThread = zizGetCurrentThreadId();
    m_idTask = zizGetCurrentTaskId();
    m_pTaskEvent = g_uCSystemMessage.getTaskEvent(m_idTask, false);
    chASSERT_AT(kThreadSource, m_pTaskEvent != NULL);
    if (m_strThreadName.empty())
    {
        char szName[32];
        snprintf(szName, sizeof(szName), "@%d", m_idTask);
        m_strThreadName = chConstStringT<char>(szName);
    }
    taskObject* pTask = g_uCSystemMessage.CreateTask(m_idTask, m_strThreadName, m_pTaskEvent->GetEventPort());
    chASSERT_SAYS(kThreadSource, pTask != NULL, "m_pTaskObject != NULL");
    m_snapThis.setTaskObject(pTask);
    g_uCSystemMessage.addLocalThread(this);
    if (m_pHostThread != this)
        zizErrorMessage(kThreadSource, __LINE__, "m_pHostThread MUST be this in registerCurrentThread.(%d)",
                        m_idTask);
    m_bRunning.store(true, std::memory_order_release);
    msgPostGroupMessage(strTaskGroup, MSG_THREAD_REGISTERED, (unsigned long)m_idTask, (long)m_hThread);
}

void chThreadLocal::unregisterThread()
{
    chASSERT_SAYS(kThreadSource, IsRegistered(), "m_pTaskObject != NULL");
    m_bRunning.store(false, std::memory_order_release);
    m_listHandler.clear();
    m_queueTimer.clearTimerOnExit();
    const msgSocketHooks* pHooks = g_pSocketHooks.load(std::memory_order_acquire);
    if (pHooks != NULL && pHooks->clearSocketTask != NULL)
        pHooks->clearSocketTask(m_idTask);
    g_uCSystemMessage.removeLocalThread(this);
    g_uCSystemMessage.DestroyTask(m_snapThis.GetTaskObject());
    m_snapThis.setTaskObject(NULL);
    const int idTask = m_idTask;
    msgPostGroupMessage(strTaskGroup, MSG_THREAD_QUIT, (unsigned long)idTask, (long)m_hThread);
    g_uCSystemMessage.removeTaskEvent(m_pTaskEvent);
    m_pTaskEvent = NULL;
    m_hThread = 0;
    m_idTask = 0;
}

bool chThreadLocal::Start()
{
    chASSERT_SAYS(kThreadSource, !IsRegistered(), "m_pTaskObject == NULL");
    threadStartData data;
    data.strName = m_strThreadName;
    data.pMethod = NULL;
    data.pCallback = NULL;
    data.pArgument = NULL;
    data.pThreadObject = this;
    return msgStartThread(data) == this;
}

void chThreadLocal::Stop()
{
    chASSERT_AT(kThreadSource, !IsCalledByThisThread());
    pthread_t hJoin = m_hJoin.exchange(0);
    if (hJoin == 0)
        return;
    chThreadSnap(m_idTaskAtStart.load()).PostThreadMsg(MSG_THREAD_QUIT, 0, 0);
    chJoinThread(hJoin);
}

bool chThreadLocal::AttachCurrentThread()
{
    registerCurrentThread();
    return AfterThreadLaunched();
}

void chThreadLocal::DetachThread()
{
    if (!IsRegistered())
        return;
    const bool bMain = m_idTask == chProcessLocal::s_idTaskMainThread;
    BeforeThreadShutdown();
    unregisterThread();
    m_listExit.ExecuteOnExit();
    if (bMain)
        g_uCSystemMessage.m_local.m_listProcessExit.ExecuteOnExit();
}

int chThreadLocal::Run()
{
    while (IsRunning())
        ProcessThreadMessageOnce(-1);
    return m_nExitCode;
}

unsigned int chThreadLocal::dispatchQueued(msgObject* pMsg)
{
    const unsigned int uMessage = pMsg->message;
    DefaultProcessMessage(*pMsg);
    m_snapThis.AfterProcessMessage(pMsg);
    return uMessage;
}

unsigned int chThreadLocal::ProcessThreadMessageOnce(int nTimeout)
{
    chASSERT_AT(kThreadSource, IsCalledByThisThread());
    if (!IsRunning())
        return MSG_THREAD_QUIT;
    m_queueTimer.emitTimersOnTime(this);
    unsigned int uWait = 0xFFFFFFFFu;
    msgObject* pMsg = NULL;
    uint32_t nAllocated = 0;
    {
        msgAutoLock lock;
        taskObject* pTask = m_snapThis.GetTaskObject();
        pMsg = pTask->readMessage(&uWait);
        nAllocated = pTask->m_nAllocated;
    }
    if ((unsigned int)nTimeout < uWait)
        uWait = (unsigned int)nTimeout;
    if (pMsg != NULL)
        return dispatchQueued(pMsg);
    msgObject objIdle(MSG_THREAD_IDLE, 0, 0);
    DefaultProcessMessage(objIdle);
    const unsigned int uTimer = (unsigned int)m_queueTimer.GetNextTimerTicks();
    if (uTimer < uWait)
        uWait = uTimer;
    if (uWait != 0 && IsRunning())
    {
        if (LookForNewMessage(nAllocated))
            return 0; // the next pass reads it
        // Wake-ups left from messages already read are dropped only now,
        // before the wait, so that a busy loop makes no system call per
        // message. A message queued before the drain is seen by the look
        // below; one queued after it leaves its wake-up for the wait.
        m_pTaskEvent->ResetEvent();
        // The idle handler may have queued to its own thread, which wakes nothing.
        if (!PrepareToWait(uWait))
            m_pTaskEvent->WaitEvent(uWait == 0xFFFFFFFFu ? -1
                                                         : (int)(uWait > 0x7FFFFFFF ? 0x7FFFFFFF : uWait));
    }
    return 0;
}

bool chThreadLocal::Dogsleep(int nTime)
{
    chASSERT_AT(kThreadSource, nTime > 0);
    chTimeout timeout(nTime);
    while (IsRunning() && !timeout.IsTimeout())
        ProcessThreadMessageOnce(timeout.GetLeftMillisecond());
    return IsRunning();
}

unsigned int chThreadLocal::ProcessOneMessageFromQueue()
{
    msgObject* pMsg = NULL;
    {
        msgAutoLock lock;
        pMsg = m_snapThis.GetTaskObject()->readMessage(NULL);
    }
    return pMsg == NULL ? 0 : dispatchQueued(pMsg);
}

bool chThreadLocal::LookForNewMessage(uint32_t nAllocated)
{
    // A sender that keeps the thread busy posts again within microseconds:
    // looking for a while before sleeping spares it a wake-up per message
    // and this thread a sleep and a wake-up. No lock: the count is only
    // compared, the message is read by the next pass.
    taskObject* pTask = m_snapThis.GetTaskObject();
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
    for (int i = 1;; ++i)
    {
        if (pTask->AllocatedCount() != nAllocated)
            return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 32 == 0 && std::chrono::steady_clock::now() >= tDeadline)
            return false;
    }
}

bool chThreadLocal::PrepareToWait(unsigned int& uWait)
{
    msgAutoLock lock;
    taskObject* pTask = m_snapThis.GetTaskObject();
    if (pTask == NULL)
        return false;
    // From here on a post sends its wake-up again; what was posted before is
    // seen now, a delayed message included.
    pTask->m_bWakePending = false;
    unsigned int uDue = 0xFFFFFFFFu;
    if (pTask->peekMessage(&uDue) != NULL)
        return true;
    if (uDue < uWait)
        uWait = uDue;
    return false;
}

bool chThreadLocal::HasMessageQueued()
{
    msgAutoLock lock;
    taskObject* pTask = m_snapThis.GetTaskObject();
    return pTask != NULL && pTask->peekMessage() != NULL;
}

bool chThreadLocal::HasMessagePending(unsigned int uMessage)
{
    msgAutoLock lock;
    taskObject* pTask = m_snapThis.GetTaskObject();
    if (pTask == NULL)
        return false;
    for (msg_iterator it = pTask->begin(); it.hasData(); ++it)
        if ((*it).GetState() == msgObject::stateQueued && (*it).message == uMessage)
            return true;
    return false;
}

bool chThreadLocal::AddMessageHandler(chMessageHandler* pHandler)
{
    chASSERT_AT(kThreadSource, pHandler != NULL && pHandler->m_pHostThread != NULL);
    chASSERT_AT(kThreadSource, pHandler != this);
    if (pHandler->m_pHostThread != this)
        zizWarningMessage(kThreadSource, __LINE__,
                          "AddMessageHandler should be invoked by host thread for thread safe.");
    for (chMessageHandler* p : m_listHandler)
        if (p == pHandler)
            return false;
    m_listHandler.push_back(pHandler);
    return true;
}

bool chThreadLocal::RemoveMessageHandler(chMessageHandler* pHandler)
{
    for (size_t i = 0; i < m_listHandler.size(); ++i)
        if (m_listHandler[i] == pHandler)
        {
            m_listHandler.erase(m_listHandler.begin() + (long)i);
            return true;
        }
    return false;
}

void chThreadLocal::CallMessageMeth(chMessageHandler* pHandler, msgMethod method, msgObject& objMessage)
{
    if (pHandler == NULL)
    {
        TryThreadMessage(objMessage);
        return;
    }
    if (method == NULL)
    {
        pHandler->TryThreadMessage(objMessage);
        return;
    }
    (pHandler->*method)(objMessage);
}

bool chThreadLocal::TryThreadMessage(msgObject& objMessage)
{
    if (m_pCallback != NULL)
    {
        long lResult = m_pCallback(msgToSimpMSG(&objMessage));
        if (objMessage.GetState() == msgObject::stateDispatched)
            objMessage.SetResult(lResult);
        return true;
    }
    // A handler may add or remove handlers while it runs: walk a copy.
    std::vector<chMessageHandler*> listHandler = m_listHandler;
    for (chMessageHandler* pHandler : listHandler)
    {
        chASSERT_AT(kThreadSource, handlerIsActiveObject(pHandler));
        pHandler->TryThreadMessage(objMessage);
    }
    return false;
}

void chThreadLocal::DefaultProcessMessage(msgObject& objMessage)
{
    chASSERT_AT(kThreadSource, IsCalledByThisThread());
    switch (objMessage.message)
    {
    case MSG_PROXY_CALL:
    case MSG_GROUP_PROXY:
    {
        chASSERT_AT(kThreadSource, objMessage.GetExtraSize() >= (int)(sizeof(proxyData)));
        proxyData record;
        memcpy(&record, objMessage.GetExtraData(), sizeof(record));
        objMessage.message = (unsigned int)record.uMessage;
        objMessage.ResetExtraData(objMessage.GetExtraSize() - (int)sizeof(proxyData),
                                  (const char*)objMessage.GetExtraData() + sizeof(proxyData));
        chASSERT_SAYS(kThreadSource, handlerIsActiveObject(record.pHandler),
                      "handlerIsActiveObject(pTargetObject)");
        CallMessageMeth(record.pHandler, record.method, objMessage);
        break;
    }
    case MSG_TIMER_FIRE:
        chThreadTimer::dispatchTimerMessage(objMessage);
        break;
    case MSG_SOCKET_PROXY:
    {
        chASSERT_AT(kThreadSource, objMessage.GetExtraSize() == sizeof(proxyData));
        proxyData record;
        memcpy(&record, objMessage.GetExtraData(), sizeof(record));
        const int hSocket = (int32_t)objMessage.wParam;
        const int nEvents = (int32_t)objMessage.lParam;
        objMessage.message = (unsigned int)record.uMessage;
        objMessage.ResetExtraData(0, NULL);
        CallMessageMeth(record.pHandler, record.method, objMessage);
        const msgSocketHooks* pHooks = g_pSocketHooks.load(std::memory_order_acquire);
        if (pHooks != NULL && pHooks->resumeEvent != NULL)
            pHooks->resumeEvent(hSocket, nEvents);
        break;
    }
    default:
    {
        const unsigned int uMessage = objMessage.message;
        TryThreadMessage(objMessage);
        if (uMessage == MSG_THREAD_QUIT)
        {
            m_nExitCode = (int32_t)objMessage.wParam;
            m_bRunning.store(false, std::memory_order_release);
        }
        break;
    }
    }
}

msgResult chThreadLocal::InvokeThreadMsgEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam,
                                           int nExtraSize, const void* pData)
{
    msgObject* pMsg = m_snapThis.AllocThreadMessage(true, nExtraSize, pData, 0);
    if (pMsg == NULL)
        return msgResult(-1);
    pMsg->message = uMessage;
    pMsg->wParam = wParam;
    pMsg->lParam = lParam;
    {
        msgAutoLock lock;
        if (pMsg->GetState() == msgObject::stateFilling)
            pMsg->SetState(msgObject::stateDispatched);
    }
    if (pMsg->GetState() == msgObject::stateDispatched)
    {
        DefaultProcessMessage(*pMsg);
        msgAutoLock lock;
        const int nState = pMsg->GetState();
        if (nState == msgObject::stateDispatched || nState == msgObject::stateReplied)
            pMsg->SetState(msgObject::stateProcessed);
    }
    return m_snapThis.CloseSendMessage(pMsg);
}

// ------------------------------------------------------------ thread start

namespace
{
// Copies the signal out of the record before the starter can return.
void signalStarted(threadStartData* pData)
{
    std::shared_ptr<threadStartSignal> pSignal = pData->pSignal;
    std::lock_guard<std::mutex> lock(pSignal->mutex);
    pSignal->bStarted = true;
    pSignal->cond.notify_all();
}
} // namespace

chThreadLocal* msgStartThread(threadStartData& data)
{
    data.pSignal = std::make_shared<threadStartSignal>();
    std::shared_ptr<threadStartSignal> pSignal = data.pSignal;
    pthread_t idThread = chCreateThread(chThreadLocal::eventMessageThread, &data);
    chASSERT_AT(kThreadSource, idThread != 0);
    std::unique_lock<std::mutex> lock(pSignal->mutex);
    pSignal->cond.wait(lock, [&] { return pSignal->bStarted; });
    return data.pThreadObject;
}

void* chThreadLocal::eventMessageThread(void* pStartData)
{
    threadStartData* pData = (threadStartData*)pStartData;
    if (pData->pThreadObject != NULL)
    {
        chThreadLocal* pThread = pData->pThreadObject;
        pThread->registerCurrentThread();
        pThread->m_idTaskAtStart.store(pThread->m_idTask);
        pThread->m_hJoin.store(pThread->m_hThread);
        signalStarted(pData);
        pThread->AfterThreadLaunched();
        pThread->Run();
        pThread->DetachThread();
        return NULL;
    }
    chThreadLocal objThread(pData->strName, pData->pCallback);
    objThread.registerCurrentThread();
    objThread.m_idTaskAtStart.store(objThread.m_idTask);
    objThread.m_hJoin.store(objThread.m_hThread);
    void* (*pMethod)(void*) = pData->pMethod;
    void* pArgument = pData->pArgument;
    pData->pThreadObject = &objThread;
    signalStarted(pData);
    objThread.AfterThreadLaunched();
    if (pMethod != NULL)
        pMethod(pArgument);
    else
        objThread.Run();
    objThread.DetachThread();
    // Nobody took the join handle while the thread was listed: nobody will.
    pthread_t hJoin = objThread.m_hJoin.exchange(0);
    if (hJoin != 0)
        pthread_detach(hJoin);
    return NULL;
}
