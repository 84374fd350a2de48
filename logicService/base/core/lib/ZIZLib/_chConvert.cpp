// Text conversions: numbers and text, UTF-8 and 16-bit text, views of byte
// blocks, fields and words.
#include "_chConvert.h"

#include <cstdio>
#include <cstring>

#include "zizReport.h"

namespace
{
const char s_szMiscSource[] = "logicService/base/core/lib/ZIZLib/_chMisc";

// A terminated copy of exactly the viewed characters, so that the C library's
// readers never look at the byte behind the view: short views are copied to
// a local buffer, longer ones into a string of their own.
class terminatedText
{
public:
    explicit terminatedText(const chConstStringT<char>& str)
    {
        const int nLength = str.length();
        if (nLength <= 0)
        {
            m_szLocal[0] = '\0';
            m_pszText = m_szLocal;
        }
        else if (nLength < static_cast<int>(sizeof(m_szLocal)))
        {
            memcpy(m_szLocal, str.c_ptr(), nLength);
            m_szLocal[nLength] = '\0';
            m_pszText = m_szLocal;
        }
        else
        {
            m_strCopy.CopyTextFrom(str.c_ptr(), nLength);
            m_pszText = m_strCopy.c_str();
        }
    }
    const char* c_str() const { return m_pszText; }
    // True when the text begins with 0x or 0X.
    bool hexPrefix() const { return m_pszText[0] == '0' && (m_pszText[1] == 'x' || m_pszText[1] == 'X'); }

private:
    char m_szLocal[256];
    chReferenceStringT<char> m_strCopy;
    const char* m_pszText;
};

// Reads one value with one sscanf conversion; value is set only on success.
template <class V> bool scanValue(const char* lpszText, const char* lpszFormat, V& value)
{
    V result{};
    if (sscanf(lpszText, lpszFormat, &result) != 1)
        return false;
    value = result;
    return true;
}

template <class V>
bool toIntegerValue(const chConstStringT<char>& str, V& value, const char* lpszDecimal, const char* lpszHex)
{
    if (str.empty())
        return false;
    terminatedText text(str);
    if (text.hexPrefix())
        return scanValue(text.c_str() + 2, lpszHex, value);
    return scanValue(text.c_str(), lpszDecimal, value);
}

using wordArray = chObjArray_reference<chConstStringT<char>, true, 32, true>;

} // namespace

// ---- numbers to text ------------------------------------------------------------

chReferenceStringT<char> toString(const int& nValue)
{
    return fmtString<char>("%d", nValue);
}

chReferenceStringT<char> toString(const unsigned int& nValue)
{
    return fmtString<char>("%u", nValue);
}

chReferenceStringT<char> toString(const unsigned long& nValue)
{
    return fmtString<char>("0x%lx", nValue);
}

chReferenceStringT<char> toString(const double& dValue)
{
    return fmtString<char>("%lf", dValue);
}

chReferenceStringT<char> zizTransLastError()
{
    char szBuffer[256];
    // The GNU strerror_r returns the text, in szBuffer or in static storage.
    const char* lpszText = strerror_r(zizGetLastError(), szBuffer, sizeof(szBuffer));
    return fmtString<char>("%s", lpszText);
}

chReferenceStringT<char>& operator<<(chReferenceStringT<char>& str, const int& nValue)
{
    str.append(toString(nValue));
    return str;
}

chReferenceStringT<char>& operator<<(chReferenceStringT<char>& str, const unsigned int& nValue)
{
    str.append(toString(nValue));
    return str;
}

chReferenceStringT<char>& operator<<(chReferenceStringT<char>& str, const double& dValue)
{
    str.append(toString(dValue));
    return str;
}

// ---- text to numbers --------------------------------------------------------------

bool toValue(const chConstStringT<char>& str, int& value)
{
    if (str.empty())
        return false;
    terminatedText text(str);
    if (text.hexPrefix())
    {
        unsigned int nHex = 0;
        if (!scanValue(text.c_str() + 2, "%x", nHex))
            return false;
        value = static_cast<int>(nHex);
        return true;
    }
    return scanValue(text.c_str(), "%d", value);
}

bool toValue(const chConstStringT<char>& str, unsigned int& value)
{
    return toIntegerValue(str, value, "%u", "%x");
}

bool toValue(const chConstStringT<char>& str, unsigned long& value)
{
    return toIntegerValue(str, value, "%lu", "%lx");
}

bool toValue(const chConstStringT<char>& str, double& value)
{
    if (str.empty())
        return false;
    terminatedText text(str);
    return scanValue(text.c_str(), "%lf", value);
}

template <> int txtToi<char>(const chConstStringT<char>& str)
{
    terminatedText text(str);
    int nValue = 0;
    chStrtol<char>(text.c_str(), &nValue, text.hexPrefix() ? 16 : 10);
    return nValue;
}

int chConstStringT<char>::popupInt()
{
    if (empty())
        return 0;
    // At most 31 characters, never the byte behind the view.
    char szBuffer[32];
    const int nCopy = length() < 31 ? length() : 31;
    memcpy(szBuffer, c_ptr(), nCopy);
    szBuffer[nCopy] = '\0';
    int nValue = 0;
    if (szBuffer[0] == '0' && (szBuffer[1] == 'x' || szBuffer[1] == 'X'))
    {
        chStrtol<char>(szBuffer + 2, &nValue, 16);
        *this += 2;
        trimLeftWhiteSpace();
        trimLeft(tabDigit16);
    }
    else
    {
        chStrtol<char>(szBuffer, &nValue, 10);
        trimLeft(tabDigit10);
    }
    return nValue;
}

// ---- text to text --------------------------------------------------------------------

bool operator>>(const chConstStringT<char>& str, chReferenceStringT<char>& target)
{
    target = str;
    return true;
}

bool zizCopyToArray(const chConstStringT<char>& str, char* lpszDes, int nSize)
{
    if (lpszDes == NULL || nSize <= 0)
        return str.empty();
    const char* pSrc = str.c_ptr();
    const int nLength = str.length() > 0 ? str.length() : 0;
    int i = 0;
    for (; i < nLength && i < nSize - 1 && pSrc[i] != '\0'; ++i)
        lpszDes[i] = pSrc[i];
    lpszDes[i] = '\0';
    return i == nLength || pSrc[i] == '\0';
}

// ---- UTF-8 and 16-bit text -------------------------------------------------------------

int fetchWordFromUTF8(const chConstStringT<char>& str, unsigned short& word)
{
    const int nLength = str.length();
    if (nLength <= 0)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str.c_ptr());
    const unsigned char b0 = p[0];
    if (b0 < 0x80)
    {
        word = b0;
        return 1;
    }
    if ((b0 & 0xE0) == 0xC0 && nLength > 1)
    {
        word = static_cast<unsigned short>((b0 & 0x1F) << 6 | (p[1] & 0x3F));
        return 2;
    }
    if ((b0 & 0xF0) == 0xE0 && nLength > 2)
    {
        word = static_cast<unsigned short>((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
        return 3;
    }
    word = '?';
    return 1;
}

int fetchUTF8FromWord(const unsigned int& code, char* buf)
{
    if (code < 0x80)
    {
        buf[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800)
    {
        buf[0] = static_cast<char>(0xC0 | code >> 6);
        buf[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    buf[0] = static_cast<char>(0xE0 | code >> 12);
    buf[1] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    buf[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
}

unsigned short chUTF8Word(const chConstStringT<char>& str)
{
    unsigned short word = 0;
    fetchWordFromUTF8(str, word);
    return word;
}

unsigned short chUTF8Inc(chConstStringT<char>& str)
{
    unsigned short word = 0;
    int nBytes = fetchWordFromUTF8(str, word);
    str += nBytes;
    return word;
}

chReferenceStringT<char> chW2UTF8(const chConstStringT<unsigned short>& str)
{
    chReferenceStringT<char> strResult;
    const unsigned short* p = str.c_ptr();
    const unsigned short* const pEnd = str.ending();
    if (pEnd <= p)
        return strResult;
    char* const pBegin = strResult.GetBuffer(static_cast<int>(3 * (pEnd - p)));
    char* pOut = pBegin;
    for (; p < pEnd; ++p)
    {
        // A zero unit would end the text: it adds nothing.
        if (*p != 0)
            pOut += fetchUTF8FromWord(*p, pOut);
    }
    *pOut = '\0';
    return strResult;
}

chReferenceStringT<unsigned short> chUTF82W(const chConstStringT<char>& str)
{
    chReferenceStringT<unsigned short> strResult;
    if (str.empty())
        return strResult;
    // Every byte gives at most one unit.
    unsigned short* const pBegin = strResult.GetBuffer(str.length());
    unsigned short* pOut = pBegin;
    chConstStringT<char> strRest(str.c_ptr(), str.ending());
    for (;;)
    {
        unsigned short word = 0;
        int nBytes = fetchWordFromUTF8(strRest, word);
        if (nBytes == 0)
            break;
        if (word != 0)
            *pOut++ = word;
        strRest += nBytes;
    }
    *pOut = 0;
    return strResult;
}

chReferenceStringT<char> simpW2A(const chConstStringT<unsigned short>& str)
{
    chReferenceStringT<char> strResult;
    for (const unsigned short* p = str.c_ptr(); p < str.ending(); ++p)
        strResult += static_cast<char>(*p & 0xFF);
    return strResult;
}

chReferenceStringT<unsigned short> simpA2W(const chConstStringT<char>& str)
{
    chReferenceStringT<unsigned short> strResult;
    for (const char* p = str.c_ptr(); p < str.ending(); ++p)
    {
        // The byte is read as a signed char and widened with its sign.
        const unsigned short nUnit = static_cast<unsigned short>(static_cast<short>(static_cast<signed char>(*p)));
        strResult += nUnit;
    }
    return strResult;
}

chReferenceStringT<char> chW2A(const chConstStringT<unsigned short>&)
{
    zizErrorMessage(s_szMiscSource, __LINE__, "chW2A for linux comming soon ..");
    return chReferenceStringT<char>();
}

chReferenceStringT<unsigned short> chA2W(const chConstStringT<char>&)
{
    zizErrorMessage(s_szMiscSource, __LINE__, "chA2W for linux comming soon ..");
    return chReferenceStringT<unsigned short>();
}

// ---- views of data -----------------------------------------------------------------------

chConstStringT<char> toConstStringA(const void* pData, int nSize)
{
    if (pData == NULL || nSize == 0)
        return nullString;
    const char* lpszText = static_cast<const char*>(pData);
    // A negative size fails the view constructor's range check.
    const char* lpszEnding = nSize > 0 ? lpszText + nSize : lpszText - 1;
    while (lpszEnding > lpszText && lpszEnding[-1] == '\0')
        --lpszEnding;
    return chConstStringT<char>(lpszText, lpszEnding);
}

chConstStringT<char> toConstStringA(const msgObject& msg)
{
    return toConstStringA(msg.GetExtraData(), msg.GetExtraSize());
}

chReferenceStringT<char> zizPrintableText(const chConstStringT<char>& str, int nMax)
{
    static const char szHex[] = "0123456789abcdef";
    chReferenceStringT<char> strResult;
    const int n = str.length() < nMax ? str.length() : nMax;
    for (int i = 0; i < n; ++i)
    {
        const unsigned char c = (unsigned char)str.c_ptr()[i];
        if (c < 0x20 || c == 0x7F || c == '\\')
        {
            const char szEscape[5] = {'\\', 'x', szHex[c >> 4], szHex[c & 0x0F], '\0'};
            strResult += szEscape;
        }
        else
            strResult += (char)c;
    }
    if (str.length() > nMax)
        strResult += "...";
    return strResult;
}

chConstStringT<char> toConstStringA(const chTextT<char, 512>& text)
{
    return chConstStringT<char>(text.c_str(), text.length());
}

chConstStringT<char> toConstStringA(const chObjArray_reference<unsigned char, false, 256, true>& arr)
{
    return toConstStringA(arr.data(), arr.size());
}

// ---- breaking text ---------------------------------------------------------------------------

int zizTextBreak(const chConstStringT<char>& str, char ch, wordArray& arr)
{
    const char* pField = str.c_ptr();
    const char* const pEnd = str.ending();
    for (const char* p = pField; p < pEnd; ++p)
    {
        if (*p == ch)
        {
            arr.push_back(chConstStringT<char>(pField, p));
            pField = p + 1;
        }
    }
    arr.push_back(chConstStringT<char>(pField, pEnd > pField ? pEnd : pField));
    return arr.size();
}

wordArray zizTextBreak(const chConstStringT<char>& str, char ch)
{
    wordArray arr;
    zizTextBreak(str, ch, arr);
    return arr;
}

int zizGetWords(const chConstStringT<char>& str, wordArray& arr)
{
    const char* pWord = NULL;
    const char* const pEnd = str.ending();
    for (const char* p = str.c_ptr(); p < pEnd; ++p)
    {
        if (chIsWhiteSpace(*p))
        {
            if (pWord != NULL)
            {
                arr.push_back(chConstStringT<char>(pWord, p));
                pWord = NULL;
            }
        }
        else if (pWord == NULL)
            pWord = p;
    }
    if (pWord != NULL)
        arr.push_back(chConstStringT<char>(pWord, pEnd));
    return arr.size();
}

wordArray zizGetWords(const chConstStringT<char>& str)
{
    wordArray arr;
    zizGetWords(str, arr);
    return arr;
}
