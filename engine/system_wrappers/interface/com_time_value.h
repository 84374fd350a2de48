// Seconds-and-microseconds time value: the timeout and timer type of the
// system wrappers.
#pragma once

#include <sys/time.h>

#include "sysbase_export.h"

class SYSBASE_API ComTimeValueType
{
public:
    ComTimeValueType() = default;
    ComTimeValueType(long long sec, long long usec) : m_Sec(sec), m_Usec(usec) { Normalize(); }
    explicit ComTimeValueType(const timeval& tv);

    void Set(long long sec, long long usec)
    {
        m_Sec = sec;
        m_Usec = usec;
        Normalize();
    }
    void Set(const timeval& tv);

    long long GetSec() const { return m_Sec; }
    long long GetUsec() const { return m_Usec; }

    // Wall-clock time of day, microsecond resolution.
    static ComTimeValueType GetTimeOfDay();
    // Monotonic time since an arbitrary start; what timers and deadlines use,
    // so that a change of the system time neither fires nor stalls them.
    static ComTimeValueType GetMonotonicTime();

    // Microseconds within one second, of the seconds' sign.
    void Normalize()
    {
        if (m_Usec >= 0 && m_Usec < 1000000 && m_Sec >= 0)
            return; // already so: the common case, kept inline for the timer paths
        NormalizeSlow();
    }

    ComTimeValueType& operator+=(const ComTimeValueType& other)
    {
        Set(m_Sec + other.m_Sec, m_Usec + other.m_Usec);
        return *this;
    }

    static const ComTimeValueType s_tvZero;
    static const ComTimeValueType s_tvMax;

private:
    void NormalizeSlow();

    long long m_Sec = 0;
    long long m_Usec = 0;
};

inline ComTimeValueType operator+(const ComTimeValueType& a, const ComTimeValueType& b)
{
    return ComTimeValueType(a.GetSec() + b.GetSec(), a.GetUsec() + b.GetUsec());
}
inline ComTimeValueType operator-(const ComTimeValueType& a, const ComTimeValueType& b)
{
    return ComTimeValueType(a.GetSec() - b.GetSec(), a.GetUsec() - b.GetUsec());
}
inline bool operator>(const ComTimeValueType& a, const ComTimeValueType& b)
{
    return a.GetSec() > b.GetSec() || (a.GetSec() == b.GetSec() && a.GetUsec() > b.GetUsec());
}
inline bool operator>=(const ComTimeValueType& a, const ComTimeValueType& b)
{
    return a.GetSec() > b.GetSec() || (a.GetSec() == b.GetSec() && a.GetUsec() >= b.GetUsec());
}
inline bool operator<=(const ComTimeValueType& a, const ComTimeValueType& b)
{
    return b >= a;
}
inline bool operator==(const ComTimeValueType& a, const ComTimeValueType& b)
{
    return a.GetSec() == b.GetSec() && a.GetUsec() == b.GetUsec();
}
