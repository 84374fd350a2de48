#pragma once
// A line being built for the trace: printf-style pieces appended into a
// buffer on the stack, spilling to the heap only for long lines.
#include <cstdarg>
#include <string>
#include "_chString.h"

class chTraceText
{
public:
    chTraceText() : m_nLength(0) { m_aStack[0] = 0; }
    chTraceText(const chTraceText&) = delete;
    chTraceText& operator=(const chTraceText&) = delete;

    void appendV(const char* lpszFormat, va_list args);
    void appendF(const char* lpszFormat, ...) __attribute__((format(printf, 2, 3)));
    void append(const char* lpszText, int nLength);
    void append(const chConstStringT<char>& strText) { append(strText.c_ptr(), strText.length()); }

    const char* data() const { return m_strHeap.empty() ? m_aStack : m_strHeap.data(); }
    int length() const { return m_nLength; }
    // The range form: a line may carry a peer's bytes, a zero at its end included.
    chConstStringT<char> view() const { return chConstStringT<char>(data(), data() + m_nLength); }

private:
    char m_aStack[512];
    std::string m_strHeap;
    int m_nLength;
};
