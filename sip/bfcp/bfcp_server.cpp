// Floor-control server role: grants every request of the peer at once and
// takes the floor for this side when content sharing starts here.
#include "bfcp_roles.h"

#include "sip_log.h"

#include <pj/os.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace
{
constexpr pj_status_t kNoRole = PJ_EINVAL;   // 70004
constexpr pj_status_t kNoCall = PJ_ENOTFOUND; // 70006

struct bfcp_server_t
{
    int cid;
    pj_pool_t* pool;
    uint32_t conf_id;
    uint16_t user_id;
    uint16_t floor_id;
    pj_sockaddr peer;
    // Written on the worker (peer's request) and the user-agent thread
    // (bfcp_server_start) alike: only under holder_lock, a leaf lock taken
    // after every other one.
    int floor_holder;
    std::mutex* holder_lock;
};

struct ServerModule
{
    pj_pool_factory* pf = nullptr;
    pj_pool_t* pool = nullptr;
    pj_mutex_t* mutex = nullptr; // "svr_mtx"
    bfcp_state_cb* cb = nullptr;
    void* user = nullptr;
    std::vector<bfcp_server_t*> servers;
    int conf_counter = 0;
    int user_counter = 0;
    int floor_counter = 0;
};
ServerModule g_svr;

struct Locked
{
    Locked() { pj_mutex_lock(g_svr.mutex); }
    ~Locked() { pj_mutex_unlock(g_svr.mutex); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

bfcp_server_t* findServer(int cid)
{
    for (auto* s : g_svr.servers)
        if (s->cid == cid)
            return s;
    return nullptr;
}

void setHolder(bfcp_server_t* srv, int holder)
{
    std::lock_guard<std::mutex> guard(*srv->holder_lock);
    srv->floor_holder = holder;
}

int getHolder(bfcp_server_t* srv)
{
    std::lock_guard<std::mutex> guard(*srv->holder_lock);
    return srv->floor_holder;
}

void raise(int cid, int ev)
{
    if (g_svr.cb)
        g_svr.cb(cid, ev, g_svr.user);
}

// Worker thread, "tsx_mtx" held.
int server_on_recv_msg(bfcp_msg_t* msg, void* user_data)
{
    auto* srv = static_cast<bfcp_server_t*>(user_data);
    bfcp_session_t* s = bfcp_session_find_session(srv->cid);
    if (!s)
        return 0;
    int status = 0;
    int ev = -1;
    if (msg->primitive == BFCP_PRI_FLOOR_REQUEST)
    {
        status = BFCP_STATUS_GRANTED;
        ev = BFCP_EV_PEER_GRANTED;
    }
    else if (msg->primitive == BFCP_PRI_FLOOR_RELEASE)
    {
        status = BFCP_STATUS_RELEASED;
        ev = BFCP_EV_PEER_RELEASED;
    }
    else
    {
        return 0;
    }
    bfcp_msg_t* answer = nullptr;
    if (bfcp_session_create_response(s, msg, BFCP_PRI_FLOOR_REQ_STATUS, status, &answer) == PJ_SUCCESS)
        bfcp_session_send_msg(s, answer);
    if (ev == BFCP_EV_PEER_GRANTED)
        setHolder(srv, 2);
    raise(srv->cid, ev);
    return 0;
}

void destroyServer(bfcp_server_t* srv)
{
    delete srv->holder_lock;
    pj_pool_release(srv->pool);
}

int queueStatus(bfcp_session_t* s, int primitive, int status)
{
    bfcp_msg_t* m = nullptr;
    pj_status_t st = bfcp_session_create_req(s, primitive, status, &m);
    if (st != PJ_SUCCESS)
        return st;
    return bfcp_session_send_msg(s, m);
}
} // namespace

pj_status_t bfcp_server_init(pj_pool_factory* pf, bfcp_state_cb* cb, void* user)
{
    g_svr.pf = pf;
    g_svr.pool = pj_pool_create(pf, "bfcp_cli", 512, 512, nullptr);
    g_svr.cb = cb;
    g_svr.user = user;
    g_svr.servers.clear();
    return pj_mutex_create_recursive(g_svr.pool, "svr_mtx", &g_svr.mutex);
}

void bfcp_server_exit()
{
    if (!g_svr.pool)
        return;
    for (auto* s : g_svr.servers)
        destroyServer(s);
    if (g_svr.mutex)
        pj_mutex_destroy(g_svr.mutex);
    pj_pool_release(g_svr.pool);
    // The counters run over the life of the program.
    int conf = g_svr.conf_counter, usr = g_svr.user_counter, floor = g_svr.floor_counter;
    g_svr = ServerModule{};
    g_svr.conf_counter = conf;
    g_svr.user_counter = usr;
    g_svr.floor_counter = floor;
}

int bfcp_server_recv_sdp_param(int cid, const bfcp_floor_param_t* peer)
{
    Locked lock;
    if (findServer(cid))
        return 0;
    pj_pool_t* pool = pj_pool_create(g_svr.pf, "bfcp_server", 512, 512, nullptr);
    auto* srv = PJ_POOL_ZALLOC_T(pool, bfcp_server_t);
    srv->cid = cid;
    srv->pool = pool;
    srv->holder_lock = new std::mutex;
    g_svr.user_counter = g_svr.user_counter + 1 >= 1000 ? 0 : g_svr.user_counter + 1;
    g_svr.conf_counter = g_svr.conf_counter + 1 >= 100 ? 0 : g_svr.conf_counter + 1;
    srv->user_id = uint16_t(g_svr.user_counter);
    srv->conf_id = uint32_t(g_svr.conf_counter);
    if (peer->floor_id != 0)
    {
        srv->floor_id = peer->floor_id;
    }
    else
    {
        g_svr.floor_counter += 2;
        srv->floor_id = uint16_t(g_svr.floor_counter);
    }
    char text[sizeof peer->address + 1];
    std::memcpy(text, peer->address, sizeof peer->address);
    text[sizeof peer->address] = 0;
    pj_str_t host = pj_str(text);
    pj_sockaddr_init(pj_AF_INET(), &srv->peer, &host, peer->port);
    if (bfcp_session_t* s = bfcp_session_find_session(cid))
        bfcp_session_set_param(s, srv->conf_id, srv->user_id, srv->floor_id, &srv->peer, peer->transport, 2, srv,
                               server_on_recv_msg);
    g_svr.servers.push_back(srv);
    sip_log(SIP_LOG_BFC, SIP_LOG_INFO,
            "[SIP] bfcp server recv sdp param, confid:%d userid:%d floorid:%d rmtaddr:%s rmtport:%d\n",
            int(srv->conf_id), srv->user_id, srv->floor_id, text, peer->port);
    return 0;
}

int bfcp_server_get_param(int cid, bfcp_floor_param_t* out)
{
    Locked lock;
    bfcp_server_t* srv = findServer(cid);
    int status = kNoRole;
    if (srv)
    {
        out->conf_id = srv->conf_id;
        out->user_id = srv->user_id;
        out->floor_id = srv->floor_id;
        out->floorctrl = 2;
        out->setup = 1;
        out->connection = 0;
        out->m_stream = 3;
        out->port = uint16_t(bfcp_session_get_port(cid));
        status = 0;
    }
    sip_log(SIP_LOG_BFC, SIP_LOG_INFO, "[SIP] bfcp server param status:%d\n", status);
    return status;
}

int bfcp_server_start(int cid)
{
    Locked lock;
    bfcp_server_t* srv = findServer(cid);
    bfcp_session_t* s = bfcp_session_find_session(cid);
    if (!srv || !s)
        return kNoCall;
    if (getHolder(srv) == 2)
        queueStatus(s, BFCP_PRI_FLOOR_REQ_STATUS, BFCP_STATUS_REVOKED);
    int st = queueStatus(s, BFCP_PRI_FLOOR_STATUS, BFCP_STATUS_GRANTED);
    if (st != PJ_SUCCESS)
        return st;
    setHolder(srv, 1);
    raise(cid, BFCP_EV_LOCAL_GRANTED);
    return 0;
}

int bfcp_server_stop(int cid)
{
    Locked lock;
    bfcp_server_t* srv = findServer(cid);
    bfcp_session_t* s = bfcp_session_find_session(cid);
    if (!srv || !s)
        return kNoCall;
    int st = queueStatus(s, BFCP_PRI_FLOOR_STATUS, BFCP_STATUS_RELEASED);
    if (st != PJ_SUCCESS)
        return st;
    raise(cid, BFCP_EV_LOCAL_RELEASED);
    return 0;
}

int bfcp_server_end_call(int cid)
{
    Locked lock;
    for (auto it = g_svr.servers.begin(); it != g_svr.servers.end(); ++it)
    {
        if ((*it)->cid != cid)
            continue;
        bfcp_server_t* srv = *it;
        g_svr.servers.erase(it);
        // Destroying the session waits out any callback that still uses srv.
        bfcp_session_destroy(bfcp_session_find_session(cid));
        destroyServer(srv);
        return 1;
    }
    return 0;
}

int bfcp_server_floor_holder(int cid)
{
    Locked lock;
    bfcp_server_t* srv = findServer(cid);
    return srv ? getHolder(srv) : -1;
}
