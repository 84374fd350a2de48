// Map lists: pairs kept sorted by key, operator[] inserting at the sorted place.
#include <gtest/gtest.h>

#include <vector>

#include "_chMapList.h"
#include "container_test_util.h"

namespace
{
template <class Map> std::vector<int> keys(const Map& map)
{
    std::vector<int> v;
    for (typename Map::iterator it = map.begin(); it.hasData(); ++it)
    {
        const typename Map::iterator& r = it;
        v.push_back(r->key);
    }
    return v;
}

template <class Map> class MapListTest : public testing::Test
{
};
typedef testing::Types<chMapList_stack<int, int, 16>, chMapList_reference<int, int, 16, true>> MapKinds;
TYPED_TEST_SUITE(MapListTest, MapKinds);
} // namespace

TYPED_TEST(MapListTest, IndexInsertsAtSortedPlaceAndFindsExisting)
{
    TypeParam map;
    map[5] = 50;
    map[1] = 10;
    map[9] = 90;
    map[3] = 30;
    EXPECT_EQ(keys(map), (std::vector<int>{1, 3, 5, 9}));
    EXPECT_EQ(map.size(), 4);

    map[3] = 33; // existing key: no new pair
    EXPECT_EQ(map.size(), 4);
    EXPECT_EQ(*static_cast<const TypeParam&>(map).value_at(3), 33);

    int& nNew = map[7]; // missing key: default value at its place
    EXPECT_EQ(keys(map), (std::vector<int>{1, 3, 5, 7, 9}));
    nNew = 70;
    EXPECT_EQ(*static_cast<const TypeParam&>(map).value_at(7), 70);
}

TYPED_TEST(MapListTest, ValueAtNeverInserts)
{
    TypeParam map;
    const TypeParam& constMap = map;
    EXPECT_EQ(constMap.value_at(4), nullptr);
    EXPECT_EQ(map.value_at(4), nullptr);
    EXPECT_EQ(map.size(), 0);
    map[4] = 40;
    ASSERT_NE(map.value_at(4), nullptr);
    *map.value_at(4) = 41;
    EXPECT_EQ(*constMap.value_at(4), 41);
    EXPECT_EQ(constMap.value_at(2), nullptr);
    EXPECT_EQ(constMap.value_at(6), nullptr);
    EXPECT_EQ(map.size(), 1);
}

TYPED_TEST(MapListTest, EraseKeyAndClear)
{
    TypeParam map;
    for (int k : {4, 2, 8, 6})
        map[k] = k * 10;
    EXPECT_TRUE(map.erase_key(4));
    EXPECT_FALSE(map.erase_key(4));
    EXPECT_FALSE(map.erase_key(5));
    EXPECT_EQ(keys(map), (std::vector<int>{2, 6, 8}));
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.value_at(2), nullptr);
}

TEST(MapList, ClearAndDestructionDestroyEveryValueOnce)
{
    chTracked::s_nDestroyed = 0;
    const int nLiveBefore = chTracked::s_nLive;
    {
        chMapList_stack<int, chTracked, 16> map;
        for (int k = 0; k < 40; ++k)
            map[(k * 7) % 40] = chTracked(k);
        EXPECT_EQ(map.size(), 40);
        EXPECT_TRUE(map.erase_key(3));
        EXPECT_EQ(chTracked::s_nLive, nLiveBefore + 39);
    }
    EXPECT_EQ(chTracked::s_nLive, nLiveBefore);
}

TEST(MapList, SharedMapIsolatedOnWrite)
{
    typedef chMapList_reference<int, int, 16, true> SharedMap;
    SharedMap a;
    a[1] = 10;
    a[2] = 20;
    SharedMap b = a;
    EXPECT_EQ(a.referenceCount(), 2);

    // Lookups that find nothing and read-only lookups never unshare.
    EXPECT_EQ(b.value_at(3), nullptr);
    EXPECT_EQ(*static_cast<const SharedMap&>(b).value_at(1), 10);
    EXPECT_EQ(a.referenceCount(), 2);

    b[1] = 11;
    b[3] = 30;
    EXPECT_EQ(a.referenceCount(), 1);
    EXPECT_EQ(*a.value_at(1), 10);
    EXPECT_EQ(a.value_at(3), nullptr);
    EXPECT_EQ(keys(b), (std::vector<int>{1, 2, 3}));

    SharedMap c = a;
    EXPECT_TRUE(c.erase_key(2));
    EXPECT_EQ(keys(a), (std::vector<int>{1, 2}));
    EXPECT_EQ(keys(c), (std::vector<int>{1}));
}
