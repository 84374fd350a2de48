// BFCP session layer.
#include "bfcp_session.h"

#include "sip_log.h"

#include <pj/grp_lock.h>
#include <pj/os.h>

#include <arpa/inet.h>
#include <cstring>
#include <vector>

namespace
{
constexpr pj_status_t kExists = PJ_EEXISTS;     // 70015
constexpr pj_status_t kDestroyed = PJ_EINVALIDOP; // 70013
constexpr int kHelloFirstSec = 10;
constexpr int kHelloDefaultSec = 15;
constexpr int kMaxRetrans = 6;
// A peer that has sent nothing for this long may be replaced by a new source
// (follow source): a roaming or re-mapped peer keeps its floor control.
constexpr pj_uint64_t kPeerSilentMs = 5000;

enum
{
    TIMER_HELLO = 1,
    TIMER_QUEUE = 1,
    TIMER_RETRANS = 2,
};

struct LayerState
{
    pj_pool_factory* pf = nullptr;
    pj_timer_heap_t* heap = nullptr;
    pj_ioqueue_t* ioqueue = nullptr;
    int hello_interval = kHelloDefaultSec;
    pj_pool_t* pool = nullptr;
    pj_grp_lock_t* lock = nullptr; // "tsx_mtx"
    std::vector<bfcp_session_t*> sessions;
    bfcp_session_t* dead = nullptr;
};
LayerState g_layer;

struct Locked
{
    Locked() { pj_grp_lock_acquire(g_layer.lock); }
    ~Locked() { pj_grp_lock_release(g_layer.lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

void arm(pj_timer_entry* e, int id, long ms)
{
    pj_timer_heap_cancel(g_layer.heap, e);
    pj_time_val delay{ms / 1000, ms % 1000};
    e->id = id;
    pj_timer_heap_schedule(g_layer.heap, e, &delay);
    if (ms == 0 && g_layer.ioqueue)
        pj_ioqueue_wakeup(g_layer.ioqueue);
}

void disarm(pj_timer_entry* e) { pj_timer_heap_cancel_if_active(g_layer.heap, e, 0); }

// The message pool is reset past this size when nothing of it is in use.
constexpr pj_size_t kMsgPoolLimit = 8 * 1024;

void recycleMsgPool(bfcp_session_t* s)
{
    if (!s->send_queue && s->msgs_held == 0 && pj_pool_get_used_size(s->msg_pool) > kMsgPoolLimit)
        pj_pool_reset(s->msg_pool);
}

bfcp_msg_t* newMsg(bfcp_session_t* s, int primitive, uint16_t tsx)
{
    auto* m = PJ_POOL_ZALLOC_T(s->msg_pool, bfcp_msg_t);
    m->ver_flags = 0x20;
    m->primitive = uint8_t(primitive);
    m->conf_id = s->conf_id;
    m->tsx_id = tsx;
    m->user_id = s->user_id;
    return m;
}

bool isRetransmitted(int primitive)
{
    return primitive == BFCP_PRI_FLOOR_REQUEST || primitive == BFCP_PRI_FLOOR_RELEASE ||
           primitive == BFCP_PRI_FLOOR_REQ_STATUS || primitive == BFCP_PRI_FLOOR_STATUS ||
           primitive == BFCP_PRI_HELLO;
}

void clearPending(bfcp_session_t* s)
{
    disarm(&s->retrans_timer);
    s->pending_primitive = 0;
    s->pending_len = 0;
}

// Keeps the encoded message for the retransmission timer.
void keepPending(bfcp_session_t* s, const uint8_t* data, pj_size_t len)
{
    if (len > sizeof s->pending_buf)
        len = 0;
    if (data != s->pending_buf && len > 0)
        std::memcpy(s->pending_buf, data, len);
    s->pending_len = uint32_t(len);
}

void retransmitRule(bfcp_session_t* s, const uint8_t* data, pj_size_t len)
{
    int pri = data[1];
    if (!isRetransmitted(pri))
        return;
    if (pri == s->pending_primitive)
    {
        if (s->retrans_count >= kMaxRetrans)
        {
            disarm(&s->retrans_timer);
            return;
        }
    }
    else
    {
        if (s->pending_primitive != 0 && pri == BFCP_PRI_HELLO)
        {
            sip_log(SIP_LOG_BFC, SIP_LOG_WARNING, "[SIP] bfcp retransmit msg:%s is exist, ignore hello!\n",
                    bfcp_pri_str(s->pending_primitive));
            return;
        }
        s->retrans_count = 0;
    }
    long ms = long(s->base_delay_ms) << s->retrans_count;
    s->retrans_delay = pj_time_val{ms / 1000, ms % 1000};
    arm(&s->retrans_timer, TIMER_RETRANS, ms);
    ++s->retrans_count;
    s->pending_primitive = pri;
    keepPending(s, data, len);
}

// Sends an encoded message (data[1] is its primitive).
pj_status_t sendEncoded(bfcp_session_t* s, const uint8_t* data, pj_size_t len)
{
    if (s->transport == 2)
    {
        if (s->conn_state == 2 && s->sock)
        {
            sip_log(SIP_LOG_BFC, SIP_LOG_INFO, "[SIP] ====>> bfcp send tcp msg type:%s !\n", bfcp_pri_str(data[1]));
            return bsock_tcp_send(s->sock, s->session_type == 2, data, len);
        }
        sip_log(SIP_LOG_BFC, SIP_LOG_ERROR, "[SIP] bfcp send tcp msg fail, state:%d\n", s->conn_state);
        keepPending(s, data, len);
        arm(&s->retrans_timer, TIMER_RETRANS, s->base_delay_ms);
        return PJ_SUCCESS;
    }
    pj_status_t st = PJ_SUCCESS;
    if (s->sock)
    {
        sip_log(SIP_LOG_BFC, SIP_LOG_INFO, "[SIP] ====>> bfcp send udp msg type:%s !\n", bfcp_pri_str(data[1]));
        st = bsock_udp_sendto(s->sock, data, len, s->remote_addr.addr.sa_family == AF_INET, &s->remote_addr,
                              int(pj_sockaddr_get_len(&s->remote_addr)));
    }
    else
    {
        sip_log(SIP_LOG_BFC, SIP_LOG_ERROR, "[SIP] bfcp send udp msg err!\n");
    }
    retransmitRule(s, data, len);
    return st;
}

pj_status_t doSend(bfcp_session_t* s, bfcp_msg_t* msg)
{
    if (s->destroyed)
    {
        sip_log(SIP_LOG_BFC, SIP_LOG_WARNING, "[SIP] bfcp session do send msg, when destory!\n");
        return kDestroyed;
    }
    pj_size_t len = 0;
    pj_status_t st = bfcp_msg_encode(msg, s->encode_buf, sizeof s->encode_buf, &len);
    if (st != PJ_SUCCESS)
        return st;
    return sendEncoded(s, s->encode_buf, len);
}

// Sends a message the session built for itself (not held by a role).
void sendOwn(bfcp_session_t* s, bfcp_msg_t* msg)
{
    --s->msgs_held;
    doSend(s, msg);
}

void sendFloorQuery(bfcp_session_t* s)
{
    bfcp_msg_t* q = nullptr;
    if (bfcp_session_create_req(s, BFCP_PRI_FLOOR_QUERY, 0, &q) == PJ_SUCCESS)
        sendOwn(s, q);
}

void sendHello(bfcp_session_t* s)
{
    bfcp_msg_t* h = nullptr;
    if (bfcp_session_create_req(s, BFCP_PRI_HELLO, 0, &h) == PJ_SUCCESS)
        sendOwn(s, h);
}

void respond(bfcp_session_t* s, const bfcp_msg_t* received, int primitive)
{
    bfcp_msg_t* r = nullptr;
    if (bfcp_session_create_response(s, received, primitive, 0, &r) == PJ_SUCCESS)
        sendOwn(s, r);
}

void onHelloTimer(pj_timer_heap_t*, pj_timer_entry* e)
{
    auto* s = static_cast<bfcp_session_t*>(e->user_data);
    Locked lock;
    if (s->destroyed)
        return;
    sendHello(s);
    if (g_layer.hello_interval < 1 || g_layer.hello_interval > 30)
        g_layer.hello_interval = kHelloDefaultSec;
    arm(&s->hello_timer, TIMER_HELLO, long(g_layer.hello_interval) * 1000);
    recycleMsgPool(s);
}

void onQueueTimer(pj_timer_heap_t*, pj_timer_entry* e)
{
    auto* s = static_cast<bfcp_session_t*>(e->user_data);
    Locked lock;
    if (s->destroyed)
        return;
    e->id = 0;
    while (s->send_queue)
    {
        bfcp_session_queued_t* q = s->send_queue;
        s->send_queue = q->next;
        doSend(s, q->msg);
    }
    recycleMsgPool(s);
}

void onRetransTimer(pj_timer_heap_t*, pj_timer_entry* e)
{
    auto* s = static_cast<bfcp_session_t*>(e->user_data);
    Locked lock;
    if (s->destroyed || s->pending_len == 0)
        return;
    e->id = 0;
    sendEncoded(s, s->pending_buf, s->pending_len);
}

void sessionOnRecvMsg(bfcp_session_t* s, bfcp_msg_t* msg)
{
    sip_log(SIP_LOG_BFC, SIP_LOG_INFO, "[SIP] <<==== bfcp recv msg type :%s !\n", bfcp_pri_str(msg->primitive));
    bool toRole = true;
    switch (msg->primitive)
    {
    case BFCP_PRI_FLOOR_REQ_STATUS:
        if (auto* id = bfcp_msg_find_attr(msg, BFCP_ATTR_FLOOR_REQUEST_ID, 0))
            s->floor_req_id = static_cast<bfcp_attr_id_t*>(id)->id;
        else if (auto* fri = bfcp_msg_find_attr(msg, BFCP_ATTR_FLOOR_REQ_INFO, 0))
            s->floor_req_id = static_cast<bfcp_attr_floor_req_info_t*>(fri)->id;
        clearPending(s);
        if (s->transport == 1)
            respond(s, msg, BFCP_PRI_FLOOR_REQ_STATUS_ACK);
        break;
    case BFCP_PRI_FLOOR_STATUS:
        if (s->transport == 1)
            respond(s, msg, BFCP_PRI_FLOOR_STATUS_ACK);
        break;
    case BFCP_PRI_HELLO:
        toRole = false;
        respond(s, msg, BFCP_PRI_HELLO_ACK);
        if (!s->hello_received)
        {
            sendFloorQuery(s);
            s->hello_received = 1;
        }
        if (!s->acknowledged && s->follow_source != 0)
        {
            arm(&s->hello_timer, TIMER_HELLO, long(kHelloDefaultSec) * 1000);
            sendHello(s);
        }
        break;
    case BFCP_PRI_HELLO_ACK:
    case BFCP_PRI_FLOOR_REQ_STATUS_ACK:
    case BFCP_PRI_FLOOR_STATUS_ACK:
    {
        if (auto* l = bfcp_msg_find_attr(msg, BFCP_ATTR_SUPPORTED_PRIMITIVES, 0))
        {
            auto* list = static_cast<bfcp_attr_list_t*>(l);
            for (unsigned i = 0; i < list->count; ++i)
                if (list->entries[i] == BFCP_PRI_ACK_93)
                    s->peer_knows_93 = 1;
        }
        if (msg->primitive != BFCP_PRI_HELLO_ACK || s->pending_primitive == BFCP_PRI_HELLO)
            clearPending(s);
        if (!s->acknowledged)
        {
            sendFloorQuery(s);
            s->acknowledged = 1;
        }
        break;
    }
    default:
        break;
    }
    if (toRole && s->recv_cb)
        s->recv_cb(msg, s->user_data);
}

bool sameAddr(const pj_sockaddr& a, const pj_sockaddr_t* b)
{
    auto* o = static_cast<const pj_sockaddr*>(b);
    return a.addr.sa_family == AF_INET && o->addr.sa_family == AF_INET && a.ipv4.sin_port == o->ipv4.sin_port &&
           a.ipv4.sin_addr.s_addr == o->ipv4.sin_addr.s_addr;
}

// The same IPv4 host, whatever the port; the loopback addresses are one host
// (a socket bound to any address answers a peer on 127.0.0.3 from 127.0.0.1).
bool sameHost(const pj_sockaddr& a, const pj_sockaddr_t* b)
{
    auto* o = static_cast<const pj_sockaddr*>(b);
    if (a.addr.sa_family != AF_INET || o->addr.sa_family != AF_INET)
        return false;
    const uint32_t x = ntohl(a.ipv4.sin_addr.s_addr);
    const uint32_t y = ntohl(o->ipv4.sin_addr.s_addr);
    return x == y || ((x >> 24) == 127 && (y >> 24) == 127);
}

bfcp_session_t* sessionOf(bsock_t* bs)
{
    auto* s = bs ? static_cast<bfcp_session_t*>(bs->user_data) : nullptr;
    return s && !s->destroyed ? s : nullptr;
}
} // namespace

pj_status_t bfcp_session_layer_init(pj_pool_factory* pf, pj_timer_heap_t* timer_heap, int hello_interval,
                                    pj_ioqueue_t* ioqueue)
{
    g_layer.pf = pf;
    g_layer.heap = timer_heap;
    g_layer.ioqueue = ioqueue;
    g_layer.hello_interval = hello_interval;
    g_layer.pool = pj_pool_create(pf, "bfcp_tsx", 512, 512, nullptr);
    g_layer.sessions.clear();
    g_layer.dead = nullptr;
    pj_status_t st = pj_grp_lock_create(g_layer.pool, nullptr, &g_layer.lock);
    if (st != PJ_SUCCESS)
        return st;
    bfcp_tp_cb_t cb{bfcp_session_tcp_rx_data_cb, bfcp_session_udp_rx_data_cb, bfcp_session_connect_complete_cb,
                    bfcp_session_accept_complete_cb, bfcp_session_tcp_candidate_cb};
    bfcp_tp_set_cb(&cb);
    return PJ_SUCCESS;
}

void bfcp_seeeion_layer_exit()
{
    if (!g_layer.lock)
        return;
    // Whatever the roles left behind ends with the layer.
    while (!g_layer.sessions.empty())
        bfcp_session_destroy(g_layer.sessions.back());
    bfcp_session_layer_reap();
    // The sockets still hold references until the I/O queue frees them.
    pj_grp_lock_dec_ref(g_layer.lock);
    if (g_layer.pool)
        pj_pool_release(g_layer.pool);
    g_layer = LayerState{};
}

void bfcp_session_layer_reap()
{
    bfcp_session_t* dead = nullptr;
    {
        Locked lock;
        dead = g_layer.dead;
        g_layer.dead = nullptr;
    }
    while (dead)
    {
        bfcp_session_t* next = dead->next_dead;
        pj_pool_release(dead->rx_pool);
        pj_pool_release(dead->msg_pool);
        pj_pool_release(dead->pool);
        dead = next;
    }
}

pj_grp_lock_t* bfcp_session_layer_lock() { return g_layer.lock; }

int bfcp_session_create(int cid, int bind_port, int mapped_port, int loop_port, int follow_source)
{
    if (!g_layer.lock)
        return PJ_EINVALIDOP;
    Locked lock;
    if (bfcp_session_find_session(cid))
    {
        sip_log(SIP_LOG_BFC, SIP_LOG_INFO, "[SIP] bfcp session create has already cid, ignore!\n");
        return kExists;
    }
    pj_pool_t* pool = pj_pool_create(g_layer.pf, "bfcp_sess", 512, 512, nullptr);
    auto* s = PJ_POOL_ZALLOC_T(pool, bfcp_session_t);
    s->cid = cid;
    s->pool = pool;
    s->rx_pool = pj_pool_create(g_layer.pf, "bfcp_rx", 512, 512, nullptr);
    s->msg_pool = pj_pool_create(g_layer.pf, "bfcp_msg", 512, 512, nullptr);
    s->bind_port = uint16_t(bind_port);
    s->mapped_port = uint16_t(mapped_port);
    s->follow_source = uint16_t(follow_source ? 1 : 0);
    s->loop_dst_port = uint16_t(loop_port);
    s->base_delay_ms = 200;
    if (loop_port != 0)
    {
        pj_str_t lo = pj_str("127.0.0.1");
        pj_sockaddr_init(pj_AF_INET(), &s->remote_addr, &lo, pj_uint16_t(loop_port));
    }
    pj_timer_entry_init(&s->hello_timer, 0, s, onHelloTimer);
    pj_timer_entry_init(&s->queue_timer, 0, s, onQueueTimer);
    pj_timer_entry_init(&s->retrans_timer, 0, s, onRetransTimer);
    pj_status_t st = bsock_create(pool, bind_port, s, g_layer.lock, &s->sock);
    g_layer.sessions.push_back(s);
    sip_log(SIP_LOG_BFC, SIP_LOG_INFO,
            "[SIP] bfcp session create done, cid:%d bindport:%d mappedport:%d loopdstport:%d udpback:%d status:%d\n",
            cid, bind_port, mapped_port, loop_port, follow_source, st);
    return st;
}

// The list is read under the lock too: the worker looks sessions up while the
// user-agent thread adds and removes them.
bfcp_session_t* bfcp_session_find_session(int cid)
{
    if (!g_layer.lock)
        return nullptr;
    Locked lock;
    for (auto* s : g_layer.sessions)
        if (s->cid == cid)
            return s;
    return nullptr;
}

int bfcp_session_get_port(int cid)
{
    if (!g_layer.lock)
        return 0;
    Locked lock;
    bfcp_session_t* s = bfcp_session_find_session(cid);
    if (!s)
        return 0;
    if (s->transport == 2)
        return s->session_type == 1 ? s->local_tcp_port : s->bind_port;
    return s->mapped_port != 0 ? s->mapped_port : s->bind_port;
}

pj_status_t bfcp_session_set_param(bfcp_session_t* s, uint32_t conf_id, uint16_t user_id, uint16_t floor_id,
                                   const pj_sockaddr* remote, int transport, int session_type, void* user_data,
                                   bfcp_recv_cb* cb)
{
    if (!s)
        return PJ_EINVAL;
    Locked lock;
    s->conf_id = conf_id;
    s->user_id = user_id;
    s->floor_id = floor_id;
    s->transport = uint16_t(transport);
    s->session_type = uint16_t(session_type);
    s->recv_cb = cb;
    s->user_data = user_data;
    s->remote_heard_ms = pj_timer_heap_now(g_layer.heap);
    bool keep = transport == 1 && s->follow_source == 2 && pj_sockaddr_has_addr(&s->remote_addr);
    if (!keep && s->loop_dst_port == 0 && remote)
        s->remote_addr = *remote;
    pj_status_t st = PJ_SUCCESS;
    if (transport == 1)
    {
        s->conn_state = 2;
        arm(&s->hello_timer, TIMER_HELLO, long(kHelloFirstSec) * 1000);
        if (!s->destroyed)
            sendHello(s);
    }
    else if (transport == 2 && session_type == 1 && s->conn_state != 1 && s->conn_state != 2)
    {
        st = bsock_start_connect(s->sock, &s->remote_addr, int(pj_sockaddr_get_len(&s->remote_addr)));
        s->conn_state = 1;
        s->local_tcp_port = uint16_t(bsock_get_connect_port(s->sock));
    }
    sip_log(SIP_LOG_BFC, SIP_LOG_INFO, "[SIP] bfcp set param: tp:%d state:%d session type:%d\n", transport,
            s->conn_state, session_type);
    return st;
}

pj_status_t bfcp_session_create_req(bfcp_session_t* s, int primitive, int req_status, bfcp_msg_t** out)
{
    *out = nullptr;
    if (!s)
        return kDestroyed;
    // The session's pool and counters are shared with the worker's sends.
    Locked lock;
    if (s->destroyed)
        return kDestroyed;
    uint16_t tsx = 0;
    if (s->session_type == 1 || s->transport == 1)
        tsx = ++s->tsx_counter;
    bfcp_msg_t* m = newMsg(s, primitive, tsx);
    switch (primitive)
    {
    case BFCP_PRI_FLOOR_REQUEST:
    case BFCP_PRI_FLOOR_QUERY:
        bfcp_add_floor_id_attr(s->msg_pool, m, s->floor_id);
        break;
    case BFCP_PRI_FLOOR_RELEASE:
        bfcp_add_floor_req_id_attr(s->msg_pool, m, s->floor_req_id);
        break;
    case BFCP_PRI_FLOOR_REQ_STATUS:
        bfcp_add_floor_req_info_attr(s->msg_pool, m, s->floor_req_id, s->floor_id, uint8_t(req_status));
        break;
    case BFCP_PRI_FLOOR_STATUS:
        bfcp_add_floor_id_attr(s->msg_pool, m, s->floor_id);
        bfcp_add_floor_req_info_attr(s->msg_pool, m, s->floor_req_id, s->floor_id, uint8_t(req_status));
        break;
    default:
        break;
    }
    ++s->msgs_held;
    *out = m;
    return PJ_SUCCESS;
}

pj_status_t bfcp_session_create_response(bfcp_session_t* s, const bfcp_msg_t* received, int primitive,
                                         int req_status, bfcp_msg_t** out)
{
    Locked lock;
    if (received->primitive == BFCP_PRI_FLOOR_REQUEST && s->session_type == 2)
        ++s->floor_req_id;
    uint16_t frid = s->floor_req_id;
    if (received->primitive == BFCP_PRI_FLOOR_RELEASE)
        if (auto* id = bfcp_msg_find_attr(received, BFCP_ATTR_FLOOR_REQUEST_ID, 0))
            frid = static_cast<bfcp_attr_id_t*>(id)->id;
    if (s->peer_knows_93 && (primitive == BFCP_PRI_FLOOR_REQ_STATUS_ACK || primitive == BFCP_PRI_FLOOR_STATUS_ACK))
        primitive = BFCP_PRI_ACK_93;
    bfcp_msg_t* m = newMsg(s, primitive, received->tsx_id);
    switch (primitive)
    {
    case BFCP_PRI_FLOOR_REQ_STATUS:
        bfcp_add_floor_req_info_attr(s->msg_pool, m, frid, s->floor_id, uint8_t(req_status));
        break;
    case BFCP_PRI_HELLO_ACK:
        bfcp_add_support_primitives_attr(s->msg_pool, m);
        bfcp_add_support_attributes_attr(s->msg_pool, m);
        break;
    case BFCP_PRI_FLOOR_REQ_STATUS_ACK:
    case BFCP_PRI_FLOOR_STATUS_ACK:
    case BFCP_PRI_ACK_93:
        bfcp_add_floor_id_attr(s->msg_pool, m, s->floor_id);
        break;
    default:
        break;
    }
    ++s->msgs_held;
    *out = m;
    return PJ_SUCCESS;
}

pj_status_t bfcp_session_send_msg(bfcp_session_t* s, bfcp_msg_t* msg)
{
    if (!s)
        return PJ_EINVAL;
    Locked lock;
    if (s->destroyed)
    {
        sip_log(SIP_LOG_BFC, SIP_LOG_WARNING, "[SIP] bfcp session send msg, when destory!\n");
        return kDestroyed;
    }
    --s->msgs_held;
    auto* q = PJ_POOL_ZALLOC_T(s->msg_pool, bfcp_session_queued_t);
    q->msg = msg;
    bfcp_session_queued_t** tail = &s->send_queue;
    while (*tail)
        tail = &(*tail)->next;
    *tail = q;
    arm(&s->queue_timer, TIMER_QUEUE, s->transport == 2 && s->conn_state == 1 ? 100 : 0);
    sip_log(SIP_LOG_BFC, SIP_LOG_INFO, "[SIP] bfcp session add type:%s !\n", bfcp_pri_str(msg->primitive));
    return PJ_SUCCESS;
}

void bfcp_session_destroy(bfcp_session_t* s)
{
    if (!s)
        return;
    Locked lock;
    if (s->destroyed)
        return;
    s->destroyed = 1;
    disarm(&s->hello_timer);
    disarm(&s->retrans_timer);
    sip_log(SIP_LOG_BFC, SIP_LOG_INFO, "[SIP] bfcp session destory!cid:%d\n", s->cid);
    for (auto it = g_layer.sessions.begin(); it != g_layer.sessions.end(); ++it)
        if (*it == s)
        {
            g_layer.sessions.erase(it);
            break;
        }
    bsock_close(s->sock);
    s->sock = nullptr;
    disarm(&s->queue_timer);
    // The memory goes when no timer or socket callback can still hold it.
    s->next_dead = g_layer.dead;
    g_layer.dead = s;
    // The worker reaps after its next poll, which may be far off.
    if (g_layer.ioqueue)
        pj_ioqueue_wakeup(g_layer.ioqueue);
}

int bfcp_session_tcp_rx_data_cb(bsock_t* bs, void* data, pj_size_t size, pj_size_t* remainder)
{
    Locked lock;
    *remainder = 0;
    bfcp_session_t* s = sessionOf(bs);
    if (!s)
        return 0;
    int decoded = 0;
    auto* p = static_cast<const uint8_t*>(data);
    pj_size_t off = 0;
    while (off < size && !s->destroyed)
    {
        bfcp_msg_t* msg = nullptr;
        pj_size_t used = 0;
        pj_status_t st = bfcp_msg_decode(s->rx_pool, p + off, size - off, &msg, &used);
        if (st == PJ_EPENDING)
            break;
        if (st != PJ_SUCCESS)
        {
            int ver = p[off] >> 5;
            if (ver != 1 && ver != 2)
            {
                off = size; // no way to find the next message
                break;
            }
            // A whole message that does not decode is passed over.
            used = BFCP_HEADER_LEN + 4u * (unsigned(p[off + 2]) << 8 | p[off + 3]);
        }
        else
        {
            ++decoded;
            sessionOnRecvMsg(s, msg);
        }
        pj_pool_reset(s->rx_pool);
        off += used;
    }
    *remainder = size - (off < size ? off : size);
    recycleMsgPool(s);
    return decoded;
}

void bfcp_session_udp_rx_data_cb(bsock_t* bs, void* data, pj_size_t size, const pj_sockaddr_t* src, int)
{
    Locked lock;
    bfcp_session_t* s = sessionOf(bs);
    if (!s)
        return;
    bfcp_msg_t* msg = nullptr;
    pj_size_t used = 0;
    pj_status_t st = bfcp_msg_decode(s->rx_pool, static_cast<const uint8_t*>(data), size, &msg, &used);
    if (st != PJ_SUCCESS)
    {
        pj_pool_reset(s->rx_pool);
        return;
    }
    pj_uint64_t now = pj_timer_heap_now(g_layer.heap);
    bool fromPeer = true;
    if (sameAddr(s->remote_addr, src))
    {
        s->remote_heard_ms = now == 0 ? 1 : now;
    }
    else
    {
        // A datagram from elsewhere (a peer sending from another address of
        // its own, the call's relay) is handled, but it moves the session's
        // peer only when following is on, the negotiated peer has gone
        // silent and the datagram belongs to this session's conference.
        auto* from = static_cast<const pj_sockaddr*>(src);
        const bool relay = s->loop_dst_port != 0 && pj_sockaddr_is_loopback(src);
        // The silence is counted from the negotiation on.
        const bool silent = now - s->remote_heard_ms >= kPeerSilentMs;
        const bool ours = s->conf_id == 0 || msg->conf_id == s->conf_id;
        if (!relay && s->follow_source != 0 && silent && ours && from->addr.sa_family == AF_INET)
        {
            std::memset(&s->remote_addr, 0, sizeof s->remote_addr);
            std::memcpy(&s->remote_addr.ipv4, &from->ipv4, sizeof from->ipv4);
            s->remote_heard_ms = now;
            s->follow_source = 2;
            sip_log(SIP_LOG_BFC, SIP_LOG_INFO, "[SIP] bfcp session change remote addr\n");
        }
        else
        {
            // The peer's host, from whichever port it sends (as the camera
            // control takes it), the relay, or no peer negotiated yet.
            fromPeer = relay || !pj_sockaddr_has_addr(&s->remote_addr) || sameHost(s->remote_addr, src);
        }
    }
    // Floor messages (and Hellos, which are answered to the peer anyway) are
    // taken from the negotiated peer only: anyone else is counted and dropped.
    if (fromPeer)
        sessionOnRecvMsg(s, msg);
    else if (++s->dropped_strangers % 1000 == 1)
    {
        char from[PJ_INET6_ADDRSTRLEN] = "";
        char peer[PJ_INET6_ADDRSTRLEN] = "";
        pj_sockaddr_print(src, from, sizeof from, 0);
        pj_sockaddr_print(&s->remote_addr, peer, sizeof peer, 0);
        sip_log(SIP_LOG_BFC, SIP_LOG_WARNING, "[SIP] bfcp datagram from %s:%d, not the peer %s:%d, dropped (%u so far)\n",
                from, pj_sockaddr_get_port(src), peer, pj_sockaddr_get_port(&s->remote_addr), s->dropped_strangers);
    }
    pj_pool_reset(s->rx_pool);
    recycleMsgPool(s);
}

void bfcp_session_connect_complete_cb(bsock_t* bs)
{
    Locked lock;
    bfcp_session_t* s = sessionOf(bs);
    if (!s)
        return;
    s->conn_state = 2;
    sendHello(s);
}

void bfcp_session_accept_complete_cb(bsock_t* bs, pj_activesock_t*)
{
    Locked lock;
    bfcp_session_t* s = sessionOf(bs);
    if (!s)
        return;
    s->transport = 2;
    s->conn_state = 2;
    s->session_type = 2;
    sendHello(s);
}

int bfcp_session_tcp_candidate_cb(bsock_t* bs, const pj_sockaddr_t* src, const void* data, pj_size_t size)
{
    Locked lock;
    bfcp_session_t* s = sessionOf(bs);
    if (!s)
        return -1;
    // The peer's address, once negotiated, must be the connection's (any
    // port: the peer connects from one of its own choosing).
    auto* from = static_cast<const pj_sockaddr*>(src);
    const bool known = s->loop_dst_port == 0 && s->remote_addr.addr.sa_family == AF_INET &&
                       s->remote_addr.ipv4.sin_addr.s_addr != 0;
    if (known && !sameHost(s->remote_addr, from))
        return -1;
    if (!data)
        return 1;
    // A whole message of this session's conference.
    bfcp_msg_t* msg = nullptr;
    pj_size_t used = 0;
    const pj_status_t st = bfcp_msg_decode(s->rx_pool, static_cast<const uint8_t*>(data), size, &msg, &used);
    int verdict = st == PJ_EPENDING ? 0 : -1;
    if (st == PJ_SUCCESS)
        verdict = s->conf_id == 0 || msg->conf_id == s->conf_id ? 1 : -1;
    pj_pool_reset(s->rx_pool);
    return verdict;
}
