#include "zizTraceText.h"

#include <cstdio>
#include <cstring>

void chTraceText::appendV(const char* lpszFormat, va_list args)
{
    if (m_strHeap.empty())
    {
        va_list copy;
        va_copy(copy, args);
        const size_t nRoom = sizeof(m_aStack) - (size_t)m_nLength;
        const int n = vsnprintf(m_aStack + m_nLength, nRoom, lpszFormat, copy);
        va_end(copy);
        if (n < 0)
            return;
        if ((size_t)n < nRoom)
        {
            m_nLength += n;
            return;
        }
        m_strHeap.assign(m_aStack, (size_t)m_nLength);
    }
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, lpszFormat, copy);
    va_end(copy);
    if (n <= 0)
        return;
    m_strHeap.resize((size_t)m_nLength + (size_t)n + 1);
    vsnprintf(m_strHeap.data() + m_nLength, (size_t)n + 1, lpszFormat, args);
    m_nLength += n;
    m_strHeap.resize((size_t)m_nLength);
}

void chTraceText::appendF(const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    appendV(lpszFormat, args);
    va_end(args);
}

void chTraceText::append(const char* lpszText, int nLength)
{
    if (nLength <= 0)
        return;
    if (m_strHeap.empty() && (size_t)(m_nLength + nLength) < sizeof(m_aStack))
    {
        memcpy(m_aStack + m_nLength, lpszText, (size_t)nLength);
        m_nLength += nLength;
        m_aStack[m_nLength] = 0;
        return;
    }
    if (m_strHeap.empty())
        m_strHeap.assign(m_aStack, (size_t)m_nLength);
    m_strHeap.append(lpszText, (size_t)nLength);
    m_nLength += nLength;
}
