#include "xMisc.h"
#include "_chStringChar.h"

#define szMiscSource "logicService/base/core/lib/ZIZLib/xInc/xMisc"

int wcslen(const unsigned short* lpszText)
{
    int n = 0;
    while (lpszText[n])
        ++n;
    return n;
}

unsigned short* wcscpy(unsigned short* dst, const unsigned short* src)
{
    unsigned short* p = dst;
    while ((*p++ = *src++) != 0)
    {
    }
    return dst;
}

unsigned short* wcsncpy(unsigned short* dst, const unsigned short* src, int n)
{
    int i = 0;
    for (; i < n && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

unsigned short* wcscat(unsigned short* dst, const unsigned short* src)
{
    wcscpy(dst + wcslen(dst), src);
    return dst;
}

namespace
{
template <bool bNoCase> int compare16(const unsigned short* s1, const unsigned short* s2, int n)
{
    for (int i = 0; n < 0 || i < n; ++i)
    {
        int c1 = bNoCase ? chUpper(s1[i]) : s1[i];
        int c2 = bNoCase ? chUpper(s2[i]) : s2[i];
        if (c1 != c2 || c1 == 0)
            return c1 - c2;
    }
    return 0;
}
} // namespace

int wcscmp(const unsigned short* s1, const unsigned short* s2)
{
    return compare16<false>(s1, s2, -1);
}

int wcscasecmp(const unsigned short* s1, const unsigned short* s2)
{
    return compare16<true>(s1, s2, -1);
}

int wcsncmp(const unsigned short* s1, const unsigned short* s2, int n)
{
    return n <= 0 ? 0 : compare16<false>(s1, s2, n);
}

int wcsncasecmp(const unsigned short* s1, const unsigned short* s2, int n)
{
    return n <= 0 ? 0 : compare16<true>(s1, s2, n);
}

#define UNSUPPORTED(name) zizErrorMessage(szMiscSource, __LINE__, "DO NOT SUPPORT UNICODE METH: %s ", name)

int vswprintf(unsigned short*, int, const unsigned short*, va_list)
{
    UNSUPPORTED("vswprintf");
}
int x_swscanf(const unsigned short*, const unsigned short*, ...)
{
    UNSUPPORTED("x_swscanf");
}
int wcstombs(char*, const unsigned short*, int)
{
    UNSUPPORTED("wcstombs");
}
int mbstowcs(unsigned short*, const char*, int)
{
    UNSUPPORTED("mbstowcs");
}
int x_mbtowc(unsigned short*, const char*, int)
{
    UNSUPPORTED("x_mbtowc");
}
long x_wcstol(const unsigned short*, unsigned short**, int)
{
    UNSUPPORTED("x_wcstol");
}
double x_wcstod(const unsigned short*, unsigned short**)
{
    UNSUPPORTED("x_wcstod");
}
