#pragma once
// A short text kept inside its own object, with no heap use.
#include <cstring>
#include "_chString.h"

template <class T, int maxLen> class chTextT
{
public:
    chTextT() { clear(); }
    void clear()
    {
        m_nLength = 0;
        m_szText[0] = 0;
    }
    bool empty() const { return m_nLength == 0; }
    const T* c_str() const { return m_szText; }
    int length() const { return m_nLength; }

    chTextT& operator<<(const chConstStringT<T>& str)
    {
        int nCount = str.length();
        if (nCount <= 0)
            return *this;
        chASSERT_AT(szStringHeader, m_nLength + nCount < maxLen);
        memcpy(m_szText + m_nLength, str.c_ptr(), (size_t)nCount * sizeof(T));
        m_nLength += nCount;
        m_szText[m_nLength] = 0;
        return *this;
    }
    chTextT& operator=(const chConstStringT<T>& str)
    {
        clear();
        return *this << str;
    }

    int m_nLength;
    T m_szText[maxLen];
};
