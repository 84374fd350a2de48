#include "com_lock.h"

#include <cstdio>
#include <cstdlib>

CMyMutex::CMyMutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_Mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CMyMutex::~CMyMutex()
{
    pthread_mutex_destroy(&m_Mutex);
}

int CMyMutex::Lock()
{
    const int err = pthread_mutex_lock(&m_Mutex);
    if (err == 0 && m_nDepth++ == 0)
    {
        m_Owner.store(pthread_self(), std::memory_order_relaxed);
        m_bOwned.store(true, std::memory_order_release);
    }
    return err;
}

int CMyMutex::UnLock()
{
    if (IsHeldByThisThread() && --m_nDepth == 0)
        m_bOwned.store(false, std::memory_order_release);
    return pthread_mutex_unlock(&m_Mutex);
}

bool CMyMutex::IsHeldByThisThread() const
{
    // Only the holder sets or clears its own record, so another thread's
    // record can never read as this thread's.
    return m_bOwned.load(std::memory_order_acquire) &&
           pthread_equal(m_Owner.load(std::memory_order_relaxed), pthread_self());
}

void CMyMutex::AssertHeld() const
{
    if (!IsHeldByThisThread())
    {
        std::fprintf(stderr, "CMyMutex::AssertHeld: check failed: IsHeldByThisThread()\n");
        std::abort();
    }
}

int CMyMutex::ForgetHolder()
{
    const int depth = m_nDepth;
    m_nDepth = 0;
    m_bOwned.store(false, std::memory_order_release);
    return depth;
}

void CMyMutex::RestoreHolder(int depth)
{
    m_nDepth = depth;
    m_Owner.store(pthread_self(), std::memory_order_relaxed);
    m_bOwned.store(true, std::memory_order_release);
}
