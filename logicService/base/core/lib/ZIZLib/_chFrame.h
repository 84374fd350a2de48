#pragma once
// Frames: who owns a container's data box and whether it is shared.
//  - reference_frame: one reference-counted block (count + data box) shared by
//    copies and cloned on the first write through a copy that shares it;
//  - stack_frame: the data box held inline, copied on assignment;
//  - polymorphic_frame: one object of a class hierarchy shared by reference
//    count and never cloned.

#include <stddef.h>
#include <atomic>
#include <typeinfo>
#include <new>

#include "_chAlloc.h"
#include "_chBaseClass.h"

// Reference-count changes: atomic for every container of the system (flag true).
// A snapshot of a count is one atomic read, so that a holder on another
// thread that copies or drops its hold meanwhile is no data race.
template <bool bInterlocked> struct chReferenceCounter
{
    static int increment(int& nCount) { return zizInterlockedIncrement(nCount); }
    static int decrement(int& nCount) { return zizInterlockedDecrement(nCount); }
    static int load(const int& nCount)
    {
        return std::atomic_ref<int>(const_cast<int&>(nCount)).load(std::memory_order_acquire);
    }
};

template <> struct chReferenceCounter<false>
{
    static int increment(int& nCount) { return ++nCount; }
    static int decrement(int& nCount) { return --nCount; }
    static int load(const int& nCount) { return nCount; }
};

// ============================================================ reference_frame

template <class Box, bool bInterlocked> class reference_frame : public baseDymicAlloc
{
public:
    typedef Box box_type;
    typedef chReferenceCounter<bInterlocked> counter_type;

    struct referencesFrame
    {
        referencesFrame() : m_nReferenceCount(0), m_vDataBox() {}

        int m_nReferenceCount;
        Box m_vDataBox;
    };

    reference_frame() : m_pFrame(NULL) {}
    reference_frame(const reference_frame& other) : baseDymicAlloc(), m_pFrame(other.m_pFrame)
    {
        if (m_pFrame != NULL)
            counter_type::increment(m_pFrame->m_nReferenceCount);
    }
    reference_frame& operator=(const reference_frame& other)
    {
        if (this == &other)
            return *this;
        // Take the new hold first so that sharing one block keeps it alive.
        referencesFrame* pOther = other.m_pFrame;
        if (pOther != NULL)
            counter_type::increment(pOther->m_nReferenceCount);
        release_frame();
        m_pFrame = pOther;
        return *this;
    }
    ~reference_frame() { release_frame(); }

    // A new block with an empty data box and a count of 1; the caller stores it.
    referencesFrame* alloc_new_frame()
    {
        void* p = alloc(static_cast<int>(sizeof(referencesFrame)));
        chASSERT_SAYS(chALLOC_MODULE, p != NULL, "pNewFrame != NULL");
        referencesFrame* pFrame = new (p) referencesFrame;
        pFrame->m_nReferenceCount = 1;
        return pFrame;
    }

    const Box* const_pointer() const { return m_pFrame == NULL ? NULL : &m_pFrame->m_vDataBox; }

    // Write access: the block becomes this frame's own first.
    Box* data()
    {
        if (m_pFrame == NULL)
        {
            m_pFrame = alloc_new_frame();
            return &m_pFrame->m_vDataBox;
        }
        if (counter_type::load(m_pFrame->m_nReferenceCount) <= 1)
            return &m_pFrame->m_vDataBox;
        referencesFrame* pShared = m_pFrame;
        referencesFrame* pOwn = alloc_new_frame();
        pOwn->m_vDataBox = pShared->m_vDataBox;
        give_up(pShared);
        m_pFrame = pOwn;
        return &pOwn->m_vDataBox;
    }

    // Gives up this frame's hold; the box of the block while it still lives.
    Box* release_frame()
    {
        if (m_pFrame == NULL)
            return NULL;
        referencesFrame* pFrame = m_pFrame;
        m_pFrame = NULL;
        return give_up(pFrame);
    }

    int referenceCount() const
    {
        return m_pFrame == NULL ? 0 : counter_type::load(m_pFrame->m_nReferenceCount);
    }

protected:
    // The common step of every release and clone: the holder whose decrement
    // brings the count to 0, and only that one, destroys the block.
    Box* give_up(referencesFrame* pFrame)
    {
        chASSERT_SAYS(chALLOC_MODULE, counter_type::load(pFrame->m_nReferenceCount) >= 1,
                      "m_pFrame->m_nReferenceCount >= 1");
        if (counter_type::decrement(pFrame->m_nReferenceCount) != 0)
            return &pFrame->m_vDataBox;
        DestructObject(pFrame);
        free(pFrame);
        return NULL;
    }

    referencesFrame* m_pFrame;
};

// ================================================================ stack_frame

template <class Box> class stack_frame : private Box
{
public:
    typedef Box box_type;

    stack_frame() : Box() {}
    // Not used by the system; a copy is a full element copy, as assignment.
    stack_frame(const stack_frame& other) : Box() { *this = other; }
    ~stack_frame() {}

    const Box* const_pointer() const { return static_cast<const Box*>(this); }
    Box* data() { return static_cast<Box*>(this); }

    stack_frame& operator=(const stack_frame& other)
    {
        if (this == &other)
            return *this;
        zizWarningMessage(chALLOC_MODULE, __LINE__, "Lazy way for object copy (%s)!", typeid(*this).name());
        *data() = *other.const_pointer();
        return *this;
    }
};

// ========================================================== polymorphic_frame

template <class T> class polymorphic_frame : public baseDymicAlloc
{
public:
    polymorphic_frame() : m_pFrame(NULL) {}
    polymorphic_frame(const polymorphic_frame& other) : baseDymicAlloc(), m_pFrame(other.m_pFrame)
    {
        if (m_pFrame != NULL)
            zizInterlockedIncrement(m_pFrame->m_nReferenceCount);
    }
    ~polymorphic_frame() { release_frame(); }

    polymorphic_frame& operator=(const polymorphic_frame& other)
    {
        if (this == &other)
            return *this;
        block_header* pOther = other.m_pFrame;
        if (pOther != NULL)
            zizInterlockedIncrement(pOther->m_nReferenceCount);
        release_frame();
        m_pFrame = pOther;
        return *this;
    }

    template <class typeObj> typeObj& create()
    {
        static_assert(alignof(typeObj) <= kObjectOffset, "object alignment above the block's");
        chASSERT_AT(chALLOC_MODULE, m_pFrame == NULL);
        void* p = alloc(static_cast<int>(kObjectOffset + sizeof(typeObj)));
        chASSERT_SAYS(chALLOC_MODULE, p != NULL, "pNewFrame != NULL");
        block_header* pBlock = static_cast<block_header*>(p);
        typeObj* pObject = new (reinterpret_cast<char*>(p) + kObjectOffset) typeObj;
        T* pData = pObject;
        chASSERT_AT(chALLOC_MODULE, dynamic_cast<typeObj*>(pData) != NULL);
        pBlock->m_nBaseOffset = static_cast<int>(reinterpret_cast<char*>(pData) - reinterpret_cast<char*>(p));
        pBlock->m_nReferenceCount = 1;
        m_pFrame = pBlock;
        return *pObject;
    }

    T& data()
    {
        if (m_pFrame == NULL)
            return create<T>();
        return *pointer();
    }

    template <class typeObj> typeObj& data()
    {
        if (m_pFrame == NULL)
            return create<typeObj>();
        T* pData = pointer();
        chASSERT_AT(chALLOC_MODULE, dynamic_cast<typeObj*>(pData) != NULL);
        return *dynamic_cast<typeObj*>(pData);
    }

    T* pointer() const
    {
        if (m_pFrame == NULL)
            return NULL;
        return reinterpret_cast<T*>(reinterpret_cast<char*>(m_pFrame) + m_pFrame->m_nBaseOffset);
    }
    template <class typeObj> typeObj* pointer() const { return dynamic_cast<typeObj*>(pointer()); }

    T* operator->() const { return pointer(); }
    operator T*() const { return pointer(); }
    bool hasData() const { return m_pFrame != NULL; }
    bool operator==(const polymorphic_frame& other) const { return m_pFrame == other.m_pFrame; }
    bool operator!=(const polymorphic_frame& other) const { return m_pFrame != other.m_pFrame; }
    int referenceCount() const
    {
        return m_pFrame == NULL ? 0 : chReferenceCounter<true>::load(m_pFrame->m_nReferenceCount);
    }

    T* release_frame()
    {
        if (m_pFrame == NULL)
            return NULL;
        block_header* pBlock = m_pFrame;
        T* pData = pointer();
        m_pFrame = NULL;
        chASSERT_SAYS(chALLOC_MODULE, chReferenceCounter<true>::load(pBlock->m_nReferenceCount) >= 1,
                      "m_pFrame->m_nReferenceCount >= 1");
        if (zizInterlockedDecrement(pBlock->m_nReferenceCount) != 0)
            return pData;
        DestructObject(pData);
        free(pBlock);
        return NULL;
    }
    T* setNull() { return release_frame(); }

private:
    // The count, then (in the padding before the object) where the T part of
    // the object lies inside the block, since T need not be its first base.
    struct block_header
    {
        int m_nReferenceCount;
        int m_nBaseOffset;
    };
    static const size_t kObjectOffset = alignof(max_align_t);

    block_header* m_pFrame;
};
