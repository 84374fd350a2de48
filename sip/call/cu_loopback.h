#pragma once
// Media loopback calls (RFC 6849): one side sends media and the other returns
// it, decoded and encoded again ("rtp-media-loopback") or packet by packet
// ("rtp-pkt-loopback", in an "encaprtp" or "rtploopback" payload).
#include "cu_call.h"

// The loopback type (0 none, 1 media, 2 packet) of a value's first word.
int loopback_get_type(const char* value);
// 1 with *kind 1 ("encaprtp") or 2 ("rtploopback") for a packet-loopback
// encoding (the text up to "/"), else 0.
int cl_loopback_is_pkt_pl(const char* encoding, int* kind);
// Writes the loopback attributes into the first audio line of local_sdp and
// marks the call, or leaves it an ordinary call.
void cl_loopback_set_local_sdp(call_neg_t* neg, int is_offer, const phone_cfg* phone);
// Settles one line pair: answering 0, p is our offer line and q the peer's
// answer line; answering 1, p is the peer's offer line and q our answer line.
// 0 when settled or nothing to settle, -1 when the pair fails.
int cl_loopback_neg_media(call_neg_t* neg, sdp_media_t* p, sdp_media_t* q, int answering);
void cl_loopback_set_sip_media(sip_media_t* out, const sdp_media_t* media);
