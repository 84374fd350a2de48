#pragma once
// What a transport that wraps another (SRTP, the CBC payload transport) does
// the same way: its info is the member's, and it attaches to the member with
// its own callbacks in between. T has `base` first, then `member`, `user`,
// `rtpCb` and `rtcpCb`.
#include <pjmedia/transport.h>

namespace pjmediaWrap
{

template <class T> T* wrapperOf(pjmedia_transport* tp)
{
    return reinterpret_cast<T*>(tp);
}

template <class T> pj_status_t getInfo(pjmedia_transport* tp, pjmedia_transport_info* info)
{
    return pjmedia_transport_get_info(wrapperOf<T>(tp)->member, info);
}

template <class T, pjmedia_transport_rx_cb* OnRtp, pjmedia_transport_rx_cb* OnRtcp>
pj_status_t attach(pjmedia_transport* tp, void* user_data, const pj_sockaddr_t* rem_addr,
                   const pj_sockaddr_t* rem_rtcp, unsigned addr_len, pjmedia_transport_rx_cb* rtp_cb,
                   pjmedia_transport_rx_cb* rtcp_cb)
{
    T* t = wrapperOf<T>(tp);
    t->user = user_data;
    t->rtpCb = rtp_cb;
    t->rtcpCb = rtcp_cb;
    t->base.user_data = user_data;
    return pjmedia_transport_attach(t->member, t, rem_addr, rem_rtcp, addr_len, OnRtp, OnRtcp);
}

template <class T> void detach(pjmedia_transport* tp, void* user_data)
{
    T* t = wrapperOf<T>(tp);
    if (t->user != user_data)
        return;
    // After the member's detach no callback runs any more.
    pjmedia_transport_detach(t->member, t);
    t->rtpCb = t->rtcpCb = nullptr;
    t->user = nullptr;
}

} // namespace pjmediaWrap
