#pragma once
// Plain records shared by the platform layer and the portable base classes.

// A point of the boot clock: whole seconds and the microseconds within that
// second. The constructor and the arithmetic keep the microseconds in
// 0..999999.
class chTick
{
public:
    chTick() : m_nSeconds(0), m_nMicroseconds(0) {}
    chTick(int nSeconds, int nMicroseconds);

    bool operator<(const chTick& other) const
    {
        return m_nSeconds != other.m_nSeconds ? m_nSeconds < other.m_nSeconds
                                              : m_nMicroseconds < other.m_nMicroseconds;
    }
    bool operator>(const chTick& other) const { return other < *this; }
    chTick operator+(const chTick& other) const
    {
        return chTick(m_nSeconds + other.m_nSeconds, m_nMicroseconds + other.m_nMicroseconds);
    }
    chTick operator-(const chTick& other) const
    {
        return chTick(m_nSeconds - other.m_nSeconds, m_nMicroseconds - other.m_nMicroseconds);
    }
    chTick& operator+=(const chTick& other) { return *this = *this + other; }

    int m_nSeconds;
    int m_nMicroseconds;
};

// The error record of the library; nothing throws it.
class chException
{
public:
    chException() : m_nCode(0) {}
    ~chException() {}
    int m_nCode;
};
