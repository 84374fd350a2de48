#include "com_condition.h"

#include <cerrno>
#include <ctime>

#include "com_defines.h"
#include "com_trace.h"

ComConditionVariable::ComConditionVariable(CMyMutex& mutex) : m_Mutex(mutex)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    const int err = pthread_cond_init(&m_Cond, &attr);
    pthread_condattr_destroy(&attr);
    if (err != 0)
    {
        COM_ERROR_TRACE_THIS(
            "ComConditionVariable::ComConditionVariable, pthread_cond_init() failed! err=" << err);
        ComAssertFailed(__FILE__, __LINE__, "FALSE");
    }
}

ComConditionVariable::~ComConditionVariable()
{
    const int err = pthread_cond_destroy(&m_Cond);
    if (err != 0)
        COM_ERROR_TRACE_THIS(
            "ComConditionVariable::~ComConditionVariable, pthread_cond_destroy() failed! err=" << err);
}

timespec ComConditionVariable::MakeDeadline(const ComTimeValueType& timeout)
{
    const ComTimeValueType deadline = ComTimeValueType::GetMonotonicTime() + timeout;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline.GetSec());
    ts.tv_nsec = static_cast<long>(deadline.GetUsec() * 1000);
    if (ts.tv_nsec < 0)
    {
        // A negative deadline lies in the past in any case.
        ts.tv_sec = 0;
        ts.tv_nsec = 0;
    }
    return ts;
}

long ComConditionVariable::Wait(ComTimeValueType* timeout)
{
    if (timeout == nullptr)
    {
        const int depth = m_Mutex.ForgetHolder();
        const int err = pthread_cond_wait(&m_Cond, &m_Mutex.GetMutexType());
        m_Mutex.RestoreHolder(depth);
        if (err != 0 && err != EINTR)
        {
            COM_ERROR_TRACE_THIS("ComConditionVariable::Wait, pthread_cond_wait() failed! err=" << err);
            return COM_ERROR_FAILURE;
        }
        return COM_OK;
    }
    return WaitUntil(MakeDeadline(*timeout));
}

long ComConditionVariable::WaitUntil(const timespec& deadline)
{
    const int depth = m_Mutex.ForgetHolder();
    const int err = pthread_cond_timedwait(&m_Cond, &m_Mutex.GetMutexType(), &deadline);
    m_Mutex.RestoreHolder(depth);
    if (err == 0 || err == EINTR)
        return COM_OK;
    if (err == ETIMEDOUT)
        return COM_ERROR_TIMEOUT;
    COM_ERROR_TRACE_THIS("ComConditionVariable::Wait, pthread_cond_timedwait() failed! err=" << err);
    return COM_ERROR_FAILURE;
}

long ComConditionVariable::Signal()
{
    const int err = pthread_cond_signal(&m_Cond);
    if (err != 0)
    {
        COM_ERROR_TRACE_THIS("ComConditionVariable::Signal, pthread_cond_signal() failed! err=" << err);
        return COM_ERROR_FAILURE;
    }
    return COM_OK;
}

long ComConditionVariable::Broadcast()
{
    const int err = pthread_cond_broadcast(&m_Cond);
    if (err != 0)
    {
        COM_ERROR_TRACE_THIS("ComConditionVariable::Broadcast, pthread_cond_broadcast() failed! err=" << err);
        return COM_ERROR_FAILURE;
    }
    return COM_OK;
}

ComEvent::ComEvent(int manualReset, int initialState, const char*)
    : m_Cond(m_Mutex), m_ManualReset(manualReset), m_Signaled(initialState == 1 ? 1 : 0)
{
}

long ComEvent::Wait(ComTimeValueType* timeout)
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    long rv = COM_OK;
    if (m_Signaled == 1)
    {
        if (m_ManualReset != 1)
            m_Signaled = 0;
    }
    else
    {
        // Spurious wake-ups are absorbed: a waiter returns 0 only after a
        // release token, a manual-reset signal or a pulse of its generation.
        const unsigned long long generation = m_Generation;
        timespec deadline{};
        if (timeout != nullptr)
            deadline = ComConditionVariable::MakeDeadline(*timeout);
        ++m_Waiters;
        for (;;)
        {
            if (m_Releases > 0)
            {
                --m_Releases;
                rv = COM_OK;
                break;
            }
            if (m_Generation != generation || (m_ManualReset == 1 && m_Signaled == 1))
            {
                rv = COM_OK;
                break;
            }
            if (rv == COM_ERROR_TIMEOUT || rv == COM_ERROR_FAILURE)
                break;
            rv = timeout == nullptr ? m_Cond.Wait(nullptr) : m_Cond.WaitUntil(deadline);
        }
        --m_Waiters;
    }
    return rv;
}

long ComEvent::Signal()
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    if (m_ManualReset == 1)
    {
        m_Signaled = 1;
        return m_Cond.Broadcast();
    }
    if (m_Waiters > m_Releases)
    {
        ++m_Releases;
        m_Signaled = 0;
        return m_Cond.Signal();
    }
    m_Signaled = 1;
    return COM_OK;
}

long ComEvent::Pulse()
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    long rv = COM_OK;
    if (m_ManualReset == 1)
    {
        if (m_Waiters > 0)
        {
            ++m_Generation;
            rv = m_Cond.Broadcast();
        }
    }
    else if (m_Waiters > m_Releases)
    {
        ++m_Releases;
        rv = m_Cond.Signal();
    }
    m_Signaled = 0;
    return rv;
}

long ComEvent::Reset()
{
    return COM_ERROR_FAILURE;
}

ComSemaphore::ComSemaphore(long initialCount, const char*, long)
{
    if (sem_init(&m_Semaphore, 0, static_cast<unsigned int>(initialCount < 0 ? 0 : initialCount)) != 0)
    {
        COM_ERROR_TRACE_THIS("ComSemaphore::ComSemaphore, sem_init() failed! err=" << errno);
        ComAssertFailed(__FILE__, __LINE__, "FALSE");
    }
}

ComSemaphore::~ComSemaphore()
{
    if (sem_destroy(&m_Semaphore) != 0)
        COM_ERROR_TRACE_THIS("ComSemaphore::~ComSemaphore, sem_destroy() failed! err=" << errno);
}

long ComSemaphore::Lock()
{
    int err = 0;
    while ((err = sem_wait(&m_Semaphore)) != 0 && errno == EINTR)
    {
    }
    if (err != 0)
    {
        COM_ERROR_TRACE_THIS("ComSemaphore::Lock, sem_wait() failed! err=" << errno);
        return COM_ERROR_FAILURE;
    }
    return COM_OK;
}

long ComSemaphore::UnLock()
{
    return PostN(1);
}

long ComSemaphore::PostN(long aCount)
{
    COM_ASSERTE_RETURN(aCount >= 1, COM_OK);
    for (long i = 0; i < aCount; ++i)
    {
        if (sem_post(&m_Semaphore) != 0)
        {
            COM_ERROR_TRACE_THIS("ComSemaphore::UnLock, sem_post() failed! err=" << errno);
            return COM_ERROR_FAILURE;
        }
    }
    return COM_OK;
}
