#include "_chHeap.h"

#include <cstdlib>

std::atomic<bool> baseDymicAlloc::bInitAllocHelper(false);

void baseDymicAlloc::initAllocHelper()
{
    bInitAllocHelper.store(true, std::memory_order_relaxed);
    dymicAllocHelper::getInstance();
}

dymicAllocHelper::dymicAllocHelper() : m_nAllocCount(0), m_nFreeCount(0) {}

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
    // The counts wrap around (atomic arithmetic is modular).
    if (p)
        m_nFreeCount.fetch_add(1, std::memory_order_relaxed);
    // A negative size never reaches the heap as a huge unsigned size.
    void* pResult = nSize >= 0 ? ::realloc(p, (size_t)nSize) : nullptr;
    m_nAllocCount.fetch_add(1, std::memory_order_relaxed);
    return pResult;
}

void dymicAllocHelper::free(void* p)
{
    ::free(p);
    m_nFreeCount.fetch_add(1, std::memory_order_relaxed);
}

void dymicAllocHelper::dump()
{
    const int nAlloc = m_nAllocCount.load(std::memory_order_relaxed);
    const int nFree = m_nFreeCount.load(std::memory_order_relaxed);
    consoleTracePrintf(true, "memory alloc(%d) and free(%d) leak(%d)", nAlloc, nFree,
                       (int)((unsigned)nAlloc - (unsigned)nFree));
    consoleTracePrintf(true, "\n");
}
