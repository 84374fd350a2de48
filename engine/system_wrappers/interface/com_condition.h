// Condition variable bound to a CMyMutex, events (manual- or auto-reset) and a
// counting semaphore. Timeouts are relative and measured on the monotonic
// clock, so a change of the system time neither lengthens nor cuts a wait.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include "com_lock.h"
#include "com_time_value.h"
#include "sysbase_export.h"

class SYSBASE_API ComConditionVariable
{
public:
    explicit ComConditionVariable(CMyMutex& mutex);
    ~ComConditionVariable();
    ComConditionVariable(const ComConditionVariable&) = delete;
    ComConditionVariable& operator=(const ComConditionVariable&) = delete;

    // The caller holds the bound mutex. Null waits without limit. 0 when woken
    // (or interrupted), COM_ERROR_TIMEOUT when the time passed.
    long Wait(ComTimeValueType* timeout);
    // The same with an absolute monotonic deadline (see MakeDeadline).
    long WaitUntil(const timespec& deadline);
    long Signal();
    long Broadcast();

    static timespec MakeDeadline(const ComTimeValueType& timeout);

private:
    CMyMutex& m_Mutex;
    pthread_cond_t m_Cond;
};

class SYSBASE_API ComEvent
{
public:
    ComEvent(int manualReset = 0, int initialState = 0, const char* name = nullptr);
    ~ComEvent() = default;

    long Wait(ComTimeValueType* timeout);
    long Signal();
    long Pulse();
    // Changes nothing; nothing in the system resets an event.
    long Reset();

private:
    CMyMutex m_Mutex;
    ComConditionVariable m_Cond;
    int m_ManualReset;
    int m_Signaled GUARDED_BY(m_Mutex);
    long long m_Waiters GUARDED_BY(m_Mutex) = 0;
    // Waiters released one by one (auto-reset) that have not yet woken.
    long long m_Releases GUARDED_BY(m_Mutex) = 0;
    // Counts releases of all current waiters (manual-reset pulses).
    unsigned long long m_Generation GUARDED_BY(m_Mutex) = 0;
};

class SYSBASE_API ComSemaphore
{
public:
    ComSemaphore(long initialCount = 0, const char* name = nullptr, long maximum = 0x7fffffff);
    ~ComSemaphore();
    ComSemaphore(const ComSemaphore&) = delete;
    ComSemaphore& operator=(const ComSemaphore&) = delete;

    long Lock();
    long UnLock();
    long PostN(long count);

private:
    sem_t m_Semaphore;
};
