#pragma once
// Appends formatted pieces to a caller's buffer while the text is shorter
// than the buffer; a piece that does not fit is cut, so the text always ends
// terminated inside the buffer and everything after the first cut is dropped.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

class textOut
{
public:
    textOut(char* buffer, int size) : m_buffer(buffer), m_size(buffer != nullptr && size > 0 ? size_t(size) : 0)
    {
        if (m_size > 0)
            m_used = strnlen(m_buffer, m_size - 1);
    }
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        addV(format, args);
        va_end(args);
    }
    void addV(const char* format, va_list args)
    {
        if (m_used + 1 >= m_size)
            return;
        va_list copy;
        va_copy(copy, args);
        const int n = vsnprintf(m_buffer + m_used, m_size - m_used, format, copy);
        va_end(copy);
        if (n > 0)
            m_used = m_used + static_cast<size_t>(n) < m_size ? m_used + n : m_size - 1;
    }

    size_t length() const { return m_used; }

private:
    char* m_buffer;
    size_t m_size;
    size_t m_used = 0;
};
