#include <atomic>

#include "os_atomic32.h"

namespace webrtc
{

class Atomic32Impl
{
public:
    explicit Atomic32Impl(int32_t value) : value_(value) {}
    std::atomic<int32_t> value_;
};

Atomic32Wrapper::Atomic32Wrapper(int32_t initial_value) : impl_(new Atomic32Impl(initial_value)) {}

Atomic32Wrapper::~Atomic32Wrapper()
{
    delete impl_;
}

int32_t Atomic32Wrapper::operator++()
{
    return impl_->value_.fetch_add(1, std::memory_order_seq_cst) + 1;
}

int32_t Atomic32Wrapper::operator--()
{
    return impl_->value_.fetch_sub(1, std::memory_order_seq_cst) - 1;
}

int32_t Atomic32Wrapper::operator+=(int32_t value)
{
    return impl_->value_.fetch_add(value, std::memory_order_seq_cst) + value;
}

int32_t Atomic32Wrapper::operator-=(int32_t value)
{
    return impl_->value_.fetch_sub(value, std::memory_order_seq_cst) - value;
}

Atomic32Wrapper& Atomic32Wrapper::operator=(const Atomic32Wrapper& rhs)
{
    impl_->value_.store(rhs.Value(), std::memory_order_relaxed);
    return *this;
}

Atomic32Wrapper& Atomic32Wrapper::operator=(int32_t rhs)
{
    impl_->value_.store(rhs, std::memory_order_relaxed);
    return *this;
}

bool Atomic32Wrapper::CompareExchange(int32_t new_value, int32_t compare_value)
{
    return impl_->value_.compare_exchange_strong(compare_value, new_value, std::memory_order_seq_cst);
}

int32_t Atomic32Wrapper::Value() const
{
    return impl_->value_.load(std::memory_order_relaxed);
}

} // namespace webrtc
