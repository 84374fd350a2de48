#pragma once
// Codecs and the codec manager. A factory offers codecs (by encoding name,
// clock rate and channel count) and creates codec objects; the manager keeps
// the factories of an endpoint and resolves a codec description to the first
// factory that accepts it.
#include <pj/list.h>
#include <pjmedia/port.h>

// Static RTP payload types used here.
enum pjmedia_rtp_pt
{
    PJMEDIA_RTP_PT_PCMU = 0,
    PJMEDIA_RTP_PT_GSM = 3,
    PJMEDIA_RTP_PT_PCMA = 8,
    PJMEDIA_RTP_PT_G722 = 9,
    PJMEDIA_RTP_PT_DYNAMIC = 96,
    PJMEDIA_RTP_PT_TELEPHONE_EVENTS = 101
};

struct pjmedia_codec_info
{
    pjmedia_type type;
    unsigned pt;
    pj_str_t encoding_name;
    unsigned clock_rate;
    unsigned channel_cnt;
};

#define PJMEDIA_CODEC_MAX_FMTP_CNT 16

struct pjmedia_codec_param
{
    struct
    {
        unsigned clock_rate;
        unsigned channel_cnt;
        pj_uint32_t avg_bps;
        pj_uint32_t max_bps;
        unsigned max_rx_frame_size; // bytes of one coded frame at most (0: derive from max_bps)
        pj_uint16_t frm_ptime;      // ms of one codec frame
        pj_uint16_t enc_ptime;      // ms of one encoded packet (0: frm_ptime x frm_per_pkt)
        pj_uint8_t pcm_bits_per_sample;
        pj_uint8_t pt;
        pjmedia_format_id fmt_id;
    } info;
    struct
    {
        pj_uint8_t frm_per_pkt;
        unsigned vad : 1;
        unsigned cng : 1;
        unsigned penh : 1;
        unsigned plc : 1;
        unsigned reserved : 1;
    } setting;
};

struct pjmedia_codec;
struct pjmedia_codec_factory;

struct pjmedia_codec_op
{
    pj_status_t (*init)(pjmedia_codec* codec, pj_pool_t* pool);
    pj_status_t (*open)(pjmedia_codec* codec, pjmedia_codec_param* param);
    pj_status_t (*close)(pjmedia_codec* codec);
    pj_status_t (*modify)(pjmedia_codec* codec, const pjmedia_codec_param* param);
    // Splits one RTP payload into codec frames (pointers into pkt).
    pj_status_t (*parse)(pjmedia_codec* codec, void* pkt, pj_size_t pkt_size, const pj_timestamp* timestamp,
                         unsigned* frame_cnt, pjmedia_frame frames[]);
    pj_status_t (*encode)(pjmedia_codec* codec, const pjmedia_frame* input, unsigned out_size,
                          pjmedia_frame* output);
    pj_status_t (*decode)(pjmedia_codec* codec, const pjmedia_frame* input, unsigned out_size,
                          pjmedia_frame* output);
    // Conceals one lost frame; null when the codec cannot.
    pj_status_t (*recover)(pjmedia_codec* codec, unsigned out_size, pjmedia_frame* output);
};

struct pjmedia_codec
{
    PJ_DECL_LIST_MEMBER(pjmedia_codec);
    void* codec_data;
    pjmedia_codec_factory* factory;
    pjmedia_codec_op* op;
    // Word order of bit streams that are coded as 16-bit words: 1 host order,
    // 0 network order. Copied from the stream description; only codecs coded
    // in 16-bit words read it.
    int byte1;
};

struct pjmedia_codec_factory_op
{
    pj_status_t (*test_alloc)(pjmedia_codec_factory* factory, const pjmedia_codec_info* id);
    pj_status_t (*default_attr)(pjmedia_codec_factory* factory, const pjmedia_codec_info* id,
                                pjmedia_codec_param* attr);
    pj_status_t (*enum_info)(pjmedia_codec_factory* factory, unsigned* count, pjmedia_codec_info codecs[]);
    pj_status_t (*alloc_codec)(pjmedia_codec_factory* factory, const pjmedia_codec_info* id,
                               pjmedia_codec** codec);
    pj_status_t (*dealloc_codec)(pjmedia_codec_factory* factory, pjmedia_codec* codec);
    pj_status_t (*destroy)(pjmedia_codec_factory* factory);
};

struct pjmedia_codec_factory
{
    PJ_DECL_LIST_MEMBER(pjmedia_codec_factory);
    void* factory_data;
    pjmedia_codec_factory_op* op;
};

#define PJMEDIA_CODEC_MGR_MAX_CODECS 32
enum pjmedia_codec_priority
{
    PJMEDIA_CODEC_PRIO_HIGHEST = 255,
    PJMEDIA_CODEC_PRIO_NEXT_HIGHER = 254,
    PJMEDIA_CODEC_PRIO_NORMAL = 128,
    PJMEDIA_CODEC_PRIO_LOWEST = 1,
    PJMEDIA_CODEC_PRIO_DISABLED = 0
};

struct pjmedia_codec_mgr;

pj_status_t pjmedia_codec_mgr_create(pj_pool_t* pool, pjmedia_codec_mgr** mgr);
pj_status_t pjmedia_codec_mgr_destroy(pjmedia_codec_mgr* mgr);
pj_status_t pjmedia_codec_mgr_register_factory(pjmedia_codec_mgr* mgr, pjmedia_codec_factory* factory);
pj_status_t pjmedia_codec_mgr_unregister_factory(pjmedia_codec_mgr* mgr, pjmedia_codec_factory* factory);
// Lists the offered codecs in priority order; "id" texts are "name/clock/channels".
pj_status_t pjmedia_codec_mgr_enum_codecs(pjmedia_codec_mgr* mgr, unsigned* count, pjmedia_codec_info info[],
                                          unsigned* prio);
// The offered codec with this static payload type.
pj_status_t pjmedia_codec_mgr_get_codec_info(pjmedia_codec_mgr* mgr, unsigned pt, const pjmedia_codec_info** info);
// Writes "name/clock/channels" into buf.
char* pjmedia_codec_info_to_id(const pjmedia_codec_info* info, char* id, unsigned max_len);
// Offered codecs whose id starts with codec_id (case-insensitive; "" or null: all).
pj_status_t pjmedia_codec_mgr_find_codecs_by_id(pjmedia_codec_mgr* mgr, const pj_str_t* codec_id, unsigned* count,
                                                const pjmedia_codec_info* info[], unsigned* prio);
pj_status_t pjmedia_codec_mgr_set_codec_priority(pjmedia_codec_mgr* mgr, const pj_str_t* codec_id,
                                                 pj_uint8_t prio);
pj_status_t pjmedia_codec_mgr_get_default_param(pjmedia_codec_mgr* mgr, const pjmedia_codec_info* info,
                                                pjmedia_codec_param* param);
pj_status_t pjmedia_codec_mgr_alloc_codec(pjmedia_codec_mgr* mgr, const pjmedia_codec_info* info,
                                          pjmedia_codec** codec);
pj_status_t pjmedia_codec_mgr_dealloc_codec(pjmedia_codec_mgr* mgr, pjmedia_codec* codec);

inline pj_status_t pjmedia_codec_init(pjmedia_codec* c, pj_pool_t* pool) { return c->op->init(c, pool); }
inline pj_status_t pjmedia_codec_open(pjmedia_codec* c, pjmedia_codec_param* p) { return c->op->open(c, p); }
inline pj_status_t pjmedia_codec_close(pjmedia_codec* c) { return c->op->close(c); }
inline pj_status_t pjmedia_codec_parse(pjmedia_codec* c, void* pkt, pj_size_t size, const pj_timestamp* ts,
                                       unsigned* cnt, pjmedia_frame frames[])
{
    return c->op->parse(c, pkt, size, ts, cnt, frames);
}
inline pj_status_t pjmedia_codec_encode(pjmedia_codec* c, const pjmedia_frame* in, unsigned out_size,
                                        pjmedia_frame* out)
{
    return c->op->encode(c, in, out_size, out);
}
inline pj_status_t pjmedia_codec_decode(pjmedia_codec* c, const pjmedia_frame* in, unsigned out_size,
                                        pjmedia_frame* out)
{
    return c->op->decode(c, in, out_size, out);
}
inline pj_status_t pjmedia_codec_recover(pjmedia_codec* c, unsigned out_size, pjmedia_frame* out)
{
    return c->op->recover ? c->op->recover(c, out_size, out) : PJ_ENOTSUP;
}
