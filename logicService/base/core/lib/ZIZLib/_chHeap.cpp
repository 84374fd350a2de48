#include "_chHeap.h"
#include "_chHeapKept.h"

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

// The addresses of the kept blocks live in a few slots (only the blocks of
// the process-lifetime objects, a handful); when the slots are full a block
// is counted as any other. Constant-initialised: usable before any
// constructor and after every destructor.
struct keptBlocks
{
    static constexpr int kSlots = 64;
    std::atomic<void*> aSlot[kSlots];
    std::atomic<int> nSlots; // slots [0, n) may be in use
    std::atomic<int> nAlloc;
    std::atomic<int> nFree;
};
constinit keptBlocks g_kept{};

bool rememberKept(void* p)
{
    for (int i = 0; i < keptBlocks::kSlots; ++i)
    {
        void* pEmpty = nullptr;
        if (g_kept.aSlot[i].compare_exchange_strong(pEmpty, p, std::memory_order_relaxed))
        {
            // Raise the high-water mark the forgetting scan stops at.
            int nSlots = g_kept.nSlots.load(std::memory_order_relaxed);
            while (nSlots < i + 1 && !g_kept.nSlots.compare_exchange_weak(nSlots, i + 1, std::memory_order_relaxed))
            {
            }
            return true;
        }
    }
    return false;
}

bool forgetKept(void* p)
{
    const int nSlots = g_kept.nSlots.load(std::memory_order_relaxed);
    for (int i = 0; i < nSlots; ++i)
    {
        void* pExpected = p;
        if (g_kept.aSlot[i].load(std::memory_order_relaxed) == p &&
            g_kept.aSlot[i].compare_exchange_strong(pExpected, nullptr, std::memory_order_relaxed))
            return true;
    }
    return false;
}
} // namespace

chHeapKeptCounts chHeapKeptCount()
{
    return {g_kept.nAlloc.load(std::memory_order_relaxed), g_kept.nFree.load(std::memory_order_relaxed)};
}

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
    // The counts wrap around (atomic arithmetic is modular). A kept block
    // is forgotten before the heap may hand its address out again; a kept
    // block that grows stays kept.
    const bool bWasKept = p && forgetKept(p);
    if (p)
        (bWasKept ? g_kept.nFree : m_nFreeCount).fetch_add(1, std::memory_order_relaxed);
    // A negative size never reaches the heap as a huge unsigned size.
    void* pResult = nSize >= 0 ? ::realloc(p, (size_t)nSize) : nullptr;
    // A refused resize (a size of 0 gives the block back) leaves a kept block
    // where it was, still kept: the call's count goes with it.
    countAlloc(pResult != nullptr ? pResult : (bWasKept && nSize != 0 ? p : nullptr), bWasKept);
    return pResult;
}

void* dymicAllocHelper::allocZeroed(int nSize)
{
    void* pResult = nSize >= 0 ? ::calloc(1, (size_t)nSize) : nullptr;
    countAlloc(pResult, false);
    return pResult;
}

void dymicAllocHelper::countAlloc(void* pHeld, bool bWasKept)
{
    const bool bKept = pHeld && (bWasKept || chHeapProcessLifetime::active()) && rememberKept(pHeld);
    (bKept ? g_kept.nAlloc : m_nAllocCount).fetch_add(1, std::memory_order_relaxed);
}

void dymicAllocHelper::free(void* p)
{
    const bool bWasKept = p && forgetKept(p);
    ::free(p);
    (bWasKept ? g_kept.nFree : m_nFreeCount).fetch_add(1, std::memory_order_relaxed);
}

void dymicAllocHelper::dump()
{
    const int nAlloc = m_nAllocCount.load(std::memory_order_relaxed);
    const int nFree = m_nFreeCount.load(std::memory_order_relaxed);
    consoleTracePrintf(true, "memory alloc(%d) and free(%d) leak(%d)", nAlloc, nFree,
                       (int)((unsigned)nAlloc - (unsigned)nFree));
    consoleTracePrintf(true, "\n");
}
