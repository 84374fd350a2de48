#pragma once
// The UDP media transport: an RTP socket and an RTCP socket on the next port,
// registered on the endpoint's I/O queue.
#include <pjmedia/endpoint.h>
#include <pjmedia/transport.h>

// addr null or empty: the any-address of af. port 0: the system picks an
// even/odd pair. Fails when either port is taken.
pj_status_t pjmedia_transport_udp_create3(pjmedia_endpt* endpt, int af, const char* name, const pj_str_t* addr,
                                          int port, unsigned options, pjmedia_transport** p_tp);
inline pj_status_t pjmedia_transport_udp_create(pjmedia_endpt* endpt, const char* name, int port, unsigned options,
                                                pjmedia_transport** p_tp)
{
    return pjmedia_transport_udp_create3(endpt, pj_AF_INET(), name, nullptr, port, options, p_tp);
}
