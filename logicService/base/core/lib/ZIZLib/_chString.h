#pragma once
// The reference-counted copy-on-write string and the constant string view,
// with the split result, the token set and the global empty view.
#include <cstdarg>
#include <cstring>
#include <type_traits>
#include "_chStringChar.h"
#include "_chHeap.h"

template <class T> class chConstStringT;
template <> class chConstStringT<char>;
template <class T> class chSplitResultT;
template <> class chSplitResultT<char>;
class chStringToken;
class baseShareStringA;

// The owner of string blocks kept in its own memory (a parser's arena): it
// is told when the last holder of one of its blocks lets go.
struct chStringBlockOwner
{
    void (*pfnRelease)(chStringBlockOwner* pOwner);
};

// A single pointer to a heap block {capacity, reference count, length, text};
// without a block it points at szNULL. Copies share the block; the first
// write by a sharer gives it a block of its own. Members marked "char only"
// exist for chReferenceStringT<char>.
//
// A block may also live in an owner's memory (see placeOwnedBlock): its
// count carries kOwnedBlock, so every writer sees it shared and copies the
// text out first, and its last holder hands it back to the owner instead of
// the heap.
template <class T> class chReferenceStringT : public baseDymicAlloc
{
public:
    static constexpr int kOwnedBlock = 1 << 30;

    struct stringData
    {
        int m_nCapacity;
        int m_nReferenceCount;
        int m_nLength; // -1: stale, counted on the next length()
        T* data() { return reinterpret_cast<T*>(this + 1); }
        int length()
        {
            if (m_nLength < 0)
            {
                data()[m_nCapacity] = 0;
                m_nLength = chStrlen<T>(data());
            }
            return m_nLength;
        }
    };

    chReferenceStringT() : m_lpszText(emptyText()) {}
    constexpr explicit chReferenceStringT(chConstInitTag tag) : baseDymicAlloc(tag), m_lpszText(emptyText()) {}
    chReferenceStringT(const chReferenceStringT& other) : baseDymicAlloc(), m_lpszText(other.m_lpszText)
    {
        if (stringData* pData = getStringData())
            zizInterlockedIncrement(pData->m_nReferenceCount);
    }
    chReferenceStringT(chReferenceStringT&& other) noexcept : baseDymicAlloc(), m_lpszText(other.m_lpszText)
    {
        other.m_lpszText = emptyText();
    }
    chReferenceStringT(const char* lpszText, int nCount = -1) requires(sizeof(T) == 1)
        : m_lpszText(emptyText())
    {
        CopyTextFrom(lpszText, nCount);
    }
    chReferenceStringT(const chConstStringT<char>& str) requires(sizeof(T) == 1);
    chReferenceStringT(const char& ch, int nRepeat) requires(sizeof(T) == 1) : m_lpszText(emptyText())
    {
        RepeatFill(ch, nRepeat);
    }
    ~chReferenceStringT() { releaseStringData(); }

    chReferenceStringT& operator=(const chReferenceStringT& other)
    {
        CopyFromObject(other);
        return *this;
    }
    chReferenceStringT& operator=(chReferenceStringT&& other) noexcept
    {
        if (this != &other)
        {
            releaseStringData();
            m_lpszText = other.m_lpszText;
            other.m_lpszText = emptyText();
        }
        return *this;
    }
    chReferenceStringT& operator=(const char* lpszText) requires(sizeof(T) == 1)
    {
        CopyTextFrom(lpszText, -1);
        return *this;
    }
    chReferenceStringT& operator=(const char& ch) requires(sizeof(T) == 1);
    chReferenceStringT& operator=(const chConstStringT<char>& str) requires(sizeof(T) == 1);

    void Clear();
    void clear() { Clear(); }

    // Reading.
    const T* c_str() const { return m_lpszText; }
    const T* c_ptr() const { return m_lpszText; }
    int length() const
    {
        stringData* pData = getStringData();
        return pData ? pData->length() : 0;
    }
    bool empty() const { return m_lpszText[0] == 0; }
    const T& operator[](const int& iIndex) const
    {
        chASSERT_AT(szStringHeader, iIndex >= 0 && iIndex <= length());
        return m_lpszText[iIndex];
    }
    bool operator==(const chConstStringT<char>& str) const requires(sizeof(T) == 1);
    bool operator!=(const chConstStringT<char>& str) const requires(sizeof(T) == 1)
    {
        return !(*this == str);
    }
    // Two reference strings: an exact match, so that C++20 does not find both
    // a != b and the reversed b == a through one conversion each (ambiguous).
    // A template, so that a C text still compares through the view.
    template <class U>
    bool operator==(const U& str) const requires(sizeof(T) == 1 && std::is_same_v<U, chReferenceStringT>)
    {
        return *this == chConstStringT<char>(str);
    }
    template <class U>
    bool operator!=(const U& str) const requires(sizeof(T) == 1 && std::is_same_v<U, chReferenceStringT>)
    {
        return !(*this == chConstStringT<char>(str));
    }
    bool operator<(const chConstStringT<char>& str) const requires(sizeof(T) == 1);

    // Writing.
    T& operator[](const int& iIndex);
    T* GetBuffer(int nMinLength);
    T* GetBufferSetLength(int nLength);
    chReferenceStringT& append(const chConstStringT<char>& str) requires(sizeof(T) == 1)
    {
        return AppendTextFrom(str);
    }
    chReferenceStringT& append(const char* lpszSrc, int nCount) requires(sizeof(T) == 1)
    {
        return AppendTextFrom(lpszSrc, nCount);
    }
    chReferenceStringT& operator+=(const chConstStringT<char>& str) requires(sizeof(T) == 1)
    {
        return AppendTextFrom(str);
    }
    chReferenceStringT& operator<<(const chConstStringT<char>& str) requires(sizeof(T) == 1)
    {
        return AppendTextFrom(str);
    }
    chReferenceStringT& operator+=(const T& ch);
    chReferenceStringT& operator<<(const T& ch) { return *this += ch; }
    __attribute__((format(printf, 2, 3))) chReferenceStringT& Format(const char* lpszFormat,
                                                                     ...) requires(sizeof(T) == 1);
    bool FormatV(const char* lpszFormat, va_list args) requires(sizeof(T) == 1);

    // Editing and sub-strings.
    chReferenceStringT& RemoveAt(int iIndex, int nCount) requires(sizeof(T) == 1);
    chReferenceStringT& DeleteLetters(int iIndex, int nCount) requires(sizeof(T) == 1);
    chReferenceStringT& ReverseDeleteLetters(int nCount) requires(sizeof(T) == 1);
    chReferenceStringT& TrimLeftWhiteSpace() requires(sizeof(T) == 1);
    chReferenceStringT& TrimRight(const chConstStringT<char>& strRemove) requires(sizeof(T) == 1);
    int Replace(char chOld, char chNew) requires(sizeof(T) == 1);
    chReferenceStringT& MakeUpper() requires(sizeof(T) == 1);
    chReferenceStringT& MakeLower() requires(sizeof(T) == 1);
    chReferenceStringT& RepeatFill(char ch, int nRepeat) requires(sizeof(T) == 1);
    chReferenceStringT MidLetters(int iFirst, int nCount) const requires(sizeof(T) == 1);
    chReferenceStringT substr(int iFirst, int nCount) const requires(sizeof(T) == 1)
    {
        return MidLetters(iFirst, nCount);
    }
    chReferenceStringT RightLetters(int nCount) const requires(sizeof(T) == 1);

    // Building blocks.
    stringData* getStringData() const
    {
        return m_lpszText == emptyText() ? nullptr : reinterpret_cast<stringData*>(m_lpszText) - 1;
    }
    void setStringData(stringData* pData) { m_lpszText = pData ? pData->data() : emptyText(); }
    stringData* prepareAllocBuffer(int n);
    stringData* releaseStringData()
    {
        stringData* pData = getStringData();
        if (pData)
        {
            m_lpszText = emptyText();
            dropHold(pData);
        }
        return pData;
    }
    // Lets go of one hold on pData; the last one gives the block back. The
    // last holder needs no atomic write: with one hold no other thread can
    // reach the block, and the acquiring load sees every change made before.
    void dropHold(stringData* pData) const
    {
        int nLeft = std::atomic_ref<int>(pData->m_nReferenceCount).load(std::memory_order_acquire) - 1;
        if ((nLeft & ~kOwnedBlock) != 0)
            nLeft = zizInterlockedDecrement(pData->m_nReferenceCount);
        if (nLeft == 0)
            free(pData);
        else if (nLeft == kOwnedBlock)
        {
            chStringBlockOwner* pOwner = *reinterpret_cast<chStringBlockOwner**>(
                reinterpret_cast<char*>(pData) - ownedBlockPrefix);
            pOwner->pfnRelease(pOwner);
        }
    }
    // Bytes an owner sets aside for a block of nCapacity characters; the
    // block starts at an address aligned for a pointer.
    static int ownedBlockSize(int nCapacity)
    {
        return (int)(ownedBlockPrefix + sizeof(stringData) + ((size_t)nCapacity + 1) * sizeof(T));
    }
    // Lays out a block with one hold in the owner's memory at pMemory; the
    // caller fills in its text (and terminator) and its length, then gives it
    // to a string with adoptOwnedBlock.
    static stringData* placeOwnedBlock(void* pMemory, chStringBlockOwner* pOwner, int nCapacity)
    {
        *static_cast<chStringBlockOwner**>(pMemory) = pOwner;
        stringData* pData = reinterpret_cast<stringData*>(static_cast<char*>(pMemory) + ownedBlockPrefix);
        pData->m_nCapacity = nCapacity;
        pData->m_nReferenceCount = kOwnedBlock + 1;
        pData->m_nLength = 0;
        return pData;
    }
    void adoptOwnedBlock(stringData* pData)
    {
        releaseStringData();
        setStringData(pData);
    }
    void CopyFromObject(const chReferenceStringT& other);
    chReferenceStringT& CopyTextFrom(const char* lpszSrc, int nCount) requires(sizeof(T) == 1);
    chReferenceStringT& AppendTextFrom(const char* lpszSrc, int nCount) requires(sizeof(T) == 1);
    chReferenceStringT& AppendTextFrom(const chConstStringT<char>& str) requires(sizeof(T) == 1);

    static int capacityFor(int n) { return n <= 0 ? 16 : (n + 15) / 16 * 16; }
    static int grownCapacityFor(int n, int nOldCapacity);
    // Whether p lies inside this string's block (text start up to capacity).
    bool isInsideOwnBlock(const T* p) const
    {
        stringData* pData = getStringData();
        return pData && (uintptr_t)p >= (uintptr_t)pData->data() &&
               (uintptr_t)p <= (uintptr_t)(pData->data() + pData->m_nCapacity);
    }

private:
    static constexpr size_t ownedBlockPrefix = sizeof(chStringBlockOwner*);
    static constexpr T* emptyText()
    {
        if constexpr (sizeof(T) == 1)
            return const_cast<T*>(szNULL);
        else
            return const_cast<T*>(reinterpret_cast<const T*>(szNULL));
    }
    stringData* allocData(int nCapacity);

    T* m_lpszText;
};

typedef chReferenceStringT<char> chStringA;

// A view: start pointer and length over characters it does not own. A view
// of a reference string holds a reference on the string's block.
//
// m_bZeroEnded records that the character just behind the range is a zero
// the view may read (a C text measured to its terminator, a whole string);
// c_str() relies on it instead of peeking behind the range.
template <> class chConstStringT<char>
{
public:
    chConstStringT() : m_lpszText(szNULL), m_nCount(0), m_bZeroEnded(true) {}
    constexpr explicit chConstStringT(chConstInitTag tag)
        : m_strHolder(tag), m_lpszText(szNULL), m_nCount(0), m_bZeroEnded(true)
    {
    }
    chConstStringT(const char* lpszText);
    chConstStringT(const char* lpszText, int nCount);
    chConstStringT(const char* lpszText, const char* lpszEnding);
    chConstStringT(const chReferenceStringT<char>& str);
    chConstStringT(const baseShareStringA& str);
    chConstStringT(const chConstStringT& other) = default;
    chConstStringT& operator=(const chConstStringT& other) = default;
    chConstStringT& operator=(chConstStringT&& other) = default;
    ~chConstStringT() = default;

    const char* c_ptr() const { return m_lpszText; }
    const char* ending() const { return m_lpszText + m_nCount; }
    int length() const { return m_nCount; }
    bool empty() const { return m_nCount <= 0; }
    const char* c_str() const;
    const char& operator[](const int& i) const
    {
        chASSERT_AT(szStringHeader, i >= 0 && i <= m_nCount);
        return i == m_nCount ? *szNULL : m_lpszText[i];
    }
    void CopyToString(chReferenceStringT<char>& str) const;
    void CopyToBuffer(char* lpszDes, int nSize) const;
    bool operator==(const chConstStringT& str) const;
    bool operator!=(const chConstStringT& str) const { return !(*this == str); }
    // True when the character behind the range is known to be a zero.
    bool isZeroEnded() const { return m_bZeroEnded; }
    const chReferenceStringT<char>& holder() const { return m_strHolder; }

    chConstStringT operator+(int n) const;
    chConstStringT& operator+=(int n)
    {
        m_lpszText += n;
        m_nCount -= n;
        return *this;
    }
    chConstStringT& operator++()
    {
        ++m_lpszText;
        --m_nCount;
        return *this;
    }
    chConstStringT& trimLeft(const chAssicTable& table);
    chConstStringT& trimRight(const chAssicTable& table);
    chConstStringT& trimWhiteSpace() { return trimLeft(tabWhiteSpace).trimRight(tabWhiteSpace); }
    chConstStringT& trimLeftWhiteSpace() { return trimLeft(tabWhiteSpace); }
    chConstStringT& trimRightWhiteSpace() { return trimRight(tabWhiteSpace); }

    int indexOf(const char& ch) const;
    int indexOf(const chConstStringT& str) const;
    int indexOneOf(const chAssicTable& table) const;
    int indexOneOf(const chConstStringT& str) const { return indexOneOf(chAssicTable(str)); }
    int indexNotOneOf(const chAssicTable& table) const;
    bool startWith(const chConstStringT& str) const;

    chSplitResultT<char> splitBy(const char& ch) const;
    chSplitResultT<char> splitBy(const chConstStringT& str) const;
    chSplitResultT<char> splitByOneOf(const chAssicTable& table) const;
    chSplitResultT<char> splitByOneOf(const chConstStringT& str) const;
    chSplitResultT<char> splitBy(const chStringToken& token) const;

    // Number and quoted-text readers (text conversions and encodings).
    int popupInt();
    chReferenceStringT<char> popupQuotaString();

protected:
    friend class chSplitResultT<char>;
    template <class> friend class chReferenceStringT;
    // A view that holds nothing, made without the constructors' checks.
    static chConstStringT plainView(const char* lpszText, int nCount, bool bZeroEnded)
    {
        chConstStringT str;
        str.m_lpszText = lpszText;
        str.m_nCount = nCount;
        str.m_bZeroEnded = bZeroEnded;
        return str;
    }
    // Turns this view into one that holds nothing, without the checks.
    void setPlain(const char* lpszText, int nCount, bool bZeroEnded)
    {
        m_strHolder.releaseStringData();
        m_lpszText = lpszText;
        m_nCount = nCount;
        m_bZeroEnded = bZeroEnded;
    }

    mutable chReferenceStringT<char> m_strHolder;
    mutable const char* m_lpszText;
    int m_nCount;
    mutable bool m_bZeroEnded;
};

typedef chConstStringT<char> chConstStringA;

// The 16-bit view: the input of the UTF-16 conversions.
template <> class chConstStringT<unsigned short>
{
public:
    chConstStringT() : m_lpszText(reinterpret_cast<const unsigned short*>(szNULL)), m_nCount(0) {}
    chConstStringT(const chReferenceStringT<unsigned short>& str)
        : m_strHolder(str), m_lpszText(str.c_str()), m_nCount(str.length())
    {
    }
    const unsigned short* c_ptr() const { return m_lpszText; }
    const unsigned short* ending() const { return m_lpszText + m_nCount; }
    int length() const { return m_nCount; }
    bool empty() const { return m_nCount <= 0; }

protected:
    chReferenceStringT<unsigned short> m_strHolder;
    const unsigned short* m_lpszText;
    int m_nCount;
};

template <> class chSplitResultT<char>
{
public:
    chSplitResultT() : m_iMatched(-1) {}
    chSplitResultT(const chConstStringT<char>& str) { setResult(str, 0, 0, 0); }
    chSplitResultT(const chConstStringT<char>& str, int iPos, int nSeparator, int iResult)
    {
        setResult(str, iPos, nSeparator, iResult);
    }
    chSplitResultT(const chSplitResultT&) = default;
    chSplitResultT& operator=(const chSplitResultT&) = default;
    chSplitResultT& operator=(chSplitResultT&&) = default;
    void setResult(const chConstStringT<char>& str, int iPos, int nSeparator, int iResult);

    chConstStringT<char> m_strLeft;
    chConstStringT<char> m_strRight;
    int m_iMatched;
};

// Up to seven separator texts (not copied) for splitting.
class chStringToken
{
public:
    chStringToken(const char* lpszToken, ...);
    explicit chStringToken(const char** arrTokens) { setupToken(arrTokens); }
    void setupToken(const char** arrTokens);
    int match(const char* lpszText, int nLength) const;
    int lengthAt(int index) const { return index < 0 ? 0 : m_arrData[index].nLength; }

    int m_nMinLength;
    int m_nMaxLength;
    struct
    {
        const char* lpszToken;
        int nLength;
    } m_arrData[8];

private:
    void reset();
    void add(const char* lpszToken);
    void finish();
    int m_nTokens;
};

extern constinit const chConstStringT<char> nullString;

// A new string filled by FormatV; a null or empty format gives "".
template <class T> chReferenceStringT<T> fmtString(const char* lpszFormat, ...);
template <> chReferenceStringT<char> fmtString<char>(const char* lpszFormat, ...);

// --- inline hot paths of parsing -------------------------------------------------

inline int chConstStringT<char>::indexOf(const char& ch) const
{
    chASSERT_AT(szStringHeader, ch != '\0');
    if (m_nCount <= 0)
        return -1;
    const void* p = memchr(m_lpszText, ch, (size_t)m_nCount);
    return p ? (int)((const char*)p - m_lpszText) : -1;
}

inline void chSplitResultT<char>::setResult(const chConstStringT<char>& str, int iPos, int nSeparator,
                                            int iResult)
{
    const char* pText = str.c_ptr();
    int nCount = str.length();
    if (iPos == -1)
    {
        bool bZeroEnded = str.m_bZeroEnded;
        m_strLeft.setPlain(pText, nCount, bZeroEnded);
        m_strRight.setPlain(pText + nCount, 0, bZeroEnded);
        m_iMatched = -1;
        return;
    }
    bool bZeroEnded = str.m_bZeroEnded;
    int iRight = iPos + nSeparator;
    m_strLeft.setPlain(pText, iPos, iPos == nCount && bZeroEnded);
    m_strRight.setPlain(pText + iRight, nCount - iRight, bZeroEnded);
    m_iMatched = iResult;
}

inline chSplitResultT<char> chConstStringT<char>::splitBy(const char& ch) const
{
    return chSplitResultT<char>(*this, indexOf(ch), 1, 0);
}

extern template class chReferenceStringT<char>;
// The wide string's members defined in _chString.cpp are instantiated there
// one by one; the inline ones are made where they are used.
extern template chReferenceStringT<unsigned short>::stringData* chReferenceStringT<unsigned short>::prepareAllocBuffer(int);
extern template void chReferenceStringT<unsigned short>::CopyFromObject(const chReferenceStringT&);
extern template void chReferenceStringT<unsigned short>::Clear();
extern template unsigned short& chReferenceStringT<unsigned short>::operator[](const int&);
extern template unsigned short* chReferenceStringT<unsigned short>::GetBuffer(int);
extern template unsigned short* chReferenceStringT<unsigned short>::GetBufferSetLength(int);
extern template chReferenceStringT<unsigned short>& chReferenceStringT<unsigned short>::operator+=(const unsigned short&);

// --- inline members that need both classes ---------------------------------

template <class T>
chReferenceStringT<T>::chReferenceStringT(const chConstStringT<char>& str) requires(sizeof(T) == 1)
    : m_lpszText(emptyText())
{
    str.CopyToString(*this);
}

template <class T>
chReferenceStringT<T>& chReferenceStringT<T>::operator=(const chConstStringT<char>& str) requires(sizeof(T) ==
                                                                                                  1)
{
    str.CopyToString(*this);
    return *this;
}
