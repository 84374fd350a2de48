// The UDP media transport. Both sockets are registered on the endpoint's I/O
// queue under one group lock; their handlers run on its worker and call the
// attached user's callbacks under that lock, so that once detach returns no
// callback is running or will run. The transport is freed when the group's
// last reference goes (ours, and one per socket key until the queue reaps it).
//
// Media is taken from the negotiated peer only: RTP from its RTP address and
// port, RTCP from its RTCP or RTP address. A peer behind a NAT whose
// negotiated address is never heard from is followed once one other source
// has sent kLatchPackets RTP packets in a row under one SSRC; from then on
// that source is the peer's (until the negotiated address speaks, which
// always wins). Everything else is dropped before the user sees it and
// counted. Sending always goes to the negotiated addresses.
#include <pjmedia/transport_udp.h>

#include <pj/grp_lock.h>
#include <pj/log.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace {
constexpr const char* kSender = "transport_udp";
constexpr pj_size_t kMaxPacket = 2048;
constexpr unsigned kLatchPackets = 10;

struct UdpTransport
{
    pjmedia_transport base;
    pj_pool_t* pool;
    pj_sock_t rtpSock = PJ_INVALID_SOCKET;
    pj_sock_t rtcpSock = PJ_INVALID_SOCKET;
    pj_sockaddr rtpName{};
    pj_sockaddr rtcpName{};
    pj_ioqueue_key_t* rtpKey = nullptr;
    pj_ioqueue_key_t* rtcpKey = nullptr;
    pj_grp_lock_t* grp = nullptr;
    std::mutex addrMutex; // remote addresses, read by senders without the group lock
    void* user = nullptr;
    pjmedia_transport_rx_cb* rtpCb = nullptr;
    pjmedia_transport_rx_cb* rtcpCb = nullptr;
    pj_sockaddr remRtp{};
    pj_sockaddr remRtcp{};
    unsigned addrLen = 0;
    pj_sockaddr srcRtp{};
    pj_sockaddr srcRtcp{};
    // The receive filter, reset by each attach.
    bool heardNegotiated = false; // an RTP packet came from the negotiated address
    bool latched = false;         // another source is taken as the peer's
    pj_sockaddr latchedRtp{};
    pj_sockaddr candidate{}; // the other source sending in a row
    pj_uint32_t candidateSsrc = 0;
    unsigned candidateCount = 0;
    pj_uint32_t droppedRtp = 0;
    pj_uint32_t droppedRtcp = 0;
    bool attached = false;
    pj_uint8_t buf[kMaxPacket];
};

class GroupLock
{
public:
    explicit GroupLock(pj_grp_lock_t* g) : m_g(g) { pj_grp_lock_acquire(m_g); }
    ~GroupLock() { pj_grp_lock_release(m_g); }
    GroupLock(const GroupLock&) = delete;
    GroupLock& operator=(const GroupLock&) = delete;

private:
    pj_grp_lock_t* m_g;
};

void onGroupGone(void* member)
{
    auto* t = static_cast<UdpTransport*>(member);
    pj_pool_t* pool = t->pool;
    delete t;
    if (pool)
        pj_pool_release(pool);
}

UdpTransport* udpOf(pjmedia_transport* tp) { return reinterpret_cast<UdpTransport*>(tp); }

bool same(const pj_sockaddr& a, const pj_sockaddr& b)
{
    return pj_sockaddr_cmp(&a, &b) == 0;
}

// Whether a received RTP packet is the peer's. Called under the group lock.
bool acceptRtp(UdpTransport* t, const pj_sockaddr& from, pj_ssize_t len)
{
    if (same(from, t->remRtp))
    {
        if (t->latched)
            PJ_LOG(4,
                   (kSender, "%s: the negotiated address speaks: media taken from it again", t->base.name));
        t->heardNegotiated = true;
        t->latched = false;
        return true;
    }
    if (t->latched)
        return same(from, t->latchedRtp);
    if (t->heardNegotiated || len < 12 || (t->buf[0] >> 6) != 2)
        return false;
    pj_uint32_t ssrc;
    std::memcpy(&ssrc, t->buf + 8, 4);
    if (t->candidateCount && same(from, t->candidate) && ssrc == t->candidateSsrc)
        ++t->candidateCount;
    else
    {
        t->candidate = from;
        t->candidateSsrc = ssrc;
        t->candidateCount = 1;
    }
    if (t->candidateCount < kLatchPackets)
        return false;
    t->latched = true;
    t->latchedRtp = from;
    char text[PJ_INET6_ADDRSTRLEN + 8];
    PJ_LOG(4, (kSender, "%s: nothing from the negotiated address: media taken from %s", t->base.name,
               pj_sockaddr_print(&from, text, sizeof(text), 3)));
    return true;
}

// RTCP: from the negotiated RTCP or RTP address, or the latched source and
// the port after it.
bool acceptRtcp(const UdpTransport* t, const pj_sockaddr& from)
{
    if (same(from, t->remRtcp) || same(from, t->remRtp))
        return true;
    if (!t->latched)
        return false;
    pj_sockaddr next = t->latchedRtp;
    pj_sockaddr_set_port(&next, (pj_uint16_t)(pj_sockaddr_get_port(&t->latchedRtp) + 1));
    return same(from, t->latchedRtp) || same(from, next);
}

void onReadable(pj_ioqueue_key_t* key, bool rtcp)
{
    auto* t = static_cast<UdpTransport*>(pj_ioqueue_get_user_data(key));
    GroupLock lock(t->grp);
    for (int i = 0; i < 16; ++i)
    {
        pj_ssize_t len = (pj_ssize_t)sizeof(t->buf);
        pj_sockaddr from{};
        int fromLen = sizeof(from);
        pj_status_t st = pj_sock_recvfrom(rtcp ? t->rtcpSock : t->rtpSock, t->buf, &len, 0, &from, &fromLen);
        if (st == PJ_STATUS_FROM_OS(EAGAIN) || st == PJ_STATUS_FROM_OS(EWOULDBLOCK))
            return;
        pjmedia_transport_rx_cb* cb = rtcp ? t->rtcpCb : t->rtpCb;
        if (st != PJ_SUCCESS)
        {
            // Connection refused from an earlier send and the like.
            if (t->attached && cb)
                cb(t->user, t->buf, -(pj_ssize_t)st);
            continue;
        }
        if (!t->attached)
            continue;
        if (!(rtcp ? acceptRtcp(t, from) : acceptRtp(t, from, len)))
        {
            pj_uint32_t& dropped = rtcp ? t->droppedRtcp : t->droppedRtp;
            if (dropped++ % 500 == 0)
            {
                char text[PJ_INET6_ADDRSTRLEN + 8];
                PJ_LOG(4, (kSender, "%s: %s from %s, not the peer: dropped (%u so far)", t->base.name,
                           rtcp ? "RTCP" : "RTP", pj_sockaddr_print(&from, text, sizeof(text), 3), dropped));
            }
            continue;
        }
        if (rtcp)
            t->srcRtcp = from;
        else
            t->srcRtp = from;
        if (cb)
            cb(t->user, t->buf, len);
    }
}

void onRtp(pj_ioqueue_key_t* key) { onReadable(key, false); }
void onRtcp(pj_ioqueue_key_t* key) { onReadable(key, true); }

pj_status_t get_info(pjmedia_transport* tp, pjmedia_transport_info* info)
{
    auto* t = udpOf(tp);
    std::memset(info, 0, sizeof(*info));
    info->sock_info.rtp_sock = t->rtpSock;
    info->sock_info.rtcp_sock = t->rtcpSock;
    info->sock_info.rtp_addr_name = t->rtpName;
    info->sock_info.rtcp_addr_name = t->rtcpName;
    GroupLock lock(t->grp);
    info->src_rtp_name = t->srcRtp;
    info->src_rtcp_name = t->srcRtcp;
    info->rtp_dropped = t->droppedRtp;
    info->rtcp_dropped = t->droppedRtcp;
    return PJ_SUCCESS;
}

pj_status_t attach(pjmedia_transport* tp, void* user_data, const pj_sockaddr_t* rem_addr,
                   const pj_sockaddr_t* rem_rtcp, unsigned addr_len, pjmedia_transport_rx_cb* rtp_cb,
                   pjmedia_transport_rx_cb* rtcp_cb)
{
    auto* t = udpOf(tp);
    if (!rem_addr || addr_len > sizeof(pj_sockaddr))
        return PJ_EINVAL;
    GroupLock lock(t->grp);
    std::lock_guard<std::mutex> addrLock(t->addrMutex);
    std::memcpy(&t->remRtp, rem_addr, addr_len);
    // A remote RTCP address without a port (none was negotiated) is the
    // RTP port's neighbour, as one without an address is.
    if (rem_rtcp && pj_sockaddr_has_addr(rem_rtcp) && pj_sockaddr_get_port(rem_rtcp) != 0)
        std::memcpy(&t->remRtcp, rem_rtcp, addr_len);
    else
    {
        t->remRtcp = t->remRtp;
        pj_sockaddr_set_port(&t->remRtcp, (pj_uint16_t)(pj_sockaddr_get_port(&t->remRtp) + 1));
    }
    t->addrLen = addr_len;
    // A new negotiation: the filter starts over.
    t->heardNegotiated = false;
    t->latched = false;
    t->candidateCount = 0;
    t->user = user_data;
    t->rtpCb = rtp_cb;
    t->rtcpCb = rtcp_cb;
    t->attached = true;
    t->base.user_data = user_data;
    return PJ_SUCCESS;
}

void detach(pjmedia_transport* tp, void* user_data)
{
    auto* t = udpOf(tp);
    GroupLock lock(t->grp);
    if (t->user != user_data)
        return;
    t->attached = false;
    t->rtpCb = t->rtcpCb = nullptr;
    t->user = nullptr;
    t->base.user_data = nullptr;
}

pj_status_t sendTo(UdpTransport* t, bool rtcp, const void* pkt, pj_size_t size)
{
    pj_sockaddr to;
    unsigned len;
    {
        std::lock_guard<std::mutex> lock(t->addrMutex);
        if (!t->addrLen)
            return PJ_EINVALIDOP;
        to = rtcp ? t->remRtcp : t->remRtp;
        len = t->addrLen;
    }
    pj_ssize_t sent = (pj_ssize_t)size;
    return pj_sock_sendto(rtcp ? t->rtcpSock : t->rtpSock, pkt, &sent, 0, &to, (int)len);
}

pj_status_t send_rtp(pjmedia_transport* tp, const void* pkt, pj_size_t size)
{
    return sendTo(udpOf(tp), false, pkt, size);
}
pj_status_t send_rtcp(pjmedia_transport* tp, const void* pkt, pj_size_t size)
{
    return sendTo(udpOf(tp), true, pkt, size);
}

pj_status_t destroyTp(pjmedia_transport* tp)
{
    auto* t = udpOf(tp);
    {
        GroupLock lock(t->grp);
        t->attached = false;
        t->rtpCb = t->rtcpCb = nullptr;
        // Unregistering closes the sockets; no handler runs after this.
        if (t->rtpKey)
            pj_ioqueue_unregister(t->rtpKey);
        else if (t->rtpSock != PJ_INVALID_SOCKET)
            pj_sock_close(t->rtpSock);
        if (t->rtcpKey)
            pj_ioqueue_unregister(t->rtcpKey);
        else if (t->rtcpSock != PJ_INVALID_SOCKET)
            pj_sock_close(t->rtcpSock);
    }
    pj_grp_lock_dec_ref(t->grp);
    return PJ_SUCCESS;
}

pjmedia_transport_op kOp = {&get_info, &attach, &detach, &send_rtp, &send_rtcp, &destroyTp};

pj_status_t openPair(int af, const pj_str_t* addr, int port, pj_sock_t* rtp, pj_sock_t* rtcp, pj_sockaddr* rtpName,
                     pj_sockaddr* rtcpName)
{
    for (int attempt = 0; attempt < (port ? 1 : 20); ++attempt)
    {
        pj_sock_t a = PJ_INVALID_SOCKET, b = PJ_INVALID_SOCKET;
        pj_sockaddr bindAddr;
        pj_status_t st = pj_sockaddr_init(af, &bindAddr, addr, (pj_uint16_t)port);
        if (st != PJ_SUCCESS)
            return st;
        st = pj_sock_socket(af, pj_SOCK_DGRAM(), 0, &a);
        if (st != PJ_SUCCESS)
            return st;
        st = pj_sock_bind(a, &bindAddr, (int)pj_sockaddr_get_len(&bindAddr));
        if (st != PJ_SUCCESS)
        {
            pj_sock_close(a);
            if (port)
                return st;
            continue;
        }
        int len = sizeof(*rtpName);
        pj_sock_getsockname(a, rtpName, &len);
        const pj_uint16_t rtpPort = pj_sockaddr_get_port(rtpName);
        if (!port && (rtpPort & 1))
        {
            pj_sock_close(a);
            continue;
        }
        pj_sockaddr_set_port(&bindAddr, (pj_uint16_t)(rtpPort + 1));
        st = pj_sock_socket(af, pj_SOCK_DGRAM(), 0, &b);
        if (st == PJ_SUCCESS)
            st = pj_sock_bind(b, &bindAddr, (int)pj_sockaddr_get_len(&bindAddr));
        if (st != PJ_SUCCESS)
        {
            pj_sock_close(a);
            if (b != PJ_INVALID_SOCKET)
                pj_sock_close(b);
            if (port)
                return st;
            continue;
        }
        len = sizeof(*rtcpName);
        pj_sock_getsockname(b, rtcpName, &len);
        pj_sock_set_nonblocking(a);
        pj_sock_set_nonblocking(b);
        pj_sock_set_qos_type(a, PJ_QOS_TYPE_VOICE);
        pj_sock_set_qos_type(b, PJ_QOS_TYPE_VOICE);
        *rtp = a;
        *rtcp = b;
        return PJ_SUCCESS;
    }
    return PJ_EBUSY;
}
} // namespace

pj_status_t pjmedia_transport_udp_create3(pjmedia_endpt* endpt, int af, const char* name, const pj_str_t* addr,
                                          int port, unsigned, pjmedia_transport** p_tp)
{
    if (!endpt || !p_tp || port < 0 || port > 65534)
        return PJ_EINVAL;
    pj_pool_t* pool = pjmedia_endpt_create_pool(endpt, "udp%p", 512, 512);
    if (!pool)
        return PJ_ENOMEM;
    auto* t = new (std::nothrow) UdpTransport;
    if (!t)
    {
        pj_pool_release(pool);
        return PJ_ENOMEM;
    }
    t->pool = pool;
    if (pj_grp_lock_create_w_handler(pool, nullptr, t, &onGroupGone, &t->grp) != PJ_SUCCESS)
    {
        delete t;
        pj_pool_release(pool);
        return PJ_ENOMEM;
    }
    std::snprintf(t->base.name, sizeof(t->base.name), "%s", name ? name : "udp");
    t->base.type = PJMEDIA_TRANSPORT_TYPE_UDP;
    t->base.op = &kOp;
    const pj_str_t empty{nullptr, 0};
    pj_status_t st = openPair(af, addr && addr->slen ? addr : &empty, port, &t->rtpSock, &t->rtcpSock, &t->rtpName,
                              &t->rtcpName);
    if (st == PJ_SUCCESS)
    {
        static const pj_ioqueue_handler rtpH = {&onRtp, nullptr};
        static const pj_ioqueue_handler rtcpH = {&onRtcp, nullptr};
        st = pj_ioqueue_register_sock2(pool, pjmedia_endpt_get_ioqueue(endpt), t->rtpSock, t->grp, t, &rtpH,
                                      &t->rtpKey);
        if (st == PJ_SUCCESS)
            st = pj_ioqueue_register_sock2(pool, pjmedia_endpt_get_ioqueue(endpt), t->rtcpSock, t->grp, t,
                                           &rtcpH, &t->rtcpKey);
        if (st == PJ_SUCCESS)
            st = pj_ioqueue_want(t->rtpKey, PJ_TRUE, PJ_FALSE);
        if (st == PJ_SUCCESS)
            st = pj_ioqueue_want(t->rtcpKey, PJ_TRUE, PJ_FALSE);
    }
    if (st != PJ_SUCCESS)
    {
        char err[80];
        pj_strerror(st, err, sizeof(err));
        PJ_LOG(4, (kSender, "%s: cannot open port %d: %s", t->base.name, port, err));
        destroyTp(&t->base);
        return st;
    }
    *p_tp = &t->base;
    return PJ_SUCCESS;
}
