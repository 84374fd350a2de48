// Arrays: growth in steps, insertion and removal, index checks, the shared
// frame's rebuilds, and the refusal of buffers past the 32-bit byte count.
#include <gtest/gtest.h>

#include "test_table.h"

#include <climits>
#include <vector>

#include "_chArray.h"
#include "container_test_util.h"

namespace
{
typedef chObjArray_reference<unsigned char, false, 256, true> ByteArray;
typedef chObjArray_reference<int, true, 4, true> IntArray;
typedef chObjArray_stack<chTracked, true, 4> TrackedArray;

template <class A> std::vector<int> values(const A& a)
{
    std::vector<int> v;
    for (int i = 0; i < a.size(); ++i)
        v.push_back(static_cast<int>(a[i]));
    return v;
}

// The data box under an array, for write access (unshares a shared array).
template <class A> typename A::box_type* box(A& a)
{
    return static_cast<typename A::frame_type&>(a).data();
}
template <class A> int capacity(A& a)
{
    return box(a)->capacity();
}

ByteArray bytes(std::vector<int> v)
{
    ByteArray a;
    for (int n : v)
        a.push_back(static_cast<unsigned char>(n));
    return a;
}
} // namespace

TEST(Array, CapacityGrowsInWholeSteps)
{
    chObjArray_stack<int, true, 4> a;
    std::vector<int> capacities;
    for (int i = 0; i < 9; ++i)
    {
        a.push_back(i);
        capacities.push_back(capacity(a));
    }
    EXPECT_EQ(capacities, (std::vector<int>{4, 4, 4, 4, 8, 8, 8, 8, 12}));

    chObjArray_stack<unsigned char, false, 256> b;
    std::vector<unsigned char> block(300, 7);
    b.append(block.data(), 300);
    EXPECT_EQ(capacity(b), 512);
    b.clear();
    EXPECT_EQ(capacity(b), 512) << "emptying keeps the buffer";

    chObjArray_stack<unsigned char, false, 256> c;
    for (int i = 0; i < 257; ++i)
        c.push_back(static_cast<unsigned char>(i));
    EXPECT_EQ(capacity(c), 512);
    EXPECT_EQ(c[256], 0);
}

TEST(Array, EraseTable)
{
    struct Case
    {
        int iIndex, nCount;
        std::vector<int> expected;
    } cases[] = {
        {1, 2, {1, 4}},       {1, 10, {1}},          {4, 1, {1, 2, 3, 4}}, {-1, 1, {1, 2, 3, 4}},
        {0, 0, {1, 2, 3, 4}}, {0, -3, {1, 2, 3, 4}}, {2, 1, {1, 2, 4}},    {0, 4, {}},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        ByteArray own = bytes({1, 2, 3, 4});
        own.erase(c.iIndex, c.nCount);
        EXPECT_EQ(values(own), c.expected) << "own " << c.iIndex << "," << c.nCount;

        // The same on a shared array: the other holder keeps all four.
        ByteArray original = bytes({1, 2, 3, 4});
        ByteArray shared = original;
        int nWarnings = countWarnings("Lazy way for array clone", [&] { shared.erase(c.iIndex, c.nCount); });
        EXPECT_EQ(values(shared), c.expected) << "shared " << c.iIndex << "," << c.nCount;
        EXPECT_EQ(values(original), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(nWarnings, 0) << "erasing a shared array rebuilds it without a clone warning";
    }
}

TEST(Array, SharedResizeAndClearCopyOnlyWhatStays)
{
    IntArray a;
    for (int i = 1; i <= 3; ++i)
        a.push_back(i * 10);
    IntArray b = a;
    int nWarnings = countWarnings("Lazy way for array clone", [&] { b.resize(5); });
    EXPECT_EQ(nWarnings, 0);
    ASSERT_EQ(b.size(), 5);
    EXPECT_EQ((std::vector<int>{b[0], b[1], b[2]}), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(a.size(), 3);
    EXPECT_EQ(a.referenceCount(), 1);

    IntArray c = a;
    c.resize(0);
    EXPECT_EQ(c.referenceCount(), 0) << "a shared array resized to 0 holds no block";
    EXPECT_EQ(a.size(), 3);
    IntArray d = a;
    d.clear();
    EXPECT_EQ(d.referenceCount(), 0);
    EXPECT_EQ(a.size(), 3);

    IntArray empty;
    empty.clear();
    empty.resize(0);
    EXPECT_EQ(empty.referenceCount(), 0) << "no block for an array never written";
    EXPECT_EQ(empty.data(), nullptr);
}

TEST(Array, InsertAndRemoveObjectsKeepLifetimes)
{
    const int nLiveBefore = chTracked::s_nLive;
    {
        TrackedArray a;
        for (int i = 0; i < 3; ++i)
            a.push_back(chTracked(i));
        chTracked src[2] = {chTracked(7), chTracked(8)};
        box(a)->insertAt(1, src, 2);
        std::vector<int> v;
        for (int i = 0; i < a.size(); ++i)
            v.push_back(a[i].m_nValue);
        EXPECT_EQ(v, (std::vector<int>{0, 7, 8, 1, 2}));
        EXPECT_EQ(chTracked::s_nLive, nLiveBefore + 5 + 2);

        box(a)->removeAt(1, 2);
        EXPECT_EQ(a.size(), 3);
        EXPECT_EQ(a[1].m_nValue, 1);
        EXPECT_EQ(chTracked::s_nLive, nLiveBefore + 3 + 2);

        a.resize(0);
        EXPECT_EQ(chTracked::s_nLive, nLiveBefore + 2);
        EXPECT_EQ(capacity(a), 8);
    }
    EXPECT_EQ(chTracked::s_nLive, nLiveBefore);
}

TEST(Array, CopyDataOverwritesThePrefix)
{
    chObjArray_stack<int, true, 4> a;
    for (int i = 0; i < 5; ++i)
        a.push_back(i);
    const int src[2] = {40, 41};
    box(a)->copyData(src, 2);
    EXPECT_EQ(values(a), (std::vector<int>{40, 41, 2, 3, 4}));
    chObjArray_stack<int, true, 4> b;
    box(b)->copyData(src, 2);
    EXPECT_EQ(values(b), (std::vector<int>{40, 41}));
}

// A byte count beyond the signed 32-bit range is refused with a warning and
// leaves the array as it was, instead of wrapping into a small buffer.
TEST(Array, ByteCountOverflowIsRefused)
{
    IntArray ints;
    ints.push_back(1);
    int nWarnings = countWarnings("refused", [&] { ints.resize(0x20000000); }); // 2^31 bytes
    EXPECT_EQ(nWarnings, 1);
    EXPECT_EQ(values(ints), (std::vector<int>{1}));

    ByteArray b = bytes({1, 2});
    countWarnings("refused", [&] { b.resize(INT_MAX); }); // capacity rounding passes INT_MAX
    EXPECT_EQ(b.size(), 2);

    countWarnings("refused", [&] { box(b)->insertAt(1, NULL, INT_MAX - 1); });
    EXPECT_EQ(values(b), (std::vector<int>{1, 2}));

    chObjArray_stack<long long, false, 4> big;
    countWarnings("refused", [&] { big.resize(INT_MAX / 8 + 1); });
    EXPECT_EQ(big.size(), 0);
    EXPECT_EQ(big.alloc_push_back() != nullptr, true) << "the array still works afterwards";

    chSimpleArray<int> tooBig(0x20000000);
    EXPECT_EQ(tooBig.size(), 0);
}

TEST(SimpleArray, FixedSizeBuffer)
{
    chSimpleArray<unsigned char> a(10);
    EXPECT_EQ(a.size(), 10);
    for (int i = 0; i < a.size(); ++i)
        a.data()[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(a.data()[9], 9);
    chSimpleArray<unsigned char> empty;
    EXPECT_EQ(empty.size(), 0);
}
