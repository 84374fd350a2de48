// Seconds-and-microseconds time value: the timeout and timer type of the
// system wrappers.
#pragma once

#include <sys/time.h>

#include "sysbase_export.h"

class SYSBASE_API ComTimeValueType
{
public:
    ComTimeValueType() = default;
    ComTimeValueType(long long sec, long long usec);
    explicit ComTimeValueType(const timeval& tv);

    void Set(long long sec, long long usec);
    void Set(const timeval& tv);

    long long GetSec() const { return m_Sec; }
    long long GetUsec() const { return m_Usec; }

    // Wall-clock time of day, microsecond resolution.
    static ComTimeValueType GetTimeOfDay();
    // Monotonic time since an arbitrary start; what timers and deadlines use,
    // so that a change of the system time neither fires nor stalls them.
    static ComTimeValueType GetMonotonicTime();

    void Normalize();

    ComTimeValueType& operator+=(const ComTimeValueType& other);

    static const ComTimeValueType s_tvZero;
    static const ComTimeValueType s_tvMax;

private:
    long long m_Sec = 0;
    long long m_Usec = 0;
};

SYSBASE_API ComTimeValueType operator+(const ComTimeValueType& a, const ComTimeValueType& b);
SYSBASE_API ComTimeValueType operator-(const ComTimeValueType& a, const ComTimeValueType& b);
SYSBASE_API bool operator>(const ComTimeValueType& a, const ComTimeValueType& b);
SYSBASE_API bool operator>=(const ComTimeValueType& a, const ComTimeValueType& b);
SYSBASE_API bool operator<=(const ComTimeValueType& a, const ComTimeValueType& b);
SYSBASE_API bool operator==(const ComTimeValueType& a, const ComTimeValueType& b);
