#pragma once
// Doubly linked lists, in layers:
//   list_data_box   the ring of nodes closed by its root, and the element count
//   *_list_frame    shared copy-on-write body, or the box held inline
//   list_method     the list operations, over any frame
//   list_iterator   positions; writes and removal go through the frame
// and the facades chObjList_reference (shared), chObjList_stack (owned) and
// chObjList_global (nodes in a pool owner's shared pool).

#include <typeinfo>

#include "_chAlloc.h"
#include "_chChain.h"
#include "_chFrame.h"

#define chLIST_MODULE "base/core/lib/ZIZLib/_chList"

// =============================================================== list_data_box

template <class NodeAlloc> class list_data_box : public NodeAlloc
{
public:
    typedef typename NodeAlloc::node_type node_type;
    typedef typename node_type::value_type value_type;
    typedef typename node_type::chain_type chain_type;

    list_data_box() : NodeAlloc(), m_nElementCount(0) { link_list_node(&m_vRootChain, &m_vRootChain); }
    ~list_data_box() { clear_nodes(); }

    node_type* begin_node() const { return as_node(m_vRootChain.next_chain()); }
    node_type* end_node() const { return as_node(const_cast<chain_type*>(&m_vRootChain)); }
    node_type* tail_node() const { return as_node(m_vRootChain.prev_chain()); }
    int size() const { return m_nElementCount; }

    static node_type* next_node(const node_type* pNode) { return as_node(pNode->next_chain()); }
    static node_type* prev_node(const node_type* pNode) { return as_node(pNode->prev_chain()); }

    // A new node linked in front of pNode (the end node appends); its element
    // is default-constructed for the caller to fill in.
    node_type* insert_node(node_type* pNode, int nExtraSize)
    {
        chASSERT_AT(chLIST_MODULE, pNode != NULL);
        node_type* pNew = this->BorrowNode(nExtraSize);
        chain_type* pPrev = pNode->prev_chain();
        link_list_node<chain_type>(pPrev, pNew);
        link_list_node<chain_type>(pNew, pNode);
        ++m_nElementCount;
        return pNew;
    }

    // Unlinks and frees pNode; returns the node before it (the end node when
    // pNode was the first), so that a walk can step on to its follower.
    node_type* erase_node(node_type* pNode)
    {
        chASSERT_SAYS(chLIST_MODULE,
                      m_nElementCount > 0 && pNode != NULL &&
                          pNode != static_cast<const void*>(&m_vRootChain),
                      "m_nElementCount > 0 && pNode != NULL && pNode != &m_vRootChain");
        --m_nElementCount;
        node_type* pPrev = prev_node(pNode);
        unlink_list_node<chain_type>(pNode);
        this->ReturnNode(pNode);
        return pPrev;
    }

    void clear_nodes()
    {
        node_type* pEnd = end_node();
        node_type* pNode = begin_node();
        while (pNode != pEnd)
        {
            chASSERT_AT(chLIST_MODULE, m_nElementCount > 0);
            node_type* pNext = next_node(pNode);
            --m_nElementCount;
            unlink_list_node<chain_type>(pNode);
            this->ReturnNode(pNode);
            pNode = pNext;
        }
    }

    node_type* find_value(const value_type& value) const
    {
        for (node_type* p = begin_node(); p != end_node(); p = next_node(p))
            if (p->value() == value)
                return p;
        return NULL;
    }

    node_type* find_value_pointer(const value_type* pValue) const
    {
        for (node_type* p = begin_node(); p != end_node(); p = next_node(p))
            if (&p->value() == pValue)
                return p;
        return NULL;
    }

    // Element-wise copy through this box's own nodes; surplus nodes go from the front.
    list_data_box& operator=(const list_data_box& other)
    {
        if (this == &other)
            return *this;
        int d = m_nElementCount - other.m_nElementCount;
        for (; d > 0; --d)
            erase_node(begin_node());
        node_type* pSrc = other.begin_node();
        for (node_type* p = begin_node(); p != end_node(); p = next_node(p), pSrc = next_node(pSrc))
            p->value() = pSrc->value();
        for (; d < 0; ++d, pSrc = next_node(pSrc))
            insert_node(end_node(), 0)->value() = pSrc->value();
        return *this;
    }

    bool operator==(const list_data_box& other) const
    {
        if (this == &other)
            return true;
        if (m_nElementCount != other.m_nElementCount)
            return false;
        node_type* pOther = other.begin_node();
        for (node_type* p = begin_node(); p != end_node(); p = next_node(p), pOther = next_node(pOther))
            if (!(p->value() == pOther->value()))
                return false;
        return true;
    }

private:
    list_data_box(const list_data_box&) = delete;

    // The root is a bare chain seen as a node; its element is never read.
    static node_type* as_node(chain_type* p) { return static_cast<node_type*>(p); }

    int m_nElementCount;
    chain_type m_vRootChain;
};

// ======================================================== reference_list_frame

template <class Box, bool bInterlocked> class reference_list_frame : public reference_frame<Box, bInterlocked>
{
    typedef reference_frame<Box, bInterlocked> base_frame;
    typedef typename base_frame::referencesFrame referencesFrame;

public:
    typedef Box box_type;
    typedef typename Box::node_type node_type;

    // The node of this frame's own block that stands where pNode stood; the
    // block is cloned (with a warning) when it is shared.
    node_type* clone_node_on_write(node_type* pNode)
    {
        if (this->m_pFrame == NULL)
            return NULL;
        if (this->referenceCount() <= 1)
            return pNode;
        zizWarningMessage(chLIST_MODULE, __LINE__, "Lazy way for list clone (%s)!", typeid(*this).name());
        return rebuild_without(pNode, NULL);
    }

    node_type* insert_node(node_type* pNode, int nExtraSize = 0)
    {
        (void)nExtraSize;
        node_type* pMapped = pNode == NULL ? NULL : clone_node_on_write(pNode);
        Box* pBox = this->data();
        if (pMapped == NULL)
            pMapped = pBox->end_node();
        return pBox->insert_node(pMapped, 0);
    }

    node_type* erase_node(node_type* pNode)
    {
        const Box* pBox = this->const_pointer();
        if (pBox == NULL || pBox->size() == 0)
            return NULL;
        if (this->referenceCount() <= 1)
            return this->data()->erase_node(pNode);
        return rebuild_without(NULL, pNode);
    }

    void clear()
    {
        if (this->m_pFrame == NULL)
            return;
        if (this->referenceCount() <= 1)
            this->data()->clear_nodes();
        else
            this->release_frame();
    }

private:
    // One pass over the shared block: copies every element except pSkip into
    // a new own block and returns the counterpart of pMap (the new root for the
    // old root), or, for pSkip, the new node that precedes its place.
    node_type* rebuild_without(node_type* pMap, node_type* pSkip)
    {
        referencesFrame* pShared = this->m_pFrame;
        referencesFrame* pOwn = this->alloc_new_frame();
        const Box& src = pShared->m_vDataBox;
        Box& dst = pOwn->m_vDataBox;
        node_type* pReturnNode = (pMap != NULL && pMap == src.end_node()) ? dst.end_node() : NULL;
        for (node_type* p = src.begin_node(); p != src.end_node(); p = Box::next_node(p))
        {
            if (p == pSkip)
            {
                pReturnNode = dst.tail_node();
                continue;
            }
            node_type* pCopy = dst.insert_node(dst.end_node(), 0);
            pCopy->value() = p->value();
            if (p == pMap)
                pReturnNode = pCopy;
        }
        this->m_pFrame = pOwn;
        this->give_up(pShared);
        chASSERT_AT(chLIST_MODULE, pReturnNode != NULL);
        return pReturnNode;
    }
};

// ============================================================ stack_list_frame

template <class Box> class stack_list_frame : public stack_frame<Box>
{
public:
    typedef Box box_type;
    typedef typename Box::node_type node_type;

    node_type* clone_node_on_write(node_type* pNode) { return pNode; }
    node_type* insert_node(node_type* pNode, int nExtraSize = 0)
    {
        return this->data()->insert_node(pNode, nExtraSize);
    }
    node_type* erase_node(node_type* pNode)
    {
        if (this->const_pointer()->size() == 0)
            return NULL;
        return this->data()->erase_node(pNode);
    }
    void clear() { this->data()->clear_nodes(); }
};

// =============================================================== list_iterator

// Three pointers: the node stood on, the list's end position as last read, and
// the list. Reading never copies a shared body; writing and removal go through
// the list's frame, which gives the list its own body first.
template <class Method> class list_iterator
{
public:
    typedef typename Method::node_type node_type;
    typedef typename Method::value_type value_type;

    list_iterator() : m_pThisNode(NULL), m_pEndNode(NULL), m_pListObject(NULL) {}
    list_iterator(node_type* pNode, const Method* pList)
        : m_pThisNode(pNode), m_pEndNode(NULL), m_pListObject(pList)
    {
        if (pList != NULL)
        {
            m_pEndNode = pList->read_end_node();
            if (m_pThisNode == NULL)
                m_pThisNode = m_pEndNode;
        }
    }

    bool hasData() const { return m_pThisNode != m_pEndNode; }

    const list_iterator& operator++() const
    {
        if (m_pThisNode != NULL)
            m_pThisNode = Method::box_type::next_node(m_pThisNode);
        return *this;
    }
    const list_iterator& operator--() const
    {
        if (m_pThisNode != NULL)
            m_pThisNode = Method::box_type::prev_node(m_pThisNode);
        return *this;
    }
    list_iterator operator+(int n) const
    {
        node_type* p = m_pThisNode;
        for (; p != NULL && n > 0; --n)
            p = Method::box_type::next_node(p);
        for (; p != NULL && n < 0; ++n)
            p = Method::box_type::prev_node(p);
        return list_iterator(p, m_pListObject);
    }
    list_iterator operator-(int n) const { return *this + (-n); }

    const value_type& operator*() const { return m_pThisNode->value(); }
    const value_type* operator->() const { return &m_pThisNode->value(); }

    value_type& operator*()
    {
        write_access();
        return m_pThisNode->value();
    }
    value_type* operator->()
    {
        write_access();
        return &m_pThisNode->value();
    }

    // Removes the element under the iterator and leaves it on the predecessor,
    // so that ++ reaches the element that followed the removed one.
    void remove()
    {
        chASSERT_AT(chLIST_MODULE, m_pListObject != NULL);
        Method* pList = const_cast<Method*>(m_pListObject);
        m_pThisNode = pList->erase_node(m_pThisNode);
        m_pEndNode = pList->read_end_node();
    }

    bool operator==(const list_iterator& other) const { return m_pThisNode == other.m_pThisNode; }
    bool operator!=(const list_iterator& other) const { return m_pThisNode != other.m_pThisNode; }

    node_type* node() const { return m_pThisNode; }

private:
    // Moves the iterator to its node's counterpart in the list's own body.
    void write_access()
    {
        if (m_pListObject == NULL)
            return;
        Method* pList = const_cast<Method*>(m_pListObject);
        m_pThisNode = pList->clone_node_on_write(m_pThisNode);
        m_pEndNode = pList->read_end_node();
    }

    mutable node_type* m_pThisNode;
    mutable node_type* m_pEndNode;
    const Method* m_pListObject;
};

// ================================================================= list_method

template <class Frame> class list_method : public Frame
{
public:
    typedef typename Frame::box_type box_type;
    typedef typename box_type::node_type node_type;
    typedef typename box_type::value_type value_type;
    typedef list_iterator<list_method> iterator;

    list_method() {}
    list_method(const list_method& other) : Frame(other) {}
    list_method& operator=(const list_method& other)
    {
        Frame::operator=(other);
        return *this;
    }
    ~list_method() {}

    // Read access: a copy-on-write list without a body reads as empty.
    node_type* read_begin_node() const
    {
        const box_type* p = this->const_pointer();
        return p == NULL ? NULL : p->begin_node();
    }
    node_type* read_end_node() const
    {
        const box_type* p = this->const_pointer();
        return p == NULL ? NULL : p->end_node();
    }
    node_type* read_tail_node() const
    {
        const box_type* p = this->const_pointer();
        return p == NULL ? NULL : p->tail_node();
    }

    int size() const
    {
        const box_type* p = this->const_pointer();
        return p == NULL ? 0 : p->size();
    }
    bool empty() const { return size() == 0; }

    iterator begin() const { return iterator(read_begin_node(), this); }
    iterator tail() const { return iterator(read_tail_node(), this); }
    iterator find(const value_type& value) const
    {
        const box_type* p = this->const_pointer();
        return iterator(p == NULL ? NULL : p->find_value(value), this);
    }
    bool has_value(const value_type& value) const
    {
        const box_type* p = this->const_pointer();
        return p != NULL && p->find_value(value) != NULL;
    }
    bool has_value_pointer(const value_type* pValue) const
    {
        const box_type* p = this->const_pointer();
        return p != NULL && p->find_value_pointer(pValue) != NULL;
    }

    const value_type& front() const
    {
        check_not_empty();
        return this->const_pointer()->begin_node()->value();
    }
    value_type& front()
    {
        check_not_empty();
        return this->data()->begin_node()->value();
    }
    value_type& back()
    {
        check_not_empty();
        return this->data()->tail_node()->value();
    }

    void push_back(const value_type& value)
    {
        box_type* p = this->data();
        p->insert_node(p->end_node(), 0)->value() = value;
    }
    void push_front(const value_type& value)
    {
        box_type* p = this->data();
        p->insert_node(p->begin_node(), 0)->value() = value;
    }
    value_type* alloc_push_back() { return &this->insert_node(this->data()->end_node(), 0)->value(); }
    value_type* alloc_insert_begin() { return &this->insert_node(this->data()->begin_node(), 0)->value(); }
    value_type* alloc_insert(const iterator& position)
    {
        return &this->insert_node(position.node(), 0)->value();
    }

    // Appends a copy of every element of other, front to back.
    void append(const list_method& other)
    {
        int nCount = other.size();
        for (iterator it = other.begin(); nCount > 0 && it.hasData(); ++it, --nCount)
        {
            const iterator& source = it;
            *alloc_push_back() = *source;
        }
    }

    void pop_front()
    {
        if (!empty())
            this->erase_node(read_begin_node());
    }
    void pop_back()
    {
        if (!empty())
            this->erase_node(read_tail_node());
    }
    void erase(const iterator& position) { this->erase_node(position.node()); }
    bool erase_value(const value_type& value)
    {
        const box_type* p = this->const_pointer();
        node_type* pNode = p == NULL ? NULL : p->find_value(value);
        if (pNode == NULL)
            return false;
        this->erase_node(pNode);
        return true;
    }
    void fast_erase_value_pointer(const value_type* pValue)
    {
        this->erase_node(node_type::from_value(pValue));
    }

private:
    void check_not_empty() const { chASSERT_AT(chLIST_MODULE, !empty()); }
};

// ===================================================================== facades

template <class T, int N = 16, bool bInterlocked = true>
class chObjList_reference
    : public list_method<
          reference_list_frame<list_data_box<chNodeAlloc_dynamic<list_node_pointer<T>, N>>, bInterlocked>>
{
};

template <class T, int N = 16>
class chObjList_stack
    : public list_method<stack_list_frame<list_data_box<chNodeAlloc_dynamic<list_node_pointer<T>, N>>>>
{
};

template <class T, class Helper>
class chObjList_global
    : public list_method<stack_list_frame<list_data_box<chNodeAlloc_global<list_node_offset<T>, Helper>>>>
{
public:
    chObjList_global() {}

private:
    chObjList_global(const chObjList_global&) = delete;
    chObjList_global& operator=(const chObjList_global&) = delete;
};
