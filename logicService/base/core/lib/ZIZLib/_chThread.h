#pragma once
// Message threads: the thread object (registration, loop, dispatch of the
// internal message ids, completion of handled messages), message handlers
// bound to their host thread, exit functions and the POSIX thread wrappers.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "_chMsgObject.h"
#include "_chThreadSnap.h"
#include "_chThreadTimer.h"

class chThreadLocal;

// The base of every object that receives messages; bound to the message
// thread it was created on (its host thread).
class chMessageHandler
{
public:
    chMessageHandler();
    explicit chMessageHandler(chThreadLocal* pHostThread);
    virtual bool TryThreadMessage(msgObject& objMessage);
    virtual ~chMessageHandler();

    chThreadLocal* hostThread() const { return m_pHostThread; }
    int hostTaskId() const;
    void resetHostThread(chThreadLocal* pHostThread);
    void hostCurrentTask();
    // Leaves every group and drops the group messages queued for it.
    int LeaveMessageGroup();

    chThreadLocal* m_pHostThread;

private:
    chMessageHandler(const chMessageHandler&) = delete;
    chMessageHandler& operator=(const chMessageHandler&) = delete;
};

// Message lock held: drop queued proxy messages of one kind for a handler.
int clearProxyMessage(taskObject* pTask, unsigned int uInternal, chMessageHandler* pHandler);
int clearSocketProxyMessage(taskObject* pTask, chMessageHandler* pHandler, int hSocket);

// What the socket select thread lends the message threads once it runs:
// dropping a task's or a handler's sockets and resuming a socket after its
// readiness message was handled. Unset while no select thread exists.
struct msgSocketHooks
{
    void (*clearSocketTask)(int idTask);
    void (*clearSocketHandler)(chMessageHandler* pHandler);
    void (*resumeEvent)(int hSocket, int nEvents);
};
void msgSetSocketHooks(const msgSocketHooks* pHooks);

typedef long (*msgCallback)(simpMSG*);

// The starter's wait for a new thread: shared by both, so that the signal
// of the new thread never touches memory the starter has already left.
struct threadStartSignal
{
    std::mutex mutex;
    std::condition_variable cond;
    bool bStarted = false;
};

// What a starter keeps on its stack while a new thread starts.
struct threadStartData
{
    std::shared_ptr<threadStartSignal> pSignal;
    chConstStringT<char> strName;
    void* (*pMethod)(void*);
    msgCallback pCallback;
    void* pArgument;
    chThreadLocal* pThreadObject;
};
chThreadLocal* msgStartThread(threadStartData& data);

class chThreadLocal : public chMessageHandler
{
public:
    chThreadLocal(const chConstStringT<char>& strName, msgCallback pCallback = NULL);
    bool TryThreadMessage(msgObject& objMessage) override;
    ~chThreadLocal() override;
    virtual bool AfterThreadLaunched();
    virtual bool BeforeThreadShutdown();
    virtual void DefaultProcessMessage(msgObject& objMessage);

    bool Start();
    void Stop();
    bool AttachCurrentThread();
    void DetachThread();
    int Run();
    unsigned int ProcessThreadMessageOnce(int nTimeout);
    bool Dogsleep(int nTime);
    unsigned int ProcessOneMessageFromQueue();
    bool HasMessageQueued();
    // Before the loop sleeps: true when a message was allocated in its queue
    // since the count was read (it looks for some microseconds).
    bool LookForNewMessage(uint32_t nAllocated);
    // Before the loop waits (message lock taken): true when a message is due
    // after all; else uWait is shortened to the next delayed message.
    bool PrepareToWait(unsigned int& uWait);
    bool HasMessagePending(unsigned int uMessage);
    bool AddMessageHandler(chMessageHandler* pHandler);
    bool RemoveMessageHandler(chMessageHandler* pHandler);
    bool IsCalledByThisThread() const { return m_snapThis.IsCalledByThisThread(); }
    bool IsRegistered() const { return m_snapThis.GetTaskObject() != NULL; }
    bool IsRunning() const;
    int GetExitCode() const { return m_nExitCode; }
    chThreadSnap& snap() { return m_snapThis; }
    void setCallback(msgCallback pCallback) { m_pCallback = pCallback; }
    // Runs a handler's method (null handler: this thread; null method: the
    // handler's TryThreadMessage).
    void CallMessageMeth(chMessageHandler* pHandler, msgMethod method, msgObject& objMessage);
    msgResult InvokeThreadMsgEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                                const void* pData);

    static void* eventMessageThread(void* pStartData);

    chThreadSnap m_snapThis;
    timerQueue m_queueTimer;
    std::vector<chMessageHandler*> m_listHandler;
    chExitMethodList m_listExit;
    chReferenceStringT<char> m_strThreadName;
    msgCallback m_pCallback;
    chTaskEvent* m_pTaskEvent;
    int m_idTask;
    pthread_t m_hThread;

    std::atomic<pthread_t> m_hJoin{0};
    std::atomic<int> m_idTaskAtStart{0};

private:
    void registerCurrentThread();
    void unregisterThread();
    unsigned int dispatchQueued(msgObject* pMsg);

    std::atomic<bool> m_bRunning;
    int m_nExitCode;
};

pthread_t chCreateThread(void* (*pMethod)(void*), void* pArgument);
void chJoinThread(pthread_t idThread);
