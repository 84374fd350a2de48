// A sound-device stream: a record stream on a source and a playback stream on
// a sink, each at its device's own rate, converted to and from the requested
// rate with speexdsp's resampler, delivering frames of exactly the requested
// length.
#include "pulse_private.h"

#include <pj/log.h>
#include <speex/speex_resampler.h>

#include "thread_priority.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace paudio
{
namespace
{
constexpr int kResampleQuality = 3; // speexdsp's VoIP quality
constexpr unsigned kResampleChunk = 960; // device samples converted per step
constexpr unsigned kCaptureFragmentMs = 20;
constexpr unsigned kPlaybackTargetMs = 60;
constexpr unsigned kPlaybackRequestMs = 10;

struct resamplerDeleter
{
    void operator()(SpeexResamplerState* state) const { speex_resampler_destroy(state); }
};
using resamplerPtr = std::unique_ptr<SpeexResamplerState, resamplerDeleter>;

resamplerPtr makeResampler(unsigned channels, unsigned from, unsigned to)
{
    if (from == to)
        return nullptr;
    int err = 0;
    return resamplerPtr(speex_resampler_init(channels, from, to, kResampleQuality, &err));
}

uint32_t bytesFor(unsigned ms, unsigned rate, unsigned channels)
{
    return static_cast<uint32_t>(uint64_t(rate) * ms / 1000u * channels * sizeof(int16_t));
}

class pulseStream final : public pulseStreamBase
{
public:
    pulseStream(pulseFactoryCore& factory, const soundStreamParam& param, soundCaptureCallback capture,
                soundPlaybackCallback playback)
        : m_factory(factory), m_param(param), m_captureCb(std::move(capture)), m_playbackCb(std::move(playback)),
          m_recFrame(param.samplesPerFrame * param.channelCount),
          m_playFrame(param.samplesPerFrame * param.channelCount)
    {
    }

    ~pulseStream() override
    {
        m_factory.removeStream(this);
        std::lock_guard<std::mutex> guard(m_opMutex);
        loopLock lock(m_factory.loop());
        closeCapture();
        closePlayback();
    }

    int open()
    {
        std::lock_guard<std::mutex> guard(m_opMutex);
        soundDeviceList list;
        if (m_factory.getDeviceList(&list) == SOUND_OK)
            for (const soundDeviceInfo& dev : list.devices)
                m_known.push_back(dev.devId);
        const bool wantCapture = (unsigned(m_param.dir) & unsigned(soundDir::Capture)) != 0;
        const bool wantPlayback = (unsigned(m_param.dir) & unsigned(soundDir::Playback)) != 0;
        if (wantPlayback)
        {
            const uint32_t dev = m_param.playbackDevId != 0 ? m_param.playbackDevId : m_factory.defaultOutputDevice();
            const int status = openPlayback(dev);
            if (status != SOUND_OK)
                return status;
        }
        if (wantCapture)
        {
            const uint32_t dev = m_param.captureDevId != 0 ? m_param.captureDevId : m_factory.defaultInputDevice();
            const int status = openCapture(dev);
            if (status != SOUND_OK)
            {
                // As with no capture device at all: playback alone still
                // serves a stream that also plays.
                if (!wantPlayback)
                    return status;
                PJ_LOG(1, (kLogSender, "no record device!"));
            }
        }
        return SOUND_OK;
    }

    const soundStreamParam& param() const override { return m_param; }

    int start() override
    {
        std::lock_guard<std::mutex> guard(m_opMutex);
        return startLocked();
    }

    int stop() override
    {
        std::lock_guard<std::mutex> guard(m_opMutex);
        return stopLocked();
    }

    bool running() const override { return m_running.load(); }

    int setInputDevice(uint32_t devId) override
    {
        std::lock_guard<std::mutex> guard(m_opMutex);
        PJ_LOG(1, (kLogSender, "start set deviceID=%u input device !", devId));
        return switchCaptureLocked(devId);
    }

    int setOutputDevice(uint32_t devId) override
    {
        std::lock_guard<std::mutex> guard(m_opMutex);
        PJ_LOG(1, (kLogSender, "start set deviceID=%u output device !", devId));
        return movePlaybackLocked(devId);
    }

    uint32_t usingInputDevice() const override { return m_recDev.load(); }
    uint32_t usingOutputDevice() const override { return m_playDev.load(); }

    uint32_t serverPlaybackDevice() override
    {
        std::lock_guard<std::mutex> guard(m_opMutex);
        loopLock lock(m_factory.loop());
        if (m_play == nullptr || pa_stream_get_state(m_play) != PA_STREAM_READY)
            return 0;
        struct result
        {
            pulseLoop* loop;
            uint32_t sink = PA_INVALID_INDEX;
        } res{&m_factory.loop()};
        auto cb = [](pa_context*, const pa_sink_input_info* info, int eol, void* ud) {
            auto* r = static_cast<result*>(ud);
            if (eol == 0 && info != nullptr)
                r->sink = info->sink;
            r->loop->signal();
        };
        if (!m_factory.loop().waitOp(pa_context_get_sink_input_info(m_factory.loop().context(),
                                                                     pa_stream_get_index(m_play), cb, &res)) ||
            res.sink == PA_INVALID_INDEX)
            return 0;
        return deviceIdOf(res.sink, false);
    }

    bool takeEchoResetRequest(bool captureSide) override
    {
        return (captureSide ? m_echoResetCapture : m_echoResetPlayback).exchange(false);
    }

    unsigned inputLatencyMs() override { return latencyOf(true); }
    unsigned outputLatencyMs() override { return latencyOf(false); }

    int setOutputVolume(unsigned percent) override
    {
        if (percent > 100)
            return SOUND_EINVAL;
        std::lock_guard<std::mutex> guard(m_opMutex);
        loopLock lock(m_factory.loop());
        if (m_play == nullptr)
            return SOUND_ENOTRUNNING;
        pa_cvolume volume;
        pa_cvolume_set(&volume, m_param.channelCount,
                       static_cast<pa_volume_t>(uint64_t(PA_VOLUME_NORM) * percent / 100u));
        if (!m_factory.loop().waitOp(pa_context_set_sink_input_volume(
                m_factory.loop().context(), pa_stream_get_index(m_play), &volume, onSuccess, &m_factory.loop())))
            return SOUND_ESTREAM;
        return SOUND_OK;
    }

    int outputVolume(unsigned* percent) override
    {
        std::lock_guard<std::mutex> guard(m_opMutex);
        loopLock lock(m_factory.loop());
        if (m_play == nullptr)
            return SOUND_ENOTRUNNING;
        struct result
        {
            pulseLoop* loop;
            bool found = false;
            pa_volume_t volume = 0;
        } res{&m_factory.loop()};
        auto cb = [](pa_context*, const pa_sink_input_info* info, int eol, void* ud) {
            auto* r = static_cast<result*>(ud);
            if (eol == 0 && info != nullptr)
            {
                r->found = true;
                r->volume = pa_cvolume_avg(&info->volume);
            }
            r->loop->signal();
        };
        if (!m_factory.loop().waitOp(pa_context_get_sink_input_info(m_factory.loop().context(),
                                                                     pa_stream_get_index(m_play), cb, &res)) ||
            !res.found)
            return SOUND_ESTREAM;
        *percent = static_cast<unsigned>((uint64_t(res.volume) * 100u + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM);
        return SOUND_OK;
    }

    void onDevicesChanged(const soundDeviceList& fresh) override
    {
        std::lock_guard<std::mutex> guard(m_opMutex);
        std::vector<uint32_t> freshIds;
        for (const soundDeviceInfo& dev : fresh.devices)
            freshIds.push_back(dev.devId);
        auto present = [&](uint32_t id) { return std::find(freshIds.begin(), freshIds.end(), id) != freshIds.end(); };

        // Added devices take over the sides they can serve.
        soundDeviceList added = fresh;
        detect_newDevice(&added, m_known);
        if (added.newInputId != 0 || added.newOutputId != 0)
            PJ_LOG(1, (kLogSender, "theNewInputID = %u,theNewOutputID = %u", added.newInputId, added.newOutputId));
        setTheNewDevice(added);

        // A side whose device went away moves to the server's default.
        if (m_hasCaptureSide && m_recDev != 0 && !present(m_recDev))
        {
            const uint32_t def = m_factory.defaultInputDevice();
            PJ_LOG(1, (kLogSender, "default input device = %u", def));
            if (def != 0)
                switchCaptureLocked(def);
        }
        if (m_playDev != 0 && !present(m_playDev))
        {
            const uint32_t def = m_factory.defaultOutputDevice();
            PJ_LOG(1, (kLogSender, "default output device = %u", def));
            if (def != 0)
                movePlaybackLocked(def);
        }
        m_known = std::move(freshIds);
        PJ_LOG(1, (kLogSender, "Devices has changed!"));
    }

private:
    // Op lock held. The list's new devices take over the sides they serve.
    void setTheNewDevice(const soundDeviceList& added)
    {
        if (added.newInputId != 0 && m_hasCaptureSide)
            switchCaptureLocked(added.newInputId);
        if (added.newOutputId != 0 && m_play != nullptr)
        {
            PJ_LOG(1, (kLogSender, "start set theNewOutputID=%u output device !", added.newOutputId));
            if (movePlaybackLocked(added.newOutputId) != SOUND_OK)
                PJ_LOG(1, (kLogSender, "set theNewOutputID=%u output device error!", added.newOutputId));
        }
    }

    static void onSuccess(pa_context*, int, void* loop) { static_cast<pulseLoop*>(loop)->signal(); }
    static void onStreamSuccess(pa_stream*, int, void* loop) { static_cast<pulseLoop*>(loop)->signal(); }
    static void onState(pa_stream*, void* loop) { static_cast<pulseLoop*>(loop)->signal(); }

    // Loop lock held. Waits until s is ready or has failed.
    bool waitReady(pa_stream* s)
    {
        for (;;)
        {
            const pa_stream_state_t state = pa_stream_get_state(s);
            if (state == PA_STREAM_READY)
                return true;
            if (!PA_STREAM_IS_GOOD(state) || !m_factory.loop().contextReady())
                return false;
            m_factory.loop().wait();
        }
    }

    void cork(pa_stream* s, bool corked)
    {
        if (s != nullptr && pa_stream_get_state(s) == PA_STREAM_READY)
            m_factory.loop().waitOp(pa_stream_cork(s, corked ? 1 : 0, onStreamSuccess, &m_factory.loop()));
    }

    int openCapture(uint32_t devId)
    {
        soundDeviceInfo dev;
        if (devId == 0 || !m_factory.findDevice(devId, &dev) || dev.inputChannels == 0)
            return SOUND_EINVALIDDEV;
        loopLock lock(m_factory.loop());
        closeCapture();
        m_hasCaptureSide = true;
        m_recRate = dev.defaultRate;
        m_recResampler = makeResampler(m_param.channelCount, m_recRate, m_param.clockRate);
        // Output of one chunk of device samples, with room for the filter's rounding.
        m_recConverted.assign((uint64_t(kResampleChunk) * m_param.clockRate / m_recRate + 16) * m_param.channelCount, 0);
        m_recFill = 0;
        m_recStarted = false;
        const pa_sample_spec format{PA_SAMPLE_S16LE, m_recRate, static_cast<uint8_t>(m_param.channelCount)};
        m_rec = pa_stream_new(m_factory.loop().context(), "confclient capture", &format, nullptr);
        if (m_rec == nullptr)
            return SOUND_ESTREAM;
        pa_stream_set_state_callback(m_rec, onState, &m_factory.loop());
        pa_stream_set_read_callback(m_rec, onRead, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = bytesFor(kCaptureFragmentMs, m_recRate, m_param.channelCount);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_record(m_rec, dev.serverName.c_str(), &attr, flags) < 0 || !waitReady(m_rec))
        {
            PJ_LOG(1, (kLogSender, "create audio unit fail"));
            closeCapture();
            return SOUND_ESTREAM;
        }
        m_recDev = devId;
        PJ_LOG(5, (kLogSender, "Opening device %u", devId));
        return SOUND_OK;
    }

    int openPlayback(uint32_t devId)
    {
        soundDeviceInfo dev;
        if (devId == 0 || !m_factory.findDevice(devId, &dev) || dev.outputChannels == 0)
            return SOUND_EINVALIDDEV;
        loopLock lock(m_factory.loop());
        closePlayback();
        m_playRate = dev.defaultRate;
        m_playResampler = makeResampler(m_param.channelCount, m_param.clockRate, m_playRate);
        m_playFifo.assign((uint64_t(m_param.samplesPerFrame) * m_playRate / m_param.clockRate + 16) *
                              m_param.channelCount,
                          0);
        m_playFill = 0;
        m_playStarted = false;
        const pa_sample_spec format{PA_SAMPLE_S16LE, m_playRate, static_cast<uint8_t>(m_param.channelCount)};
        m_play = pa_stream_new(m_factory.loop().context(), "confclient playback", &format, nullptr);
        if (m_play == nullptr)
            return SOUND_ESTREAM;
        pa_stream_set_state_callback(m_play, onState, &m_factory.loop());
        pa_stream_set_write_callback(m_play, onWrite, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = bytesFor(kPlaybackTargetMs, m_playRate, m_param.channelCount);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = bytesFor(kPlaybackRequestMs, m_playRate, m_param.channelCount);
        attr.fragsize = static_cast<uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_playback(m_play, dev.serverName.c_str(), &attr, flags, nullptr, nullptr) < 0 ||
            !waitReady(m_play))
        {
            PJ_LOG(1, (kLogSender, "create audio unit fail"));
            closePlayback();
            return SOUND_ESTREAM;
        }
        m_playDev = devId;
        PJ_LOG(5, (kLogSender, "Opening device %u", devId));
        return SOUND_OK;
    }

    // Loop lock held.
    void closeCapture()
    {
        if (m_rec != nullptr)
        {
            pa_stream_set_read_callback(m_rec, nullptr, nullptr);
            pa_stream_set_state_callback(m_rec, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_rec)))
                pa_stream_disconnect(m_rec);
            pa_stream_unref(m_rec);
            m_rec = nullptr;
        }
        m_recResampler.reset();
        m_recDev = 0;
    }

    void closePlayback()
    {
        if (m_play != nullptr)
        {
            pa_stream_set_write_callback(m_play, nullptr, nullptr);
            pa_stream_set_state_callback(m_play, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_play)))
                pa_stream_disconnect(m_play);
            pa_stream_unref(m_play);
            m_play = nullptr;
        }
        m_playResampler.reset();
        m_playDev = 0;
    }

    int startLocked()
    {
        if (m_running)
            return SOUND_OK;
        loopLock lock(m_factory.loop());
        m_quit = false;
        m_recFill = 0;
        m_playFill = 0;
        m_recStarted = false;
        m_playStarted = false;
        if (m_recResampler)
            speex_resampler_reset_mem(m_recResampler.get());
        if (m_playResampler)
            speex_resampler_reset_mem(m_playResampler.get());
        if (m_play != nullptr)
            m_factory.loop().waitOp(pa_stream_flush(m_play, onStreamSuccess, &m_factory.loop()));
        cork(m_play, false);
        cork(m_rec, false);
        m_running = true;
        PJ_LOG(4, (kLogSender, "core audio stream started"));
        return SOUND_OK;
    }

    int stopLocked()
    {
        if (!m_running)
            return SOUND_OK;
        loopLock lock(m_factory.loop());
        cork(m_rec, true);
        cork(m_play, true);
        m_running = false;
        m_quit = true;
        m_recStarted = false;
        m_playStarted = false;
        PJ_LOG(4, (kLogSender, "core audio stream stopped"));
        return SOUND_OK;
    }

    int switchCaptureLocked(uint32_t devId)
    {
        soundDeviceInfo dev;
        if (!m_factory.findDevice(devId, &dev) || dev.inputChannels == 0)
            return SOUND_EINVALIDDEV;
        if (!m_hasCaptureSide)
            return SOUND_ENOTRUNNING;
        const int status = openCapture(devId);
        if (status == SOUND_OK)
            m_recSwitched = true;
        if (status == SOUND_OK && m_running)
        {
            loopLock lock(m_factory.loop());
            cork(m_rec, false);
        }
        return status;
    }

    int movePlaybackLocked(uint32_t devId)
    {
        soundDeviceInfo dev;
        if (!m_factory.findDevice(devId, &dev) || dev.outputChannels == 0)
            return SOUND_EINVALIDDEV;
        if (m_play == nullptr)
            return SOUND_ENOTRUNNING;
        {
            loopLock lock(m_factory.loop());
            if (pa_stream_get_state(m_play) == PA_STREAM_READY)
            {
                if (!m_factory.loop().waitOp(pa_context_move_sink_input_by_index(
                        m_factory.loop().context(), pa_stream_get_index(m_play), deviceIndexOf(devId), onSuccess,
                        &m_factory.loop())))
                {
                    PJ_LOG(1, (kLogSender, "set output device=%u error!", devId));
                    return SOUND_ESTREAM;
                }
                m_playDev = devId;
                m_echoResetPlayback = true;
                return SOUND_OK;
            }
        }
        // The server dropped the stream with its sink: build it again there.
        const int status = openPlayback(devId);
        if (status == SOUND_OK && m_running)
        {
            loopLock lock(m_factory.loop());
            cork(m_play, false);
        }
        return status;
    }

    unsigned latencyOf(bool capture)
    {
        std::lock_guard<std::mutex> guard(m_opMutex);
        loopLock lock(m_factory.loop());
        pa_stream* s = capture ? m_rec : m_play;
        pa_usec_t usec = 0;
        int negative = 0;
        if (s == nullptr || pa_stream_get_state(s) != PA_STREAM_READY || pa_stream_get_latency(s, &usec, &negative) < 0)
            return 0;
        return negative ? 0 : static_cast<unsigned>(usec / 1000u);
    }

    // The server's loop thread captures, processes, encodes and sends each
    // frame of the call's sound (and plays the far end's): video work on
    // the same cores must not delay it. Raised once, at its first frame.
    static void raiseSoundThread()
    {
        thread_local bool raised = false;
        if (raised)
            return;
        raised = true;
        const threadPriority::level l = threadPriority::raiseForAudio();
        PJ_LOG(3, (kLogSender, "sound thread priority: %s", threadPriority::name(l)));
    }

    // Loop thread. Cuts what the source delivered into frames.
    static void onRead(pa_stream* s, size_t, void* ud)
    {
        auto* self = static_cast<pulseStream*>(ud);
        raiseSoundThread();
        while (pa_stream_readable_size(s) > 0)
        {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                return;
            if (data != nullptr && !self->m_quit && s == self->m_rec)
                self->consumeCapture(static_cast<const int16_t*>(data), bytes / sizeof(int16_t));
            pa_stream_drop(s);
        }
    }

    void consumeCapture(const int16_t* in, size_t count)
    {
        if (!m_recStarted)
        {
            m_recStarted = true;
            // A new microphone changes the echo path as a new rate does.
            if (m_recResampler || m_recSwitched)
                m_echoResetCapture = true;
            m_recSwitched = false;
            PJ_LOG(1, (kLogSender, "theCurrentInputID = %u", m_recDev.load()));
        }
        if (m_recResampler)
            resample_callback(in, count);
        else
            input_callback(in, count);
    }

    // Samples at the requested rate: cut into frames.
    void input_callback(const int16_t* in, size_t count) { appendCaptured(in, count); }

    // Samples at the device's rate: converted, then cut into frames.
    void resample_callback(const int16_t* in, size_t count)
    {
        const unsigned channels = m_param.channelCount;
        while (count >= channels)
        {
            spx_uint32_t inFrames = static_cast<spx_uint32_t>(std::min<size_t>(count / channels, kResampleChunk));
            spx_uint32_t outFrames = static_cast<spx_uint32_t>(m_recConverted.size() / channels);
            speex_resampler_process_interleaved_int(m_recResampler.get(), in, &inFrames, m_recConverted.data(),
                                                    &outFrames);
            if (inFrames == 0)
                break;
            if (!appendCaptured(m_recConverted.data(), size_t(outFrames) * channels))
                return;
            in += size_t(inFrames) * channels;
            count -= size_t(inFrames) * channels;
        }
    }

    // False when the capture callback asked to stop.
    bool appendCaptured(const int16_t* in, size_t count)
    {
        const size_t frameLen = m_recFrame.size();
        while (count > 0)
        {
            const size_t take = std::min(count, frameLen - m_recFill);
            std::memcpy(m_recFrame.data() + m_recFill, in, take * sizeof(int16_t));
            m_recFill += take;
            in += take;
            count -= take;
            if (m_recFill == frameLen)
            {
                m_recFill = 0;
                const uint64_t ts = m_recTimestamp;
                m_recTimestamp += m_param.samplesPerFrame;
                if (m_captureCb && m_captureCb(m_recFrame.data(), frameLen, ts) != 0)
                    return false;
            }
        }
        return true;
    }

    // Loop thread. Fills what the sink asks for from whole frames.
    static void onWrite(pa_stream* s, size_t bytes, void* ud)
    {
        auto* self = static_cast<pulseStream*>(ud);
        if (s != self->m_play)
            return;
        raiseSoundThread();
        void* buffer = nullptr;
        if (pa_stream_begin_write(s, &buffer, &bytes) < 0 || buffer == nullptr)
            return;
        const size_t want = bytes / sizeof(int16_t);
        self->output_renderer(static_cast<int16_t*>(buffer), want);
        pa_stream_write(s, buffer, want * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE);
    }

    void output_renderer(int16_t* out, size_t want)
    {
        if (m_quit)
        {
            std::memset(out, 0, want * sizeof(int16_t));
            return;
        }
        if (!m_playStarted)
        {
            m_playStarted = true;
            m_echoResetPlayback = true;
            PJ_LOG(1, (kLogSender, "theCurrentOutputID = %u", m_playDev.load()));
        }
        const unsigned channels = m_param.channelCount;
        size_t done = 0;
        while (done < want)
        {
            if (m_playFill > 0)
            {
                const size_t take = std::min(want - done, m_playFill);
                std::memcpy(out + done, m_playFifo.data(), take * sizeof(int16_t));
                std::memmove(m_playFifo.data(), m_playFifo.data() + take, (m_playFill - take) * sizeof(int16_t));
                m_playFill -= take;
                done += take;
                continue;
            }
            bool isAudio = true;
            const uint64_t ts = m_playTimestamp;
            m_playTimestamp += m_param.samplesPerFrame;
            const int rc = m_playbackCb ? m_playbackCb(m_playFrame.data(), m_playFrame.size(), ts, &isAudio) : -1;
            if (rc != 0)
            {
                std::memset(out + done, 0, (want - done) * sizeof(int16_t));
                return;
            }
            if (!isAudio)
                std::fill(m_playFrame.begin(), m_playFrame.end(), int16_t(0));
            if (!m_playResampler)
            {
                std::memcpy(m_playFifo.data(), m_playFrame.data(), m_playFrame.size() * sizeof(int16_t));
                m_playFill = m_playFrame.size();
                continue;
            }
            spx_uint32_t inFrames = static_cast<spx_uint32_t>(m_playFrame.size() / channels);
            spx_uint32_t outFrames = static_cast<spx_uint32_t>(m_playFifo.size() / channels);
            speex_resampler_process_interleaved_int(m_playResampler.get(), m_playFrame.data(), &inFrames,
                                                    m_playFifo.data(), &outFrames);
            m_playFill = size_t(outFrames) * channels;
        }
    }

    pulseFactoryCore& m_factory;
    const soundStreamParam m_param;
    const soundCaptureCallback m_captureCb;
    const soundPlaybackCallback m_playbackCb;
    std::mutex m_opMutex; // serialises start, stop, switching and closing

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_quit{true};
    std::atomic<bool> m_echoResetCapture{false};
    std::atomic<bool> m_echoResetPlayback{false};
    std::vector<uint32_t> m_known; // the devices as this stream last knew them

    // Capture side; the buffers are touched on the loop thread only while
    // the loop lock is not held elsewhere.
    bool m_hasCaptureSide = false;
    pa_stream* m_rec = nullptr;
    std::atomic<uint32_t> m_recDev{0};
    unsigned m_recRate = 16000;
    resamplerPtr m_recResampler;
    std::vector<int16_t> m_recConverted;
    std::vector<int16_t> m_recFrame;
    size_t m_recFill = 0;
    uint64_t m_recTimestamp = 0;
    bool m_recStarted = false;
    std::atomic<bool> m_recSwitched{false}; // the next delivery follows a device switch

    // Playback side.
    pa_stream* m_play = nullptr;
    std::atomic<uint32_t> m_playDev{0};
    unsigned m_playRate = 16000;
    resamplerPtr m_playResampler;
    std::vector<int16_t> m_playFrame;
    std::vector<int16_t> m_playFifo;
    size_t m_playFill = 0;
    uint64_t m_playTimestamp = 0;
    bool m_playStarted = false;
};
} // namespace

std::unique_ptr<pulseStreamBase> makePulseStream(pulseFactoryCore& factory, const soundStreamParam& param,
                                                 soundCaptureCallback capture, soundPlaybackCallback playback,
                                                 int* status)
{
    int result = SOUND_OK;
    if (param.clockRate == 0 || param.channelCount == 0 || param.channelCount > 2 || param.samplesPerFrame == 0 ||
        (unsigned(param.dir) & 3u) == 0)
        result = SOUND_EINVAL;
    std::unique_ptr<pulseStream> stream;
    if (result == SOUND_OK)
    {
        stream = std::make_unique<pulseStream>(factory, param, std::move(capture), std::move(playback));
        result = stream->open();
        if (result != SOUND_OK)
            stream.reset();
    }
    if (status != nullptr)
        *status = result;
    return stream;
}
} // namespace paudio
