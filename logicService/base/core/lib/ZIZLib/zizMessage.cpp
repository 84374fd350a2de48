#include "zizMessage.h"
#include "_chMessage.h"

#include <map>

#include "_chMsgGroup.h"
#include "_chThread.h"
#include "zizReport.h"

#define kCSource "base/core/lib/ZIZLib/zizMessage"

namespace
{
bool textEMPTY(const char* lpsz)
{
    return lpsz == NULL || *lpsz == '\0';
}

// The timers that timerSetThreadTimer made on this thread, by id; released
// with the thread.
struct threadTimerMap
{
    std::map<unsigned int, chThreadTimer*> map;
    ~threadTimerMap()
    {
        for (auto& entry : map)
            delete entry.second;
    }
};
thread_local threadTimerMap t_mapTimer;

chThreadLocal* currentThreadOrDie()
{
    chThreadLocal* pLocalThread = g_uCSystemMessage.GetCurrentThreadObject();
    chASSERT_AT(kCSource, pLocalThread != NULL);
    return pLocalThread;
}

msgObject* messageOrDie(simpMSG* pMsg)
{
    chASSERT_AT(kCSource, pMsg != NULL);
    return msgFromSimpMSG(pMsg);
}
} // namespace

_HTHREAD_* msgTask2HTHREAD(taskObject* pTask)
{
    return pTask == NULL ? NULL : (_HTHREAD_*)g_uCSystemMessage.offsetOf(pTask);
}

taskObject* msgHTHREAD2Task(_HTHREAD_* hThread)
{
    return hThread == NULL ? NULL : (taskObject*)g_uCSystemMessage.fromOffset((intptr_t)hThread);
}

_HTHREAD_* msgRegistMainThread(const char* lpszThreadName, long (*pMsgCallbackEx)(simpMSG*))
{
    chASSERT_AT(kCSource, !textEMPTY(lpszThreadName) && pMsgCallbackEx != NULL);
    chThreadLocal* pThread = new chThreadLocal(chConstStringT<char>(lpszThreadName), pMsgCallbackEx);
    if (!pThread->AttachCurrentThread())
    {
        delete pThread;
        return NULL;
    }
    return msgTask2HTHREAD(pThread->snap().GetTaskObject());
}

int msgDefaultThreadRun()
{
    return currentThreadOrDie()->Run();
}

void msgUnregistMainThread(_HTHREAD_* hThread)
{
    int idTask = 0;
    {
        msgAutoLock lock;
        taskObject* pTask = msgHTHREAD2Task(hThread);
        if (pTask != NULL && g_uCSystemMessage.tasks().hasTaskObject(pTask))
            idTask = pTask->m_idTask;
    }
    chThreadLocal* pLocalThread = idTask == 0 ? NULL : g_uCSystemMessage.GetLocalThreadByTaskID(idTask);
    chASSERT_AT(kCSource, pLocalThread != NULL);
    pLocalThread->DetachThread();
    delete pLocalThread;
}

static void launchThread(const char* lpszThreadName, void* (*pMethod)(void*), long (*pCallback)(simpMSG*),
                         void* pArgument)
{
    chASSERT_SAYS(kCSource, g_uCSystemMessage.FindTaskByName(chConstStringT<char>(lpszThreadName)) == NULL,
                  "g_uCSystemMessage.FindTaskByName(lpszThreadName) == NULL");
    threadStartData data;
    data.strName = chConstStringT<char>(lpszThreadName);
    data.pMethod = pMethod;
    data.pCallback = pCallback;
    data.pArgument = pArgument;
    data.pThreadObject = NULL;
    msgStartThread(data);
}

int msgLaunchWorkThread(void* (*pMethod)(void*), const char* lpszThreadName, void* pArgument)
{
    chASSERT_AT(kCSource, pMethod != NULL && !textEMPTY(lpszThreadName));
    launchThread(lpszThreadName, pMethod, NULL, pArgument);
    return 1;
}

_HTHREAD_* msgLaunchCallbackWorkThread(const char* lpszThreadName, long (*pMsgCallbackEx)(simpMSG*))
{
    chASSERT_AT(kCSource, pMsgCallbackEx != NULL && !textEMPTY(lpszThreadName));
    launchThread(lpszThreadName, NULL, pMsgCallbackEx, NULL);
    return msgTask2HTHREAD(g_uCSystemMessage.FindTaskByName(chConstStringT<char>(lpszThreadName)));
}

_HTHREAD_* msgRegistWorkThread(const char* lpszThreadName, long (*pMsgCallbackEx)(simpMSG*))
{
    chASSERT_AT(kCSource, !textEMPTY(lpszThreadName) && pMsgCallbackEx != NULL);
    chThreadLocal* pLocalThread = currentThreadOrDie();
    pLocalThread->setCallback(pMsgCallbackEx);
    return msgTask2HTHREAD(pLocalThread->snap().GetTaskObject());
}

void msgUnregistWorkThread(_HTHREAD_*) {}

void msgUnlaunchWorkThread(const char* lpszThreadName)
{
    int idTask = 0;
    pthread_t hJoin = 0;
    if (!g_uCSystemMessage.m_local.takeJoinHandle(chConstStringT<char>(lpszThreadName), idTask, hJoin))
    {
        zizWarningMessage(kCSource, __LINE__, "no thread \"%s\" to stop in this process", lpszThreadName);
        return;
    }
    chThreadSnap(idTask).PostThreadMsg(MSG_THREAD_QUIT, 0, 0);
    chJoinThread(hJoin);
}

_HTHREAD_* msgGetThreadByName(const char* lpszThreadName)
{
    chASSERT_AT(kCSource, !textEMPTY(lpszThreadName));
    msgAutoLock lock;
    taskObject* pTask = g_uCSystemMessage.tasks().FindTaskObject(chConstStringT<char>(lpszThreadName));
    if (pTask == NULL || !zizIsValidTaskID(pTask->m_idTask))
        return NULL;
    return msgTask2HTHREAD(pTask);
}

chThreadLocal* msgGetCurrentThreadObject()
{
    return g_uCSystemMessage.GetCurrentThreadObject();
}

void msgProcessThreadMsgOnce(chThreadLocal* pThread)
{
    if (pThread != NULL)
        pThread->ProcessThreadMessageOnce(-1);
}

long msgSendMsgToThreadRaw(_HTHREAD_* hThread, unsigned int uMessage, unsigned long wParam, long lParam,
                           int nExtraSize, const void* pData, int nTimeout, bool* pAlive)
{
    chThreadSnap snap;
    {
        msgAutoLock lock;
        taskObject* pTask = msgHTHREAD2Task(hThread);
        if (pTask != NULL && g_uCSystemMessage.tasks().hasTaskObject(pTask))
            snap.setTaskObject(pTask);
    }
    if (pAlive != NULL)
        *pAlive = snap.IsThreadAlive();
    return snap.SendThreadMsgEx(uMessage, wParam, lParam, nExtraSize, pData, nTimeout);
}

long msgSendMsgToThreadTimeoutEx(_HTHREAD_* hThread, unsigned int uMessage, unsigned long wParam, long lParam,
                                 int nExtraSize, const void* pData, int nTimeout)
{
    return msgSendMsgToThreadRaw(hThread, uMessage, wParam, lParam, nExtraSize, pData, nTimeout, NULL);
}

long msgSendMsgToThreadEx(_HTHREAD_* hThread, unsigned int uMessage, unsigned long wParam, long lParam,
                          int nExtraSize, const void* pData)
{
    return msgSendMsgToThreadRaw(hThread, uMessage, wParam, lParam, nExtraSize, pData, -1, NULL);
}

long msgSendMsgToThread(_HTHREAD_* hThread, unsigned int uMessage, unsigned long wParam, long lParam)
{
    return msgSendMsgToThreadRaw(hThread, uMessage, wParam, lParam, 0, NULL, -1, NULL);
}

bool msgPostMsgToThreadEx(_HTHREAD_* hThread, unsigned int uMessage, unsigned long wParam, long lParam,
                          int nExtraSize, const void* pData)
{
    chThreadSnap snap;
    {
        msgAutoLock lock;
        taskObject* pTask = msgHTHREAD2Task(hThread);
        if (pTask != NULL && g_uCSystemMessage.tasks().hasTaskObject(pTask))
            snap.setTaskObject(pTask);
    }
    return snap.PostThreadMsgEx(uMessage, wParam, lParam, nExtraSize, pData, 0);
}

bool msgPostMsgToThread(_HTHREAD_* hThread, unsigned int uMessage, unsigned long wParam, long lParam)
{
    return msgPostMsgToThreadEx(hThread, uMessage, wParam, lParam, 0, NULL);
}

void msgBroadpostThreadMsgEx(unsigned int uMessage, unsigned long wParam, long lParam, int nExtraSize,
                             const void* pData)
{
    chThreadSnap::BroadpostThreadMsgEx(uMessage, wParam, lParam, nExtraSize, pData);
}

void msgBroadpostThreadMsg(unsigned int uMessage, unsigned long wParam, long lParam)
{
    chThreadSnap::BroadpostThreadMsgEx(uMessage, wParam, lParam, 0, NULL);
}

bool msgPostGroupMessageEx(const char* lpszGroupName, unsigned int uMessage, unsigned long wParam,
                           long lParam, int nExtraSize, const void* pData)
{
    return msgPostGroupMessageEx(chConstStringT<char>(lpszGroupName != NULL ? lpszGroupName : ""), uMessage,
                                 wParam, lParam, nExtraSize, pData);
}

bool msgPostGroupMessage(const char* lpszGroupName, unsigned int uMessage, unsigned long wParam, long lParam)
{
    return msgPostGroupMessageEx(lpszGroupName, uMessage, wParam, lParam, 0, NULL);
}

long msgReplyThreadMessage(simpMSG* pMsg, long lResult)
{
    return messageOrDie(pMsg)->ReplyMessage(lResult);
}

void* msgGetMessageExtraData(simpMSG* pMsg)
{
    return messageOrDie(pMsg)->GetExtraData();
}

int msgGetMessageExtraSize(simpMSG* pMsg)
{
    return messageOrDie(pMsg)->GetExtraSize();
}

void msgResetMessageExtraData(simpMSG* pMsg, int nExtraSize, const void* pData)
{
    messageOrDie(pMsg)->ResetExtraData(nExtraSize, pData);
}

unsigned int timerSetThreadTimer(unsigned int nTimerID, unsigned int nElapse)
{
    chASSERT_AT(kCSource, nTimerID != 0);
    currentThreadOrDie();
    chThreadTimer*& pTimer = t_mapTimer.map[nTimerID];
    if (pTimer == NULL)
        pTimer = new chThreadTimer(nTimerID);
    pTimer->SetTimer((int)nElapse, NULL, NULL, NULL, -1);
    return nTimerID;
}

void timerKillThreadTimer(unsigned int nTimerID)
{
    currentThreadOrDie();
    auto it = t_mapTimer.map.find(nTimerID);
    if (it == t_mapTimer.map.end())
        return;
    it->second->KillTimer();
    delete it->second;
    t_mapTimer.map.erase(it);
}
