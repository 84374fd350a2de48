#pragma once
// Locks found by name: every handle that opens a name shares one lock.
// Names are local to the process: a registry of named sections in process
// memory, so nothing can outlive the process (a crashed run leaves no lock
// held for the next start).

#include "ZIZFile.h"
#include "_chString.h"
#include "_chBaseClass.h"
#include "thread_annotations.h"

#include <atomic>
#include <pthread.h>

// Holds a plain POSIX mutex for a scope (the registries' own locks).
class chPosixMutexGuard
{
public:
    explicit chPosixMutexGuard(pthread_mutex_t* pMutex) : m_pMutex(pMutex) { pthread_mutex_lock(m_pMutex); }
    ~chPosixMutexGuard() { pthread_mutex_unlock(m_pMutex); }
    chPosixMutexGuard(const chPosixMutexGuard&) = delete;
    chPosixMutexGuard& operator=(const chPosixMutexGuard&) = delete;

private:
    pthread_mutex_t* m_pMutex;
};

// One named lock of the process. Its lock is a binary semaphore (an atomic
// held flag, with a mutex and a condition for the waiters) rather than a bare
// mutex: a release may come from another thread (the event) and releasing a
// free lock leaves it free, where unlocking a plain mutex nobody holds is
// undefined. A free lock is taken with one atomic exchange; a held one is
// tried a short while before the caller sleeps on the condition.
class NamedCriticalSection
{
public:
    NamedCriticalSection();
    ~NamedCriticalSection();

    int AddRef() { return ++m_nReference; }
    int Release() { return --m_nReference; }

    void Acquire();
    void ReleaseLock();

    int m_nReference;
    pthread_mutex_t m_vMutex;
    pthread_cond_t m_vFree;
    std::atomic<bool> m_bHeld;
    // Threads asleep (or about to sleep) on m_vFree.
    std::atomic<int> m_nSleepers;
    chReferenceStringT<char> m_strName;

private:
    NamedCriticalSection(const NamedCriticalSection&) = delete;
    NamedCriticalSection& operator=(const NamedCriticalSection&) = delete;
};

// bCreate in: whether a missing name may be created; out: true only when this
// call created the section.
NamedCriticalSection* GetNamedCriticalSection(const chConstStringT<char>& strName, bool& bCreate);
void ReleaseNamedCriticalSection(const chConstStringT<char>& strName);

// Platform-neutral base of a named semaphore; inert here.
class xSemaphore : public xFileKey
{
public:
    xSemaphore();
    ~xSemaphore() {}

    bool OpenSemaphore(const chConstStringT<char>& strName);
    void CloseSemaphore();
    void DestroySemaphore() {}
    bool IsCreateByMe() const;
    int SemaphoreAddValue(int nDelta, int nTimeout);
    bool SemaphoreSetValue(int nValue);

protected:
    int m_idCreatorTask;
    int m_fdSemaphore;
};

// This platform's named semaphore: one non-recursive lock of the registry;
// a negative change acquires it, any other change releases it.
class iSemaphore : public xSemaphore
{
public:
    iSemaphore();
    ~iSemaphore();

    bool OpenSemaphore(const chConstStringT<char>& strName);
    void CloseSemaphore();
    void DestroySemaphore();
    bool IsCreateByMe() const;
    int SemaphoreAddValue(int nDelta, int nTimeout);
    bool SemaphoreSetValue(int nValue);
    bool IsOpened() const { return m_pCriticalSection != NULL; }

protected:
    NamedCriticalSection* m_pCriticalSection;

private:
    iSemaphore(const iSemaphore&) = delete;
    iSemaphore& operator=(const iSemaphore&) = delete;
};

typedef pthread_t chThreadHandle;

// The named mutex that guards the core's named shared objects.
class CAPABILITY("mutex") chMutex : public iSemaphore
{
public:
    chMutex();
    ~chMutex();

    bool OpenMutex(const chConstStringT<char>& strName);
    void CloseMutex();
    void DestroyMutex();
    // Blocks until acquired; the timeout is not used (-1 means forever).
    bool Lock(int nTimeout = -1) ACQUIRE();
    void Unlock() RELEASE();
    bool IsLocked() const;
    bool IsLockedByThisThread() const;

private:
    std::atomic<chThreadHandle> m_idLockedThread;
};

// A named event; here it is the named lock itself.
class chEvent
{
public:
    bool OpenEvent(const chConstStringT<char>& strName);
    void CloseEvent();
    void DestroyEvent();
    bool WaitEvent(int nTimeout);
    bool SetEvent();
    bool ResetEvent();

private:
    iSemaphore m_vSemaphore;
};
