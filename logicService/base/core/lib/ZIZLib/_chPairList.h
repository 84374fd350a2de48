#pragma once
// Key/value lists in insertion order: the library's lists with pair_type
// elements and the key operations of pair_list_method. Lookup walks from the
// front; duplicate keys are allowed.

#include "_chList.h"

template <class K, class V, int nTag> class pair_type
{
public:
    typedef K key_type;
    typedef V mapped_type;

    // Key, then value, default-constructed (a scalar is left unset: every list
    // operation that creates a pair assigns it at once).
    pair_type() {}

    // The distance from a pair's start to its value, which turns a value's
    // address back into its pair.
    static constexpr size_t value_offset() { return (sizeof(K) + alignof(V) - 1) / alignof(V) * alignof(V); }
    static pair_type* from_value(const V* pValue)
    {
        return reinterpret_cast<pair_type*>(const_cast<char*>(reinterpret_cast<const char*>(pValue)) -
                                            value_offset());
    }

    K key;
    V value;
};

template <class List> class pair_list_method : public List
{
public:
    typedef typename List::value_type pair_value_type;
    typedef typename pair_value_type::key_type key_type;
    typedef typename pair_value_type::mapped_type mapped_type;
    typedef typename List::iterator iterator;
    typedef typename List::node_type node_type;
    typedef typename List::box_type box_type;

    using List::alloc_push_back;
    using List::fast_erase_value_pointer;
    using List::push_back;

    // The first pair in list order with that key, or the end position.
    iterator find_key(const key_type& key) const
    {
        node_type* pEnd = this->read_end_node();
        for (node_type* p = this->read_begin_node(); p != pEnd; p = box_type::next_node(p))
            if (p->value().key == key)
                return iterator(p, this);
        return iterator(NULL, this);
    }

    // Removes the first pair with that key; a shared list is copied only then.
    bool erase_key(const key_type& key)
    {
        iterator it = find_key(key);
        if (!it.hasData())
            return false;
        it.remove();
        return true;
    }

    void push_back(const key_type& key, const mapped_type& value)
    {
        pair_value_type* p = List::alloc_push_back();
        p->key = key;
        p->value = value;
    }

    mapped_type* alloc_push_back(const key_type& key)
    {
        pair_value_type* p = List::alloc_push_back();
        p->key = key;
        return &p->value;
    }

    // pValue must be the value of a pair this list holds.
    void fast_erase_value_pointer(const mapped_type* pValue)
    {
        List::fast_erase_value_pointer(pair_value_type::from_value(pValue));
    }
};

template <class K, class V, int N = 16, bool bInterlocked = true>
class chPairList_reference : public pair_list_method<chObjList_reference<pair_type<K, V, 0>, N, bInterlocked>>
{
};

template <class K, class V, int N = 16>
class chPairList_stack : public pair_list_method<chObjList_stack<pair_type<K, V, 0>, N>>
{
};

template <class K, class V, class Helper>
class chPairList_global : public pair_list_method<chObjList_global<pair_type<K, V, 0>, Helper>>
{
};
