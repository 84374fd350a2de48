// Byte order, binary-to-text encodings and rounding.
#include "_chEncode.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "zizReport.h"

namespace
{
const char s_szHeader[] = "base/core/lib/ZIZLib/_chEncode";
const char s_szStringHeader[] = "base/core/lib/ZIZLib/_chString";
const char s_szDigits[] = "0123456789ABCDEF";
constexpr char s_szBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

using byteArray = chObjArray_reference<unsigned char, false, 256, true>;

// True on a little-endian host: the four bytes "4321" read as one integer have
// the character '1' (the last byte in memory) as their most significant byte.
bool hostIsLittleEndian()
{
    static const bool s_bLittle = []
    {
        unsigned int nValue = 0;
        memcpy(&nValue, "4321", 4);
        return (nValue >> 24) == '1';
    }();
    return s_bLittle;
}

unsigned int swap32(unsigned int n)
{
    return (n >> 24) | ((n >> 8) & 0xFF00u) | ((n << 8) & 0xFF0000u) | (n << 24);
}

unsigned short swap16(unsigned short n)
{
    return static_cast<unsigned short>((n >> 8) | (n << 8));
}

// A text of exactly nLength characters for the caller to fill; nLength > 0.
char* prepareText(chReferenceStringT<char>& str, long long nLength)
{
    chASSERT_AT(s_szHeader, nLength > 0 && nLength < INT_MAX);
    char* p = str.GetBuffer(static_cast<int>(nLength));
    p[nLength] = '\0';
    return p;
}

// Byte array of nMax bytes for the caller to fill; trimmed by finishBytes.
unsigned char* prepareBytes(byteArray& arr, int nMax)
{
    arr.resize(nMax);
    return arr.data();
}

void finishBytes(byteArray& arr, const unsigned char* pBegin, const unsigned char* pEnd)
{
    arr.resize(static_cast<int>(pEnd - pBegin));
}

struct base64Table
{
    unsigned char index[256];
    constexpr base64Table() : index()
    {
        for (int i = 0; i < 256; ++i)
            index[i] = 255;
        for (int i = 0; i < 64; ++i)
            index[static_cast<unsigned char>(s_szBase64[i])] = static_cast<unsigned char>(i);
    }
};
constexpr base64Table s_base64Table;

// The two characters of every 12-bit half of a 3-byte group, so that a group
// takes two look-ups instead of four.
struct base64PairTable
{
    char pair[4096][2];
    constexpr base64PairTable() : pair()
    {
        for (int i = 0; i < 4096; ++i)
        {
            pair[i][0] = s_szBase64[i >> 6];
            pair[i][1] = s_szBase64[i & 0x3F];
        }
    }
};
constexpr base64PairTable s_base64Pairs;

} // namespace

// Each byte as two upper-case digits, followed by one space when bSpaced
// (the hex dump), else with nothing between (Base16).
static chReferenceStringT<char> writeHexPairs(const void* data, int n, bool bSpaced)
{
    chReferenceStringT<char> strResult;
    if (n <= 0)
        return strResult;
    const unsigned char* pIn = static_cast<const unsigned char*>(data);
    char* p = prepareText(strResult, (bSpaced ? 3LL : 2LL) * n);
    for (int i = 0; i < n; ++i)
    {
        *p++ = s_szDigits[pIn[i] >> 4];
        *p++ = s_szDigits[pIn[i] & 0x0F];
        if (bSpaced)
            *p++ = ' ';
    }
    return strResult;
}

// Pairs the hexadecimal digits of the text into bytes. With bSeparated (the
// hex dump) any other character ends a pending digit as a byte of its own and
// a digit pending at the end is dropped; without it (Base16) other characters
// are skipped and a digit pending at the end gives one byte of its value.
static byteArray readHexPairs(const chConstStringT<char>& str, bool bSeparated)
{
    byteArray arrResult;
    const int nLength = str.length();
    if (nLength <= 0)
        return arrResult;
    const char* pText = str.c_ptr();
    unsigned char* const pBegin = prepareBytes(arrResult, nLength / 2 + 1);
    unsigned char* pOut = pBegin;
    int nPending = -1;
    for (int i = 0; i < nLength; ++i)
    {
        const unsigned char nDigit = zizA2HEX(pText[i]);
        if (nDigit == 255)
        {
            if (bSeparated && nPending >= 0)
            {
                *pOut++ = static_cast<unsigned char>(nPending);
                nPending = -1;
            }
        }
        else if (nPending < 0)
            nPending = nDigit;
        else
        {
            *pOut++ = static_cast<unsigned char>(nPending * 16 + nDigit);
            nPending = -1;
        }
    }
    if (!bSeparated && nPending >= 0)
        *pOut++ = static_cast<unsigned char>(nPending);
    finishBytes(arrResult, pBegin, pOut);
    return arrResult;
}

// ---- byte order -------------------------------------------------------------

void zizSwapBytes(void* pBuffer, int nCount)
{
    chASSERT_AT(s_szHeader, pBuffer != NULL && nCount > 0);
    unsigned char* pLow = static_cast<unsigned char*>(pBuffer);
    unsigned char* pHigh = pLow + nCount - 1;
    while (pLow < pHigh)
    {
        unsigned char ch = *pLow;
        *pLow++ = *pHigh;
        *pHigh-- = ch;
    }
}

unsigned int chHost2BE(unsigned int nValue)
{
    return hostIsLittleEndian() ? swap32(nValue) : nValue;
}

unsigned short chHost2BE(unsigned short nValue)
{
    return hostIsLittleEndian() ? swap16(nValue) : nValue;
}

unsigned int chHost2LE(unsigned int nValue)
{
    return hostIsLittleEndian() ? nValue : swap32(nValue);
}

unsigned short chHost2LE(unsigned short nValue)
{
    return hostIsLittleEndian() ? nValue : swap16(nValue);
}

unsigned char zizSwap8Bit(unsigned char ch)
{
    unsigned char nResult = 0;
    for (int i = 0; i < 8; ++i)
    {
        nResult = static_cast<unsigned char>((nResult << 1) | (ch & 1));
        ch >>= 1;
    }
    return nResult;
}

// ---- hexadecimal and Base16 ---------------------------------------------------

unsigned char zizA2HEX(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 'A' + 10);
    return 255;
}

chReferenceStringT<char> zizBin2Text(const void* data, int n)
{
    return writeHexPairs(data, n, true);
}

chObjArray_reference<unsigned char, false, 256, true> zizText2Bin(const chConstStringT<char>& str)
{
    return readHexPairs(str, true);
}

chReferenceStringT<char> zizBin2Base16(const void* data, int n)
{
    return writeHexPairs(data, n, false);
}

chObjArray_reference<unsigned char, false, 256, true> zizBase162Bin(const chConstStringT<char>& str)
{
    return readHexPairs(str, false);
}

// ---- Base64 ----------------------------------------------------------------------

unsigned char zizBase64Index(char c)
{
    return s_base64Table.index[static_cast<unsigned char>(c)];
}

chReferenceStringT<char> zizBin2Base64(const void* data, int n)
{
    chReferenceStringT<char> strResult;
    if (n <= 0)
        return strResult;
    const unsigned char* pIn = static_cast<const unsigned char*>(data);
    char* p = prepareText(strResult, 4LL * ((n + 2LL) / 3));
    int i = 0;
    for (; i + 3 <= n; i += 3)
    {
        const unsigned int nGroup = (pIn[i] << 16) | (pIn[i + 1] << 8) | pIn[i + 2];
        memcpy(p, s_base64Pairs.pair[nGroup >> 12], 2);
        memcpy(p + 2, s_base64Pairs.pair[nGroup & 0xFFF], 2);
        p += 4;
    }
    if (i < n)
    {
        unsigned int nGroup = pIn[i] << 16;
        if (i + 1 < n)
            nGroup |= pIn[i + 1] << 8;
        p[0] = s_szBase64[nGroup >> 18];
        p[1] = s_szBase64[(nGroup >> 12) & 0x3F];
        p[2] = (i + 1 < n) ? s_szBase64[(nGroup >> 6) & 0x3F] : '=';
        p[3] = '=';
    }
    return strResult;
}

chObjArray_reference<unsigned char, false, 256, true> zizBase642Bin(const chConstStringT<char>& str)
{
    byteArray arrResult;
    const int nLength = str.length();
    if (nLength <= 0)
        return arrResult;
    const unsigned char* pText = reinterpret_cast<const unsigned char*>(str.c_ptr());
    unsigned char* const pBegin = prepareBytes(arrResult, nLength / 4 * 3 + 3);
    unsigned char* pOut = pBegin;
    unsigned int nGroup = 0;
    int nPending = 0;
    int i = 0;
    for (;; ++i)
    {
        // Whole groups of four alphabet characters at once; anything else
        // ('=', a character skipped, a group begun) goes one at a time.
        while (nPending == 0 && i + 4 <= nLength)
        {
            const unsigned char a = s_base64Table.index[pText[i]];
            const unsigned char b = s_base64Table.index[pText[i + 1]];
            const unsigned char c = s_base64Table.index[pText[i + 2]];
            const unsigned char d = s_base64Table.index[pText[i + 3]];
            if ((a | b | c | d) & 0xC0)
                break;
            const unsigned int nQuad = (a << 18) | (b << 12) | (c << 6) | d;
            pOut[0] = static_cast<unsigned char>(nQuad >> 16);
            pOut[1] = static_cast<unsigned char>(nQuad >> 8);
            pOut[2] = static_cast<unsigned char>(nQuad);
            pOut += 3;
            i += 4;
        }
        if (i >= nLength || pText[i] == '=')
            break;
        unsigned char nValue = s_base64Table.index[pText[i]];
        if (nValue == 255)
            continue;
        nGroup = (nGroup << 6) | nValue;
        if (++nPending == 4)
        {
            pOut[0] = static_cast<unsigned char>(nGroup >> 16);
            pOut[1] = static_cast<unsigned char>(nGroup >> 8);
            pOut[2] = static_cast<unsigned char>(nGroup);
            pOut += 3;
            nGroup = 0;
            nPending = 0;
        }
    }
    // Missing padding is accepted; a single pending character gives nothing.
    if (nPending == 2)
        *pOut++ = static_cast<unsigned char>(nGroup >> 4);
    else if (nPending == 3)
    {
        *pOut++ = static_cast<unsigned char>(nGroup >> 10);
        *pOut++ = static_cast<unsigned char>(nGroup >> 2);
    }
    finishBytes(arrResult, pBegin, pOut);
    return arrResult;
}

// ---- quoted strings ------------------------------------------------------------

chReferenceStringT<char> toQuotaString(const void* data, int n)
{
    chReferenceStringT<char> strResult;
    const unsigned char* pIn = static_cast<const unsigned char*>(data);
    const int nBytes = (n > 0 && pIn != NULL) ? n : 0;
    // At most four characters per byte, plus the two quotes.
    char* const pBegin = prepareText(strResult, 4LL * nBytes + 2);
    char* p = pBegin;
    *p++ = '"';
    for (int i = 0; i < nBytes; ++i)
    {
        const unsigned char ch = pIn[i];
        switch (ch)
        {
        case '\t':
            *p++ = '\\';
            *p++ = 't';
            break;
        case '\n':
            *p++ = '\\';
            *p++ = 'n';
            break;
        case '\r':
            *p++ = '\\';
            *p++ = 'r';
            break;
        case '"':
        case '\\':
            *p++ = '\\';
            *p++ = static_cast<char>(ch);
            break;
        default:
            if (ch < 32 || ch > 127)
            {
                *p++ = '\\';
                *p++ = 'x';
                *p++ = s_szDigits[ch >> 4];
                *p++ = s_szDigits[ch & 0x0F];
            }
            else
                *p++ = static_cast<char>(ch);
        }
    }
    *p++ = '"';
    *p = '\0';
    return strResult;
}

int zizReadQuotaString(const chConstStringT<char>& str, chReferenceStringT<char>& strOut)
{
    strOut = chReferenceStringT<char>();
    const char* const pText = str.c_ptr();
    const int nLength = str.length();
    if (nLength < 2 || pText[0] != '"')
        return 0;
    // The contents are never longer than the view; zero bytes are left out,
    // as a string ignores an appended zero character.
    chReferenceStringT<char> strText;
    char* const pBegin = prepareText(strText, nLength);
    char* pOut = pBegin;
    int i = 1;
    bool bClosed = false;
    while (i < nLength)
    {
        char ch = pText[i++];
        if (ch == '"')
        {
            bClosed = true;
            break;
        }
        if (ch == '\\')
        {
            if (i >= nLength)
                break; // the escape runs out of the view: no closing quote
            ch = pText[i++];
            switch (ch)
            {
            case 'n':
                ch = '\n';
                break;
            case 'r':
                ch = '\r';
                break;
            case 't':
                ch = '\t';
                break;
            case 'x':
            case 'X':
            {
                unsigned char nHigh = (i < nLength) ? zizA2HEX(pText[i]) : 255;
                if (nHigh == 255)
                {
                    // Not a hexadecimal escape: nothing is produced and the
                    // following character is read normally.
                    if (i < nLength)
                        zizWarningMessage(s_szStringHeader, __LINE__, "\\x%c", pText[i]);
                    continue;
                }
                ++i;
                unsigned char nLow = (i < nLength) ? zizA2HEX(pText[i]) : 255;
                if (nLow != 255)
                {
                    ++i;
                    ch = static_cast<char>(nHigh * 16 + nLow);
                }
                else
                    ch = static_cast<char>(nHigh);
                break;
            }
            default:
                break; // any other escaped character stands for itself
            }
        }
        if (ch != '\0')
            *pOut++ = ch;
    }
    if (!bClosed)
        return 0;
    *pOut = '\0';
    strOut = strText;
    return i;
}

chReferenceStringT<char> chConstStringT<char>::popupQuotaString()
{
    chReferenceStringT<char> strResult;
    const int nTaken = zizReadQuotaString(*this, strResult);
    if (nTaken == 0)
        zizOutputWarningString("quoted string expected, %d characters left in place", length());
    else
        *this += nTaken;
    return strResult;
}

chReferenceStringT<char> fromQuotaString(const chConstStringT<char>& str)
{
    chReferenceStringT<char> strResult;
    if (zizReadQuotaString(str, strResult) == 0)
        zizOutputWarningString("quoted string expected, %d characters ignored", str.length());
    return strResult;
}

// ---- rounding ------------------------------------------------------------------

double mathFloor(double x, double mod)
{
    chASSERT_AT(s_szHeader, mod > 0.0);
    double b = x - fmod(x, mod);
    return x >= b ? b : b - mod;
}

int mathFloor(double x)
{
    int t = static_cast<int>(x);
    return x >= t ? t : t - 1;
}

double mathCeil(double x, double mod)
{
    chASSERT_AT(s_szHeader, mod > 0.0);
    double b = x - fmod(x, mod);
    return x > b ? b + mod : b;
}

double mathCeil(double x)
{
    int t = static_cast<int>(x);
    return x > t ? t + 1.0 : static_cast<double>(t);
}

double mathNear(double x, double mod, double dRange)
{
    chASSERT_AT(s_szHeader, mod > 0.0 && dRange > 0.0 && dRange < mod);
    double f = mathFloor(x, mod);
    return x - f >= dRange ? f + mod : f;
}

int mathRound(double x, double dRange)
{
    chASSERT_AT(s_szHeader, dRange > 0.0 && dRange < 1.0);
    int f = mathFloor(x);
    return x - f >= dRange ? f + 1 : f;
}
