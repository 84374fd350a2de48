// Recursive mutex of the media libraries and its scoped lock.
#pragma once

#include <pthread.h>

#include "sysbase_export.h"

class SYSBASE_API CMyMutex
{
public:
    CMyMutex();
    ~CMyMutex();
    CMyMutex(const CMyMutex&) = delete;
    CMyMutex& operator=(const CMyMutex&) = delete;

    // Each returns the native result unchanged (0 on success).
    int Lock();
    int UnLock();

    pthread_mutex_t& GetMutexType() { return m_Mutex; }

private:
    pthread_mutex_t m_Mutex;
};

template <class LockType> class PattAutoLock
{
public:
    explicit PattAutoLock(LockType& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~PattAutoLock() { m_Lock.UnLock(); }
    PattAutoLock(const PattAutoLock&) = delete;
    PattAutoLock& operator=(const PattAutoLock&) = delete;

private:
    LockType& m_Lock;
};
