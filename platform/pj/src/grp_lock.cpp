// Group locks: a recursive mutex, a reference count and destroy handlers.
#include <pj/grp_lock.h>

#include <atomic>
#include <mutex>
#include <vector>

struct pj_grp_lock_t
{
    std::recursive_mutex mutex;
    std::atomic<int> ref{1};
    std::mutex handlersMutex;
    std::vector<std::pair<void*, void (*)(void*)>> handlers;
};

void pj_grp_lock_config_default(pj_grp_lock_config* cfg) { cfg->flags = 0; }

pj_status_t pj_grp_lock_create(pj_pool_t*, const pj_grp_lock_config*, pj_grp_lock_t** glock)
{
    if (!glock)
        return PJ_EINVAL;
    *glock = new pj_grp_lock_t;
    return PJ_SUCCESS;
}

pj_status_t pj_grp_lock_create_w_handler(pj_pool_t* pool, const pj_grp_lock_config* cfg, void* member,
                                         void (*handler)(void*), pj_grp_lock_t** glock)
{
    pj_status_t st = pj_grp_lock_create(pool, cfg, glock);
    if (st == PJ_SUCCESS && handler)
        (*glock)->handlers.emplace_back(member, handler);
    return st;
}

pj_status_t pj_grp_lock_destroy(pj_grp_lock_t* glock)
{
    if (!glock)
        return PJ_EINVAL;
    std::vector<std::pair<void*, void (*)(void*)>> handlers;
    {
        std::lock_guard<std::mutex> lock(glock->handlersMutex);
        handlers.swap(glock->handlers);
    }
    for (auto& [member, fn] : handlers)
        fn(member);
    delete glock;
    return PJ_SUCCESS;
}

pj_status_t pj_grp_lock_add_ref(pj_grp_lock_t* glock)
{
    if (!glock)
        return PJ_EINVAL;
    glock->ref.fetch_add(1);
    return PJ_SUCCESS;
}

pj_status_t pj_grp_lock_dec_ref(pj_grp_lock_t* glock)
{
    if (!glock)
        return PJ_EINVAL;
    int left = glock->ref.fetch_sub(1) - 1;
    if (left > 0)
        return PJ_SUCCESS;
    if (left < 0) {
        // More releases than references: our own bug, never outside data.
        glock->ref.fetch_add(1);
        return PJ_EINVALIDOP;
    }
    pj_grp_lock_destroy(glock);
    return PJ_EGONE;
}

int pj_grp_lock_get_ref(pj_grp_lock_t* glock) { return glock ? glock->ref.load() : 0; }

pj_status_t pj_grp_lock_acquire(pj_grp_lock_t* glock)
{
    if (!glock)
        return PJ_EINVAL;
    pj_grp_lock_add_ref(glock);
    glock->mutex.lock();
    return PJ_SUCCESS;
}

pj_status_t pj_grp_lock_tryacquire(pj_grp_lock_t* glock)
{
    if (!glock)
        return PJ_EINVAL;
    pj_grp_lock_add_ref(glock);
    if (!glock->mutex.try_lock()) {
        pj_grp_lock_dec_ref(glock);
        return PJ_EBUSY;
    }
    return PJ_SUCCESS;
}

pj_status_t pj_grp_lock_release(pj_grp_lock_t* glock)
{
    if (!glock)
        return PJ_EINVAL;
    glock->mutex.unlock();
    return pj_grp_lock_dec_ref(glock);
}

pj_status_t pj_grp_lock_add_handler(pj_grp_lock_t* glock, pj_pool_t*, void* member, void (*handler)(void*))
{
    if (!glock || !handler)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(glock->handlersMutex);
    glock->handlers.emplace_back(member, handler);
    return PJ_SUCCESS;
}

pj_status_t pj_grp_lock_del_handler(pj_grp_lock_t* glock, void* member, void (*handler)(void*))
{
    if (!glock)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(glock->handlersMutex);
    for (auto it = glock->handlers.begin(); it != glock->handlers.end(); ++it) {
        if (it->first == member && it->second == handler) {
            glock->handlers.erase(it);
            return PJ_SUCCESS;
        }
    }
    return PJ_ENOTFOUND;
}
