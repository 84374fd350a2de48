// Floor-control client role: asks the peer's floor server for the floor and
// reports what the server says about this side and the peer.
#include "bfcp_roles.h"

#include "sip_log.h"

#include <pj/os.h>

#include <arpa/inet.h>
#include <cstring>
#include <vector>

namespace
{
constexpr pj_status_t kNoRole = PJ_EINVAL;   // 70004
constexpr pj_status_t kNoCall = PJ_ENOTFOUND; // 70006

struct bfcp_client_t
{
    int cid;
    pj_pool_t* pool;
    uint32_t conf_id;
    uint16_t user_id;
    uint16_t floor_id;
    pj_sockaddr peer;
};

struct ClientModule
{
    pj_pool_factory* pf = nullptr;
    pj_pool_t* pool = nullptr;
    pj_mutex_t* mutex = nullptr; // "cli_mtx"
    bfcp_state_cb* cb = nullptr;
    void* user = nullptr;
    std::vector<bfcp_client_t*> clients;
};
ClientModule g_cli;

struct Locked
{
    Locked() { pj_mutex_lock(g_cli.mutex); }
    ~Locked() { pj_mutex_unlock(g_cli.mutex); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

bfcp_client_t* findClient(int cid)
{
    for (auto* c : g_cli.clients)
        if (c->cid == cid)
            return c;
    return nullptr;
}

// Worker thread, "tsx_mtx" held: reads only what never changes after the
// client was made (its cid and floor ID).
int client_on_recv_msg(bfcp_msg_t* msg, void* user_data)
{
    auto* c = static_cast<bfcp_client_t*>(user_data);
    if (msg->primitive != BFCP_PRI_FLOOR_REQ_STATUS && msg->primitive != BFCP_PRI_FLOOR_STATUS)
        return 0;
    bfcp_attr_octets_t* rs = bfcp_msg_find_req_status_attr(msg, c->floor_id);
    if (!rs)
        return 0;
    bool own = msg->primitive == BFCP_PRI_FLOOR_REQ_STATUS;
    int ev = -1;
    if (rs->val[0] == BFCP_STATUS_GRANTED)
        ev = own ? BFCP_EV_LOCAL_GRANTED : BFCP_EV_PEER_GRANTED;
    else if (rs->val[0] == BFCP_STATUS_RELEASED || rs->val[0] == BFCP_STATUS_REVOKED)
        ev = own ? BFCP_EV_LOCAL_RELEASED : BFCP_EV_PEER_RELEASED;
    if (ev >= 0 && g_cli.cb)
        g_cli.cb(c->cid, ev, g_cli.user);
    return 0;
}

void peerAddr(const bfcp_floor_param_t* p, pj_sockaddr* out)
{
    std::memset(out, 0, sizeof *out);
    char text[sizeof p->address + 1];
    std::memcpy(text, p->address, sizeof p->address);
    text[sizeof p->address] = 0;
    pj_str_t host = pj_str(text);
    pj_sockaddr_init(pj_AF_INET(), out, &host, p->port);
}
} // namespace

pj_status_t bfcp_client_init(pj_pool_factory* pf, bfcp_state_cb* cb, void* user)
{
    g_cli.pf = pf;
    g_cli.pool = pj_pool_create(pf, "bfcp_cli", 512, 512, nullptr);
    g_cli.cb = cb;
    g_cli.user = user;
    g_cli.clients.clear();
    return pj_mutex_create_recursive(g_cli.pool, "cli_mtx", &g_cli.mutex);
}

void bfcp_client_exit()
{
    if (!g_cli.pool)
        return;
    for (auto* c : g_cli.clients)
        pj_pool_release(c->pool);
    if (g_cli.mutex)
        pj_mutex_destroy(g_cli.mutex);
    pj_pool_release(g_cli.pool);
    g_cli = ClientModule{};
}

int bfcp_client_recv_sdp_param(int cid, const bfcp_floor_param_t* peer)
{
    Locked lock;
    bfcp_client_t* c = findClient(cid);
    if (!c)
    {
        pj_pool_t* pool = pj_pool_create(g_cli.pf, "bfcp_client", 512, 512, nullptr);
        c = PJ_POOL_ZALLOC_T(pool, bfcp_client_t);
        c->cid = cid;
        c->pool = pool;
        c->conf_id = peer->conf_id;
        c->user_id = peer->user_id;
        c->floor_id = peer->floor_id;
        g_cli.clients.push_back(c);
        sip_log(SIP_LOG_BFC, SIP_LOG_INFO, "[SIP] bfcp client is null, new client alloc!'n");
    }
    peerAddr(peer, &c->peer);
    if (bfcp_session_t* s = bfcp_session_find_session(cid))
        bfcp_session_set_param(s, peer->conf_id, peer->user_id, peer->floor_id, &c->peer, peer->transport, 1, c,
                               client_on_recv_msg);
    return 0;
}

int bfcp_client_get_param(int cid, bfcp_floor_param_t* out)
{
    Locked lock;
    bfcp_client_t* c = findClient(cid);
    int status = kNoRole;
    if (c)
    {
        out->conf_id = c->conf_id;
        out->user_id = c->user_id;
        out->floor_id = c->floor_id;
        out->floorctrl = 1;
        out->setup = 0;
        out->connection = 0;
        out->m_stream = 3;
        out->port = uint16_t(bfcp_session_get_port(cid));
        status = 0;
    }
    sip_log(SIP_LOG_BFC, SIP_LOG_INFO, "[SIP] bfcp client param status:%d\n", status);
    return status;
}

static int clientSend(int cid, int primitive)
{
    Locked lock;
    if (!findClient(cid))
        return kNoCall;
    bfcp_session_t* s = bfcp_session_find_session(cid);
    if (!s)
        return kNoCall;
    bfcp_msg_t* m = nullptr;
    pj_status_t st = bfcp_session_create_req(s, primitive, 0, &m);
    if (st != PJ_SUCCESS)
        return st;
    return bfcp_session_send_msg(s, m);
}

int bfcp_client_start(int cid) { return clientSend(cid, BFCP_PRI_FLOOR_REQUEST); }
int bfcp_client_stop(int cid) { return clientSend(cid, BFCP_PRI_FLOOR_RELEASE); }

int bfcp_client_end_call(int cid)
{
    Locked lock;
    for (auto it = g_cli.clients.begin(); it != g_cli.clients.end(); ++it)
    {
        if ((*it)->cid != cid)
            continue;
        bfcp_client_t* c = *it;
        g_cli.clients.erase(it);
        bfcp_session_destroy(bfcp_session_find_session(cid));
        pj_pool_release(c->pool);
        return 1;
    }
    return 0;
}
