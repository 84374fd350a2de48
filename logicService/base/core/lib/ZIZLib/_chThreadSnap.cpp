#include "_chThreadSnap.h"
#include "_chMessage.h"

#include <cstdlib>
#include <cstring>

#include "_chMisc.h"
#include "_chThread.h"
#include "zizReport.h"
#include "zizTrace.h"

#define kSnapSource "base/core/lib/ZIZLib/_chThreadSnap"

namespace
{
// Extra data up to this size is copied into a post's message under the lock.
const int kPostCopyUnderLock = 256;
} // namespace

// ---------------------------------------------------------------- msgResult

msgResult::msgResult(long lResult) : m_lResult(lResult), m_nExtraSize(0), m_pExtraData(NULL) {}

msgResult::msgResult(msgResult& other) : m_lResult(-1), m_nExtraSize(0), m_pExtraData(NULL)
{
    takeFrom(other);
}

msgResult::msgResult(msgResult&& other) : m_lResult(-1), m_nExtraSize(0), m_pExtraData(NULL)
{
    takeFrom(other);
}

msgResult::~msgResult()
{
    if (m_pExtraData != NULL)
    {
        chASSERT_AT(kSnapSource, m_nExtraSize != 0);
        msgAutoLock lock;
        getMessageAlloc().free(m_pExtraData);
    }
}

void msgResult::takeFrom(msgResult& other)
{
    if (&other == this)
        return;
    chASSERT_AT(kSnapSource, m_pExtraData == NULL);
    m_lResult = other.m_lResult;
    m_nExtraSize = other.m_nExtraSize;
    m_pExtraData = other.m_pExtraData;
    other.m_lResult = -1;
    other.m_nExtraSize = 0;
    other.m_pExtraData = NULL;
}

msgResult& msgResult::operator=(msgResult& other)
{
    takeFrom(other);
    return *this;
}

msgResult& msgResult::operator=(msgResult&& other)
{
    takeFrom(other);
    return *this;
}

msgResult& msgResult::operator=(msgObject& objMessage)
{
    chASSERT_AT(kSnapSource, m_pExtraData == NULL);
    m_lResult = objMessage.GetResult();
    m_nExtraSize = objMessage.GetExtraSize();
    m_pExtraData = objMessage.DetachExtraData();
    return *this;
}

void msgResult::takeCopy(msgObject& objMessage)
{
    chASSERT_AT(kSnapSource, m_pExtraData == NULL);
    m_lResult = objMessage.GetResult();
    const int nSize = objMessage.GetExtraSize();
    if (nSize <= 0)
        return;
    if (getMessageAlloc().find_big_enough_cell(nSize) == NULL)
    {
        zizWarningMessage(kSnapSource, __LINE__, "message pool full: reply data of %d bytes dropped", nSize);
        return;
    }
    m_pExtraData = getMessageAlloc().alloc(nSize);
    memcpy(m_pExtraData, objMessage.GetExtraData(), (size_t)nSize);
    m_nExtraSize = nSize;
}

// ------------------------------------------------------------- chThreadBase

void chThreadBase::setTaskObject(taskObject* pTask)
{
    m_pTaskObject = pTask;
    m_idTask = pTask == NULL ? 0 : pTask->m_idTask;
}

bool chThreadBase::isAliveLocked()
{
    if (m_pTaskObject != NULL && m_idTask != 0 &&
        g_uCSystemMessage.tasks().FindTaskObject(m_idTask) == m_pTaskObject &&
        m_pTaskObject->IsThreadRunning())
        return true;
    m_pTaskObject = NULL;
    return false;
}

bool chThreadBase::IsThreadAlive()
{
    msgAutoLock lock;
    return isAliveLocked();
}

bool chThreadBase::IsCalledByThisThread() const
{
    return m_idTask != 0 && m_idTask == zizGetCurrentTaskId();
}

msgObject* chThreadBase::AllocThreadMessage(bool bWaiting, int nExtraSize, const void* pData, int nDelay)
{
    msgObject* pMsg = NULL;
    {
        msgAutoLock lock;
        if (!isAliveLocked())
            return NULL;
        pMsg = m_pTaskObject->AllocMessage(pData != NULL ? nExtraSize : 0, nDelay);
        if (pMsg == NULL)
            return NULL;
        pMsg->SetWaiting(bWaiting);
        pMsg->SetState(msgObject::stateFilling);
        pMsg->SetResult(-1);
        pMsg->m_idSenderTask = zizGetCurrentTaskId();
    }
    // Filling keeps the target's loop away; only this thread touches it now.
    void* pBlock = pMsg->GetExtraData();
    if (nExtraSize > 0 && pData != NULL && pBlock != NULL)
        memcpy(pBlock, pData, (size_t)nExtraSize);
    return pMsg;
}

bool chThreadBase::EmitThreadMessage(msgObject* pMsg)
{
    msgAutoLock lock;
    if (pMsg->GetState() == msgObject::stateFreed)
    {
        // Its queue was closed while it was being filled.
        if (!pMsg->IsWaiting())
            msgReleaseMessage(pMsg);
        return false;
    }
    pMsg->SetState(msgObject::stateQueued);
    return true;
}

bool chThreadBase::postThreadMsgEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                                   const void* pData, int nDelay)
{
    const int nCopy = (nExtraSize > 0 && pData != NULL) ? nExtraSize : 0;
    if (nCopy <= kPostCopyUnderLock)
    {
        // Allocated, filled, queued and its wake-up claimed in one hold of
        // the lock: nobody sees the message before it is complete.
        int nPort = 0;
        {
            msgAutoLock lock;
            if (!isAliveLocked())
                return false;
            msgObject* pMsg = m_pTaskObject->AllocMessage(nCopy, nDelay);
            if (pMsg == NULL)
                return false;
            pMsg->SetWaiting(false);
            pMsg->SetResult(-1);
            pMsg->m_idSenderTask = zizGetCurrentTaskId();
            if (nCopy > 0)
                memcpy(pMsg->GetExtraData(), pData, (size_t)nCopy);
            pMsg->message = uMessage;
            pMsg->wParam = wParam;
            pMsg->lParam = lParam;
            pMsg->SetState(msgObject::stateQueued);
            nPort = g_uCSystemMessage.m_local.claimPostWake(m_pTaskObject);
        }
        return g_uCSystemMessage.m_local.sendPostWake(m_idTask, nPort);
    }
    // Larger data is copied outside the lock while the message is being filled.
    msgObject* pMsg = AllocThreadMessage(false, nExtraSize, pData, nDelay);
    if (pMsg == NULL)
        return false;
    pMsg->message = uMessage;
    pMsg->wParam = wParam;
    pMsg->lParam = lParam;
    if (!EmitThreadMessage(pMsg))
        return false;
    return g_uCSystemMessage.AwakeTaskForPost(m_idTask);
}

msgResult chThreadBase::sendThreadMsgEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam,
                                        int nExtraSize, const void* pData, int nTimeout)
{
    msgResult objResult(-1);
    msgObject* pMsg = AllocThreadMessage(true, nExtraSize, pData, 0);
    if (pMsg == NULL)
        return objResult;
    pMsg->message = uMessage;
    pMsg->wParam = wParam;
    pMsg->lParam = lParam;
    chTaskEvent* pEvent = g_uCSystemMessage.getTaskEvent(zizGetCurrentTaskId(), true);
    if (EmitThreadMessage(pMsg))
        WaitThreadMessageReply(pMsg, pEvent, nTimeout);
    objResult = CloseSendMessage(pMsg);
    return objResult;
}

bool chThreadBase::WaitThreadMessageReply(msgObject* pMsg, chTaskEvent* pEvent, int nTimeout)
{
    chASSERT_SAYS(kSnapSource, pMsg->IsWaiting(), "objMessage.m_bIsWaitingReply");
    chTimeout timeout(nTimeout);
    if (pEvent == NULL || !g_uCSystemMessage.AwakeTask(m_idTask))
        return false;
    for (;;)
    {
        pEvent->WaitEvent(nTimeout < 0 ? 1000 : timeout.GetLeftMillisecond());
        int nState = 0;
        unsigned int uMessage = 0;
        {
            msgAutoLock lock;
            nState = pMsg->GetState();
            uMessage = pMsg->message;
        }
        if (nState == msgObject::stateProcessed || nState == msgObject::stateReplied)
            return true;
        if (nState == msgObject::stateFreed)
            return false;
        if (timeout.IsTimeout())
        {
            zizTrace(7, "WaitThreadMessageReply timeout [%x] type=%d sta=%d msg=%x",
                     (unsigned)(uintptr_t)pMsg, (int)pMsg->IsWaiting(), nState, uMessage);
            return false;
        }
        if (!IsThreadAlive())
        {
            zizOutputWarningString("task %d exit while WaitThreadMessageReply", m_idTask);
            return false;
        }
    }
}

msgResult chThreadBase::CloseSendMessage(msgObject* pMsg)
{
    msgResult objResult(-1);
    bool bDamaged = false;
    {
        msgAutoLock lock;
        if (!pMsg->IsWaiting())
            return objResult;
        const int nState = pMsg->GetState();
        switch (nState)
        {
        case msgObject::stateQueued:
        case msgObject::stateFilling:
            objResult = msgResult(pMsg->GetResult());
            msgReleaseMessage(pMsg);
            break;
        case msgObject::stateDispatched:
            pMsg->SetState(msgObject::stateAbandoned);
            break;
        case msgObject::stateReplied:
            // The handler is still running and may still read its extra data:
            // the sender takes a copy and leaves the block to the handler.
            objResult.takeCopy(*pMsg);
            pMsg->SetState(msgObject::stateAbandoned);
            break;
        case msgObject::stateProcessed:
            objResult = *pMsg;
            msgReleaseMessage(pMsg);
            break;
        case msgObject::stateFreed:
            // Dropped from its queue while this sender waited: the sender gives
            // the block back.
            bDamaged = true;
            msgReleaseMessage(pMsg);
            break;
        default:
            zizErrorMessage(kSnapSource, __LINE__, "Unexpert MSG sta = [%d]", nState);
        }
    }
    if (bDamaged)
        zizOutputWarningString("Close a MT_DAMAGED send message");
    return objResult;
}

void chThreadBase::AfterProcessMessage(msgObject* pMsg)
{
    int idWake = 0;
    {
        msgAutoLock lock;
        const int nState = pMsg->GetState();
        if (!pMsg->IsWaiting())
        {
            msgReleaseMessage(pMsg);
        }
        else if (nState == msgObject::stateDispatched)
        {
            pMsg->SetState(msgObject::stateProcessed);
            idWake = pMsg->m_idSenderTask;
        }
        else if (nState == msgObject::stateReplied)
        {
            pMsg->SetState(msgObject::stateProcessed);
        }
        else if (nState == msgObject::stateAbandoned)
        {
            msgReleaseMessage(pMsg);
        }
        else
        {
            zizErrorMessage(kSnapSource, __LINE__, "Unexpert MSG sta = [%d]", nState);
        }
    }
    if (idWake != 0)
        g_uCSystemMessage.AwakeTask(idWake);
}

// ------------------------------------------------------------- chThreadSnap

chThreadSnap::chThreadSnap(int idTask)
{
    OpenThread(idTask);
}

chThreadSnap::chThreadSnap(taskObject* pTask)
{
    setTaskObject(pTask);
}

chThreadSnap::chThreadSnap(const chConstStringT<char>& strName)
{
    OpenThread(strName);
}

// The task record is found and read under the message lock: a thread starting
// meanwhile makes its record in a slot of the same table under that lock.
bool chThreadSnap::OpenThread(int idTask)
{
    msgAutoLock lock;
    setTaskObject(g_uCSystemMessage.tasks().FindTaskObject(idTask));
    return m_pTaskObject != NULL;
}

bool chThreadSnap::OpenThread(const chConstStringT<char>& strName)
{
    chASSERT_SAYS(kSnapSource, !strName.empty(), "!strThreadName.empty()");
    msgAutoLock lock;
    setTaskObject(g_uCSystemMessage.tasks().FindTaskObject(strName));
    return m_pTaskObject != NULL;
}

chThreadSnap chThreadSnap::currentThread()
{
    return chThreadSnap(zizGetCurrentTaskId());
}

bool chThreadSnap::PostThreadMsg(unsigned int uMessage, uintptr_t wParam, intptr_t lParam)
{
    return PostThreadMsgEx(uMessage, wParam, lParam, 0, NULL, 0);
}

bool chThreadSnap::PostThreadMsgEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                                   const void* pData, int nDelay)
{
    return postThreadMsgEx(uMessage, wParam, lParam, nExtraSize, pData, nDelay);
}

long chThreadSnap::SendThreadMsg(unsigned int uMessage, uintptr_t wParam, intptr_t lParam)
{
    return SendThreadMsgEx(uMessage, wParam, lParam, 0, NULL, -1);
}

long chThreadSnap::SendThreadMsgEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                                   const void* pData, int nTimeout)
{
    msgResult objResult = GetThreadMsgResult(uMessage, wParam, lParam, nExtraSize, pData, nTimeout);
    return objResult.GetResult();
}

msgResult chThreadSnap::GetThreadMsgResult(unsigned int uMessage, uintptr_t wParam, intptr_t lParam,
                                           int nExtraSize, const void* pData, int nTimeout)
{
    if (IsCalledByThisThread())
    {
        chThreadLocal* pThread = g_uCSystemMessage.GetLocalThreadByTaskID(m_idTask);
        // A thread that only waited for replies has no loop to run the message.
        if (pThread == NULL)
            return msgResult(-1);
        return pThread->InvokeThreadMsgEx(uMessage, wParam, lParam, nExtraSize, pData);
    }
    return sendThreadMsgEx(uMessage, wParam, lParam, nExtraSize, pData, nTimeout);
}

int chThreadSnap::CancelThreadMsg(unsigned int uMessage)
{
    msgAutoLock lock;
    if (!isAliveLocked())
        return 0;
    int nCount = 0;
    for (msg_iterator it = m_pTaskObject->begin(); it.hasData(); ++it)
    {
        msgObject& msg = *it;
        if (msg.GetState() == msgObject::stateQueued && !msg.IsWaiting() && msg.message == uMessage)
        {
            it.remove();
            ++nCount;
        }
    }
    return nCount;
}

void* msgBuildProxyBuffer(chMessageHandler* pHandler, msgMethod method, unsigned int uMessage, int nExtraSize,
                          const void* pData, int* pBufferSize)
{
    const int nData = (nExtraSize > 0 && pData != NULL) ? nExtraSize : 0;
    char* pBuffer = (char*)malloc(sizeof(proxyData) + (size_t)nData);
    chASSERT_AT(kSnapSource, pBuffer != NULL);
    proxyData record;
    memset(&record, 0, sizeof(record));
    record.uMessage = uMessage;
    record.pHandler = pHandler;
    record.method = method;
    memcpy(pBuffer, &record, sizeof(record));
    if (nData > 0)
        memcpy(pBuffer + sizeof(record), pData, (size_t)nData);
    *pBufferSize = (int)sizeof(proxyData) + nData;
    return pBuffer;
}

bool chThreadSnap::PostProxyMsgEx(unsigned int uInternal, chMessageHandler* pHandler, msgMethod method,
                                  unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                                  const void* pData, int nDelay)
{
    int nSize = 0;
    void* pBuffer = msgBuildProxyBuffer(pHandler, method, uMessage, nExtraSize, pData, &nSize);
    bool bResult = PostThreadMsgEx(uInternal, wParam, lParam, nSize, pBuffer, nDelay);
    free(pBuffer);
    return bResult;
}

msgResult chThreadSnap::GetProxyMsgResult(unsigned int uInternal, chMessageHandler* pHandler,
                                          msgMethod method, unsigned int uMessage, uintptr_t wParam,
                                          intptr_t lParam, int nExtraSize, const void* pData, int nTimeout)
{
    int nSize = 0;
    void* pBuffer = msgBuildProxyBuffer(pHandler, method, uMessage, nExtraSize, pData, &nSize);
    msgResult objResult = GetThreadMsgResult(uInternal, wParam, lParam, nSize, pBuffer, nTimeout);
    free(pBuffer);
    return objResult;
}

long chThreadSnap::SendProxyMsgEx(unsigned int uInternal, chMessageHandler* pHandler, msgMethod method,
                                  unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                                  const void* pData, int nTimeout)
{
    msgResult objResult =
        GetProxyMsgResult(uInternal, pHandler, method, uMessage, wParam, lParam, nExtraSize, pData, nTimeout);
    return objResult.GetResult();
}

bool chThreadSnap::MsgAsyncCall(chMessageHandler* pHandler, msgMethod method, unsigned int uMessage,
                                uintptr_t wParam, intptr_t lParam, int nExtraSize, const void* pData,
                                int nDelay)
{
    return PostProxyMsgEx(MSG_PROXY_CALL, pHandler, method, uMessage, wParam, lParam, nExtraSize, pData,
                          nDelay);
}

long chThreadSnap::MsgSyncCall(chMessageHandler* pHandler, msgMethod method, unsigned int uMessage,
                               uintptr_t wParam, intptr_t lParam, int nExtraSize, const void* pData,
                               int nTimeout)
{
    return SendProxyMsgEx(MSG_PROXY_CALL, pHandler, method, uMessage, wParam, lParam, nExtraSize, pData,
                          nTimeout);
}

msgResult chThreadSnap::MsgSyncGetResult(chMessageHandler* pHandler, msgMethod method, unsigned int uMessage,
                                         uintptr_t wParam, intptr_t lParam, int nExtraSize, const void* pData,
                                         int nTimeout)
{
    return GetProxyMsgResult(MSG_PROXY_CALL, pHandler, method, uMessage, wParam, lParam, nExtraSize, pData,
                             nTimeout);
}

int chThreadSnap::CancelMsgCall(chMessageHandler* pHandler, msgMethod method, unsigned int uMessage)
{
    msgAutoLock lock;
    if (!isAliveLocked())
        return 0;
    int nCount = 0;
    for (msg_iterator it = m_pTaskObject->begin(); it.hasData(); ++it)
    {
        msgObject& msg = *it;
        if (msg.GetState() != msgObject::stateQueued || msg.IsWaiting() || msg.message != MSG_PROXY_CALL ||
            msg.GetExtraSize() < (int)sizeof(proxyData))
            continue;
        proxyData record;
        memcpy(&record, msg.GetExtraData(), sizeof(record));
        if (record.uMessage == uMessage && record.pHandler == pHandler &&
            msgSameMethod(record.method, method))
        {
            it.remove();
            ++nCount;
        }
    }
    return nCount;
}

void chThreadSnap::BroadpostThreadMsgEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam,
                                        int nExtraSize, const void* pData)
{
    std::vector<int> listTask;
    {
        msgAutoLock lock;
        taskObjectManager& mgr = g_uCSystemMessage.tasks();
        for (taskObject* pTask = mgr.firstTaskObject(); pTask != NULL; pTask = mgr.nextTaskObject(pTask))
        {
            if (!zizIsValidTaskID(pTask->m_idTask) || pTask->m_strName.empty())
                continue;
            msgObject* pMsg = pTask->AllocMessage(nExtraSize > 0 ? nExtraSize : 0, 0);
            if (pMsg == NULL)
                continue;
            pMsg->SetResult(-1);
            pMsg->m_idSenderTask = zizGetCurrentTaskId();
            pMsg->message = uMessage;
            pMsg->wParam = wParam;
            pMsg->lParam = lParam;
            if (pData != NULL && nExtraSize > 0)
                memcpy(pMsg->GetExtraData(), pData, (size_t)nExtraSize);
            pMsg->SetState(msgObject::stateQueued);
            listTask.push_back(pTask->m_idTask);
        }
    }
    g_uCSystemMessage.AwakeTaskList(listTask);
}

// ---------------------------------------------------------- chMessageFilter

chMessageFilter::~chMessageFilter()
{
    chASSERT_AT(kSnapSource, m_pTaskObject == NULL);
}

void chMessageFilter::ApplyOnThread(chThreadSnap& snap)
{
    msgAutoLock lock;
    m_pTaskObject = snap.GetTaskObject();
    if (m_pTaskObject == NULL)
        return;
    if (onFilterBegin())
    {
        list_chain_offset* pRoot = &m_pTaskObject->m_vRootMessageChain;
        list_chain_offset* p = pRoot->next_chain();
        while (p != pRoot)
        {
            list_chain_offset* pNext = p->next_chain();
            msgObject* pMsg =
                reinterpret_cast<msgObject*>(reinterpret_cast<char*>(p) + sizeof(list_chain_offset));
            if (!filterMessage(*pMsg))
                break;
            p = pNext;
        }
        onFilterEnd();
    }
    m_pTaskObject = NULL;
}

void chMessageFilter::freeMessage(msgObject& objMessage)
{
    chASSERT_AT(kSnapSource, m_pTaskObject != NULL);
    m_pTaskObject->FreeMessage(&objMessage);
}
