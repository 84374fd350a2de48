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

inline std::uint32_t TimerQueueOrderedList::CHandlerIndex::Find(ITimerHandler* handler) const
{
    if (m_nUsed == 0)
        return s_nNone;
    const CSlot& slot = m_Slots[Probe(handler)];
    return slot.m_pEh == handler ? slot.m_nSlot : s_nNone;
}

void TimerQueueOrderedList::CHandlerIndex::Grow()
{
    std::vector<CSlot> old(m_Slots.empty() ? 16 : m_Slots.size() * 2);
    old.swap(m_Slots);
    m_nShift = 64;
    for (size_t n = m_Slots.size(); n > 1; n >>= 1)
        --m_nShift;
    for (const CSlot& slot : old)
        if (slot.m_pEh != nullptr)
            m_Slots[Probe(slot.m_pEh)] = slot;
}

void TimerQueueOrderedList::CHandlerIndex::Put(ITimerHandler* handler, std::uint32_t nSlot)
{
    // At most half full, so that runs stay short.
    if (2 * (m_nUsed + 1) > m_Slots.size())
        Grow();
    CSlot& slot = m_Slots[Probe(handler)];
    if (slot.m_pEh == nullptr)
        ++m_nUsed;
    slot.m_pEh = handler;
    slot.m_nSlot = nSlot;
}

void TimerQueueOrderedList::CHandlerIndex::Erase(ITimerHandler* handler)
{
    if (m_nUsed == 0)
        return;
    const size_t mask = m_Slots.size() - 1;
    size_t hole = Probe(handler);
    if (m_Slots[hole].m_pEh == nullptr)
        return;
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
}

namespace
{
long long ExpiryUs(const ComTimeValueType& t)
{
    const long long nMaxSec = std::numeric_limits<long long>::max() / 1000000 - 1;
    if (t.GetSec() > nMaxSec)
        return std::numeric_limits<long long>::max();
    if (t.GetSec() < -nMaxSec)
        return std::numeric_limits<long long>::min();
    return t.GetSec() * 1000000 + t.GetUsec();
}

// Orders std::*_heap so that the earliest entry is at the front.
struct LaterFirst
{
    template <class E>
    bool operator()(const E& a, const E& b) const
    {
        return b.Before(a);
    }
};
} // namespace

inline void TimerQueueOrderedList::FreeSlot(std::uint32_t nSlot)
{
    m_ByHandler.Erase(m_Slab[nSlot].m_Node.m_pEh);
    m_Slab[nSlot].m_Seq = 0;
    m_FreeSlots.push_back(nSlot);
}

void TimerQueueOrderedList::Tidy()
{
    if (m_nStale > 32 && m_nStale > m_Heap.size() / 2)
    {
        size_t nKept = 0;
        for (const CEntry& entry : m_Heap)
            if (IsLive(entry))
                m_Heap[nKept++] = entry;
        m_Heap.resize(nKept);
        std::make_heap(m_Heap.begin(), m_Heap.end(), LaterFirst());
        m_nStale = 0;
        return;
    }
    while (!m_Heap.empty() && !IsLive(m_Heap.front()))
    {
        std::pop_heap(m_Heap.begin(), m_Heap.end(), LaterFirst());
        m_Heap.pop_back();
        --m_nStale;
    }
}

inline void TimerQueueOrderedList::Insert(const CNode& node)
{
    std::uint32_t nSlot;
    if (!m_FreeSlots.empty())
    {
        nSlot = m_FreeSlots.back();
        m_FreeSlots.pop_back();
    }
    else
    {
        nSlot = static_cast<std::uint32_t>(m_Slab.size());
        m_Slab.emplace_back();
    }
    const std::uint64_t seq = m_NextSeq++;
    m_Slab[nSlot].m_Node = node;
    m_Slab[nSlot].m_Seq = seq;
    m_ByHandler.Put(node.m_pEh, nSlot);
    m_Heap.push_back(CEntry{ExpiryUs(node.m_tvExpired), seq, nSlot});
    std::push_heap(m_Heap.begin(), m_Heap.end(), LaterFirst());
}

int TimerQueueOrderedList::PushNode_l(const CNode& node)
{
    const int nRet = EraseNode_l(node.m_pEh) == 0 ? 1 : 0;
    Insert(node);
    return nRet;
}

int TimerQueueOrderedList::EraseNode_l(ITimerHandler* handler)
{
    const std::uint32_t nSlot = m_ByHandler.Find(handler);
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
    COM_ASSERTE(m_ByHandler.Find(node.m_pEh) == s_nNone);
    EraseNode_l(node.m_pEh);
    Insert(node);
    return 0;
}

int TimerQueueOrderedList::PopFirstNode_l(CNode& node)
{
    COM_ASSERTE_RETURN(!m_Heap.empty(), -1);
    const std::uint32_t nSlot = m_Heap.front().m_nSlot;
    node = m_Slab[nSlot].m_Node;
    FreeSlot(nSlot);
    std::pop_heap(m_Heap.begin(), m_Heap.end(), LaterFirst());
    m_Heap.pop_back();
    Tidy();
    return 0;
}

int TimerQueueOrderedList::GetEarliestTime_l(ComTimeValueType& time)
{
    if (m_Heap.empty())
        return -1;
    time = m_Slab[m_Heap.front().m_nSlot].m_Node.m_tvExpired;
    return 0;
}
