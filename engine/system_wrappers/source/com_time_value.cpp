#include "com_time_value.h"

#include <time.h>

const ComTimeValueType ComTimeValueType::s_tvZero(0, 0);
const ComTimeValueType ComTimeValueType::s_tvMax(2147483647LL, 999999LL);

ComTimeValueType::ComTimeValueType(const timeval& tv) : m_Sec(tv.tv_sec), m_Usec(tv.tv_usec)
{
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

void ComTimeValueType::NormalizeSlow()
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
