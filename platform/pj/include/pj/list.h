#pragma once
// Intrusive doubly linked lists: a node type starts with PJ_DECL_LIST_MEMBER.
#include <pj/types.h>

#define PJ_DECL_LIST_MEMBER(type) \
    type* prev;                   \
    type* next

struct pj_list
{
    PJ_DECL_LIST_MEMBER(void);
};

inline void pj_list_init(void* node)
{
    auto* n = static_cast<pj_list*>(node);
    n->prev = n->next = n;
}
inline bool pj_list_empty(const void* list) { return static_cast<const pj_list*>(list)->next == list; }
inline void pj_list_insert_before(void* pos, void* node)
{
    auto* p = static_cast<pj_list*>(pos);
    auto* n = static_cast<pj_list*>(node);
    n->next = p;
    n->prev = p->prev;
    static_cast<pj_list*>(p->prev)->next = n;
    p->prev = n;
}
inline void pj_list_push_back(void* list, void* node) { pj_list_insert_before(list, node); }
inline void pj_list_push_front(void* list, void* node)
{
    pj_list_insert_before(static_cast<pj_list*>(list)->next, node);
}
inline void pj_list_erase(void* node)
{
    auto* n = static_cast<pj_list*>(node);
    static_cast<pj_list*>(n->prev)->next = n->next;
    static_cast<pj_list*>(n->next)->prev = n->prev;
    n->prev = n->next = n;
}
inline pj_size_t pj_list_size(const void* list)
{
    pj_size_t c = 0;
    for (auto* n = static_cast<const pj_list*>(list)->next; n != list; n = static_cast<const pj_list*>(n)->next)
        ++c;
    return c;
}
