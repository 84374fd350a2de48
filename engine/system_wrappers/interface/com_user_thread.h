// Worker threads that call a caller's function again and again until it
// returns false or the thread is stopped; the second kind also runs events
// between two calls.
#pragma once

#include <atomic>

#include "com_base_thread.h"
#include "com_condition.h"
#include "com_event_queue.h"
#include "com_lock.h"
#include "sysbase_export.h"

typedef bool (*ComUserThreadFun)(void*);

class SYSBASE_API ComUserThread : public BaseThread
{
public:
    ComUserThread(void* data, ComUserThreadFun fn);
    ~ComUserThread() override;

    void OnThreadInit() override;
    void OnThreadRun() override;
    // Ends the loop after the current call and wakes a WaitMills; the caller
    // joins afterwards.
    long Stop(ComTimeValueType* timeout) override;

    // Interruptible sleep for the user function: COM_ERROR_TIMEOUT when the
    // time passed, 0 when stopped.
    long WaitMills(unsigned long milliseconds);

protected:
    bool IsStopped() const { return m_bStop.load(); }
    // Keeps a thread whose function gave up alive until its owner stops it.
    void ProcessBeforeExit();

    void* m_pUserData;
    ComUserThreadFun m_ThreadPtr;
    std::atomic<bool> m_bStop{true};
    CMyMutex m_Mutex;
    ComConditionVariable m_Cond;
};

class SYSBASE_API ComUserThreadWidthEventQueue : public ComUserThread
{
public:
    enum
    {
        kMaxEventsPerCall = 5
    };

    ComUserThreadWidthEventQueue(void* data, ComUserThreadFun fn);
    ~ComUserThreadWidthEventQueue() override;

    void OnThreadInit() override;
    void OnThreadRun() override;
    long Stop(ComTimeValueType* timeout) override;

    long PostEvent(IEvent* aEvent);
    long SendEvent(IEvent* aEvent);

private:
    ComEventQueueByMutex m_EventQueue;
};
