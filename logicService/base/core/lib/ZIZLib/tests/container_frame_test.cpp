// Frames and self-relative pointers: the reference frame's states, the
// polymorphic frame's shared object, and share_pointer distances.
#include <gtest/gtest.h>

#include <cstring>

#include "_chFrame.h"
#include "_chList.h"
#include "container_test_util.h"

namespace
{
typedef list_data_box<chNodeAlloc_dynamic<list_node_pointer<chTracked>, 16>> TrackedBox;
typedef reference_list_frame<TrackedBox, true> Frame;

int s_nDerivedDestroyed = 0;

struct Shape
{
    virtual ~Shape() {}
    int m_nValue = 0;
};
struct Other
{
    virtual ~Other() {}
    long m_nPad = 1;
};
// Shape is not the first base, so the frame must find the Shape part itself.
struct Circle : Other, Shape
{
    ~Circle() override { ++s_nDerivedDestroyed; }
    int m_nRadius = 3;
};
struct Square : Shape
{
};
} // namespace

TEST(ReferenceFrame, StatesAndCounts)
{
    Frame a;
    EXPECT_EQ(a.referenceCount(), 0);
    EXPECT_EQ(a.const_pointer(), nullptr);
    EXPECT_EQ(a.release_frame(), nullptr);
    Frame empty(a);
    EXPECT_EQ(empty.referenceCount(), 0) << "copying an empty frame creates no block";

    TrackedBox* pBox = a.data();
    ASSERT_NE(pBox, nullptr);
    EXPECT_EQ(pBox->size(), 0);
    EXPECT_EQ(a.referenceCount(), 1);
    EXPECT_EQ(a.data(), pBox) << "an own block is written in place";
    a = a;
    EXPECT_EQ(a.referenceCount(), 1);

    pBox->insert_node(pBox->end_node(), 0)->value() = chTracked(5);
    Frame b(a);
    EXPECT_EQ(a.referenceCount(), 2);
    b = a;
    EXPECT_EQ(a.referenceCount(), 2) << "assigning a holder of the same block";
    TrackedBox* pOwn = b.data();
    EXPECT_NE(pOwn, pBox);
    EXPECT_EQ(a.referenceCount(), 1);
    EXPECT_EQ(b.referenceCount(), 1);
    EXPECT_TRUE(*pOwn == *a.const_pointer());

    Frame c(a);
    EXPECT_EQ(c.release_frame(), pBox) << "the block lives on for the other holder";
    EXPECT_EQ(a.release_frame(), nullptr) << "the last holder destroyed it";
}

TEST(ReferenceFrame, ListFramePositionsFollowTheClone)
{
    Frame a;
    a.insert_node(NULL)->value() = chTracked(1);
    a.insert_node(NULL)->value() = chTracked(2);
    a.insert_node(NULL)->value() = chTracked(3);
    Frame b(a);
    list_node_pointer<chTracked>* pThird =
        TrackedBox::next_node(TrackedBox::next_node(b.const_pointer()->begin_node()));
    list_node_pointer<chTracked>* pMapped = nullptr;
    int nWarnings =
        countWarnings("Lazy way for list clone", [&] { pMapped = b.clone_node_on_write(pThird); });
    EXPECT_EQ(nWarnings, 1);
    EXPECT_NE(pMapped, pThird);
    EXPECT_EQ(pMapped->value().m_nValue, 3);
    EXPECT_EQ(b.const_pointer()->tail_node(), pMapped);
    EXPECT_EQ(a.referenceCount(), 1);

    Frame c(a);
    list_node_pointer<chTracked>* pBefore = c.erase_node(c.const_pointer()->begin_node());
    EXPECT_EQ(pBefore, c.const_pointer()->end_node()) << "erasing the first gives the new root";
    EXPECT_EQ(c.const_pointer()->size(), 2);
    EXPECT_EQ(a.const_pointer()->size(), 3);

    Frame d(a);
    d.clear();
    EXPECT_EQ(d.referenceCount(), 0) << "clearing a shared list lets go of it";
    a.clear();
    EXPECT_EQ(a.referenceCount(), 1) << "clearing an own list keeps an empty block";
    Frame none;
    EXPECT_EQ(none.erase_node(NULL), nullptr);
    EXPECT_EQ(none.clone_node_on_write(NULL), nullptr);
}

TEST(PolymorphicFrame, SharedObjectDestroyedOnceThroughItsRealClass)
{
    s_nDerivedDestroyed = 0;
    {
        polymorphic_frame<Shape> a, b;
        EXPECT_FALSE(a.hasData());
        EXPECT_TRUE(a == b);
        Circle& circle = a.create<Circle>();
        circle.m_nValue = 7;
        EXPECT_EQ(a.referenceCount(), 1);
        EXPECT_EQ(a.pointer(), static_cast<Shape*>(&circle));
        EXPECT_EQ(a.pointer<Square>(), nullptr);
        EXPECT_EQ(a.pointer<Circle>(), &circle);

        b = a;
        b->m_nValue = 8;
        EXPECT_EQ(a.data().m_nValue, 8) << "one object seen through every holder";
        EXPECT_EQ(b.data<Circle>().m_nRadius, 3);
        EXPECT_TRUE(a == b);
        EXPECT_EQ(b.referenceCount(), 2);
        EXPECT_EQ(b.setNull(), static_cast<Shape*>(&circle));
        EXPECT_EQ(s_nDerivedDestroyed, 0);

        polymorphic_frame<Shape> c;
        c.data().m_nValue = 1; // creates a Shape
        EXPECT_EQ(c.pointer<Circle>(), nullptr);
    }
    EXPECT_EQ(s_nDerivedDestroyed, 1);
}

TEST(SharePointer, DistancesNameTheSameTargetFromAnywhere)
{
    share_pointer none(NULL);
    EXPECT_FALSE(none.hasData());
    EXPECT_EQ(none.pointer(), nullptr);

    struct Record
    {
        int nTarget;
        share_pointer first;
        share_pointer second;
    };
    alignas(8) unsigned char block[2][sizeof(Record)];
    Record* pRecord = new (block[0]) Record{42, share_pointer(NULL), share_pointer(NULL)};
    pRecord->first.setPointer(&pRecord->nTarget);
    pRecord->second = pRecord->first;
    EXPECT_EQ(pRecord->second.pointer(), &pRecord->nTarget);
    EXPECT_TRUE(pRecord->first == pRecord->second);
    EXPECT_EQ(pRecord->second.data<int>(), 42);

    memcpy(block[1], block[0], sizeof(Record)); // the record moved as a whole
    Record* pMoved = reinterpret_cast<Record*>(block[1]);
    EXPECT_EQ(pMoved->first.pointer(), &pMoved->nTarget);

    share_data<int> typed;
    EXPECT_EQ(typed.data(), nullptr);
    typed.setPointer(&pRecord->nTarget);
    EXPECT_EQ(*typed.data(), 42);
}
