// The adaptive jitter buffer.
//
// Frames sit in a ring indexed by frame sequence from the head (the next
// frame to play). Before playing the buffer collects its prefetch; when it
// runs empty it collects it again. Adaptation follows the arrival bursts: at
// each get the number of frames put since the previous get is the burst
// level; the burst estimate jumps up to any larger level at once and falls
// to the largest level seen in each window of 50 gets. The adaptive prefetch
// is the burst estimate clamped to [min_prefetch, max_prefetch]. While more
// than prefetch + 2 frames are buffered (a sender whose clock runs fast, or a
// burst that has passed) every fifth get drops the oldest frame, so the delay
// shrinks gradually. A backlog at the start (frames that piled up while
// nothing was played yet, e.g. while the sound devices were still starting)
// says nothing about the arrival: it raises no burst estimate and, when it
// is more than the shrink tolerates, all of it beyond the prefetch is skipped
// at once when playing begins.
#include <pjmedia/jbuf.h>

#include <cstdio>
#include <new>
#include <vector>

namespace {
constexpr unsigned kBurstWindow = 50;
constexpr unsigned kShrinkEvery = 5;
constexpr unsigned kShrinkSlack = 2;

struct Slot
{
    bool present;
    pj_uint32_t size;
    pj_uint32_t bitInfo;
};
} // namespace

struct pjmedia_jbuf
{
    char name[PJ_MAX_OBJ_NAME];
    unsigned frameSize;
    unsigned ptime;
    unsigned maxCount;
    std::vector<pj_uint8_t> data;
    std::vector<Slot> slots;
    unsigned head = 0;     // ring index of the next frame to play
    int origin = 0;        // frame sequence at the head
    unsigned span = 0;     // slots from head up to and including the newest frame
    bool haveOrigin = false;
    bool prefetching = true;
    bool played = false; // a frame was played since the start (creation or reset)
    bool adaptive = true;
    unsigned prefetch = 0;
    unsigned minPrefetch = 0;
    unsigned maxPrefetch = 0;
    unsigned level = 0;
    unsigned burst = 1;
    unsigned burstMax = 0;
    unsigned windowGets = 0;
    unsigned shrinkCounter = 0;
    unsigned lost = 0, discard = 0, empty = 0;
    pj_uint64_t delaySum = 0, delayN = 0, delaySq = 0;
    unsigned minDelay = ~0u, maxDelay = 0;
    pj_uint64_t burstSum = 0, burstN = 0;

    void dropHead()
    {
        slots[head].present = false;
        head = (head + 1) % maxCount;
        ++origin;
        if (span)
            --span;
    }
    void clear()
    {
        for (auto& s : slots)
            s.present = false;
        head = 0;
        span = 0;
        haveOrigin = false;
        prefetching = true;
        played = false;
        level = 0;
        shrinkCounter = 0;
    }
    unsigned target() const
    {
        if (!adaptive)
            return prefetch;
        unsigned t = burst;
        if (t < minPrefetch)
            t = minPrefetch;
        if (t > maxPrefetch)
            t = maxPrefetch;
        return t;
    }
};

pj_status_t pjmedia_jbuf_create(pj_pool_t*, const pj_str_t* name, unsigned frame_size, unsigned ptime,
                                unsigned max_count, pjmedia_jbuf** p_jb)
{
    if (!p_jb || !frame_size || !ptime || max_count < 2)
        return PJ_EINVAL;
    auto* jb = new (std::nothrow) pjmedia_jbuf;
    if (!jb)
        return PJ_ENOMEM;
    try
    {
        jb->data.resize((std::size_t)frame_size * max_count);
        jb->slots.assign(max_count, Slot{false, 0, 0});
    }
    catch (const std::bad_alloc&)
    {
        delete jb;
        return PJ_ENOMEM;
    }
    std::snprintf(jb->name, sizeof(jb->name), "%.*s", name ? (int)name->slen : 4, name ? name->ptr : "jbuf");
    jb->frameSize = frame_size;
    jb->ptime = ptime;
    jb->maxCount = max_count;
    jb->minPrefetch = 0;
    jb->maxPrefetch = max_count * 4 / 5;
    jb->prefetch = 1;
    *p_jb = jb;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_jbuf_set_fixed(pjmedia_jbuf* jb, unsigned prefetch)
{
    if (!jb || prefetch > jb->maxCount)
        return PJ_EINVAL;
    jb->adaptive = false;
    jb->prefetch = prefetch;
    jb->minPrefetch = jb->maxPrefetch = prefetch;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_jbuf_set_adaptive(pjmedia_jbuf* jb, unsigned prefetch, unsigned min_prefetch,
                                      unsigned max_prefetch)
{
    if (!jb || min_prefetch > max_prefetch || max_prefetch > jb->maxCount)
        return PJ_EINVAL;
    jb->adaptive = true;
    jb->minPrefetch = min_prefetch;
    jb->maxPrefetch = max_prefetch;
    jb->prefetch = prefetch;
    jb->burst = prefetch ? prefetch : 1;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_jbuf_reset(pjmedia_jbuf* jb)
{
    if (!jb)
        return PJ_EINVAL;
    jb->clear();
    return PJ_SUCCESS;
}

pj_status_t pjmedia_jbuf_destroy(pjmedia_jbuf* jb)
{
    delete jb;
    return PJ_SUCCESS;
}

void pjmedia_jbuf_put_frame2(pjmedia_jbuf* jb, const void* frame, pj_size_t size, pj_uint32_t bit_info,
                             int frame_seq, pj_bool_t* discarded)
{
    if (discarded)
        *discarded = PJ_FALSE;
    jb->level++;
    if (size > jb->frameSize)
        size = jb->frameSize;
    if (!jb->haveOrigin)
    {
        jb->haveOrigin = true;
        jb->origin = frame_seq;
        jb->head = 0;
        jb->span = 0;
    }
    int offset = frame_seq - jb->origin;
    if (offset < -(int)(2 * jb->maxCount))
    {
        // Far behind: the sender restarted its timestamps lower. Start over
        // from this frame rather than refusing it (and all after it) as late.
        jb->discard += jb->span;
        jb->clear();
        jb->haveOrigin = true;
        jb->origin = frame_seq;
        offset = 0;
    }
    if (offset < 0)
    {
        // Too late: its time has passed (or a duplicate of a played frame).
        jb->discard++;
        if (discarded)
            *discarded = PJ_TRUE;
        return;
    }
    if ((unsigned)offset >= jb->maxCount)
    {
        if ((unsigned)offset >= 2 * jb->maxCount)
        {
            // A jump far ahead: start over from this frame.
            jb->discard += jb->span;
            jb->clear();
            jb->haveOrigin = true;
            jb->origin = frame_seq;
            offset = 0;
        }
        else
        {
            // Make room by dropping the oldest frames.
            while ((unsigned)offset >= jb->maxCount)
            {
                if (jb->slots[jb->head].present)
                    jb->discard++;
                jb->dropHead();
                --offset;
            }
        }
    }
    const unsigned idx = (jb->head + (unsigned)offset) % jb->maxCount;
    Slot& s = jb->slots[idx];
    if (s.present)
    {
        jb->discard++;
        if (discarded)
            *discarded = PJ_TRUE;
        return;
    }
    std::memcpy(&jb->data[(std::size_t)idx * jb->frameSize], frame, size);
    s.present = true;
    s.size = (pj_uint32_t)size;
    s.bitInfo = bit_info;
    if ((unsigned)offset + 1 > jb->span)
        jb->span = (unsigned)offset + 1;
}

void pjmedia_jbuf_get_frame2(pjmedia_jbuf* jb, void* frame, pj_size_t* size, char* p_frm_type,
                             pj_uint32_t* bit_info)
{
    // Burst tracking, from the first frame played on.
    const unsigned lvl = jb->level;
    jb->level = 0;
    if (jb->played)
    {
        jb->burstSum += lvl;
        jb->burstN++;
        if (lvl > jb->burstMax)
            jb->burstMax = lvl;
        if (lvl > jb->burst)
            jb->burst = lvl;
        if (++jb->windowGets >= kBurstWindow)
        {
            jb->burst = jb->burstMax ? jb->burstMax : 1;
            jb->burstMax = 0;
            jb->windowGets = 0;
        }
    }
    const unsigned target = jb->target();
    if (bit_info)
        *bit_info = 0;

    if (jb->prefetching)
    {
        const unsigned need = target ? target : 1;
        if (jb->span < need)
        {
            *p_frm_type = PJMEDIA_JB_ZERO_PREFETCH_FRAME;
            if (size)
                *size = 0;
            return;
        }
        jb->prefetching = false;
        // A backlog at the start beyond what the shrink below tolerates: only
        // the newest frames the prefetch needs stay.
        if (!jb->played && jb->span > need + kShrinkSlack)
            while (jb->span > need)
            {
                if (jb->slots[jb->head].present)
                    jb->discard++;
                jb->dropHead();
            }
    }
    if (jb->span == 0)
    {
        jb->empty++;
        jb->prefetching = target > 0;
        *p_frm_type = PJMEDIA_JB_ZERO_EMPTY_FRAME;
        if (size)
            *size = 0;
        return;
    }
    // Delay statistics (frames buffered, in ms).
    const unsigned delay = jb->span * jb->ptime;
    jb->delaySum += delay;
    jb->delaySq += (pj_uint64_t)delay * delay;
    jb->delayN++;
    if (delay < jb->minDelay)
        jb->minDelay = delay;
    if (delay > jb->maxDelay)
        jb->maxDelay = delay;

    Slot& s = jb->slots[jb->head];
    if (s.present)
    {
        const pj_size_t n = size && *size < s.size ? *size : s.size;
        std::memcpy(frame, &jb->data[(std::size_t)jb->head * jb->frameSize], n);
        if (size)
            *size = n;
        if (bit_info)
            *bit_info = s.bitInfo;
        *p_frm_type = PJMEDIA_JB_NORMAL_FRAME;
    }
    else
    {
        jb->lost++;
        if (size)
            *size = 0;
        *p_frm_type = PJMEDIA_JB_MISSING_FRAME;
    }
    jb->played = true;
    jb->dropHead();

    // Gradual shrink when more is buffered than the target needs.
    if (jb->span > target + kShrinkSlack)
    {
        if (++jb->shrinkCounter >= kShrinkEvery)
        {
            jb->shrinkCounter = 0;
            if (jb->slots[jb->head].present)
                jb->discard++;
            jb->dropHead();
        }
    }
    else
        jb->shrinkCounter = 0;
}

pj_status_t pjmedia_jbuf_get_state(const pjmedia_jbuf* jb, pjmedia_jb_state* st)
{
    if (!jb || !st)
        return PJ_EINVAL;
    std::memset(st, 0, sizeof(*st));
    st->frame_size = jb->frameSize;
    st->min_prefetch = jb->minPrefetch;
    st->max_prefetch = jb->maxPrefetch;
    st->burst = jb->burst;
    st->prefetch = jb->target();
    st->size = jb->span;
    if (jb->delayN)
    {
        st->avg_delay = (unsigned)(jb->delaySum / jb->delayN);
        st->min_delay = jb->minDelay;
        st->max_delay = jb->maxDelay;
        const double mean = (double)jb->delaySum / jb->delayN;
        const double var = (double)jb->delaySq / jb->delayN - mean * mean;
        st->dev_delay = var > 0 ? (unsigned)__builtin_sqrt(var) : 0;
    }
    st->avg_burst = jb->burstN ? (unsigned)(jb->burstSum / jb->burstN) : 0;
    st->lost = jb->lost;
    st->discard = jb->discard;
    st->empty = jb->empty;
    return PJ_SUCCESS;
}
