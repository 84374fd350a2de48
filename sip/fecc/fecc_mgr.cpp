// The camera-control manager: the receive and transmit handlers of every
// call, and the camera API of the user agent.
#include "h224_handler.h"

#include "sip_log.h"

#include <arpa/inet.h>
#include <cstring>
#include <mutex>

struct fecc_mgr_t
{
    H224Handler* receivers = nullptr;
    H224Handler* transmitters = nullptr;
    std::recursive_mutex lock;
    fecc_event_cb_t cb = nullptr;
    void* user = nullptr;
};

namespace
{
H224Handler* findNode(H224Handler* list, int cid)
{
    for (H224Handler* h = list; h; h = h->next)
        if (h->cid == cid)
            return h;
    return nullptr;
}

int delete_node(H224Handler** list, H224Handler* node)
{
    if (!list || !node)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] Bad params\n");
        return -1;
    }
    sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] Delete node(cid: %d)\n", node->cid);
    for (H224Handler** p = list; *p; p = &(*p)->next)
        if (*p == node)
        {
            *p = node->next;
            sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] Delete node OK\n");
            return 0;
        }
    sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] Delete node no exist\n");
    return -1;
}

int exitNode(H224Handler** list, int cid)
{
    H224Handler* h = findNode(*list, cid);
    if (!h)
        return -1;
    sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] Node with cid(%d) exist\n", cid);
    delete_node(list, h);
    H224Handler_exit(h);
    return 0;
}

// The call's transmit handler, its source followed, for a camera command.
H224Handler* commandTarget(fecc_mgr_t* mgr, int cid)
{
    H224Handler* h = findNode(mgr->transmitters, cid);
    if (!h)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] no handler with cid(%d) exist\n", cid);
        return nullptr;
    }
    sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] Node with cid(%d) exist\n", cid);
    process_rtp_send_addr_auto_adjust(mgr, h);
    return h;
}
} // namespace

void* FECC_init(fecc_event_cb_t callback, void* user)
{
    if (!callback)
        return nullptr;
    auto* mgr = new (std::nothrow) fecc_mgr_t;
    if (!mgr)
        return nullptr;
    mgr->cb = callback;
    mgr->user = user;
    return mgr;
}

void FECC_exit(void* manager)
{
    auto* mgr = static_cast<fecc_mgr_t*>(manager);
    if (!mgr)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] fecc_mgr: %p\n", manager);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mgr->lock);
        for (H224Handler** list : {&mgr->receivers, &mgr->transmitters})
            while (*list)
            {
                H224Handler* h = *list;
                *list = h->next;
                H224Handler_exit(h);
            }
    }
    delete mgr;
}

int FECC_SHOW(void* manager)
{
    auto* mgr = static_cast<fecc_mgr_t*>(manager);
    if (!mgr)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(mgr->lock);
    const char* titles[] = {"[SIP] TransmitHandler:\n", "[SIP] ReceiveHandler:\n"};
    H224Handler* lists[] = {mgr->transmitters, mgr->receivers};
    for (int i = 0; i < 2; ++i)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "%s", titles[i]);
        if (!lists[i])
            continue;
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] Node with cid( ");
        for (H224Handler* h = lists[i]; h; h = h->next)
            sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] %d ", h->cid);
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] ) exist\n");
    }
    return 0;
}

int FECC_MC_init() { return 0; }
int FECC_MC_DUMP() { return 0; }

int CameraReceiveInit(void* manager, int cid, int local_port)
{
    auto* mgr = static_cast<fecc_mgr_t*>(manager);
    if (!mgr || cid <= 0 || local_port <= 0)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(mgr->lock);
    if (findNode(mgr->receivers, cid))
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] Node with cid(%d) exist\n", cid);
        return 0;
    }
    H224Handler* h = H224Handler_init(H224_RECEIVE, nullptr, local_port);
    if (!h)
        return -1;
    h->cid = cid;
    h->mgr = mgr;
    h->cb = mgr->cb;
    h->user = mgr->user;
    int st = H224Handler_StartReceive(h);
    if (st != 0)
    {
        H224Handler_exit(h);
        return st;
    }
    // A transmit side made first learns the socket now.
    if (H224Handler* tx = findNode(mgr->transmitters, cid))
    {
        std::lock_guard<std::recursive_mutex> txLock(tx->transmitLock);
        {
            std::lock_guard<std::mutex> srcLock(h->channel->lock);
            h->channel->has_peer = true;
            h->channel->negotiated = tx->own;
            h->channel->follow = tx->followSource != 0;
            h->channel->heard_ms = fecc_get_current_time();
        }
        tx->channel = h->channel;
    }
    h->next = mgr->receivers;
    mgr->receivers = h;
    return 0;
}

int CameraReceiveExit(void* manager, int cid)
{
    auto* mgr = static_cast<fecc_mgr_t*>(manager);
    if (!mgr || cid <= 0)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(mgr->lock);
    return exitNode(&mgr->receivers, cid);
}

int CameraTransmitInit(void* manager, int cid, const char* peer_addr, int peer_port, int payload_type,
                       int continue_period_ms, int follow_source)
{
    auto* mgr = static_cast<fecc_mgr_t*>(manager);
    if (!mgr || cid <= 0 || !peer_addr || peer_port <= 0)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] Bad params\n");
        return -1;
    }
    std::lock_guard<std::recursive_mutex> lock(mgr->lock);
    if (findNode(mgr->transmitters, cid))
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] Node with cid(%d) exist\n", cid);
        return 0;
    }
    H224Handler* h = H224Handler_init(H224_TRANSMIT, peer_addr, peer_port);
    if (!h)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] TransmitInit handler with cid(%d) init fail\n", cid);
        return 1;
    }
    h->cid = cid;
    h->user = mgr->user;
    h->payloadType = payload_type;
    h->followSource = follow_source ? 1 : 0;
    h->mgr = mgr;
    h->continuePeriod = continue_period_ms > 0 ? continue_period_ms : 400;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    inet_pton(AF_INET, peer_addr, &peer.sin_addr);
    peer.sin_port = htons(uint16_t(peer_port));
    if (H224Handler* rx = findNode(mgr->receivers, cid))
    {
        h->channel = rx->channel;
        // The negotiated peer: the one whose camera commands are taken.
        std::lock_guard<std::mutex> srcLock(rx->channel->lock);
        rx->channel->has_peer = true;
        rx->channel->negotiated = peer;
        rx->channel->follow = h->followSource != 0;
        rx->channel->heard_ms = fecc_get_current_time();
    }
    else
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_WARNING, "[SIP] initial transmit data socket fail, cid:%d\n", cid);
    }
    int st = H224Handler_StartTransmit(h);
    if (st != 0)
    {
        H224Handler_exit(h);
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] TransmitInit handler start with cid(%d) fail\n", cid);
        return st;
    }
    h->next = mgr->transmitters;
    mgr->transmitters = h;
    return 0;
}

int CameraTransmitExit(void* manager, int cid)
{
    auto* mgr = static_cast<fecc_mgr_t*>(manager);
    if (!mgr || cid <= 0)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(mgr->lock);
    return exitNode(&mgr->transmitters, cid);
}

int CameraStartAction(void* manager, int cid, int action)
{
    auto* mgr = static_cast<fecc_mgr_t*>(manager);
    if (!mgr || cid <= 0 || action < 0 || action > 7)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(mgr->lock);
    H224Handler* h = commandTarget(mgr, cid);
    if (!h)
        return -1;
    uint8_t dirs[4] = {0, 0, 0, 0};
    dirs[kActTable[action].position] = kActTable[action].value;
    H281Handler_StartAction(h->h281, dirs[0], dirs[1], dirs[2], dirs[3]);
    return 0;
}

int CameraStopAction(void* manager, int cid)
{
    auto* mgr = static_cast<fecc_mgr_t*>(manager);
    if (!mgr || cid <= 0)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(mgr->lock);
    H224Handler* h = commandTarget(mgr, cid);
    if (!h)
        return -1;
    H281Handler_StopAction(h->h281);
    return 0;
}

int CameraStoreAsPreset(void* manager, int cid, int preset)
{
    auto* mgr = static_cast<fecc_mgr_t*>(manager);
    if (!mgr || cid <= 0 || preset < 0 || preset > 9)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(mgr->lock);
    H224Handler* h = commandTarget(mgr, cid);
    if (!h)
        return -1;
    H281Handler_StoreAsPreset(h->h281, uint8_t(preset));
    return 0;
}

int CameraActivatePreset(void* manager, int cid, int preset)
{
    auto* mgr = static_cast<fecc_mgr_t*>(manager);
    // The preset travels in 4 bits: 16 and above cannot be sent as asked.
    if (!mgr || cid <= 0 || preset < 0 || preset >= 16)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(mgr->lock);
    H224Handler* h = commandTarget(mgr, cid);
    if (!h)
        return -1;
    H281Handler_ActivatePreset(h->h281, uint8_t(preset));
    return 0;
}
