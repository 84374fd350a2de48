#pragma once
// Handing messages to a message thread: thread handles (by name or task id),
// posting, sending and waiting for the reply, the inline send to one's own
// thread, proxy calls of a handler's method, cancelling, broadcasting, the
// result of a send and filters over a thread's queue.

#include "_chMsgObject.h"

class chTaskEvent;

// The result of a send: the reply value and the reply's extra data, a block
// of the message pool that the result owns. Moved, never copied.
class msgResult
{
public:
    explicit msgResult(long lResult = -1);
    msgResult(msgResult& other);
    msgResult(msgResult&& other);
    ~msgResult();
    msgResult& operator=(msgResult& other);
    msgResult& operator=(msgResult&& other);
    // Takes the message's result and extra block (message lock held).
    msgResult& operator=(msgObject& objMessage);
    // The same with a copy of the block, which stays with the message
    // (message lock held).
    void takeCopy(msgObject& objMessage);

    long GetResult() const { return m_lResult; }
    void* GetExtraData() const { return m_pExtraData; }
    int GetExtraSize() const { return m_nExtraSize; }

private:
    void takeFrom(msgResult& other);

    long m_lResult;
    int m_nExtraSize;
    void* m_pExtraData;
};

// The 32-byte record in front of the extra data of a proxy message.
struct proxyData
{
    uint64_t uMessage;
    chMessageHandler* pHandler;
    msgMethod method;
};
static_assert(sizeof(proxyData) == 32, "the proxy record is 32 bytes");

// A handle on one task.
class chThreadBase
{
public:
    chThreadBase() : m_idTask(0), m_pTaskObject(NULL) {}

    void setTaskObject(taskObject* pTask);
    bool IsThreadAlive();
    bool IsCalledByThisThread() const;
    int GetTaskId() const { return m_idTask; }
    taskObject* GetTaskObject() const { return m_pTaskObject; }

    msgObject* AllocThreadMessage(bool bWaiting, int nExtraSize, const void* pData, int nDelay);
    bool EmitThreadMessage(msgObject* pMsg);
    bool postThreadMsgEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                         const void* pData, int nDelay);
    msgResult sendThreadMsgEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                              const void* pData, int nTimeout);
    bool WaitThreadMessageReply(msgObject* pMsg, chTaskEvent* pEvent, int nTimeout);
    msgResult CloseSendMessage(msgObject* pMsg);
    void AfterProcessMessage(msgObject* pMsg);

protected:
    // Message lock held.
    bool isAliveLocked();

    int m_idTask;
    taskObject* m_pTaskObject;
};

class chThreadSnap : public chThreadBase
{
public:
    chThreadSnap() {}
    explicit chThreadSnap(int idTask);
    explicit chThreadSnap(taskObject* pTask);
    explicit chThreadSnap(const chConstStringT<char>& strName);

    bool OpenThread(int idTask);
    bool OpenThread(const chConstStringT<char>& strName);
    void CloseThread() { setTaskObject(NULL); }
    static chThreadSnap currentThread();

    bool PostThreadMsg(unsigned int uMessage, uintptr_t wParam, intptr_t lParam);
    bool PostThreadMsgEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                         const void* pData, int nDelay);
    long SendThreadMsg(unsigned int uMessage, uintptr_t wParam, intptr_t lParam);
    long SendThreadMsgEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                         const void* pData, int nTimeout);
    msgResult GetThreadMsgResult(unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                                 const void* pData, int nTimeout);
    int CancelThreadMsg(unsigned int uMessage);

    bool PostProxyMsgEx(unsigned int uInternal, chMessageHandler* pHandler, msgMethod method,
                        unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                        const void* pData, int nDelay);
    long SendProxyMsgEx(unsigned int uInternal, chMessageHandler* pHandler, msgMethod method,
                        unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                        const void* pData, int nTimeout);
    msgResult GetProxyMsgResult(unsigned int uInternal, chMessageHandler* pHandler, msgMethod method,
                                unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                                const void* pData, int nTimeout);

    bool MsgAsyncCall(chMessageHandler* pHandler, msgMethod method, unsigned int uMessage, uintptr_t wParam,
                      intptr_t lParam, int nExtraSize, const void* pData, int nDelay);
    long MsgSyncCall(chMessageHandler* pHandler, msgMethod method, unsigned int uMessage, uintptr_t wParam,
                     intptr_t lParam, int nExtraSize, const void* pData, int nTimeout);
    msgResult MsgSyncGetResult(chMessageHandler* pHandler, msgMethod method, unsigned int uMessage,
                               uintptr_t wParam, intptr_t lParam, int nExtraSize, const void* pData,
                               int nTimeout);
    int CancelMsgCall(chMessageHandler* pHandler, msgMethod method, unsigned int uMessage);

    static void BroadpostThreadMsgEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                                     const void* pData);
};

// A walk over a thread's whole queue under the message lock. Its methods must
// not post, send or call (the lock is held).
class chMessageFilter
{
public:
    chMessageFilter() : m_pTaskObject(NULL) {}
    virtual ~chMessageFilter();
    // True: go on with the next message.
    virtual bool filterMessage(msgObject& objMessage) = 0;
    virtual bool onFilterBegin() { return true; }
    virtual void onFilterEnd() {}

    void ApplyOnThread(chThreadSnap& snap);
    void freeMessage(msgObject& objMessage);

private:
    taskObject* m_pTaskObject;
};

// Builds the proxy buffer (record, then the caller's data) on the heap.
void* msgBuildProxyBuffer(chMessageHandler* pHandler, msgMethod method, unsigned int uMessage, int nExtraSize,
                          const void* pData, int* pBufferSize);
