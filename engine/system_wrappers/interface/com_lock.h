// Recursive mutex of the media libraries and its scoped lock.
#pragma once

#include <pthread.h>

#include <atomic>

#include "sysbase_export.h"
#include "thread_annotations.h"

class SYSBASE_API CAPABILITY("mutex") CMyMutex
{
public:
    CMyMutex();
    ~CMyMutex();
    CMyMutex(const CMyMutex&) = delete;
    CMyMutex& operator=(const CMyMutex&) = delete;

    // Each returns the native result unchanged (0 on success).
    int Lock() ACQUIRE();
    int UnLock() RELEASE();

    // Whether the calling thread holds the mutex (at any depth).
    bool IsHeldByThisThread() const;
    // For functions that run with the mutex held but are reached through a
    // call the thread-safety check cannot follow (a virtual event handler, a
    // callback): stops the process when the calling thread does not hold it.
    void AssertHeld() const ASSERT_CAPABILITY(this);

    pthread_mutex_t& GetMutexType() { return m_Mutex; }

private:
    // A condition wait gives the native mutex up and takes it back: the
    // holder's record goes with it.
    friend class ComConditionVariable;
    int ForgetHolder();
    void RestoreHolder(int depth);

    pthread_mutex_t m_Mutex;
    // The holder and its depth; written only by the holder.
    std::atomic<pthread_t> m_Owner{};
    std::atomic<bool> m_bOwned{false};
    int m_nDepth = 0;
};

template <class LockType> class SCOPED_CAPABILITY PattAutoLock
{
public:
    explicit PattAutoLock(LockType& lock) ACQUIRE(lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~PattAutoLock() RELEASE() { m_Lock.UnLock(); }
    PattAutoLock(const PattAutoLock&) = delete;
    PattAutoLock& operator=(const PattAutoLock&) = delete;

private:
    LockType& m_Lock;
};
