// Active sockets over the I/O queue.
#include <pj/activesock.h>
#include <pj/grp_lock.h>
#include <pj/ioqueue.h>
#include <pj/os.h>
#include "ioqueue_private.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {
struct PendingSend
{
    std::vector<char> data;
    size_t offset;
    pj_sockaddr addr;
    int addrLen;
    void* key;
};
// Datagrams read per readiness before other sockets get their turn.
constexpr int kMaxDatagramsPerEvent = 16;
} // namespace

struct pj_activesock_t
{
    pj_ioqueue_key_t* key = nullptr;
    pj_sock_t sock = -1;
    bool stream = false;
    pj_activesock_cb cb{};
    void* user_data = nullptr;
    pj_timer_heap_t* timer_heap = nullptr;
    pj_grp_lock_t* grp_lock = nullptr;
    std::mutex mutex;
    bool reading = false;
    bool recvfrom = false;
    bool accepting = false;
    bool connecting = false;
    std::vector<char> readBuf;
    size_t readLen = 0;
    std::deque<PendingSend> sendQueue;
};

static void updateWant(pj_activesock_t* a)
{
    bool wantWrite = a->connecting || !a->sendQueue.empty();
    bool wantRead = a->reading || a->recvfrom || a->accepting;
    pj_ioqueue_want(a->key, wantRead, wantWrite);
}

static void onFree(void* owner)
{
    auto* a = static_cast<pj_activesock_t*>(owner);
    if (a->grp_lock)
        pj_grp_lock_dec_ref(a->grp_lock);
    delete a;
}

static void readStream(pj_activesock_t* a)
{
    if (a->readLen >= a->readBuf.size()) {
        // The unconsumed bytes fill the buffer: no frame can complete.
        a->reading = false;
        updateWant(a);
        pj_size_t rem = 0;
        if (a->cb.on_data_read)
            a->cb.on_data_read(a, a->readBuf.data(), a->readLen, PJ_ETOOBIG, &rem);
        return;
    }
    ssize_t n = ::recv((int)a->sock, a->readBuf.data() + a->readLen, a->readBuf.size() - a->readLen, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    pj_status_t status = PJ_SUCCESS;
    if (n <= 0) {
        status = n == 0 ? PJ_EEOF : pj_get_netos_error();
        a->reading = false;
        updateWant(a);
    } else {
        a->readLen += (size_t)n;
    }
    pj_size_t rem = 0;
    if (!a->cb.on_data_read)
        return;
    if (!a->cb.on_data_read(a, a->readBuf.data(), status == PJ_SUCCESS ? a->readLen : a->readLen, status, &rem))
        return;
    if (status != PJ_SUCCESS)
        return;
    if (rem > a->readLen)
        rem = a->readLen;
    if (rem)
        std::memmove(a->readBuf.data(), a->readBuf.data() + (a->readLen - rem), rem);
    a->readLen = rem;
    if (a->readLen >= a->readBuf.size())
        readStream(a);
}

static void readDatagrams(pj_activesock_t* a)
{
    for (int i = 0; i < kMaxDatagramsPerEvent && a->recvfrom; ++i) {
        pj_sockaddr src;
        socklen_t slen = sizeof src;
        ssize_t n = ::recvfrom((int)a->sock, a->readBuf.data(), a->readBuf.size(), 0, &src.addr, &slen);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // An ICMP error from an earlier send: report it and keep reading.
            pj_status_t st = pj_get_netos_error();
            if (a->cb.on_data_recvfrom && !a->cb.on_data_recvfrom(a, nullptr, 0, nullptr, 0, st))
                return;
            continue;
        }
        if (a->cb.on_data_recvfrom &&
            !a->cb.on_data_recvfrom(a, a->readBuf.data(), (pj_size_t)n, &src.addr, (int)slen, PJ_SUCCESS))
            return;
    }
}

static void acceptAll(pj_activesock_t* a)
{
    for (;;) {
        pj_sockaddr src;
        socklen_t slen = sizeof src;
        int fd = ::accept4((int)a->sock, &src.addr, &slen, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (!a->cb.on_accept_complete) {
            ::close(fd);
            continue;
        }
        if (!a->cb.on_accept_complete(a, fd, &src.addr, (int)slen))
            return;
    }
}

static void onReadable(pj_ioqueue_key_t* key)
{
    auto* a = static_cast<pj_activesock_t*>(pj_ioqueue_get_user_data(key));
    if (a->accepting)
        acceptAll(a);
    else if (a->reading)
        readStream(a);
    else if (a->recvfrom)
        readDatagrams(a);
}

static void onWritable(pj_ioqueue_key_t* key)
{
    auto* a = static_cast<pj_activesock_t*>(pj_ioqueue_get_user_data(key));
    if (a->connecting) {
        int err = 0;
        socklen_t l = sizeof err;
        getsockopt((int)a->sock, SOL_SOCKET, SO_ERROR, &err, &l);
        {
            std::lock_guard<std::mutex> lock(a->mutex);
            a->connecting = false;
            updateWant(a);
        }
        if (a->cb.on_connect_complete && !a->cb.on_connect_complete(a, PJ_STATUS_FROM_OS(err)))
            return;
        if (pj_ioqueue_key_closing(key))
            return;
    }
    for (;;) {
        PendingSend done;
        {
            std::lock_guard<std::mutex> lock(a->mutex);
            if (a->sendQueue.empty())
                break;
            PendingSend& p = a->sendQueue.front();
            ssize_t n = a->stream ? ::send((int)a->sock, p.data.data() + p.offset, p.data.size() - p.offset,
                                           MSG_NOSIGNAL)
                                  : ::sendto((int)a->sock, p.data.data(), p.data.size(), MSG_NOSIGNAL, &p.addr.addr,
                                             (socklen_t)p.addrLen);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n >= 0 && a->stream && p.offset + (size_t)n < p.data.size()) {
                p.offset += (size_t)n;
                continue;
            }
            done = std::move(p);
            done.offset = n < 0 ? (size_t)-pj_get_netos_error() : done.data.size();
            a->sendQueue.pop_front();
            updateWant(a);
        }
        pj_ssize_t sent = (pj_ssize_t)done.offset;
        if (a->cb.on_data_sent && !a->cb.on_data_sent(a, done.key, sent))
            return;
    }
}

static const pj_ioqueue_handler kHandler = {onReadable, onWritable};

void pj_activesock_cfg_default(pj_activesock_cfg* cfg)
{
    cfg->grp_lock = nullptr;
    cfg->async_cnt = 1;
    cfg->concurrency = -1;
}

pj_status_t pj_activesock_create(pj_pool_t* pool, pj_sock_t sock, int sock_type, const pj_activesock_cfg* opt,
                                 pj_ioqueue_t* ioqueue, const pj_activesock_cb* cb, void* user_data,
                                 pj_activesock_t** p_asock)
{
    if (!ioqueue || !cb || !p_asock || sock < 0)
        return PJ_EINVAL;
    if (sock_type != SOCK_STREAM && sock_type != SOCK_DGRAM)
        return PJ_EINVAL;
    auto* a = new pj_activesock_t;
    a->sock = sock;
    a->stream = sock_type == SOCK_STREAM;
    a->cb = *cb;
    a->user_data = user_data;
    a->grp_lock = opt ? opt->grp_lock : nullptr;
    pj_status_t st = pj_ioqueue_register_sock2(pool, ioqueue, sock, a->grp_lock, a, &kHandler, &a->key);
    if (st != PJ_SUCCESS) {
        delete a;
        return st;
    }
    if (a->grp_lock)
        pj_grp_lock_add_ref(a->grp_lock);
    pj_ioqueue_key_set_free_hook(a->key, onFree, a);
    *p_asock = a;
    return PJ_SUCCESS;
}

pj_status_t pj_activesock_create_udp(pj_pool_t* pool, const pj_sockaddr* addr, const pj_activesock_cfg* opt,
                                     pj_ioqueue_t* ioqueue, const pj_activesock_cb* cb, void* user_data,
                                     pj_activesock_t** p_asock, pj_sockaddr* bound_addr)
{
    pj_sockaddr any;
    if (!addr) {
        pj_sockaddr_init(AF_INET, &any, nullptr, 0);
        addr = &any;
    }
    pj_sock_t s;
    pj_status_t st = pj_sock_socket(addr->addr.sa_family, SOCK_DGRAM, 0, &s);
    if (st != PJ_SUCCESS)
        return st;
    st = pj_sock_bind(s, addr, (int)pj_sockaddr_get_len(addr));
    if (st != PJ_SUCCESS) {
        pj_sock_close(s);
        return st;
    }
    st = pj_activesock_create(pool, s, SOCK_DGRAM, opt, ioqueue, cb, user_data, p_asock);
    if (st != PJ_SUCCESS) {
        pj_sock_close(s);
        return st;
    }
    if (bound_addr) {
        int len = sizeof *bound_addr;
        pj_sock_getsockname(s, bound_addr, &len);
    }
    return PJ_SUCCESS;
}

pj_status_t pj_activesock_close(pj_activesock_t* asock)
{
    if (!asock)
        return PJ_EINVAL;
    {
        std::lock_guard<std::mutex> lock(asock->mutex);
        asock->reading = asock->recvfrom = asock->accepting = asock->connecting = false;
        asock->sendQueue.clear();
    }
    // The socket's memory goes when the queue frees its key.
    return pj_ioqueue_unregister(asock->key);
}

void* pj_activesock_get_user_data(pj_activesock_t* asock) { return asock->user_data; }
pj_status_t pj_activesock_set_user_data(pj_activesock_t* asock, void* user_data)
{
    asock->user_data = user_data;
    return PJ_SUCCESS;
}
pj_sock_t pj_activesock_get_sock(pj_activesock_t* asock) { return asock->sock; }

pj_status_t pj_activesock_set_timer_heap(pj_activesock_t* asock, pj_timer_heap_t* heap)
{
    if (!asock)
        return PJ_EINVAL;
    asock->timer_heap = heap;
    return PJ_SUCCESS;
}
pj_timer_heap_t* pj_activesock_get_timer_heap(pj_activesock_t* asock) { return asock->timer_heap; }

pj_status_t pj_activesock_set_grp_lock(pj_activesock_t* asock, pj_grp_lock_t* grp_lock)
{
    if (!asock)
        return PJ_EINVAL;
    if (asock->grp_lock == grp_lock)
        return PJ_SUCCESS;
    // The group lock keeps the socket alive: its memory is freed only after
    // the group has dropped the reference taken here.
    if (grp_lock)
        pj_grp_lock_add_ref(grp_lock);
    if (asock->grp_lock)
        pj_grp_lock_dec_ref(asock->grp_lock);
    asock->grp_lock = grp_lock;
    return PJ_SUCCESS;
}

static pj_status_t startRead(pj_activesock_t* a, unsigned size, bool stream)
{
    if (size == 0 || a->stream != stream)
        return PJ_EINVALIDOP;
    std::lock_guard<std::mutex> lock(a->mutex);
    a->readBuf.assign(size, 0);
    a->readLen = 0;
    (stream ? a->reading : a->recvfrom) = true;
    updateWant(a);
    return PJ_SUCCESS;
}

pj_status_t pj_activesock_start_read(pj_activesock_t* asock, pj_pool_t*, unsigned buff_size, pj_uint32_t)
{
    return asock ? startRead(asock, buff_size, true) : PJ_EINVAL;
}

pj_status_t pj_activesock_start_recvfrom(pj_activesock_t* asock, pj_pool_t*, unsigned buff_size, pj_uint32_t)
{
    return asock ? startRead(asock, buff_size, false) : PJ_EINVAL;
}

pj_status_t pj_activesock_start_accept(pj_activesock_t* asock, pj_pool_t*)
{
    if (!asock || !asock->stream)
        return PJ_EINVALIDOP;
    if (::listen((int)asock->sock, 16) != 0)
        return pj_get_netos_error();
    std::lock_guard<std::mutex> lock(asock->mutex);
    asock->accepting = true;
    updateWant(asock);
    return PJ_SUCCESS;
}

pj_status_t pj_activesock_start_connect(pj_activesock_t* asock, pj_pool_t*, const pj_sockaddr_t* remaddr, int addr_len)
{
    if (!asock || !asock->stream || !remaddr)
        return PJ_EINVAL;
    if (::connect((int)asock->sock, static_cast<const sockaddr*>(remaddr), (socklen_t)addr_len) == 0)
        return PJ_SUCCESS;
    if (errno != EINPROGRESS)
        return pj_get_netos_error();
    std::lock_guard<std::mutex> lock(asock->mutex);
    asock->connecting = true;
    updateWant(asock);
    return PJ_EPENDING;
}

static pj_status_t sendOrQueue(pj_activesock_t* a, void* key, const void* data, pj_ssize_t* size,
                               const pj_sockaddr_t* addr, int addrLen)
{
    if (!a || !data || !size || *size < 0)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(a->mutex);
    size_t already = 0;
    if (a->sendQueue.empty() && !a->connecting) {
        ssize_t n = a->stream ? ::send((int)a->sock, data, (size_t)*size, MSG_NOSIGNAL)
                              : ::sendto((int)a->sock, data, (size_t)*size, MSG_NOSIGNAL, static_cast<const sockaddr*>(addr), (socklen_t)addrLen);
        if (n >= 0 && (n == *size || !a->stream)) {
            *size = n;
            return PJ_SUCCESS;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return pj_get_netos_error();
        already = n > 0 ? (size_t)n : 0;
    }
    // The rest goes out when the socket is writable; on_data_sent reports it.
    PendingSend p;
    p.data.assign(static_cast<const char*>(data), static_cast<const char*>(data) + *size);
    p.offset = already;
    p.key = key;
    p.addrLen = 0;
    if (addr) {
        std::memcpy(&p.addr, addr, (size_t)addrLen);
        p.addrLen = addrLen;
    }
    a->sendQueue.push_back(std::move(p));
    updateWant(a);
    return PJ_EPENDING;
}

pj_status_t pj_activesock_send(pj_activesock_t* asock, void* send_key, const void* data, pj_ssize_t* size, unsigned)
{
    if (asock && !asock->stream)
        return PJ_EINVALIDOP;
    return sendOrQueue(asock, send_key, data, size, nullptr, 0);
}

pj_status_t pj_activesock_sendto(pj_activesock_t* asock, void* send_key, const void* data, pj_ssize_t* size,
                                 unsigned, const pj_sockaddr_t* addr, int addr_len)
{
    if (!addr || addr_len <= 0 || addr_len > (int)sizeof(pj_sockaddr))
        return PJ_EINVAL;
    if (asock && asock->stream)
        return PJ_EINVALIDOP;
    return sendOrQueue(asock, send_key, data, size, addr, addr_len);
}
