// Editing members and sub-strings of the reference string. Each makes the
// block its own before it writes, so other holders never see the change.
#include "_chString.h"

#include <cstring>

template <class T>
chReferenceStringT<T>& chReferenceStringT<T>::RemoveAt(int iIndex, int nCount) requires(sizeof(T) == 1)
{
    int nLength = length();
    chASSERT_AT(szStringHeader, iIndex >= 0 && iIndex <= length());
    chASSERT_AT(szStringHeader, nCount >= 0);
    if (nLength == 0 || nCount == 0 || iIndex == nLength)
        return *this;
    if (iIndex == 0 && nCount >= nLength)
    {
        clear();
        return *this;
    }
    stringData* pData = prepareAllocBuffer(-1);
    if (nCount > nLength - iIndex)
        nCount = nLength - iIndex;
    char* pText = pData->data();
    CopyObjects<char>(pText + iIndex, pText + iIndex + nCount, nLength - iIndex - nCount);
    memset(pText + nLength - nCount, 0, (size_t)nCount);
    pData->m_nLength = nLength - nCount;
    return *this;
}

template <class T>
chReferenceStringT<T>& chReferenceStringT<T>::DeleteLetters(int iIndex, int nCount) requires(sizeof(T) == 1)
{
    int nLength = length();
    chASSERT_AT(szStringHeader, iIndex >= 0 && iIndex <= length());
    if (nLength == 0 || iIndex == nLength)
        return *this;
    return RemoveAt(iIndex, nCount <= 0 ? nLength - iIndex : nCount);
}

template <class T>
chReferenceStringT<T>& chReferenceStringT<T>::ReverseDeleteLetters(int nCount) requires(sizeof(T) == 1)
{
    int nLength = length();
    if (nLength == 0 || nCount <= 0)
        return *this;
    if (nCount >= nLength)
    {
        clear();
        return *this;
    }
    return RemoveAt(nLength - nCount, nCount);
}

template <class T> chReferenceStringT<T>& chReferenceStringT<T>::TrimLeftWhiteSpace() requires(sizeof(T) == 1)
{
    chConstStringT<char> str = chConstStringT<char>::plainView(m_lpszText, length(), true);
    int nLength = str.length();
    str.trimLeftWhiteSpace();
    return RemoveAt(0, nLength - str.length());
}

template <class T>
chReferenceStringT<T>&
chReferenceStringT<T>::TrimRight(const chConstStringT<char>& strRemove) requires(sizeof(T) == 1)
{
    chASSERT_AT(szStringHeader, !strRemove.empty());
    chConstStringT<char> str = chConstStringT<char>::plainView(m_lpszText, length(), true);
    int nLength = str.length();
    str.trimRight(chAssicTable(strRemove));
    return RemoveAt(str.length(), nLength - str.length());
}

template <class T> int chReferenceStringT<T>::Replace(char chOld, char chNew) requires(sizeof(T) == 1)
{
    chASSERT_AT(szStringHeader, chNew != '\0');
    if (empty())
        return 0;
    char* pText = prepareAllocBuffer(-1)->data();
    int nReplaced = 0;
    for (; *pText; ++pText)
    {
        if (*pText == chOld)
        {
            *pText = chNew;
            ++nReplaced;
        }
    }
    return nReplaced;
}

template <class T> chReferenceStringT<T>& chReferenceStringT<T>::MakeUpper() requires(sizeof(T) == 1)
{
    if (!empty())
    {
        for (char* p = prepareAllocBuffer(-1)->data(); *p; ++p)
            *p = (char)chUpper(*p);
    }
    return *this;
}

template <class T> chReferenceStringT<T>& chReferenceStringT<T>::MakeLower() requires(sizeof(T) == 1)
{
    if (!empty())
    {
        for (char* p = prepareAllocBuffer(-1)->data(); *p; ++p)
            *p = (char)chLower(*p);
    }
    return *this;
}

template <class T>
chReferenceStringT<T>& chReferenceStringT<T>::RepeatFill(char ch, int nRepeat) requires(sizeof(T) == 1)
{
    chASSERT_AT(szStringHeader, nRepeat >= 0);
    if (nRepeat == 0 || ch == '\0')
    {
        Clear();
        return *this;
    }
    int nOldLength = length();
    char* pText = GetBuffer(nRepeat);
    memset(pText, ch, (size_t)nRepeat);
    if (nOldLength > nRepeat)
        memset(pText + nRepeat, 0, (size_t)(nOldLength - nRepeat));
    pText[nRepeat] = '\0';
    getStringData()->m_nLength = nRepeat;
    return *this;
}

template <class T>
chReferenceStringT<T> chReferenceStringT<T>::MidLetters(int iFirst, int nCount) const requires(sizeof(T) == 1)
{
    int nLength = length();
    chASSERT_AT(szStringHeader, iFirst >= 0 && iFirst <= length() && nCount >= 0);
    if (nLength == 0 || nCount == 0)
        return chReferenceStringT();
    if (iFirst == 0 && nCount >= nLength)
        return *this;
    return chReferenceStringT(m_lpszText + iFirst, nCount < nLength - iFirst ? nCount : nLength - iFirst);
}

template <class T>
chReferenceStringT<T> chReferenceStringT<T>::RightLetters(int nCount) const requires(sizeof(T) == 1)
{
    int nLength = length();
    chASSERT_AT(szStringHeader, nCount >= 0 && nCount <= length());
    if (nLength == 0 || nCount == 0)
        return chReferenceStringT();
    if (nCount == nLength)
        return *this;
    return chReferenceStringT(m_lpszText + nLength - nCount, nCount);
}

template chReferenceStringT<char>& chReferenceStringT<char>::RemoveAt(int, int);
template chReferenceStringT<char>& chReferenceStringT<char>::DeleteLetters(int, int);
template chReferenceStringT<char>& chReferenceStringT<char>::ReverseDeleteLetters(int);
template chReferenceStringT<char>& chReferenceStringT<char>::TrimLeftWhiteSpace();
template chReferenceStringT<char>& chReferenceStringT<char>::TrimRight(const chConstStringT<char>&);
template int chReferenceStringT<char>::Replace(char, char);
template chReferenceStringT<char>& chReferenceStringT<char>::MakeUpper();
template chReferenceStringT<char>& chReferenceStringT<char>::MakeLower();
template chReferenceStringT<char>& chReferenceStringT<char>::RepeatFill(char, int);
template chReferenceStringT<char> chReferenceStringT<char>::MidLetters(int, int) const;
template chReferenceStringT<char> chReferenceStringT<char>::RightLetters(int) const;
