// Stack text builder of the media libraries' log lines. Appends values in
// printf form and never holds more than 1,024 characters.
#pragma once

#include "sysbase_export.h"

class SYSBASE_API CMyTextFormat
{
public:
    enum
    {
        kMaxLength = 1024
    };

    CMyTextFormat() : m_Length(0) {}

    const char* GetContent(unsigned int& length) const;

    CMyTextFormat& operator<<(const char* value);
    CMyTextFormat& operator<<(const void* value);
    CMyTextFormat& operator<<(char value);
    CMyTextFormat& operator<<(int value);
    CMyTextFormat& operator<<(unsigned short value);
    CMyTextFormat& operator<<(unsigned int value);
    CMyTextFormat& operator<<(long value);
    CMyTextFormat& operator<<(unsigned long value);
    CMyTextFormat& operator<<(long long value);
    CMyTextFormat& operator<<(unsigned long long value);
    CMyTextFormat& operator<<(double value);

private:
    CMyTextFormat& Append(const char* format, ...) __attribute__((format(printf, 2, 3)));

    unsigned int m_Length;
    char m_Buffer[kMaxLength + 4];
};
