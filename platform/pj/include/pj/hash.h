#pragma once
// Hash tables keyed by bytes (keylen PJ_HASH_KEY_STRING: a terminated text).
// Entries are allocated from the table's pool; setting a null value removes.
#include <pj/types.h>

#define PJ_HASH_KEY_STRING ((unsigned)-1)
struct pj_hash_table_t;
struct pj_hash_iterator_t
{
    unsigned index;
    void* entry;
};

pj_uint32_t pj_hash_calc(pj_uint32_t hval, const void* key, unsigned keylen);
pj_hash_table_t* pj_hash_create(pj_pool_t* pool, unsigned size);
void* pj_hash_get(pj_hash_table_t* ht, const void* key, unsigned keylen, pj_uint32_t* hval);
void pj_hash_set(pj_pool_t* pool, pj_hash_table_t* ht, const void* key, unsigned keylen, pj_uint32_t hval, void* value);
unsigned pj_hash_count(pj_hash_table_t* ht);
pj_hash_iterator_t* pj_hash_first(pj_hash_table_t* ht, pj_hash_iterator_t* it);
pj_hash_iterator_t* pj_hash_next(pj_hash_table_t* ht, pj_hash_iterator_t* it);
void* pj_hash_this(pj_hash_table_t* ht, pj_hash_iterator_t* it);
