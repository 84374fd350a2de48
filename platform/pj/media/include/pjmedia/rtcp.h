#pragma once
// RTCP (RFC 3550): receive statistics with interarrival jitter, sender and
// receiver reports with SDES CNAME and BYE, and the peer's reports read back.
#include <pjmedia/rtp.h>

// Running minimum, maximum, mean and last value.
struct pj_math_stat
{
    int n;
    int max;
    int min;
    int last;
    int mean;
    double fmean_;
};
void pj_math_stat_init(pj_math_stat* st);
void pj_math_stat_update(pj_math_stat* st, int val);

struct pjmedia_rtcp_stream_stat
{
    pj_time_val update; // time of the last update
    unsigned update_cnt;
    pj_uint32_t pkt;    // packets
    pj_uint32_t bytes;  // payload bytes
    unsigned discard;   // packets discarded
    unsigned loss;      // packets lost
    unsigned reorder;
    unsigned dup;
    pj_math_stat loss_period; // usec
    pj_math_stat jitter;      // usec
};

struct pjmedia_rtcp_stat
{
    pj_time_val start; // monotonic time the statistics started
    pjmedia_rtcp_stream_stat tx;
    pjmedia_rtcp_stream_stat rx;
    pj_math_stat rtt; // usec
    pj_uint32_t rtp_tx_last_ts;
    pj_uint16_t rtp_tx_last_seq;
    // Filled by the stream: packets dropped because they came from another
    // source than the peer's (the transport's count) or under another SSRC
    // than the peer's while it was heard.
    pj_uint32_t rx_foreign_src;
    pj_uint32_t rx_foreign_ssrc;
};

#pragma pack(push, 1)
struct pjmedia_rtcp_common
{
    pj_uint8_t count_p_v; // v:2 p:1 count:5 (as on the wire)
    pj_uint8_t pt;
    pj_uint16_t length;
    pj_uint32_t ssrc;
};
struct pjmedia_rtcp_sr
{
    pj_uint32_t ntp_sec;
    pj_uint32_t ntp_frac;
    pj_uint32_t rtp_ts;
    pj_uint32_t sender_pcount;
    pj_uint32_t sender_bcount;
};
struct pjmedia_rtcp_rr
{
    pj_uint32_t ssrc;
    pj_uint8_t fract_lost;
    pj_uint8_t total_lost_2;
    pj_uint8_t total_lost_1;
    pj_uint8_t total_lost_0;
    pj_uint32_t last_seq;
    pj_uint32_t jitter;
    pj_uint32_t lsr;
    pj_uint32_t dlsr;
};
#pragma pack(pop)

#define PJMEDIA_RTCP_INTERVAL 5000 // ms, with +-50% randomisation

struct pjmedia_rtcp_session_setting
{
    const char* name;
    unsigned clock_rate;      // of the RTP timestamps
    unsigned samples_per_frame;
    pj_uint32_t ssrc;
    pj_uint32_t rtp_ts_base;
};

// What one report block of the peer's about our stream says, as it arrived.
struct pjmedia_rtcp_rr_facts
{
    unsigned fract_lost;     // of 256, over the peer's interval
    pj_uint32_t cum_lost;    // 0 for a negative count (duplicates)
    pj_uint32_t highest_seq; // the extended highest sequence number received
    unsigned jitter_ms;
    // Our own interarrival jitter of the peer's stream by then, the same
    // measure the other way over the same path (0 before any packet).
    unsigned rx_jitter_ms;
    unsigned rtt_ms;          // from its LSR and DLSR; 0: no sender report of ours came back yet
    pj_uint64_t arrival_usec; // the session's clock
    // What we had sent by then (RTP payload bytes and packets).
    pj_uint32_t tx_pkt;
    pj_uint32_t tx_bytes;
};

struct pjmedia_rtcp_session
{
    char name[32];
    unsigned clock_rate;
    unsigned pkt_size;
    pj_uint32_t peer_ssrc;
    pj_uint32_t local_ssrc;
    pjmedia_rtp_seq_session seq_ctrl;
    pj_uint32_t received;
    pj_uint32_t exp_prior;
    pj_uint32_t rx_prior;
    pj_int32_t transit;
    pj_uint32_t jitter; // Q4 timestamp units
    pj_uint32_t rx_lsr;
    pj_time_val rx_lsr_time;
    pj_uint32_t peer_rr_lost_prev;
    pjmedia_rtcp_stat stat;
    pj_uint8_t pkt[256];
    char cname[64];
    unsigned cname_len;
    bool got_rr;
    // Time source in microseconds; null: the monotonic clock (tests set it).
    pj_uint64_t (*now_usec)(void* user);
    void* now_user;
    // Called with each report block about our stream as it is read (under
    // the caller's lock: quick, and never back into the session); null: none.
    // Kept across pjmedia_rtcp_init2 as the clock is.
    void (*on_rr)(void* user, const pjmedia_rtcp_rr_facts* facts);
    void* rr_user;
};

void pjmedia_rtcp_session_setting_default(pjmedia_rtcp_session_setting* s);
void pjmedia_rtcp_init2(pjmedia_rtcp_session* sess, const pjmedia_rtcp_session_setting* settings);
void pjmedia_rtcp_init(pjmedia_rtcp_session* sess, const char* name, unsigned clock_rate, unsigned samples_per_frame,
                       pj_uint32_t ssrc);
// One received RTP packet: updates loss, reorder and jitter statistics.
void pjmedia_rtcp_rx_rtp2(pjmedia_rtcp_session* sess, unsigned seq, unsigned ts, unsigned payload, pj_bool_t discarded);
inline void pjmedia_rtcp_rx_rtp(pjmedia_rtcp_session* sess, unsigned seq, unsigned ts, unsigned payload)
{
    pjmedia_rtcp_rx_rtp2(sess, seq, ts, payload, PJ_FALSE);
}
void pjmedia_rtcp_tx_rtp(pjmedia_rtcp_session* sess, unsigned ptsize);
// A received RTCP compound packet (bounded): takes the peer's report on us.
void pjmedia_rtcp_rx_rtcp(pjmedia_rtcp_session* sess, const void* rtcp_pkt, pj_size_t size);
// SR when we sent RTP since the last report, else RR; the buffer belongs to
// the session.
void pjmedia_rtcp_build_rtcp(pjmedia_rtcp_session* sess, void** rtcp_pkt, int* len);
// Appends SDES CNAME to buf (which holds *len bytes, room max).
pj_status_t pjmedia_rtcp_build_rtcp_sdes(pjmedia_rtcp_session* sess, void* buf, pj_size_t* length,
                                         const pj_str_t* cname);
pj_status_t pjmedia_rtcp_build_rtcp_bye(pjmedia_rtcp_session* sess, void* buf, pj_size_t* length);
void pjmedia_rtcp_fini(pjmedia_rtcp_session* sess);
