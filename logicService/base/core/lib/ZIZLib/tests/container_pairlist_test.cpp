// Pair lists: lookup, append and removal by key in insertion order.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "_chPairList.h"
#include "container_test_util.h"

namespace
{
typedef std::vector<std::pair<int, char>> Pairs;

template <class List> Pairs pairsOf(const List& list)
{
    Pairs v;
    for (typename List::iterator it = list.begin(); it.hasData(); ++it)
    {
        const typename List::iterator& r = it;
        v.push_back(std::make_pair(r->key, r->value));
    }
    return v;
}

template <class List> class PairListTest : public testing::Test
{
};
typedef testing::Types<chPairList_stack<int, char, 16>, chPairList_reference<int, char, 16, true>> PairKinds;
TYPED_TEST_SUITE(PairListTest, PairKinds);
} // namespace

TYPED_TEST(PairListTest, FindAndEraseTheFirstMatchingKey)
{
    TypeParam list;
    EXPECT_FALSE(list.find_key(1).hasData());
    EXPECT_FALSE(list.erase_key(1));
    list.push_back(1, 'a');
    list.push_back(2, 'b');
    list.push_back(1, 'c');

    typename TypeParam::iterator it = list.find_key(1);
    ASSERT_TRUE(it.hasData());
    const typename TypeParam::iterator& r = it;
    EXPECT_EQ(r->value, 'a');

    EXPECT_TRUE(list.erase_key(1));
    EXPECT_EQ(pairsOf(list), (Pairs{{2, 'b'}, {1, 'c'}}));
    EXPECT_TRUE(list.erase_key(1));
    EXPECT_FALSE(list.erase_key(1));
    EXPECT_EQ(pairsOf(list), (Pairs{{2, 'b'}}));
}

TYPED_TEST(PairListTest, PushBackKeepsDuplicateKeys)
{
    TypeParam list;
    list.push_back(3, 'x');
    list.push_back(4, 'y');
    list.push_back(3, 'z');
    EXPECT_EQ(pairsOf(list), (Pairs{{3, 'x'}, {4, 'y'}, {3, 'z'}}));
}

TYPED_TEST(PairListTest, AllocPushBackValueAndFastErase)
{
    TypeParam list;
    list.push_back(1, 'a');
    char* pValue = list.alloc_push_back(7);
    *pValue = 'q';
    list.push_back(2, 'b');
    EXPECT_EQ(pairsOf(list), (Pairs{{1, 'a'}, {7, 'q'}, {2, 'b'}}));
    list.fast_erase_value_pointer(pValue);
    EXPECT_EQ(pairsOf(list), (Pairs{{1, 'a'}, {2, 'b'}}));

    typename TypeParam::pair_value_type* pPair = list.alloc_push_back();
    pPair->key = 9;
    pPair->value = 'n';
    EXPECT_EQ(pairsOf(list).back(), std::make_pair(9, 'n'));
}

TEST(PairList, StringValuesDestroyedWithTheirPair)
{
    chPairList_stack<int, std::string, 16> list;
    std::string* pValue = list.alloc_push_back(5);
    *pValue = std::string(100, 'v'); // a heap-held value: ASan sees a leak or double free
    list.push_back(6, std::string(50, 'w'));
    list.fast_erase_value_pointer(pValue);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.front().value, std::string(50, 'w'));
}

TEST(PairList, SharedListCopiedOnlyWhenAPairIsRemoved)
{
    typedef chPairList_reference<int, char, 16, true> Shared;
    Shared never;
    EXPECT_FALSE(never.find_key(3).hasData());
    EXPECT_EQ(never.referenceCount(), 0) << "a lookup creates no nodes";

    Shared a;
    a.push_back(1, 'a');
    a.push_back(2, 'b');
    Shared b = a;
    EXPECT_FALSE(b.erase_key(5));
    EXPECT_EQ(a.referenceCount(), 2) << "an absent key makes no copy";
    EXPECT_TRUE(b.erase_key(1));
    EXPECT_EQ(a.referenceCount(), 1);
    EXPECT_EQ(pairsOf(a), (Pairs{{1, 'a'}, {2, 'b'}}));
    EXPECT_EQ(pairsOf(b), (Pairs{{2, 'b'}}));
}
