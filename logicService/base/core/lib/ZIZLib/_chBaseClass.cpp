#include "_chBaseClass.h"

#include <cstring>

chCriticalSection::chCriticalSection() : m_idLockedThread(0)
{
    pthread_mutex_init(&m_hMutex, nullptr);
}

chCriticalSection::~chCriticalSection()
{
    chASSERT_AT(szBaseClassHeader, m_idLockedThread == 0);
    pthread_mutex_destroy(&m_hMutex);
}

// The lock primitive itself: the check does not look into the pthread mutex.
bool chCriticalSection::Lock() NO_THREAD_SAFETY_ANALYSIS
{
    // Locking again from the holding thread would deadlock on a plain mutex.
    chASSERT_AT(szBaseClassHeader, !IsLockedByThisThread());
    int nError = pthread_mutex_lock(&m_hMutex);
    if (nError != 0)
    {
        zizOutputWarningString("pthread_mutex_lock fail:(%s).", strerror(nError));
        return false;
    }
    chASSERT_AT(szBaseClassHeader, m_idLockedThread == 0);
    m_idLockedThread.store(zizGetCurrentThreadId(), std::memory_order_relaxed);
    return true;
}

void chCriticalSection::Unlock() NO_THREAD_SAFETY_ANALYSIS
{
    pthread_t idOwner = m_idLockedThread.load(std::memory_order_relaxed);
    if (idOwner == 0)
    {
        zizOutputWarningString("Try to unlock a NOLOCKED CriticalSection.");
        return;
    }
    chASSERT_AT(szBaseClassHeader, m_idLockedThread == zizGetCurrentThreadId());
    m_idLockedThread.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&m_hMutex);
}

chThreadLock<chCriticalSection>& getStaticObjectCritical()
{
    // A function-local static: its creation is safe against concurrent first
    // calls, and it is destroyed at exit after every singleton made under it.
    static chThreadLock<chCriticalSection> s_objStaticObjectCritical;
    return s_objStaticObjectCritical;
}

chReadWriteLock::chReadWriteLock()
{
    pthread_rwlock_init(&m_hLock, nullptr);
}

chReadWriteLock::~chReadWriteLock()
{
    pthread_rwlock_destroy(&m_hLock);
}

bool chReadWriteLock::tryLockRead()
{
    return pthread_rwlock_tryrdlock(&m_hLock) == 0;
}

bool chReadWriteLock::LockRead()
{
    return pthread_rwlock_rdlock(&m_hLock) == 0;
}

bool chReadWriteLock::LockWrite()
{
    return pthread_rwlock_wrlock(&m_hLock) == 0;
}

int chReadWriteLock::UnlockRead()
{
    return pthread_rwlock_unlock(&m_hLock);
}

int chReadWriteLock::UnlockWrite()
{
    return pthread_rwlock_unlock(&m_hLock);
}
