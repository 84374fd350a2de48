#pragma once
// The message system's shared state: the message region "ipc_system_share"
// with its pool, task registry and group registry; the message record with
// its states; task records with their queues ordered by due tick; the
// process-local part (thread objects, wake-up events, exit functions).
// Every link inside the region is a self-relative offset.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "_chAlloc.h"
#include "_chBaseClass.h"
#include "_chNamedLock.h"
#include "_chNamedMemory.h"
#include "_chPoolString.h"
#include "_chSocket.h"
#include "_chString.h"
#include "_chMsgObject.h"

// ------------------------------------------------------------------ chains

inline void msgChainInit(list_chain_offset* p)
{
    p->set_pNext(p);
    p->set_pPrev(p);
}
inline bool msgChainEmpty(const list_chain_offset* pRoot)
{
    return pRoot->next_chain() == pRoot;
}
inline void msgChainInsertBefore(list_chain_offset* pNode, list_chain_offset* pPos)
{
    list_chain_offset* pPrev = pPos->prev_chain();
    pNode->set_pNext(pPos);
    pNode->set_pPrev(pPrev);
    pPrev->set_pNext(pNode);
    pPos->set_pPrev(pNode);
}
// Unlinks the node and leaves it a ring of its own, so unlinking twice is harmless.
inline void msgChainUnlink(list_chain_offset* pNode)
{
    list_chain_offset* pPrev = pNode->prev_chain();
    list_chain_offset* pNext = pNode->next_chain();
    pPrev->set_pNext(pNext);
    pNext->set_pPrev(pPrev);
    msgChainInit(pNode);
}

// ------------------------------------------------------------- task record

class taskObject;

// Walks one task's queue (message lock held).
class msg_iterator
{
public:
    msg_iterator(taskObject* pTaskObject, list_chain_offset* pNode);
    bool hasData() const;
    msgObject& operator*() const;
    msg_iterator& operator++();
    msg_iterator& operator--();
    // Drops the current message (as FreeMessage) and steps back, so that the
    // next ++ continues with the message that followed it.
    void remove();

private:
    taskObject* m_pTaskObject;
    list_chain_offset* m_pNode;
};

class taskObject
{
public:
    taskObject();
    ~taskObject();

    // A new message (state new) due after nDelay ms, with an extra block of
    // nExtraSize bytes when the size is above 0. Null when the pool has no room.
    msgObject* AllocMessage(int nExtraSize, int nDelay);
    // Drops a message from the queue. A message whose sender still waits for
    // it is only unlinked and marked freed: its sender finds that state and
    // gives the block back when it closes the send.
    void FreeMessage(msgObject* pMsg);
    void clearMessageQueue();
    // The first queued message that is due; else null, and pWait (when given)
    // receives the milliseconds to the next due one (0xFFFFFFFF for none).
    msgObject* peekMessage(unsigned int* pWait = NULL);
    msgObject* readMessage(unsigned int* pWait);
    msg_iterator begin();

    list_chain_offset m_chain;
    list_chain_offset m_vRootMessageChain;
    int m_idTask;
    int m_nEventPort;
    chShareStringT<uCSystemMessage> m_strName;
    // A post's wake-up datagram is on its way and the owner has not yet looked
    // at its queue since: further posts need not send another. The owner
    // clears it (message lock held) just before its last look at the queue
    // ahead of a wait.
    bool m_bWakePending;
    // Whether the owning thread still runs, as its own end reports it
    // (msgWatchTaskEnd); unknown for a record no thread of the process
    // watches, which is then asked of the system.
    enum
    {
        threadUnknown,
        threadRunning,
        threadGone
    };
    int m_nThreadState;
    // Message lock held: true while the owning thread runs.
    bool IsThreadRunning() const;
    // Messages allocated in this queue so far (wrapping): written under the
    // message lock, read without it by the owner looking for new work
    // before it sleeps.
    uint32_t m_nAllocated;
    uint32_t AllocatedCount() const
    {
        return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(m_nAllocated)).load(std::memory_order_relaxed);
    }
};

// Message lock held, on the task's own thread: the record learns that its
// thread runs, and that it has ended when the thread's thread-local objects
// are destroyed. Posts then need no system call to see that the thread is
// alive.
void msgWatchTaskEnd(taskObject* pTask);

// Gives a message's pool block back (message lock held); the message must be
// out of every queue or is unlinked here.
void msgReleaseMessage(msgObject* pMsg);
// Message lock held: the task record that holds the message (via its chain).
list_chain_offset* msgChainOf(msgObject* pMsg);

class taskObjectManager
{
public:
    taskObjectManager();

    taskObject* OpenTaskObject(int idTask, int nEventPort);
    void CloseTaskObject(taskObject* pTask);
    taskObject* FindTaskObject(const chConstStringT<char>& strName);
    taskObject* FindTaskObject(int idTask);
    taskObject* firstTaskObject();
    taskObject* nextTaskObject(taskObject* pTask);
    void ClearGhostTaskObject(std::vector<int>& listGhost);
    bool hasTaskObject(const taskObject* pTask);

    list_chain_offset m_root;
};

// ------------------------------------------------------------------ groups

class msgListenerGroup;

// The group registry: groups sorted by name (message lock held for all).
class msgGroupManager
{
public:
    msgGroupManager();

    msgListener* AddGroupListener(const chConstStringT<char>& strName, chMessageHandler* pHandler,
                                  msgMethod method);
    msgListenerGroup* getListenerGroup(const chConstStringT<char>& strName);
    msgListenerGroup* findListenerGroup(const chConstStringT<char>& strName);
    int RemoveGroupListener(const chConstStringT<char>& strName, chMessageHandler* pHandler, int idHostTask);
    int ClearListenerByTask(int idTask);
    int ClearListenerByHandler(chMessageHandler* pHandler);
    int ReplaceHandlerHost(chMessageHandler* pHandler, int idTask);
    int QueueGroupMessage(const chConstStringT<char>& strName, unsigned int uMessage, uintptr_t wParam,
                          intptr_t lParam, int nExtraSize, const void* pData, std::vector<int>& listTask);
    bool has_value_pointer(const msgListenerGroup* pGroup);
    void eraseGroup(msgListenerGroup* pGroup);

    list_chain_offset m_root;
};

// ------------------------------------------------------------------ region

class chSystemMessageObject
{
public:
    static const int kRegionSize = 65536;
    static const int kRegionVersion = 4108;

    chSystemMessageObject();

    ipcObjectHeader m_header;
    basePoolAlloc m_alloc;
    taskObjectManager m_tasks;
    msgGroupManager m_groups;
};

// ------------------------------------------------------- process-local part

// A task's wake-up event, opened only by its own thread.
class chTaskEvent
{
public:
    chTaskEvent();
    bool OpenTaskEvent(int idTask);
    void CloseTaskEvent();
    void ResetEvent() { m_event.ResetEvent(); }
    bool WaitEvent(int nMilliseconds) { return m_event.WaitEvent(nMilliseconds); }
    bool SetEvent() { return m_event.SetEvent(); }
    int GetEventPort() const { return m_event.GetEventPort(); }
    int m_idTask;

private:
    chEvent_Socket m_event;
};

class chProcessLocal
{
public:
    chProcessLocal();
    ~chProcessLocal();

    bool AwakeTask(int idTask);
    // As AwakeTask, for a message just queued: no datagram when one is pending.
    bool AwakeTaskForPost(int idTask);
    // The two halves of AwakeTaskForPost. Message lock held, a message just
    // queued for the task: 0 when no datagram is needed (own task, or one
    // pending), -1 when the task cannot be woken (no port), else its port,
    // now marked pending. Then, without the lock: sends to that port and
    // gives AwakeTaskForPost's result.
    int claimPostWake(taskObject* pTask);
    bool sendPostWake(int idTask, int nPort);
    void AwakeTaskList(const std::vector<int>& listTask);
    chTaskEvent* getTaskEvent(int idTask, bool bRegister);
    // The process's sending socket for wake-ups: opened once, kept until exit.
    chEvent_Socket* fastTaskEvent();
    void removeTaskEvent(chTaskEvent* pEvent);
    // Sends the wake-up datagram to a port (no lock needed).
    bool sendWake(int nPort);

    void addLocalThread(chThreadLocal* pThread);
    void removeLocalThread(chThreadLocal* pThread);
    bool IsValidLocalThread(chThreadLocal* pThread);
    chThreadLocal* GetLocalThreadByName(const chConstStringT<char>& strName);
    chThreadLocal* GetLocalThreadByTaskID(int idTask);
    chThreadLocal* GetCurrentThreadObject();
    void fork_reset();
    // At process exit: warns of every thread still registered.
    void reportAtExit();
    // A started thread of that name: its task id and join handle, which the
    // caller now owns (the thread is then joined once only).
    bool takeJoinHandle(const chConstStringT<char>& strName, int& idTask, pthread_t& hJoin);

    chCriticalSection m_lockProcess;
    chExitMethodList m_listProcessExit;
    static int s_idTaskMainThread;

private:
    std::vector<chThreadLocal*> m_listLocalThread;
    std::map<int, std::unique_ptr<chTaskEvent>> m_mapTaskEvent;
    chEvent_Socket m_eventSend;
    bool m_bSendOpened;
};

// --------------------------------------------------------------- singleton

class uCSystemMessage : public ipcObjectFrame<chSystemMessageObject, chMapFile, chMutex>
{
public:
    static uCSystemMessage* getInstance();

    uCSystemMessage();
    ~uCSystemMessage();

    taskObject* CreateTask(int idTask, const chConstStringT<char>& strName, int nEventPort);
    void DestroyTask(taskObject* pTask);
    taskObject* FindTaskByName(const chConstStringT<char>& strName);
    taskObject* FindTaskById(int idTask);
    void ClearGhostTask();

    taskObjectManager& tasks() { return getObject()->m_tasks; }
    msgGroupManager& groups() { return getObject()->m_groups; }
    basePoolAlloc& alloc() { return getObject()->m_alloc; }
    // The byte offset of a record inside the region (the C interface's handles).
    intptr_t offsetOf(const void* p) { return (const char*)p - (const char*)getObject(); }
    void* fromOffset(intptr_t n) { return (char*)getObject() + n; }

    // Shortcuts to the process-local part.
    bool AwakeTask(int idTask) { return m_local.AwakeTask(idTask); }
    bool AwakeTaskForPost(int idTask) { return m_local.AwakeTaskForPost(idTask); }
    void AwakeTaskList(const std::vector<int>& list) { m_local.AwakeTaskList(list); }
    chTaskEvent* getTaskEvent(int idTask, bool bRegister) { return m_local.getTaskEvent(idTask, bRegister); }
    void removeTaskEvent(chTaskEvent* pEvent) { m_local.removeTaskEvent(pEvent); }
    void addLocalThread(chThreadLocal* p) { m_local.addLocalThread(p); }
    void removeLocalThread(chThreadLocal* p) { m_local.removeLocalThread(p); }
    bool IsValidLocalThread(chThreadLocal* p) { return m_local.IsValidLocalThread(p); }
    chThreadLocal* GetLocalThreadByName(const chConstStringT<char>& s)
    {
        return m_local.GetLocalThreadByName(s);
    }
    chThreadLocal* GetLocalThreadByTaskID(int idTask) { return m_local.GetLocalThreadByTaskID(idTask); }
    chThreadLocal* GetCurrentThreadObject() { return m_local.GetCurrentThreadObject(); }

    chProcessLocal m_local;
};

// Run once when static objects are destroyed at process exit.
struct msgExitStep
{
    ~msgExitStep();
};

#define g_uCSystemMessage (*uCSystemMessage::getInstance())

chMutex& getMessageLock();
basePoolAlloc& getMessageAlloc();

// Holds the message lock for a scope.
class msgAutoLock
{
public:
    msgAutoLock() : m_lock(&getMessageLock()) {}

private:
    chAutoLock<chMutex> m_lock;
};

// A text of the region equals a view when length and bytes are the same.
bool operator==(const baseShareStringA& strShare, const chConstStringT<char>& strText);

// A group record in the registry (message lock held for all operations).
class msgListenerGroup
{
public:
    msgListenerGroup();
    ~msgListenerGroup();

    msgListener* addListener(chMessageHandler* pHandler, msgMethod method);
    int removeListenerByTask(int idTask);
    int removeListenerByHandler(chMessageHandler* pHandler, int idHostTask = 0);
    int replaceHandlerHost(chMessageHandler* pHandler, int idTask);
    int pushGroupMessageToQueue(unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                                const void* pData, std::vector<int>& listTask);
    void getGroupListenerList(std::vector<msgListener>& listListener);
    bool isEmpty() const { return msgChainEmpty(&m_listeners); }

    list_chain_offset m_chain;
    list_chain_offset m_listeners;
    chShareStringT<uCSystemMessage> m_strName;
};
