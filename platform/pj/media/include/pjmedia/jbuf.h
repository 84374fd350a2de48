#pragma once
// Adaptive jitter buffer. Frames are put by their frame sequence number (RTP
// timestamp / frame span); the player takes one frame per frame time. The
// buffer first collects its prefetch before it plays; afterwards it adapts the
// prefetch to the observed arrival bursts between its minimum and maximum.
#include <pjmedia/types.h>

struct pjmedia_jbuf;

enum pjmedia_jb_frame_type
{
    PJMEDIA_JB_MISSING_FRAME = 0,       // a frame that never arrived (conceal it)
    PJMEDIA_JB_NORMAL_FRAME = 1,
    PJMEDIA_JB_ZERO_PREFETCH_FRAME = 2, // still collecting the prefetch
    PJMEDIA_JB_ZERO_EMPTY_FRAME = 3     // empty after playing: underflow
};

struct pjmedia_jb_state
{
    unsigned frame_size;
    unsigned min_prefetch;
    unsigned max_prefetch;
    unsigned burst;    // current burst estimate (frames)
    unsigned prefetch; // current prefetch target
    unsigned size;     // frames buffered now
    unsigned avg_delay;
    unsigned min_delay;
    unsigned max_delay;
    unsigned dev_delay;
    unsigned avg_burst;
    unsigned lost;      // frames played as missing
    unsigned discard;   // frames dropped (late, duplicate, too far ahead, shrink)
    unsigned empty;     // underflows
};

pj_status_t pjmedia_jbuf_create(pj_pool_t* pool, const pj_str_t* name, unsigned frame_size, unsigned ptime,
                                unsigned max_count, pjmedia_jbuf** p_jb);
pj_status_t pjmedia_jbuf_set_fixed(pjmedia_jbuf* jb, unsigned prefetch);
pj_status_t pjmedia_jbuf_set_adaptive(pjmedia_jbuf* jb, unsigned prefetch, unsigned min_prefetch,
                                      unsigned max_prefetch);
pj_status_t pjmedia_jbuf_reset(pjmedia_jbuf* jb);
pj_status_t pjmedia_jbuf_destroy(pjmedia_jbuf* jb);
// discarded (may be null) tells whether the frame was dropped.
void pjmedia_jbuf_put_frame2(pjmedia_jbuf* jb, const void* frame, pj_size_t size, pj_uint32_t bit_info,
                             int frame_seq, pj_bool_t* discarded);
inline void pjmedia_jbuf_put_frame(pjmedia_jbuf* jb, const void* frame, pj_size_t size, int frame_seq)
{
    pjmedia_jbuf_put_frame2(jb, frame, size, 0, frame_seq, nullptr);
}
// size: in the room of frame, out the frame's bytes.
void pjmedia_jbuf_get_frame2(pjmedia_jbuf* jb, void* frame, pj_size_t* size, char* p_frm_type,
                             pj_uint32_t* bit_info);
inline void pjmedia_jbuf_get_frame(pjmedia_jbuf* jb, void* frame, char* p_frm_type)
{
    pj_size_t size = (pj_size_t)-1;
    pjmedia_jbuf_get_frame2(jb, frame, &size, p_frm_type, nullptr);
}
pj_status_t pjmedia_jbuf_get_state(const pjmedia_jbuf* jb, pjmedia_jb_state* state);
