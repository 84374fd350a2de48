#include "_chHeap.h"

#include <cstdlib>

std::atomic<bool> baseDymicAlloc::bInitAllocHelper(false);

void baseDymicAlloc::initAllocHelper()
{
    bInitAllocHelper.store(true, std::memory_order_relaxed);
    dymicAllocHelper::getInstance();
}

namespace
{
thread_local int t_nProcessLifetimeDepth = 0;
} // namespace

chHeapProcessLifetime::chHeapProcessLifetime()
{
    ++t_nProcessLifetimeDepth;
}

chHeapProcessLifetime::~chHeapProcessLifetime()
{
    --t_nProcessLifetimeDepth;
}

bool chHeapProcessLifetime::active()
{
    return t_nProcessLifetimeDepth > 0;
}

dymicAllocHelper::dymicAllocHelper()
    : m_nAllocCount(0), m_nFreeCount(0), m_nKeptAllocCount(0), m_nKeptFreeCount(0), m_aKept{}, m_nKeptSlots(0)
{
}

bool dymicAllocHelper::rememberKept(void* p)
{
    for (int i = 0; i < kKeptSlots; ++i)
    {
        void* pEmpty = nullptr;
        if (m_aKept[i].compare_exchange_strong(pEmpty, p, std::memory_order_relaxed))
        {
            // Raise the high-water mark the forgetting scan stops at.
            int nSlots = m_nKeptSlots.load(std::memory_order_relaxed);
            while (nSlots < i + 1 &&
                   !m_nKeptSlots.compare_exchange_weak(nSlots, i + 1, std::memory_order_relaxed))
            {
            }
            return true;
        }
    }
    return false; // full: the block is counted as any other
}

bool dymicAllocHelper::forgetKept(void* p)
{
    const int nSlots = m_nKeptSlots.load(std::memory_order_relaxed);
    for (int i = 0; i < nSlots; ++i)
    {
        void* pExpected = p;
        if (m_aKept[i].load(std::memory_order_relaxed) == p &&
            m_aKept[i].compare_exchange_strong(pExpected, nullptr, std::memory_order_relaxed))
            return true;
    }
    return false;
}

dymicAllocHelper::~dymicAllocHelper()
{
    if (m_nAllocCount != m_nFreeCount)
        dump();
}

dymicAllocHelper* dymicAllocHelper::getInstance()
{
    static std::atomic<dymicAllocHelper*> s_pObj_objAllocHelper(nullptr);
    static int s_eSta_objAllocHelper = 0;
    return chSingletonInstance(s_pObj_objAllocHelper, s_eSta_objAllocHelper,
                               "dymicAllocHelper objAllocHelper",
                               []
                               {
                                   static dymicAllocHelper s_objObject;
                                   return &s_objObject;
                               });
}

void* dymicAllocHelper::realloc(void* p, int nSize)
{
    // The counts wrap around (atomic arithmetic is modular). A kept block
    // is forgotten before the heap may hand its address out again; a kept
    // block that grows stays kept.
    const bool bWasKept = p && forgetKept(p);
    if (p)
        (bWasKept ? m_nKeptFreeCount : m_nFreeCount).fetch_add(1, std::memory_order_relaxed);
    // A negative size never reaches the heap as a huge unsigned size.
    void* pResult = nSize >= 0 ? ::realloc(p, (size_t)nSize) : nullptr;
    const bool bKept = pResult && (bWasKept || chHeapProcessLifetime::active()) && rememberKept(pResult);
    (bKept ? m_nKeptAllocCount : m_nAllocCount).fetch_add(1, std::memory_order_relaxed);
    return pResult;
}

void dymicAllocHelper::free(void* p)
{
    const bool bWasKept = p && forgetKept(p);
    ::free(p);
    (bWasKept ? m_nKeptFreeCount : m_nFreeCount).fetch_add(1, std::memory_order_relaxed);
}

void dymicAllocHelper::dump()
{
    const int nAlloc = m_nAllocCount.load(std::memory_order_relaxed);
    const int nFree = m_nFreeCount.load(std::memory_order_relaxed);
    consoleTracePrintf(true, "memory alloc(%d) and free(%d) leak(%d)", nAlloc, nFree,
                       (int)((unsigned)nAlloc - (unsigned)nFree));
    consoleTracePrintf(true, "\n");
}
