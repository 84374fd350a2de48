// The process-wide thread manager: creates, registers, stops, joins and
// deletes the worker threads of the media libraries, and keeps counted
// placeholder objects for threads it did not create.
#pragma once

#include <atomic>
#include <map>
#include <pthread.h>

#include "com_base_thread.h"
#include "com_event_queue.h"
#include "com_lock.h"
#include "com_ref_count.h"
#include "com_timer_queue.h"
#include "com_user_thread.h"
#include "sysbase_export.h"

class ComTaskThread;
class ComReactorThread;

// Event and timer queues for a thread the manager did not create; no thread
// or loop of its own.
class SYSBASE_API ComDummyThread : public CRefCountBase<CReferOperatMulti>
{
public:
    ComDummyThread();
    ~ComDummyThread() override;

    IEventQueue* GetEventQueue() { return &m_EventQueue; }
    ITimerQueue* GetTimerQueue() { return &m_TimerQueue; }
    ComEventQueueByMutex& GetEventQueueByMutex() { return m_EventQueue; }
    TimerQueueOrderedList& GetTimerQueueOrderedList() { return m_TimerQueue; }
    pthread_t GetThreadId() const { return m_Tid; }

private:
    ComEventQueueByMutex m_EventQueue;
    TimerQueueOrderedList m_TimerQueue{nullptr};
    pthread_t m_Tid;
};

class SYSBASE_API ComThreadManger
{
public:
    static ComThreadManger* GetInstance();

    int CreateTaskThread(ComTaskThread*& thread);
    // Defined beside the reactor thread.
    int CreateReactorThread(ComReactorThread*& thread);
    int CreateUserThread(ComUserThreadFun fn, void* data, ComUserThread*& thread);
    int CreateUserThreadWithQueue(ComUserThreadFun fn, void* data, ComUserThreadWidthEventQueue*& thread);
    // Stops, joins and deletes a registered worker. Refused for a thread that
    // is not registered, and from the thread being destroyed.
    int DestroyThread(BaseThread* thread);
    BaseThread* GetCurrentThreadPtr();

    int CreateDummyThread(ComDummyThread*& thread);
    void DestroyDummyThread(ComDummyThread*& thread);

    // Starts a new worker and enters it in the registry; on failure the worker
    // is deleted. COM_OK or COM_ERROR_FAILURE.
    int CreateThreadPrivate(BaseThread* thread);
    // The same, with the caller's out argument set to the worker while it
    // starts and cleared when it could not be started.
    template <class T> int StartThread(T* created, T*& thread)
    {
        thread = created;
        const int rv = CreateThreadPrivate(created);
        if (rv != 0)
            thread = nullptr;
        return rv;
    }

private:
    ComThreadManger() = default;

    std::map<pthread_t, BaseThread*> m_Threads;
    std::map<pthread_t, CRefCountAutoPtr<ComDummyThread>> m_DummyThreads;
    CMyMutex m_Mutex;

    static CMyMutex s_Mutex;
    static std::atomic<ComThreadManger*> s_ThreadManger;
};
