// Base of every worker thread of the media libraries.
#pragma once

#include <pthread.h>

#include "com_condition.h"
#include "com_time_value.h"
#include "sysbase_export.h"

class IEventQueue;
class ITimerQueue;

enum
{
    TF_JOINABLE = 1,
    TF_DETACHED = 2,
};

class SYSBASE_API BaseThread
{
public:
    // Thread kinds: 0 task thread, 1 user thread, 2 reactor thread.
    explicit BaseThread(unsigned long type);

    virtual IEventQueue* GetEventQueue() { return nullptr; }
    virtual ITimerQueue* GetTimerQueue() { return nullptr; }
    virtual ~BaseThread();
    // Runs on the new thread before Create returns.
    virtual void OnThreadInit() {}
    virtual void OnThreadRun() = 0;
    // Starts the thread and returns once it has run OnThreadInit.
    virtual long Create(unsigned long aFlag);
    virtual long Stop(ComTimeValueType* timeout) = 0;

    long Join();
    void Destory();
    int Terminate();

    pthread_t GetThreadId() const { return m_Tid; }
    static pthread_t GetCurrentThreadId();
    static bool IsEqualCurrentThread(pthread_t handle);

private:
    static void* ThreadProc(void* arg);

    pthread_t m_Tid = 0;
    unsigned long m_Type;
    unsigned long m_Flag = 0;
    ComEvent* m_pEvent4Start = nullptr;
};
