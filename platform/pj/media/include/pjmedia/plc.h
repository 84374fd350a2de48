#pragma once
// Packet-loss concealment for linear PCM (spandsp's pitch-repeating
// concealer): feed every good frame, ask for a concealed frame per loss.
#include <pjmedia/types.h>

struct pjmedia_plc;
// The concealer's state is on the heap (pool is not used): destroy it.
pj_status_t pjmedia_plc_create(pj_pool_t* pool, unsigned clock_rate, unsigned samples_per_frame, unsigned options,
                               pjmedia_plc** p_plc);
void pjmedia_plc_destroy(pjmedia_plc* plc);
pj_status_t pjmedia_plc_save(pjmedia_plc* plc, pj_int16_t* frame);
pj_status_t pjmedia_plc_generate(pjmedia_plc* plc, pj_int16_t* frame);
