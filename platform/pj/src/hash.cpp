// Chained hash tables in a pool.
#include <pj/hash.h>
#include <pj/pool.h>

namespace {
struct Entry
{
    Entry* next;
    const void* key;
    unsigned keylen;
    pj_uint32_t hash;
    void* value;
};
} // namespace

struct pj_hash_table_t
{
    Entry** table;
    unsigned count;
    unsigned rows;
};

pj_uint32_t pj_hash_calc(pj_uint32_t hval, const void* key, unsigned keylen)
{
    auto* p = static_cast<const unsigned char*>(key);
    if (keylen == PJ_HASH_KEY_STRING) {
        for (; *p; ++p)
            hval = hval * 31 + *p;
    } else {
        for (unsigned i = 0; i < keylen; ++i)
            hval = hval * 31 + p[i];
    }
    return hval;
}

pj_hash_table_t* pj_hash_create(pj_pool_t* pool, unsigned size)
{
    unsigned rows = 8;
    while (rows < size && rows < (1u << 24))
        rows <<= 1;
    auto* ht = PJ_POOL_ZALLOC_T(pool, pj_hash_table_t);
    if (!ht)
        return nullptr;
    ht->rows = rows;
    ht->table = static_cast<Entry**>(pj_pool_calloc(pool, rows, sizeof(Entry*)));
    return ht->table ? ht : nullptr;
}

static Entry** findSlot(pj_hash_table_t* ht, const void* key, unsigned& keylen, pj_uint32_t hval)
{
    if (keylen == PJ_HASH_KEY_STRING)
        keylen = (unsigned)std::strlen(static_cast<const char*>(key));
    Entry** slot = &ht->table[hval & (ht->rows - 1)];
    for (; *slot; slot = &(*slot)->next)
        if ((*slot)->hash == hval && (*slot)->keylen == keylen && std::memcmp((*slot)->key, key, keylen) == 0)
            break;
    return slot;
}

void* pj_hash_get(pj_hash_table_t* ht, const void* key, unsigned keylen, pj_uint32_t* hval)
{
    pj_uint32_t h = (hval && *hval) ? *hval : pj_hash_calc(0, key, keylen);
    if (hval)
        *hval = h;
    Entry** slot = findSlot(ht, key, keylen, h);
    return *slot ? (*slot)->value : nullptr;
}

void pj_hash_set(pj_pool_t* pool, pj_hash_table_t* ht, const void* key, unsigned keylen, pj_uint32_t hval, void* value)
{
    pj_uint32_t h = hval ? hval : pj_hash_calc(0, key, keylen);
    Entry** slot = findSlot(ht, key, keylen, h);
    if (*slot) {
        if (value) {
            (*slot)->value = value;
        } else {
            *slot = (*slot)->next;
            --ht->count;
        }
        return;
    }
    if (!value || !pool)
        return;
    auto* e = PJ_POOL_ALLOC_T(pool, Entry);
    if (!e)
        return;
    // The table keeps its own copy of the key.
    void* k = pj_pool_alloc(pool, keylen ? keylen : 1);
    std::memcpy(k, key, keylen);
    *e = Entry{nullptr, k, keylen, h, value};
    *slot = e;
    ++ht->count;
}

unsigned pj_hash_count(pj_hash_table_t* ht) { return ht->count; }

pj_hash_iterator_t* pj_hash_next(pj_hash_table_t* ht, pj_hash_iterator_t* it)
{
    if (it->entry)
        it->entry = static_cast<Entry*>(it->entry)->next;
    while (!it->entry) {
        if (++it->index >= ht->rows)
            return nullptr;
        it->entry = ht->table[it->index];
    }
    return it;
}

pj_hash_iterator_t* pj_hash_first(pj_hash_table_t* ht, pj_hash_iterator_t* it)
{
    it->index = 0;
    it->entry = ht->table[0];
    if (it->entry)
        return it;
    return pj_hash_next(ht, it);
}

void* pj_hash_this(pj_hash_table_t*, pj_hash_iterator_t* it) { return static_cast<Entry*>(it->entry)->value; }
