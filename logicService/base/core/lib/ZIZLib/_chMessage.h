#pragma once
// The message system's shared state: the message region "ipc_system_share"
// with its pool, task registry and group registry; the message record with
// its states; task records with their queues ordered by due tick; the
// process-local part (thread objects, wake-up events, exit functions).
// Every link inside the region is a self-relative offset.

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

class chMessageHandler;
class chThreadLocal;
class msgObject;
class uCSystemMessage;

// A handler method run for a message; null means the handler's TryThreadMessage.
typedef bool (chMessageHandler::*msgMethod)(msgObject&);
// Two method pointers are equal when their function words are equal and
// either that word is null or their adjustments are equal too.
bool msgSameMethod(msgMethod a, msgMethod b);

// Internal message ids (never seen by a handler as such) and the system ids.
enum
{
    MSG_PROXY_CALL = 1,
    MSG_TIMER_FIRE = 2,
    MSG_SOCKET_PROXY = 3,
    MSG_GROUP_PROXY = 4,
    MSG_THREAD_REGISTERED = 0x8001,
    MSG_THREAD_QUIT = 0x8002,
    MSG_TIMER = 0x8113,
    MSG_SOCKET_READY = 0x8114,
    MSG_THREAD_IDLE = 0x8121,
};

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

// ----------------------------------------------------------------- message

class msgObject
{
public:
    enum
    {
        stateQueued = 0,
        stateDispatched = 1,
        stateReplied = 2,
        stateProcessed = 3,
        stateAbandoned = 4,
        stateFreed = 5,
        stateNew = 14,
        stateFilling = 15,
    };

    msgObject(unsigned int uMessage = 0, uintptr_t wParam = 0, intptr_t lParam = 0);
    // A message built outside any queue (the idle message) gives back the
    // extra block it still holds.
    ~msgObject();
    msgObject(const msgObject&) = delete;
    msgObject& operator=(const msgObject&) = delete;

    void* GetExtraData() const;
    int GetExtraSize() const { return m_nExtraSize; }
    // Replaces the extra data (takes the message lock): the block is kept when
    // the size is unchanged, removed for 0; pData is copied in when given.
    void ResetExtraData(int nSize, const void* pData);

    // The value when this call stored it, else -1.
    long ReplyMessage(long lResult) { return ReplyMessageEx(lResult, true) ? lResult : -1; }
    // Stores the result of a dispatched message whose sender waits; the first
    // reply wins. True when this call stored the result.
    bool ReplyMessageEx(long lResult, bool bWake);

    int GetState() const;
    void SetState(int nState);
    bool IsWaiting() const;
    void SetWaiting(bool bWaiting);
    long GetResult() const { return m_lResult; }
    void SetResult(long lResult) { m_lResult = lResult; }

    // Message lock held: attaches a pool block of nSize bytes (null and 0, or
    // a block and a size above 0), or takes the block away.
    void AttachExtraData(void* pData, int nSize);
    void* DetachExtraData();

    uint8_t m_uFlags;
    int64_t m_iOffsetExtra;
    int m_nExtraSize;
    long m_lResult;
    // From here on: what a plain callback thread sees (simpMSG).
    unsigned int message;
    uintptr_t wParam;
    intptr_t lParam;
    int m_idSenderTask;
    uint64_t m_tickDue;
};

// What a C callback sees: the message from its id on.
struct simpMSG
{
    unsigned int message;
    uintptr_t wParam;
    intptr_t lParam;
    int idSenderTask;
};
msgObject* msgFromSimpMSG(simpMSG* pMsg);
inline simpMSG* msgToSimpMSG(msgObject* pMsg)
{
    return reinterpret_cast<simpMSG*>(&pMsg->message);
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
    msgObject* peekMessage();
    msgObject* readMessage(unsigned int* pWait);
    msg_iterator begin();

    list_chain_offset m_chain;
    list_chain_offset m_vRootMessageChain;
    int m_idTask;
    int m_nEventPort;
    chShareStringT<uCSystemMessage> m_strName;
};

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
struct msgListener
{
    int idHostTask;
    chMessageHandler* pHandler;
    msgMethod method;
    taskObject* getHostTask() const;
};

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

class chExitMethodList;

// A function run once when its list runs (newest first), or when the wrap is
// destroyed before that.
class chExitMethodWrap
{
public:
    chExitMethodWrap(void (*pMethod)(), chExitMethodList* pList);
    ~chExitMethodWrap();
    void runOnce();

    void (*m_pMethod)();
    chExitMethodList* m_pList;
};

class chExitMethodList
{
public:
    chExitMethodList();
    ~chExitMethodList();
    void addExitMethod(chExitMethodWrap* pWrap);
    void removeExitMethod(chExitMethodWrap* pWrap);
    void ExecuteOnExit();

private:
    chCriticalSection m_lock;
    std::vector<chExitMethodWrap*> m_listWrap; // newest first
};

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
