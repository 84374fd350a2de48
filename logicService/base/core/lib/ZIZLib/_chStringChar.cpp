#include "_chStringChar.h"

#include <climits>
#include <cstdio>
#include <cstring>

template <> int chStrlen<char>(const char* lpszText)
{
    chASSERT_AT(szStringHeader, lpszText != NULL);
    return (int)strlen(lpszText);
}

template <> int chStrlen<unsigned short>(const unsigned short* lpszText)
{
    chASSERT_AT(szStringHeader, lpszText != NULL);
    return wcslen(lpszText);
}

template <> char* chStrcpy<char>(char* lpszDes, const char* lpszSrc)
{
    chASSERT_AT(szStringHeader, lpszSrc != NULL && lpszDes != NULL);
    if (lpszDes != lpszSrc)
        memmove(lpszDes, lpszSrc, strlen(lpszSrc) + 1);
    return lpszDes;
}

template <> char* chStrncpy<char>(char* lpszDes, const char* lpszSrc, int nCount)
{
    chASSERT_AT(szStringHeader, lpszSrc != NULL && lpszDes != NULL && nCount >= 0);
    if (lpszDes == lpszSrc || nCount < 1)
        return lpszDes;
    // memmove keeps an overlapping source (a part of the same buffer) intact.
    size_t nText = strnlen(lpszSrc, (size_t)nCount);
    memmove(lpszDes, lpszSrc, nText);
    memset(lpszDes + nText, 0, (size_t)nCount - nText + 1);
    return lpszDes;
}

int chVsprintf(char* buf, int nSize, const char* lpszFormat, va_list args)
{
    return vsnprintf(buf, nSize > 0 ? (size_t)nSize : 0, lpszFormat, args);
}

int chVsprintf(unsigned short* buf, int nSize, const unsigned short* lpszFormat, va_list args)
{
    return vswprintf(buf, nSize, lpszFormat, args);
}

int chSnprintf(char* buf, int nSize, const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    int nResult = chVsprintf(buf, nSize, lpszFormat, args);
    va_end(args);
    return nResult;
}

const char* chUTF8Inc(const char* p)
{
    unsigned char c = (unsigned char)*p;
    if (c == 0)
        return NULL;
    if (c < 0x80)
        return p + 1;
    if ((c & 0xE0) == 0xC0)
        return p[1] ? p + 2 : p + 1;
    if ((c & 0xF0) == 0xE0)
        return p[1] && p[2] ? p + 3 : p + 1;
    return NULL;
}

unsigned short chUTF8Word(const char*& p)
{
    const unsigned char* s = (const unsigned char*)p;
    if (s[0] == 0)
        return 0;
    if (s[0] < 0x80)
    {
        p += 1;
        return s[0];
    }
    if ((s[0] & 0xE0) == 0xC0 && s[1])
    {
        p += 2;
        return (unsigned short)((s[0] & 0x1F) << 6 | (s[1] & 0x3F));
    }
    if ((s[0] & 0xF0) == 0xE0 && s[1] && s[2])
    {
        p += 3;
        return (unsigned short)((s[0] & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F));
    }
    p += 1;
    return '?';
}

const char* chUTF8Dec(const char* pBegin, const char* p)
{
    while (p > pBegin)
    {
        --p;
        if (((unsigned char)*p & 0xC0) != 0x80)
            return p;
    }
    return NULL;
}
