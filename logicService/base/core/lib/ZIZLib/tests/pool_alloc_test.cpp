// The pool allocator: first fit over a fixed block, cells of 8-byte multiples,
// lazy joining, realloc that keeps only what it needs, and a random model test.
#include <gtest/gtest.h>

#include "test_table.h"

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "_chAlloc.h"
#include "_chList.h"

// Read-only view of the pool's internals for the checks below.
struct basePoolAlloc_inspector
{
    static pool_chain* begin(const basePoolAlloc& pool) { return pool.begin_cell(); }
    static pool_chain* end(const basePoolAlloc& pool) { return pool.end_cell(); }
    static std::vector<pool_chain*> freeList(const basePoolAlloc& pool)
    {
        std::vector<pool_chain*> v;
        for (list_chain_offset* p = pool.m_chainFree.next_chain(); p != &pool.m_chainFree;
             p = p->next_chain())
            v.push_back(pool_chain::get_pCell(p));
        return v;
    }
};

namespace
{
typedef basePoolAlloc_inspector Inspect;

// A pool record with its block right behind it, as in a named shared object.
template <int nSize> struct PoolObject
{
    basePoolAlloc pool;
    alignas(16) unsigned char block[nSize];

    PoolObject() { pool.init_pool(block, nSize); }
};

struct Cell
{
    long nOffset;
    int nSize;
    bool bFree;
    bool operator==(const Cell& o) const
    {
        return nOffset == o.nOffset && nSize == o.nSize && bFree == o.bFree;
    }
};

std::vector<Cell> cells(const basePoolAlloc& pool)
{
    std::vector<Cell> v;
    char* pBegin = reinterpret_cast<char*>(Inspect::begin(pool));
    for (pool_chain* p = Inspect::begin(pool); p < Inspect::end(pool); p = p->get_pRight())
        v.push_back({reinterpret_cast<char*>(p) - pBegin, p->get_nPoolSize(), p->is_free_cell()});
    return v;
}

// Every structural invariant of the pool; returns the cells.
std::vector<Cell> checkPool(const basePoolAlloc& pool)
{
    std::vector<Cell> v;
    std::vector<pool_chain*> freeCells;
    pool_chain* pEnd = Inspect::end(pool);
    pool_chain* p = Inspect::begin(pool);
    char* pBegin = reinterpret_cast<char*>(p);
    while (p < pEnd)
    {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p->get_pData()) % 8, 0u) << "data areas aligned to 8";
        EXPECT_EQ(p->get_nPoolSize() % 8, 0) << "cell sizes are multiples of 8";
        EXPECT_GE(p->get_nPoolSize(), 16);
        if (p->is_free_cell())
            freeCells.push_back(p);
        v.push_back({reinterpret_cast<char*>(p) - pBegin, p->get_nPoolSize(), p->is_free_cell()});
        p = p->get_pRight();
    }
    EXPECT_EQ(p, pEnd) << "cells tile the block exactly";
    EXPECT_EQ(Inspect::freeList(pool), freeCells) << "free list holds the free cells in address order";
    return v;
}
} // namespace

TEST(Pool, FreshPoolIsOneFreeCell)
{
    std::unique_ptr<PoolObject<1024>> obj(new PoolObject<1024>);
    EXPECT_EQ(cells(obj->pool), (std::vector<Cell>{{0, 1016, true}}));
    EXPECT_TRUE(obj->pool.is_valid_pointer(obj->block + 8));
    EXPECT_FALSE(obj->pool.is_valid_pointer(obj->block + 1024 + 8));
}

TEST(Pool, RequestsRoundedToEightWithSixteenAtLeast)
{
    std::unique_ptr<PoolObject<1024>> obj(new PoolObject<1024>);
    struct Case
    {
        int nRequest, nServed;
    } cases[] = {{0, 16}, {1, 16}, {16, 16}, {-7, 16}, {17, 24}, {24, 24}, {25, 32}, {100, 104}};
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        void* p = obj->pool.alloc(c.nRequest);
        EXPECT_EQ(obj->pool.get_available_bytes(p), c.nServed) << c.nRequest;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        obj->pool.free(p);
    }
    checkPool(obj->pool);
}

TEST(Pool, SplitOnlyWhenTheRestHoldsACell)
{
    // One cell of n + 24 data bytes is handed out whole; n + 32 is split.
    const int n = 40;
    std::unique_ptr<PoolObject<8 + n + 24>> whole(new PoolObject<8 + n + 24>);
    void* p = whole->pool.alloc(n);
    EXPECT_EQ(whole->pool.get_available_bytes(p), n + 24);
    whole->pool.free(p);

    std::unique_ptr<PoolObject<8 + n + 32>> split(new PoolObject<8 + n + 32>);
    p = split->pool.alloc(n);
    EXPECT_EQ(split->pool.get_available_bytes(p), n);
    EXPECT_EQ(cells(split->pool), (std::vector<Cell>{{0, n, false}, {8 + n, 24, true}}));
    split->pool.free(p);
}

TEST(Pool, NeighboursJoinOnlyWhenASearchNeedsThem)
{
    std::unique_ptr<PoolObject<1024>> obj(new PoolObject<1024>);
    basePoolAlloc& pool = obj->pool;
    void* a = pool.alloc(32);
    void* b = pool.alloc(32);
    void* guard = pool.alloc(32);
    pool.free(a);
    pool.free(b);
    std::vector<Cell> v = checkPool(pool);
    EXPECT_TRUE(v[0].bFree && v[1].bFree) << "released neighbours stay two cells";
    void* big = pool.alloc(64);
    EXPECT_EQ(big, a) << "the joined cell at the lowest address serves the request";
    EXPECT_EQ(pool.get_available_bytes(big), 72);
    pool.free(big);
    pool.free(guard);
    EXPECT_EQ(pool.find_big_enough_cell(5000), nullptr);
    EXPECT_EQ(cells(pool), (std::vector<Cell>{{0, 1016, true}})) << "the failed search joined every free run";
}

TEST(Pool, ReleasesInAnyOrderKeepAddressOrder)
{
    std::unique_ptr<PoolObject<2048>> obj(new PoolObject<2048>);
    basePoolAlloc& pool = obj->pool;
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i)
        blocks.push_back(pool.alloc(24));
    for (int i : {7, 2, 9, 0, 5})
        pool.free(blocks[i]);
    checkPool(pool);
    EXPECT_EQ(pool.alloc(24), blocks[0]) << "first fit is the lowest suitable address";
    EXPECT_EQ(pool.alloc(24), blocks[2]);
    for (int i : {0, 1, 2, 3, 4, 6, 8})
        pool.free(blocks[i]);
}

// realloc takes only what it needs from a free right neighbour and gives the
// rest back as a free cell.
TEST(Pool, ReallocGrowsInPlaceAndSplitsTheNeighbour)
{
    std::unique_ptr<PoolObject<1024>> obj(new PoolObject<1024>);
    basePoolAlloc& pool = obj->pool;
    unsigned char* a = static_cast<unsigned char*>(pool.alloc(16));
    void* b = pool.alloc(64);
    void* c = pool.alloc(16);
    memset(a, 0xA5, 16);
    pool.free(b);
    void* grown = pool.realloc(a, 30);
    EXPECT_EQ(grown, a);
    EXPECT_EQ(pool.get_available_bytes(a), 32);
    std::vector<Cell> v = checkPool(pool);
    EXPECT_EQ(v[0], (Cell{0, 32, false}));
    EXPECT_EQ(v[1], (Cell{40, 48, true})) << "16 + 8 + 64 joined, 32 kept, the rest free";
    EXPECT_EQ(a[15], 0xA5);

    // No room to the right: the block moves, contents and all.
    unsigned char* moved = static_cast<unsigned char*>(pool.realloc(a, 200));
    EXPECT_NE(moved, a);
    EXPECT_EQ(moved[0], 0xA5);
    EXPECT_EQ(moved[15], 0xA5);
    EXPECT_GE(pool.get_available_bytes(moved), 200);
    checkPool(pool);
    EXPECT_EQ(pool.realloc(moved, 8), moved) << "shrinking keeps the block";
    pool.free(moved);
    pool.free(c);
}

// Random alloc/free/realloc against a model: the cells always tile the block,
// the free list is the free cells in order, every live block keeps its bytes,
// and at the end everything joins back into one cell.
TEST(Pool, RandomOperationsAgainstAModel)
{
    const int nPool = 16384;
    std::unique_ptr<PoolObject<nPool>> obj(new PoolObject<nPool>);
    basePoolAlloc& pool = obj->pool;
    std::mt19937 rng(12345);
    struct Block
    {
        int nSize;
        unsigned char uFill;
    };
    std::map<unsigned char*, Block> live;
    unsigned char uFill = 0;

    auto fits = [&](int nSize) { return pool.find_big_enough_cell(nSize) != nullptr; };
    for (int step = 0; step < 4000; ++step)
    {
        const int op = static_cast<int>(rng() % 3);
        const int nSize = static_cast<int>(rng() % 300);
        if (op == 0 || live.empty())
        {
            if (!fits(nSize))
                continue;
            unsigned char* p = static_cast<unsigned char*>(pool.alloc(nSize));
            ASSERT_EQ(live.count(p), 0u);
            memset(p, ++uFill, static_cast<size_t>(nSize));
            live[p] = {nSize, uFill};
        }
        else
        {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            if (op == 1)
            {
                pool.free(it->first);
                live.erase(it);
            }
            else
            {
                const Block old = it->second;
                if (nSize > pool.get_available_bytes(it->first) && !fits(nSize))
                    continue; // a move would not fit: the pool would stop the process
                unsigned char* p = static_cast<unsigned char*>(pool.realloc(it->first, nSize));
                live.erase(it);
                const int nKept = old.nSize < nSize ? old.nSize : nSize;
                for (int i = 0; i < nKept; ++i)
                    ASSERT_EQ(p[i], old.uFill) << "realloc kept the contents";
                memset(p, ++uFill, static_cast<size_t>(nSize));
                live[p] = {nSize, uFill};
            }
        }
        std::vector<Cell> v = checkPool(pool);
        std::set<long> used;
        for (const Cell& c : v)
            if (!c.bFree)
                used.insert(c.nOffset);
        ASSERT_EQ(used.size(), live.size()) << "cells in use are exactly the live blocks";
        for (const auto& kv : live)
        {
            ASSERT_TRUE(
                used.count(reinterpret_cast<char*>(kv.first) - 8 - reinterpret_cast<char*>(obj->block)));
            ASSERT_GE(pool.get_available_bytes(kv.first), kv.second.nSize);
            for (int i = 0; i < kv.second.nSize; ++i)
                ASSERT_EQ(kv.first[i], kv.second.uFill) << "no block overwritten by another";
        }
        if (HasFatalFailure())
            return;
    }
    for (const auto& kv : live)
        pool.free(kv.first);
    EXPECT_EQ(pool.find_big_enough_cell(nPool), nullptr);
    EXPECT_EQ(cells(pool), (std::vector<Cell>{{0, nPool - 8, true}})) << "nothing lost";
}

// ------------------------------------------------------ pool-resident lists

namespace
{
struct TestPoolOwner
{
    static PoolObject<8192>* object()
    {
        static PoolObject<8192>* s_pObject = new PoolObject<8192>;
        return s_pObject;
    }
};
} // namespace

template <> struct chPoolOwnerTraits<TestPoolOwner>
{
    static basePoolAlloc* getPoolAlloc() { return &TestPoolOwner::object()->pool; }
};

TEST(Pool, GlobalListNodesComeFromThePoolAndGoBack)
{
    basePoolAlloc& pool = TestPoolOwner::object()->pool;
    const std::vector<Cell> before = cells(pool);
    {
        chObjList_global<long long, TestPoolOwner> list;
        for (long long i = 0; i < 50; ++i)
            list.push_back(i * 1000);
        EXPECT_TRUE(pool.is_valid_pointer(&list.front()));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&list.front()) % 8, 0u);
        for (chObjList_global<long long, TestPoolOwner>::iterator it = list.begin(); it.hasData(); ++it)
            if (*static_cast<const chObjList_global<long long, TestPoolOwner>::iterator&>(it) % 3000 == 0)
                it.remove();
        EXPECT_EQ(list.size(), 33);
        checkPool(pool);

        chNodeAlloc_global<list_node_offset<int>, TestPoolOwner> nodes;
        list_node_offset<int>* pNode = nodes.BorrowNode(5);
        EXPECT_EQ(pool.get_available_bytes(pNode), 32) << "a node of 24 bytes + 5 extra, rounded to 8";
        nodes.ReturnNode(pNode);
    }
    pool.find_big_enough_cell(1 << 20); // joins the released cells
    EXPECT_EQ(cells(pool), before) << "destroying the list returned every cell";
}
