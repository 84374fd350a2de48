#include "_chString.h"
#include "_chStringCompare.h"

#include <climits>
#include <cstring>

// --- construction -----------------------------------------------------------------

chConstStringT<char>::chConstStringT(const char* lpszText)
    : m_lpszText(lpszText ? lpszText : szNULL), m_nCount(lpszText ? chStrlen(lpszText) : 0),
      m_bZeroEnded(true)
{
}

chConstStringT<char>::chConstStringT(const char* lpszText, int nCount)
    : m_lpszText(lpszText), m_nCount(nCount), m_bZeroEnded(false)
{
    chASSERT_AT(szStringHeader, lpszText != NULL && nCount >= 0);
    // A count that takes in a terminator.
    chASSERT_SAYS(szStringHeader, nCount == 0 || lpszText[nCount - 1] != '\0', "lpszText[nCount-1] != '\\0'");
}

chConstStringT<char>::chConstStringT(const char* lpszText, const char* lpszEnding)
    : m_lpszText(lpszText), m_nCount(0), m_bZeroEnded(false)
{
    chASSERT_AT(szStringHeader, lpszEnding >= lpszText && lpszText != NULL);
    m_nCount = (int)(lpszEnding - lpszText);
}

chConstStringT<char>::chConstStringT(const chReferenceStringT<char>& str)
    : m_strHolder(str), m_lpszText(str.c_str()), m_nCount(str.length()), m_bZeroEnded(true)
{
}

// --- reading ------------------------------------------------------------------------

const char* chConstStringT<char>::c_str() const
{
    if (m_nCount <= 0)
        return m_bZeroEnded && m_nCount == 0 ? m_lpszText : szNULL;
    if (m_bZeroEnded)
        return m_lpszText;
    // Copy exactly the viewed characters into a block of the holder's own; the
    // copy is made before the holder lets go of what it held.
    chReferenceStringT<char> strCopy;
    char* pText = strCopy.GetBuffer(m_nCount);
    memcpy(pText, m_lpszText, (size_t)m_nCount);
    pText[m_nCount] = '\0';
    m_strHolder = static_cast<chReferenceStringT<char>&&>(strCopy);
    m_lpszText = m_strHolder.c_str();
    m_bZeroEnded = true;
    return m_lpszText;
}

void chConstStringT<char>::CopyToString(chReferenceStringT<char>& str) const
{
    if (m_strHolder.getStringData() && m_lpszText == m_strHolder.c_str() && m_nCount == m_strHolder.length())
    {
        str = m_strHolder;
        return;
    }
    str.CopyTextFrom(m_lpszText, m_nCount > 0 ? m_nCount : 0);
}

void chConstStringT<char>::CopyToBuffer(char* lpszDes, int nSize) const
{
    // A buffer of no size has no room even for the terminator.
    if (nSize <= 0)
        return;
    int n = nSize - 1 < m_nCount ? nSize - 1 : m_nCount;
    if (n <= 0)
    {
        lpszDes[0] = '\0';
        return;
    }
    memcpy(lpszDes, m_lpszText, (size_t)n);
    lpszDes[n] = '\0';
}

bool chConstStringT<char>::operator==(const chConstStringT& str) const
{
    return uCTextHelper<char, true>::equ(*this, str);
}

chConstStringT<char> chConstStringT<char>::operator+(int n) const
{
    // The rest of a view over outside bytes may end in a zero byte, which
    // the counted constructor refuses: only the bounds are checked here.
    const char* lpszText = m_lpszText + n;
    const int nCount = m_nCount - n;
    chASSERT_AT(szStringHeader, lpszText != NULL && nCount >= 0);
    return plainView(lpszText, nCount, m_bZeroEnded); // same end
}

chConstStringT<char>& chConstStringT<char>::trimLeft(const chAssicTable& table)
{
    while (m_nCount > 0 && table.matched(*m_lpszText))
    {
        ++m_lpszText;
        --m_nCount;
    }
    return *this;
}

chConstStringT<char>& chConstStringT<char>::trimRight(const chAssicTable& table)
{
    int nOld = m_nCount;
    while (m_nCount > 0 && table.matched(m_lpszText[m_nCount - 1]))
        --m_nCount;
    if (m_nCount != nOld)
        m_bZeroEnded = false;
    return *this;
}

// --- searching ------------------------------------------------------------------------

int chConstStringT<char>::indexOf(const chConstStringT& str) const
{
    int nLen = str.length();
    chASSERT_AT(szStringHeader, nLen > 0);
    const char* pNeedle = str.c_ptr();
    int nLast = m_nCount - nLen;
    for (int i = 0; i <= nLast;)
    {
        const char* p = (const char*)memchr(m_lpszText + i, pNeedle[0], (size_t)(nLast - i + 1));
        if (!p)
            return -1;
        i = (int)(p - m_lpszText);
        if (strncmp(p, pNeedle, (size_t)nLen) == 0)
            return i;
        ++i;
    }
    return -1;
}

int chConstStringT<char>::indexOneOf(const chAssicTable& table) const
{
    for (int i = 0; i < m_nCount; ++i)
    {
        if (table.matched(m_lpszText[i]))
            return i;
    }
    return -1;
}

int chConstStringT<char>::indexNotOneOf(const chAssicTable& table) const
{
    for (int i = 0; i < m_nCount; ++i)
    {
        if (!table.matched(m_lpszText[i]))
            return i;
    }
    return -1;
}

bool chConstStringT<char>::startWith(const chConstStringT& str) const
{
    int nLen = str.length();
    chASSERT_AT(szStringHeader, nLen > 0);
    return m_nCount >= nLen && strncmp(m_lpszText, str.c_ptr(), (size_t)nLen) == 0;
}

// --- splitting ------------------------------------------------------------------------

chSplitResultT<char> chConstStringT<char>::splitBy(const chConstStringT& str) const
{
    return chSplitResultT<char>(*this, indexOf(str), str.length(), 0);
}

chSplitResultT<char> chConstStringT<char>::splitByOneOf(const chAssicTable& table) const
{
    int iPos = indexOneOf(table);
    return chSplitResultT<char>(*this, iPos, 1, iPos >= 0 ? (int)(signed char)m_lpszText[iPos] : -1);
}

chSplitResultT<char> chConstStringT<char>::splitByOneOf(const chConstStringT& str) const
{
    return splitByOneOf(chAssicTable(str));
}

chSplitResultT<char> chConstStringT<char>::splitBy(const chStringToken& token) const
{
    // Only places that start with a token's first character are tried: one
    // such character (the common case: "<", "</", "<!--" ...) is found by
    // memchr, several by comparing each place with them. The tokens that
    // match() would try are those before the first empty one.
    char arrFirst[8];
    int nFirst = 0;
    for (int t = 0; t < 8 && token.m_arrData[t].nLength != 0; ++t)
    {
        const char ch = token.m_arrData[t].lpszToken[0];
        bool bKnown = false;
        for (int k = 0; k < nFirst; ++k)
            bKnown = bKnown || arrFirst[k] == ch;
        if (!bKnown)
            arrFirst[nFirst++] = ch;
    }
    if (nFirst == 0)
        return chSplitResultT<char>(*this, -1, 0, -1);
    const char* const pEnd = m_lpszText + m_nCount;
    const char* p = m_lpszText;
    while (pEnd - p >= token.m_nMinLength)
    {
        if (nFirst == 1)
        {
            p = static_cast<const char*>(memchr(p, arrFirst[0], (size_t)(pEnd - p)));
            if (p == nullptr || pEnd - p < token.m_nMinLength)
                break;
        }
        else
        {
            bool bCandidate = false;
            for (int k = 0; k < nFirst && !bCandidate; ++k)
                bCandidate = arrFirst[k] == *p;
            if (!bCandidate)
            {
                ++p;
                continue;
            }
        }
        const int i = (int)(p - m_lpszText);
        const int index = token.match(p, m_nCount - i);
        if (index >= 0)
            return chSplitResultT<char>(*this, i, token.lengthAt(index), index);
        ++p;
    }
    return chSplitResultT<char>(*this, -1, 0, -1);
}

// --- token set ------------------------------------------------------------------------

#define szTokenSource "logicService/base/core/lib/ZIZLib/_chString"

chStringToken::chStringToken(const char* lpszToken, ...)
{
    reset();
    va_list args;
    va_start(args, lpszToken);
    for (const char* p = lpszToken; p; p = va_arg(args, const char*))
        add(p);
    va_end(args);
    finish();
}

void chStringToken::setupToken(const char** arrTokens)
{
    reset();
    for (; *arrTokens && **arrTokens; ++arrTokens)
        add(*arrTokens);
    finish();
}

void chStringToken::reset()
{
    m_nMinLength = INT_MAX;
    m_nMaxLength = 0;
    m_nTokens = 0;
    for (auto& entry : m_arrData)
    {
        entry.lpszToken = nullptr;
        entry.nLength = 0;
    }
}

void chStringToken::add(const char* lpszToken)
{
    // Seven tokens and the closing entry fill the table.
    chASSERT_SAYS(szTokenSource, m_nTokens < 7, "pData - m_arrData < chLENOF(m_arrData)");
    int nLength = chStrlen(lpszToken);
    m_arrData[m_nTokens].lpszToken = lpszToken;
    m_arrData[m_nTokens].nLength = nLength;
    ++m_nTokens;
    if (nLength < m_nMinLength)
        m_nMinLength = nLength;
    if (nLength > m_nMaxLength)
        m_nMaxLength = nLength;
}

void chStringToken::finish()
{
    m_arrData[m_nTokens].lpszToken = nullptr;
    m_arrData[m_nTokens].nLength = 0;
}

int chStringToken::match(const char* lpszText, int nLength) const
{
    if (nLength < m_nMinLength)
        return -1;
    for (int i = 0; i < 8 && m_arrData[i].nLength != 0; ++i)
    {
        int nTokenLength = m_arrData[i].nLength;
        if (nTokenLength <= nLength && memcmp(lpszText, m_arrData[i].lpszToken, (size_t)nTokenLength) == 0)
            return i;
    }
    return -1;
}

// --- key phrase -----------------------------------------------------------------------

void phraseConstStringA::checkPhrase() const
{
    if (!isValidPhraseStringA())
        zizWarningMessage(szStringHeader, __LINE__, "Ivalid key or value [%s] ", c_str());
}
