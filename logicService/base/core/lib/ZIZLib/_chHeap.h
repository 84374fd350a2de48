#pragma once
// The counting heap allocator and the in-place element lifetime functions.
#include <new>
#include "_chBaseClass.h"

// The process-wide heap counter: every block of the library is taken and
// given back here, and an imbalance is reported at exit.
class dymicAllocHelper
{
public:
    dymicAllocHelper();
    ~dymicAllocHelper();
    static dymicAllocHelper* getInstance();

    void* realloc(void* p, int nSize);
    // A new block of zero bytes. A large block comes from fresh pages, which
    // become resident only where they are written.
    void* allocZeroed(int nSize);
    void free(void* p);
    void dump();

    // The counts are atomic, so that counting costs no lock on every
    // allocation; the lock is for readers wanting the two from one moment.
    chCriticalSection m_csCount;
    std::atomic<int> m_nAllocCount;
    std::atomic<int> m_nFreeCount;

private:
    // Counts one allocation whose result is pHeld (null when it failed).
    void countAlloc(void* pHeld, bool bWasKept);
};

struct chConstInitTag
{
};

// Empty base of every class that keeps heap memory. Its construction makes
// the heap counter first, so the counter outlives every object that uses it.
class baseDymicAlloc
{
public:
    baseDymicAlloc()
    {
        if (!bInitAllocHelper.load(std::memory_order_relaxed))
            initAllocHelper();
    }
    // For constant-initialised objects that never allocate (the global empty
    // view): they need the heap counter neither made nor kept alive.
    constexpr explicit baseDymicAlloc(chConstInitTag) {}
    void* alloc(int nSize) const { return dymicAllocHelper::getInstance()->realloc(NULL, nSize); }
    void* allocZeroed(int nSize) const { return dymicAllocHelper::getInstance()->allocZeroed(nSize); }
    void* realloc(void* p, int nSize) const { return dymicAllocHelper::getInstance()->realloc(p, nSize); }
    void free(void* p) const { dymicAllocHelper::getInstance()->free(p); }
    void dump() const { dymicAllocHelper::getInstance()->dump(); }

    static std::atomic<bool> bInitAllocHelper;

private:
    static void initAllocHelper();
};

#define szAllocHeader "base/core/lib/ZIZLib/_chAlloc"

template <class T> void DestructObject(T* pObjects)
{
    chASSERT_AT(szAllocHeader, pObjects != NULL);
    pObjects->~T();
}

template <class T> void ConstructObjects(T* pObjects, int nCount)
{
    chASSERT_AT(szAllocHeader, pObjects != NULL && nCount > 0);
    for (int i = 0; i < nCount; ++i)
        ::new ((void*)(pObjects + i)) T;
}

template <class T> void DestructObjects(T* pObjects, int nCount)
{
    chASSERT_AT(szAllocHeader, pObjects != NULL && nCount > 0);
    for (int i = 0; i < nCount; ++i)
        pObjects[i].~T();
}

// Assigns a run of elements; correct for overlapping runs.
template <class T> void CopyObjects(T* pDest, const T* pSrc, int nCount)
{
    chASSERT_AT(szAllocHeader, pDest != NULL && pSrc != NULL && nCount >= 0);
    if (nCount == 0 || pSrc == pDest)
        return;
    if (pSrc < pDest)
    {
        for (int i = nCount - 1; i >= 0; --i)
            pDest[i] = pSrc[i];
    }
    else
    {
        for (int i = 0; i < nCount; ++i)
            pDest[i] = pSrc[i];
    }
}

// Moves a run of elements into unconstructed slots; correct for overlapping
// runs: each slot is constructed, assigned from its source, and the source
// element is destroyed.
template <class T> void MoveObjects(T* pDest, T* pSrc, int nCount)
{
    chASSERT_AT(szAllocHeader, pDest != NULL && pSrc != NULL && nCount >= 0);
    if (nCount == 0 || pSrc == pDest)
        return;
    auto moveOne = [&](int i)
    {
        ::new ((void*)(pDest + i)) T;
        pDest[i] = pSrc[i];
        pSrc[i].~T();
    };
    if (pSrc < pDest)
    {
        for (int i = nCount - 1; i >= 0; --i)
            moveOne(i);
    }
    else
    {
        for (int i = 0; i < nCount; ++i)
            moveOne(i);
    }
}
