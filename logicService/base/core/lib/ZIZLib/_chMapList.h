#pragma once
// Map lists: pair lists kept in ascending key order. operator[] inserts a
// default value at its sorted place when the key is missing; value_at finds
// without inserting.

#include "_chPairList.h"

template <class PairList> class map_list_method : public PairList
{
public:
    typedef typename PairList::key_type key_type;
    typedef typename PairList::mapped_type mapped_type;
    typedef typename PairList::node_type node_type;
    typedef typename PairList::box_type box_type;

    // The value of that key, or NULL; never inserts and never copies.
    const mapped_type* value_at(const key_type& key) const
    {
        node_type* pEnd = this->read_end_node();
        node_type* p = lower_bound(this->read_begin_node(), pEnd, key);
        return (p != pEnd && p->value().key == key) ? &p->value().value : NULL;
    }

    // As above, writable: a shared list gets its own copy only when the key is there.
    mapped_type* value_at(const key_type& key)
    {
        if (static_cast<const map_list_method*>(this)->value_at(key) == NULL)
            return NULL;
        box_type* pBox = this->data();
        return &lower_bound(pBox->begin_node(), pBox->end_node(), key)->value().value;
    }

    // The value of that key, inserted default-constructed before the first
    // greater key when missing.
    mapped_type& operator[](const key_type& key)
    {
        box_type* pBox = this->data();
        node_type* pEnd = pBox->end_node();
        node_type* p = lower_bound(pBox->begin_node(), pEnd, key);
        if (p != pEnd && p->value().key == key)
            return p->value().value;
        node_type* pNew = pBox->insert_node(p, 0);
        pNew->value().key = key;
        return pNew->value().value;
    }

private:
    // The first node whose key is not below key (the walk stops there).
    static node_type* lower_bound(node_type* p, node_type* pEnd, const key_type& key)
    {
        while (p != pEnd && p->value().key < key)
            p = box_type::next_node(p);
        return p;
    }
};

template <class K, class V, int N = 16, bool bInterlocked = true>
class chMapList_reference : public map_list_method<chPairList_reference<K, V, N, bInterlocked>>
{
};

template <class K, class V, int N = 16>
class chMapList_stack : public map_list_method<chPairList_stack<K, V, N>>
{
};

template <class K, class V, class Helper>
class chMapList_global : public map_list_method<chPairList_global<K, V, Helper>>
{
};
