// The media framework's view of the sound-device layer: the factory and
// stream operation tables over soundDeviceFactory and soundStream.
#include <paudio/pulse_audiodev.h>
#include <paudio/sound_device.h>

#include <pj/log.h>
#include <pj/os.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

using namespace paudio;

namespace
{
constexpr const char* kSender = "coreaudio_dev";
constexpr const char* kDriverName = "core audio";

struct caFactory
{
    pjmedia_aud_dev_factory base;
    std::unique_ptr<soundDeviceFactory> devices;
    mutable std::mutex tableMutex;
    std::vector<soundDeviceInfo> table; // as of the last init or refresh
};

struct caStream
{
    pjmedia_aud_stream base;
    caFactory* factory = nullptr;
    pjmedia_aud_param param{};
    pjmedia_aud_rec_cb* recCb = nullptr;
    pjmedia_aud_play_cb* playCb = nullptr;
    void* user = nullptr;
    std::unique_ptr<soundStream> stream;
};

caFactory* factoryOf(pjmedia_aud_dev_factory* f)
{
    return reinterpret_cast<caFactory*>(f);
}
caStream* streamOf(pjmedia_aud_stream* s)
{
    return reinterpret_cast<caStream*>(s);
}

pj_status_t toStatus(int status)
{
    switch (status)
    {
    case SOUND_OK: return PJ_SUCCESS;
    case SOUND_ENOSERVER: return PJMEDIA_EAUD_INIT;
    case SOUND_EINVALIDDEV: return PJMEDIA_EAUD_INVDEV;
    case SOUND_EINVAL: return PJ_EINVAL;
    case SOUND_ENOTRUNNING: return PJMEDIA_EAUD_NOTREADY;
    default: return PJMEDIA_EAUD_ERR;
    }
}

// The callbacks run on the sound server's client thread: the framework
// wants to know it.
void registerThread()
{
    if (pj_thread_is_registered())
        return;
    thread_local pj_thread_desc desc;
    pj_thread_t* thread = nullptr;
    pj_thread_register("coreaudio", desc, &thread);
}

// The device's echo-reset requests, handed to the sound port.
void passEchoResets(caStream* s)
{
    if (s->stream->takeEchoResetRequest(true))
        s->base.ec_reset_capture = 1;
    if (s->stream->takeEchoResetRequest(false))
        s->base.ec_reset_playback = 1;
}

void fillInUse(caStream* s, uint32_t devId, pjmedia_aud_dev_in_use* out)
{
    std::memset(out, 0, sizeof(*out));
    out->devId = devId;
    soundDeviceInfo info;
    if (devId != 0 && s->factory->devices->findDevice(devId, &info))
        std::snprintf(out->devName, sizeof(out->devName), "%s", info.name.c_str());
}

// --- stream operations -------------------------------------------------------

pj_status_t ca_stream_get_cap(pjmedia_aud_stream* as, pjmedia_aud_dev_cap cap, void* value)
{
    caStream* s = streamOf(as);
    const bool capture = (s->param.dir & PJMEDIA_DIR_CAPTURE) != 0 && s->stream->usingInputDevice() != 0;
    const bool playback = (s->param.dir & PJMEDIA_DIR_PLAYBACK) != 0;
    switch (cap)
    {
    case PJMEDIA_AUD_DEV_CAP_INPUT_LATENCY:
        if (!capture)
            return PJMEDIA_EAUD_INVCAP;
        s->param.input_latency_ms = s->stream->inputLatencyMs();
        *static_cast<unsigned*>(value) = s->param.input_latency_ms;
        return PJ_SUCCESS;
    case PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY:
        if (!playback)
            return PJMEDIA_EAUD_INVCAP;
        // A query reports the latency and changes nothing.
        s->param.output_latency_ms = s->stream->outputLatencyMs();
        *static_cast<unsigned*>(value) = s->param.output_latency_ms;
        return PJ_SUCCESS;
    case PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING:
    {
        if (!playback)
            return PJMEDIA_EAUD_INVCAP;
        unsigned percent = 0;
        const int status = s->stream->outputVolume(&percent);
        if (status != SOUND_OK)
            return toStatus(status);
        *static_cast<unsigned*>(value) = percent;
        return PJ_SUCCESS;
    }
    default:
        return PJMEDIA_EAUD_INVCAP;
    }
}

pj_status_t ca_stream_set_cap(pjmedia_aud_stream* as, pjmedia_aud_dev_cap cap, const void* value)
{
    caStream* s = streamOf(as);
    if (cap != PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING || (s->param.dir & PJMEDIA_DIR_PLAYBACK) == 0)
        return PJMEDIA_EAUD_INVCAP;
    const unsigned percent = *static_cast<const unsigned*>(value);
    const int status = s->stream->setOutputVolume(percent);
    if (status == SOUND_OK)
        s->param.output_vol = percent;
    return toStatus(status);
}

pj_status_t ca_stream_get_param(pjmedia_aud_stream* as, pjmedia_aud_param* param)
{
    caStream* s = streamOf(as);
    unsigned value = 0;
    if (ca_stream_get_cap(as, PJMEDIA_AUD_DEV_CAP_INPUT_LATENCY, &value) == PJ_SUCCESS)
        s->param.flags |= PJMEDIA_AUD_DEV_CAP_INPUT_LATENCY;
    if (ca_stream_get_cap(as, PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY, &value) == PJ_SUCCESS)
        s->param.flags |= PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY;
    if (ca_stream_get_cap(as, PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING, &value) == PJ_SUCCESS)
    {
        s->param.output_vol = value;
        s->param.flags |= PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING;
    }
    *param = s->param;
    return PJ_SUCCESS;
}

pj_status_t ca_stream_start(pjmedia_aud_stream* as)
{
    return toStatus(streamOf(as)->stream->start());
}

pj_status_t ca_stream_stop(pjmedia_aud_stream* as)
{
    return toStatus(streamOf(as)->stream->stop());
}

pj_status_t ca_stream_destroy(pjmedia_aud_stream* as)
{
    caStream* s = streamOf(as);
    s->stream.reset();
    delete s;
    return PJ_SUCCESS;
}

pj_status_t setInputDevice(pjmedia_aud_stream* as, pj_uint32_t devId)
{
    return toStatus(streamOf(as)->stream->setInputDevice(devId));
}

pj_status_t setOutputDevice(pjmedia_aud_stream* as, pj_uint32_t devId)
{
    return toStatus(streamOf(as)->stream->setOutputDevice(devId));
}

pj_status_t get_using_input_device(pjmedia_aud_stream* as, pjmedia_aud_dev_in_use* out)
{
    caStream* s = streamOf(as);
    fillInUse(s, s->stream->usingInputDevice(), out);
    return PJ_SUCCESS;
}

pj_status_t get_using_output_device(pjmedia_aud_stream* as, pjmedia_aud_dev_in_use* out)
{
    caStream* s = streamOf(as);
    fillInUse(s, s->stream->usingOutputDevice(), out);
    return PJ_SUCCESS;
}

pjmedia_aud_stream_op stream_op = {&ca_stream_get_param, &ca_stream_get_cap,   &ca_stream_set_cap,
                                   &ca_stream_start,     &ca_stream_stop,      &ca_stream_destroy,
                                   &setInputDevice,      &setOutputDevice,     &get_using_input_device,
                                   &get_using_output_device};

// --- factory operations ------------------------------------------------------

void snapshot(caFactory* f)
{
    std::vector<soundDeviceInfo> table;
    for (size_t i = 0; i < f->devices->deviceCount(); ++i)
    {
        soundDeviceInfo info;
        if (f->devices->deviceInfo(i, &info))
            table.push_back(std::move(info));
    }
    std::lock_guard<std::mutex> guard(f->tableMutex);
    f->table = std::move(table);
}

bool entryAt(caFactory* f, unsigned index, soundDeviceInfo* info)
{
    std::lock_guard<std::mutex> guard(f->tableMutex);
    if (index >= f->table.size())
        return false;
    *info = f->table[index];
    return true;
}

pj_status_t ca_factory_init(pjmedia_aud_dev_factory* af)
{
    caFactory* f = factoryOf(af);
    int status = SOUND_OK;
    f->devices = soundDeviceFactory::create("", &status);
    if (!f->devices)
        return PJMEDIA_EAUD_INIT;
    snapshot(f);
    return PJ_SUCCESS;
}

pj_status_t ca_factory_destroy(pjmedia_aud_dev_factory* af)
{
    delete factoryOf(af);
    return PJ_SUCCESS;
}

unsigned ca_factory_get_dev_count(pjmedia_aud_dev_factory* af)
{
    caFactory* f = factoryOf(af);
    std::lock_guard<std::mutex> guard(f->tableMutex);
    return static_cast<unsigned>(f->table.size());
}

pj_status_t ca_factory_get_dev_info(pjmedia_aud_dev_factory* af, unsigned index, pjmedia_aud_dev_info* info)
{
    soundDeviceInfo dev;
    if (!entryAt(factoryOf(af), index, &dev))
        return PJMEDIA_EAUD_INVDEV;
    std::memset(info, 0, sizeof(*info));
    std::snprintf(info->name, sizeof(info->name), "%s", dev.name.c_str());
    std::snprintf(info->driver, sizeof(info->driver), "%s", kDriverName);
    info->input_count = dev.inputChannels;
    info->output_count = dev.outputChannels;
    info->default_samples_per_sec = dev.defaultRate;
    if (dev.inputChannels > 0)
        info->caps |= PJMEDIA_AUD_DEV_CAP_INPUT_LATENCY;
    if (dev.outputChannels > 0)
        info->caps |= PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY | PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING;
    info->platform_id = dev.devId;
    return PJ_SUCCESS;
}

pj_status_t ca_factory_default_param(pjmedia_aud_dev_factory* af, unsigned index, pjmedia_aud_param* param)
{
    soundDeviceInfo dev;
    if (!entryAt(factoryOf(af), index, &dev))
        return PJMEDIA_EAUD_INVDEV;
    std::memset(param, 0, sizeof(*param));
    if (dev.inputChannels > 0 && dev.outputChannels > 0)
    {
        param->dir = PJMEDIA_DIR_CAPTURE_PLAYBACK;
        param->rec_id = param->play_id = static_cast<pjmedia_aud_dev_index>(index);
    }
    else if (dev.inputChannels > 0)
    {
        param->dir = PJMEDIA_DIR_CAPTURE;
        param->rec_id = static_cast<pjmedia_aud_dev_index>(index);
        param->play_id = PJMEDIA_AUD_INVALID_DEV;
    }
    else if (dev.outputChannels > 0)
    {
        param->dir = PJMEDIA_DIR_PLAYBACK;
        param->play_id = static_cast<pjmedia_aud_dev_index>(index);
        param->rec_id = PJMEDIA_AUD_INVALID_DEV;
    }
    else
        return PJMEDIA_EAUD_INVDEV;
    param->clock_rate = dev.defaultRate;
    param->channel_count = 1;
    param->samples_per_frame = dev.defaultRate * 20 / 1000;
    param->bits_per_sample = 16;
    param->flags = PJMEDIA_AUD_DEV_CAP_EC | PJMEDIA_AUD_DEV_CAP_EC_TAIL | PJMEDIA_AUD_DEV_CAP_INPUT_LATENCY |
                   PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY;
    param->ec_enabled = PJ_TRUE;
    param->ec_tail_ms = 200;
    param->input_latency_ms = 100;
    param->output_latency_ms = 140;
    return PJ_SUCCESS;
}

pj_status_t ca_factory_create_stream(pjmedia_aud_dev_factory* af, const pjmedia_aud_param* param,
                                     pjmedia_aud_rec_cb* rec_cb, pjmedia_aud_play_cb* play_cb, void* user_data,
                                     pjmedia_aud_stream** p_strm)
{
    caFactory* f = factoryOf(af);
    const bool capture = (param->dir & PJMEDIA_DIR_CAPTURE) != 0 && param->rec_id >= 0;
    const bool playback = (param->dir & PJMEDIA_DIR_PLAYBACK) != 0;
    if (param->bits_per_sample != 16 || param->channel_count == 0 || (!capture && !playback) ||
        (capture && rec_cb == nullptr) || (playback && play_cb == nullptr))
        return PJ_EINVAL;
    soundStreamParam sp;
    sp.dir = capture && playback ? soundDir::CaptureAndPlayback : capture ? soundDir::Capture : soundDir::Playback;
    soundDeviceInfo dev;
    if (capture)
    {
        if (!entryAt(f, static_cast<unsigned>(param->rec_id), &dev))
            return PJMEDIA_EAUD_INVDEV;
        sp.captureDevId = dev.devId;
    }
    if (playback)
    {
        if (param->play_id < 0 || !entryAt(f, static_cast<unsigned>(param->play_id), &dev))
            return PJMEDIA_EAUD_INVDEV;
        sp.playbackDevId = dev.devId;
    }
    sp.clockRate = param->clock_rate;
    sp.channelCount = param->channel_count;
    sp.samplesPerFrame = param->samples_per_frame / param->channel_count;

    auto* s = new (std::nothrow) caStream;
    if (s == nullptr)
        return PJ_ENOMEM;
    s->base.op = &stream_op;
    s->factory = f;
    s->param = *param;
    s->recCb = rec_cb;
    s->playCb = play_cb;
    s->user = user_data;
    if (!capture)
        s->param.rec_id = PJMEDIA_AUD_INVALID_DEV;

    soundCaptureCallback onCapture;
    if (capture)
        onCapture = [s](const int16_t* samples, size_t count, uint64_t timestamp) {
            registerThread();
            passEchoResets(s);
            pjmedia_frame frame{};
            frame.type = PJMEDIA_FRAME_TYPE_AUDIO;
            frame.buf = const_cast<int16_t*>(samples);
            frame.size = count * sizeof(int16_t);
            frame.timestamp.u64 = timestamp;
            return s->recCb(s->user, &frame) == PJ_SUCCESS ? 0 : -1;
        };
    soundPlaybackCallback onPlayback;
    if (playback)
        onPlayback = [s](int16_t* samples, size_t count, uint64_t timestamp, bool* isAudio) {
            registerThread();
            passEchoResets(s);
            pjmedia_frame frame{};
            frame.type = PJMEDIA_FRAME_TYPE_AUDIO;
            frame.buf = samples;
            frame.size = count * sizeof(int16_t);
            frame.timestamp.u64 = timestamp;
            if (s->playCb(s->user, &frame) != PJ_SUCCESS)
                return -1;
            *isAudio = frame.type == PJMEDIA_FRAME_TYPE_AUDIO;
            return 0;
        };
    int status = SOUND_OK;
    s->stream = f->devices->createStream(sp, std::move(onCapture), std::move(onPlayback), &status);
    if (!s->stream)
    {
        delete s;
        return toStatus(status);
    }
    if (param->flags & PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING)
        ca_stream_set_cap(&s->base, PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING, &param->output_vol);
    *p_strm = &s->base;
    return PJ_SUCCESS;
}

pj_status_t ca_factory_refresh(pjmedia_aud_dev_factory* af)
{
    caFactory* f = factoryOf(af);
    const int status = f->devices->refresh();
    if (status == SOUND_OK)
        snapshot(f);
    return toStatus(status);
}

pj_status_t get_device_list(pjmedia_aud_dev_factory* af, pjmedia_aud_dev_list* list)
{
    soundDeviceList devices;
    const int status = factoryOf(af)->devices->getDeviceList(&devices);
    if (status != SOUND_OK)
        return toStatus(status);
    list->devCount = 0;
    for (const soundDeviceInfo& dev : devices.devices)
    {
        if (list->devCount >= PJMEDIA_AUD_DEV_LIST_MAX)
            break;
        pjmedia_aud_dev_entry& e = list->devs[list->devCount++];
        std::memset(&e, 0, sizeof(e));
        std::snprintf(e.devName, sizeof(e.devName), "%s", dev.name.c_str());
        e.devId = dev.devId;
        e.inputChannels = dev.inputChannels;
        e.outputChannels = dev.outputChannels;
        PJ_LOG(5, (kSender, "dev_id[%u] = %u name=%s", list->devCount - 1, e.devId, e.devName));
    }
    return PJ_SUCCESS;
}

pjmedia_aud_dev_factory_op kFactoryOp = {&ca_factory_init,          &ca_factory_destroy,
                                         &ca_factory_get_dev_count,  &ca_factory_get_dev_info,
                                         &ca_factory_default_param,  &ca_factory_create_stream,
                                         &ca_factory_refresh,        &get_device_list};
} // namespace

pjmedia_aud_dev_factory* pjmedia_coreaudio_factory(pj_pool_factory*)
{
    auto* f = new (std::nothrow) caFactory;
    if (f == nullptr)
        return nullptr;
    f->base.op = &kFactoryOp;
    return &f->base;
}
