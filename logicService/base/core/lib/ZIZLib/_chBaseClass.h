#pragma once
// In-process locks, the process-wide static-object lock with the singleton
// protocol, reference-count operations and the scoped lock.
#include <atomic>
#include <pthread.h>
#include "thread_annotations.h"
#include "zizReport.h"

template <class T> class chConstStringT;

#define szBaseClassHeader "base/core/lib/ZIZLib/_chBaseClass"

// A plain (non-recursive) lock that records the thread holding it.
class CAPABILITY("mutex") chCriticalSection
{
public:
    chCriticalSection();
    ~chCriticalSection();
    bool Lock() ACQUIRE();
    void Unlock() RELEASE();
    bool IsLocked() const { return m_idLockedThread.load(std::memory_order_relaxed) != 0; }
    bool IsLockedByThisThread() const
    {
        pthread_t idOwner = m_idLockedThread.load(std::memory_order_relaxed);
        return idOwner != 0 && pthread_equal(idOwner, zizGetCurrentThreadId());
    }

protected:
    pthread_mutex_t m_hMutex;
    std::atomic<pthread_t> m_idLockedThread;
};

// Takes a lock, passing "no time limit" to locks whose Lock takes a timeout.
template <class L> bool chLockOf(L& lock) ACQUIRE(lock)
{
    if constexpr (requires { lock.Lock(-1); })
        return lock.Lock(-1);
    else
        return lock.Lock();
}

// A recursive lock over a lock type L that offers Lock, Unlock and
// IsLockedByThisThread: the holder may lock again, and the inner lock is
// released when the count returns to 0.
//
// For the thread-safety check it is one lock (the inner lock's state is its
// own business); the check does not model re-entry, so a function that may be
// entered with the lock held says REQUIRES instead of taking it again.
template <class L> class CAPABILITY("mutex") chThreadLock : public L
{
public:
    chThreadLock() : m_nLockedTimes(0) {}
    ~chThreadLock() { chASSERT_AT(szBaseClassHeader, m_nLockedTimes == 0); }

    // False (and nothing counted) when the inner lock could not be taken.
    bool Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS
    {
        if (L::IsLockedByThisThread())
        {
            ++m_nLockedTimes;
            return true;
        }
        if (!chLockOf<L>(*this))
            return false;
        chASSERT_AT(szBaseClassHeader, m_nLockedTimes == 0);
        m_nLockedTimes = 1;
        return true;
    }
    void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS
    {
        if (!L::IsLockedByThisThread())
            zizAbort();
        if (--m_nLockedTimes == 0)
            L::Unlock();
    }
    int GetLockedTimes() const { return m_nLockedTimes; }

protected:
    int m_nLockedTimes;
};

// The process-wide recursive lock that guards singleton creation.
chThreadLock<chCriticalSection>& getStaticObjectCritical();

// Reference-count steps; each returns the value after the change, and the
// caller decides on that value, never on a second read of the counter.
inline int zizInterlockedIncrement(int& value)
{
    return std::atomic_ref<int>(value).fetch_add(1, std::memory_order_acq_rel) + 1;
}
inline int zizInterlockedDecrement(int& value)
{
    return std::atomic_ref<int>(value).fetch_sub(1, std::memory_order_acq_rel) - 1;
}

class chReadWriteLock
{
public:
    chReadWriteLock();
    ~chReadWriteLock();
    bool tryLockRead();
    bool LockRead();
    bool LockWrite();
    int UnlockRead();
    int UnlockWrite();

private:
    pthread_rwlock_t m_hLock;
};

// A critical section with the interface of a named mutex, without a name.
class chMutex_Local : public chCriticalSection
{
public:
    bool OpenMutex(const chConstStringT<char>&) { return true; }
    void CloseMutex() {}
    void DestroyMutex() {}
    bool IsCreateByMe() const { return true; }
    bool Lock(int) ACQUIRE()
    {
        chCriticalSection::Lock();
        return true;
    }
    void Unlock() RELEASE() { chCriticalSection::Unlock(); }
};

// Scoped lock: taken on construction, released on destruction when held.
template <class L> class SCOPED_CAPABILITY chAutoLock
{
public:
    explicit chAutoLock(L* pLock) ACQUIRE(pLock) : m_pLock(pLock), m_bLocked(false)
    {
        chASSERT_AT(szBaseClassHeader, pLock != NULL);
        m_bLocked = chLockOf<L>(*m_pLock);
    }
    // Releases only what the constructor took, which the check cannot follow.
    ~chAutoLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS
    {
        if (m_bLocked)
            m_pLock->Unlock();
    }
    bool IsLocked() const { return m_bLocked; }
    chAutoLock(const chAutoLock&) = delete;
    chAutoLock& operator=(const chAutoLock&) = delete;

protected:
    L* m_pLock;
    bool m_bLocked;
};

// The singleton protocol: the published pointer is returned without locking;
// otherwise, under the static-object lock, the object is made once by
// construct() (which returns the address of a function-local static). A
// construction that comes back into itself is fatal and names the object
// ("dymicAllocHelper objAllocHelper").
template <class T, class Construct>
T* chSingletonInstance(std::atomic<T*>& s_pObj, int& s_eSta, const char* lpszClassAndObject,
                       Construct construct)
{
    T* pObj = s_pObj.load(std::memory_order_acquire);
    if (pObj)
        return pObj;
    chThreadLock<chCriticalSection>& lock = getStaticObjectCritical();
    lock.Lock();
    pObj = s_pObj.load(std::memory_order_relaxed);
    if (!pObj)
    {
        if (s_eSta != 0)
            zizErrorMessage(szBaseClassHeader, __LINE__, "re-enter construct of %s", lpszClassAndObject);
        s_eSta = 1;
        pObj = construct();
        s_pObj.store(pObj, std::memory_order_release);
    }
    lock.Unlock();
    return pObj;
}
