#include "com_text_format.h"

#include <cstdarg>
#include <cstdio>

const char* CMyTextFormat::GetContent(unsigned int& length) const
{
    length = m_Length;
    return m_Buffer;
}

CMyTextFormat& CMyTextFormat::Append(const char* format, ...)
{
    if (m_Length >= kMaxLength)
    {
        m_Length = kMaxLength;
        m_Buffer[m_Length] = '\0';
        return *this;
    }
    const unsigned int room = kMaxLength - m_Length;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(m_Buffer + m_Length, room, format, args);
    va_end(args);
    if (n >= 0 && static_cast<unsigned int>(n) < room)
        m_Length += static_cast<unsigned int>(n);
    else
        m_Length = kMaxLength; // cut at the end of the room: the text is full
    m_Buffer[m_Length] = '\0';
    return *this;
}

CMyTextFormat& CMyTextFormat::operator<<(const char* value)
{
    if (value == nullptr)
        return *this << static_cast<const void*>(nullptr);
    return Append("%s", value);
}

CMyTextFormat& CMyTextFormat::operator<<(const void* value)
{
    // glibc prints a null pointer as "(nil)"; the log lines show "0x0".
    if (value == nullptr)
        return Append("%s", "0x0");
    return Append("%p", value);
}

CMyTextFormat& CMyTextFormat::operator<<(char value)
{
    if (value >= 32 && value <= 126)
        return Append("%c", value);
    return *this << static_cast<int>(value);
}

CMyTextFormat& CMyTextFormat::operator<<(int value)
{
    return *this << static_cast<long>(value);
}

CMyTextFormat& CMyTextFormat::operator<<(unsigned short value)
{
    return *this << static_cast<unsigned int>(value);
}

CMyTextFormat& CMyTextFormat::operator<<(unsigned int value)
{
    return *this << static_cast<unsigned long>(value);
}

CMyTextFormat& CMyTextFormat::operator<<(long value)
{
    return Append("%ld", value);
}

CMyTextFormat& CMyTextFormat::operator<<(unsigned long value)
{
    return Append("%lu", value);
}

CMyTextFormat& CMyTextFormat::operator<<(long long value)
{
    return Append("%lld", value);
}

CMyTextFormat& CMyTextFormat::operator<<(unsigned long long value)
{
    return Append("%llu", value);
}

CMyTextFormat& CMyTextFormat::operator<<(double value)
{
    return Append("%f", value);
}
