#include "ZRSystemVolume.h"

#include <pulse/pulseaudio.h>

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cmath>

Q_LOGGING_CATEGORY(lcSystemVolume, "confclient.systemvolume")

namespace
{
constexpr auto kDeadline = std::chrono::milliseconds(800);

// One connection to the server for one question, on a threaded main loop.
class PulseSession
{
public:
    PulseSession()
    {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop)
            return;
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "confclient-volume");
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, &PulseSession::onState, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        if (pa_threaded_mainloop_start(m_loop) < 0)
            return;
        m_started = true;
        Lock lock(m_loop);
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        for (;;)
        {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY)
            {
                m_ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() >= end)
                break;
            waitUntil(end);
        }
    }
    ~PulseSession()
    {
        if (m_started)
        {
            {
                Lock lock(m_loop);
                pa_context_disconnect(m_context);
            }
            pa_threaded_mainloop_stop(m_loop);
        }
        if (m_context)
            pa_context_unref(m_context);
        if (m_loop)
            pa_threaded_mainloop_free(m_loop);
    }
    bool ready() const { return m_ready; }

    // The default sink's name and, when asked, its volume and mute.
    struct Sink
    {
        std::string name;
        pa_cvolume volume{};
        bool muted = false;
        bool found = false;
    };
    std::optional<Sink> defaultSink()
    {
        if (!m_ready)
            return std::nullopt;
        Sink sink;
        Lock lock(m_loop);
        struct ServerAsk
        {
            PulseSession* self;
            std::string name;
            bool done = false;
        } server{this, {}, false};
        if (!run(pa_context_get_server_info(
                     m_context,
                     [](pa_context*, const pa_server_info* info, void* data)
                     {
                         auto* ask = static_cast<ServerAsk*>(data);
                         if (info && info->default_sink_name)
                             ask->name = info->default_sink_name;
                         ask->done = true;
                         pa_threaded_mainloop_signal(ask->self->m_loop, 0);
                     },
                     &server),
                 &server.done))
            return std::nullopt;
        if (server.name.empty())
            return sink;
        sink.name = server.name;
        struct SinkAsk
        {
            PulseSession* self;
            Sink* sink;
            bool done = false;
        } ask{this, &sink, false};
        if (!run(pa_context_get_sink_info_by_name(
                     m_context, sink.name.c_str(),
                     [](pa_context*, const pa_sink_info* info, int eol, void* data)
                     {
                         auto* a = static_cast<SinkAsk*>(data);
                         if (info && !eol)
                         {
                             a->sink->volume = info->volume;
                             a->sink->muted = info->mute != 0;
                             a->sink->found = true;
                         }
                         if (eol || !info)
                         {
                             a->done = true;
                             pa_threaded_mainloop_signal(a->self->m_loop, 0);
                         }
                     },
                     &ask),
                 &ask.done))
            return std::nullopt;
        return sink;
    }

    bool setVolume(const std::string& sink, const pa_cvolume& volume)
    {
        Lock lock(m_loop);
        return success(pa_context_set_sink_volume_by_name(m_context, sink.c_str(), &volume,
                                                          &PulseSession::onSuccess, this));
    }
    bool setMute(const std::string& sink, bool mute)
    {
        Lock lock(m_loop);
        return success(pa_context_set_sink_mute_by_name(m_context, sink.c_str(), mute ? 1 : 0,
                                                        &PulseSession::onSuccess, this));
    }

private:
    struct Lock
    {
        explicit Lock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        pa_threaded_mainloop* m_loop;
    };

    static void onState(pa_context*, void* data)
    {
        pa_threaded_mainloop_signal(static_cast<PulseSession*>(data)->m_loop, 0);
    }
    static void onSuccess(pa_context*, int ok, void* data)
    {
        auto* self = static_cast<PulseSession*>(data);
        self->m_ok = ok != 0;
        self->m_done = true;
        pa_threaded_mainloop_signal(self->m_loop, 0);
    }

    // Waits on the loop's signal until the deadline (lock held).
    void waitUntil(std::chrono::steady_clock::time_point end)
    {
        // The loop signals on every state change and answer; a short poll
        // bounds the wait when a signal never comes.
        if (std::chrono::steady_clock::now() < end)
        {
            pa_threaded_mainloop_unlock(m_loop);
            struct timespec pause = {0, 2 * 1000 * 1000};
            nanosleep(&pause, nullptr);
            pa_threaded_mainloop_lock(m_loop);
        }
    }

    // Runs an operation until its callback set *done (lock held).
    bool run(pa_operation* op, const bool* done)
    {
        if (!op)
            return false;
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (!*done && pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
               std::chrono::steady_clock::now() < end)
            waitUntil(end);
        if (!*done)
            pa_operation_cancel(op);
        pa_operation_unref(op);
        return *done;
    }
    bool success(pa_operation* op)
    {
        m_done = false;
        m_ok = false;
        return run(op, &m_done) && m_ok;
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_started = false;
    bool m_ready = false;
    bool m_done = false;
    bool m_ok = false;
};
} // namespace

std::string SystemVolume::obtainDefaultOutputDevice()
{
    PulseSession session;
    const auto sink = session.defaultSink();
    return sink && sink->found ? sink->name : std::string();
}

std::optional<float> SystemVolume::readSystemVolume()
{
    PulseSession session;
    const auto sink = session.defaultSink();
    if (!sink || !sink->found)
    {
        if (sink && !sink->name.empty())
            qCInfo(lcSystemVolume) << "No volume control for the default output device";
        return std::nullopt;
    }
    return float(pa_cvolume_avg(&sink->volume)) / float(PA_VOLUME_NORM);
}

float SystemVolume::systemVolume()
{
    return readSystemVolume().value_or(0.0f);
}

bool SystemVolume::setSystemVolume(float volume)
{
    const float n = std::clamp(std::isnan(volume) ? 0.0f : volume, 0.0f, 1.0f);
    if (n != volume)
        qCInfo(lcSystemVolume, "Tentative volume (%5.2f) was out of range; reset to %5.2f", double(volume),
               double(n));
    PulseSession session;
    const auto sink = session.defaultSink();
    if (!sink || !sink->found)
    {
        qCInfo(lcSystemVolume) << "The default output device does not have a volume to set";
        return false;
    }
    if (n < 0.005f)
    {
        // Silent: muted, its level kept for the next unmute.
        const bool ok = session.setMute(sink->name, true);
        if (!ok)
            qCInfo(lcSystemVolume) << "The default output device was not muted";
        return ok;
    }
    pa_cvolume level = sink->volume;
    const unsigned channels = level.channels > 0 ? level.channels : 2;
    pa_cvolume_set(&level, channels, pa_volume_t(std::lround(double(n) * PA_VOLUME_NORM)));
    bool ok = session.setVolume(sink->name, level);
    if (!ok)
        qCInfo(lcSystemVolume) << "The default output device was unable to set volume";
    // A raised volume always clears the mute.
    ok = session.setMute(sink->name, false) && ok;
    if (!ok)
        qCInfo(lcSystemVolume) << "Unable to set volume for the default output device";
    return ok;
}

bool SystemVolume::increaseSystemVolumeBy(float step)
{
    return setSystemVolume(systemVolume() + step);
}

bool SystemVolume::decreaseSystemVolumeBy(float step)
{
    return setSystemVolume(systemVolume() - step);
}

bool SystemVolume::applyMute(bool mute)
{
    PulseSession session;
    const auto sink = session.defaultSink();
    if (!sink || !sink->found)
        return false;
    const bool ok = session.setMute(sink->name, mute);
    if (!ok)
        qCInfo(lcSystemVolume) << "Cannot change mute status of the default output device";
    return ok;
}

std::optional<bool> SystemVolume::isMuted()
{
    PulseSession session;
    const auto sink = session.defaultSink();
    if (!sink || !sink->found)
        return std::nullopt;
    return sink->muted;
}
