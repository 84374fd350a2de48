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
    if (p)
    {
        m_csCount.Lock();
        m_nFreeCount = (int)((unsigned)m_nFreeCount + 1U);
        m_csCount.Unlock();
    }
    // A negative size never reaches the heap as a huge unsigned size.
    void* pResult = nSize >= 0 ? ::realloc(p, (size_t)nSize) : nullptr;
    m_csCount.Lock();
    m_nAllocCount = (int)((unsigned)m_nAllocCount + 1U);
    m_csCount.Unlock();
    return pResult;
}

void dymicAllocHelper::free(void* p)
{
    ::free(p);
    m_csCount.Lock();
    m_nFreeCount = (int)((unsigned)m_nFreeCount + 1U);
    m_csCount.Unlock();
}

void dymicAllocHelper::dump()
{
    consoleTracePrintf(true, "memory alloc(%d) and free(%d) leak(%d)", m_nAllocCount, m_nFreeCount,
                       m_nAllocCount - m_nFreeCount);
    consoleTracePrintf(true, "\n");
}
