#pragma once
// Media transports: carry RTP and RTCP for one stream. A transport is
// attached to its user (the stream) with the remote addresses and two
// callbacks, which it calls on the endpoint's worker thread with each received
// packet (or a negative status for a receive error). Only the peer's packets
// reach the callbacks: those from the remote addresses, or from the one
// source a transport latched to when the remote addresses stay silent.
#include <pj/sock.h>
#include <pjmedia/types.h>

struct pjmedia_transport;

enum pjmedia_transport_type
{
    PJMEDIA_TRANSPORT_TYPE_UDP,
    PJMEDIA_TRANSPORT_TYPE_ICE,
    PJMEDIA_TRANSPORT_TYPE_SRTP,
    PJMEDIA_TRANSPORT_TYPE_USER
};

struct pjmedia_sock_info
{
    pj_sock_t rtp_sock;
    pj_sockaddr rtp_addr_name;
    pj_sock_t rtcp_sock;
    pj_sockaddr rtcp_addr_name;
};

struct pjmedia_transport_info
{
    pjmedia_sock_info sock_info;
    pj_sockaddr src_rtp_name; // source of the last RTP packet taken
    pj_sockaddr src_rtcp_name;
    // Packets dropped because they came from another source than the peer's.
    pj_uint32_t rtp_dropped;
    pj_uint32_t rtcp_dropped;
};

typedef void pjmedia_transport_rx_cb(void* user_data, void* pkt, pj_ssize_t size);

struct pjmedia_transport_op
{
    pj_status_t (*get_info)(pjmedia_transport* tp, pjmedia_transport_info* info);
    pj_status_t (*attach)(pjmedia_transport* tp, void* user_data, const pj_sockaddr_t* rem_addr,
                          const pj_sockaddr_t* rem_rtcp, unsigned addr_len, pjmedia_transport_rx_cb* rtp_cb,
                          pjmedia_transport_rx_cb* rtcp_cb);
    void (*detach)(pjmedia_transport* tp, void* user_data);
    pj_status_t (*send_rtp)(pjmedia_transport* tp, const void* pkt, pj_size_t size);
    pj_status_t (*send_rtcp)(pjmedia_transport* tp, const void* pkt, pj_size_t size);
    pj_status_t (*destroy)(pjmedia_transport* tp);
};

struct pjmedia_transport
{
    char name[PJ_MAX_OBJ_NAME];
    pjmedia_transport_type type;
    pjmedia_transport_op* op;
    void* user_data;
};

inline pj_status_t pjmedia_transport_get_info(pjmedia_transport* tp, pjmedia_transport_info* info)
{
    return tp->op->get_info(tp, info);
}
inline pj_status_t pjmedia_transport_attach(pjmedia_transport* tp, void* user_data, const pj_sockaddr_t* rem_addr,
                                            const pj_sockaddr_t* rem_rtcp, unsigned addr_len,
                                            pjmedia_transport_rx_cb* rtp_cb, pjmedia_transport_rx_cb* rtcp_cb)
{
    return tp->op->attach(tp, user_data, rem_addr, rem_rtcp, addr_len, rtp_cb, rtcp_cb);
}
inline void pjmedia_transport_detach(pjmedia_transport* tp, void* user_data) { tp->op->detach(tp, user_data); }
inline pj_status_t pjmedia_transport_send_rtp(pjmedia_transport* tp, const void* pkt, pj_size_t size)
{
    return tp->op->send_rtp(tp, pkt, size);
}
inline pj_status_t pjmedia_transport_send_rtcp(pjmedia_transport* tp, const void* pkt, pj_size_t size)
{
    return tp->op->send_rtcp(tp, pkt, size);
}
inline pj_status_t pjmedia_transport_close(pjmedia_transport* tp)
{
    return tp && tp->op->destroy ? tp->op->destroy(tp) : PJ_SUCCESS;
}
