#pragma once
// Echo cancellation front end: the played frames are the far-end reference,
// each captured frame is cleaned in place. The backend is chosen by the low
// four bits of the options: 0 (default) and 3 give the voice-processing
// library's canceller ("ZR_AUDIO_ALG"), the others the echo suppressor.
#include <pjmedia/types.h>

struct pjmedia_echo_state;

enum pjmedia_echo_flag
{
    PJMEDIA_ECHO_DEFAULT = 0,
    PJMEDIA_ECHO_SPEEX = 1,
    PJMEDIA_ECHO_SIMPLE = 2,
    PJMEDIA_ECHO_WEBRTC = 3,
    PJMEDIA_ECHO_ALGO_MASK = 15,
    PJMEDIA_ECHO_NO_LOCK = 16,
    PJMEDIA_ECHO_USE_SIMPLE_FIFO = 32,
    PJMEDIA_ECHO_USE_SW_ECHO = 64,
    PJMEDIA_ECHO_USE_NOISE_SUPPRESSOR = 128
};

pj_status_t pjmedia_echo_create(pj_pool_t* pool, unsigned clock_rate, unsigned samples_per_frame, unsigned tail_ms,
                                unsigned latency_ms, unsigned options, pjmedia_echo_state** p_echo);
pj_status_t pjmedia_echo_create2(pj_pool_t* pool, unsigned clock_rate, unsigned channel_count,
                                 unsigned samples_per_frame, unsigned tail_ms, unsigned latency_ms, unsigned options,
                                 pjmedia_echo_state** p_echo);
pj_status_t pjmedia_echo_destroy(pjmedia_echo_state* echo);
// Empties the latency list and delay buffer and resets the backend.
pj_status_t pjmedia_echo_reset(pjmedia_echo_state* echo);
pj_status_t pjmedia_echo_playback(pjmedia_echo_state* echo, pj_int16_t* play_frm);
pj_status_t pjmedia_echo_capture(pjmedia_echo_state* echo, pj_int16_t* rec_frm, unsigned options);
pj_status_t pjmedia_echo_cancel(pjmedia_echo_state* echo, pj_int16_t* rec_frm, const pj_int16_t* play_frm,
                                unsigned options, void* reserved);
// Name of the backend in use ("ZR_AUDIO_ALG" or "Echo suppressor").
const char* pjmedia_echo_get_backend_name(pjmedia_echo_state* echo);

// The voice-processing library's backend.
struct zr_audio_alg_state;
pj_status_t zr_audio_alg_create(pj_pool_t* pool, unsigned clock_rate, unsigned channel_count,
                                unsigned samples_per_frame, unsigned tail_ms, unsigned options, void** p_state);
pj_status_t zr_audio_alg_destroy(void* state);
// Resets the library's echo canceller.
pj_status_t zr_audio_alg_reset(void* state);
pj_status_t zr_audio_alg_cancel_echo(void* state, pj_int16_t* rec_frm, const pj_int16_t* play_frm, unsigned options,
                                     void* reserved);
// Counts resets the backend performed (for diagnostics and tests).
unsigned zr_audio_alg_reset_count(void* state);
// Resets the voice-processing library's canceller performed so far (0 for
// the suppressor).
unsigned pjmedia_echo_get_backend_resets(pjmedia_echo_state* echo);
