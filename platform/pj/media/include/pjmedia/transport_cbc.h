#pragma once
// A transport that wraps another (as the SRTP transport does) and carries the
// RTP payloads of an H.323 call's encrypted channel: AES-128-CBC under the
// channel's 128-bit key, the header clear, RTP padding filling the last block
// (rtpcbc/rtp_payload_cbc.h). Each direction has its own key; RTCP passes in
// the clear, as the H.323 stack's own RTP sends it. A received packet that does
// not decrypt is dropped. Key bytes are copied and never reach a log.
#include <pjmedia/endpoint.h>
#include <pjmedia/transport.h>

// tx_key and rx_key are 16 bytes each, else PJMEDIA_SRTP_EINKEYLEN. With
// close_member the member is closed with this transport.
pj_status_t pjmedia_transport_cbc_create(pjmedia_endpt* endpt, pjmedia_transport* member,
                                         const pj_str_t* tx_key, const pj_str_t* rx_key,
                                         pj_bool_t close_member, pjmedia_transport** p_tp);
// The packets dropped on receipt because they did not decrypt.
unsigned pjmedia_transport_cbc_rx_failures(pjmedia_transport* tp);
