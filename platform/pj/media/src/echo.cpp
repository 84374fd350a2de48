// The echo canceller front end and the echo suppressor.
//
// Backends without their own playback/capture handling get the reference
// from the front end: played frames go into a delay FIFO (at most 9 frames);
// one latency frame is built up first ("Latency bufferring complete"), after
// which each capture cancels against the frame taken one step earlier. The
// front end's state is under one lock, as playback and capture run on two
// device threads.
#include <pjmedia/echo.h>

#include <pj/log.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

namespace {
constexpr const char* kSender = "echo";

struct Backend
{
    const char* name;
    pj_status_t (*create)(pj_pool_t*, unsigned, unsigned, unsigned, unsigned, unsigned, void**);
    pj_status_t (*destroy)(void*);
    pj_status_t (*reset)(void*);
    pj_status_t (*cancel)(void*, pj_int16_t*, const pj_int16_t*, unsigned, void*);
};

// The echo suppressor: while the far end is active and the near end is not
// clearly louder than the expected echo, the captured frame is attenuated by
// 20 dB, with a hangover of 10 frames after the far end falls silent.
struct Suppressor
{
    unsigned spf;
    unsigned hangover = 0;
    double gain = 1.0;
};

double levelOf(const pj_int16_t* s, unsigned n)
{
    double sum = 0;
    for (unsigned i = 0; i < n; ++i)
        sum += std::abs((int)s[i]);
    return n ? sum / n : 0;
}

pj_status_t sup_create(pj_pool_t*, unsigned, unsigned channels, unsigned spf, unsigned, unsigned, void** out)
{
    if (channels != 1)
        return PJ_ENOTSUP;
    auto* s = new (std::nothrow) Suppressor{spf};
    if (!s)
        return PJ_ENOMEM;
    *out = s;
    return PJ_SUCCESS;
}
pj_status_t sup_destroy(void* st)
{
    delete static_cast<Suppressor*>(st);
    return PJ_SUCCESS;
}
pj_status_t sup_reset(void* st)
{
    auto* s = static_cast<Suppressor*>(st);
    s->hangover = 0;
    s->gain = 1.0;
    return PJ_SUCCESS;
}
pj_status_t sup_cancel(void* st, pj_int16_t* rec, const pj_int16_t* play, unsigned, void*)
{
    auto* s = static_cast<Suppressor*>(st);
    const double far = levelOf(play, s->spf), near = levelOf(rec, s->spf);
    const bool farActive = far > 150;
    if (farActive && near < far * 2)
        s->hangover = 10;
    const double target = s->hangover ? 0.1 : 1.0;
    if (s->hangover)
        s->hangover--;
    for (unsigned i = 0; i < s->spf; ++i)
    {
        s->gain += (target - s->gain) * 0.05;
        rec[i] = (pj_int16_t)(rec[i] * s->gain);
    }
    return PJ_SUCCESS;
}

const Backend kZr = {"ZR_AUDIO_ALG", &zr_audio_alg_create, &zr_audio_alg_destroy, &zr_audio_alg_reset,
                     &zr_audio_alg_cancel_echo};
const Backend kSuppressor = {"Echo suppressor", &sup_create, &sup_destroy, &sup_reset, &sup_cancel};
} // namespace

struct pjmedia_echo_state
{
    const Backend* backend;
    void* state;
    unsigned clockRate;
    unsigned channels;
    unsigned spf;
    unsigned options;
    unsigned latencyMs;
    std::mutex mutex;
    bool latReady = false;
    unsigned latFree = 1;                       // frames still to move into the latency list
    std::deque<std::vector<pj_int16_t>> latBuf; // reference frames, oldest first
    std::deque<std::vector<pj_int16_t>> delay;  // played frames not yet used
    unsigned delayMax = 9;
    std::vector<pj_int16_t> frmBuf;

    bool takeDelayed(std::vector<pj_int16_t>& out)
    {
        if (delay.empty())
        {
            std::fill(out.begin(), out.end(), 0);
            return false;
        }
        out.swap(delay.front());
        delay.pop_front();
        return true;
    }
};

pj_status_t pjmedia_echo_create(pj_pool_t* pool, unsigned clock_rate, unsigned samples_per_frame, unsigned tail_ms,
                                unsigned latency_ms, unsigned options, pjmedia_echo_state** p_echo)
{
    return pjmedia_echo_create2(pool, clock_rate, 1, samples_per_frame, tail_ms, latency_ms, options, p_echo);
}

pj_status_t pjmedia_echo_create2(pj_pool_t* pool, unsigned clock_rate, unsigned channel_count,
                                 unsigned samples_per_frame, unsigned tail_ms, unsigned latency_ms, unsigned options,
                                 pjmedia_echo_state** p_echo)
{
    if (!p_echo || !clock_rate || !channel_count || !samples_per_frame)
        return PJ_EINVAL;
    *p_echo = nullptr;
    auto* ec = new (std::nothrow) pjmedia_echo_state;
    if (!ec)
        return PJ_ENOMEM;
    const unsigned algo = options & PJMEDIA_ECHO_ALGO_MASK;
    ec->backend = (algo == PJMEDIA_ECHO_DEFAULT || algo == PJMEDIA_ECHO_WEBRTC) ? &kZr : &kSuppressor;
    ec->clockRate = clock_rate;
    ec->channels = channel_count;
    ec->spf = samples_per_frame;
    ec->options = options;
    PJ_LOG(5, (kSender, "Creating %s", ec->backend->name));
    pj_status_t st = ec->backend->create(pool, clock_rate, channel_count, samples_per_frame, tail_ms, options,
                                         &ec->state);
    if (st != PJ_SUCCESS)
    {
        delete ec;
        return st;
    }
    const unsigned ptime = samples_per_frame * 1000 / clock_rate;
    if (latency_ms > ptime)
        latency_ms -= std::min(ptime, 5u);
    else
        latency_ms = ptime;
    ec->latencyMs = latency_ms;
    try
    {
        ec->frmBuf.assign(samples_per_frame, 0);
    }
    catch (const std::bad_alloc&)
    {
        ec->backend->destroy(ec->state);
        delete ec;
        return PJ_ENOMEM;
    }
    PJ_LOG(4, (kSender, "%s created, clock_rate=%d, channel=%d, samples per frame=%d, tail length=%d ms, latency=%d ms",
               ec->backend->name, clock_rate, channel_count, samples_per_frame, tail_ms, latency_ms));
    *p_echo = ec;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_echo_destroy(pjmedia_echo_state* ec)
{
    if (!ec)
        return PJ_EINVAL;
    ec->backend->destroy(ec->state);
    delete ec;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_echo_reset(pjmedia_echo_state* ec)
{
    if (!ec)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(ec->mutex);
    ec->latBuf.clear();
    ec->delay.clear();
    ec->latFree = 1;
    ec->latReady = false;
    return ec->backend->reset(ec->state);
}

pj_status_t pjmedia_echo_playback(pjmedia_echo_state* ec, pj_int16_t* play_frm)
{
    if (!ec || !play_frm)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(ec->mutex);
    try
    {
        if (ec->delay.size() >= ec->delayMax)
            ec->delay.pop_front();
        ec->delay.emplace_back(play_frm, play_frm + ec->spf);
        if (!ec->latReady)
        {
            if (ec->latFree == 0)
            {
                ec->latReady = true;
                PJ_LOG(5, (kSender, "Latency bufferring complete"));
                return PJ_SUCCESS;
            }
            ec->latFree--;
            std::vector<pj_int16_t> frm(ec->spf, 0);
            ec->takeDelayed(frm);
            ec->latBuf.push_back(std::move(frm));
        }
    }
    catch (const std::bad_alloc&)
    {
        return PJ_ENOMEM;
    }
    return PJ_SUCCESS;
}

pj_status_t pjmedia_echo_capture(pjmedia_echo_state* ec, pj_int16_t* rec_frm, unsigned options)
{
    if (!ec || !rec_frm)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(ec->mutex);
    if (!ec->latReady || ec->latBuf.empty())
    {
        PJ_LOG(6, (kSender, "Prefetching.."));
        return PJ_SUCCESS;
    }
    std::vector<pj_int16_t> oldest = std::move(ec->latBuf.front());
    ec->latBuf.pop_front();
    pj_status_t st = ec->backend->cancel(ec->state, rec_frm, oldest.data(), options, nullptr);
    ec->takeDelayed(oldest);
    ec->latBuf.push_back(std::move(oldest));
    return st;
}

pj_status_t pjmedia_echo_cancel(pjmedia_echo_state* ec, pj_int16_t* rec_frm, const pj_int16_t* play_frm,
                                unsigned options, void* reserved)
{
    if (!ec || !rec_frm || !play_frm)
        return PJ_EINVAL;
    return ec->backend->cancel(ec->state, rec_frm, play_frm, options, reserved);
}

const char* pjmedia_echo_get_backend_name(pjmedia_echo_state* ec) { return ec ? ec->backend->name : ""; }

unsigned pjmedia_echo_get_backend_resets(pjmedia_echo_state* ec)
{
    return ec && ec->backend == &kZr ? zr_audio_alg_reset_count(ec->state) : 0;
}
