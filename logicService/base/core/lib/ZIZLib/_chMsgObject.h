#pragma once
// What message handlers and threads see of the message system: the handler
// method type and message ids, the message record, the plain callback view
// of a message, a group listener record and the exit-function lists. The
// shared region that holds queues, tasks and groups is the library's own
// (internal/_chMessage.h).

#include <cstdint>
#include <vector>

#include "_chBaseClass.h"
#include "_chString.h"

class taskObject;
class chTaskEvent;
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

// A listener: a handler method hosted on a message thread.
struct msgListener
{
    int idHostTask;
    chMessageHandler* pHandler;
    msgMethod method;
    taskObject* getHostTask() const;
};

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

// The process's exit list: its functions run, newest first, when the message
// system shuts down at process exit.
chExitMethodList& msgProcessExitList();

// Renames a task record (under the message lock); nothing for null.
void msgRenameTaskObject(taskObject* pTask, const chConstStringT<char>& strName);
