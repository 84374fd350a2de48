// A 32-bit counter with atomic read-modify-write operations and a full barrier.
// Assignment and Value() are plain stores and reads.
#pragma once

#include <stdint.h>

#include "sysbase_export.h"

namespace webrtc
{

class Atomic32Impl;

class SYSBASE_API Atomic32Wrapper
{
public:
    explicit Atomic32Wrapper(int32_t initial_value = 0);
    ~Atomic32Wrapper();
    Atomic32Wrapper(const Atomic32Wrapper&) = delete;

    int32_t operator++();
    int32_t operator--();
    int32_t operator+=(int32_t value);
    int32_t operator-=(int32_t value);

    Atomic32Wrapper& operator=(const Atomic32Wrapper& rhs);
    Atomic32Wrapper& operator=(int32_t rhs);

    // Sets the value to new_value when it equals compare_value; true when it did.
    bool CompareExchange(int32_t new_value, int32_t compare_value);
    int32_t Value() const;

private:
    Atomic32Impl* impl_;
};

} // namespace webrtc
