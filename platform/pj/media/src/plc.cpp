// Packet-loss concealment over spandsp's concealer, which repeats the last
// pitch period with a fade. It works on any frame length; its pitch search
// is tuned for 8 kHz, and at 16 kHz it still repeats whole periods.
#include <pjmedia/plc.h>

#include <algorithm>
#include <new>
#include <spandsp.h>

struct pjmedia_plc
{
    plc_state_t* state;
    unsigned samples;
};

pj_status_t pjmedia_plc_create(pj_pool_t*, unsigned clock_rate, unsigned samples_per_frame, unsigned,
                               pjmedia_plc** p_plc)
{
    if (!p_plc || !clock_rate || !samples_per_frame)
        return PJ_EINVAL;
    auto* plc = new (std::nothrow) pjmedia_plc{nullptr, samples_per_frame};
    if (!plc)
        return PJ_ENOMEM;
    plc->state = plc_init(nullptr);
    if (!plc->state)
    {
        delete plc;
        return PJ_ENOMEM;
    }
    *p_plc = plc;
    return PJ_SUCCESS;
}

void pjmedia_plc_destroy(pjmedia_plc* plc)
{
    if (!plc)
        return;
    plc_free(plc->state);
    delete plc;
}

pj_status_t pjmedia_plc_save(pjmedia_plc* plc, pj_int16_t* frame)
{
    if (!plc || !frame)
        return PJ_EINVAL;
    plc_rx(plc->state, frame, (int)plc->samples);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_plc_generate(pjmedia_plc* plc, pj_int16_t* frame)
{
    if (!plc || !frame)
        return PJ_EINVAL;
    // The concealer first rotates its history ring to start at its write
    // position, with a memcpy whose ranges overlap when the position is in
    // the ring's first half (undefined behaviour). We rotate it ourselves
    // beforehand, which leaves the library nothing to move.
    plc_state_t* st = plc->state;
    if (st->buf_ptr > 0 && st->buf_ptr < PLC_HISTORY_LEN)
    {
        std::rotate(st->history, st->history + st->buf_ptr, st->history + PLC_HISTORY_LEN);
        st->buf_ptr = 0;
    }
    plc_fillin(plc->state, frame, (int)plc->samples);
    return PJ_SUCCESS;
}
