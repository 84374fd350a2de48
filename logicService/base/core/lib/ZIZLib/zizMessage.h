#pragma once
// The message system's flat C interface: named message threads that hand
// every message to one plain callback, thread handles, sending and posting
// to threads, broadcast, group posts, the message being handled and timers
// of the calling thread.

#include "_chMsgObject.h"

// An opaque thread handle: the byte offset of the thread's task record in the
// message region; 0 is no thread.
struct _HTHREAD_;

_HTHREAD_* msgTask2HTHREAD(taskObject* pTask);
taskObject* msgHTHREAD2Task(_HTHREAD_* hThread);

extern "C"
{
    _HTHREAD_* msgRegistMainThread(const char* lpszThreadName, long (*pMsgCallbackEx)(simpMSG*));
    int msgDefaultThreadRun();
    void msgUnregistMainThread(_HTHREAD_* hThread);
    int msgLaunchWorkThread(void* (*pMethod)(void*), const char* lpszThreadName, void* pArgument);
    _HTHREAD_* msgLaunchCallbackWorkThread(const char* lpszThreadName, long (*pMsgCallbackEx)(simpMSG*));
    _HTHREAD_* msgRegistWorkThread(const char* lpszThreadName, long (*pMsgCallbackEx)(simpMSG*));
    void msgUnregistWorkThread(_HTHREAD_* hThread);
    void msgUnlaunchWorkThread(const char* lpszThreadName);
    _HTHREAD_* msgGetThreadByName(const char* lpszThreadName);
    chThreadLocal* msgGetCurrentThreadObject();
    void msgProcessThreadMsgOnce(chThreadLocal* pThread);

    long msgSendMsgToThreadRaw(_HTHREAD_* hThread, unsigned int uMessage, unsigned long wParam, long lParam,
                               int nExtraSize, const void* pData, int nTimeout, bool* pAlive);
    long msgSendMsgToThreadTimeoutEx(_HTHREAD_* hThread, unsigned int uMessage, unsigned long wParam,
                                     long lParam, int nExtraSize, const void* pData, int nTimeout);
    long msgSendMsgToThreadEx(_HTHREAD_* hThread, unsigned int uMessage, unsigned long wParam, long lParam,
                              int nExtraSize, const void* pData);
    long msgSendMsgToThread(_HTHREAD_* hThread, unsigned int uMessage, unsigned long wParam, long lParam);
    bool msgPostMsgToThreadEx(_HTHREAD_* hThread, unsigned int uMessage, unsigned long wParam, long lParam,
                              int nExtraSize, const void* pData);
    bool msgPostMsgToThread(_HTHREAD_* hThread, unsigned int uMessage, unsigned long wParam, long lParam);
    void msgBroadpostThreadMsgEx(unsigned int uMessage, unsigned long wParam, long lParam, int nExtraSize,
                                 const void* pData);
    void msgBroadpostThreadMsg(unsigned int uMessage, unsigned long wParam, long lParam);
    bool msgPostGroupMessageEx(const char* lpszGroupName, unsigned int uMessage, unsigned long wParam,
                               long lParam, int nExtraSize, const void* pData);
    bool msgPostGroupMessage(const char* lpszGroupName, unsigned int uMessage, unsigned long wParam,
                             long lParam);

    long msgReplyThreadMessage(simpMSG* pMsg, long lResult);
    void* msgGetMessageExtraData(simpMSG* pMsg);
    int msgGetMessageExtraSize(simpMSG* pMsg);
    void msgResetMessageExtraData(simpMSG* pMsg, int nExtraSize, const void* pData);

    unsigned int timerSetThreadTimer(unsigned int nTimerID, unsigned int nElapse);
    void timerKillThreadTimer(unsigned int nTimerID);
}

// The forms with the group name as a view (_chMsgGroup.h).
bool msgPostGroupMessageEx(const chConstStringT<char>& strName, unsigned int uMessage, unsigned long wParam,
                           long lParam, int nExtraSize, const void* pData);
bool msgPostGroupMessage(const chConstStringT<char>& strName, unsigned int uMessage, unsigned long wParam,
                         long lParam);
