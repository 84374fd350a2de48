// The loopback audio driver: devices without hardware. What is played comes
// back as capture, or the configured hooks supply capture and see playback.
// Paced by a thread on the monotonic clock, or by the caller (manual clock).
#include <pjmedia/audiodev.h>

#include <pj/log.h>
#include <pj/os.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "thread_priority.h"

namespace {
constexpr const char* kSender = "loopback_dev";
constexpr pj_uint32_t kBaseId = 0x100;

struct LoopStream;

struct LoopConfig
{
    std::mutex mutex;
    pjmedia_aud_loopback_config cfg{};
    std::vector<LoopStream*> streams; // open streams, for manual ticks
};

LoopConfig& config()
{
    static LoopConfig c;
    return c;
}

// What the streams capture is held back while set, and thrown away when let
// go if lost is set (pjmedia_aud_loopback_hold_capture).
std::atomic<bool> g_holdCapture{false};
std::atomic<bool> g_loseHeld{false};

struct LoopFactory
{
    pjmedia_aud_dev_factory base;
    unsigned devCount;
};

struct LoopStream
{
    pjmedia_aud_stream base;
    pjmedia_aud_param param;
    pjmedia_aud_rec_cb* recCb;
    pjmedia_aud_play_cb* playCb;
    void* user;
    std::mutex runMutex; // one frame at a time, and start/stop against frames
    bool running = false;
    bool playStarted = false; // the playback side ran since the last start
    bool capStarted = false;
    bool capSwitched = false; // the capture device changed: raise its reset too
    pj_uint32_t inDev = kBaseId;
    pj_uint32_t outDev = kBaseId;
    std::vector<pj_int16_t> play, cap;
    std::vector<pj_int16_t> held; // frames captured while capture was held back
    pj_timestamp ts{};
    std::thread thread;
    std::atomic<bool> quit{false};
    bool manual = true;
    void* hookUser = nullptr;
    void (*capHook)(void*, pj_int16_t*, unsigned) = nullptr;
    void (*playHook)(void*, const pj_int16_t*, unsigned) = nullptr;
    unsigned burst = 1;  // playback frames asked at once, every so many frames
    unsigned frames = 0; // frames run since the stream opened
};

void runFrame(LoopStream* s)
{
    std::lock_guard<std::mutex> lock(s->runMutex);
    if (!s->running)
        return;
    const unsigned n = s->param.samples_per_frame;
    pjmedia_frame f{};
    const bool playNow = s->frames++ % s->burst == 0;
    for (unsigned i = 0; (s->param.dir & PJMEDIA_DIR_PLAYBACK) && playNow && i < s->burst; ++i)
    {
        if (!s->playStarted)
        {
            s->playStarted = true;
            s->base.ec_reset_playback = 1;
        }
        f.type = PJMEDIA_FRAME_TYPE_AUDIO;
        f.buf = s->play.data();
        f.size = n * 2;
        f.timestamp = s->ts;
        if (s->playCb(s->user, &f) != PJ_SUCCESS || f.type != PJMEDIA_FRAME_TYPE_AUDIO)
            std::fill(s->play.begin(), s->play.end(), 0);
        if (s->playHook)
            s->playHook(s->hookUser, s->play.data(), n);
    }
    if (s->param.dir & PJMEDIA_DIR_CAPTURE)
    {
        if (!s->capStarted)
        {
            s->capStarted = true;
            if (s->capSwitched)
                s->base.ec_reset_capture = 1;
            s->capSwitched = false;
        }
        if (s->capHook)
            s->capHook(s->hookUser, s->cap.data(), n);
        else if (s->param.dir & PJMEDIA_DIR_PLAYBACK)
            std::copy(s->play.begin(), s->play.end(), s->cap.begin());
        else
            std::fill(s->cap.begin(), s->cap.end(), 0);
        // Held back, the frame waits; let go, what waited comes first, all at once.
        const bool hold = g_holdCapture.load();
        if (!hold && g_loseHeld.load())
            s->held.clear();
        s->held.insert(s->held.end(), s->cap.begin(), s->cap.end());
        for (std::size_t at = 0; !hold && at + n <= s->held.size(); at += n)
        {
            f.type = PJMEDIA_FRAME_TYPE_AUDIO;
            f.buf = s->held.data() + at;
            f.size = n * 2;
            f.timestamp = s->ts;
            s->recCb(s->user, &f);
        }
        if (!hold)
            s->held.clear();
    }
    s->ts.u64 += n / (s->param.channel_count ? s->param.channel_count : 1);
}

void paced(LoopStream* s)
{
    pj_thread_desc desc;
    pj_thread_t* t;
    pj_thread_register("loopback", desc, &t);
    // Without a sound server this thread is the call's sound clock: raised
    // as the server's loop thread would be.
    threadPriority::raiseForAudio();
    const auto period = std::chrono::microseconds((pj_uint64_t)s->param.samples_per_frame * 1000000 /
                                                  s->param.channel_count / s->param.clock_rate);
    auto next = std::chrono::steady_clock::now();
    while (!s->quit.load())
    {
        next += period;
        runFrame(s);
        std::this_thread::sleep_until(next);
    }
}

LoopStream* streamOf(pjmedia_aud_stream* s) { return reinterpret_cast<LoopStream*>(s); }

pj_status_t strm_get_param(pjmedia_aud_stream* s, pjmedia_aud_param* p)
{
    *p = streamOf(s)->param;
    return PJ_SUCCESS;
}

pj_status_t strm_get_cap(pjmedia_aud_stream* s, pjmedia_aud_dev_cap cap, void* value)
{
    auto* st = streamOf(s);
    // A query reports the stored value and never changes it.
    switch (cap)
    {
    case PJMEDIA_AUD_DEV_CAP_INPUT_LATENCY:
        *static_cast<unsigned*>(value) = st->param.input_latency_ms;
        return PJ_SUCCESS;
    case PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY:
        *static_cast<unsigned*>(value) = st->param.output_latency_ms;
        return PJ_SUCCESS;
    case PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING:
        *static_cast<unsigned*>(value) = st->param.output_vol;
        return PJ_SUCCESS;
    default:
        return PJMEDIA_EAUD_INVCAP;
    }
}

pj_status_t strm_set_cap(pjmedia_aud_stream* s, pjmedia_aud_dev_cap cap, const void* value)
{
    if (cap != PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING)
        return PJMEDIA_EAUD_INVCAP;
    streamOf(s)->param.output_vol = *static_cast<const unsigned*>(value);
    return PJ_SUCCESS;
}

pj_status_t strm_start(pjmedia_aud_stream* as)
{
    auto* s = streamOf(as);
    {
        std::lock_guard<std::mutex> lock(s->runMutex);
        if (s->running)
            return PJ_SUCCESS;
        s->running = true;
        s->playStarted = s->capStarted = false;
    }
    if (!s->manual)
    {
        s->quit.store(false);
        try
        {
            s->thread = std::thread(&paced, s);
        }
        catch (const std::system_error&)
        {
            std::lock_guard<std::mutex> lock(s->runMutex);
            s->running = false;
            return PJ_ENOMEM;
        }
    }
    PJ_LOG(5, (kSender, "loopback stream started"));
    return PJ_SUCCESS;
}

pj_status_t strm_stop(pjmedia_aud_stream* as)
{
    auto* s = streamOf(as);
    s->quit.store(true);
    if (s->thread.joinable())
        s->thread.join();
    std::lock_guard<std::mutex> lock(s->runMutex);
    s->running = false;
    return PJ_SUCCESS;
}

pj_status_t strm_destroy(pjmedia_aud_stream* as)
{
    auto* s = streamOf(as);
    strm_stop(as);
    {
        auto& c = config();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.streams.erase(std::remove(c.streams.begin(), c.streams.end(), s), c.streams.end());
    }
    delete s;
    return PJ_SUCCESS;
}

pj_status_t strm_set_input(pjmedia_aud_stream* as, pj_uint32_t devId)
{
    auto* s = streamOf(as);
    PJ_LOG(1, (kSender, "start set deviceID=%u input device !", devId));
    const bool wasRunning = s->running;
    strm_stop(as);
    s->inDev = devId;
    s->capSwitched = true;
    if (wasRunning)
        strm_start(as);
    return PJ_SUCCESS;
}

pj_status_t strm_set_output(pjmedia_aud_stream* as, pj_uint32_t devId)
{
    auto* s = streamOf(as);
    PJ_LOG(1, (kSender, "start set deviceID=%u output device !", devId));
    std::lock_guard<std::mutex> lock(s->runMutex);
    s->outDev = devId;
    s->playStarted = false; // the playback side starts again on the new device
    return PJ_SUCCESS;
}

void devName(pj_uint32_t id, char* buf, std::size_t size)
{
    if (id == kBaseId)
        std::snprintf(buf, size, "Loopback");
    else
        std::snprintf(buf, size, "Loopback %u", id - kBaseId + 1);
}

pj_status_t strm_using_input(pjmedia_aud_stream* as, pjmedia_aud_dev_in_use* out)
{
    auto* s = streamOf(as);
    out->devId = s->inDev;
    devName(s->inDev, out->devName, sizeof(out->devName));
    return PJ_SUCCESS;
}

pj_status_t strm_using_output(pjmedia_aud_stream* as, pjmedia_aud_dev_in_use* out)
{
    auto* s = streamOf(as);
    out->devId = s->outDev;
    devName(s->outDev, out->devName, sizeof(out->devName));
    return PJ_SUCCESS;
}

pjmedia_aud_stream_op kStreamOp = {&strm_get_param, &strm_get_cap,    &strm_set_cap,     &strm_start,
                                   &strm_stop,      &strm_destroy,    &strm_set_input,   &strm_set_output,
                                   &strm_using_input, &strm_using_output};

pj_status_t f_init(pjmedia_aud_dev_factory*) { return PJ_SUCCESS; }
pj_status_t f_destroy(pjmedia_aud_dev_factory* f)
{
    delete reinterpret_cast<LoopFactory*>(f);
    return PJ_SUCCESS;
}
unsigned f_count(pjmedia_aud_dev_factory* f) { return reinterpret_cast<LoopFactory*>(f)->devCount; }

pj_status_t f_info(pjmedia_aud_dev_factory* f, unsigned index, pjmedia_aud_dev_info* info)
{
    if (index >= f_count(f))
        return PJMEDIA_EAUD_INVDEV;
    std::memset(info, 0, sizeof(*info));
    devName(kBaseId + index, info->name, sizeof(info->name));
    info->input_count = 1;
    info->output_count = 1;
    info->default_samples_per_sec = 16000;
    std::snprintf(info->driver, sizeof(info->driver), "loopback");
    info->caps = PJMEDIA_AUD_DEV_CAP_INPUT_LATENCY | PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY |
                 PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING;
    info->platform_id = kBaseId + index;
    return PJ_SUCCESS;
}

pj_status_t f_default_param(pjmedia_aud_dev_factory* f, unsigned index, pjmedia_aud_param* p)
{
    if (index >= f_count(f))
        return PJMEDIA_EAUD_INVDEV;
    std::memset(p, 0, sizeof(*p));
    p->dir = PJMEDIA_DIR_CAPTURE_PLAYBACK;
    p->rec_id = (pjmedia_aud_dev_index)index;
    p->play_id = (pjmedia_aud_dev_index)index;
    p->clock_rate = 16000;
    p->channel_count = 1;
    p->samples_per_frame = 320;
    p->bits_per_sample = 16;
    p->flags = PJMEDIA_AUD_DEV_CAP_EC | PJMEDIA_AUD_DEV_CAP_INPUT_LATENCY | PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY;
    p->ec_enabled = PJ_TRUE;
    p->ec_tail_ms = 200;
    p->input_latency_ms = 100;
    p->output_latency_ms = 140;
    return PJ_SUCCESS;
}

pj_status_t f_create(pjmedia_aud_dev_factory*, const pjmedia_aud_param* param, pjmedia_aud_rec_cb* rec_cb,
                     pjmedia_aud_play_cb* play_cb, void* user, pjmedia_aud_stream** p_strm)
{
    if (!param->samples_per_frame || !param->clock_rate || !param->channel_count ||
        ((param->dir & PJMEDIA_DIR_CAPTURE) && !rec_cb) || ((param->dir & PJMEDIA_DIR_PLAYBACK) && !play_cb))
        return PJ_EINVAL;
    auto* s = new (std::nothrow) LoopStream;
    if (!s)
        return PJ_ENOMEM;
    s->base.op = &kStreamOp;
    s->param = *param;
    s->recCb = rec_cb;
    s->playCb = play_cb;
    s->user = user;
    s->inDev = kBaseId + (param->rec_id >= 0 ? (unsigned)param->rec_id : 0);
    s->outDev = kBaseId + (param->play_id >= 0 ? (unsigned)param->play_id : 0);
    try
    {
        s->play.assign(param->samples_per_frame, 0);
        s->cap.assign(param->samples_per_frame, 0);
    }
    catch (const std::bad_alloc&)
    {
        delete s;
        return PJ_ENOMEM;
    }
    auto& c = config();
    std::lock_guard<std::mutex> lock(c.mutex);
    s->manual = c.cfg.manual_clock;
    s->hookUser = c.cfg.user;
    s->capHook = c.cfg.capture;
    s->playHook = c.cfg.playback;
    s->burst = std::max(1u, c.cfg.playback_burst);
    c.streams.push_back(s);
    *p_strm = &s->base;
    return PJ_SUCCESS;
}

pjmedia_aud_dev_factory_op kFactoryOp = {&f_init, &f_destroy, &f_count, &f_info, &f_default_param, &f_create,
                                         nullptr, nullptr};
} // namespace

void pjmedia_aud_loopback_hold_capture(pj_bool_t hold, pj_bool_t lose)
{
    g_loseHeld.store(lose != PJ_FALSE);
    g_holdCapture.store(hold != PJ_FALSE);
}

void pjmedia_aud_loopback_configure(const pjmedia_aud_loopback_config* cfg)
{
    g_holdCapture.store(false);
    auto& c = config();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (cfg)
        c.cfg = *cfg;
    else
        c.cfg = pjmedia_aud_loopback_config{};
}

pjmedia_aud_dev_factory* pjmedia_loopback_audio_factory(pj_pool_factory*)
{
    auto* f = new (std::nothrow) LoopFactory;
    if (!f)
        return nullptr;
    f->base.op = &kFactoryOp;
    {
        auto& c = config();
        std::lock_guard<std::mutex> lock(c.mutex);
        f->devCount = 1 + std::min(c.cfg.extra_devices, 15u);
    }
    return &f->base;
}

unsigned pjmedia_aud_loopback_tick(unsigned frames)
{
    std::vector<LoopStream*> streams;
    {
        auto& c = config();
        std::lock_guard<std::mutex> lock(c.mutex);
        for (auto* s : c.streams)
            if (s->manual)
                streams.push_back(s);
    }
    // A stream destroyed meanwhile would be a test's own misuse: ticks and
    // destruction run on the caller's thread.
    for (unsigned i = 0; i < frames; ++i)
        for (auto* s : streams)
            runFrame(s);
    return (unsigned)streams.size();
}

pjmedia_dir pjmedia_aud_loopback_open_dir()
{
    auto& c = config();
    std::lock_guard<std::mutex> lock(c.mutex);
    unsigned dir = PJMEDIA_DIR_NONE;
    for (auto* s : c.streams)
        dir |= s->param.dir;
    return (pjmedia_dir)dir;
}
