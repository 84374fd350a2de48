#pragma once
// Character classes, case mapping, guarded C-text functions and UTF-8
// stepping: the lowest layer of the library's text handling.
#include <cstdarg>
#include <cstddef>
#include "zizReport.h"
#include "xMisc.h"

// The one static empty text (at least two zero bytes, so that it also reads
// as an empty 16-bit text). Every empty string and view points at it.
alignas(4) inline constexpr char szNULLText[4] = {0, 0, 0, 0};
inline constexpr const char* szNULL = szNULLText;

// A set of 7-bit codes; code 0 and bytes from 128 up never match. Everything
// is constexpr so that the global tables are ready before any static
// initialiser of another file uses them.
class chAssicTable
{
public:
    constexpr chAssicTable() : m_arrBits{0, 0, 0, 0} {}
    constexpr explicit chAssicTable(const char* lpszChars) : m_arrBits{0, 0, 0, 0} { setChar(lpszChars); }
    constexpr chAssicTable(const char* lpszPairs, int nPairs) : m_arrBits{0, 0, 0, 0}
    {
        for (int i = 0; i < nPairs; ++i)
            setChar(lpszPairs[2 * i], lpszPairs[2 * i + 1]);
    }
    constexpr chAssicTable(char chFrom, char chTo) : m_arrBits{0, 0, 0, 0} { setChar(chFrom, chTo); }
    template <class T> explicit chAssicTable(const T& str) requires requires
    {
        str.c_ptr();
        str.length();
    } : m_arrBits{0, 0, 0, 0}
    {
        const char* p = str.c_ptr();
        for (int i = 0; i < str.length(); ++i)
            setChar(p[i], p[i]);
    }

    constexpr void setChar(const char* lpszChars)
    {
        for (; *lpszChars; ++lpszChars)
            setChar(*lpszChars, *lpszChars);
    }
    constexpr void setChar(char chFrom, char chTo)
    {
        for (int c = (signed char)chFrom; c <= (signed char)chTo; ++c)
        {
            if (c >= 1 && c <= 127)
                m_arrBits[c >> 5] |= 1U << (c & 31);
        }
    }
    constexpr bool matched(char ch) const
    {
        int c = (signed char)ch;
        return c > 0 && (m_arrBits[c >> 5] & (1U << (c & 31))) != 0;
    }
    constexpr chAssicTable operator~() const
    {
        chAssicTable result;
        for (int i = 0; i < 4; ++i)
            result.m_arrBits[i] = ~m_arrBits[i];
        return result;
    }

    unsigned int m_arrBits[4];
};

inline constexpr chAssicTable tabDigit10('0', '9');
inline constexpr chAssicTable tabDigit16("09afAF", 3);
inline constexpr chAssicTable tabWhiteSpace(" \t\r\n");
inline constexpr chAssicTable tabPathSerator('/', '/');
inline constexpr chAssicTable tabAlphaAll("azAZ", 2);
inline constexpr chAssicTable tabAlphaLower('a', 'z');
inline constexpr chAssicTable tabAlphaUpper('A', 'Z');

inline bool chIsDigit(int c)
{
    return tabDigit10.matched((char)c);
}
inline bool chIsDigit16(char c)
{
    return tabDigit16.matched(c);
}
inline bool chIsWhiteSpace(int c)
{
    return tabWhiteSpace.matched((char)c);
}
inline bool chIsPathSerator(int c)
{
    return tabPathSerator.matched((char)c);
}
inline bool chIsAlpha(int c)
{
    return tabAlphaAll.matched((char)c);
}
inline int chUpper(int c)
{
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}
inline int chLower(int c)
{
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}
inline int chReverse(int c)
{
    return c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c);
}

#define szStringHeader "base/core/lib/ZIZLib/_chString"

template <class T> int chStrlen(const T* lpszText);
template <> int chStrlen<char>(const char* lpszText);
template <> int chStrlen<unsigned short>(const unsigned short* lpszText);

template <class T> T* chStrcpy(T* lpszDes, const T* lpszSrc);
template <> char* chStrcpy<char>(char* lpszDes, const char* lpszSrc);
// Copies at most nCount characters as strncpy does, then a terminator at
// lpszDes[nCount] (room for nCount + 1 characters).
template <class T> T* chStrncpy(T* lpszDes, const T* lpszSrc, int nCount);
template <> char* chStrncpy<char>(char* lpszDes, const char* lpszSrc, int nCount);

// vsnprintf: at most nSize characters including the terminator; returns the
// whole output's length (negative on an encoding error).
int chVsprintf(char* buf, int nSize, const char* lpszFormat, va_list args);
int chVsprintf(unsigned short* buf, int nSize, const unsigned short* lpszFormat, va_list args);

// Formatting into a caller's buffer is always bounded: by the array's size,
// or by the size the caller passes.
int chSnprintf(char* buf, int nSize, const char* lpszFormat, ...) __attribute__((format(printf, 3, 4)));
template <size_t N>
int chSprintf(char (&buf)[N], const char* lpszFormat, ...) __attribute__((format(printf, 2, 3)));
template <size_t N> int chSprintf(char (&buf)[N], const char* lpszFormat, ...)
{
    static_assert(N > 0 && N <= 0x7FFFFFFF);
    va_list args;
    va_start(args, lpszFormat);
    int nResult = chVsprintf(buf, (int)N, lpszFormat, args);
    va_end(args);
    return nResult;
}

// UTF-8 of at most three bytes per character. None of them steps past a
// terminator: a sequence that the terminator cuts short counts as one byte.
const char* chUTF8Inc(const char* p);
unsigned short chUTF8Word(const char*& p);
const char* chUTF8Dec(const char* pBegin, const char* p);
