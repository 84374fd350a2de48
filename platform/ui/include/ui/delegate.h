#pragma once
// Delegates that may go before their callers. A delegate interface derives
// from ui::Delegate and its caller holds it in a ui::DelegatePtr, which reads
// null from the moment the delegate's interface is destroyed: a view that
// outlives its delegate finds no delegate instead of calling into a destroyed
// object. Main thread only, like the views and controllers that use them.
//
// Not QPointer, although most delegates are QObjects: a QPointer is cleared
// only in ~QObject, after ~QWidget has deleted the widget's children, and the
// children are most often the very callers (a view's button, a field). The
// life token here ends with the interface's own destructor, which runs before
// the QObject and QWidget parts of the delegate go.
#include <memory>
#include <type_traits>

namespace ui
{
class Delegate
{
public:
    Delegate() = default;
    // A copy is another delegate with a life of its own.
    Delegate(const Delegate&) {}
    Delegate& operator=(const Delegate&) { return *this; }

protected:
    ~Delegate() = default;

private:
    template <class T> friend class DelegatePtr;
    std::shared_ptr<const char> m_life = std::make_shared<const char>('\0');
};

template <class T> class DelegatePtr
{
public:
    DelegatePtr() = default;
    DelegatePtr(T* delegate) { reset(delegate); }
    DelegatePtr& operator=(T* delegate)
    {
        reset(delegate);
        return *this;
    }

    void reset(T* delegate = nullptr)
    {
        static_assert(std::is_base_of_v<Delegate, T>,
                      "a guarded delegate's interface derives from ui::Delegate");
        m_delegate = delegate;
        m_life = delegate ? static_cast<const Delegate*>(delegate)->m_life : std::weak_ptr<const char>();
    }
    // The delegate, or null when none was set or it has been destroyed.
    T* get() const { return m_life.expired() ? nullptr : m_delegate; }
    explicit operator bool() const { return get() != nullptr; }
    // Only after a check (if (d) d->...): a destroyed delegate reads null.
    T* operator->() const { return get(); }

private:
    T* m_delegate = nullptr;
    std::weak_ptr<const char> m_life;
};
} // namespace ui
