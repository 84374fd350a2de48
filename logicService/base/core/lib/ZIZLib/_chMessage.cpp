#include "_chMessage.h"
#include "_chHeapKept.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "_chMisc.h"
#include "_chMsgGroup.h"
#include "_chThread.h"
#include "zizOutputCapture.h"
#include "zizReport.h"
#include "zizTrace.h"

#define kMessageSource "base/core/lib/ZIZLib/_chMessage"

namespace
{
const uint8_t kFlagWaiting = 0x01;
const int kChainSize = (int)sizeof(list_chain_offset);
const int kMessageBlock = kChainSize + (int)sizeof(msgObject);

static_assert(alignof(msgObject) <= 8, "a message sits 8-aligned behind its chain");

msgObject* messageOfChain(list_chain_offset* p)
{
    return reinterpret_cast<msgObject*>(reinterpret_cast<char*>(p) + kChainSize);
}

taskObject* taskOfChain(list_chain_offset* p)
{
    return reinterpret_cast<taskObject*>(p);
}
} // namespace

bool msgSameMethod(msgMethod a, msgMethod b)
{
    uintptr_t wa[2] = {0, 0};
    uintptr_t wb[2] = {0, 0};
    static_assert(sizeof(msgMethod) == sizeof(wa), "a method pointer is two words");
    memcpy(wa, &a, sizeof(wa));
    memcpy(wb, &b, sizeof(wb));
    return wa[0] == wb[0] && (wa[0] == 0 || wa[1] == wb[1]);
}

bool operator==(const baseShareStringA& strShare, const chConstStringT<char>& strText)
{
    return strShare.length() == strText.length() &&
           (strText.length() == 0 ||
            memcmp(strShare.c_str(), strText.c_ptr(), (size_t)strText.length()) == 0);
}

// ----------------------------------------------------------------- msgObject

msgObject::msgObject(unsigned int uMessage, uintptr_t wP, intptr_t lP)
    : m_uFlags((uint8_t)(stateNew << 1)), m_iOffsetExtra(-1), m_nExtraSize(0), m_lResult(-1),
      message(uMessage), wParam(wP), lParam(lP), m_idSenderTask(0), m_tickDue(0)
{
}

msgObject::~msgObject()
{
    if (m_iOffsetExtra != -1)
    {
        msgAutoLock lock;
        getMessageAlloc().free(DetachExtraData());
    }
}

void* msgObject::GetExtraData() const
{
    return m_iOffsetExtra == -1 ? NULL : (char*)this + m_iOffsetExtra;
}

void msgObject::AttachExtraData(void* pData, int nExtraSize)
{
    chASSERT_AT(kMessageSource, (pData == NULL && nExtraSize == 0) || (pData != NULL && nExtraSize != 0));
    m_iOffsetExtra = pData == NULL ? -1 : (int64_t)((char*)pData - (char*)this);
    m_nExtraSize = nExtraSize;
}

void* msgObject::DetachExtraData()
{
    void* p = GetExtraData();
    m_iOffsetExtra = -1;
    m_nExtraSize = 0;
    return p;
}

int msgObject::GetState() const
{
    return (std::atomic_ref<uint8_t>(const_cast<uint8_t&>(m_uFlags)).load(std::memory_order_acquire) >> 1) &
           0x0F;
}

void msgObject::SetState(int nState)
{
    std::atomic_ref<uint8_t> flags(m_uFlags);
    uint8_t uOld = flags.load(std::memory_order_relaxed);
    flags.store((uint8_t)((uOld & kFlagWaiting) | (nState << 1)), std::memory_order_release);
}

bool msgObject::IsWaiting() const
{
    return (std::atomic_ref<uint8_t>(const_cast<uint8_t&>(m_uFlags)).load(std::memory_order_acquire) &
            kFlagWaiting) != 0;
}

void msgObject::SetWaiting(bool bWaiting)
{
    std::atomic_ref<uint8_t> flags(m_uFlags);
    uint8_t uOld = flags.load(std::memory_order_relaxed);
    flags.store(bWaiting ? (uint8_t)(uOld | kFlagWaiting) : (uint8_t)(uOld & ~kFlagWaiting),
                std::memory_order_release);
}

void msgObject::ResetExtraData(int nExtraSize, const void* pData)
{
    chASSERT_AT(kMessageSource, nExtraSize >= 0);
    msgAutoLock lock;
    if (nExtraSize == m_nExtraSize)
    {
        void* pBlock = GetExtraData();
        if (pBlock != NULL && pData != NULL && pData != pBlock)
            memmove(pBlock, pData, (size_t)nExtraSize);
        return;
    }
    void* pNew = NULL;
    if (nExtraSize > 0)
    {
        pNew = getMessageAlloc().alloc_if_room(nExtraSize);
        if (pNew == NULL)
        {
            zizWarningMessage(kMessageSource, __LINE__, "message pool full: extra data of %d bytes refused",
                              nExtraSize);
            return;
        }
        // Copy before the old block goes: the source may lie inside it.
        if (pData != NULL)
            memcpy(pNew, pData, (size_t)nExtraSize);
    }
    void* pOld = DetachExtraData();
    if (pOld != NULL)
        getMessageAlloc().free(pOld);
    AttachExtraData(pNew, nExtraSize);
}

bool msgObject::ReplyMessageEx(long lResult, bool bWake)
{
    if (!IsWaiting() || GetState() != stateDispatched)
        return false;
    int idSender = 0;
    {
        msgAutoLock lock;
        if (GetState() != stateDispatched)
            return false;
        m_lResult = lResult;
        SetState(stateReplied);
        idSender = m_idSenderTask;
    }
    if (bWake)
        g_uCSystemMessage.AwakeTask(idSender);
    return true;
}

msgObject* msgFromSimpMSG(simpMSG* pMsg)
{
    return reinterpret_cast<msgObject*>(reinterpret_cast<char*>(pMsg) - offsetof(msgObject, message));
}

list_chain_offset* msgChainOf(msgObject* pMsg)
{
    return reinterpret_cast<list_chain_offset*>(reinterpret_cast<char*>(pMsg) - kChainSize);
}

void msgReleaseMessage(msgObject* pMsg)
{
    list_chain_offset* pChain = msgChainOf(pMsg);
    msgChainUnlink(pChain);
    void* pExtra = pMsg->DetachExtraData();
    if (pExtra != NULL)
        getMessageAlloc().free(pExtra);
    pMsg->SetState(msgObject::stateFreed);
    pMsg->~msgObject();
    getMessageAlloc().free(pChain);
}

// -------------------------------------------------------------- msg_iterator

msg_iterator::msg_iterator(taskObject* pTaskObject, list_chain_offset* pNode)
    : m_pTaskObject(pTaskObject), m_pNode(pNode)
{
    chASSERT_AT(kMessageSource, pTaskObject != NULL && pNode != NULL);
}

bool msg_iterator::hasData() const
{
    return m_pNode != &m_pTaskObject->m_vRootMessageChain;
}

msgObject& msg_iterator::operator*() const
{
    return *messageOfChain(m_pNode);
}

msg_iterator& msg_iterator::operator++()
{
    m_pNode = m_pNode->next_chain();
    return *this;
}

msg_iterator& msg_iterator::operator--()
{
    m_pNode = m_pNode->prev_chain();
    return *this;
}

void msg_iterator::remove()
{
    list_chain_offset* pPrev = m_pNode->prev_chain();
    m_pTaskObject->FreeMessage(messageOfChain(m_pNode));
    m_pNode = pPrev;
}

// ---------------------------------------------------------------- taskObject

taskObject::taskObject()
    : m_idTask(0), m_nEventPort(0), m_bWakePending(false), m_nThreadState(threadUnknown), m_nAllocated(0)
{
    msgChainInit(&m_chain);
    msgChainInit(&m_vRootMessageChain);
}

taskObject::~taskObject()
{
    chASSERT_AT(kMessageSource, m_vRootMessageChain.get_pNext() == &m_vRootMessageChain);
}

msgObject* taskObject::AllocMessage(int nExtraSize, int nDelay)
{
    basePoolAlloc& alloc = getMessageAlloc();
    void* pNode = alloc.alloc_if_room(kMessageBlock);
    if (pNode == NULL)
    {
        zizWarningMessage(kMessageSource, __LINE__, "message pool full: message for task %d refused",
                          m_idTask);
        return NULL;
    }
    void* pExtra = NULL;
    if (nExtraSize > 0)
    {
        pExtra = alloc.alloc_if_room(nExtraSize);
        if (pExtra == NULL)
        {
            alloc.free(pNode);
            zizWarningMessage(kMessageSource, __LINE__,
                              "message pool full: message with %d bytes for task %d refused", nExtraSize,
                              m_idTask);
            return NULL;
        }
    }
    list_chain_offset* pChain = new (pNode) list_chain_offset;
    msgChainInit(pChain);
    msgObject* pMsg = new (messageOfChain(pChain)) msgObject();
    pMsg->AttachExtraData(pExtra, pExtra != NULL ? nExtraSize : 0);
    pMsg->m_tickDue = zizGetTickCount() + (int64_t)nDelay;
    // Behind the last message due no later than this one, found from the
    // tail: a message due now usually goes last, in one step.
    list_chain_offset* pPos = m_vRootMessageChain.prev_chain();
    while (pPos != &m_vRootMessageChain && messageOfChain(pPos)->m_tickDue > pMsg->m_tickDue)
        pPos = pPos->prev_chain();
    msgChainInsertBefore(pChain, pPos->next_chain());
    std::atomic_ref<uint32_t>(m_nAllocated).store(m_nAllocated + 1, std::memory_order_relaxed);
    return pMsg;
}

bool taskObject::IsThreadRunning() const
{
    if (m_nThreadState == threadUnknown)
        return zizIsValidTaskID(m_idTask);
    return m_nThreadState == threadRunning;
}

namespace
{
// One per thread that owns a task record: marks its record gone when the
// thread ends.
struct msgTaskEndWatch
{
    int m_idTask = 0;
    ~msgTaskEndWatch()
    {
        if (m_idTask == 0)
            return;
        msgAutoLock lock;
        if (taskObject* pTask = g_uCSystemMessage.tasks().FindTaskObject(m_idTask))
            pTask->m_nThreadState = taskObject::threadGone;
    }
};
thread_local msgTaskEndWatch t_taskEndWatch;
} // namespace

void msgWatchTaskEnd(taskObject* pTask)
{
    chASSERT_AT(kMessageSource, pTask != NULL && pTask->m_idTask == zizGetCurrentTaskId());
    t_taskEndWatch.m_idTask = pTask->m_idTask;
    pTask->m_nThreadState = taskObject::threadRunning;
}

void taskObject::FreeMessage(msgObject* pMsg)
{
    const int nState = pMsg->GetState();
    const bool bWaiting = pMsg->IsWaiting();
    if (nState == msgObject::stateFilling || (bWaiting && nState == msgObject::stateQueued))
    {
        // Its sender still owns it: the sender finds "freed" and gives it back.
        msgChainUnlink(msgChainOf(pMsg));
        pMsg->SetState(msgObject::stateFreed);
        if (bWaiting)
        {
            taskObject* pSender = g_uCSystemMessage.tasks().FindTaskObject(pMsg->m_idSenderTask);
            if (pSender != NULL && pSender->m_nEventPort != 0)
                g_uCSystemMessage.m_local.sendWake(pSender->m_nEventPort);
        }
        return;
    }
    if (nState == msgObject::stateQueued || nState == msgObject::stateNew)
    {
        msgReleaseMessage(pMsg);
        return;
    }
    // Being handled, or handled and waiting for its sender's close: whoever
    // holds it finishes it.
    msgChainUnlink(msgChainOf(pMsg));
}

void taskObject::clearMessageQueue()
{
    while (!msgChainEmpty(&m_vRootMessageChain))
        FreeMessage(messageOfChain(m_vRootMessageChain.next_chain()));
}

msgObject* taskObject::peekMessage(unsigned int* pWait)
{
    const uint64_t tickNow = zizGetTickCount();
    for (list_chain_offset* p = m_vRootMessageChain.next_chain(); p != &m_vRootMessageChain;
         p = p->next_chain())
    {
        msgObject* pMsg = messageOfChain(p);
        if (pMsg->m_tickDue > tickNow)
        {
            if (pWait)
                *pWait = (unsigned int)(pMsg->m_tickDue - tickNow);
            return NULL;
        }
        if (pMsg->GetState() == msgObject::stateQueued)
            return pMsg;
    }
    if (pWait)
        *pWait = 0xFFFFFFFFu;
    return NULL;
}

msgObject* taskObject::readMessage(unsigned int* pWait)
{
    const uint64_t tickNow = zizGetTickCount();
    for (list_chain_offset* p = m_vRootMessageChain.next_chain(); p != &m_vRootMessageChain;
         p = p->next_chain())
    {
        msgObject* pMsg = messageOfChain(p);
        if (pMsg->m_tickDue > tickNow)
        {
            if (pWait)
                *pWait = (unsigned int)(pMsg->m_tickDue - tickNow);
            return NULL;
        }
        if (pMsg->GetState() == msgObject::stateQueued)
        {
            pMsg->SetState(msgObject::stateDispatched);
            if (pWait)
                *pWait = 0;
            return pMsg;
        }
    }
    if (pWait)
        *pWait = 0xFFFFFFFFu;
    return NULL;
}

msg_iterator taskObject::begin()
{
    return msg_iterator(this, m_vRootMessageChain.next_chain());
}

// --------------------------------------------------------- taskObjectManager

taskObjectManager::taskObjectManager()
{
    msgChainInit(&m_root);
}

taskObject* taskObjectManager::OpenTaskObject(int idTask, int nEventPort)
{
    list_chain_offset* pPos = m_root.next_chain();
    for (; pPos != &m_root; pPos = pPos->next_chain())
    {
        taskObject* pTask = taskOfChain(pPos);
        if (pTask->m_idTask == idTask)
        {
            pTask->m_nEventPort = nEventPort;
            return pTask;
        }
        if (pTask->m_idTask > idTask)
            break;
    }
    void* pBlock = getMessageAlloc().alloc((int)sizeof(taskObject));
    taskObject* pTask = new (pBlock) taskObject();
    pTask->m_idTask = idTask;
    pTask->m_nEventPort = nEventPort;
    msgChainInsertBefore(&pTask->m_chain, pPos);
    return pTask;
}

void taskObjectManager::CloseTaskObject(taskObject* pTask)
{
    pTask->clearMessageQueue();
    msgChainUnlink(&pTask->m_chain);
    pTask->~taskObject();
    getMessageAlloc().free(pTask);
}

taskObject* taskObjectManager::FindTaskObject(const chConstStringT<char>& strName)
{
    for (list_chain_offset* p = m_root.next_chain(); p != &m_root; p = p->next_chain())
        if (taskOfChain(p)->m_strName == strName)
            return taskOfChain(p);
    return NULL;
}

taskObject* taskObjectManager::FindTaskObject(int idTask)
{
    for (list_chain_offset* p = m_root.next_chain(); p != &m_root; p = p->next_chain())
    {
        if (taskOfChain(p)->m_idTask == idTask)
            return taskOfChain(p);
        if (taskOfChain(p)->m_idTask > idTask)
            break;
    }
    return NULL;
}

bool taskObjectManager::hasTaskObject(const taskObject* pTask)
{
    for (list_chain_offset* p = m_root.next_chain(); p != &m_root; p = p->next_chain())
        if (taskOfChain(p) == pTask)
            return true;
    return false;
}

taskObject* taskObjectManager::firstTaskObject()
{
    return msgChainEmpty(&m_root) ? NULL : taskOfChain(m_root.next_chain());
}

taskObject* taskObjectManager::nextTaskObject(taskObject* pTask)
{
    chASSERT_SAYS(kMessageSource, pTask != NULL, "pQueue != NULL");
    list_chain_offset* p = pTask->m_chain.next_chain();
    return p == &m_root ? NULL : taskOfChain(p);
}

void taskObjectManager::ClearGhostTaskObject(std::vector<int>& listGhost)
{
    taskObject* pTask = firstTaskObject();
    while (pTask != NULL)
    {
        taskObject* pNext = nextTaskObject(pTask);
        if (!zizIsValidTaskID(pTask->m_idTask))
        {
            if (!pTask->m_strName.empty())
                listGhost.push_back(pTask->m_idTask);
            CloseTaskObject(pTask);
        }
        pTask = pNext;
    }
}

// ----------------------------------------------------------------- the region

chSystemMessageObject::chSystemMessageObject()
{
    m_header.InitHeader(kRegionSize, kRegionVersion);
    const int nHead = (int)((sizeof(chSystemMessageObject) + 7) / 8 * 8);
    m_alloc.init_pool((char*)this + nHead, kRegionSize - nHead);
}

// -------------------------------------------------------------- exit methods

chExitMethodWrap::chExitMethodWrap(void (*pMethod)(), chExitMethodList* pList)
    : m_pMethod(pMethod), m_pList(pList)
{
    if (m_pList != NULL)
        m_pList->addExitMethod(this);
}

chExitMethodWrap::~chExitMethodWrap()
{
    if (m_pList != NULL)
    {
        m_pList->removeExitMethod(this);
        runOnce();
    }
}

void chExitMethodWrap::runOnce()
{
    m_pList = NULL;
    if (m_pMethod != NULL)
        m_pMethod();
}

chExitMethodList::chExitMethodList() {}

chExitMethodList::~chExitMethodList()
{
    // Wraps still listed are static objects that run when they are destroyed.
    chAutoLock<chCriticalSection> lock(&m_lock);
    for (chExitMethodWrap* p : m_listWrap)
        p->m_pList = NULL;
    m_listWrap.clear();
}

void chExitMethodList::addExitMethod(chExitMethodWrap* pWrap)
{
    chAutoLock<chCriticalSection> lock(&m_lock);
    m_listWrap.insert(m_listWrap.begin(), pWrap);
}

void chExitMethodList::removeExitMethod(chExitMethodWrap* pWrap)
{
    chAutoLock<chCriticalSection> lock(&m_lock);
    for (size_t i = 0; i < m_listWrap.size(); ++i)
        if (m_listWrap[i] == pWrap)
        {
            m_listWrap.erase(m_listWrap.begin() + (long)i);
            break;
        }
}

void chExitMethodList::ExecuteOnExit()
{
    for (;;)
    {
        chExitMethodWrap* pWrap = NULL;
        {
            chAutoLock<chCriticalSection> lock(&m_lock);
            if (m_listWrap.empty())
                return;
            pWrap = m_listWrap.front();
            m_listWrap.erase(m_listWrap.begin());
        }
        pWrap->runOnce(); // outside the lock: it may add or remove wraps
    }
}

// --------------------------------------------------------------- task events

chTaskEvent::chTaskEvent() : m_idTask(0) {}

bool chTaskEvent::OpenTaskEvent(int idTask)
{
    m_idTask = idTask;
    return m_event.OpenEvent();
}

void chTaskEvent::CloseTaskEvent()
{
    m_event.CloseEvent();
}

// ------------------------------------------------------------- process local

int chProcessLocal::s_idTaskMainThread = 0;

chProcessLocal::chProcessLocal() : m_bSendOpened(false)
{
    s_idTaskMainThread = zizGetCurrentTaskId();
}

chProcessLocal::~chProcessLocal() {}

void chProcessLocal::reportAtExit()
{
    // Events of threads still running stay open: they may still wait on them.
    chAutoLock<chCriticalSection> lock(&m_lockProcess);
    for (chThreadLocal* p : m_listLocalThread)
        zizOutputWarningString("%s NOT stoped while application exit.", p->m_strThreadName.c_str());
}

bool chProcessLocal::sendWake(int nPort)
{
    return fastTaskEvent()->SendEvent(nPort);
}

chEvent_Socket* chProcessLocal::fastTaskEvent()
{
    static std::once_flag s_once;
    std::call_once(s_once, [this] { m_bSendOpened = m_eventSend.OpenEvent(); });
    chEvent_Socket* pResultEvent = m_bSendOpened ? &m_eventSend : NULL;
    chASSERT_AT(kMessageSource, pResultEvent != NULL);
    return pResultEvent;
}

bool chProcessLocal::AwakeTask(int idTask)
{
    if (idTask == zizGetCurrentTaskId())
        return true;
    int nPort = 0;
    {
        msgAutoLock lock;
        taskObject* pTask = g_uCSystemMessage.tasks().FindTaskObject(idTask);
        if (pTask == NULL)
            return false;
        nPort = pTask->m_nEventPort;
    }
    if (nPort == 0)
        return false;
    return sendWake(nPort);
}

int chProcessLocal::claimPostWake(taskObject* pTask)
{
    if (pTask->m_idTask == zizGetCurrentTaskId() || pTask->m_bWakePending)
        return 0;
    if (pTask->m_nEventPort == 0)
        return -1;
    pTask->m_bWakePending = true;
    return pTask->m_nEventPort;
}

bool chProcessLocal::sendPostWake(int idTask, int nPort)
{
    if (nPort == 0)
        return true;
    if (nPort < 0)
        return false;
    if (sendWake(nPort))
        return true;
    // Nothing is on its way: the next post tries again.
    msgAutoLock lock;
    if (taskObject* pTask = g_uCSystemMessage.tasks().FindTaskObject(idTask))
        pTask->m_bWakePending = false;
    return false;
}

bool chProcessLocal::AwakeTaskForPost(int idTask)
{
    if (idTask == zizGetCurrentTaskId())
        return true;
    int nPort = 0;
    {
        msgAutoLock lock;
        taskObject* pTask = g_uCSystemMessage.tasks().FindTaskObject(idTask);
        if (pTask == NULL)
            return false;
        nPort = claimPostWake(pTask);
    }
    return sendPostWake(idTask, nPort);
}

void chProcessLocal::AwakeTaskList(const std::vector<int>& listTask)
{
    for (int idTask : listTask)
        AwakeTask(idTask);
}

chTaskEvent* chProcessLocal::getTaskEvent(int idTask, bool bRegister)
{
    if (!zizIsValidTaskID(idTask))
        return NULL;
    chTaskEvent* pEvent = NULL;
    int nPort = 0;
    {
        chAutoLock<chCriticalSection> lock(&m_lockProcess);
        auto it = m_mapTaskEvent.find(idTask);
        if (it != m_mapTaskEvent.end())
        {
            pEvent = it->second.get();
        }
        else
        {
            chASSERT_AT(kMessageSource, idTask == zizGetCurrentTaskId());
            std::unique_ptr<chTaskEvent>& pNew = m_mapTaskEvent[idTask];
            pNew = std::make_unique<chTaskEvent>();
            pNew->OpenTaskEvent(idTask);
            pEvent = pNew.get();
            for (auto ghost = m_mapTaskEvent.begin(); ghost != m_mapTaskEvent.end();)
            {
                if (ghost->first != idTask && !zizIsValidTaskID(ghost->first))
                {
                    zizTrace(7, "Clear ghost event object %.4d at %d ", ghost->first, idTask);
                    ghost->second->CloseTaskEvent();
                    ghost = m_mapTaskEvent.erase(ghost);
                }
                else
                {
                    ++ghost;
                }
            }
        }
        nPort = pEvent->GetEventPort();
    }
    if (bRegister)
    {
        msgAutoLock lock;
        taskObject* pTask = g_uCSystemMessage.tasks().OpenTaskObject(idTask, nPort);
        if (idTask == zizGetCurrentTaskId())
            msgWatchTaskEnd(pTask);
    }
    return pEvent;
}

void chProcessLocal::removeTaskEvent(chTaskEvent* pEvent)
{
    if (pEvent == NULL)
        return;
    std::unique_ptr<chTaskEvent> pOwned;
    {
        chAutoLock<chCriticalSection> lock(&m_lockProcess);
        auto it = m_mapTaskEvent.find(pEvent->m_idTask);
        if (it != m_mapTaskEvent.end() && it->second.get() == pEvent)
        {
            pOwned = std::move(it->second);
            m_mapTaskEvent.erase(it);
        }
    }
    pEvent->CloseTaskEvent();
    if (!pOwned)
        delete pEvent; // no longer listed: still the caller's to free
}

void chProcessLocal::addLocalThread(chThreadLocal* pThread)
{
    zizEnableHookPrintf();
    bool bAdded = false;
    {
        chAutoLock<chCriticalSection> lock(&m_lockProcess);
        bool bListed = false;
        for (chThreadLocal* p : m_listLocalThread)
            bListed = bListed || p == pThread;
        if (pThread != NULL && !bListed)
        {
            m_listLocalThread.push_back(pThread);
            bAdded = true;
        }
    }
    // Checked outside the lock: the report itself may look up threads.
    chASSERT_SAYS(kMessageSource, bAdded,
                  "pLocalThread != NULL && !listLocalThread::has_value(pLocalThread)");
    // From the first message thread on, the output hooks capture.
    zizEnableHookPrintf();
}

void chProcessLocal::removeLocalThread(chThreadLocal* pThread)
{
    chASSERT_AT(kMessageSource, pThread != NULL);
    chAutoLock<chCriticalSection> lock(&m_lockProcess);
    for (size_t i = 0; i < m_listLocalThread.size(); ++i)
        if (m_listLocalThread[i] == pThread)
        {
            m_listLocalThread.erase(m_listLocalThread.begin() + (long)i);
            break;
        }
}

bool chProcessLocal::IsValidLocalThread(chThreadLocal* pThread)
{
    if (pThread == NULL)
        return false;
    chAutoLock<chCriticalSection> lock(&m_lockProcess);
    bool bFound = false;
    for (chThreadLocal* p : m_listLocalThread)
        bFound = bFound || p == pThread;
    return bFound;
}

chThreadLocal* chProcessLocal::GetLocalThreadByName(const chConstStringT<char>& strName)
{
    chASSERT_AT(kMessageSource, !strName.empty());
    chThreadLocal* pFound = NULL;
    chAutoLock<chCriticalSection> lock(&m_lockProcess);
    for (chThreadLocal* p : m_listLocalThread)
        if (pFound == NULL && chConstStringT<char>(p->m_strThreadName) == strName)
            pFound = p;
    return pFound;
}

chThreadLocal* chProcessLocal::GetLocalThreadByTaskID(int idTask)
{
    chASSERT_AT(kMessageSource, idTask != 0);
    chThreadLocal* pFound = NULL;
    chAutoLock<chCriticalSection> lock(&m_lockProcess);
    for (chThreadLocal* p : m_listLocalThread)
        if (pFound == NULL && p->m_idTask == idTask)
            pFound = p;
    return pFound;
}

chThreadLocal* chProcessLocal::GetCurrentThreadObject()
{
    return GetLocalThreadByTaskID(zizGetCurrentTaskId());
}

bool chProcessLocal::takeJoinHandle(const chConstStringT<char>& strName, int& idTask, pthread_t& hJoin)
{
    bool bFound = false;
    bool bOwnThread = false;
    {
        chAutoLock<chCriticalSection> lock(&m_lockProcess);
        for (chThreadLocal* p : m_listLocalThread)
        {
            if (bFound || chConstStringT<char>(p->m_strThreadName) != strName)
                continue;
            if (p->IsCalledByThisThread())
            {
                bOwnThread = true; // a thread cannot join itself
                break;
            }
            idTask = p->m_idTaskAtStart.load();
            hJoin = p->m_hJoin.exchange(0);
            bFound = hJoin != 0;
        }
    }
    // Checked outside the lock: the report itself may look up threads.
    chASSERT_SAYS(kMessageSource, !bOwnThread, "!IsCalledByThisThread()");
    return bFound;
}

void chProcessLocal::fork_reset()
{
    chAutoLock<chCriticalSection> lock(&m_lockProcess);
    m_listLocalThread.clear();
}

// ---------------------------------------------------------------- singleton

uCSystemMessage* uCSystemMessage::getInstance()
{
    static std::atomic<uCSystemMessage*> s_pObj(nullptr);
    static int s_eSta = 0;
    return chSingletonInstance(s_pObj, s_eSta, "uCSystemMessage s_objGlobleuCSystemMessage",
                               []
                               {
                                   // Kept until the process is gone: threads may still use it during exit.
                                   static msgExitStep s_exitStep;
                                   chHeapProcessLifetime kept;
                                   return new uCSystemMessage();
                               });
}

uCSystemMessage::uCSystemMessage()
{
    const chConstStringT<char> strName("ipc_system_share");
    chASSERT_AT(kMessageSource, OpenShareObject(strName, chSystemMessageObject::kRegionSize));
    getObject()->m_header.AssertHeader(strName, chSystemMessageObject::kRegionSize,
                                       chSystemMessageObject::kRegionVersion);
}

uCSystemMessage::~uCSystemMessage() {}

msgExitStep::~msgExitStep()
{
    uCSystemMessage* pSystem = uCSystemMessage::getInstance();
    {
        msgAutoLock lock;
        taskObject* pOwn = pSystem->tasks().FindTaskObject(zizGetCurrentTaskId());
        if (pOwn != NULL)
            pSystem->tasks().CloseTaskObject(pOwn);
    }
    pSystem->m_local.reportAtExit();
}

chMutex& getMessageLock()
{
    return uCSystemMessage::getInstance()->mutex;
}

basePoolAlloc& getMessageAlloc()
{
    return uCSystemMessage::getInstance()->alloc();
}

chExitMethodList& msgProcessExitList()
{
    return uCSystemMessage::getInstance()->m_local.m_listProcessExit;
}

void msgRenameTaskObject(taskObject* pTask, const chConstStringT<char>& strName)
{
    msgAutoLock lock;
    if (pTask != NULL)
        pTask->m_strName = strName;
}

taskObject* uCSystemMessage::CreateTask(int idTask, const chConstStringT<char>& strName, int nEventPort)
{
    zizTrace(6, "Registing thread \"%.*s\" (%d)...", strName.length(), strName.c_ptr(), idTask);
    msgAutoLock lock;
    if (tasks().FindTaskObject(strName) != NULL)
        zizErrorMessage(kMessageSource, __LINE__, "Thread \"%.*s\" alread exist.", strName.length(),
                        strName.c_ptr());
    taskObject* pTask = tasks().OpenTaskObject(idTask, nEventPort);
    pTask->m_strName = strName;
    if (idTask == zizGetCurrentTaskId())
        msgWatchTaskEnd(pTask);
    msgObject* pMsg = pTask->AllocMessage(0, 0);
    chASSERT_AT(kMessageSource, pMsg != NULL);
    pMsg->message = MSG_THREAD_REGISTERED;
    pMsg->wParam = 0;
    pMsg->lParam = 0;
    pMsg->m_idSenderTask = idTask;
    pMsg->SetState(msgObject::stateQueued);
    return pTask;
}

void uCSystemMessage::DestroyTask(taskObject* pTask)
{
    msgAutoLock lock;
    groups().ClearListenerByTask(pTask->m_idTask);
    tasks().CloseTaskObject(pTask);
}

taskObject* uCSystemMessage::FindTaskByName(const chConstStringT<char>& strName)
{
    chASSERT_AT(kMessageSource, !strName.empty());
    msgAutoLock lock;
    return tasks().FindTaskObject(strName);
}

taskObject* uCSystemMessage::FindTaskById(int idTask)
{
    msgAutoLock lock;
    return tasks().FindTaskObject(idTask);
}

void uCSystemMessage::ClearGhostTask()
{
    std::vector<int> listGhost;
    {
        msgAutoLock lock;
        tasks().ClearGhostTaskObject(listGhost);
    }
    for (int idTask : listGhost)
    {
        zizTrace(7, "Notice ghost task %d.", idTask);
        msgPostGroupMessage(strTaskGroup, MSG_THREAD_QUIT, (unsigned long)idTask, 0);
    }
}
