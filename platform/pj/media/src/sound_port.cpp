// The sound port: device stream, echo canceller and the connected port.
//
// The speaker's requests clock the connected port; for the bridge that is the
// frame cycle that also feeds a call's sender. A sink may not ask for audio
// for a long while after a stream starts (an idle PulseAudio null sink has
// rendered up to two seconds ahead and only wakes when that block has run
// out; a suspended sink takes time to resume). Then the cycle would stop and
// the microphone's frames would pile up and be dropped: the start of the
// outgoing audio would go missing. So the capture side keeps count of how
// many frames it is ahead of the speaker; past kMaxCaptureLead it runs the
// cycle itself and drops what the cycle made for the speaker, which never
// played (and so is no echo reference).
//
// The device stream may be closed and opened again while the port lives (a
// bridge whose device runs only while something needs it). The devices
// chosen meanwhile are remembered and taken when the stream opens. The
// device calls below hold the port's lock; the stream callbacks never take it.
#include <pjmedia/sound_port.h>

#include <pj/log.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

namespace {
constexpr const char* kSender = "sound_port";
constexpr unsigned kDefaultTailMs = 128;
// Below the bridge's capture FIFO of eight frames, so nothing captured is
// dropped while the capture side runs the cycle.
constexpr int kMaxCaptureLead = 6;
} // namespace

struct pjmedia_snd_port
{
    pj_pool_t* pool;
    pjmedia_aud_param aud;
    unsigned options;
    unsigned ecOptions;
    unsigned ecTailMs = 0;
    pjmedia_aud_stream* strm = nullptr;
    std::atomic<pjmedia_port*> port{nullptr};
    pjmedia_echo_state* ec = nullptr;
    std::atomic<bool> ecSuspended{false};
    unsigned ecInactive = 0;
    unsigned ecSuspendLimit = 0;
    // Captured frames not yet matched by a frame cycle (never below 0: a
    // speaker asking ahead, as it does to fill its buffer, earns no credit).
    std::atomic<int> captureLead{0};
    std::vector<pj_int16_t> spare; // the speaker's frame of a cycle run by the capture side
    std::recursive_mutex devMutex; // the device stream's opening, closing and switching
    // Devices chosen (platform identifiers; 0: the server's default), taken
    // again whenever the stream opens.
    pj_uint32_t chosenRec = 0;
    pj_uint32_t chosenPlay = 0;
};

void pjmedia_snd_port_param_default(pjmedia_snd_port_param* prm)
{
    std::memset(prm, 0, sizeof(*prm));
}

namespace {
bool allZero(const pjmedia_frame* f)
{
    if (f->type != PJMEDIA_FRAME_TYPE_AUDIO)
        return true;
    auto* s = static_cast<const pj_int16_t*>(f->buf);
    for (pj_size_t i = 0; i < f->size / 2; ++i)
        if (s[i])
            return false;
    return true;
}

void resetEcIfAsked(pjmedia_snd_port* snd, volatile pj_int32_t* flag)
{
    if (!*flag)
        return;
    if (snd->ec && pjmedia_echo_reset(snd->ec) != PJ_SUCCESS)
        PJ_LOG(1, (kSender, "reset echo fail"));
    *flag = 0;
}

// One frame cycle matched: the lead drops by one, but not below 0.
void cycleDone(pjmedia_snd_port* snd)
{
    int lead = snd->captureLead.load();
    while (lead > 0 && !snd->captureLead.compare_exchange_weak(lead, lead - 1))
    {
    }
}

pj_status_t recCb(void* user, pjmedia_frame* frame)
{
    auto* snd = static_cast<pjmedia_snd_port*>(user);
    pjmedia_port* port = snd->port.load();
    if (!port)
        return PJ_SUCCESS;
    if (snd->ec)
    {
        resetEcIfAsked(snd, &snd->strm->ec_reset_capture);
        if (!snd->ecSuspended && frame->type == PJMEDIA_FRAME_TYPE_AUDIO)
            pjmedia_echo_capture(snd->ec, static_cast<pj_int16_t*>(frame->buf), 0);
    }
    const pj_status_t st = pjmedia_port_put_frame(port, frame);
    if (snd->captureLead.fetch_add(1) + 1 > kMaxCaptureLead && port->get_frame)
    {
        // The speaker has stopped asking: this side runs the cycle.
        pjmedia_frame out{};
        out.type = PJMEDIA_FRAME_TYPE_AUDIO;
        out.buf = snd->spare.data();
        out.size = snd->spare.size() * sizeof(pj_int16_t);
        pjmedia_port_get_frame(port, &out);
        cycleDone(snd);
    }
    return st;
}

pj_status_t playCb(void* user, pjmedia_frame* frame)
{
    auto* snd = static_cast<pjmedia_snd_port*>(user);
    cycleDone(snd);
    pjmedia_port* port = snd->port.load();
    const pj_size_t bytes = snd->aud.samples_per_frame * 2;
    if (!port || pjmedia_port_get_frame(port, frame) != PJ_SUCCESS || frame->type != PJMEDIA_FRAME_TYPE_AUDIO)
    {
        std::memset(frame->buf, 0, bytes);
        frame->size = bytes;
        frame->type = PJMEDIA_FRAME_TYPE_AUDIO;
    }
    if (snd->ec)
    {
        resetEcIfAsked(snd, &snd->strm->ec_reset_playback);
        if (allZero(frame))
        {
            if (!snd->ecSuspended && ++snd->ecInactive > snd->ecSuspendLimit)
            {
                snd->ecSuspended = true;
                PJ_LOG(5, (kSender, "EC suspended because of inactivity"));
            }
        }
        else
        {
            snd->ecInactive = 0;
            if (snd->ecSuspended)
            {
                // The same devices, so the same echo path: the canceller
                // goes on with what it learnt. A reset here started its
                // learning over each time the far end talked after five
                // seconds of silence, and its start-up took our own words
                // for echo (in a call, 200 ms of our tone sent 34 dB down
                // as the far end began to talk again).
                snd->ecSuspended = false;
                PJ_LOG(5, (kSender, "EC activated"));
            }
        }
        if (!snd->ecSuspended)
            pjmedia_echo_playback(snd->ec, static_cast<pj_int16_t*>(frame->buf));
    }
    return PJ_SUCCESS;
}

pj_status_t setupEc(pjmedia_snd_port* snd, pj_pool_t* pool, unsigned tail, unsigned options)
{
    if (snd->ec)
    {
        pjmedia_echo_destroy(snd->ec);
        snd->ec = nullptr;
    }
    if (tail == 0)
        return PJ_SUCCESS;
    unsigned outLatency = snd->aud.output_latency_ms;
    pjmedia_aud_stream_get_cap(snd->strm, PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY, &outLatency);
    pj_status_t st = pjmedia_echo_create2(pool, snd->aud.clock_rate, snd->aud.channel_count,
                                          snd->aud.samples_per_frame, tail, outLatency * 3 / 4, options, &snd->ec);
    if (st != PJ_SUCCESS)
        return st;
    snd->ecTailMs = tail;
    snd->ecSuspended = false;
    snd->ecInactive = 0;
    snd->ecSuspendLimit = snd->aud.clock_rate / snd->aud.samples_per_frame * 5;
    return PJ_SUCCESS;
}

// The device the platform identifier names, for that direction.
bool findDevice(pj_uint32_t devId, bool input, pjmedia_aud_dev_info* found)
{
    const unsigned count = pjmedia_aud_dev_count();
    for (unsigned i = 0; i < count; ++i)
    {
        pjmedia_aud_dev_info info;
        if (pjmedia_aud_dev_get_info((pjmedia_aud_dev_index)i, &info) != PJ_SUCCESS ||
            info.platform_id != devId)
            continue;
        if ((input ? info.input_count : info.output_count) == 0)
            return false;
        if (found)
            *found = info;
        return true;
    }
    return false;
}

// A new stream opens on the defaults: the devices chosen before move it.
// A device gone meanwhile is forgotten and the default kept.
void applyChosenDevices(pjmedia_snd_port* snd)
{
    const pjmedia_aud_stream_op* op = snd->strm->op;
    if (snd->chosenRec && (snd->aud.dir & PJMEDIA_DIR_CAPTURE) && op->setInputDevice &&
        op->setInputDevice(snd->strm, snd->chosenRec) != PJ_SUCCESS)
    {
        PJ_LOG(3, (kSender, "chosen input device %u is gone, the default is used", snd->chosenRec));
        snd->chosenRec = 0;
    }
    if (snd->chosenPlay && (snd->aud.dir & PJMEDIA_DIR_PLAYBACK) && op->setOutputDevice &&
        op->setOutputDevice(snd->strm, snd->chosenPlay) != PJ_SUCCESS)
    {
        PJ_LOG(3, (kSender, "chosen output device %u is gone, the default is used", snd->chosenPlay));
        snd->chosenPlay = 0;
    }
}

pj_status_t startDevice(pjmedia_snd_port* snd)
{
    try
    {
        snd->spare.assign(snd->aud.samples_per_frame, 0);
    }
    catch (const std::bad_alloc&)
    {
        return PJ_ENOMEM;
    }
    snd->captureLead = 0;
    pj_status_t st = pjmedia_aud_stream_create(&snd->aud, (snd->aud.dir & PJMEDIA_DIR_CAPTURE) ? &recCb : nullptr,
                                               (snd->aud.dir & PJMEDIA_DIR_PLAYBACK) ? &playCb : nullptr, snd,
                                               &snd->strm);
    if (st != PJ_SUCCESS)
    {
        snd->strm = nullptr;
        return st;
    }
    if ((snd->aud.flags & PJMEDIA_AUD_DEV_CAP_EC) && snd->aud.ec_enabled)
    {
        unsigned tail = (snd->aud.flags & PJMEDIA_AUD_DEV_CAP_EC_TAIL) ? snd->aud.ec_tail_ms : 0;
        if (!tail)
        {
            tail = kDefaultTailMs;
            PJ_LOG(4, (kSender, "AEC tail is set to default %u ms", tail));
        }
        st = setupEc(snd, snd->pool, tail, snd->ecOptions);
        if (st == PJ_ENOTSUP)
        {
            // No canceller serves this format: the device runs without one.
            PJ_LOG(2, (kSender,
                       "no echo canceller for %u Hz, %u channel(s), %u samples per frame: "
                       "running without echo cancellation",
                       snd->aud.clock_rate, snd->aud.channel_count, snd->aud.samples_per_frame));
        }
        else if (st != PJ_SUCCESS)
        {
            PJ_LOG(1, (kSender, "set ec fail!"));
            pjmedia_aud_stream_destroy(snd->strm);
            snd->strm = nullptr;
            return st;
        }
    }
    applyChosenDevices(snd);
    st = pjmedia_aud_stream_start(snd->strm);
    if (st != PJ_SUCCESS)
    {
        PJ_LOG(1, (kSender, "start stream fail!"));
        pjmedia_aud_stream_destroy(snd->strm);
        snd->strm = nullptr;
        return st;
    }
    return PJ_SUCCESS;
}

void stopDevice(pjmedia_snd_port* snd)
{
    if (snd->strm)
    {
        pjmedia_aud_stream_stop(snd->strm);
        pjmedia_aud_stream_destroy(snd->strm);
        snd->strm = nullptr;
    }
    if (snd->ec)
    {
        pjmedia_echo_destroy(snd->ec);
        snd->ec = nullptr;
    }
}

pj_status_t restartAs(pjmedia_snd_port* snd, pjmedia_dir dir)
{
    std::lock_guard<std::recursive_mutex> lock(snd->devMutex);
    stopDevice(snd);
    snd->aud.dir = dir;
    pjmedia_aud_dev_index rec = PJMEDIA_AUD_DEFAULT_CAPTURE_DEV, play = PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV;
    snd->aud.rec_id = (dir & PJMEDIA_DIR_CAPTURE) ? rec : PJMEDIA_AUD_INVALID_DEV;
    snd->aud.play_id = play;
    return startDevice(snd);
}
} // namespace

pj_status_t pjmedia_snd_port_create2(pj_pool_t* pool, const pjmedia_snd_port_param* prm, pjmedia_snd_port** p_port)
{
    if (!prm || !p_port)
        return PJ_EINVAL;
    auto* snd = new (std::nothrow) pjmedia_snd_port;
    if (!snd)
        return PJ_ENOMEM;
    snd->pool = pool;
    snd->aud = prm->base;
    snd->options = prm->options;
    snd->ecOptions = prm->ec_options;
    if (!(snd->options & PJMEDIA_SND_PORT_NO_AUTO_START))
    {
        pj_status_t st = startDevice(snd);
        if (st != PJ_SUCCESS)
        {
            delete snd;
            return st;
        }
    }
    *p_port = snd;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_snd_port_create(pj_pool_t* pool, int rec_id, int play_id, unsigned clock_rate,
                                    unsigned channel_count, unsigned samples_per_frame, unsigned bits_per_sample,
                                    unsigned options, pjmedia_snd_port** p_port)
{
    pjmedia_snd_port_param prm;
    pjmedia_snd_port_param_default(&prm);
    pj_status_t st = pjmedia_aud_dev_default_param(rec_id, &prm.base);
    if (st != PJ_SUCCESS)
        st = pjmedia_aud_dev_default_param(play_id, &prm.base);
    if (st != PJ_SUCCESS)
    {
        PJ_LOG(1, (kSender, "get default parameter error!"));
        return st;
    }
    prm.base.dir = PJMEDIA_DIR_CAPTURE_PLAYBACK;
    prm.base.rec_id = rec_id;
    prm.base.play_id = play_id;
    prm.base.clock_rate = clock_rate;
    prm.base.channel_count = channel_count;
    prm.base.samples_per_frame = samples_per_frame;
    prm.base.bits_per_sample = bits_per_sample;
    prm.options = options;
    prm.ec_options = PJMEDIA_ECHO_USE_SW_ECHO;
    return pjmedia_snd_port_create2(pool, &prm, p_port);
}

pj_status_t pjmedia_snd_port_create_player(pj_pool_t* pool, int play_id, unsigned clock_rate, unsigned channel_count,
                                           unsigned samples_per_frame, unsigned bits_per_sample, unsigned options,
                                           pjmedia_snd_port** p_port)
{
    pjmedia_snd_port_param prm;
    pjmedia_snd_port_param_default(&prm);
    pj_status_t st = pjmedia_aud_dev_default_param(play_id, &prm.base);
    if (st != PJ_SUCCESS)
        return st;
    prm.base.dir = PJMEDIA_DIR_PLAYBACK;
    prm.base.rec_id = PJMEDIA_AUD_INVALID_DEV;
    prm.base.play_id = play_id;
    prm.base.clock_rate = clock_rate;
    prm.base.channel_count = channel_count;
    prm.base.samples_per_frame = samples_per_frame;
    prm.base.bits_per_sample = bits_per_sample;
    prm.options = options;
    prm.ec_options = PJMEDIA_ECHO_USE_SW_ECHO;
    return pjmedia_snd_port_create2(pool, &prm, p_port);
}

pj_status_t pjmedia_snd_port_destroy(pjmedia_snd_port* snd)
{
    if (!snd)
        return PJ_EINVAL;
    pjmedia_snd_port_close_device(snd);
    delete snd;
    return PJ_SUCCESS;
}

pjmedia_aud_stream* pjmedia_snd_port_get_snd_stream(pjmedia_snd_port* snd) { return snd ? snd->strm : nullptr; }

pj_status_t pjmedia_snd_port_connect(pjmedia_snd_port* snd, pjmedia_port* port)
{
    if (!snd || !port)
        return PJ_EINVAL;
    if (PJMEDIA_PIA_SRATE(&port->info) != snd->aud.clock_rate)
        return PJMEDIA_ENCCLOCKRATE;
    if (PJMEDIA_PIA_SPF(&port->info) != snd->aud.samples_per_frame)
        return PJMEDIA_ENCSAMPLESPFRAME;
    snd->port.store(port);
    return PJ_SUCCESS;
}

pjmedia_port* pjmedia_snd_port_get_port(pjmedia_snd_port* snd) { return snd ? snd->port.load() : nullptr; }

pj_status_t pjmedia_snd_port_disconnect(pjmedia_snd_port* snd)
{
    if (!snd)
        return PJ_EINVAL;
    snd->port.store(nullptr);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_snd_port_set_ec(pjmedia_snd_port* snd, pj_pool_t* pool, unsigned tail_ms, unsigned options)
{
    if (!snd)
        return PJ_EINVALIDOP;
    std::lock_guard<std::recursive_mutex> lock(snd->devMutex);
    if (!snd->strm)
        return PJ_EINVALIDOP;
    // The device stream stops while its canceller is replaced.
    pjmedia_aud_stream_stop(snd->strm);
    pj_status_t st = setupEc(snd, pool ? pool : snd->pool, tail_ms, options);
    pjmedia_aud_stream_start(snd->strm);
    return st;
}

pj_status_t pjmedia_snd_port_get_ec_tail(pjmedia_snd_port* snd, unsigned* p_length)
{
    if (!snd || !p_length)
        return PJ_EINVAL;
    *p_length = snd->ec ? snd->ecTailMs : 0;
    return PJ_SUCCESS;
}

pjmedia_echo_state* pjmedia_snd_port_get_ec(pjmedia_snd_port* snd) { return snd ? snd->ec : nullptr; }

pjmedia_dir pjmedia_snd_port_get_dir(pjmedia_snd_port* snd) { return snd ? snd->aud.dir : PJMEDIA_DIR_NONE; }

pj_status_t start_sound_device_playback(pj_pool_t*, pjmedia_snd_port* snd)
{
    if (!snd)
        return PJ_EINVAL;
    return restartAs(snd, PJMEDIA_DIR_PLAYBACK);
}

pj_status_t start_sound_device_play_record(pj_pool_t*, pjmedia_snd_port* snd)
{
    if (!snd)
        return PJ_EINVAL;
    return restartAs(snd, PJMEDIA_DIR_CAPTURE_PLAYBACK);
}

pj_status_t pjmedia_snd_port_close_device(pjmedia_snd_port* snd)
{
    if (!snd)
        return PJ_EINVAL;
    std::lock_guard<std::recursive_mutex> lock(snd->devMutex);
    stopDevice(snd);
    return PJ_SUCCESS;
}

pjmedia_dir pjmedia_snd_port_running_dir(pjmedia_snd_port* snd)
{
    if (!snd)
        return PJMEDIA_DIR_NONE;
    std::lock_guard<std::recursive_mutex> lock(snd->devMutex);
    return snd->strm ? snd->aud.dir : PJMEDIA_DIR_NONE;
}

namespace
{
// Switches the open stream's side, or remembers the choice for the next
// opening when the stream is closed or has no such side (after checking the
// device is there for that direction).
pj_status_t chooseDevice(pjmedia_snd_port* snd, pj_uint32_t devId, bool input)
{
    std::lock_guard<std::recursive_mutex> lock(snd->devMutex);
    const pjmedia_dir side = input ? PJMEDIA_DIR_CAPTURE : PJMEDIA_DIR_PLAYBACK;
    pj_status_t st = PJ_SUCCESS;
    if (snd->strm && (snd->aud.dir & side))
    {
        auto set = input ? snd->strm->op->setInputDevice : snd->strm->op->setOutputDevice;
        if (set)
            st = set(snd->strm, devId);
    }
    else if (!findDevice(devId, input, nullptr))
        st = PJMEDIA_EAUD_INVDEV;
    if (st == PJ_SUCCESS)
        (input ? snd->chosenRec : snd->chosenPlay) = devId;
    return st;
}

// The open side's device, else the chosen one, else the default.
pj_status_t usingDevice(pjmedia_snd_port* snd, pjmedia_aud_dev_in_use* out, bool input)
{
    std::lock_guard<std::recursive_mutex> lock(snd->devMutex);
    const pjmedia_dir side = input ? PJMEDIA_DIR_CAPTURE : PJMEDIA_DIR_PLAYBACK;
    if (snd->strm && (snd->aud.dir & side))
    {
        auto get = input ? snd->strm->op->get_using_input_device : snd->strm->op->get_using_output_device;
        return get ? get(snd->strm, out) : PJ_SUCCESS;
    }
    pjmedia_aud_dev_info info;
    const pj_uint32_t chosen = input ? snd->chosenRec : snd->chosenPlay;
    bool found = chosen && findDevice(chosen, input, &info);
    pjmedia_aud_dev_index def;
    if (!found && pjmedia_aud_dev_lookup_default(input ? PJMEDIA_AUD_DEFAULT_CAPTURE_DEV
                                                       : PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV,
                                                 &def) == PJ_SUCCESS)
        found = pjmedia_aud_dev_get_info(def, &info) == PJ_SUCCESS;
    if (found)
    {
        std::snprintf(out->devName, sizeof(out->devName), "%s", info.name);
        out->devId = info.platform_id;
    }
    return PJ_SUCCESS;
}
} // namespace

pj_status_t setInputDevice_SndPort(int devId, pjmedia_snd_port* snd)
{
    return snd ? chooseDevice(snd, (pj_uint32_t)devId, true) : PJ_SUCCESS;
}
pj_status_t setOutputDevice_SndPort(int devId, pjmedia_snd_port* snd)
{
    return snd ? chooseDevice(snd, (pj_uint32_t)devId, false) : PJ_SUCCESS;
}
pj_status_t get_using_input_device_SndPort(pjmedia_aud_dev_in_use* out, pjmedia_snd_port* snd)
{
    return out && snd ? usingDevice(snd, out, true) : PJ_SUCCESS;
}
pj_status_t get_using_output_device_SndPort(pjmedia_aud_dev_in_use* out, pjmedia_snd_port* snd)
{
    return out && snd ? usingDevice(snd, out, false) : PJ_SUCCESS;
}
