#pragma once
// The library's own functions for 16-bit (unsigned short) texts, under the C
// names; the conversions the C library would offer for them stop the process.
#include <cstdarg>

int wcslen(const unsigned short* lpszText);
unsigned short* wcscpy(unsigned short* dst, const unsigned short* src);
unsigned short* wcsncpy(unsigned short* dst, const unsigned short* src, int n);
unsigned short* wcscat(unsigned short* dst, const unsigned short* src);
int wcscmp(const unsigned short* s1, const unsigned short* s2);
int wcscasecmp(const unsigned short* s1, const unsigned short* s2);
int wcsncmp(const unsigned short* s1, const unsigned short* s2, int n);
int wcsncasecmp(const unsigned short* s1, const unsigned short* s2, int n);

[[noreturn]] int vswprintf(unsigned short* buf, int nSize, const unsigned short* lpszFormat, va_list args);
[[noreturn]] int x_swscanf(const unsigned short* lpszText, const unsigned short* lpszFormat, ...);
[[noreturn]] int wcstombs(char* dst, const unsigned short* src, int n);
[[noreturn]] int mbstowcs(unsigned short* dst, const char* src, int n);
[[noreturn]] int x_mbtowc(unsigned short* dst, const char* src, int n);
[[noreturn]] long x_wcstol(const unsigned short* lpszText, unsigned short** ppEnd, int ibase);
[[noreturn]] double x_wcstod(const unsigned short* lpszText, unsigned short** ppEnd);
