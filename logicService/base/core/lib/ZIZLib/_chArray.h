#pragma once
// Growable arrays, in layers:
//   array_data_box      one contiguous buffer growing in steps of N elements
//   *_array_frame       shared copy-on-write body, or the box held inline
//   array_method        the array operations, over any frame
// and the facades chObjArray_reference (shared) and chObjArray_stack (owned);
// chObjArray_reference<unsigned char, false, 256, true> is the byte array.
// chSimpleArray is a fixed-size heap array.

#include <limits.h>
#include <string.h>
#include <type_traits>
#include <typeinfo>

#include "_chAlloc.h"
#include "_chFrame.h"

#define chARRAY_MODULE "base/core/lib/ZIZLib/_chArray"

// The text of the element-access check, reported also for an array that has
// no data box yet (the frame tests that case before reaching the box).
#define chARRAY_AT_CHECK_TEXT "this != NULL && m_aT != NULL && iIndex >= 0 && iIndex < m_nElementCount"

// ============================================================== array_data_box

// bObject true: elements are objects (constructed, assigned, destroyed);
// false: plain bytes (memcpy/memmove, never constructed). The capacity is 0
// or a multiple of N and only grows while the box lives. The buffer's byte
// count goes to the heap allocator as a signed 32-bit number: growth beyond
// it is refused with a warning and leaves the array unchanged.
template <class Alloc, bool bObject, int N> class array_data_box : public Alloc
{
    static_assert(N > 0, "the growth step is positive");

public:
    typedef typename Alloc::value_type value_type;
    typedef value_type T;

    array_data_box() : m_nAllocCount(0), m_nElementCount(0), m_aT(NULL) {}
    ~array_data_box()
    {
        removeAll();
        chASSERT_AT(chARRAY_MODULE, m_aT == NULL && m_nAllocCount == 0);
    }

    int size() const { return m_nElementCount; }
    bool empty() const { return m_nElementCount == 0; }
    const T* data() const { return m_aT; }
    T* data() { return m_aT; }
    int capacity() const { return m_nAllocCount; }

    const T* at(int iIndex) const
    {
        chASSERT_SAYS(chARRAY_MODULE, m_aT != NULL && iIndex >= 0 && iIndex < m_nElementCount,
                      chARRAY_AT_CHECK_TEXT);
        return m_aT + iIndex;
    }
    T* at(int iIndex) { return const_cast<T*>(static_cast<const array_data_box*>(this)->at(iIndex)); }

    void setArraySize(int nNewCount)
    {
        chASSERT_AT(chARRAY_MODULE, nNewCount >= 0);
        if (nNewCount < m_nElementCount)
        {
            if constexpr (bObject)
                DestructObjects(m_aT + nNewCount, m_nElementCount - nNewCount);
        }
        else if (nNewCount > m_nElementCount)
        {
            if (nNewCount > m_nAllocCount && !grow_to(nNewCount))
                return;
            if constexpr (bObject)
                ConstructObjects(m_aT + m_nElementCount, nNewCount - m_nElementCount);
        }
        m_nElementCount = nNewCount;
    }

    bool resize_cell_buffer(int nNewCount)
    {
        chASSERT_AT(chARRAY_MODULE, nNewCount > 0);
        const long long nBytes = static_cast<long long>(nNewCount) * static_cast<long long>(sizeof(T));
        if (nBytes > INT_MAX)
            return refuse(nNewCount);
        m_aT = static_cast<T*>(this->realloc(m_aT, static_cast<int>(nBytes)));
        chASSERT_AT(chARRAY_MODULE, m_aT != NULL);
        m_nAllocCount = nNewCount;
        return true;
    }

    void free_cell_buffer()
    {
        if (m_aT != NULL && m_nAllocCount != 0)
        {
            this->free(m_aT);
            m_aT = NULL;
            m_nAllocCount = 0;
        }
        chASSERT_AT(chARRAY_MODULE, m_aT == NULL && m_nAllocCount == 0);
    }

    void removeAll()
    {
        if (m_nElementCount > 0)
        {
            if constexpr (bObject)
                DestructObjects(m_aT, m_nElementCount);
            m_nElementCount = 0;
        }
        free_cell_buffer();
    }

    // The new last element, or NULL when the growth was refused.
    T* alloc_push_back()
    {
        const int iIndex = m_nElementCount;
        setArraySize(m_nElementCount + 1);
        return m_nElementCount > iIndex ? m_aT + iIndex : NULL;
    }

    bool appendAllocSize(int nAddCount)
    {
        chASSERT_AT(chARRAY_MODULE, nAddCount > 0);
        const long long nRequired = static_cast<long long>(m_nElementCount) + nAddCount;
        if (nRequired > m_nAllocCount)
            return grow_to(nRequired);
        return true;
    }

    // Inserts nCount elements before iIndex, copied from pSource when given.
    // pSource must lie outside this box's buffer, which may move first.
    void insertAt(int iIndex, const T* pSource, int nCount)
    {
        chASSERT_AT(chARRAY_MODULE, iIndex >= 0 && iIndex <= m_nElementCount && nCount > 0);
        if (!appendAllocSize(nCount))
            return;
        const int nTail = m_nElementCount - iIndex;
        if constexpr (bObject)
        {
            MoveObjects(m_aT + iIndex + nCount, m_aT + iIndex, nTail);
            ConstructObjects(m_aT + iIndex, nCount);
            if (pSource != NULL)
                CopyObjects(m_aT + iIndex, pSource, nCount);
        }
        else
        {
            if (nTail > 0)
                memmove(m_aT + iIndex + nCount, m_aT + iIndex, static_cast<size_t>(nTail) * sizeof(T));
            if (pSource != NULL)
                memcpy(m_aT + iIndex, pSource, static_cast<size_t>(nCount) * sizeof(T));
        }
        m_nElementCount += nCount;
    }

    void appendData(const T* pSource, int nCount) { insertAt(m_nElementCount, pSource, nCount); }

    // Overwrites the first nCount elements, growing the count when needed.
    void copyData(const T* pSource, int nCount)
    {
        if (pSource == NULL || nCount <= 0)
            return;
        setArraySize(nCount > m_nElementCount ? nCount : m_nElementCount);
        if (m_nElementCount < nCount)
            return; // growth refused
        copy_elements(m_aT, pSource, nCount);
    }

    // Removes nCount elements from iIndex; a negative count or a run that
    // reaches the end removes everything from iIndex on.
    void removeAt(int iIndex, int nCount)
    {
        chASSERT_AT(chARRAY_MODULE, iIndex >= 0 && iIndex <= m_nElementCount);
        if (iIndex == m_nElementCount || nCount == 0)
            return;
        if (nCount < 0 || static_cast<long long>(iIndex) + nCount >= m_nElementCount)
        {
            if constexpr (bObject)
                DestructObjects(m_aT + iIndex, m_nElementCount - iIndex);
            m_nElementCount = iIndex;
            return;
        }
        const int nTail = m_nElementCount - iIndex - nCount;
        if constexpr (bObject)
        {
            CopyObjects(m_aT + iIndex, m_aT + iIndex + nCount, nTail);
            DestructObjects(m_aT + m_nElementCount - nCount, nCount);
        }
        else
        {
            memmove(m_aT + iIndex, m_aT + iIndex + nCount, static_cast<size_t>(nTail) * sizeof(T));
        }
        m_nElementCount -= nCount;
    }

    array_data_box& operator=(const array_data_box& other)
    {
        if (this == &other)
            return *this;
        zizWarningMessage(chARRAY_MODULE, __LINE__, "Lazy way for array clone (%s)!", typeid(*this).name());
        setArraySize(other.m_nElementCount);
        if (m_nElementCount == other.m_nElementCount && m_nElementCount != 0)
            copy_elements(m_aT, other.m_aT, m_nElementCount);
        return *this;
    }

private:
    array_data_box(const array_data_box&) = delete;

    static void copy_elements(T* pDest, const T* pSource, int nCount)
    {
        if constexpr (bObject)
            CopyObjects(pDest, pSource, nCount);
        else
            memcpy(pDest, pSource, static_cast<size_t>(nCount) * sizeof(T));
    }

    // Capacity for nRequired elements, rounded up to a multiple of N.
    bool grow_to(long long nRequired)
    {
        const long long nCapacity = (nRequired + N - 1) - (nRequired + N - 1) % N;
        if (nCapacity > INT_MAX || nCapacity * static_cast<long long>(sizeof(T)) > INT_MAX)
            return refuse(nRequired);
        return resize_cell_buffer(static_cast<int>(nCapacity));
    }

    static bool refuse(long long nRequired)
    {
        zizWarningMessage(chARRAY_MODULE, __LINE__, "array of %lld elements of %d bytes refused: over 2 GiB",
                          nRequired, static_cast<int>(sizeof(T)));
        return false;
    }

    int m_nAllocCount;
    int m_nElementCount;
    T* m_aT;
};

// ======================================================= reference_array_frame

template <class Box, bool bInterlocked>
class reference_array_frame : public reference_frame<Box, bInterlocked>
{
    typedef reference_frame<Box, bInterlocked> base_frame;
    typedef typename base_frame::referencesFrame referencesFrame;

public:
    typedef Box box_type;

    void set_array_size(int nNewCount)
    {
        const Box* pBox = this->const_pointer();
        const int nOldCount = pBox == NULL ? 0 : pBox->size();
        if (nNewCount == nOldCount)
            return;
        if (this->referenceCount() <= 1)
        {
            this->data()->setArraySize(nNewCount);
            return;
        }
        referencesFrame* pShared = this->m_pFrame;
        if (nNewCount <= 0)
        {
            this->release_frame();
            return;
        }
        referencesFrame* pOwn = this->alloc_new_frame();
        pOwn->m_vDataBox.setArraySize(nNewCount);
        pOwn->m_vDataBox.copyData(pShared->m_vDataBox.data(), nNewCount < nOldCount ? nNewCount : nOldCount);
        this->m_pFrame = pOwn;
        this->give_up(pShared);
    }

    void remove_at(int iIndex, int nCount)
    {
        const Box* pBox = this->const_pointer();
        const int m_nElementCount = pBox == NULL ? 0 : pBox->size();
        chASSERT_AT(chARRAY_MODULE, iIndex >= 0 && iIndex <= m_nElementCount);
        if (this->referenceCount() <= 1)
        {
            this->data()->removeAt(iIndex, nCount);
            return;
        }
        if (iIndex == m_nElementCount || nCount == 0)
            return; // nothing removed: the shared block serves as it is
        const int iEnd = (nCount < 0 || static_cast<long long>(iIndex) + nCount >= m_nElementCount)
                             ? m_nElementCount
                             : iIndex + nCount;
        referencesFrame* pShared = this->m_pFrame;
        referencesFrame* pOwn = NULL;
        if (iIndex > 0 || iEnd < m_nElementCount)
        {
            pOwn = this->alloc_new_frame();
            if (iIndex > 0)
                pOwn->m_vDataBox.appendData(pShared->m_vDataBox.data(), iIndex);
            if (iEnd < m_nElementCount)
                pOwn->m_vDataBox.appendData(pShared->m_vDataBox.data() + iEnd, m_nElementCount - iEnd);
        }
        this->m_pFrame = pOwn;
        this->give_up(pShared);
    }
};

// =========================================================== stack_array_frame

template <class Box> class stack_array_frame : public stack_frame<Box>
{
public:
    typedef Box box_type;

    void set_array_size(int nNewCount) { this->data()->setArraySize(nNewCount); }
    void remove_at(int iIndex, int nCount) { this->data()->removeAt(iIndex, nCount); }
};

// ================================================================ array_method

template <class Frame> class array_method : public Frame
{
public:
    typedef Frame frame_type;
    typedef typename Frame::box_type box_type;
    typedef typename box_type::value_type value_type;
    typedef value_type T;

    array_method() {}
    array_method(const array_method& other) : Frame(other) {}
    array_method& operator=(const array_method& other)
    {
        Frame::operator=(other);
        return *this;
    }
    ~array_method() {}

    int size() const
    {
        const box_type* p = this->const_pointer();
        return p == NULL ? 0 : p->size();
    }
    bool empty() const { return size() == 0; }

    const T* data() const
    {
        const box_type* p = this->const_pointer();
        return p == NULL ? NULL : p->data();
    }
    T* data() { return Frame::data()->data(); }

    const T& at(int iIndex) const
    {
        const box_type* p = this->const_pointer();
        chASSERT_SAYS(chARRAY_MODULE, p != NULL, chARRAY_AT_CHECK_TEXT);
        return *p->at(iIndex);
    }
    const T& operator[](int iIndex) const { return at(iIndex); }
    T& operator[](int iIndex) { return *Frame::data()->at(iIndex); }

    // The new last element; NULL only when growth past 2 GiB was refused.
    T* alloc_push_back() { return Frame::data()->alloc_push_back(); }
    array_method& push_back(const T& value)
    {
        T* p = alloc_push_back();
        if (p != NULL)
            *p = value;
        return *this;
    }

    // pData must not lie in this array's own buffer.
    array_method& append(const T* pData, int nCount)
    {
        if (nCount > 0)
            Frame::data()->appendData(pData, nCount);
        return *this;
    }
    array_method& append(const array_method& other) { return append(other.data(), other.size()); }

    // Out-of-range requests are ignored.
    array_method& erase(int iIndex, int nCount)
    {
        if (iIndex < 0 || iIndex >= size() || nCount <= 0)
            return *this;
        this->remove_at(iIndex, nCount);
        return *this;
    }
    array_method& erase(int iIndex) { return erase(iIndex, 1); }

    array_method& resize(int nNewCount)
    {
        this->set_array_size(nNewCount);
        return *this;
    }
    void clear() { this->set_array_size(0); }
};

// ===================================================================== facades

template <class T, bool bObject, int N, bool bInterlocked = true>
class chObjArray_reference
    : public array_method<
          reference_array_frame<array_data_box<chObjectAlloc_dynamic<T>, bObject, N>, bInterlocked>>
{
};

template <class T, bool bObject, int N>
class chObjArray_stack
    : public array_method<stack_array_frame<array_data_box<chObjectAlloc_dynamic<T>, bObject, N>>>
{
};

// ================================================================ chSimpleArray

// A heap array of plain elements whose size is fixed at construction.
template <class T> class chSimpleArray : public baseDymicAlloc
{
    static_assert(std::is_trivially_copyable<T>::value, "chSimpleArray holds plain elements");

public:
    chSimpleArray() : m_pThisPoint(NULL), m_nCount(0) {}
    explicit chSimpleArray(int nCount) : m_pThisPoint(NULL), m_nCount(0)
    {
        if (nCount <= 0)
            return;
        const long long nBytes = static_cast<long long>(nCount) * static_cast<long long>(sizeof(T));
        if (nBytes > INT_MAX)
        {
            zizWarningMessage(chARRAY_MODULE, __LINE__,
                              "array of %d elements of %d bytes refused: over 2 GiB", nCount,
                              static_cast<int>(sizeof(T)));
            return;
        }
        m_pThisPoint = static_cast<T*>(alloc(static_cast<int>(nBytes)));
        chASSERT_AT(chARRAY_MODULE, m_pThisPoint != NULL);
        m_nCount = nCount;
    }
    ~chSimpleArray()
    {
        if (m_pThisPoint != NULL)
            free(m_pThisPoint);
    }

    T* data()
    {
        chASSERT_AT(chARRAY_MODULE, m_pThisPoint != NULL);
        return m_pThisPoint;
    }
    const T* data() const
    {
        chASSERT_AT(chARRAY_MODULE, m_pThisPoint != NULL);
        return m_pThisPoint;
    }
    int size() const { return m_nCount; }

private:
    chSimpleArray(const chSimpleArray&) = delete;
    chSimpleArray& operator=(const chSimpleArray&) = delete;

    T* m_pThisPoint;
    int m_nCount;
};
