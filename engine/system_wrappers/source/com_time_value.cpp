#include "com_time_value.h"

#include <time.h>

const ComTimeValueType ComTimeValueType::s_tvZero(0, 0);
const ComTimeValueType ComTimeValueType::s_tvMax(2147483647LL, 999999LL);

ComTimeValueType::ComTimeValueType(long long sec, long long usec) : m_Sec(sec), m_Usec(usec)
{
    Normalize();
}

ComTimeValueType::ComTimeValueType(const timeval& tv) : m_Sec(tv.tv_sec), m_Usec(tv.tv_usec)
{
    Normalize();
}

void ComTimeValueType::Set(long long sec, long long usec)
{
    m_Sec = sec;
    m_Usec = usec;
    Normalize();
}

void ComTimeValueType::Set(const timeval& tv)
{
    Set(tv.tv_sec, tv.tv_usec);
}

ComTimeValueType ComTimeValueType::GetTimeOfDay()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return ComTimeValueType(tv);
}

ComTimeValueType ComTimeValueType::GetMonotonicTime()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ComTimeValueType(ts.tv_sec, ts.tv_nsec / 1000);
}

void ComTimeValueType::Normalize()
{
    const long long one = 1000000;
    if (m_Usec >= one)
    {
        m_Sec += m_Usec / one;
        m_Usec %= one;
    }
    else if (m_Usec <= -one)
    {
        m_Sec -= (-m_Usec) / one;
        m_Usec = -((-m_Usec) % one);
    }
    if (m_Sec > 0 && m_Usec < 0)
    {
        m_Sec -= 1;
        m_Usec += one;
    }
    else if (m_Sec < 0 && m_Usec > 0)
    {
        m_Sec += 1;
        m_Usec -= one;
    }
}

ComTimeValueType& ComTimeValueType::operator+=(const ComTimeValueType& other)
{
    Set(m_Sec + other.m_Sec, m_Usec + other.m_Usec);
    return *this;
}

ComTimeValueType operator+(const ComTimeValueType& a, const ComTimeValueType& b)
{
    return ComTimeValueType(a.GetSec() + b.GetSec(), a.GetUsec() + b.GetUsec());
}

ComTimeValueType operator-(const ComTimeValueType& a, const ComTimeValueType& b)
{
    return ComTimeValueType(a.GetSec() - b.GetSec(), a.GetUsec() - b.GetUsec());
}

bool operator>(const ComTimeValueType& a, const ComTimeValueType& b)
{
    return a.GetSec() > b.GetSec() || (a.GetSec() == b.GetSec() && a.GetUsec() > b.GetUsec());
}

bool operator>=(const ComTimeValueType& a, const ComTimeValueType& b)
{
    return a.GetSec() > b.GetSec() || (a.GetSec() == b.GetSec() && a.GetUsec() >= b.GetUsec());
}

bool operator<=(const ComTimeValueType& a, const ComTimeValueType& b)
{
    return b >= a;
}

bool operator==(const ComTimeValueType& a, const ComTimeValueType& b)
{
    return a.GetSec() == b.GetSec() && a.GetUsec() == b.GetUsec();
}
