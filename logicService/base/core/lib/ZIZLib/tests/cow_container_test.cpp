// Copy-on-write isolation of the shared containers: copy, then write through
// either copy (iterators included); the other copy keeps its contents and the
// writer ends with a block of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "_chArray.h"
#include "_chPairList.h"
#include "container_test_util.h"

namespace
{
typedef chObjList_reference<int, 16, true> List;
typedef chObjArray_reference<int, true, 4, true> Array;
typedef chPairList_reference<int, int, 16, true> PairList;

std::vector<int> contents(const List& c)
{
    return listValues(c);
}
std::vector<int> contents(const Array& c)
{
    std::vector<int> v;
    for (int i = 0; i < c.size(); ++i)
        v.push_back(c[i]);
    return v;
}
// A pair list reads as its keys; its values are kept at ten times the key.
std::vector<int> contents(const PairList& c)
{
    std::vector<int> v;
    for (PairList::iterator it = c.begin(); it.hasData(); ++it)
    {
        const PairList::iterator& r = it;
        v.push_back(r->value == r->key * 10 ? r->key : -1);
    }
    return v;
}

void fill(List& c)
{
    for (int n : {1, 2, 3})
        c.push_back(n);
}
void fill(Array& c)
{
    for (int n : {1, 2, 3})
        c.push_back(n);
}
void fill(PairList& c)
{
    for (int n : {1, 2, 3})
        c.push_back(n, n * 10);
}

template <class C> struct CowContainerCase
{
    const char* lpszName;
    std::function<void(C&)> write;
    std::vector<int> expected;
};

// Runs each case twice: writing through the copy, then through the original.
template <class C> void runCases(const std::vector<CowContainerCase<C>>& cases)
{
    for (const CowContainerCase<C>& c : cases)
    {
        for (bool bWriteOriginal : {false, true})
        {
            SCOPED_TRACE(std::string(c.lpszName) + (bWriteOriginal ? " via original" : " via copy"));
            C original;
            fill(original);
            C copy = original;
            ASSERT_EQ(original.referenceCount(), 2);
            C& writer = bWriteOriginal ? original : copy;
            C& other = bWriteOriginal ? copy : original;
            c.write(writer);
            EXPECT_EQ(contents(writer), c.expected);
            EXPECT_EQ(contents(other), (std::vector<int>{1, 2, 3}));
            EXPECT_EQ(other.referenceCount(), 1);
            EXPECT_LE(writer.referenceCount(), 1);
        }
    }
}
} // namespace

TEST(CopyOnWrite, List)
{
    runCases<List>({
        {"push_back", [](List& l) { l.push_back(4); }, {1, 2, 3, 4}},
        {"push_front", [](List& l) { l.push_front(0); }, {0, 1, 2, 3}},
        {"front", [](List& l) { l.front() = 9; }, {9, 2, 3}},
        {"back", [](List& l) { l.back() = 9; }, {1, 2, 9}},
        {"pop_front", [](List& l) { l.pop_front(); }, {2, 3}},
        {"pop_back", [](List& l) { l.pop_back(); }, {1, 2}},
        {"erase_value", [](List& l) { l.erase_value(2); }, {1, 3}},
        {"clear", [](List& l) { l.clear(); }, {}},
        {"append",
         [](List& l)
         {
             List x;
             x.push_back(7);
             l.append(x);
         },
         {1, 2, 3, 7}},
        {"iterator write",
         [](List& l)
         {
             List::iterator it = l.begin() + 2;
             *it = 8;
         },
         {1, 2, 8}},
        {"iterator remove",
         [](List& l)
         {
             List::iterator it = l.begin() + 1;
             it.remove();
         },
         {1, 3}},
        {"erase at iterator", [](List& l) { l.erase(l.begin()); }, {2, 3}},
        {"insert at iterator", [](List& l) { *l.alloc_insert(l.begin() + 1) = 5; }, {1, 5, 2, 3}},
        {"insert at end", [](List& l) { *l.alloc_insert(l.begin() + 3) = 5; }, {1, 2, 3, 5}},
        {"fast erase",
         [](List& l) { l.fast_erase_value_pointer(&*static_cast<const List&>(l).tail()); },
         {1, 2}},
    });
}

TEST(CopyOnWrite, Array)
{
    runCases<Array>({
        {"push_back", [](Array& a) { a.push_back(4); }, {1, 2, 3, 4}},
        {"operator[]", [](Array& a) { a[0] = 9; }, {9, 2, 3}},
        {"data", [](Array& a) { a.data()[2] = 9; }, {1, 2, 9}},
        {"append",
         [](Array& a)
         {
             const int x[2] = {4, 5};
             a.append(x, 2);
         },
         {1, 2, 3, 4, 5}},
        {"erase", [](Array& a) { a.erase(1); }, {1, 3}},
        {"resize up",
         [](Array& a)
         {
             a.resize(4);
             a[3] = 4;
         },
         {1, 2, 3, 4}},
        {"resize down", [](Array& a) { a.resize(1); }, {1}},
        {"clear", [](Array& a) { a.clear(); }, {}},
        {"alloc_push_back", [](Array& a) { *a.alloc_push_back() = 6; }, {1, 2, 3, 6}},
    });
}

TEST(CopyOnWrite, PairList)
{
    runCases<PairList>({
        {"push_back", [](PairList& p) { p.push_back(4, 40); }, {1, 2, 3, 4}},
        {"erase_key", [](PairList& p) { p.erase_key(2); }, {1, 3}},
        {"alloc_push_back key", [](PairList& p) { *p.alloc_push_back(5) = 50; }, {1, 2, 3, 5}},
        {"iterator write",
         [](PairList& p)
         {
             PairList::iterator it = p.find_key(1);
             it->value = 7;
         },
         {-1, 2, 3}},
        {"iterator remove",
         [](PairList& p)
         {
             PairList::iterator it = p.find_key(3);
             it.remove();
         },
         {1, 2}},
        {"clear", [](PairList& p) { p.clear(); }, {}},
    });
}

// A write through an iterator of a shared list warns once, the iterator then
// stands in the new body, and later writes copy nothing more.
TEST(CopyOnWrite, IteratorWriteClonesOnceAndFollowsTheClone)
{
    List a;
    fill(a);
    List b = a;
    List::iterator it = b.begin() + 2;
    const List::iterator& reader = it;
    int nWarnings = countWarnings("Lazy way for list clone",
                                  [&]
                                  {
                                      for (List::iterator r = b.begin(); r.hasData(); ++r)
                                          (void)*static_cast<const List::iterator&>(r);
                                  });
    EXPECT_EQ(nWarnings, 0) << "reading leaves the body shared";
    EXPECT_EQ(a.referenceCount(), 2);

    nWarnings = countWarnings("Lazy way for list clone", [&] { *it = 30; });
    EXPECT_EQ(nWarnings, 1);
    EXPECT_EQ(*reader, 30);
    EXPECT_EQ(listValues(b), (std::vector<int>{1, 2, 30}));
    EXPECT_EQ(a.referenceCount(), 1);
    nWarnings = countWarnings("Lazy way for list clone", [&] { *(b.begin()) = 10; });
    EXPECT_EQ(nWarnings, 0);
    EXPECT_EQ(listValues(a), (std::vector<int>{1, 2, 3}));
}

TEST(CopyOnWrite, ArrayCloneWarnsOncePerWriter)
{
    Array a;
    fill(a);
    Array b = a;
    EXPECT_EQ(countWarnings("Lazy way for array clone", [&] { b.push_back(4); }), 1);
    EXPECT_EQ(countWarnings("Lazy way for array clone", [&] { b.push_back(5); }), 0);
    Array c = a;
    c = a; // assigning a holder of the same block keeps the count
    EXPECT_EQ(a.referenceCount(), 2);
    c = c;
    EXPECT_EQ(a.referenceCount(), 2);
}

// Copies sharing one body, each written and dropped on its own thread: every
// writer ends with its own contents and the shared body is freed exactly once
// (ASan reports a double free or a leak otherwise).
TEST(CopyOnWrite, CopiesWrittenOnSeveralThreads)
{
    const int nLiveBefore = chTracked::s_nLive;
    {
        chObjList_reference<chTracked, 16, true> original;
        for (int i = 0; i < 100; ++i)
            original.push_back(chTracked(i));
        std::vector<std::thread> threads;
        std::vector<int> sums(8, 0);
        for (int t = 0; t < 8; ++t)
        {
            chObjList_reference<chTracked, 16, true> copy = original;
            threads.emplace_back(
                [copy, t, &sums]() mutable
                {
                    copy.push_back(chTracked(1000 + t));
                    chObjList_reference<chTracked, 16, true> again = copy;
                    for (chObjList_reference<chTracked, 16, true>::iterator it = again.begin(); it.hasData();
                         ++it)
                        sums[t] += static_cast<const chObjList_reference<chTracked, 16, true>::iterator&>(it)
                                       ->m_nValue;
                });
        }
        for (std::thread& t : threads)
            t.join();
        for (int t = 0; t < 8; ++t)
            EXPECT_EQ(sums[t], 4950 + 1000 + t);
        EXPECT_EQ(original.size(), 100);
        EXPECT_EQ(original.referenceCount(), 1);
    }
    EXPECT_EQ(chTracked::s_nLive, nLiveBefore);
}
