#include "ZIZRegularEngine.h"

#include <string.h>

#include "_chConvert.h"
#include "zizReport.h"
#include "zizTrace.h"

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/ZIZRegularEngine";

#define chRE_CHECK(expr, text)                                                                               \
    do                                                                                                       \
    {                                                                                                        \
        if (!(expr))                                                                                         \
            zizErrorMessage(kSource, __LINE__, "%s", text);                                                  \
    } while (0)

// Debug lines of the engine (parse errors, result dumps) at level 7.
__attribute__((format(printf, 1, 2))) void reTraceLine(const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    chReferenceStringT<char> strLine;
    strLine.FormatV(lpszFormat, args);
    va_end(args);
    zizTrace(7, strLine);
}

unsigned char swapCase(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return (unsigned char)(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return (unsigned char)(c - 'A' + 'a');
    return c;
}

unsigned char upperCase(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? (unsigned char)(c - 'a' + 'A') : c;
}

// A parse error: where parsing stopped.
struct reParseError
{
    const char* lpszPosition;
};

// The work of one match on this thread: applications of nodes so far, the
// depth of nested applications, and whether a bound was reached (then every
// further application fails, and so does the match).
struct reMatchBudget
{
    long lSteps = 0;
    int nDepth = 0;
    bool bExhausted = false;
};
thread_local reMatchBudget t_budget;

struct reDepthGuard
{
    reDepthGuard() { ++t_budget.nDepth; }
    ~reDepthGuard() { --t_budget.nDepth; }
    reDepthGuard(const reDepthGuard&) = delete;
    reDepthGuard& operator=(const reDepthGuard&) = delete;
};
} // namespace

// ------------------------------------------------------------------- re_Base

template <class T>
re_Base<T>::re_Base()
    : m_bNegate(false), m_uOptions(0), m_nMinTimes(1), m_nMaxTimes(1), m_chStrategy('-'), m_pParentRE(NULL),
      m_iIndexInSibling(-1), m_lpszLastStart(NULL), m_lpszLastEnd(NULL)
{
}

template <class T> void re_Base<T>::ClearResult()
{
    m_lpszLastStart = NULL;
    m_lpszLastEnd = NULL;
}

template <class T> void re_Base<T>::TraceResult()
{
    chReferenceStringT<char> strIndent('\t', GetGradeLevel());
    if (m_lpszLastEnd == NULL)
    {
        reTraceLine("%s \"%s\"{%d,%d}%c = \"ERROR\"", strIndent.c_str(), m_strREText.c_str(), m_nMinTimes,
                    m_nMaxTimes, m_chStrategy);
        return;
    }
    const int nLength = (int)(m_lpszLastEnd - m_lpszLastStart);
    chReferenceStringT<char> strMatched((const char*)m_lpszLastStart, nLength);
    reTraceLine("%s \"%s\"{%d,%d}%c = \"%s\"(%d)", strIndent.c_str(), m_strREText.c_str(), m_nMinTimes,
                m_nMaxTimes, m_chStrategy, strMatched.c_str(), nLength);
}

template <class T> int re_Base<T>::GetGradeLevel() const
{
    int nLevel = 0;
    for (const re_Group<T>* p = m_pParentRE; p != NULL; p = p->m_pParentRE)
        ++nLevel;
    return nLevel;
}

template <class T> re_Base<T>* re_Base<T>::GetRootRE()
{
    re_Base<T>* p = this;
    while (p->m_pParentRE != NULL)
        p = p->m_pParentRE;
    return p;
}

template <class T> const T* re_Base<T>::ApplyREOnText(const T* lpszText, const T* lpszEnding)
{
    chRE_CHECK(lpszEnding == NULL || lpszText <= lpszEnding,
               "lpszSrcEnding == NULL || lpszSrcText <= lpszSrcEnding");
    if (lpszText == m_lpszLastStart)
        return m_lpszLastEnd; // applied here before: the same answer
    // Backtracking can take exponential time and nests deeply: both are
    // bounded, and a match that reaches a bound fails.
    if (t_budget.bExhausted)
        return NULL;
    if (++t_budget.lSteps > nMaxPatternSteps || t_budget.nDepth >= nMaxPatternMatchDepth)
    {
        t_budget.bExhausted = true;
        return NULL;
    }
    const reDepthGuard depth;
    m_lpszLastStart = lpszText;
    m_lpszLastEnd = NULL;

    const T* p = lpszText;
    for (int i = 0; i < m_nMinTimes; ++i)
    {
        const T* q = ApplyChildREFrom(0, p, lpszEnding);
        if (q == NULL)
        {
            m_lpszLastEnd = NULL;
            return NULL;
        }
        const bool bProgress = q != p;
        p = q;
        if (!bProgress)
            break;
    }
    m_lpszLastEnd = p;
    if (m_nMaxTimes != m_nMinTimes)
    {
        const int nTimes = m_nMaxTimes < 0 ? -1 : m_nMaxTimes - m_nMinTimes;
        if (m_pParentRE != NULL)
            p = m_pParentRE->ApplyChildForOptional(m_iIndexInSibling, p, lpszEnding, nTimes);
        m_lpszLastEnd = p;
    }
    return m_lpszLastEnd;
}

template <class T> const T* re_Base<T>::PeekRepeatFromText(const T* lpszText)
{
    const T* p = lpszText;
    int nMin = 1;
    int nMax = 1;
    bool bCount = true;
    if (*p == '*')
    {
        nMin = 0;
        nMax = -1;
        ++p;
    }
    else if (*p == '+')
    {
        nMin = 1;
        nMax = -1;
        ++p;
    }
    else if (*p == '?')
    {
        nMin = 0;
        nMax = 1;
        ++p;
    }
    else if (*p == '{')
    {
        const T* pNumber = p + 1;
        p = reGetDigitValue(pNumber, nMin, 10);
        if (nMin < 0)
            throw reParseError{pNumber};
        if (*p == '}')
        {
            nMax = nMin;
            ++p;
        }
        else if (*p == ',')
        {
            ++p;
            if (*p == '}')
            {
                nMax = -1;
                ++p;
            }
            else
            {
                const T* pSecond = p;
                p = reGetDigitValue(pSecond, nMax, 10);
                if (p == pSecond || (nMax != -1 && nMax < nMin))
                    throw reParseError{pSecond};
                if (*p != '}')
                    throw reParseError{p};
                ++p;
            }
        }
        else
            throw reParseError{p};
    }
    else
        bCount = false;

    m_nMinTimes = nMin;
    m_nMaxTimes = nMax;
    m_chStrategy = '-';
    if (!bCount)
        return p;
    if (*p == '+')
    {
        m_chStrategy = '+';
        ++p;
    }
    else if (*p == '?')
    {
        m_chStrategy = '?';
        ++p;
    }
    else
        m_chStrategy = nMin == nMax ? '-' : ' ';
    return p;
}

// ------------------------------------------------------------------ re_Group

template <class T> void re_Group<T>::ClearResult()
{
    re_Base<T>::ClearResult();
    for (int i = 0; i < m_arrTargetREs.size(); ++i)
        m_arrTargetREs[i]->ClearResult();
}

template <class T> void re_Group<T>::TraceResult()
{
    re_Base<T>::TraceResult();
    if (m_bInAlias)
        return;
    for (int i = 0; i < m_arrTargetREs.size(); ++i)
        m_arrTargetREs[i]->TraceResult();
}

template <class T> void re_Group<T>::PushChildRE(re_Base<T>* pChildRE)
{
    chRE_CHECK(pChildRE != NULL, "pChildRE != NULL");
    pChildRE->m_iIndexInSibling = m_arrTargetREs.size();
    pChildRE->m_pParentRE = this;
    pChildRE->m_uOptions = this->GetRootRE()->m_uOptions;
    m_arrTargetREs.push_back(pChildRE);
}

template <class T> void re_Group<T>::PopChildRE(re_Base<T>* pChildRE)
{
    chRE_CHECK(pChildRE != NULL && pChildRE->m_iIndexInSibling >= 0 &&
                   pChildRE->m_iIndexInSibling < m_arrTargetREs.size() &&
                   m_arrTargetREs[pChildRE->m_iIndexInSibling] == pChildRE,
               "pChildRE != NULL && m_arrTargetREs[pChildRE->m_iIndexInSibling] == pChildRE");
    const int iIndex = pChildRE->m_iIndexInSibling;
    m_arrTargetREs.erase(iIndex, 1);
    for (int i = iIndex; i < m_arrTargetREs.size(); ++i)
        m_arrTargetREs[i]->m_iIndexInSibling = i;
    pChildRE->m_pParentRE = NULL;
    pChildRE->m_iIndexInSibling = -1;
}

template <class T> void re_Group<T>::ClearChildRE()
{
    for (int i = 0; i < m_arrTargetREs.size(); ++i)
        delete m_arrTargetREs[i];
    m_arrTargetREs.clear();
}

template <class T> const T* re_Group<T>::applyElement(int iIndex, const T* lpszText, const T* lpszEnding)
{
    return m_arrTargetREs[iIndex]->ApplyREOnText(lpszText, lpszEnding);
}

template <class T>
const T* re_Group<T>::ApplyChildForOptional(int iIndex, const T* lpszText, const T* lpszEnding, int nTimes)
{
    chRE_CHECK(iIndex >= 0 && iIndex < m_arrTargetREs.size(),
               "iIndex >= 0 && iIndex <= this->GetChildRECount()");
    chRE_CHECK(nTimes != 0, "nTimes != 0");
    re_Base<T>* pChild = m_arrTargetREs[iIndex];
    const T* p = lpszText;
    // One more application of the child's body: the new position, or null
    // when it fails or consumes nothing.
    auto once = [&](const T* q) -> const T*
    {
        const T* r = pChild->ApplyChildREFrom(0, q, lpszEnding);
        return (r == NULL || r == q) ? NULL : r;
    };
    switch (pChild->m_chStrategy)
    {
    case '+':
        while (nTimes != 0)
        {
            const T* q = once(p);
            if (q == NULL)
                break;
            p = q;
            if (nTimes > 0)
                --nTimes;
        }
        return p;
    case '?':
        while (this->ApplyREsAfterChild(iIndex, p, lpszEnding) == NULL && nTimes != 0)
        {
            const T* q = once(p);
            if (q == NULL)
                break;
            p = q;
            if (nTimes > 0)
                --nTimes;
        }
        return p;
    default:
    {
        const T* pBest = NULL;
        for (;;)
        {
            if (this->ApplyREsAfterChild(iIndex, p, lpszEnding) != NULL)
                pBest = p;
            if (nTimes == 0)
                break;
            const T* q = once(p);
            if (q == NULL)
                break;
            p = q;
            if (nTimes > 0)
                --nTimes;
        }
        return pBest != NULL ? pBest : lpszText;
    }
    }
}

// ------------------------------------------------------- text, range, reference

template <class T> const T* re_Text<T>::applyElement(int iIndex, const T* lpszText, const T* lpszEnding)
{
    if (lpszText >= lpszEnding)
        return NULL;
    const unsigned char c = (unsigned char)*lpszText;
    const unsigned char e = (unsigned char)m_arrText[iIndex];
    if (c == e || (this->IsCaseless() && swapCase(c) == e))
        return lpszText + 1;
    return NULL;
}

template <class T> const T* re_Range<T>::applyElement(int, const T* lpszText, const T* lpszEnding)
{
    if (lpszText >= lpszEnding)
        return NULL;
    const uint32_t c = (unsigned char)*lpszText;
    if (c >= m_uLow && c <= m_uHigh)
        return lpszText + 1;
    const uint32_t s = swapCase((unsigned char)c);
    if (this->IsCaseless() && s >= m_uLow && s <= m_uHigh)
        return lpszText + 1;
    return NULL;
}

template <class T> const T* re_Reference<T>::applyElement(int, const T* lpszText, const T* lpszEnding)
{
    const re_Base<T>* pGroup = m_pReferenceRE;
    if (pGroup == NULL || pGroup->m_lpszLastEnd == NULL || pGroup->m_lpszLastStart == NULL)
        return NULL;
    const long nLength = pGroup->m_lpszLastEnd - pGroup->m_lpszLastStart;
    if (nLength > lpszEnding - lpszText)
        return NULL;
    for (long i = 0; i < nLength; ++i)
    {
        unsigned char a = (unsigned char)pGroup->m_lpszLastStart[i];
        unsigned char b = (unsigned char)lpszText[i];
        if (this->IsCaseless())
        {
            a = upperCase(a);
            b = upperCase(b);
        }
        if (a != b)
            return NULL;
    }
    return lpszText + nLength;
}

// ----------------------------------------------------------------- relations

template <class Kind, class T>
const T* re_RelationAnd<Kind, T>::applyAll(int iIndex, const T* lpszText, const T* lpszEnding)
{
    chRE_CHECK(iIndex >= 0 && iIndex <= this->elementCount(),
               "iIndex >= 0 && iIndex <= this->GetChildRECount()");
    const T* p = lpszText;
    for (int i = iIndex; i < this->elementCount() && p != NULL; ++i)
        p = this->applyElement(i, p, lpszEnding);
    return p;
}

template <class Kind, class T>
const T* re_RelationAnd<Kind, T>::ApplyChildREFrom(int iIndex, const T* lpszText, const T* lpszEnding)
{
    return this->negated(applyAll(iIndex, lpszText, lpszEnding), lpszText, lpszEnding);
}

template <class Kind, class T>
const T* re_RelationAnd<Kind, T>::ApplyREsAfterChild(int iIndex, const T* lpszText, const T* lpszEnding)
{
    const T* p = applyAll(iIndex + 1, lpszText, lpszEnding);
    if (p == NULL || this->m_pParentRE == NULL)
        return p;
    const T* q = this->m_pParentRE->ApplyREsAfterChild(this->m_iIndexInSibling, p, lpszEnding);
    return q != NULL ? q : p;
}

template <class Kind, class T>
const T* re_RelationCase<Kind, T>::ApplyChildREFrom(int iIndex, const T* lpszText, const T* lpszEnding)
{
    chRE_CHECK(iIndex >= 0 && iIndex <= this->elementCount(),
               "iIndex >= 0 && iIndex <= this->GetChildRECount()");
    const T* p = NULL;
    for (int i = iIndex; i < this->elementCount() && p == NULL; ++i)
        p = this->applyElement(i, lpszText, lpszEnding);
    return this->negated(p, lpszText, lpszEnding);
}

template <class Kind, class T>
const T* re_RelationCase<Kind, T>::ApplyREsAfterChild(int, const T* lpszText, const T* lpszEnding)
{
    if (this->m_pParentRE == NULL)
        return lpszText;
    const T* q = this->m_pParentRE->ApplyREsAfterChild(this->m_iIndexInSibling, lpszText, lpszEnding);
    return q != NULL ? q : lpszText;
}

template class re_Base<char>;
template class re_Group<char>;
template class re_Text<char>;
template class re_Range<char>;
template class re_Reference<char>;
template class re_RelationAnd<re_Group<char>, char>;
template class re_RelationCase<re_Group<char>, char>;
template class re_RelationAnd<re_Text<char>, char>;
template class re_RelationCase<re_Text<char>, char>;
template class re_RelationCase<re_Range<char>, char>;
template class re_RelationAnd<re_Reference<char>, char>;
template class re_RelationCase<re_Reference<char>, char>;

// ------------------------------------------------------------------- parsing

namespace
{
typedef re_Group<char> reGroup;
typedef re_RelationAnd<re_Group<char>, char> reSequence;
typedef re_RelationCase<re_Group<char>, char> reBracket;

const char* const kDotExpansion = "[\\x0-\\xFFFFFFFF]";
const char* const kLineEndExpansion = "\r?\n";

struct reParser
{
    reRegularExpress<char>* pRoot;
    bool bInAlias;
    int nDepth = 0; // groups, brackets and aliases open around this point

    // Counts one level of nesting for as long as it lives; deeper nesting
    // than the bound is a parse error at lpszText.
    struct nestGuard
    {
        nestGuard(reParser& parser, const char* lpszText) : m_parser(parser)
        {
            if (m_parser.nDepth >= nMaxPatternNesting)
                throw reParseError{lpszText};
            ++m_parser.nDepth;
        }
        ~nestGuard() { --m_parser.nDepth; }
        nestGuard(const nestGuard&) = delete;
        nestGuard& operator=(const nestGuard&) = delete;
        reParser& m_parser;
    };

    // A literal character at text (plain or escaped): its code and the
    // position after it; false when text holds no literal here.
    bool reGetAscii(const char* lpszText, uint32_t& uCode, const char*& lpszNext) const
    {
        const unsigned char c = (unsigned char)*lpszText;
        if (c == 0 || reFind("^()[]{}?+*-.$", c) != NULL)
            return false;
        int nAlias = 0;
        if (c == '/' && pRoot->GetCustomAlias(lpszText, &nAlias) != NULL)
            return false;
        if (c != '\\')
        {
            uCode = c;
            lpszNext = lpszText + 1;
            return true;
        }
        const unsigned char n = (unsigned char)lpszText[1];
        if (n != 0 && reFind("^()[]{}?+*-.$", n) != NULL)
        {
            uCode = n;
            lpszNext = lpszText + 2;
            return true;
        }
        static const char s_szNamed[] = "/\\btnvfr";
        static const unsigned char s_arrCodes[] = {47, 92, 8, 9, 10, 11, 12, 13};
        if (const char* pFound = reFind(s_szNamed, n))
        {
            uCode = s_arrCodes[pFound - s_szNamed - 1];
            lpszNext = lpszText + 2;
            return true;
        }
        if ((n == 'x' || n == 'X') && isxdigit((unsigned char)lpszText[2]))
        {
            int nValue = 0;
            lpszNext = reGetDigitValue(lpszText + 2, nValue, 16);
            uCode = (uint32_t)nValue;
            return true;
        }
        return false;
    }

    // Attaches a node, parsed by fn; the node is detached and destroyed when
    // fn finds nothing of its kind here (null), kept when fn throws.
    template <class Node, class Fn> const char* tryChild(reGroup* pGroup, Fn fn)
    {
        Node* pNode = new Node;
        pGroup->PushChildRE(pNode);
        const char* p = fn(pNode);
        if (p == NULL)
        {
            pGroup->PopChildRE(pNode);
            delete pNode;
        }
        return p;
    }

    const char* ParseAndREFromTextByEnding(reGroup* pGroup, const char* lpszText, char chEnding)
    {
        chRE_CHECK(lpszText != NULL, "lpszREText != NULL");
        const char* p = lpszText;
        if (*p == '^')
        {
            pGroup->m_bNegate = true;
            ++p;
        }
        for (;;)
        {
            const char* q = tryParseGroupREFromText(pGroup, p);
            if (q == NULL)
                q = tryParseReference(pGroup, p, false);
            if (q == NULL)
                q = tryParseText(pGroup, p, false);
            if (q == NULL)
                break;
            p = q;
        }
        if (*p != chEnding)
            throw reParseError{p};
        return p;
    }

    const char* ParseCaseREFromText(reGroup* pGroup, const char* lpszText)
    {
        chRE_CHECK(lpszText != NULL && *lpszText == '[', "lpszREText != NULL && *lpszREText == '['");
        const char* p = lpszText + 1;
        if (*p == '^')
        {
            pGroup->m_bNegate = true;
            ++p;
        }
        for (;;)
        {
            const char* q = tryParseGroupREFromText(pGroup, p);
            if (q == NULL)
                q = tryParseReference(pGroup, p, true);
            if (q == NULL)
                q = tryParseRange(pGroup, p);
            if (q == NULL)
                q = tryParseText(pGroup, p, true);
            if (q == NULL)
                break;
            p = q;
        }
        if (*p != ']')
            throw reParseError{p};
        ++p;
        pGroup->m_strREText = chReferenceStringT<char>(lpszText, (int)(p - lpszText));
        return pGroup->PeekRepeatFromText(p);
    }

    const char* tryParseGroupREFromText(reGroup* pGroup, const char* lpszText)
    {
        if (*lpszText == '(' || *lpszText == '[')
        {
            const nestGuard nest(*this, lpszText);
            return tryParseNestedGroup(pGroup, lpszText);
        }
        const char* lpszExpansion = NULL;
        int nLength = 1;
        if (*lpszText == '.')
            lpszExpansion = kDotExpansion;
        else if (*lpszText == '$')
            lpszExpansion = kLineEndExpansion;
        else if (*lpszText == '\\')
            lpszExpansion = reGetAdvanceAlias(lpszText, &nLength);
        else if (*lpszText == '/')
            lpszExpansion = pRoot->GetCustomAlias(lpszText, &nLength);
        if (lpszExpansion == NULL)
            return NULL;
        // An alias may name another (or itself): its expansion nests too.
        const nestGuard nest(*this, lpszText);
        return tryParseAlias(pGroup, lpszText, lpszExpansion, nLength);
    }

    const char* tryParseNestedGroup(reGroup* pGroup, const char* lpszText)
    {
        if (*lpszText == '(')
        {
            return tryChild<reSequence>(pGroup,
                                        [&](reSequence* pNode) -> const char*
                                        {
                                            const char* p = lpszText + 1;
                                            if (p[0] == '?' && p[1] == ':')
                                                p += 2;
                                            else if (!bInAlias)
                                                pRoot->AddCaptureRE(pNode);
                                            p = ParseAndREFromTextByEnding(pNode, p, ')') + 1;
                                            pNode->m_strREText =
                                                chReferenceStringT<char>(lpszText, (int)(p - lpszText));
                                            return pNode->PeekRepeatFromText(p);
                                        });
        }
        return tryChild<reBracket>(pGroup, [&](reBracket* pNode)
                                   { return ParseCaseREFromText(pNode, lpszText); });
    }

    const char* tryParseAlias(reGroup* pGroup, const char* lpszText, const char* lpszExpansion, int nLength)
    {
        return tryChild<reSequence>(pGroup,
                                    [&](reSequence* pNode) -> const char*
                                    {
                                        pNode->m_bInAlias = true;
                                        const bool bWasInAlias = bInAlias;
                                        bInAlias = true;
                                        try
                                        {
                                            ParseAndREFromTextByEnding(pNode, lpszExpansion, '\0');
                                        }
                                        catch (const reParseError& error)
                                        {
                                            traceParseError(lpszExpansion, error.lpszPosition);
                                            throw reParseError{lpszText};
                                        }
                                        bInAlias = bWasInAlias;
                                        pNode->m_strREText = chReferenceStringT<char>(lpszText, nLength);
                                        return pNode->PeekRepeatFromText(lpszText + nLength);
                                    });
    }

    const char* tryParseReference(reGroup* pGroup, const char* lpszText, bool bInBracket)
    {
        if (lpszText[0] != '\\' || lpszText[1] < '1' || lpszText[1] > '9')
            return NULL;
        int n = 0;
        const char* p = reGetDigitValue(lpszText + 1, n, 10);
        if (n < 1 || n > pRoot->GetCaptureCount())
            return NULL;
        auto parse = [&](re_Reference<char>* pNode) -> const char*
        {
            pNode->m_pReferenceRE = pRoot->GetCaptureRE(n);
            pNode->m_strREText = chReferenceStringT<char>(lpszText, (int)(p - lpszText));
            return pNode->PeekRepeatFromText(p);
        };
        if (bInBracket)
            return tryChild<re_RelationCase<re_Reference<char>, char>>(pGroup, parse);
        return tryChild<re_RelationAnd<re_Reference<char>, char>>(pGroup, parse);
    }

    const char* tryParseRange(reGroup* pGroup, const char* lpszText)
    {
        uint32_t uLow = 0;
        const char* p = NULL;
        if (!reGetAscii(lpszText, uLow, p) || *p != '-')
            return NULL;
        uint32_t uHigh = 0;
        const char* pEnd = NULL;
        if (!reGetAscii(p + 1, uHigh, pEnd))
            throw reParseError{p + 1};
        return tryChild<re_RelationCase<re_Range<char>, char>>(
            pGroup,
            [&](re_Range<char>* pNode) -> const char*
            {
                pNode->m_uLow = uLow < uHigh ? uLow : uHigh;
                pNode->m_uHigh = uLow < uHigh ? uHigh : uLow;
                pNode->m_strREText = chReferenceStringT<char>(lpszText, (int)(pEnd - lpszText));
                return pEnd;
            });
    }

    const char* tryParseText(reGroup* pGroup, const char* lpszText, bool bInBracket)
    {
        auto parse = [&](re_Text<char>* pNode) -> const char*
        {
            const char* p = lpszText;
            uint32_t uCode = 0;
            const char* pNext = NULL;
            // A character followed by '-' is left to start a range.
            while (reGetAscii(p, uCode, pNext) && *pNext != '-')
            {
                pNode->m_arrText.push_back((char)uCode);
                p = pNext;
            }
            if (p == lpszText)
                return NULL;
            pNode->m_strREText = chReferenceStringT<char>(lpszText, (int)(p - lpszText));
            return pNode->PeekRepeatFromText(p);
        };
        if (bInBracket)
            return tryChild<re_RelationCase<re_Text<char>, char>>(pGroup, parse);
        return tryChild<re_RelationAnd<re_Text<char>, char>>(pGroup, parse);
    }

    static void traceParseError(const char* lpszText, const char* lpszPosition)
    {
        const int nBefore = (int)(lpszPosition - lpszText);
        const int nAfter = (int)strlen(lpszPosition);
        chReferenceStringT<char> strSpaces(' ', nBefore);
        chReferenceStringT<char> strDashes('-', nAfter > 0 ? nAfter - 1 : 0);
        reTraceLine("Express \"%s\"", lpszText);
        reTraceLine("Error   \"%s^%s\"", strSpaces.c_str(), strDashes.c_str());
    }
};
} // namespace

// --------------------------------------------------------- reRegularExpress

reRegularExpress<char>::reRegularExpress(const char* lpszText, unsigned uOptions)
{
    if (lpszText == NULL)
        return;
    const char* lpszREText = BuildRegularExpress(lpszText, uOptions);
    chRE_CHECK(lpszREText == NULL, "lpszREText == NULL");
}

const char* reRegularExpress<char>::BuildRegularExpress(const chConstStringT<char>& strText,
                                                        unsigned uOptions)
{
    ClearChildRE();
    ClearResult();
    m_arrCaptureREs.clear();
    m_bNegate = false;
    m_uOptions = uOptions;
    const chReferenceStringT<char> strSource(strText); // terminated copy
    m_strREText = "(";
    m_strREText << strSource << ")";

    reParser parser{this, false};
    try
    {
        parser.ParseAndREFromTextByEnding(this, strSource.c_str(), '\0');
    }
    catch (const reParseError& error)
    {
        reParser::traceParseError(strSource.c_str(), error.lpszPosition);
        return strText.c_ptr() + (error.lpszPosition - strSource.c_str());
    }
    return NULL;
}

const char* reRegularExpress<char>::ApplyREOnText(const chConstStringT<char>& strSubject)
{
    return ApplyREOnText(strSubject.c_ptr(), strSubject.ending());
}

const char* reRegularExpress<char>::ApplyREOnText(const char* lpszText, const char* lpszEnding)
{
    if (lpszText == NULL)
        return NULL;
    if (lpszEnding == NULL)
        lpszEnding = lpszText + strlen(lpszText);
    // Remembered results belong to the previous subject, which may have lain
    // at the same address.
    ClearResult();
    // A match may run inside another one's callback on this thread: the
    // outer budget is kept and restored.
    const reMatchBudget outer = t_budget;
    t_budget = reMatchBudget();
    const char* pEnd = re_Base<char>::ApplyREOnText(lpszText, lpszEnding);
    if (t_budget.bExhausted)
    {
        zizWarningMessage(kSource, __LINE__, "pattern %s gave up after %ld steps", zizPrintableText(m_strREText).c_str(),
                          t_budget.lSteps);
        pEnd = NULL;
    }
    t_budget = outer;
    return pEnd;
}

re_Base<char>* reRegularExpress<char>::GetCaptureRE(int n) const
{
    if (n < 1 || n > m_arrCaptureREs.size())
        return NULL;
    return m_arrCaptureREs[n - 1];
}

const char* reRegularExpress<char>::GetCustomAlias(const char* lpszText, int* pLength) const
{
    // The latest entry first.
    for (auto it = m_mapCustomAlias.tail(); it.hasData(); --it)
    {
        const chConstStringT<char>& strAlias = it->key;
        if (!strAlias.empty() && strncmp(lpszText, strAlias.c_ptr(), (size_t)strAlias.length()) == 0)
        {
            *pLength = strAlias.length();
            return it->value.c_str();
        }
    }
    return NULL;
}
