// Timer queue of one thread: handlers scheduled once, a number of times or
// without end, kept ordered by expiry. No lock: only the owning thread
// schedules, cancels and checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "com_time_value.h"
#include "sysbase_export.h"

class ITimerHandler
{
public:
    // `now` is when the current check began; `arg` what was scheduled with it.
    virtual void OnTimeout(const ComTimeValueType& now, void* arg) = 0;
    virtual ~ITimerHandler() = default;
};

class ITimerQueue
{
public:
    virtual long ScheduleTimer(ITimerHandler* handler, void* arg, const ComTimeValueType& interval,
                               unsigned long count) = 0;
    virtual long CancelTimer(ITimerHandler* handler) = 0;
    virtual ~ITimerQueue() = default;
};

class IObserver
{
public:
    virtual void OnObserve(const char* topic, void* arg, void* notifier) = 0;
    virtual ~IObserver() = default;
};

// Source of the queue's time; the default is the monotonic clock. Tests give
// a fake one.
class ITimerClock
{
public:
    virtual ComTimeValueType Now() = 0;
    virtual ~ITimerClock() = default;
};

class SYSBASE_API TimerQueueBase : public ITimerQueue
{
public:
    struct CNode
    {
        ITimerHandler* m_pEh = nullptr;
        void* m_pArg = nullptr;
        ComTimeValueType m_tvExpired;
        ComTimeValueType m_tvInterval;
        long long m_dwCount = 0; // expiries still to come, -1 for no limit
    };

    TimerQueueBase(IObserver* observer, ITimerClock* clock);

    // 0 when entered (also when it replaced the handler's earlier timer);
    // COM_ERROR_FAILURE for a null handler, or a non-positive interval with a
    // count other than 1. Count 0 means no limit.
    long ScheduleTimer(ITimerHandler* handler, void* arg, const ComTimeValueType& interval,
                       unsigned long count) override;
    long CancelTimer(ITimerHandler* handler) override;
    ~TimerQueueBase() override = default;

    // Runs the due handlers and returns how many ran. `wait` receives the time
    // to the next expiry, or s_tvMax when no timer is left. A timer scheduled
    // by a handler during the check runs at the next check, never in this one.
    unsigned int CheckExpire(ComTimeValueType* wait = nullptr);
    ComTimeValueType GetEarliestTime();

protected:
    // Inserts in expiry order; 1 when it replaced a node of the same handler.
    virtual int PushNode_l(const CNode& node) = 0;
    // 0 when removed, 1 when absent.
    virtual int EraseNode_l(ITimerHandler* handler) = 0;
    virtual int RePushNode_l(const CNode& node) = 0;
    // 0, or -1 for an empty queue.
    virtual int PopFirstNode_l(CNode& node) = 0;
    virtual int GetEarliestTime_l(ComTimeValueType& time) = 0;

private:
    ComTimeValueType Now();

    IObserver* m_pObserver;
    ITimerClock* m_pClock;
    // While a check runs, timers scheduled by handlers wait here.
    bool m_bInCheck = false;
    std::list<CNode> m_Deferred;
};

// Ordered by expiry; at equal expiry the timer pushed last runs first.
// A 4-ary heap of expiries over a slab of nodes, with an index from handler
// to node: insertion and removal take O(log n) and no timer costs an
// allocation of its own. A heap entry is one 128-bit key (expiry, then the
// push number inverted, then the slot), so that the heap compares whole keys
// without branches. A removed timer leaves its heap entry behind as stale
// (its push number no longer matches the node's); stale entries are dropped
// when they reach the top, and the heap is rebuilt when they outnumber the
// live ones.
class SYSBASE_API TimerQueueOrderedList : public TimerQueueBase
{
public:
    explicit TimerQueueOrderedList(IObserver* observer, ITimerClock* clock = nullptr);
    ~TimerQueueOrderedList() override = default;

protected:
    int PushNode_l(const CNode& node) override;
    int EraseNode_l(ITimerHandler* handler) override;
    int RePushNode_l(const CNode& node) override;
    int PopFirstNode_l(CNode& node) override;
    int GetEarliestTime_l(ComTimeValueType& time) override;

private:
    friend struct TimerQueueOrderedList_inspector;

    static constexpr std::uint32_t s_nNone = 0xFFFFFFFFu;
    // Push numbers are 32 bits: when they run out, the live entries are
    // numbered again from 1 in their order.
    static constexpr std::uint32_t s_nLastSeq = 0xFFFFFFFEu;

    // m_Hi: the expiry in microseconds, offset so that it compares unsigned
    // (saturating some 292,000 years out); m_Lo: the push number inverted in
    // the high half (a later push sorts first), the slab slot in the low half.
    struct CEntry
    {
        std::uint64_t m_Lo;
        std::uint64_t m_Hi;
        std::uint32_t Slot() const { return static_cast<std::uint32_t>(m_Lo); }
        std::uint32_t Seq() const { return ~static_cast<std::uint32_t>(m_Lo >> 32); }
    };
    struct CSlabNode
    {
        CNode m_Node;
        std::uint32_t m_Seq = 0;             // of its live heap entry, 0 when free
        std::uint32_t m_nNextFree = s_nNone; // the next free slot, while free
    };

    // Slab slots in blocks that never move: block 0 holds slots 0 to 15,
    // block k from 1 on the 2^(k+3) slots from 2^(k+3) on. Growing copies
    // nothing, and a queue's memory is about its largest size.
    class CSlab
    {
    public:
        CSlabNode& operator[](std::uint32_t nSlot) { return At(nSlot); }
        const CSlabNode& operator[](std::uint32_t nSlot) const { return At(nSlot); }
        std::uint32_t size() const { return m_nSize; }
        // A new slot at the end.
        std::uint32_t Add();

    private:
        static unsigned BlockOf(std::uint32_t nSlot, std::uint32_t& nOffset)
        {
            if (nSlot < 16)
            {
                nOffset = nSlot;
                return 0;
            }
            const unsigned nWidth = 32u - static_cast<unsigned>(__builtin_clz(nSlot));
            nOffset = nSlot - (1u << (nWidth - 1));
            return nWidth - 4;
        }
        CSlabNode& At(std::uint32_t nSlot) const
        {
            std::uint32_t nOffset;
            const unsigned nBlock = BlockOf(nSlot, nOffset);
            return m_Blocks[nBlock][nOffset];
        }

        std::unique_ptr<CSlabNode[]> m_Blocks[28];
        std::uint32_t m_nSize = 0;
    };

    // Handler to its slab slot: open addressing with linear probing. A timer
    // taken by the check keeps its entry (no visit to the index on the hot
    // path); such an entry is dangling once its slot is free or holds another
    // handler's node, and is reused or dropped when met.
    class CHandlerIndex
    {
    public:
        struct CSlot
        {
            ITimerHandler* m_pEh = nullptr;
            std::uint32_t m_nSlot = s_nNone;
        };
        // The handler's entry, made (with m_nSlot s_nNone) when it had none
        // or only a dangling one.
        CSlot& Claim(ITimerHandler* handler, const CSlab& slab);
        // Removes the handler; its slab slot, or s_nNone when absent.
        std::uint32_t Erase(ITimerHandler* handler, const CSlab& slab);
        // The node of a handler's entry was taken: the entry now dangles.
        void Leave() { ++m_nDangling; }

    private:
        size_t Home(ITimerHandler* handler) const;
        size_t Probe(ITimerHandler* handler) const; // its slot, or the empty one ending its run
        static bool Holds(const CSlot& entry, const CSlab& slab)
        {
            return slab[entry.m_nSlot].m_Seq != 0 && slab[entry.m_nSlot].m_Node.m_pEh == entry.m_pEh;
        }
        // Sized for the live entries, without the dangling ones.
        void Rehash(const CSlab& slab);

        std::vector<CSlot> m_Slots;
        size_t m_nUsed = 0;     // entries, dangling ones included
        size_t m_nDangling = 0; // entries whose node was taken
        unsigned m_nShift = 64;
    };

    // A slab slot holding the node, entered in the heap under a new push number.
    void Enter(std::uint32_t nSlot, const CNode& node);
    std::uint32_t TakeSlot();
    void FreeSlot(std::uint32_t nSlot);
    bool IsLive(const CEntry& entry) const { return m_Slab[entry.Slot()].m_Seq == entry.Seq(); }
    void HeapPush(const CEntry& entry);
    void HeapPopTop();
    // Keeps only the live entries (the heap order is lost).
    void DropStale();
    void Rebuild();
    // Drops stale entries from the top; rebuilds when they are the majority.
    void Tidy();
    void Renumber();

    std::vector<CEntry> m_Heap;
    CSlab m_Slab;
    std::uint32_t m_nFreeSlot = s_nNone; // the free slots, last freed first
    CHandlerIndex m_ByHandler;
    std::uint32_t m_NextSeq = 1;
    size_t m_nStale = 0;
};
