#pragma once
// The base library's regular-expression engine. An expression text is parsed
// into a tree of nodes; matching runs the tree over a byte string anchored at
// its start and returns where the match ends. Dialect: a run of literal
// characters is one unit (a repeat after it repeats the whole run), '^' at the
// start of a sequence negates it, '$' stands for a line end (optional CR, then
// LF), '[ ]' holds alternatives of any kind tried in written order, and a
// repeat picks its count by probing the rest of the enclosing sequence
// (standard: greedy, '?' weak: fewest, '+' strong: as many as possible without
// looking at the rest). Option bit 0: ASCII letters match without regard to
// case.
#include <stdint.h>

#include "ZIZRegularExpress.h"
#include "_chArray.h"
#include "_chMapList.h"
#include "_chString.h"

enum
{
    reOptionIgnoreCase = 1,
};

// Bounds of the engine, for patterns and subjects from files and peers:
// groups, brackets and aliases nested deeper than nMaxPatternNesting are a
// parse error; a match fails when it needs more than nMaxPatternSteps node
// applications or nests them deeper than nMaxPatternMatchDepth. Both hold
// on a 256 KiB thread stack.
constexpr int nMaxPatternNesting = 64;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// A fuzz build takes the same path to the step bound, a hundred times sooner.
constexpr long nMaxPatternSteps = 10000;
#else
constexpr long nMaxPatternSteps = 1000000;
#endif
constexpr int nMaxPatternMatchDepth = 200;

template <class T> class re_Group;

template <class T> class re_Base
{
public:
    re_Base();
    virtual ~re_Base() {}

    // The node's body from element iIndex on: end of match or null.
    virtual const T* ApplyChildREFrom(int iIndex, const T* lpszText, const T* lpszEnding) = 0;
    // Whether what follows element iIndex still matches from lpszText: the
    // end reached, or null.
    virtual const T* ApplyREsAfterChild(int iIndex, const T* lpszText, const T* lpszEnding) = 0;
    virtual void ClearResult();
    virtual void TraceResult();

    // Applies the node with its counts at lpszText; the end or null.
    const T* ApplyREOnText(const T* lpszText, const T* lpszEnding);
    // Reads a count suffix ("*", "+", "?", "{n}", "{n,}", "{n,m}", then an
    // optional strategy '+' or '?'); returns the position after it.
    const T* PeekRepeatFromText(const T* lpszText);
    int GetGradeLevel() const;
    re_Base* GetRootRE();
    bool IsCaseless() const { return (m_uOptions & reOptionIgnoreCase) != 0; }

    chReferenceStringT<char> m_strREText;
    bool m_bNegate;
    unsigned m_uOptions;
    int m_nMinTimes;
    int m_nMaxTimes;
    char m_chStrategy;
    re_Group<T>* m_pParentRE;
    int m_iIndexInSibling;
    const T* m_lpszLastStart;
    const T* m_lpszLastEnd;

private:
    re_Base(const re_Base&) = delete;
    re_Base& operator=(const re_Base&) = delete;
};

template <class T> class re_Group : public re_Base<T>
{
public:
    re_Group() : m_bInAlias(false) {}
    ~re_Group() override { ClearChildRE(); }

    void ClearResult() override;
    void TraceResult() override;

    void PushChildRE(re_Base<T>* pChildRE);
    void PopChildRE(re_Base<T>* pChildRE);
    void ClearChildRE();
    int GetChildRECount() const { return m_arrTargetREs.size(); }
    re_Base<T>* GetChildRE(int iIndex) const { return m_arrTargetREs[iIndex]; }
    // Runs the strategy of child iIndex for up to nTimes further applications
    // (-1 unbounded) from lpszText; returns the end chosen.
    const T* ApplyChildForOptional(int iIndex, const T* lpszText, const T* lpszEnding, int nTimes);

    int elementCount() const { return GetChildRECount(); }
    const T* applyElement(int iIndex, const T* lpszText, const T* lpszEnding);

    bool m_bInAlias;

protected:
    chObjArray_stack<re_Base<T>*, false, 4> m_arrTargetREs;
};

template <class T> class re_Text : public re_Base<T>
{
public:
    int elementCount() const { return m_arrText.size(); }
    const T* applyElement(int iIndex, const T* lpszText, const T* lpszEnding);

    chObjArray_stack<T, false, 16> m_arrText;
};

template <class T> class re_Range : public re_Base<T>
{
public:
    re_Range() : m_uLow(1), m_uHigh(0) {}
    int elementCount() const { return 1; }
    const T* applyElement(int iIndex, const T* lpszText, const T* lpszEnding);

    uint32_t m_uLow;
    uint32_t m_uHigh;
};

template <class T> class re_Reference : public re_Base<T>
{
public:
    re_Reference() : m_pReferenceRE(NULL) {}
    int elementCount() const { return 1; }
    // A group that has not matched yet matches nothing.
    const T* applyElement(int iIndex, const T* lpszText, const T* lpszEnding);

    re_Base<T>* m_pReferenceRE;
};

// The joint base of the relations over a node kind: the raw application of
// the kind's elements, without negation.
template <class Kind, class T> class re_Relation : public Kind
{
protected:
    const T* negated(const T* lpszResult, const T* lpszText, const T* lpszEnding) const
    {
        if (!this->m_bNegate)
            return lpszResult;
        if (lpszResult != NULL || lpszText >= lpszEnding)
            return NULL;
        return lpszText + 1;
    }
};

// All elements in order.
template <class Kind, class T> class re_RelationAnd : public re_Relation<Kind, T>
{
public:
    const T* ApplyChildREFrom(int iIndex, const T* lpszText, const T* lpszEnding) override;
    const T* ApplyREsAfterChild(int iIndex, const T* lpszText, const T* lpszEnding) override;
    const T* applyAll(int iIndex, const T* lpszText, const T* lpszEnding);
};

// The first element that matches.
template <class Kind, class T> class re_RelationCase : public re_Relation<Kind, T>
{
public:
    const T* ApplyChildREFrom(int iIndex, const T* lpszText, const T* lpszEnding) override;
    const T* ApplyREsAfterChild(int iIndex, const T* lpszText, const T* lpszEnding) override;
};

template <class T> class reRegularExpress;

template <> class reRegularExpress<char> : public re_RelationAnd<re_Group<char>, char>
{
public:
    // Builds text when it is given; a text that does not parse is fatal.
    explicit reRegularExpress(const char* lpszText = NULL, unsigned uOptions = 0);

    // Discards the old tree and parses text. Null on success, else the
    // position in text where parsing stopped (what was parsed stays).
    const char* BuildRegularExpress(const chConstStringT<char>& strText, unsigned uOptions);
    // The end of the match at the very start of the subject, or null. With a
    // null end the subject ends at its terminating zero. A match that reaches
    // the engine's bounds is null as well (and warned about).
    const char* ApplyREOnText(const chConstStringT<char>& strSubject);
    const char* ApplyREOnText(const char* lpszText, const char* lpszEnding);
    // Capture n (1-based) or null.
    re_Base<char>* GetCaptureRE(int n) const;
    int GetCaptureCount() const { return m_arrCaptureREs.size(); }
    void AddCaptureRE(re_Base<char>* pRE) { m_arrCaptureREs.push_back(pRE); }
    // The expansion of a custom alias that text begins with, and its length.
    const char* GetCustomAlias(const char* lpszText, int* pLength) const;

private:
    chMapList_stack<chConstStringT<char>, chConstStringT<char>, 16> m_mapCustomAlias;
    chObjArray_stack<re_Base<char>*, false, 8> m_arrCaptureREs;
};
