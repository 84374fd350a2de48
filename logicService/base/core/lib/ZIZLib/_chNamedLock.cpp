#include "_chNamedLock.h"

#include "_chList.h"
#include "_chHeap.h"
#include "zizReport.h"

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/_chNamedLock";

typedef chObjList_reference<NamedCriticalSection*, 16, true> sectionList;

// The registry lock exists before the first lookup and is never destroyed.
pthread_mutex_t g_vCriticalSection = PTHREAD_MUTEX_INITIALIZER;

sectionList& sectionRegistry()
{
    static sectionList g_listNamedCriticalSection;
    return g_listNamedCriticalSection;
}

bool sameName(const NamedCriticalSection* pSection, const chConstStringT<char>& strName)
{
    return chConstStringT<char>(pSection->m_strName) == strName;
}
} // namespace

// ------------------------------------------------------ NamedCriticalSection

NamedCriticalSection::NamedCriticalSection() : m_nReference(0), m_bHeld(false), m_nSleepers(0)
{
    int iMutexInitRet = pthread_mutex_init(&m_vMutex, NULL);
    if (iMutexInitRet == 0)
    {
        iMutexInitRet = pthread_cond_init(&m_vFree, NULL);
    }
    chASSERT_AT(kSource, iMutexInitRet == 0);
}

NamedCriticalSection::~NamedCriticalSection()
{
    pthread_cond_destroy(&m_vFree);
    pthread_mutex_destroy(&m_vMutex);
}

void NamedCriticalSection::Acquire()
{
    // Held sections are short: a few tries spare the sleep and the wake-up.
    for (int i = 0; i < 64; ++i)
    {
        if (!m_bHeld.load(std::memory_order_relaxed) && !m_bHeld.exchange(true, std::memory_order_acquire))
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    pthread_mutex_lock(&m_vMutex);
    // A releaser that cleared the flag before seeing this count was taken in
    // the exchange below; one that sees the count signals under the mutex,
    // which it can only hold once this thread waits.
    m_nSleepers.fetch_add(1, std::memory_order_seq_cst);
    while (m_bHeld.exchange(true, std::memory_order_seq_cst))
    {
        pthread_cond_wait(&m_vFree, &m_vMutex);
    }
    m_nSleepers.fetch_sub(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&m_vMutex);
}

void NamedCriticalSection::ReleaseLock()
{
    m_bHeld.store(false, std::memory_order_seq_cst);
    if (m_nSleepers.load(std::memory_order_seq_cst) > 0)
    {
        pthread_mutex_lock(&m_vMutex);
        pthread_cond_signal(&m_vFree);
        pthread_mutex_unlock(&m_vMutex);
    }
}

NamedCriticalSection* GetNamedCriticalSection(const chConstStringT<char>& strName, bool& bCreate)
{
    // The list (and the heap helper behind it) is made before the registry
    // lock is taken: its first construction takes the static-object lock.
    sectionList& list = sectionRegistry();
    chPosixMutexGuard lock(&g_vCriticalSection);
    for (auto it = list.begin(); it.hasData(); ++it)
    {
        NamedCriticalSection* pSection = *it;
        if (sameName(pSection, strName))
        {
            bCreate = false;
            pSection->AddRef();
            return pSection;
        }
    }
    if (!bCreate)
    {
        return NULL;
    }
    void* pMemory = baseDymicAlloc().alloc(sizeof(NamedCriticalSection));
    chASSERT_AT(kSource, pMemory != NULL);
    NamedCriticalSection* pSection = new (pMemory) NamedCriticalSection();
    pSection->m_strName = strName;
    list.push_back(pSection);
    pSection->AddRef();
    return pSection;
}

void ReleaseNamedCriticalSection(const chConstStringT<char>& strName)
{
    NamedCriticalSection* pGone = NULL;
    {
        sectionList& list = sectionRegistry();
        chPosixMutexGuard lock(&g_vCriticalSection);
        for (auto it = list.begin(); it.hasData(); ++it)
        {
            NamedCriticalSection* pSection = *it;
            if (sameName(pSection, strName))
            {
                if (pSection->Release() < 1)
                {
                    it.remove();
                    pGone = pSection;
                }
                break;
            }
        }
    }
    if (pGone != NULL)
    {
        pGone->~NamedCriticalSection();
        baseDymicAlloc().free(pGone);
    }
}

// ---------------------------------------------------------------- xSemaphore

xSemaphore::xSemaphore() : m_idCreatorTask(-1), m_fdSemaphore(-1) {}

bool xSemaphore::OpenSemaphore(const chConstStringT<char>&)
{
    return false;
}

void xSemaphore::CloseSemaphore()
{
    chASSERT_AT(kSource, m_fdSemaphore != -1);
    CloseFileKey();
    m_idCreatorTask = -1;
    m_fdSemaphore = -1;
}

bool xSemaphore::IsCreateByMe() const
{
    chASSERT_AT(kSource, m_fdSemaphore != -1);
    return m_idCreatorTask != -1;
}

int xSemaphore::SemaphoreAddValue(int nDelta, int)
{
    return nDelta;
}

bool xSemaphore::SemaphoreSetValue(int)
{
    return true;
}

// ---------------------------------------------------------------- iSemaphore

iSemaphore::iSemaphore() : m_pCriticalSection(NULL) {}

iSemaphore::~iSemaphore()
{
    chASSERT_AT(kSource, m_pCriticalSection == NULL);
}

bool iSemaphore::OpenSemaphore(const chConstStringT<char>& strName)
{
    bool bCreate = true;
    m_pCriticalSection = GetNamedCriticalSection(strName, bCreate);
    if (bCreate)
    {
        m_idCreatorTask = zizGetCurrentTaskId();
    }
    return true;
}

void iSemaphore::CloseSemaphore()
{
    chASSERT_AT(kSource, m_pCriticalSection != NULL);
    // The section may be destroyed by the release: copy its name first.
    const chReferenceStringT<char> strName = m_pCriticalSection->m_strName;
    m_pCriticalSection = NULL;
    m_idCreatorTask = -1;
    ReleaseNamedCriticalSection(strName);
}

void iSemaphore::DestroySemaphore()
{
    CloseSemaphore();
}

bool iSemaphore::IsCreateByMe() const
{
    chASSERT_AT(kSource, m_pCriticalSection != NULL);
    return m_idCreatorTask != -1;
}

int iSemaphore::SemaphoreAddValue(int nDelta, int)
{
    chASSERT_AT(kSource, m_pCriticalSection != NULL);
    if (nDelta < 0)
    {
        m_pCriticalSection->Acquire();
    }
    else
    {
        m_pCriticalSection->ReleaseLock();
    }
    return nDelta;
}

bool iSemaphore::SemaphoreSetValue(int nValue)
{
    SemaphoreAddValue(nValue, -1);
    return true;
}

// ------------------------------------------------------------------- chMutex

chMutex::chMutex() : m_idLockedThread(chThreadHandle()) {}

chMutex::~chMutex()
{
    chASSERT_AT(kSource, m_idLockedThread == 0);
}

bool chMutex::OpenMutex(const chConstStringT<char>& strName)
{
    // A section is created free: the creator has nothing to release.
    return OpenSemaphore(strName);
}

void chMutex::CloseMutex()
{
    chASSERT_AT(kSource, m_idLockedThread == 0);
    CloseSemaphore();
}

void chMutex::DestroyMutex()
{
    chASSERT_AT(kSource, m_idLockedThread == 0);
    DestroySemaphore();
}

// The lock primitive itself: its state is the semaphore, which the check
// does not see.
bool chMutex::Lock(int nTimeout) NO_THREAD_SAFETY_ANALYSIS
{
    SemaphoreAddValue(-1, nTimeout);
    chASSERT_AT(kSource, m_idLockedThread == 0);
    m_idLockedThread.store(zizGetCurrentThreadId());
    return true;
}

void chMutex::Unlock() NO_THREAD_SAFETY_ANALYSIS
{
    const chThreadHandle idOwner = m_idLockedThread.load();
    if (idOwner == chThreadHandle())
    {
        zizOutputWarningString("Try to unlock a NOLOCKED Mutex.");
        return;
    }
    chASSERT_AT(kSource, m_idLockedThread == zizGetCurrentThreadId());
    m_idLockedThread.store(chThreadHandle());
    SemaphoreAddValue(+1, -1);
}

bool chMutex::IsLocked() const
{
    return m_idLockedThread.load() != chThreadHandle();
}

bool chMutex::IsLockedByThisThread() const
{
    const chThreadHandle idOwner = m_idLockedThread.load();
    return idOwner != chThreadHandle() && idOwner == zizGetCurrentThreadId();
}

// ------------------------------------------------------------------- chEvent

bool chEvent::OpenEvent(const chConstStringT<char>& strName)
{
    // Created free, like the mutex: nothing is released on creation.
    return m_vSemaphore.OpenSemaphore(strName);
}

void chEvent::CloseEvent()
{
    m_vSemaphore.CloseSemaphore();
}

void chEvent::DestroyEvent()
{
    m_vSemaphore.DestroySemaphore();
}

bool chEvent::WaitEvent(int nTimeout)
{
    return m_vSemaphore.SemaphoreAddValue(-1, nTimeout) == -1;
}

bool chEvent::SetEvent()
{
    return m_vSemaphore.SemaphoreAddValue(+1, -1) == 1;
}

bool chEvent::ResetEvent()
{
    return m_vSemaphore.SemaphoreSetValue(0);
}
