#include "com_timer_queue.h"

#include <algorithm>
#include <limits>

#include "com_defines.h"
#include "com_trace.h"

TimerQueueBase::TimerQueueBase(IObserver* observer, ITimerClock* clock)
    : m_pObserver(observer), m_pClock(clock)
{
}

ComTimeValueType TimerQueueBase::Now()
{
    return m_pClock != nullptr ? m_pClock->Now() : ComTimeValueType::GetMonotonicTime();
}

long TimerQueueBase::ScheduleTimer(ITimerHandler* aEh, void* arg, const ComTimeValueType& aInterval,
                                   unsigned long aCount)
{
    COM_ASSERTE_RETURN(aEh, COM_ERROR_FAILURE);
    COM_ASSERTE_RETURN(aInterval > ComTimeValueType::s_tvZero || aCount == 1, COM_ERROR_FAILURE);

    ComTimeValueType earliest;
    const bool wasEmpty = m_pObserver != nullptr && GetEarliestTime_l(earliest) != 0 && m_Deferred.empty();

    CNode node;
    node.m_pEh = aEh;
    node.m_pArg = arg;
    node.m_tvExpired = Now() + aInterval;
    node.m_tvInterval = aInterval;
    node.m_dwCount = aCount == 0 ? -1 : static_cast<long long>(aCount);

    if (m_bInCheck)
    {
        // Scheduled from a handler: kept aside until the check ends, so that
        // a due timer re-armed by its own handler cannot run the check for ever.
        EraseNode_l(aEh);
        m_Deferred.remove_if([aEh](const CNode& n) { return n.m_pEh == aEh; });
        m_Deferred.push_back(node);
    }
    else
    {
        PushNode_l(node);
    }

    if (wasEmpty)
        m_pObserver->OnObserve("TimerQueue", nullptr, this);
    return COM_OK;
}

long TimerQueueBase::CancelTimer(ITimerHandler* aEh)
{
    COM_ASSERTE_RETURN(aEh, COM_ERROR_FAILURE);
    const size_t deferred = m_Deferred.size();
    m_Deferred.remove_if([aEh](const CNode& n) { return n.m_pEh == aEh; });
    const bool removed = EraseNode_l(aEh) == 0;
    return removed || m_Deferred.size() != deferred ? COM_OK : COM_ERROR_FAILURE;
}

unsigned int TimerQueueBase::CheckExpire(ComTimeValueType* wait)
{
    const ComTimeValueType now = Now();
    unsigned int count = 0;
    m_bInCheck = true;
    for (;;)
    {
        ComTimeValueType earliest;
        if (GetEarliestTime_l(earliest) != 0 || earliest > now)
            break;
        CNode node;
        const int nRet = PopFirstNode_l(node);
        if (nRet != 0)
        {
            COM_ASSERTE(nRet == 0);
            break;
        }
        if (node.m_dwCount != -1)
            --node.m_dwCount;
        if (node.m_dwCount != 0 && node.m_tvInterval > ComTimeValueType::s_tvZero)
        {
            // Missed periods are skipped, not caught up.
            do
            {
                node.m_tvExpired += node.m_tvInterval;
            } while (!(node.m_tvExpired > now));
            RePushNode_l(node);
        }
        node.m_pEh->OnTimeout(now, node.m_pArg);
        ++count;
    }
    m_bInCheck = false;
    while (!m_Deferred.empty())
    {
        PushNode_l(m_Deferred.front());
        m_Deferred.pop_front();
    }

    if (wait != nullptr)
    {
        ComTimeValueType earliest;
        if (GetEarliestTime_l(earliest) != 0)
            *wait = ComTimeValueType::s_tvMax;
        else if (earliest > now)
            *wait = earliest - now;
        else
            *wait = ComTimeValueType::s_tvZero;
    }
    return count;
}

ComTimeValueType TimerQueueBase::GetEarliestTime()
{
    ComTimeValueType earliest;
    if (GetEarliestTime_l(earliest) != 0)
        return ComTimeValueType::s_tvMax;
    return earliest;
}

TimerQueueOrderedList::TimerQueueOrderedList(IObserver* observer, ITimerClock* clock)
    : TimerQueueBase(observer, clock)
{
}

inline size_t TimerQueueOrderedList::CHandlerIndex::Home(ITimerHandler* handler) const
{
    // Fibonacci hashing of the address; the table size is a power of two.
    const std::uint64_t h = reinterpret_cast<std::uintptr_t>(handler) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> m_nShift);
}

inline size_t TimerQueueOrderedList::CHandlerIndex::Probe(ITimerHandler* handler) const
{
    const size_t mask = m_Slots.size() - 1;
    size_t i = Home(handler);
    while (m_Slots[i].m_pEh != nullptr && m_Slots[i].m_pEh != handler)
        i = (i + 1) & mask;
    return i;
}

void TimerQueueOrderedList::CHandlerIndex::Rehash(const CSlab& slab)
{
    size_t nLive = 0;
    for (const CSlot& slot : m_Slots)
        nLive += slot.m_pEh != nullptr && (m_nDangling == 0 || Holds(slot, slab));
    size_t nSize = 16;
    while (nSize < 3 * (nLive + 1))
        nSize *= 2;
    std::vector<CSlot> old(nSize);
    old.swap(m_Slots);
    m_nShift = 64;
    for (size_t n = m_Slots.size(); n > 1; n >>= 1)
        --m_nShift;
    const bool bCheck = m_nDangling != 0;
    m_nUsed = 0;
    m_nDangling = 0;
    for (const CSlot& slot : old)
        if (slot.m_pEh != nullptr && (!bCheck || Holds(slot, slab)))
        {
            m_Slots[Probe(slot.m_pEh)] = slot;
            ++m_nUsed;
        }
}

inline TimerQueueOrderedList::CHandlerIndex::CSlot&
TimerQueueOrderedList::CHandlerIndex::Claim(ITimerHandler* handler, const CSlab& slab)
{
    // At most half full, so that runs stay short.
    if (2 * (m_nUsed + 1) > m_Slots.size())
        Rehash(slab);
    CSlot& slot = m_Slots[Probe(handler)];
    if (slot.m_pEh == nullptr)
    {
        ++m_nUsed;
        slot.m_pEh = handler;
        slot.m_nSlot = s_nNone;
    }
    else if (!Holds(slot, slab))
    {
        --m_nDangling;
        slot.m_nSlot = s_nNone;
    }
    return slot;
}

inline std::uint32_t TimerQueueOrderedList::CHandlerIndex::Erase(ITimerHandler* handler, const CSlab& slab)
{
    if (m_nUsed == 0)
        return s_nNone;
    const size_t mask = m_Slots.size() - 1;
    size_t hole = Probe(handler);
    if (m_Slots[hole].m_pEh == nullptr)
        return s_nNone;
    std::uint32_t nSlot = m_Slots[hole].m_nSlot;
    if (!Holds(m_Slots[hole], slab))
    {
        --m_nDangling;
        nSlot = s_nNone;
    }
    // Backward shift: pull later members of the run into the hole when their
    // home does not lie after it, so that no probe stops early.
    for (size_t i = (hole + 1) & mask; m_Slots[i].m_pEh != nullptr; i = (i + 1) & mask)
    {
        const size_t home = Home(m_Slots[i].m_pEh);
        if (((i - home) & mask) >= ((i - hole) & mask))
        {
            m_Slots[hole] = m_Slots[i];
            hole = i;
        }
    }
    m_Slots[hole] = CSlot();
    --m_nUsed;
    return nSlot;
}

namespace
{
// The expiry in microseconds, saturated, offset by 2^63 so that the signed
// order is the unsigned one.
std::uint64_t ExpiryKey(const ComTimeValueType& t)
{
    const long long nMaxSec = std::numeric_limits<long long>::max() / 1000000 - 1;
    long long us;
    if (t.GetSec() > nMaxSec)
        us = std::numeric_limits<long long>::max();
    else if (t.GetSec() < -nMaxSec)
        us = std::numeric_limits<long long>::min();
    else
        us = t.GetSec() * 1000000 + t.GetUsec();
    return static_cast<std::uint64_t>(us) ^ (1ull << 63);
}

template <class E> inline unsigned __int128 Key(const E& e)
{
    return (static_cast<unsigned __int128>(e.m_Hi) << 64) | e.m_Lo;
}

// Of the children c .. c + count - 1 (count 1 to 4), the one with the
// smallest key; for four without branches.
template <class E> inline size_t SmallestChild(const E* heap, size_t c, size_t count)
{
    if (count == 4)
    {
        // Indices only: the keys of the two winners are read again from
        // memory already loaded, so that no 128-bit value needs a select.
        const size_t i01 = c + static_cast<size_t>(Key(heap[c + 1]) < Key(heap[c]));
        const size_t i23 = c + 2 + static_cast<size_t>(Key(heap[c + 3]) < Key(heap[c + 2]));
        const size_t take23 = static_cast<size_t>(Key(heap[i23]) < Key(heap[i01]));
        return i01 + ((i23 - i01) & (0 - take23));
    }
    size_t best = c;
    for (size_t i = c + 1; i < c + count; ++i)
        if (Key(heap[i]) < Key(heap[best]))
            best = i;
    return best;
}

// Puts the entry into the hole at i, or above it as far as its key rises.
template <class E> inline void SiftUp(E* heap, size_t i, const E& entry)
{
    const unsigned __int128 key = Key(entry);
    while (i > 0)
    {
        const size_t parent = (i - 1) / 4;
        if (!(key < Key(heap[parent])))
            break;
        heap[i] = heap[parent];
        i = parent;
    }
    heap[i] = entry;
}
} // namespace

inline void TimerQueueOrderedList::HeapPush(const CEntry& entry)
{
    m_Heap.push_back(entry);
    SiftUp(m_Heap.data(), m_Heap.size() - 1, entry);
}

inline void TimerQueueOrderedList::HeapPopTop()
{
    const CEntry last = m_Heap.back();
    m_Heap.pop_back();
    const size_t n = m_Heap.size();
    if (n == 0)
        return;
    CEntry* heap = m_Heap.data();
    // The hole at the top goes down along the smallest children to a leaf,
    // where the last entry usually belongs; it then rises as far as needed.
    size_t i = 0;
    for (;;)
    {
        const size_t c = 4 * i + 1;
        if (c >= n)
            break;
        const size_t best = SmallestChild(heap, c, n - c < 4 ? n - c : 4);
        heap[i] = heap[best];
        i = best;
    }
    SiftUp(heap, i, last);
}

void TimerQueueOrderedList::DropStale()
{
    size_t nKept = 0;
    for (const CEntry& entry : m_Heap)
        if (IsLive(entry))
            m_Heap[nKept++] = entry;
    m_Heap.resize(nKept);
    m_nStale = 0;
}

void TimerQueueOrderedList::Rebuild()
{
    DropStale();
    CEntry* heap = m_Heap.data();
    const size_t n = m_Heap.size();
    if (n < 2)
        return;
    for (size_t top = n / 4 + 1; top-- > 0;)
    {
        const CEntry moving = heap[top];
        const unsigned __int128 key = Key(moving);
        size_t i = top;
        for (;;)
        {
            const size_t c = 4 * i + 1;
            if (c >= n)
                break;
            const size_t best = SmallestChild(heap, c, n - c < 4 ? n - c : 4);
            if (!(Key(heap[best]) < key))
                break;
            heap[i] = heap[best];
            i = best;
        }
        heap[i] = moving;
    }
}

void TimerQueueOrderedList::Renumber()
{
    DropStale();
    const size_t nKept = m_Heap.size();
    // In key order a later push comes first among equal expiries: number
    // from the top down so that this stays so. A sorted array is a heap.
    std::sort(m_Heap.begin(), m_Heap.end(), [](const CEntry& a, const CEntry& b) { return Key(a) < Key(b); });
    std::uint32_t seq = static_cast<std::uint32_t>(nKept);
    for (CEntry& entry : m_Heap)
    {
        m_Slab[entry.Slot()].m_Seq = seq;
        entry.m_Lo = (static_cast<std::uint64_t>(~seq) << 32) | entry.Slot();
        --seq;
    }
    m_NextSeq = static_cast<std::uint32_t>(nKept) + 1;
}

inline void TimerQueueOrderedList::Tidy()
{
    if (m_nStale == 0)
        return;
    if (m_nStale > 32 && m_nStale > m_Heap.size() / 2)
    {
        Rebuild();
        return;
    }
    while (!m_Heap.empty() && !IsLive(m_Heap.front()))
    {
        HeapPopTop();
        --m_nStale;
    }
}

std::uint32_t TimerQueueOrderedList::CSlab::Add()
{
    const std::uint32_t nSlot = m_nSize;
    std::uint32_t nOffset;
    const unsigned nBlock = BlockOf(nSlot, nOffset);
    if (nOffset == 0)
        m_Blocks[nBlock].reset(new CSlabNode[nBlock == 0 ? 16 : std::size_t(1) << (nBlock + 3)]);
    ++m_nSize;
    return nSlot;
}

inline std::uint32_t TimerQueueOrderedList::TakeSlot()
{
    if (m_nFreeSlot != s_nNone)
    {
        const std::uint32_t nSlot = m_nFreeSlot;
        m_nFreeSlot = m_Slab[nSlot].m_nNextFree;
        return nSlot;
    }
    if (m_Slab.size() == 0)
        m_Heap.reserve(16); // as the slab's first block: a small queue grows no further
    return m_Slab.Add();
}

inline void TimerQueueOrderedList::FreeSlot(std::uint32_t nSlot)
{
    m_Slab[nSlot].m_Seq = 0;
    m_Slab[nSlot].m_nNextFree = m_nFreeSlot;
    m_nFreeSlot = nSlot;
}

inline void TimerQueueOrderedList::Enter(std::uint32_t nSlot, const CNode& node)
{
    if (m_NextSeq > s_nLastSeq)
        Renumber();
    const std::uint32_t seq = m_NextSeq++;
    CSlabNode& slab = m_Slab[nSlot];
    slab.m_Node = node;
    slab.m_Seq = seq;
    HeapPush(CEntry{(static_cast<std::uint64_t>(~seq) << 32) | nSlot, ExpiryKey(node.m_tvExpired)});
}

int TimerQueueOrderedList::PushNode_l(const CNode& node)
{
    CHandlerIndex::CSlot& indexed = m_ByHandler.Claim(node.m_pEh, m_Slab);
    if (indexed.m_nSlot != s_nNone)
    {
        // The handler's slot takes the new node; its old heap entry is stale.
        Enter(indexed.m_nSlot, node);
        ++m_nStale;
        Tidy();
        return 1;
    }
    indexed.m_nSlot = TakeSlot();
    Enter(indexed.m_nSlot, node);
    return 0;
}

int TimerQueueOrderedList::EraseNode_l(ITimerHandler* handler)
{
    const std::uint32_t nSlot = m_ByHandler.Erase(handler, m_Slab);
    if (nSlot == s_nNone)
        return 1;
    FreeSlot(nSlot);
    ++m_nStale;
    Tidy();
    return 0;
}

int TimerQueueOrderedList::RePushNode_l(const CNode& node)
{
    // The node was just popped, so its handler has no other node here.
    const int nRet = PushNode_l(node);
    COM_ASSERTE(nRet == 0);
    return 0;
}

int TimerQueueOrderedList::PopFirstNode_l(CNode& node)
{
    COM_ASSERTE_RETURN(!m_Heap.empty(), -1);
    // The top entry is live: stale ones never stay there.
    const std::uint32_t nSlot = m_Heap.front().Slot();
    node = m_Slab[nSlot].m_Node;
    m_ByHandler.Leave();
    FreeSlot(nSlot);
    HeapPopTop();
    Tidy();
    // The next check reads the new top's node: start loading it while the
    // caller runs this one's handler.
    if (!m_Heap.empty())
        __builtin_prefetch(&m_Slab[m_Heap.front().Slot()]);
    return 0;
}

int TimerQueueOrderedList::GetEarliestTime_l(ComTimeValueType& time)
{
    if (m_Heap.empty())
        return -1;
    time = m_Slab[m_Heap.front().Slot()].m_Node.m_tvExpired;
    return 0;
}
