#pragma once
// Asynchronous actions: blocking work run on a pool of action threads. A
// starter holds its action through an ActionFrame and starts it in an
// ActionGroup that limits how many of the group's actions run at once; it may
// cancel it and, when it named a handler and a method, receives a completion
// call (message 0x8000) on its own thread when the action ends.
#include <vector>

#include "_chFrame.h"
#include "_chSocket.h"
#include "_chThread.h"

class ActionGroup;
class ActionThread;
class ActionHelper;

// The message id of every method call that actions make.
#define ACTION_CALL_MESSAGE 0x8000

class Action
{
public:
    Action();
    // The work; runs on the action's thread.
    virtual void AfterActionLoaded() {}
    // Runs on the action's thread when the action was cancelled after it had
    // been given to that thread.
    virtual void AfterActionCanceled() {}
    // Runs on the action's thread when it ends normally, before the
    // completion call is posted.
    virtual void AfterActionFinished() {}
    virtual ~Action();

    // Only on the action's own running thread: ends the action.
    void exitAction(int nResult);
    void setActionFinished(const void* pData, int nSize);
    // An intermediate call of the starter's method, without ending the action.
    void replyActionMessage(unsigned int uMessage, unsigned long wParam, long lParam, const void* pData, int nSize);

    ActionGroup* m_pOwnerGroup;
    ActionThread* m_pRunningThread;
    chMessageHandler* m_pAsyncHandler;
    msgMethod m_pAsyncMethod;

    Action(const Action&) = delete;
    Action& operator=(const Action&);

private:
    void endAction(int nResult, const void* pData, int nSize, bool bWithData);
};

class ActionFrame : public polymorphic_frame<Action>
{
public:
    ActionFrame() {}
    ActionFrame(const ActionFrame& other) : polymorphic_frame<Action>(other) {}
    ActionFrame& operator=(const ActionFrame& other)
    {
        polymorphic_frame<Action>::operator=(other);
        return *this;
    }
    ~ActionFrame() { releaseFrame(); }

    // The frame's action as T; a new T when the frame is empty or its action
    // is running (the running one stays with its thread).
    template <class T> T& getAction();
    // Cancels a started action (waiting, without limit, for the cancel to be
    // processed) and drops the frame's reference.
    void releaseFrame();

private:
    bool runningLocked() const;
    // Lock the pool's lock and give back the same pool's lock: the pool is
    // reached anew on each call, so the unlock names what the lock took.
    ActionHelper& lockPool() const;
    static void unlockPool(ActionHelper& pool);
};

class ActionGroup
{
public:
    explicit ActionGroup(int nLimit);
    ~ActionGroup();

    // Starts the frame's action in this group; with bNow the waiting queue is
    // served at once on the calling thread, otherwise on the pool's thread.
    bool startAction(ActionFrame& objFrame, chMessageHandler* pHandler, msgMethod method, bool bNow);
    // Starts at once and lets go of the frame's reference before the action
    // can run, so that the completion always carries wParam 0 and nothing
    // can cancel the action.
    bool startDetachedAction(ActionFrame& objFrame, chMessageHandler* pHandler, msgMethod method);
    // Cancels without waiting.
    void cancelAction(ActionFrame& objFrame);
    // Cancels and waits until the action's thread has processed the cancel
    // (nTimeout ms, 0: no limit).
    void cancelAction(ActionFrame& objFrame, int nTimeout);
    bool actionFull() const { return m_nRunningCount >= m_nLimit; }

    int m_nLimit;
    int m_nRunningCount;
    int m_nWaitingCount;

private:
    bool startActionEx(ActionFrame& objFrame, chMessageHandler* pHandler, msgMethod method, bool bNow, bool bDetach);
    ActionGroup(const ActionGroup&) = delete;
    ActionGroup& operator=(const ActionGroup&) = delete;
};

class ActionThread : public chThreadLocal
{
public:
    ActionThread();
    ~ActionThread() override;

    bool onExcuteAction(msgObject& objMessage);
    bool onCancelAction(msgObject& objMessage);

    // The action it runs (a plain reference: emptying it never cancels).
    polymorphic_frame<Action> m_objRunningActionFrame;
};

class ActionHelper : public chMessageHandler
{
public:
    enum
    {
        kMaxRunningThreads = 50,
        kMaxIdleThreads = 4,
        kAnonymousLimit = 10,
    };

    static ActionHelper& getInstance();
    static void releaseInstance();
    static bool hasInstance();
    static ActionGroup& getAnonymousGroup();

    void startActionFrame(ActionFrame& objFrame, bool bNow, bool bDetach = false);
    void cancelActionFrame(ActionFrame& objFrame);
    void cancelActionFrame(ActionFrame& objFrame, int nTimeout);
    void cancelActionByGroup(ActionGroup* pGroup);

    bool onDispatchAction(msgObject& objMessage);
    void onThreadFinished(ActionThread* pThread);
    bool onClearIdleThread(msgObject& objMessage);

    // Numbers of threads, for tests and traces.
    int runningThreadCount();
    int idleThreadCount();

    chCriticalSection m_csPool;
    std::vector<ActionThread*> m_listRunningThread;
    std::vector<ActionThread*> m_listIdleThread;
    std::vector<polymorphic_frame<Action>> m_listWaittingAction;

    ActionHelper();
    ~ActionHelper() override;

private:
    // Pool lock held: serves the waiting queue.
    void dispatchLocked();
    // Pool lock held: clears the owner and takes the action out of the queue
    // or its group's running number; the thread to cancel on, or null.
    ActionThread* detachActionLocked(Action* pAction);
};

// The process's action pool, reached without the release check (the pool's
// own threads use it while it is released).
ActionHelper* actionPool();

class simpleAction : public Action
{
public:
    simpleAction() : m_pfnMethod(nullptr), m_pArgument(nullptr) {}
    void AfterActionLoaded() override;

    void (*m_pfnMethod)(void*);
    void* m_pArgument;
};

class simpleAction_event : public simpleAction
{
public:
    simpleAction_event();
    void AfterActionFinished() override;

    chEvent_Socket m_event;
};

// Runs the function as an action of the anonymous group at once; the
// completion call has wParam 0 and lParam 0.
void AsyncAction(void (*pfnMethod)(void*), void* pArgument, chMessageHandler* pHandler, msgMethod method);
// Runs the function as an action and waits for its end up to nTimeout ms;
// whether it ended in time. Returns only after the function has returned.
bool SyncAction(void (*pfnMethod)(void*), void* pArgument, int nTimeout);

template <class T> T& ActionFrame::getAction()
{
    ActionHelper& pool = lockPool();
    if (hasData() && runningLocked())
        release_frame();
    T& action = data<T>();
    unlockPool(pool);
    return action;
}
