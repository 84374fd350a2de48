#include "ui/delegate.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>

namespace
{
class Listener : public ui::Delegate
{
public:
    virtual ~Listener() = default;
    virtual void tapped() = 0;
};

class CountingListener final : public Listener
{
public:
    void tapped() override { ++taps; }
    int taps = 0;
};

TEST(DelegatePtr, ReadsNullOnceTheDelegateIsDestroyed)
{
    ui::DelegatePtr<Listener> held;
    EXPECT_FALSE(held);
    auto listener = std::make_unique<CountingListener>();
    held = listener.get();
    ASSERT_TRUE(held);
    held->tapped();
    EXPECT_EQ(listener->taps, 1);
    listener.reset();
    EXPECT_FALSE(held);
    EXPECT_EQ(held.get(), nullptr);
    // A new delegate in the same place is taken only when it is set.
    CountingListener second;
    EXPECT_FALSE(held);
    held = &second;
    EXPECT_EQ(held.get(), &second);
    held.reset();
    EXPECT_FALSE(held);
}

TEST(DelegatePtr, ACopiedDelegateHasALifeOfItsOwn)
{
    auto original = std::make_unique<CountingListener>();
    auto copy = std::make_unique<CountingListener>(*original);
    ui::DelegatePtr<Listener> toOriginal(original.get());
    ui::DelegatePtr<Listener> toCopy(copy.get());
    original.reset();
    EXPECT_FALSE(toOriginal);
    EXPECT_EQ(toCopy.get(), copy.get());
    // Assignment keeps the target's own life.
    CountingListener assigned;
    ui::DelegatePtr<Listener> toAssigned(&assigned);
    assigned = *copy;
    copy.reset();
    EXPECT_EQ(toAssigned.get(), &assigned);
    EXPECT_FALSE(toCopy);
}

// The common shape: a widget is the delegate of its own children. While the
// widget goes, its children are deleted by ~QWidget, after the widget's own
// part is gone; a child that reports to its delegate then must find none.
class Child final : public QWidget
{
public:
    using QWidget::QWidget;
    ~Child() override
    {
        if (delegate)
            delegate->tapped();
        else
            ++*foundNone;
    }
    ui::DelegatePtr<Listener> delegate;
    int* foundNone = nullptr;
};

class Parent final : public QWidget, public Listener
{
public:
    explicit Parent(int* foundNone)
    {
        auto* child = new Child(this);
        child->delegate = this;
        child->foundNone = foundNone;
    }
    void tapped() override { ADD_FAILURE() << "called while it was being destroyed"; }
};

TEST(DelegatePtr, ChildrenDeletedWithTheirDelegateFindItGone)
{
    int foundNone = 0;
    delete new Parent(&foundNone);
    EXPECT_EQ(foundNone, 1);
}
} // namespace
