#include <pj/hash.h>
#include <pj/pool.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
struct PoolTest : ::testing::Test
{
    pj_caching_pool cp;
    void SetUp() override { pj_caching_pool_init(&cp, nullptr, 0); }
    void TearDown() override { pj_caching_pool_destroy(&cp); }
};

TEST_F(PoolTest, GrowsByIncrementAndResetKeepsFirstBlock)
{
    pj_pool_t* pool = pj_pool_create(&cp.factory, "grow", 64, 128, nullptr);
    ASSERT_NE(pool, nullptr);
    std::vector<char*> blocks;
    for (int i = 0; i < 20; ++i) {
        auto* p = static_cast<char*>(pj_pool_alloc(pool, 40));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        std::memset(p, i, 40);
        blocks.push_back(p);
    }
    // Earlier allocations are untouched by later ones.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(blocks[i][39], (char)i);
    EXPECT_GE(pj_pool_get_capacity(pool), pj_pool_get_used_size(pool));
    EXPECT_GE(pj_pool_get_used_size(pool), 20u * 40);
    pj_pool_reset(pool);
    EXPECT_EQ(pj_pool_get_used_size(pool), 0u);
    EXPECT_EQ(pj_pool_get_capacity(pool), 64u);
    pj_pool_release(pool);
}

TEST_F(PoolTest, FixedPoolReportsExhaustionToCallback)
{
    static int calls;
    calls = 0;
    pj_pool_t* pool = pj_pool_create(&cp.factory, "fixed", 64, 0, [](pj_pool_t*, pj_size_t) { ++calls; });
    EXPECT_NE(pj_pool_alloc(pool, 32), nullptr);
    EXPECT_EQ(pj_pool_alloc(pool, 64), nullptr);
    EXPECT_EQ(calls, 1);
    pj_pool_release(pool);
}

TEST_F(PoolTest, UsageListsLivePoolsOnly)
{
    pj_pool_t* a = pj_pool_create(&cp.factory, "alpha", 256, 256, nullptr);
    pj_pool_t* b = pj_pool_create(&cp.factory, "beta", 256, 256, nullptr);
    pj_pool_alloc(a, 100);
    pj_pool_release(b);
    std::vector<std::string> names;
    pj_caching_pool_enum_usage(
        &cp, [](void* u, const char* n, pj_size_t, pj_size_t) { static_cast<std::vector<std::string>*>(u)->push_back(n); },
        &names);
    EXPECT_EQ(names, std::vector<std::string>{"alpha"});
    EXPECT_GE(pj_caching_pool_used_size(&cp), 100u);
    pj_pool_release(a);
    EXPECT_EQ(pj_caching_pool_count(&cp), 0u);
}

TEST_F(PoolTest, HashTableSetGetRemoveAndIterate)
{
    pj_pool_t* pool = pj_pool_create(&cp.factory, "hash", 1024, 1024, nullptr);
    pj_hash_table_t* ht = pj_hash_create(pool, 4);
    int values[50];
    for (int i = 0; i < 50; ++i) {
        std::string k = "key" + std::to_string(i);
        pj_hash_set(pool, ht, k.c_str(), PJ_HASH_KEY_STRING, 0, &values[i]);
    }
    EXPECT_EQ(pj_hash_count(ht), 50u);
    EXPECT_EQ(pj_hash_get(ht, "key17", PJ_HASH_KEY_STRING, nullptr), &values[17]);
    pj_hash_set(nullptr, ht, "key17", PJ_HASH_KEY_STRING, 0, nullptr);
    EXPECT_EQ(pj_hash_get(ht, "key17", PJ_HASH_KEY_STRING, nullptr), nullptr);
    unsigned seen = 0;
    pj_hash_iterator_t it;
    for (auto* p = pj_hash_first(ht, &it); p; p = pj_hash_next(ht, p))
        ++seen;
    EXPECT_EQ(seen, 49u);
    pj_pool_release(pool);
}
} // namespace
