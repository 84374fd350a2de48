// Pools over malloc, and the caching pool that tracks them.
#include <pj/pool.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

struct pj_pool_t
{
    struct Block
    {
        Block* next;
        pj_size_t size;
        pj_size_t used;
        // data follows
        unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
    };
    char name[PJ_MAX_OBJ_NAME];
    pj_caching_pool* cp;
    pj_size_t increment;
    pj_size_t capacity;
    pj_size_t usedBytes;
    pj_pool_callback* callback;
    Block* first;
};

namespace {
constexpr pj_size_t kAlign = 16;
struct CachingImpl
{
    std::mutex mutex;
    std::set<pj_pool_t*> pools;
};
CachingImpl* implOf(pj_caching_pool* cp) { return static_cast<CachingImpl*>(cp->impl); }

pj_pool_t::Block* newBlock(pj_size_t size)
{
    auto* b = static_cast<pj_pool_t::Block*>(std::malloc(sizeof(pj_pool_t::Block) + size));
    if (!b)
        return nullptr;
    b->next = nullptr;
    b->size = size;
    b->used = 0;
    return b;
}
} // namespace

void pj_caching_pool_init(pj_caching_pool* cp, const void*, pj_size_t max_capacity)
{
    cp->factory.owner = cp;
    cp->max_capacity = max_capacity;
    cp->impl = new CachingImpl;
}

void pj_caching_pool_destroy(pj_caching_pool* cp)
{
    auto* impl = implOf(cp);
    if (!impl)
        return;
    // Pools still alive belong to a leak of their owner; free them so the
    // process does not keep them.
    std::set<pj_pool_t*> left;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        left.swap(impl->pools);
    }
    for (auto* p : left) {
        p->cp = nullptr;
        pj_pool_release(p);
    }
    delete impl;
    cp->impl = nullptr;
}

pj_pool_t* pj_pool_create(pj_pool_factory* factory, const char* name, pj_size_t initial_size,
                          pj_size_t increment_size, pj_pool_callback* callback)
{
    if (!factory)
        return nullptr;
    auto* cp = static_cast<pj_caching_pool*>(factory->owner);
    auto* pool = new pj_pool_t{};
    std::snprintf(pool->name, sizeof pool->name, "%s", name ? name : "pool");
    pool->cp = cp;
    pool->increment = increment_size;
    pool->callback = callback;
    pool->first = newBlock(initial_size ? initial_size : 256);
    if (!pool->first) {
        delete pool;
        return nullptr;
    }
    pool->capacity = pool->first->size;
    if (cp && cp->impl) {
        std::lock_guard<std::mutex> lock(implOf(cp)->mutex);
        implOf(cp)->pools.insert(pool);
    }
    return pool;
}

static void freeBlocks(pj_pool_t::Block* b)
{
    while (b) {
        auto* n = b->next;
        std::free(b);
        b = n;
    }
}

void pj_pool_release(pj_pool_t* pool)
{
    if (!pool)
        return;
    if (pool->cp && pool->cp->impl) {
        std::lock_guard<std::mutex> lock(implOf(pool->cp)->mutex);
        implOf(pool->cp)->pools.erase(pool);
    }
    freeBlocks(pool->first);
    delete pool;
}

void pj_pool_reset(pj_pool_t* pool)
{
    freeBlocks(pool->first->next);
    pool->first->next = nullptr;
    pool->first->used = 0;
    pool->capacity = pool->first->size;
    pool->usedBytes = 0;
}

void* pj_pool_alloc(pj_pool_t* pool, pj_size_t size)
{
    if (!pool)
        return nullptr;
    pj_size_t need = (size + kAlign - 1) & ~(kAlign - 1);
    if (need == 0)
        need = kAlign;
    for (auto* b = pool->first; b; b = b->next) {
        pj_size_t at = (b->used + kAlign - 1) & ~(kAlign - 1);
        if (at + need <= b->size) {
            b->used = at + need;
            pool->usedBytes += need;
            return b->data() + at;
        }
    }
    if (pool->increment == 0) {
        if (pool->callback)
            pool->callback(pool, size);
        return nullptr;
    }
    pj_size_t bsize = need > pool->increment ? need : pool->increment;
    auto* b = newBlock(bsize);
    if (!b) {
        if (pool->callback)
            pool->callback(pool, size);
        return nullptr;
    }
    // Newest block first, so the next allocations look there first.
    b->next = pool->first->next;
    pool->first->next = b;
    pool->capacity += bsize;
    b->used = need;
    pool->usedBytes += need;
    return b->data();
}

void* pj_pool_zalloc(pj_pool_t* pool, pj_size_t size)
{
    void* p = pj_pool_alloc(pool, size);
    if (p)
        std::memset(p, 0, size);
    return p;
}

void* pj_pool_calloc(pj_pool_t* pool, pj_size_t count, pj_size_t elem)
{
    if (elem && count > (pj_size_t)-1 / elem)
        return nullptr;
    return pj_pool_zalloc(pool, count * elem);
}

pj_size_t pj_pool_get_used_size(pj_pool_t* pool) { return pool->usedBytes; }
pj_size_t pj_pool_get_capacity(pj_pool_t* pool) { return pool->capacity; }
const char* pj_pool_getobjname(const pj_pool_t* pool) { return pool->name; }

void pj_caching_pool_enum_usage(pj_caching_pool* cp, pj_pool_usage_cb* cb, void* user)
{
    std::lock_guard<std::mutex> lock(implOf(cp)->mutex);
    for (auto* p : implOf(cp)->pools)
        cb(user, p->name, p->usedBytes, p->capacity);
}

pj_size_t pj_caching_pool_used_size(pj_caching_pool* cp)
{
    pj_size_t total = 0;
    std::lock_guard<std::mutex> lock(implOf(cp)->mutex);
    for (auto* p : implOf(cp)->pools)
        total += p->usedBytes;
    return total;
}

unsigned pj_caching_pool_count(pj_caching_pool* cp)
{
    std::lock_guard<std::mutex> lock(implOf(cp)->mutex);
    return (unsigned)implOf(cp)->pools.size();
}
