#pragma once
// The audio stream: encodes frames put into its port into RTP, decodes
// received RTP through an adaptive jitter buffer and concealment into frames
// got from its port, sends and receives RFC 2833 telephone events and keeps
// RTCP statistics.
//
// Its receive side follows the peer's payload type: a packet whose payload
// type is not the expected one is looked up in the stream's codec list, a
// decode codec is opened for it and the stream then delivers that codec's
// frames (clock rate and frame length), which the bridge learns through
// pjmedia_stream_get_codec_change_info. The send side keeps its codec.
#include <pjmedia/codec.h>
#include <pjmedia/endpoint.h>
#include <pjmedia/jbuf.h>
#include <pjmedia/rtcp.h>
#include <pjmedia/transport.h>

struct pjmedia_stream;

#define PJMEDIA_STREAM_CODEC_LIST_MAX 32
#define PJMEDIA_STREAM_CODEC_TYPE_CNT 12

// One entry of the negotiated codec list.
struct pjmedia_stream_codec_entry
{
    char codecName[32];
    pj_uint16_t codecType; // index into the codec name table
    pj_uint16_t codecPayloadType;
    pj_uint16_t codecBitRate;
    pj_uint16_t codecClockRate; // 0: never selected
};

// The codec names by codec type ("PCMU", "PCMA", "G722.16000", "Speex.8000",
// "Speex.16000", "Speex.32000", "G7221.16000.16", ...).
extern const char* const pjmedia_stream_codec_names[PJMEDIA_STREAM_CODEC_TYPE_CNT];

struct pjmedia_stream_info
{
    pjmedia_type type;
    pjmedia_tp_proto proto;
    pjmedia_dir dir;
    pj_sockaddr rem_addr;
    pj_sockaddr rem_rtcp;
    pjmedia_codec_info fmt;
    pjmedia_codec_param* param; // null: the codec manager's default
    unsigned tx_pt;
    unsigned rx_pt;
    int tx_event_pt; // <= 0: none
    int rx_event_pt;
    pj_uint32_t ssrc;
    pj_uint32_t rtp_ts;
    pj_uint16_t rtp_seq;
    pj_uint8_t rtp_seq_ts_set;
    int jb_init;     // -1: defaults
    int jb_min_pre;
    int jb_max_pre;
    int jb_max;
    // Added: word order for 16-bit-word codecs, and the negotiated list.
    int byte1;
    pjmedia_stream_codec_entry codec_list[PJMEDIA_STREAM_CODEC_LIST_MAX];
    unsigned codec_list_cnt;
};

// What the bridge needs after a receive-side codec switch.
struct pjmedia_codec_change_info
{
    pj_int32_t changed;
    pj_int32_t codec; // switched codec type, -1 before any switch
    pjmedia_codec_param dec_param;
    pjmedia_port_info dec_port_info;
    pj_pool_t* pool;
};

typedef void pjmedia_stream_dtmf_cb(pjmedia_stream* stream, void* user_data, int digit);

pj_status_t pjmedia_stream_create(pjmedia_endpt* endpt, pj_pool_t* pool, const pjmedia_stream_info* info,
                                  pjmedia_transport* tp, void* user_data, pjmedia_stream** p_stream);
// Detaches from the transport (the worker no longer enters the stream once
// this returns), sends RTCP BYE and releases the codecs.
pj_status_t pjmedia_stream_destroy(pjmedia_stream* stream);
pj_status_t pjmedia_stream_get_port(pjmedia_stream* stream, pjmedia_port** p_port);
pjmedia_transport* pjmedia_stream_get_transport(pjmedia_stream* stream);
pj_status_t pjmedia_stream_start(pjmedia_stream* stream);
pj_status_t pjmedia_stream_pause(pjmedia_stream* stream, pjmedia_dir dir);
pj_status_t pjmedia_stream_resume(pjmedia_stream* stream, pjmedia_dir dir);
pj_status_t pjmedia_stream_get_stat(const pjmedia_stream* stream, pjmedia_rtcp_stat* stat);
pj_status_t pjmedia_stream_reset_stat(pjmedia_stream* stream);
pj_status_t pjmedia_stream_get_stat_jbuf(const pjmedia_stream* stream, pjmedia_jb_state* state);
// Queues RFC 2833 digits (0-9 * # A-D) for sending: PJ_EINVAL for another
// character, PJ_EINVALIDOP without a send telephone-event payload type.
pj_status_t pjmedia_stream_dial_dtmf(pjmedia_stream* stream, const pj_str_t* digit_char);
pj_bool_t pjmedia_stream_check_dtmf(pjmedia_stream* stream);
// Digits received while no callback is set (at most 32, oldest dropped).
pj_status_t pjmedia_stream_get_dtmf(pjmedia_stream* stream, char* ascii_digits, unsigned* size);
pj_status_t pjmedia_stream_set_dtmf_callback(pjmedia_stream* stream, pjmedia_stream_dtmf_cb* cb, void* user_data);
// Called with each of the peer's report blocks about our stream as it
// arrives, on the transport's receive thread once the stream's lock is
// released; a report read while the callback is replaced may still reach
// the one before. Null: none.
typedef void pjmedia_stream_rr_cb(void* user_data, const pjmedia_rtcp_rr_facts* facts);
pj_status_t pjmedia_stream_set_rr_callback(pjmedia_stream* stream, pjmedia_stream_rr_cb* cb, void* user_data);
pj_status_t pjmedia_stream_get_codec_change_info(pjmedia_stream* stream, pjmedia_codec_change_info* info);
