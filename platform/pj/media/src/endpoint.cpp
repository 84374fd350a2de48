// The media endpoint: pool factory, I/O queue with its worker thread, codec
// manager.
#include <pjmedia/endpoint.h>

#include <pj/log.h>
#include <pj/os.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "thread_priority.h"

struct pjmedia_endpt
{
    pj_pool_factory* pf;
    pj_pool_t* pool;
    pj_ioqueue_t* ioqueue;
    bool ownIoqueue;
    pjmedia_codec_mgr* codecMgr;
    std::atomic<bool> quit{false};
    pj_thread_t* threads[4];
    unsigned threadCnt;
};

namespace {
constexpr const char* kSender = "endpoint";

int worker(void* arg)
{
    auto* e = static_cast<pjmedia_endpt*>(arg);
    // They take the call's sound in (its jitter buffer and the locks the
    // sound thread waits on): raised, so other work on the cores does not
    // hold them up, but not to real time (they serve what the network sends).
    threadPriority::raiseForAudioInput();
    // The workers only serve sockets: they sleep until one is ready, or until
    // stop wakes the queue.
    while (!e->quit.load())
    {
        const pj_time_val forever{0x7FFFFFFF, 0};
        int rc = pj_ioqueue_poll(e->ioqueue, &forever);
        if (rc < 0)
        {
            PJ_LOG(4, (kSender, "ioqueue poll error %d", -rc));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // One wake-up reaches one poller: pass it on to the next worker.
    pj_ioqueue_wakeup(e->ioqueue);
    return 0;
}
} // namespace

pj_status_t pjmedia_endpt_create(pj_pool_factory* pf, pj_ioqueue_t* ioqueue, unsigned worker_cnt,
                                 pjmedia_endpt** p_endpt)
{
    if (!pf || !p_endpt || worker_cnt > 4)
        return PJ_EINVAL;
    pjmedia_register_strerror();
    pj_pool_t* pool = pj_pool_create(pf, "med-ept", 512, 512, nullptr);
    if (!pool)
        return PJ_ENOMEM;
    auto* e = new (std::nothrow) pjmedia_endpt;
    if (!e)
    {
        pj_pool_release(pool);
        return PJ_ENOMEM;
    }
    e->pf = pf;
    e->pool = pool;
    e->ioqueue = ioqueue;
    e->ownIoqueue = false;
    e->codecMgr = nullptr;
    e->threadCnt = 0;
    pj_status_t st = PJ_SUCCESS;
    if (!e->ioqueue)
    {
        st = pj_ioqueue_create(pool, 64, &e->ioqueue);
        e->ownIoqueue = st == PJ_SUCCESS;
    }
    if (st == PJ_SUCCESS)
        st = pjmedia_codec_mgr_create(pool, &e->codecMgr);
    for (unsigned i = 0; st == PJ_SUCCESS && i < worker_cnt; ++i)
    {
        st = pj_thread_create(pool, "media", &worker, e, 0, 0, &e->threads[i]);
        if (st == PJ_SUCCESS)
            ++e->threadCnt;
    }
    if (st != PJ_SUCCESS)
    {
        pjmedia_endpt_destroy(e);
        return st;
    }
    *p_endpt = e;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_endpt_stop_threads(pjmedia_endpt* e)
{
    if (!e)
        return PJ_EINVAL;
    e->quit.store(true);
    if (e->ioqueue)
        pj_ioqueue_wakeup(e->ioqueue);
    for (unsigned i = 0; i < e->threadCnt; ++i)
    {
        pj_thread_join(e->threads[i]);
        pj_thread_destroy(e->threads[i]);
    }
    e->threadCnt = 0;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_endpt_destroy(pjmedia_endpt* e)
{
    if (!e)
        return PJ_EINVAL;
    pjmedia_endpt_stop_threads(e);
    if (e->codecMgr)
        pjmedia_codec_mgr_destroy(e->codecMgr);
    if (e->ownIoqueue)
        pj_ioqueue_destroy(e->ioqueue);
    pj_pool_t* pool = e->pool;
    delete e;
    pj_pool_release(pool);
    return PJ_SUCCESS;
}

pj_pool_factory* pjmedia_endpt_get_pool_factory(pjmedia_endpt* e) { return e ? e->pf : nullptr; }

pj_pool_t* pjmedia_endpt_create_pool(pjmedia_endpt* e, const char* name, pj_size_t initial, pj_size_t increment)
{
    return e ? pj_pool_create(e->pf, name, initial, increment, nullptr) : nullptr;
}

pj_ioqueue_t* pjmedia_endpt_get_ioqueue(pjmedia_endpt* e) { return e ? e->ioqueue : nullptr; }
pjmedia_codec_mgr* pjmedia_endpt_get_codec_mgr(pjmedia_endpt* e) { return e ? e->codecMgr : nullptr; }
unsigned pjmedia_endpt_get_thread_count(pjmedia_endpt* e) { return e ? e->threadCnt : 0; }
