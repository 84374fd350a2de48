#pragma once
// A terminated copy of a path view for the system calls of the file and path
// functions: in a local buffer when short, else on the heap. A path with a
// zero byte inside would name another file than it shows: get() answers null
// for it, and the caller reports failure.

#include "_chString.h"

#include <string.h>

class chPathText
{
public:
    explicit chPathText(const chConstStringT<char>& strPath) : m_lpszPath(NULL)
    {
        const int nLength = strPath.length();
        const char* p = strPath.c_ptr();
        if (nLength > 0 && memchr(p, '\0', nLength) != NULL)
        {
            return;
        }
        if (nLength < (int)sizeof(m_szBuffer))
        {
            memcpy(m_szBuffer, p, nLength);
            m_szBuffer[nLength] = '\0';
            m_lpszPath = m_szBuffer;
        }
        else
        {
            m_strCopy = chReferenceStringT<char>(p, nLength);
            m_lpszPath = m_strCopy.c_str();
        }
    }
    const char* get() const { return m_lpszPath; }

private:
    chPathText(const chPathText&) = delete;
    chPathText& operator=(const chPathText&) = delete;

    char m_szBuffer[256];
    chReferenceStringT<char> m_strCopy;
    const char* m_lpszPath;
};
