#pragma once
// The media endpoint: the pool factory, the I/O queue whose worker thread
// receives RTP and RTCP for every transport of the endpoint, and the codec
// manager.
#include <pj/ioqueue.h>
#include <pj/pool.h>
#include <pjmedia/codec.h>

struct pjmedia_endpt;

// ioqueue null: the endpoint creates and owns one. worker_cnt 0: the caller
// polls the queue itself (pjmedia_endpt_get_ioqueue).
pj_status_t pjmedia_endpt_create(pj_pool_factory* pf, pj_ioqueue_t* ioqueue, unsigned worker_cnt,
                                 pjmedia_endpt** p_endpt);
// Stops the workers, destroys the codec manager (and its factories), the
// endpoint's own I/O queue and pool.
pj_status_t pjmedia_endpt_destroy(pjmedia_endpt* endpt);
pj_status_t pjmedia_endpt_stop_threads(pjmedia_endpt* endpt);
pj_pool_factory* pjmedia_endpt_get_pool_factory(pjmedia_endpt* endpt);
pj_pool_t* pjmedia_endpt_create_pool(pjmedia_endpt* endpt, const char* name, pj_size_t initial, pj_size_t increment);
pj_ioqueue_t* pjmedia_endpt_get_ioqueue(pjmedia_endpt* endpt);
pjmedia_codec_mgr* pjmedia_endpt_get_codec_mgr(pjmedia_endpt* endpt);
unsigned pjmedia_endpt_get_thread_count(pjmedia_endpt* endpt);
