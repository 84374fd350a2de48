#pragma once
// RTP sessions (RFC 3550): header encoding and decoding, and the receive
// sequence check with probation, restart and payload-type check.
#include <pjmedia/types.h>

#pragma pack(push, 1)
struct pjmedia_rtp_hdr
{
    // Host-order bit fields of the first two octets (little-endian layout).
    pj_uint16_t cc : 4;
    pj_uint16_t x : 1;
    pj_uint16_t p : 1;
    pj_uint16_t v : 2;
    pj_uint16_t pt : 7;
    pj_uint16_t m : 1;
    pj_uint16_t seq;  // network order
    pj_uint32_t ts;   // network order
    pj_uint32_t ssrc; // network order
};
struct pjmedia_rtp_ext_hdr
{
    pj_uint16_t profile_data;
    pj_uint16_t length;
};
// RFC 4733 telephone event payload.
struct pjmedia_rtp_dtmf_event
{
    pj_uint8_t event;
    pj_uint8_t e_vol;
    pj_uint16_t duration;
};
#pragma pack(pop)

struct pjmedia_rtp_seq_session
{
    pj_uint16_t max_seq;
    pj_uint32_t cycles;
    pj_uint32_t base_seq;
    pj_uint32_t bad_seq;
    pj_uint32_t probation;
};

struct pjmedia_rtp_session
{
    pjmedia_rtp_hdr out_hdr;
    pjmedia_rtp_seq_session seq_ctrl;
    pj_uint16_t out_pt;
    pj_uint32_t out_extseq;
    pj_uint32_t peer_ssrc;
    pj_uint32_t received;
};

struct pjmedia_rtp_session_setting
{
    pj_uint8_t flags; // bit 0 default_pt, 1 sender_ssrc, 2 seq, 3 ts
    int default_pt;
    pj_uint32_t sender_ssrc;
    pj_uint16_t seq;
    pj_uint32_t ts;
};

struct pjmedia_rtp_status
{
    union
    {
        struct
        {
            unsigned bad : 1;
            unsigned badpt : 1;
            unsigned badssrc : 1;
            unsigned dup : 1;
            unsigned outorder : 1;
            unsigned probation : 1;
            unsigned restart : 1;
        } flag;
        pj_uint16_t value;
    } status;
    // Difference from the expected sequence number (1 in order).
    int diff;
};

#define PJMEDIA_RTP_NO_CHECK_PT 0 // pass as check_pt=0 to skip the payload-type check
#define PJMEDIA_RTP_MAX_DROPOUT 3000
#define PJMEDIA_RTP_MAX_MISORDER 100
#define PJMEDIA_RTP_MIN_SEQUENTIAL 2

pj_status_t pjmedia_rtp_session_init(pjmedia_rtp_session* ses, int default_pt, pj_uint32_t sender_ssrc);
pj_status_t pjmedia_rtp_session_init2(pjmedia_rtp_session* ses, pjmedia_rtp_session_setting settings);
// Builds the next header: advances the sequence number and adds ts_len to
// the timestamp. pt < 0 uses the session's payload type.
pj_status_t pjmedia_rtp_encode_rtp(pjmedia_rtp_session* ses, int pt, int m, int payload_len, int ts_len,
                                   const void** rtphdr, int* hdrlen);
// Validates and splits a received packet (bounded by pkt_len).
pj_status_t pjmedia_rtp_decode_rtp(pjmedia_rtp_session* ses, const void* pkt, int pkt_len,
                                   const pjmedia_rtp_hdr** hdr, const void** payload, unsigned* payloadlen);
// Receive sequence check. With check_pt, a payload type other than the
// session's expected one sets badpt: the session then expects the new type
// (a peer that changes codec gives one report), the packet is not marked bad
// and the sequence state is not updated for it.
void pjmedia_rtp_session_update2(pjmedia_rtp_session* ses, const pjmedia_rtp_hdr* hdr, pjmedia_rtp_status* seq_st,
                                 pj_bool_t check_pt);
inline void pjmedia_rtp_session_update(pjmedia_rtp_session* ses, const pjmedia_rtp_hdr* hdr,
                                       pjmedia_rtp_status* seq_st)
{
    pjmedia_rtp_session_update2(ses, hdr, seq_st, PJ_TRUE);
}

void pjmedia_rtp_seq_init(pjmedia_rtp_seq_session* seq_ctrl, pj_uint16_t seq);
void pjmedia_rtp_seq_update(pjmedia_rtp_seq_session* seq_ctrl, pj_uint16_t seq, pjmedia_rtp_status* seq_status);
