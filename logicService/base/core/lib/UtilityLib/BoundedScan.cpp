#include "BoundedScan.h"

#include <cctype>
#include <cstring>

namespace
{
bool isSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

bool isDigitOfBase(char ch, int nBase)
{
    if (nBase == 8)
        return ch >= '0' && ch <= '7';
    if (nBase == 10)
        return ch >= '0' && ch <= '9';
    return isxdigit(static_cast<unsigned char>(ch)) != 0;
}

struct scanInput
{
    const char* p;
    const char* pEnd;
    bool atEnd() const { return p >= pEnd; }
    void skipSpace()
    {
        while (!atEnd() && isSpace(*p))
            ++p;
    }
};

// A character set of a "%[...]" conversion; the format position moves past
// its closing ']'. False when the set is not closed.
bool parseSet(const char*& f, const char* fEnd, bool (&aSet)[256])
{
    bool bNegate = false;
    if (f < fEnd && *f == '^')
    {
        bNegate = true;
        ++f;
    }
    bool aMember[256] = {};
    bool bFirst = true;
    while (f < fEnd && (*f != ']' || bFirst))
    {
        const unsigned char uFrom = static_cast<unsigned char>(*f);
        if (f + 2 < fEnd && f[1] == '-' && f[2] != ']')
        {
            const unsigned char uTo = static_cast<unsigned char>(f[2]);
            for (unsigned u = uFrom; u <= uTo; ++u)
                aMember[u] = true;
            f += 3;
        }
        else
        {
            aMember[uFrom] = true;
            ++f;
        }
        bFirst = false;
    }
    if (f >= fEnd)
        return false;
    ++f; // ']'
    for (int i = 0; i < 256; ++i)
        aSet[i] = aMember[i] != bNegate;
    aSet[0] = false;
    return true;
}

// Consumes an integer of the base (0: decimal, octal after 0, hexadecimal
// after 0x) up to nWidth characters; false when no digit was read.
bool skipInteger(scanInput& in, int nWidth, int nBase)
{
    const char* pLimit = in.pEnd - in.p > nWidth ? in.p + nWidth : in.pEnd;
    const char* q = in.p;
    if (q < pLimit && (*q == '+' || *q == '-'))
        ++q;
    if ((nBase == 0 || nBase == 16) && q + 1 < pLimit && q[0] == '0' && (q[1] == 'x' || q[1] == 'X') &&
        q + 2 < pLimit && isDigitOfBase(q[2], 16))
    {
        q += 2;
        nBase = 16;
    }
    else if (nBase == 0)
        nBase = (q < pLimit && *q == '0') ? 8 : 10;
    const char* pDigits = q;
    while (q < pLimit && isDigitOfBase(*q, nBase))
        ++q;
    if (q == pDigits)
        return false;
    in.p = q;
    return true;
}

// Consumes a floating-point number (digits, point, exponent, or inf/nan).
bool skipFloat(scanInput& in, int nWidth)
{
    const char* pLimit = in.pEnd - in.p > nWidth ? in.p + nWidth : in.pEnd;
    const char* q = in.p;
    if (q < pLimit && (*q == '+' || *q == '-'))
        ++q;
    for (const char* lpszWord : {"infinity", "inf", "nan"})
    {
        const int n = static_cast<int>(strlen(lpszWord));
        if (pLimit - q >= n && strncasecmp(q, lpszWord, n) == 0)
        {
            in.p = q + n;
            return true;
        }
    }
    int nDigits = 0;
    while (q < pLimit && isdigit(static_cast<unsigned char>(*q)))
        ++q, ++nDigits;
    if (q < pLimit && *q == '.')
    {
        ++q;
        while (q < pLimit && isdigit(static_cast<unsigned char>(*q)))
            ++q, ++nDigits;
    }
    if (nDigits == 0)
        return false;
    if (q < pLimit && (*q == 'e' || *q == 'E'))
    {
        const char* e = q + 1;
        if (e < pLimit && (*e == '+' || *e == '-'))
            ++e;
        if (e < pLimit && isdigit(static_cast<unsigned char>(*e)))
        {
            while (e < pLimit && isdigit(static_cast<unsigned char>(*e)))
                ++e;
            q = e;
        }
    }
    in.p = q;
    return true;
}
} // namespace

int boundedScanText(const char* lpszInput, int nInput, const chConstStringT<char>& strFormat,
                    chReferenceStringT<char>& strStored, int nMaxStored)
{
    strStored.clear();
    if (lpszInput == nullptr || nInput < 0 || nMaxStored < 1)
        return -1;
    const void* pNul = memchr(lpszInput, 0, static_cast<size_t>(nInput));
    scanInput in{lpszInput, pNul ? static_cast<const char*>(pNul) : lpszInput + nInput};

    const char* f = strFormat.c_ptr();
    const char* const fEnd = f + strFormat.length();

    // First pass: refuse formats this scanner does not take, before reading.
    int nStoring = 0;
    for (const char* g = f; g < fEnd; ++g)
    {
        if (*g != '%')
            continue;
        if (++g >= fEnd)
            return -1;
        if (*g == '%')
            continue;
        const bool bSuppress = *g == '*';
        if (bSuppress)
            ++g;
        while (g < fEnd && isdigit(static_cast<unsigned char>(*g)))
            ++g;
        while (g < fEnd && strchr("hlLjzt", *g))
            ++g;
        if (g >= fEnd)
            return -1;
        const char conv = *g;
        if (conv == '[')
        {
            ++g;
            bool aSet[256];
            if (!parseSet(g, fEnd, aSet))
                return -1;
            --g;
        }
        else if (!strchr("diuoxXpfFeEgGaAsc", conv))
            return -1; // %n and unknown conversions
        if (!bSuppress)
        {
            if (conv != 's' && conv != 'c' && conv != '[')
                return -1;
            if (++nStoring > 1)
                return -1;
        }
    }

    int nStored = 0;
    bool bConverted = false; // a conversion was attempted
    while (f < fEnd)
    {
        if (isSpace(*f))
        {
            while (f < fEnd && isSpace(*f))
                ++f;
            in.skipSpace();
            continue;
        }
        if (*f != '%' || (f + 1 < fEnd && f[1] == '%'))
        {
            if (*f == '%')
            {
                ++f; // "%%" matches one '%' after white space
                in.skipSpace();
            }
            if (in.atEnd() || *in.p != *f)
                break;
            ++in.p;
            ++f;
            continue;
        }
        ++f; // '%'
        const bool bSuppress = *f == '*';
        if (bSuppress)
            ++f;
        int nWidth = 0;
        while (f < fEnd && isdigit(static_cast<unsigned char>(*f)))
        {
            if (nWidth < 100000)
                nWidth = nWidth * 10 + (*f - '0');
            ++f;
        }
        while (f < fEnd && strchr("hlLjzt", *f))
            ++f;
        const char conv = *f++;
        bool aSet[256];
        if (conv == '[')
            parseSet(f, fEnd, aSet);
        if (conv != 'c' && conv != '[')
            in.skipSpace();
        if (in.atEnd())
            return bConverted || nStored ? nStored : -1;
        bConverted = true;

        const int nLimit = nWidth > 0 ? nWidth : (conv == 'c' ? 1 : 0x7fffffff);
        bool bMatched = false;
        const char* pStart = in.p;
        switch (conv)
        {
        case 'd':
        case 'u':
            bMatched = skipInteger(in, nLimit, 10);
            break;
        case 'i':
            bMatched = skipInteger(in, nLimit, 0);
            break;
        case 'o':
            bMatched = skipInteger(in, nLimit, 8);
            break;
        case 'x':
        case 'X':
        case 'p':
            bMatched = skipInteger(in, nLimit, 16);
            break;
        case 's':
            while (!in.atEnd() && !isSpace(*in.p) && in.p - pStart < nLimit)
                ++in.p;
            bMatched = in.p > pStart;
            break;
        case 'c':
            if (in.pEnd - in.p >= nLimit)
            {
                in.p += nLimit;
                bMatched = true;
            }
            break;
        case '[':
            while (!in.atEnd() && aSet[static_cast<unsigned char>(*in.p)] && in.p - pStart < nLimit)
                ++in.p;
            bMatched = in.p > pStart;
            break;
        default:
            bMatched = skipFloat(in, nLimit);
            break;
        }
        if (!bMatched)
            break;
        if (!bSuppress)
        {
            const int nLength = static_cast<int>(in.p - pStart);
            strStored = chReferenceStringT<char>(pStart, nLength < nMaxStored ? nLength : nMaxStored);
            ++nStored;
        }
    }
    return nStored;
}
