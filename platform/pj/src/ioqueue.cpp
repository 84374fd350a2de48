// The I/O queue over epoll (level triggered), with deferred freeing of keys.
#include <pj/grp_lock.h>
#include <pj/ioqueue.h>
#include <pj/os.h>
#include <pj/sock.h>
#include "ioqueue_private.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <climits>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

struct pj_ioqueue_key_t
{
    pj_ioqueue_t* ioq;
    int fd;
    void* user_data;
    pj_ioqueue_handler handler;
    pj_grp_lock_t* grp_lock;
    std::atomic<bool> closing{false};
    std::atomic<bool> wantRead{false};
    std::atomic<bool> wantWrite{false};
    void (*onFree)(void* owner) = nullptr;
    void* freeOwner = nullptr;
};

struct pj_ioqueue_t
{
    int epfd = -1;
    int wakefd = -1;
    std::mutex mutex;
    std::mutex pollMutex;
    std::vector<pj_ioqueue_key_t*> keys;
    std::vector<pj_ioqueue_key_t*> closing;
};

pj_status_t pj_ioqueue_create(pj_pool_t*, pj_size_t, pj_ioqueue_t** ioq)
{
    if (!ioq)
        return PJ_EINVAL;
    auto* q = new pj_ioqueue_t;
    q->epfd = epoll_create1(EPOLL_CLOEXEC);
    q->wakefd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (q->epfd < 0 || q->wakefd < 0) {
        pj_status_t st = pj_get_os_error();
        if (q->epfd >= 0)
            close(q->epfd);
        if (q->wakefd >= 0)
            close(q->wakefd);
        delete q;
        return st;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(q->epfd, EPOLL_CTL_ADD, q->wakefd, &ev);
    *ioq = q;
    return PJ_SUCCESS;
}

static void freeKey(pj_ioqueue_key_t* key)
{
    if (key->onFree)
        key->onFree(key->freeOwner);
    if (key->grp_lock)
        pj_grp_lock_dec_ref(key->grp_lock);
    delete key;
}

// Frees the keys unregistered before; only while no poll dispatches.
static void reapClosing(pj_ioqueue_t* q)
{
    std::vector<pj_ioqueue_key_t*> dead;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        dead.swap(q->closing);
    }
    for (auto* k : dead)
        freeKey(k);
}

pj_status_t pj_ioqueue_destroy(pj_ioqueue_t* ioq)
{
    if (!ioq)
        return PJ_EINVAL;
    std::vector<pj_ioqueue_key_t*> live;
    {
        std::lock_guard<std::mutex> lock(ioq->mutex);
        live = ioq->keys;
    }
    for (auto* k : live)
        pj_ioqueue_unregister(k);
    {
        std::lock_guard<std::mutex> pollLock(ioq->pollMutex);
        reapClosing(ioq);
    }
    close(ioq->epfd);
    close(ioq->wakefd);
    delete ioq;
    return PJ_SUCCESS;
}

static pj_status_t updateEvents(pj_ioqueue_key_t* key, int op)
{
    epoll_event ev{};
    ev.events = (key->wantRead ? (unsigned)EPOLLIN : 0u) | (key->wantWrite ? (unsigned)EPOLLOUT : 0u);
    ev.data.ptr = key;
    if (epoll_ctl(key->ioq->epfd, op, key->fd, &ev) != 0)
        return pj_get_os_error();
    return PJ_SUCCESS;
}

pj_status_t pj_ioqueue_register_sock2(pj_pool_t*, pj_ioqueue_t* ioq, pj_sock_t sock, pj_grp_lock_t* grp_lock,
                                      void* user_data, const pj_ioqueue_handler* handler, pj_ioqueue_key_t** key)
{
    if (!ioq || !handler || !key || sock < 0)
        return PJ_EINVAL;
    pj_status_t st = pj_sock_set_nonblocking_fd((int)sock);
    if (st != PJ_SUCCESS)
        return st;
    auto* k = new pj_ioqueue_key_t;
    k->ioq = ioq;
    k->fd = (int)sock;
    k->user_data = user_data;
    k->handler = *handler;
    k->grp_lock = grp_lock;
    st = updateEvents(k, EPOLL_CTL_ADD);
    if (st != PJ_SUCCESS) {
        delete k;
        return st;
    }
    if (grp_lock)
        pj_grp_lock_add_ref(grp_lock);
    {
        std::lock_guard<std::mutex> lock(ioq->mutex);
        ioq->keys.push_back(k);
    }
    *key = k;
    return PJ_SUCCESS;
}

pj_status_t pj_ioqueue_register_sock(pj_pool_t* pool, pj_ioqueue_t* ioq, pj_sock_t sock, void* user_data,
                                     const pj_ioqueue_handler* handler, pj_ioqueue_key_t** key)
{
    return pj_ioqueue_register_sock2(pool, ioq, sock, nullptr, user_data, handler, key);
}

pj_status_t pj_ioqueue_unregister(pj_ioqueue_key_t* key)
{
    if (!key)
        return PJ_EINVAL;
    if (key->closing.exchange(true))
        return PJ_SUCCESS;
    pj_ioqueue_t* q = key->ioq;
    epoll_ctl(q->epfd, EPOLL_CTL_DEL, key->fd, nullptr);
    close(key->fd);
    std::lock_guard<std::mutex> lock(q->mutex);
    for (auto it = q->keys.begin(); it != q->keys.end(); ++it) {
        if (*it == key) {
            q->keys.erase(it);
            break;
        }
    }
    q->closing.push_back(key);
    // The poller may sleep for long: it frees the key (and runs its free
    // hook) on its next round, which should come now.
    pj_ioqueue_wakeup(q);
    return PJ_SUCCESS;
}

pj_status_t pj_ioqueue_want(pj_ioqueue_key_t* key, pj_bool_t readable, pj_bool_t writable)
{
    if (!key || key->closing.load())
        return PJ_EINVALIDOP;
    std::lock_guard<std::mutex> lock(key->ioq->mutex);
    key->wantRead = readable;
    key->wantWrite = writable;
    return updateEvents(key, EPOLL_CTL_MOD);
}

void* pj_ioqueue_get_user_data(pj_ioqueue_key_t* key) { return key->user_data; }
pj_sock_t pj_ioqueue_get_sock(pj_ioqueue_key_t* key) { return key->fd; }

void pj_ioqueue_key_set_free_hook(pj_ioqueue_key_t* key, void (*fn)(void*), void* owner)
{
    key->onFree = fn;
    key->freeOwner = owner;
}

bool pj_ioqueue_key_closing(pj_ioqueue_key_t* key) { return key->closing.load(); }

void pj_ioqueue_wakeup(pj_ioqueue_t* ioq)
{
    uint64_t one = 1;
    ssize_t r = write(ioq->wakefd, &one, sizeof one);
    (void)r;
}

int pj_ioqueue_poll(pj_ioqueue_t* ioq, const pj_time_val* timeout)
{
    std::lock_guard<std::mutex> pollLock(ioq->pollMutex);
    reapClosing(ioq);
    // A loop that sleeps until its timer heap's next deadline may hand over
    // the heap's "none left" delay: that is as good as waiting for ever.
    const long long wantMs = timeout ? (long long)PJ_TIME_VAL_MSEC(*timeout) : 0;
    const int ms = wantMs < 0 ? 0 : wantMs >= INT_MAX ? -1 : (int)wantMs;
    epoll_event events[32];
    int n = epoll_wait(ioq->epfd, events, 32, ms);
    if (n < 0)
        return errno == EINTR ? 0 : -pj_get_os_error();
    int dispatched = 0;
    for (int i = 0; i < n; ++i) {
        auto* key = static_cast<pj_ioqueue_key_t*>(events[i].data.ptr);
        if (!key) {
            uint64_t v;
            ssize_t r = read(ioq->wakefd, &v, sizeof v);
            (void)r;
            continue;
        }
        if (key->grp_lock)
            pj_grp_lock_acquire(key->grp_lock);
        unsigned ev = events[i].events;
        if (!key->closing.load() && (ev & (EPOLLIN | EPOLLERR | EPOLLHUP)) && key->handler.on_readable && key->wantRead)
            key->handler.on_readable(key);
        if (!key->closing.load() && (ev & (EPOLLOUT | EPOLLERR | EPOLLHUP)) && key->handler.on_writable &&
            key->wantWrite)
            key->handler.on_writable(key);
        if (key->grp_lock)
            pj_grp_lock_release(key->grp_lock);
        ++dispatched;
    }
    return dispatched;
}

pj_status_t pj_sock_set_nonblocking_fd(int fd) { return pj_sock_set_nonblocking(fd); }
