// Lists: chains and splices, the data box, the heap node allocator, the list
// operations and the iterator, with removal during a walk.
#include <gtest/gtest.h>

#include "test_table.h"

#include <cstring>
#include <vector>

#include "_chList.h"
#include "container_test_util.h"

namespace
{
typedef chObjList_stack<int, 16> OwnList;
typedef chObjList_reference<int, 16, true> SharedList;

template <class List> void fill(List& list, std::vector<int> v)
{
    for (int n : v)
        list.push_back(n);
}

int heapAllocCount()
{
    dymicAllocHelper* p = dymicAllocHelper::getInstance();
    p->m_csCount.Lock();
    int n = p->m_nAllocCount;
    p->m_csCount.Unlock();
    return n;
}
} // namespace

// ------------------------------------------------------------------- chains

TEST(Chain, OffsetLinksAreDistancesThatSurviveACopy)
{
    list_chain_offset one;
    one.set_pNext(NULL);
    one.set_pPrev(NULL);
    EXPECT_EQ(one.offset_chain_pNext::raw_offset(), -1);
    EXPECT_EQ(one.get_pNext(), nullptr);

    link_list_node(&one, &one);
    EXPECT_EQ(one.offset_chain_pNext::raw_offset(), 0);
    EXPECT_EQ(one.offset_chain_pPrev::raw_offset(), 0);
    EXPECT_EQ(one.next_chain(), &one);
    EXPECT_EQ(one.prev_chain(), &one);

    // Two linked chains copied byte for byte elsewhere still link each other.
    list_chain_offset block[2];
    link_list_node(&block[0], &block[1]);
    link_list_node(&block[1], &block[0]);
    list_chain_offset moved[2];
    memcpy(static_cast<void*>(moved), block, sizeof(block));
    EXPECT_EQ(moved[0].next_chain(), &moved[1]);
    EXPECT_EQ(moved[1].prev_chain(), &moved[0]);

    list_chain_pointer p[2];
    link_list_node(&p[0], &p[1]);
    list_chain_pointer q[2];
    memcpy(static_cast<void*>(q), p, sizeof(p));
    EXPECT_EQ(q[0].next_chain(), &p[1]) << "pointer links keep naming the old place";
}

TEST(Chain, LinkAndUnlinkAtTheEnds)
{
    list_chain_pointer a, b, c;
    link_list_node(&a, &b);
    link_list_node(&b, &c);
    a.set_pPrev(NULL);
    c.set_pNext(NULL);

    link_list_node<list_chain_pointer>(NULL, &b); // cuts b from a on b's side only
    EXPECT_EQ(b.prev_chain(), nullptr);
    EXPECT_EQ(a.next_chain(), &b);
    link_list_node(&a, &b);

    unlink_list_node(&a); // first of an open chain
    EXPECT_EQ(b.prev_chain(), nullptr);
    EXPECT_EQ(a.next_chain(), nullptr);
    EXPECT_EQ(a.prev_chain(), nullptr);
    unlink_list_node(&a); // no links at all: nothing changes
    EXPECT_EQ(b.next_chain(), &c);

    list_chain_offset r, n;
    link_list_node(&r, &n);
    link_list_node(&n, &r);
    unlink_list_node(&n);
    EXPECT_EQ(r.next_chain(), &r);
    EXPECT_EQ(r.prev_chain(), &r);
    EXPECT_EQ(n.next_chain(), nullptr);
    EXPECT_EQ(n.prev_chain(), nullptr);
}

TEST(Chain, ElementAddressLeadsBackToItsNode)
{
    struct alignas(16) Wide
    {
        char c[24];
    };
    list_node_pointer<char> n1;
    list_node_pointer<long double> n2;
    list_node_offset<Wide> n3;
    EXPECT_EQ(list_node_pointer<char>::from_value(&n1.value()), &n1);
    EXPECT_EQ(list_node_pointer<long double>::from_value(&n2.value()), &n2);
    EXPECT_EQ(list_node_offset<Wide>::from_value(&n3.value()), &n3);
}

// ------------------------------------------------------------ node allocator

TEST(NodeAlloc, BlocksOfNNodesReusedLastInFirstOut)
{
    chNodeAlloc_dynamic<list_node_pointer<int>, 4> alloc;
    int nBefore = heapAllocCount();
    list_node_pointer<int>* nodes[5];
    nodes[0] = alloc.BorrowNode(5); // the extra size is ignored on the heap
    EXPECT_EQ(heapAllocCount() - nBefore, 1);
    for (int i = 1; i < 4; ++i)
        nodes[i] = alloc.BorrowNode(0);
    EXPECT_EQ(heapAllocCount() - nBefore, 1);
    for (int i = 1; i < 4; ++i)
        EXPECT_GT(nodes[i], nodes[i - 1]) << "slots handed out in address order";
    nodes[4] = alloc.BorrowNode(0);
    EXPECT_EQ(heapAllocCount() - nBefore, 2);

    alloc.ReturnNode(nodes[1]);
    alloc.ReturnNode(nodes[2]);
    EXPECT_EQ(alloc.BorrowNode(0), nodes[2]);
    EXPECT_EQ(alloc.BorrowNode(0), nodes[1]);
    for (list_node_pointer<int>* p : nodes)
        alloc.ReturnNode(p);
    EXPECT_EQ(alloc.borrowed_count(), 0);
}

// Nodes of many blocks come back in any order: each is found in its block.
TEST(NodeAlloc, NodesOfManyBlocksReturnInAnyOrder)
{
    chNodeAlloc_dynamic<list_node_pointer<int>, 4> alloc;
    std::vector<list_node_pointer<int>*> nodes;
    for (int i = 0; i < 400; ++i)
        nodes.push_back(alloc.BorrowNode(0));
    // Every third node, then the rest from the back.
    for (size_t i = 0; i < nodes.size(); i += 3)
        alloc.ReturnNode(nodes[i]);
    for (size_t i = nodes.size(); i-- > 0;)
        if (i % 3 != 0)
            alloc.ReturnNode(nodes[i]);
    EXPECT_EQ(alloc.borrowed_count(), 0);
}

// ------------------------------------------------------------------ data box

TEST(ListBox, AssignmentReusesNodesAndTrimsFromTheFront)
{
    typedef list_data_box<chNodeAlloc_dynamic<list_node_pointer<int>, 16>> Box;
    Box target, source;
    for (int n : {1, 2, 3})
        target.insert_node(target.end_node(), 0)->value() = n;
    for (int n : {7, 8})
        source.insert_node(source.end_node(), 0)->value() = n;
    list_node_pointer<int>* pSecond = Box::next_node(target.begin_node());
    target = source;
    ASSERT_EQ(target.size(), 2);
    EXPECT_EQ(target.begin_node(), pSecond) << "the node of 1 went, 2 and 3 took 7 and 8";
    EXPECT_EQ(target.begin_node()->value(), 7);
    EXPECT_EQ(target.tail_node()->value(), 8);
    EXPECT_TRUE(target == source);

    Box longer;
    for (int n : {7, 8, 9})
        longer.insert_node(longer.end_node(), 0)->value() = n;
    EXPECT_FALSE(target == longer);
    target = longer;
    EXPECT_EQ(target.size(), 3);
    EXPECT_EQ(target.tail_node()->value(), 9);
    EXPECT_TRUE(target == longer);

    Box empty;
    target = empty;
    EXPECT_EQ(target.size(), 0);
    EXPECT_EQ(target.begin_node(), target.end_node());
}

// ------------------------------------------------------------- list methods

template <class List> class ListTest : public testing::Test
{
};
typedef testing::Types<OwnList, SharedList> ListKinds;
TYPED_TEST_SUITE(ListTest, ListKinds);

TYPED_TEST(ListTest, InsertPositions)
{
    TypeParam list;
    list.push_front(5);
    EXPECT_EQ(list.front(), 5);
    EXPECT_EQ(list.back(), 5);
    list.push_back(6);
    *list.alloc_insert(list.begin()) = 4;
    typename TypeParam::iterator end = list.begin() + list.size();
    *list.alloc_insert(end) = 7;
    *list.alloc_insert_begin() = 3;
    *list.alloc_push_back() = 8;
    EXPECT_EQ(listValues(list), (std::vector<int>{3, 4, 5, 6, 7, 8}));
}

TYPED_TEST(ListTest, EraseOperations)
{
    TypeParam list;
    fill(list, {1, 2, 3, 2, 4});
    EXPECT_TRUE(list.erase_value(2));
    EXPECT_EQ(listValues(list), (std::vector<int>{1, 3, 2, 4}));
    EXPECT_FALSE(list.erase_value(9));

    const int* pMiddle = &(*static_cast<const TypeParam&>(list).find(3));
    int nEqualCopy = 3;
    EXPECT_TRUE(list.has_value_pointer(pMiddle));
    EXPECT_FALSE(list.has_value_pointer(&nEqualCopy));
    list.fast_erase_value_pointer(pMiddle);
    EXPECT_EQ(listValues(list), (std::vector<int>{1, 2, 4}));

    list.pop_front();
    list.pop_back();
    EXPECT_EQ(listValues(list), (std::vector<int>{2}));
    list.pop_back();
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(list.begin().hasData());
    list.pop_front(); // nothing on an empty list
    list.pop_back();

    TypeParam a, b;
    fill(a, {1, 2});
    fill(b, {3, 4, 5});
    a.append(b);
    EXPECT_EQ(listValues(a), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(listValues(b), (std::vector<int>{3, 4, 5}));
    a.erase(a.begin() + 1);
    EXPECT_EQ(listValues(a), (std::vector<int>{1, 3, 4, 5}));
    EXPECT_TRUE(a.has_value(5));
    a.clear();
    EXPECT_EQ(a.size(), 0);
}

TYPED_TEST(ListTest, IteratorMovesAroundTheRing)
{
    TypeParam list;
    typename TypeParam::iterator it = list.begin();
    EXPECT_FALSE(it.hasData());
    ++it;
    EXPECT_FALSE(it.hasData());

    fill(list, {1, 2, 3});
    typename TypeParam::iterator end = list.begin() + 3;
    EXPECT_FALSE(end.hasData());
    EXPECT_EQ(*(end + 1), 1);
    EXPECT_EQ(*(end + (-1)), 3);
    EXPECT_FALSE((list.begin() + (-1)).hasData());
    EXPECT_EQ(*(list.begin() + 0), 1);
    const typename TypeParam::iterator tail = list.tail();
    EXPECT_EQ(*tail, 3);
    --tail;
    EXPECT_EQ(*tail, 2);
}

// Removing while walking: remove() steps back, ++ reaches the follower.
TYPED_TEST(ListTest, RemoveDuringWalk)
{
    struct Case
    {
        std::vector<int> input;
        int nDrop;
        std::vector<int> expected;
    } cases[] = {
        {{1, 2, 3}, 1, {2, 3}},       {{1, 2, 3}, 3, {1, 2}}, {{2, 2, 2}, 2, {}},
        {{2, 1, 2, 3, 2}, 2, {1, 3}}, {{5}, 5, {}},           {{1, 2, 3}, 9, {1, 2, 3}},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        TypeParam list;
        fill(list, c.input);
        TypeParam keeper = list; // for the shared list: the walk unshares on the first removal
        int nVisited = 0;
        for (typename TypeParam::iterator it = list.begin(); it.hasData(); ++it)
        {
            ++nVisited;
            const typename TypeParam::iterator& r = it;
            if (*r == c.nDrop)
                it.remove();
        }
        EXPECT_EQ(nVisited, static_cast<int>(c.input.size())) << "no element skipped";
        EXPECT_EQ(listValues(list), c.expected);
        EXPECT_EQ(listValues(keeper), c.input);
    }
}

TEST(List, RemovingFirstLeavesIteratorOnTheEnd)
{
    OwnList list;
    fill(list, {1, 2});
    OwnList::iterator it = list.begin();
    it.remove();
    EXPECT_FALSE(it.hasData());
    ++it;
    EXPECT_EQ(*static_cast<const OwnList::iterator&>(it), 2);
}

TEST(List, IteratorOfABodylessSharedListHasNoNodes)
{
    SharedList list;
    SharedList::iterator it = list.begin();
    EXPECT_FALSE(it.hasData());
    ++it;
    --it;
    EXPECT_FALSE((it + 3).hasData());
    EXPECT_EQ(it.node(), nullptr);
    EXPECT_FALSE(list.has_value(1));
    EXPECT_FALSE(list.erase_value(1));
    list.pop_front();
    EXPECT_EQ(list.referenceCount(), 0) << "reads and empty erases create no body";
}

TEST(List, OwnedAssignmentCopiesWithOneWarning)
{
    OwnList three, five;
    fill(three, {1, 2, 3});
    fill(five, {5, 6, 7, 8, 9});
    OwnList target;
    fill(target, {5, 6, 7, 8, 9});
    EXPECT_EQ(countWarnings("Lazy way for object copy", [&] { target = three; }), 1);
    EXPECT_EQ(listValues(target), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(countWarnings("Lazy way for object copy", [&] { target = five; }), 1);
    EXPECT_EQ(listValues(target), (std::vector<int>{5, 6, 7, 8, 9}));
    EXPECT_EQ(countWarnings("Lazy way for object copy", [&] { target = target; }), 0);
    EXPECT_EQ(listValues(five), (std::vector<int>{5, 6, 7, 8, 9}));
}

TEST(List, ElementsDestroyedOnceWhateverTheHolders)
{
    const int nLiveBefore = chTracked::s_nLive;
    {
        chObjList_reference<chTracked, 16, true> a;
        for (int i = 0; i < 20; ++i)
            a.push_back(chTracked(i));
        {
            chObjList_reference<chTracked, 16, true> b = a;
            EXPECT_EQ(chTracked::s_nLive, nLiveBefore + 20);
        }
        EXPECT_EQ(chTracked::s_nLive, nLiveBefore + 20);
        chObjList_stack<chTracked, 16> own;
        own.push_back(chTracked(1));
        own.clear();
        EXPECT_EQ(chTracked::s_nLive, nLiveBefore + 20);
    }
    EXPECT_EQ(chTracked::s_nLive, nLiveBefore);
}

TEST(List, UnwrittenSharedListAllocatesNothing)
{
    int nBefore = heapAllocCount();
    {
        SharedList a;
        SharedList b = a;
        EXPECT_EQ(b.size(), 0);
    }
    EXPECT_EQ(heapAllocCount(), nBefore);
}
