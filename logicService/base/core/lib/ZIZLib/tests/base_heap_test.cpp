// The counting heap and the element lifetime functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "_chHeap.h"

namespace
{
struct Counts
{
    int nAlloc, nFree;
};
Counts counts()
{
    dymicAllocHelper* p = dymicAllocHelper::getInstance();
    p->m_csCount.Lock();
    Counts c{p->m_nAllocCount, p->m_nFreeCount};
    p->m_csCount.Unlock();
    return c;
}
} // namespace

TEST(Heap, CountsAllocResizeAndFree)
{
    baseDymicAlloc heap;
    Counts c0 = counts();
    void* p = heap.alloc(10);
    ASSERT_NE(p, nullptr);
    Counts c1 = counts();
    EXPECT_EQ(c1.nAlloc - c0.nAlloc, 1);
    EXPECT_EQ(c1.nFree - c0.nFree, 0);
    p = heap.realloc(p, 100);
    Counts c2 = counts();
    EXPECT_EQ(c2.nAlloc - c1.nAlloc, 1);
    EXPECT_EQ(c2.nFree - c1.nFree, 1);
    heap.free(p);
    heap.free(nullptr);
    Counts c3 = counts();
    EXPECT_EQ(c3.nFree - c2.nFree, 2);
    // A failing heap call still counts one allocation and returns null.
    EXPECT_EQ(heap.alloc(-1), nullptr);
    EXPECT_EQ(counts().nAlloc - c3.nAlloc, 1);
}

void* s_pLeaked[2];

TEST(HeapDeath, LeakIsReportedAtExit)
{
    // A process of its own: one forked from this one would also count, at
    // exit, the frees of what earlier tests left running (message threads,
    // the select thread).
    const std::string strStyle = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            baseDymicAlloc heap;
            Counts c = counts();
            // Balance what was counted so far, then leak two blocks.
            dymicAllocHelper::getInstance()->m_nFreeCount = c.nAlloc;
            // Kept reachable so that the leak checker leaves them to us.
            s_pLeaked[0] = heap.alloc(8);
            s_pLeaked[1] = heap.alloc(8);
            exit(0);
        },
        testing::ExitedWithCode(0), "memory alloc\\([0-9]+\\) and free\\([0-9]+\\) leak\\(2\\)\n");
    GTEST_FLAG_SET(death_test_style, strStyle);
}

TEST(Lifetime, CopyObjectsHandlesOverlap)
{
    std::vector<std::string> v{"a", "b", "c", "d"};
    CopyObjects(v.data() + 1, v.data(), 3);
    EXPECT_EQ(v, (std::vector<std::string>{"a", "a", "b", "c"}));
    v = {"a", "b", "c", "d"};
    CopyObjects(v.data(), v.data() + 1, 3);
    EXPECT_EQ(v, (std::vector<std::string>{"b", "c", "d", "d"}));
    CopyObjects(v.data(), v.data(), 0);
}

namespace
{
struct Tracked
{
    static inline int s_nAssign = 0;
    static inline int s_nLive = 0;
    std::string s;
    Tracked() { ++s_nLive; }
    ~Tracked() { --s_nLive; }
    Tracked& operator=(const Tracked& o)
    {
        ++s_nAssign;
        s = o.s;
        return *this;
    }
};
struct Base
{
    virtual ~Base() = default;
};
struct Derived : Base
{
    bool* pFlag;
    explicit Derived(bool* p) : pFlag(p) {}
    ~Derived() override { *pFlag = true; }
};
} // namespace

TEST(Lifetime, CopyOntoItselfAssignsNothing)
{
    Tracked arr[3];
    Tracked::s_nAssign = 0;
    CopyObjects(arr, arr, 3);
    EXPECT_EQ(Tracked::s_nAssign, 0);
}

TEST(Lifetime, MoveIntoOverlappingUnconstructedSlots)
{
    alignas(Tracked) unsigned char raw[4 * sizeof(Tracked)];
    Tracked* slots = reinterpret_cast<Tracked*>(raw);
    int nLive0 = Tracked::s_nLive;
    ConstructObjects(slots, 3);
    slots[0].s = "a";
    slots[1].s = "b";
    slots[2].s = "c";
    MoveObjects(slots + 1, slots, 3);
    EXPECT_EQ(slots[1].s, "a");
    EXPECT_EQ(slots[2].s, "b");
    EXPECT_EQ(slots[3].s, "c");
    EXPECT_EQ(Tracked::s_nLive - nLive0, 3);
    DestructObjects(slots + 1, 3);
    EXPECT_EQ(Tracked::s_nLive, nLive0);
}

TEST(Lifetime, DestructObjectDispatchesVirtually)
{
    bool bDerivedGone = false;
    alignas(Derived) unsigned char raw[sizeof(Derived)];
    Base* p = ::new (raw) Derived(&bDerivedGone);
    DestructObject(p);
    EXPECT_TRUE(bDerivedGone);
}

TEST(LifetimeDeath, FatalChecks)
{
    int n[2];
    EXPECT_DEATH(ConstructObjects<int>(n, 0), "pObjects != NULL && nCount > 0");
    EXPECT_DEATH(DestructObjects<int>(nullptr, 1), "pObjects != NULL && nCount > 0");
    EXPECT_DEATH(DestructObject<int>(nullptr), "pObjects != NULL");
    EXPECT_DEATH(CopyObjects<int>(n, n + 1, -1), "pDest != NULL && pSrc != NULL && nCount >= 0");
    EXPECT_DEATH(MoveObjects<int>(nullptr, n, 1), "pDest != NULL && pSrc != NULL && nCount >= 0");
}
