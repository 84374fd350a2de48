#include "TextMethod.h"

#include <atomic>
#include <mutex>

#include "_chConvert.h"
#include "zizReport.h"

#define szTextMethodModule "base/core/lib/UtilityLib/TextMethod"

namespace
{
bool isNameStart(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
}

bool isNameChar(char ch)
{
    return isNameStart(ch) || (ch >= '0' && ch <= '9');
}

bool isWhite(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

int hexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Reads the quoted string that starts at p (a double quote) and appends its
// value; returns the position after the closing quote, or null when the
// string is not closed.
const char* readQuoted(const char* p, const char* pEnd, chReferenceStringT<char>& strValue)
{
    ++p;
    while (p < pEnd)
    {
        char ch = *p++;
        if (ch == '"')
            return p;
        if (ch != '\\')
        {
            strValue += ch;
            continue;
        }
        if (p >= pEnd)
            return nullptr;
        ch = *p++;
        switch (ch)
        {
        case 'n':
            strValue += '\n';
            break;
        case 'r':
            strValue += '\r';
            break;
        case 't':
            strValue += '\t';
            break;
        case 'x':
        case 'X':
        {
            const int nHigh = p < pEnd ? hexValue(*p) : -1;
            if (nHigh < 0)
            {
                // Nothing is added; reading goes on with that character.
                zizWarningMessage(szTextMethodModule, __LINE__, "bad hexadecimal escape before [%c]",
                                  p < pEnd ? *p : ' ');
                break;
            }
            ++p;
            int nValue = nHigh;
            const int nLow = p < pEnd ? hexValue(*p) : -1;
            if (nLow >= 0)
            {
                nValue = nValue * 16 + nLow;
                ++p;
            }
            strValue += static_cast<char>(nValue);
            break;
        }
        default:
            strValue += ch;
            break;
        }
    }
    return nullptr;
}

std::mutex& chainMutex()
{
    static std::mutex s_mutex;
    return s_mutex;
}

const RoutineMethod* linkOf(const RoutineMethod* pEndRow)
{
    const char* lpszLink = std::atomic_ref<const char*>(const_cast<const char*&>(pEndRow->lpszDescription))
                               .load(std::memory_order_acquire);
    return reinterpret_cast<const RoutineMethod*>(lpszLink);
}

const RoutineMethod* findMethod(const char* lpszName, int nLength)
{
    for (const RoutineMethod* pRow = getRoutineTable(); pRow && pRow->pfnMethod; pRow = GetNextRoutine(pRow))
    {
        if (pRow->strName.length() == nLength && memcmp(pRow->strName.c_ptr(), lpszName, nLength) == 0)
            return pRow;
    }
    return nullptr;
}
} // namespace

chConstStringT<char> jsParameter::parseParamText(const chConstStringT<char>& strText, bool* pbClosed)
{
    clear();
    if (pbClosed)
        *pbClosed = false;
    const char* p = strText.c_ptr();
    const char* const pEnd = p + strText.length();
    if (p >= pEnd || *p != '(')
        return strText;
    ++p;
    chReferenceStringT<char> strCurrent;
    while (p < pEnd)
    {
        const char* q = p;
        while (q < pEnd && *q != '"' && *q != ',' && *q != ')')
            ++q;
        if (q >= pEnd)
            break; // not closed
        strCurrent.append(p, static_cast<int>(q - p));
        if (*q == '"')
        {
            p = readQuoted(q, pEnd, strCurrent);
            if (!p)
                break;
            continue;
        }
        if (*q == ',')
        {
            push_back(strCurrent);
            strCurrent.clear();
            p = q + 1;
            continue;
        }
        if (!strCurrent.empty() || size() > 0)
            push_back(strCurrent);
        if (pbClosed)
            *pbClosed = true;
        return chConstStringT<char>(q + 1, pEnd);
    }
    return chConstStringT<char>(pEnd, pEnd);
}

int jsParameter::intAt(int iIndex) const
{
    return (iIndex >= 0 && iIndex < size()) ? txtToi<char>(at(iIndex)) : 0;
}

const RoutineMethod* GetNextRoutine(const RoutineMethod* pRow)
{
    if (!pRow)
        return nullptr;
    const RoutineMethod* pNext = pRow + 1;
    while (pNext && !pNext->pfnMethod)
    {
        // An end row: follow its link, if any, to a further table.
        pNext = linkOf(pNext);
    }
    return pNext;
}

bool AppendRoutineTable(RoutineMethod* pTable)
{
    std::lock_guard<std::mutex> lock(chainMutex());
    RoutineMethod* pRow = getRoutineTable();
    // A table already in the chain is refused: linking it again would close
    // the chain into a ring that every walk then follows for ever.
    if (pTable == nullptr || pTable == pRow)
        return false;
    for (;;)
    {
        while (pRow->pfnMethod)
            ++pRow;
        RoutineMethod* pLink = const_cast<RoutineMethod*>(linkOf(pRow));
        if (!pLink)
            break;
        if (pLink == pTable)
            return false;
        pRow = pLink;
    }
    std::atomic_ref<const char*>(pRow->lpszDescription)
        .store(reinterpret_cast<const char*>(pTable), std::memory_order_release);
    return true;
}

chReferenceStringT<char> dump_all_text_method()
{
    chReferenceStringT<char> strList;
    int nIndex = 0;
    for (const RoutineMethod* pRow = getRoutineTable(); pRow && pRow->pfnMethod; pRow = GetNextRoutine(pRow))
    {
        chReferenceStringT<char> strLine;
        strLine.Format("%.4d %.*s(%s)\n", ++nIndex, pRow->strName.length(), pRow->strName.c_ptr(),
                       pRow->lpszDescription ? pRow->lpszDescription : "");
        strList << strLine;
    }
    return strList;
}

chReferenceStringT<char> call_text_method(const chConstStringT<char>& strText)
{
    chReferenceStringT<char> strResult;
    if (strText.empty())
        return strResult;
    jsParameter params;
    const char* const pBegin = strText.c_ptr();
    const char* const pEnd = pBegin + strText.length();
    const char* pPlain = pBegin; // start of text not yet copied
    const char* p = pBegin;
    while (p < pEnd)
    {
        if (!isNameStart(*p))
        {
            ++p;
            continue;
        }
        const char* q = p;
        while (q < pEnd && isNameChar(*q))
            ++q;
        const char* r = q;
        while (r < pEnd && isWhite(*r))
            ++r;
        if (r >= pEnd || *r != '(')
        {
            p = r;
            continue;
        }
        const RoutineMethod* pMethod = findMethod(p, static_cast<int>(q - p));
        if (!pMethod)
        {
            p = r + 1;
            continue;
        }
        bool bClosed = false;
        const chConstStringT<char> strRest = params.parseParamText(chConstStringT<char>(r, pEnd), &bClosed);
        const int nArgs = params.size();
        if (!bClosed || nArgs < pMethod->nMinArgs || (pMethod->nMaxArgs >= 0 && nArgs > pMethod->nMaxArgs))
        {
            // A malformed call stays plain text; scanning goes on after "(".
            p = r + 1;
            continue;
        }
        strResult.append(pPlain, static_cast<int>(p - pPlain));
        strResult << pMethod->pfnMethod(params);
        p = pPlain = strRest.c_ptr();
    }
    if (pPlain < pEnd)
        strResult.append(pPlain, static_cast<int>(pEnd - pPlain));
    return strResult;
}
