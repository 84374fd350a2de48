#pragma once
// Memory pools: many small allocations released together. A pool grows by its
// increment; a pool created with increment 0 cannot grow and reports failure
// to its callback (and returns null) when it runs out.
#include <pj/types.h>

struct pj_pool_factory;
typedef void pj_pool_callback(pj_pool_t* pool, pj_size_t size);

struct pj_pool_factory
{
    // The caching pool this factory belongs to.
    void* owner;
};

// The factory that creates and tracks pools. Pools are counted while alive so
// their usage can be listed.
struct pj_caching_pool
{
    pj_pool_factory factory;
    pj_size_t max_capacity;
    void* impl;
};

void pj_caching_pool_init(pj_caching_pool* cp, const void* policy, pj_size_t max_capacity);
void pj_caching_pool_destroy(pj_caching_pool* cp);

pj_pool_t* pj_pool_create(pj_pool_factory* factory, const char* name, pj_size_t initial_size,
                          pj_size_t increment_size, pj_pool_callback* callback);
void pj_pool_release(pj_pool_t* pool);
void pj_pool_reset(pj_pool_t* pool);
void* pj_pool_alloc(pj_pool_t* pool, pj_size_t size);
void* pj_pool_zalloc(pj_pool_t* pool, pj_size_t size);
void* pj_pool_calloc(pj_pool_t* pool, pj_size_t count, pj_size_t elem);
pj_size_t pj_pool_get_used_size(pj_pool_t* pool);
pj_size_t pj_pool_get_capacity(pj_pool_t* pool);
const char* pj_pool_getobjname(const pj_pool_t* pool);

// One line per live pool: its name, used bytes and capacity.
typedef void pj_pool_usage_cb(void* user, const char* name, pj_size_t used, pj_size_t capacity);
void pj_caching_pool_enum_usage(pj_caching_pool* cp, pj_pool_usage_cb* cb, void* user);
// Sum of the used bytes of every live pool of the factory.
pj_size_t pj_caching_pool_used_size(pj_caching_pool* cp);
unsigned pj_caching_pool_count(pj_caching_pool* cp);

#define PJ_POOL_ALLOC_T(pool, type) ((type*)pj_pool_alloc(pool, sizeof(type)))
#define PJ_POOL_ZALLOC_T(pool, type) ((type*)pj_pool_zalloc(pool, sizeof(type)))
