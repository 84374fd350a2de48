#include "_chMsgGroup.h"
#include "_chMessage.h"

#include <cstring>

#include "_chStringCompare.h"
#include "_chThread.h"
#include "zizReport.h"

#define kGroupSource "base/core/lib/ZIZLib/_chMsgGroup"

const chConstStringT<char> strTaskGroup("#TaskGroup");

namespace
{
struct listenerNode
{
    list_chain_offset chain;
    msgListener listener;
};

listenerNode* nodeOf(list_chain_offset* p)
{
    return reinterpret_cast<listenerNode*>(p);
}

msgListenerGroup* groupOf(list_chain_offset* p)
{
    return reinterpret_cast<msgListenerGroup*>(p);
}

void freeListener(listenerNode* pNode)
{
    msgChainUnlink(&pNode->chain);
    getMessageAlloc().free(pNode);
}

int compareName(const baseShareStringA& strGroup, const chConstStringT<char>& strName)
{
    return uCTextHelper<char, true>::diff(chConstStringT<char>(strGroup), strName);
}
} // namespace

taskObject* msgListener::getHostTask() const
{
    if (!zizIsValidTaskID(idHostTask))
        return NULL;
    return g_uCSystemMessage.tasks().FindTaskObject(idHostTask);
}

// -------------------------------------------------------- msgListenerGroup

msgListenerGroup::msgListenerGroup()
{
    msgChainInit(&m_chain);
    msgChainInit(&m_listeners);
}

msgListenerGroup::~msgListenerGroup()
{
    while (!msgChainEmpty(&m_listeners))
        freeListener(nodeOf(m_listeners.next_chain()));
}

msgListener* msgListenerGroup::addListener(chMessageHandler* pHandler, msgMethod method)
{
    const int idTask = pHandler->hostTaskId();
    chASSERT_AT(kGroupSource, zizIsValidTaskID(idTask));
    msgListener* pFound = NULL;
    list_chain_offset* p = m_listeners.next_chain();
    while (p != &m_listeners)
    {
        list_chain_offset* pNext = p->next_chain();
        msgListener& l = nodeOf(p)->listener;
        if (l.idHostTask == idTask && l.pHandler == pHandler && msgSameMethod(l.method, method))
        {
            zizWarningMessage(kGroupSource, __LINE__, "addListener for same handler and method.");
            pFound = &l;
        }
        else if (!zizIsValidTaskID(l.idHostTask))
        {
            freeListener(nodeOf(p));
        }
        p = pNext;
    }
    if (pFound != NULL)
        return pFound;
    listenerNode* pNode = (listenerNode*)getMessageAlloc().alloc((int)sizeof(listenerNode));
    msgChainInit(&pNode->chain);
    pNode->listener.idHostTask = idTask;
    pNode->listener.pHandler = pHandler;
    pNode->listener.method = method;
    msgChainInsertBefore(&pNode->chain, &m_listeners);
    return &pNode->listener;
}

int msgListenerGroup::removeListenerByTask(int idTask)
{
    chASSERT_AT(kGroupSource, idTask != 0);
    int nRemoved = 0;
    list_chain_offset* p = m_listeners.next_chain();
    while (p != &m_listeners)
    {
        list_chain_offset* pNext = p->next_chain();
        if (nodeOf(p)->listener.idHostTask == idTask)
        {
            freeListener(nodeOf(p));
            ++nRemoved;
        }
        p = pNext;
    }
    return nRemoved;
}

int msgListenerGroup::removeListenerByHandler(chMessageHandler* pHandler, int idHostTask)
{
    int nRemoved = 0;
    list_chain_offset* p = m_listeners.next_chain();
    while (p != &m_listeners)
    {
        list_chain_offset* pNext = p->next_chain();
        const msgListener& l = nodeOf(p)->listener;
        if (l.pHandler == pHandler && (idHostTask == 0 || l.idHostTask == idHostTask))
        {
            freeListener(nodeOf(p));
            ++nRemoved;
        }
        p = pNext;
    }
    return nRemoved;
}

int msgListenerGroup::replaceHandlerHost(chMessageHandler* pHandler, int idTask)
{
    int nChanged = 0;
    for (list_chain_offset* p = m_listeners.next_chain(); p != &m_listeners; p = p->next_chain())
        if (nodeOf(p)->listener.pHandler == pHandler)
        {
            nodeOf(p)->listener.idHostTask = idTask;
            ++nChanged;
        }
    return nChanged;
}

int msgListenerGroup::pushGroupMessageToQueue(unsigned int uMessage, uintptr_t wParam, intptr_t lParam,
                                              int nExtraSize, const void* pData, std::vector<int>& listTask)
{
    const int nData = (nExtraSize > 0 && pData != NULL) ? nExtraSize : 0;
    int nQueued = 0;
    list_chain_offset* p = m_listeners.next_chain();
    while (p != &m_listeners)
    {
        list_chain_offset* pNext = p->next_chain();
        const msgListener& l = nodeOf(p)->listener;
        taskObject* pTask = l.getHostTask();
        if (pTask == NULL)
        {
            freeListener(nodeOf(p));
            p = pNext;
            continue;
        }
        msgObject* pMsg = pTask->AllocMessage(nData + (int)sizeof(proxyData), 0);
        if (pMsg != NULL)
        {
            pMsg->SetWaiting(false);
            pMsg->SetResult(-1);
            pMsg->m_idSenderTask = zizGetCurrentTaskId();
            pMsg->message = MSG_GROUP_PROXY;
            pMsg->wParam = wParam;
            pMsg->lParam = lParam;
            proxyData record;
            memset(&record, 0, sizeof(record));
            record.uMessage = uMessage;
            record.pHandler = l.pHandler;
            record.method = l.method;
            memcpy(pMsg->GetExtraData(), &record, sizeof(record));
            if (nData > 0)
                memcpy((char*)pMsg->GetExtraData() + sizeof(record), pData, (size_t)nData);
            pMsg->SetState(msgObject::stateQueued);
            listTask.push_back(pTask->m_idTask);
            ++nQueued;
        }
        p = pNext;
    }
    return nQueued;
}

void msgListenerGroup::getGroupListenerList(std::vector<msgListener>& listListener)
{
    list_chain_offset* p = m_listeners.next_chain();
    while (p != &m_listeners)
    {
        list_chain_offset* pNext = p->next_chain();
        if (nodeOf(p)->listener.getHostTask() == NULL)
            freeListener(nodeOf(p));
        else
            listListener.push_back(nodeOf(p)->listener);
        p = pNext;
    }
}

// --------------------------------------------------------- msgGroupManager

msgGroupManager::msgGroupManager()
{
    msgChainInit(&m_root);
}

msgListenerGroup* msgGroupManager::findListenerGroup(const chConstStringT<char>& strName)
{
    for (list_chain_offset* p = m_root.next_chain(); p != &m_root; p = p->next_chain())
    {
        const int nDiff = compareName(groupOf(p)->m_strName, strName);
        if (nDiff == 0)
            return groupOf(p);
        if (nDiff > 0)
            break;
    }
    return NULL;
}

msgListenerGroup* msgGroupManager::getListenerGroup(const chConstStringT<char>& strName)
{
    list_chain_offset* p = m_root.next_chain();
    for (; p != &m_root; p = p->next_chain())
    {
        const int nDiff = compareName(groupOf(p)->m_strName, strName);
        if (nDiff == 0)
            return groupOf(p);
        if (nDiff > 0)
            break;
    }
    msgListenerGroup* pGroup =
        new (getMessageAlloc().alloc((int)sizeof(msgListenerGroup))) msgListenerGroup();
    pGroup->m_strName = strName;
    msgChainInsertBefore(&pGroup->m_chain, p);
    return pGroup;
}

void msgGroupManager::eraseGroup(msgListenerGroup* pGroup)
{
    msgChainUnlink(&pGroup->m_chain);
    pGroup->~msgListenerGroup();
    getMessageAlloc().free(pGroup);
}

bool msgGroupManager::has_value_pointer(const msgListenerGroup* pGroup)
{
    for (list_chain_offset* p = m_root.next_chain(); p != &m_root; p = p->next_chain())
        if (groupOf(p) == pGroup)
            return true;
    return false;
}

msgListener* msgGroupManager::AddGroupListener(const chConstStringT<char>& strName,
                                               chMessageHandler* pHandler, msgMethod method)
{
    return getListenerGroup(strName)->addListener(pHandler, method);
}

int msgGroupManager::RemoveGroupListener(const chConstStringT<char>& strName, chMessageHandler* pHandler,
                                         int idHostTask)
{
    msgListenerGroup* pGroup = findListenerGroup(strName);
    if (pGroup == NULL)
        return 0;
    const int nRemoved = pGroup->removeListenerByHandler(pHandler, idHostTask);
    if (nRemoved > 0 && pGroup->isEmpty())
        eraseGroup(pGroup);
    return nRemoved;
}

int msgGroupManager::ClearListenerByTask(int idTask)
{
    int nRemoved = 0;
    list_chain_offset* p = m_root.next_chain();
    while (p != &m_root)
    {
        list_chain_offset* pNext = p->next_chain();
        const int n = groupOf(p)->removeListenerByTask(idTask);
        if (n > 0 && groupOf(p)->isEmpty())
            eraseGroup(groupOf(p));
        nRemoved += n;
        p = pNext;
    }
    return nRemoved;
}

int msgGroupManager::ClearListenerByHandler(chMessageHandler* pHandler)
{
    int nRemoved = 0;
    list_chain_offset* p = m_root.next_chain();
    while (p != &m_root)
    {
        list_chain_offset* pNext = p->next_chain();
        const int n = groupOf(p)->removeListenerByHandler(pHandler);
        if (n > 0 && groupOf(p)->isEmpty())
            eraseGroup(groupOf(p));
        nRemoved += n;
        p = pNext;
    }
    return nRemoved;
}

int msgGroupManager::ReplaceHandlerHost(chMessageHandler* pHandler, int idTask)
{
    int nChanged = 0;
    for (list_chain_offset* p = m_root.next_chain(); p != &m_root; p = p->next_chain())
        nChanged += groupOf(p)->replaceHandlerHost(pHandler, idTask);
    return nChanged;
}

int msgGroupManager::QueueGroupMessage(const chConstStringT<char>& strName, unsigned int uMessage,
                                       uintptr_t wParam, intptr_t lParam, int nExtraSize, const void* pData,
                                       std::vector<int>& listTask)
{
    msgListenerGroup* pGroup = findListenerGroup(strName);
    if (pGroup == NULL)
        return 0;
    return pGroup->pushGroupMessageToQueue(uMessage, wParam, lParam, nExtraSize, pData, listTask);
}

// --------------------------------------------------------- join and leave

bool msgJoinMessageGroup(const chConstStringT<char>& strName, chMessageHandler* pHandler, msgMethod method)
{
    chASSERT_AT(kGroupSource, pHandler != NULL && pHandler->m_pHostThread != NULL);
    if (!pHandler->m_pHostThread->IsCalledByThisThread())
        zizWarningMessage(kGroupSource, __LINE__,
                          "msgJoinMessageGroup() should be invoked by host thread of pHandler(%d).",
                          pHandler->hostTaskId());
    msgAutoLock lock;
    g_uCSystemMessage.groups().AddGroupListener(strName, pHandler, method);
    return true;
}

void msgLeaveMessageGroup(const chConstStringT<char>& strName, chMessageHandler* pHandler)
{
    if (pHandler == NULL || !g_uCSystemMessage.IsValidLocalThread(pHandler->m_pHostThread))
        return;
    msgAutoLock lock;
    g_uCSystemMessage.groups().RemoveGroupListener(strName, pHandler, pHandler->hostTaskId());
}

bool msgJoinTaskGroup(chMessageHandler* pHandler, msgMethod method)
{
    return msgJoinMessageGroup(strTaskGroup, pHandler, method);
}

void msgLeaveTaskGroup(chMessageHandler* pHandler)
{
    msgLeaveMessageGroup(strTaskGroup, pHandler);
}

// ------------------------------------------------------- chThreadGroupSnap

chThreadGroupSnap::chThreadGroupSnap(const chConstStringT<char>& strName) : m_pProcesserGroup(NULL)
{
    OpenThreadGroup(strName);
}

bool chThreadGroupSnap::OpenThreadGroup(const chConstStringT<char>& strName)
{
    msgAutoLock lock;
    m_pProcesserGroup = g_uCSystemMessage.groups().findListenerGroup(strName);
    if (m_pProcesserGroup != NULL)
        m_strGroupName = strName;
    return m_pProcesserGroup != NULL;
}

bool chThreadGroupSnap::isAliveLocked()
{
    if (m_pProcesserGroup != NULL && g_uCSystemMessage.groups().has_value_pointer(m_pProcesserGroup) &&
        m_pProcesserGroup->m_strName == chConstStringT<char>(m_strGroupName))
        return true;
    m_pProcesserGroup = NULL;
    return false;
}

bool chThreadGroupSnap::IsThreadGroupAlive()
{
    msgAutoLock lock;
    return isAliveLocked();
}

bool chThreadGroupSnap::PostGroupMessage(unsigned int uMessage, uintptr_t wParam, intptr_t lParam)
{
    return PostGroupMessageEx(uMessage, wParam, lParam, 0, NULL);
}

bool chThreadGroupSnap::PostGroupMessageEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam,
                                           int nExtraSize, const void* pData)
{
    if (m_pProcesserGroup == NULL)
        return false;
    std::vector<int> listTask;
    {
        msgAutoLock lock;
        if (isAliveLocked())
            m_pProcesserGroup->pushGroupMessageToQueue(uMessage, wParam, lParam, nExtraSize, pData, listTask);
    }
    if (!listTask.empty())
        g_uCSystemMessage.AwakeTaskList(listTask);
    return true;
}

bool chThreadGroupSnap::SendGroupMessageEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam,
                                           int nExtraSize, const void* pData, int nTimeout)
{
    if (m_pProcesserGroup == NULL)
        return false;
    std::vector<msgListener> listListener;
    {
        msgAutoLock lock;
        if (isAliveLocked())
            m_pProcesserGroup->getGroupListenerList(listListener);
    }
    for (const msgListener& l : listListener)
    {
        chThreadSnap snap(l.idHostTask);
        if (snap.GetTaskObject() != NULL)
            snap.SendProxyMsgEx(MSG_GROUP_PROXY, l.pHandler, l.method, uMessage, wParam, lParam, nExtraSize,
                                pData, nTimeout);
    }
    return true;
}

bool msgPostGroupMessageEx(const chConstStringT<char>& strName, unsigned int uMessage, unsigned long wParam,
                           long lParam, int nExtraSize, const void* pData)
{
    chThreadGroupSnap snap(strName);
    return snap.PostGroupMessageEx(uMessage, wParam, lParam, nExtraSize, pData);
}

bool msgPostGroupMessage(const chConstStringT<char>& strName, unsigned int uMessage, unsigned long wParam,
                         long lParam)
{
    return msgPostGroupMessageEx(strName, uMessage, wParam, lParam, 0, NULL);
}
