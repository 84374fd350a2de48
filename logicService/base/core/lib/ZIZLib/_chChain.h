#pragma once
// Links, chains and list nodes of the base library's containers.
//
// A chain is a next link followed by a previous link. Pointer links hold
// addresses (heap lists); offset links hold the signed byte distance from the
// link field to its target, so a ring kept in a named shared block stays valid
// wherever the block is mapped. A node is a chain with its element behind it.

#include <stddef.h>
#include <stdint.h>
#include <new>

#include "zizReport.h"

#define chCHAIN_MODULE "base/core/lib/ZIZLib/_chChain"

// ---------------------------------------------------------------- pointer links

class pointer_chain_pNext
{
public:
    pointer_chain_pNext* get_pNext() const { return m_pNext; }
    void set_pNext(pointer_chain_pNext* p) { m_pNext = p; }

private:
    pointer_chain_pNext* m_pNext;
};

class pointer_chain_pPrev
{
public:
    pointer_chain_pPrev* get_pPrev() const { return m_pPrev; }
    void set_pPrev(pointer_chain_pPrev* p) { m_pPrev = p; }

private:
    pointer_chain_pPrev* m_pPrev;
};

// ----------------------------------------------------------------- offset links

// A self-relative reference: the distance from the field at pSelf to its
// target, -1 for none. Shared by the offset links and share_pointer.
inline int64_t chSelfOffsetTo(const void* pSelf, const void* pTarget)
{
    return pTarget == NULL ? -1
                           : static_cast<int64_t>(reinterpret_cast<intptr_t>(pTarget) -
                                                  reinterpret_cast<intptr_t>(pSelf));
}
inline void* chSelfOffsetTarget(const void* pSelf, int64_t iOffset)
{
    return iOffset == -1 ? NULL : const_cast<char*>(static_cast<const char*>(pSelf)) + iOffset;
}

// Both offset links store "target minus own address"; -1 means no link. A real
// distance is never -1 because two chains never overlap.
class offset_chain_base
{
protected:
    void* get_target() const { return chSelfOffsetTarget(this, m_iOffset); }
    void set_target(const void* p) { m_iOffset = chSelfOffsetTo(this, p); }

public:
    int64_t raw_offset() const { return m_iOffset; }

private:
    int64_t m_iOffset;
};

class offset_chain_pNext : public offset_chain_base
{
public:
    offset_chain_pNext* get_pNext() const { return static_cast<offset_chain_pNext*>(get_target()); }
    void set_pNext(offset_chain_pNext* p) { set_target(p); }
};

class offset_chain_pPrev : public offset_chain_base
{
public:
    offset_chain_pPrev* get_pPrev() const { return static_cast<offset_chain_pPrev*>(get_target()); }
    void set_pPrev(offset_chain_pPrev* p) { set_target(p); }
};

// ----------------------------------------------------------------------- chains

class list_chain_pointer : public pointer_chain_pNext, public pointer_chain_pPrev
{
public:
    typedef pointer_chain_pNext next_type;
    typedef pointer_chain_pPrev prev_type;

    list_chain_pointer* next_chain() const { return static_cast<list_chain_pointer*>(get_pNext()); }
    list_chain_pointer* prev_chain() const { return from_prev(get_pPrev()); }
    static list_chain_pointer* from_prev(pointer_chain_pPrev* p)
    {
        return p == NULL ? NULL : static_cast<list_chain_pointer*>(p);
    }
};

class list_chain_offset : public offset_chain_pNext, public offset_chain_pPrev
{
public:
    typedef offset_chain_pNext next_type;
    typedef offset_chain_pPrev prev_type;

    list_chain_offset* next_chain() const { return static_cast<list_chain_offset*>(get_pNext()); }
    list_chain_offset* prev_chain() const { return from_prev(get_pPrev()); }
    static list_chain_offset* from_prev(offset_chain_pPrev* p)
    {
        return p == NULL ? NULL : static_cast<list_chain_offset*>(p);
    }
};

static_assert(sizeof(list_chain_pointer) == 2 * sizeof(void*), "a pointer chain is two addresses");
static_assert(sizeof(list_chain_offset) == 16, "an offset chain is two 64-bit distances");

// ------------------------------------------------------------------------ nodes

// The element sits right behind the links. The links are left as the memory
// held them: they mean something only once the node is linked. An element of a
// plain type (number, pointer, plain record) is left unset; the caller stores
// into it at once.
template <class T, class Chain> class list_node : public Chain
{
public:
    typedef T value_type;
    typedef Chain chain_type;

    list_node() {}
    ~list_node() {}

    T& value() { return m_Data; }
    const T& value() const { return m_Data; }

    // The distance from a node's start to its element, used to turn an
    // element's address back into its node.
    static constexpr size_t value_offset()
    {
        return (sizeof(Chain) + alignof(T) - 1) / alignof(T) * alignof(T);
    }

    static list_node* from_value(const T* p)
    {
        return reinterpret_cast<list_node*>(const_cast<char*>(reinterpret_cast<const char*>(p)) -
                                            value_offset());
    }

    T m_Data;

private:
    list_node(const list_node&) = delete;
    list_node& operator=(const list_node&) = delete;
};

template <class T> class list_node_pointer : public list_node<T, list_chain_pointer>
{
public:
    static list_node_pointer* from_value(const T* p)
    {
        return static_cast<list_node_pointer*>(list_node<T, list_chain_pointer>::from_value(p));
    }
};

template <class T> class list_node_offset : public list_node<T, list_chain_offset>
{
public:
    static list_node_offset* from_value(const T* p)
    {
        return static_cast<list_node_offset*>(list_node<T, list_chain_offset>::from_value(p));
    }
};

// ------------------------------------------------------------ splice functions

// pNode's next link := pNext; pNext's previous link := pNode's previous-link part.
// Either argument may be null, which cuts a chain at that end.
template <class Chain> void link_list_node(Chain* pNode, Chain* pNext)
{
    if (pNode != NULL)
        pNode->set_pNext(pNext);
    if (pNext != NULL)
        pNext->set_pPrev(pNode);
}

// Joins pNode's neighbours to each other and leaves pNode without a link on
// each side where it had a neighbour.
template <class Chain> void unlink_list_node(Chain* pNode)
{
    chASSERT_AT(chCHAIN_MODULE, pNode != NULL);
    Chain* pPrev = pNode->prev_chain();
    Chain* pNext = pNode->next_chain();
    if (pNext != NULL)
    {
        pNext->set_pPrev(pPrev);
        pNode->set_pNext(NULL);
    }
    if (pPrev != NULL)
    {
        pPrev->set_pNext(pNext);
        pNode->set_pPrev(NULL);
    }
}

extern template void link_list_node<list_chain_pointer>(list_chain_pointer*, list_chain_pointer*);
extern template void link_list_node<list_chain_offset>(list_chain_offset*, list_chain_offset*);
extern template void unlink_list_node<list_chain_pointer>(list_chain_pointer*);
extern template void unlink_list_node<list_chain_offset>(list_chain_offset*);
