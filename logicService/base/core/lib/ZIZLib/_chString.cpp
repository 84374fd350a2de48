#include "_chString.h"
#include "_chStringCompare.h"

#include <climits>
#include <cstring>

constinit const chConstStringT<char> nullString{chConstInitTag()};

namespace
{
// Length of the text at p, reading no further than the block's terminator.
template <class T> int boundedLength(const T* p, const T* pLimit)
{
    int n = 0;
    while (p + n < pLimit && p[n])
        ++n;
    return n;
}

[[noreturn]] void failCount(int nLine)
{
    zizErrorMessage(szStringHeader, nLine, "%s", "lpszSrc != NULL && lpszDes != NULL && nCount >= 0");
}
} // namespace

// --- blocks ------------------------------------------------------------------

template <class T> typename chReferenceStringT<T>::stringData* chReferenceStringT<T>::allocData(int nCapacity)
{
    long long nBytes = (long long)sizeof(stringData) + ((long long)nCapacity + 1) * (long long)sizeof(T);
    stringData* pNewStringData = nBytes <= INT_MAX ? (stringData*)alloc((int)nBytes) : nullptr;
    chASSERT_AT(szStringHeader, pNewStringData != NULL);
    memset((void*)pNewStringData->data(), 0, ((size_t)nCapacity + 1) * sizeof(T));
    pNewStringData->m_nCapacity = nCapacity;
    pNewStringData->m_nReferenceCount = 1;
    pNewStringData->m_nLength = 0;
    return pNewStringData;
}

// An owned block that must grow takes at least half its capacity again, so
// that text appended piece by piece is copied a bounded number of times per
// character; never more than one allocation can hold.
template <class T> int chReferenceStringT<T>::grownCapacityFor(int n, int nOldCapacity)
{
    const long long nMost = ((long long)INT_MAX - (long long)sizeof(stringData)) / (long long)sizeof(T) - 1;
    long long nWanted = (long long)nOldCapacity + nOldCapacity / 2;
    if (nWanted > nMost)
        nWanted = nMost;
    int nNewCapacity = capacityFor(n);
    if (nWanted > nNewCapacity)
        nNewCapacity = (int)(nWanted / 16 * 16);
    return nNewCapacity;
}

template <class T>
typename chReferenceStringT<T>::stringData* chReferenceStringT<T>::prepareAllocBuffer(int n)
{
    if (n > INT_MAX - 16)
        n = INT_MAX - 16; // no capacity beyond this can be allocated anyway
    stringData* pData = getStringData();
    if (!pData)
    {
        pData = allocData(capacityFor(n));
        setStringData(pData);
        return pData;
    }
    if (std::atomic_ref<int>(pData->m_nReferenceCount).load(std::memory_order_acquire) == 1)
    {
        if (n > pData->m_nCapacity)
        {
            int nOldCapacity = pData->m_nCapacity;
            int nNewCapacity = grownCapacityFor(n, nOldCapacity);
            long long nBytes =
                (long long)sizeof(stringData) + ((long long)nNewCapacity + 1) * (long long)sizeof(T);
            stringData* pNewStringData = nBytes <= INT_MAX ? (stringData*)realloc(pData, (int)nBytes) : nullptr;
            chASSERT_AT(szStringHeader, pNewStringData != NULL);
            memset((void*)(pNewStringData->data() + nOldCapacity + 1), 0,
                   (size_t)(nNewCapacity - nOldCapacity) * sizeof(T));
            pNewStringData->m_nCapacity = nNewCapacity;
            setStringData(pNewStringData);
            pData = pNewStringData;
        }
        return pData;
    }
    // Shared: copy into a block of our own, and only then let the old one go.
    // The length is counted without writing into the shared block.
    int nLength = pData->m_nLength >= 0 ? pData->m_nLength
                                        : boundedLength(pData->data(), pData->data() + pData->m_nCapacity);
    int nCapacity = n > 0 ? capacityFor(n) : capacityFor(nLength);
    stringData* pNewStringData = allocData(nCapacity);
    int nCopy = nLength < nCapacity ? nLength : nCapacity;
    memcpy((void*)pNewStringData->data(), pData->data(), (size_t)nCopy * sizeof(T));
    pNewStringData->m_nLength = nCopy;
    setStringData(pNewStringData);
    dropHold(pData);
    return pNewStringData;
}

template <class T> void chReferenceStringT<T>::CopyFromObject(const chReferenceStringT& other)
{
    if (m_lpszText == other.m_lpszText)
        return;
    stringData* pOther = other.getStringData();
    if (pOther)
        zizInterlockedIncrement(pOther->m_nReferenceCount);
    releaseStringData();
    setStringData(pOther);
}

template <class T> void chReferenceStringT<T>::Clear()
{
    stringData* pData = getStringData();
    if (!pData)
        return;
    if (std::atomic_ref<int>(pData->m_nReferenceCount).load(std::memory_order_acquire) == 1)
    {
        memset((void*)pData->data(), 0, (size_t)pData->length() * sizeof(T));
        pData->m_nLength = 0;
    }
    else
    {
        releaseStringData();
    }
}

template <class T> T& chReferenceStringT<T>::operator[](const int& iIndex)
{
    chASSERT_AT(szStringHeader, iIndex >= 0 && iIndex < length());
    stringData* pData = prepareAllocBuffer(-1);
    pData->m_nLength = -1;
    return m_lpszText[iIndex];
}

template <class T> T* chReferenceStringT<T>::GetBuffer(int nMinLength)
{
    chASSERT_AT(szStringHeader, nMinLength >= 0 || nMinLength == -1);
    stringData* pData = prepareAllocBuffer(nMinLength);
    pData->m_nLength = -1;
    return m_lpszText;
}

template <class T> T* chReferenceStringT<T>::GetBufferSetLength(int nLength)
{
    chASSERT_AT(szStringHeader, nLength > 0);
    stringData* pData = prepareAllocBuffer(nLength);
    memset((void*)pData->data(), 0, (size_t)pData->length() * sizeof(T));
    pData->m_nLength = -1;
    return m_lpszText;
}

template <class T> chReferenceStringT<T>& chReferenceStringT<T>::operator+=(const T& ch)
{
    if (ch == 0)
        return *this;
    int nLength = length();
    stringData* pData = prepareAllocBuffer(nLength + 1);
    pData->data()[nLength] = ch;
    pData->data()[nLength + 1] = 0;
    pData->m_nLength = nLength + 1;
    return *this;
}

// --- text in ------------------------------------------------------------------

template <class T>
chReferenceStringT<T>& chReferenceStringT<T>::operator=(const char& ch) requires(sizeof(T) == 1)
{
    Clear();
    return *this += ch;
}

template <class T>
chReferenceStringT<T>& chReferenceStringT<T>::CopyTextFrom(const char* lpszSrc,
                                                           int nCount) requires(sizeof(T) == 1)
{
    if (nCount < -1)
        failCount(__LINE__);
    stringData* pData = getStringData();
    if (pData && lpszSrc == m_lpszText)
    {
        // Our own text: only a shorter count changes anything (a cut).
        int nLength = length();
        if (nCount == -1 || nCount >= nLength)
            return *this;
        pData = prepareAllocBuffer(-1);
        memset(pData->data() + nCount, 0, (size_t)(nLength - nCount));
        pData->m_nLength = nCount;
        return *this;
    }
    if (lpszSrc && isInsideOwnBlock(lpszSrc))
    {
        // A part of our own block: never read it after the block is resized,
        // released or overwritten.
        const char* pLimit = pData->data() + pData->m_nCapacity;
        int nAvail = boundedLength(lpszSrc, pLimit);
        int nPart = nCount == -1 || nCount > nAvail ? nAvail : nCount;
        if (std::atomic_ref<int>(pData->m_nReferenceCount).load(std::memory_order_acquire) == 1)
        {
            int nOldLength = length();
            memmove(pData->data(), lpszSrc, (size_t)nPart);
            if (nOldLength > nPart)
                memset(pData->data() + nPart, 0, (size_t)(nOldLength - nPart));
            pData->data()[nPart] = 0;
            pData->m_nLength = nPart;
            if (nCount > pData->m_nCapacity)
                prepareAllocBuffer(nCount);
            return *this;
        }
        chReferenceStringT strPart(lpszSrc, nPart); // our reference keeps the source alive
        *this = static_cast<chReferenceStringT&&>(strPart);
        return *this;
    }
    if (pData)
        Clear();
    if (!lpszSrc || nCount == 0 || lpszSrc[0] == '\0')
        return *this;
    int n = nCount == -1 ? chStrlen(lpszSrc) : nCount;
    pData = prepareAllocBuffer(n);
    chStrncpy<char>(pData->data(), lpszSrc, n);
    pData->m_nLength = (int)strnlen(pData->data(), (size_t)n);
    return *this;
}

template <class T>
chReferenceStringT<T>& chReferenceStringT<T>::AppendTextFrom(const char* lpszSrc,
                                                             int nCount) requires(sizeof(T) == 1)
{
    // The count is tested before the first byte is read: an empty run may
    // end exactly at the end of its buffer.
    if (!lpszSrc || nCount == 0 || lpszSrc[0] == '\0')
        return *this;
    if (nCount < -1)
        failCount(__LINE__);
    if (isInsideOwnBlock(lpszSrc))
    {
        // Growing may move or drop the block the source lies in: copy it out.
        stringData* pData = getStringData();
        int nAvail = boundedLength(lpszSrc, (const char*)pData->data() + pData->m_nCapacity);
        int nPart = nCount == -1 || nCount > nAvail ? nAvail : nCount;
        chReferenceStringT strPart(lpszSrc, nPart);
        return AppendTextFrom(strPart.c_str(), nPart);
    }
    int n = nCount == -1 ? chStrlen(lpszSrc) : nCount;
    int nLength = length();
    chASSERT_AT(szStringHeader, n <= INT_MAX - 32 - nLength);
    stringData* pData = prepareAllocBuffer(nLength + n);
    chStrncpy<char>(pData->data() + nLength, lpszSrc, n);
    pData->m_nLength = nLength + (int)strnlen(pData->data() + nLength, (size_t)n);
    return *this;
}

template <class T>
chReferenceStringT<T>&
chReferenceStringT<T>::AppendTextFrom(const chConstStringT<char>& str) requires(sizeof(T) == 1)
{
    if (empty())
    {
        str.CopyToString(*this);
        return *this;
    }
    if (str.length() > 0)
        AppendTextFrom(str.c_ptr(), str.length());
    return *this;
}

// --- formatting -----------------------------------------------------------------

namespace
{
const int nFormatMaxLen = 40960;

// Each thread formats into its own scratch block first, so that an argument
// that points into the target string is read before the string is touched.
struct formatScratch : baseDymicAlloc
{
    char* pBuffer = nullptr;
    ~formatScratch()
    {
        if (pBuffer)
            free(pBuffer);
    }
    char* get()
    {
        if (!pBuffer)
            pBuffer = (char*)alloc(nFormatMaxLen + 1);
        chASSERT_AT(szStringHeader, pBuffer != NULL);
        return pBuffer;
    }
};
thread_local formatScratch s_formatScratch;
} // namespace

template <class T>
bool chReferenceStringT<T>::FormatV(const char* lpszFormat, va_list args) requires(sizeof(T) == 1)
{
    if (!lpszFormat || !lpszFormat[0])
    {
        Clear();
        return true;
    }
    char* pScratch = s_formatScratch.get();
    const int nMaxLen = nFormatMaxLen;
    int nActualSize = chVsprintf(pScratch, nMaxLen + 1, lpszFormat, args);
    if (!(nActualSize <= nMaxLen && nActualSize >= 0))
    {
        // Reported like a failed check, but the process goes on with the first
        // 40960 characters (vsnprintf cut the output there).
        zizWarningMessage(szStringHeader, __LINE__, "%s", "nActualSize <= nMaxLen && nActualSize >= 0");
        nActualSize = nActualSize < 0 ? 0 : nMaxLen;
    }
    // Room for the text made, not for the longest one: a formatted number
    // held in a record would otherwise keep 40 KB.
    stringData* pData = prepareAllocBuffer(nActualSize);
    int nOldLength = pData->length();
    memcpy(pData->data(), pScratch, (size_t)nActualSize);
    if (nOldLength > nActualSize)
        memset(pData->data() + nActualSize, 0, (size_t)(nOldLength - nActualSize));
    pData->data()[nActualSize] = 0;
    pData->m_nLength = nActualSize;
    return true;
}

template <class T>
chReferenceStringT<T>& chReferenceStringT<T>::Format(const char* lpszFormat, ...) requires(sizeof(T) == 1)
{
    chASSERT_AT(szStringHeader, lpszFormat != NULL);
    va_list args;
    va_start(args, lpszFormat);
    FormatV(lpszFormat, args);
    va_end(args);
    return *this;
}

template <> chReferenceStringT<char> fmtString<char>(const char* lpszFormat, ...)
{
    chReferenceStringT<char> str;
    va_list args;
    va_start(args, lpszFormat);
    str.FormatV(lpszFormat, args);
    va_end(args);
    return str;
}

// --- comparison -------------------------------------------------------------------

template <class T>
bool chReferenceStringT<T>::operator==(const chConstStringT<char>& str) const requires(sizeof(T) == 1)
{
    chConstStringT<char> self = chConstStringT<char>::plainView(m_lpszText, length(), true);
    return uCTextHelper<char, true>::equ(self, str);
}

template <class T>
bool chReferenceStringT<T>::operator<(const chConstStringT<char>& str) const requires(sizeof(T) == 1)
{
    chConstStringT<char> self = chConstStringT<char>::plainView(m_lpszText, length(), true);
    return uCTextHelper<char, true>::diff(self, str) < 0;
}

template class chReferenceStringT<char>;
// The wide string has only the members that are not limited to char. They
// are instantiated one by one: clang 14 would instantiate the char-only ones
// too for the whole class, and reject them.
template chReferenceStringT<unsigned short>::stringData* chReferenceStringT<unsigned short>::allocData(int);
template chReferenceStringT<unsigned short>::stringData* chReferenceStringT<unsigned short>::prepareAllocBuffer(int);
template void chReferenceStringT<unsigned short>::CopyFromObject(const chReferenceStringT&);
template void chReferenceStringT<unsigned short>::Clear();
template unsigned short& chReferenceStringT<unsigned short>::operator[](const int&);
template unsigned short* chReferenceStringT<unsigned short>::GetBuffer(int);
template unsigned short* chReferenceStringT<unsigned short>::GetBufferSetLength(int);
template chReferenceStringT<unsigned short>& chReferenceStringT<unsigned short>::operator+=(const unsigned short&);
