// The desktop's sound settings: each client runs a threaded main loop with
// one context. Every wait for the server holds the loop's lock and sleeps on
// its signal, which the callbacks give, until the answer is in or a timer
// event of the loop marks the deadline.
#include <paudio/system_audio.h>

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace paudio
{
namespace
{
constexpr pa_usec_t kDeadlineUs = 800 * 1000;

struct loopLock
{
    explicit loopLock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~loopLock() { pa_threaded_mainloop_unlock(m_loop); }
    pa_threaded_mainloop* m_loop;
};

struct pulseClient
{
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool started = false;

    static void signal(pa_context*, void* data)
    {
        pa_threaded_mainloop_signal(static_cast<pulseClient*>(data)->loop, 0);
    }

    // Loop lock held: sleeps on the loop's signal until done() or the deadline.
    template <class Done> bool waitFor(Done done)
    {
        if (done())
            return true;
        struct expiry_t
        {
            pa_threaded_mainloop* loop;
            bool expired = false;
        } expiry{loop};
        pa_time_event* timer = pa_context_rttime_new(
            context, pa_rtclock_now() + kDeadlineUs,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* e = static_cast<expiry_t*>(data);
                e->expired = true;
                pa_threaded_mainloop_signal(e->loop, 0);
            },
            &expiry);
        if (!timer)
            return false;
        while (!done() && !expiry.expired)
            pa_threaded_mainloop_wait(loop);
        pa_threaded_mainloop_get_api(loop)->time_free(timer);
        return done();
    }

    // Loop lock held: runs the operation until its callback set *done.
    bool run(pa_operation* op, const bool* done)
    {
        if (!op)
            return false;
        pa_operation_set_state_callback(
            op,
            [](pa_operation*, void* data) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0);
            },
            loop);
        waitFor([&] { return *done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!*done)
            pa_operation_cancel(op);
        pa_operation_set_state_callback(op, nullptr, nullptr);
        pa_operation_unref(op);
        return *done;
    }

    // Connects and waits for the context to be ready.
    bool connect(const char* name)
    {
        loop = pa_threaded_mainloop_new();
        if (!loop)
            return false;
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), name);
        if (!context)
            return false;
        pa_context_set_state_callback(context, &pulseClient::signal, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        if (pa_threaded_mainloop_start(loop) < 0)
            return false;
        started = true;
        loopLock lock(loop);
        return waitFor([&] {
                   const pa_context_state_t s = pa_context_get_state(context);
                   return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
               }) &&
               pa_context_get_state(context) == PA_CONTEXT_READY;
    }

    ~pulseClient()
    {
        if (started)
        {
            {
                loopLock lock(loop);
                pa_context_set_subscribe_callback(context, nullptr, nullptr);
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
            }
            pa_threaded_mainloop_stop(loop);
        }
        if (context)
            pa_context_unref(context);
        if (loop)
            pa_threaded_mainloop_free(loop);
    }
};
} // namespace

// --- the default output -------------------------------------------------------

struct outputControl::Impl
{
    pulseClient client;
    bool ready = false;
    bool done = false;
    bool ok = false;

    static void onSuccess(pa_context*, int ok, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        self->ok = ok != 0;
        self->done = true;
        pa_threaded_mainloop_signal(self->client.loop, 0);
    }
    bool success(pa_operation* op)
    {
        done = ok = false;
        return client.run(op, &done) && ok;
    }
};

outputControl::outputControl() : m_impl(std::make_unique<Impl>())
{
    m_impl->ready = m_impl->client.connect("confclient-volume");
}

outputControl::~outputControl() = default;

bool outputControl::ready() const
{
    return m_impl->ready;
}

std::optional<outputState> outputControl::defaultOutput()
{
    if (!m_impl->ready)
        return std::nullopt;
    pulseClient& c = m_impl->client;
    loopLock lock(c.loop);
    struct serverAsk
    {
        pa_threaded_mainloop* loop;
        std::string name;
        bool done = false;
    } server{c.loop, {}};
    if (!c.run(pa_context_get_server_info(
                   c.context,
                   [](pa_context*, const pa_server_info* info, void* data) {
                       auto* ask = static_cast<serverAsk*>(data);
                       if (info && info->default_sink_name)
                           ask->name = info->default_sink_name;
                       ask->done = true;
                       pa_threaded_mainloop_signal(ask->loop, 0);
                   },
                   &server),
               &server.done))
        return std::nullopt;
    outputState state;
    if (server.name.empty())
        return state;
    state.name = server.name;
    struct sinkAsk
    {
        pa_threaded_mainloop* loop;
        outputState* state;
        bool done = false;
    } ask{c.loop, &state};
    if (!c.run(pa_context_get_sink_info_by_name(
                   c.context, state.name.c_str(),
                   [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                       auto* a = static_cast<sinkAsk*>(data);
                       if (info && !eol)
                       {
                           a->state->volume = float(pa_cvolume_avg(&info->volume)) / float(PA_VOLUME_NORM);
                           a->state->channels = info->volume.channels;
                           a->state->muted = info->mute != 0;
                           a->state->found = true;
                       }
                       if (eol || !info)
                       {
                           a->done = true;
                           pa_threaded_mainloop_signal(a->loop, 0);
                       }
                   },
                   &ask),
               &ask.done))
        return std::nullopt;
    return state;
}

bool outputControl::setVolume(const std::string& sink, unsigned channels, float volume)
{
    if (!m_impl->ready)
        return false;
    pa_cvolume level;
    pa_cvolume_set(&level, std::clamp(channels, 1u, unsigned(PA_CHANNELS_MAX)),
                   pa_volume_t(std::lround(double(std::max(volume, 0.0f)) * PA_VOLUME_NORM)));
    loopLock lock(m_impl->client.loop);
    return m_impl->success(pa_context_set_sink_volume_by_name(m_impl->client.context, sink.c_str(), &level,
                                                              &Impl::onSuccess, m_impl.get()));
}

bool outputControl::setMute(const std::string& sink, bool mute)
{
    if (!m_impl->ready)
        return false;
    loopLock lock(m_impl->client.loop);
    return m_impl->success(pa_context_set_sink_mute_by_name(m_impl->client.context, sink.c_str(),
                                                            mute ? 1 : 0, &Impl::onSuccess, m_impl.get()));
}

// --- microphones --------------------------------------------------------------

struct microphoneWatch::Impl
{
    Handler handler;
    std::map<uint32_t, std::pair<std::string, std::string>>
        sources;        // loop thread: index -> (name, description)
    pulseClient client; // last: its loop thread ends first, before the above go

    static bool isMicrophone(const pa_source_info* info)
    {
        return info && info->monitor_of_sink == PA_INVALID_INDEX;
    }
    static std::pair<std::string, std::string> namesOf(const pa_source_info* info)
    {
        return {info->name ? info->name : "", info->description ? info->description : ""};
    }

    static void onNewSource(pa_context*, const pa_source_info* info, int eol, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        if (eol || !isMicrophone(info) || self->sources.count(info->index))
            return;
        const auto names = namesOf(info);
        self->sources[info->index] = names;
        self->handler(true, names.first, names.second);
    }

    static void onEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE)
            return;
        const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (kind == PA_SUBSCRIPTION_EVENT_NEW)
        {
            if (pa_operation* op = pa_context_get_source_info_by_index(c, index, &Impl::onNewSource, self))
                pa_operation_unref(op);
        }
        else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE)
        {
            const auto it = self->sources.find(index);
            if (it == self->sources.end())
                return;
            const auto names = it->second;
            self->sources.erase(it);
            self->handler(false, names.first, names.second);
        }
    }

    // Loop lock held: the sources there now, remembered without a report.
    bool listSources()
    {
        struct listing_t
        {
            Impl* self;
            bool done = false;
        } listing{this};
        return client.run(pa_context_get_source_info_list(
                              client.context,
                              [](pa_context*, const pa_source_info* info, int eol, void* data) {
                                  auto* l = static_cast<listing_t*>(data);
                                  if (!eol && isMicrophone(info))
                                      l->self->sources[info->index] = namesOf(info);
                                  if (eol)
                                  {
                                      l->done = true;
                                      pa_threaded_mainloop_signal(l->self->client.loop, 0);
                                  }
                              },
                              &listing),
                          &listing.done);
    }
};

microphoneWatch::microphoneWatch() = default;

microphoneWatch::~microphoneWatch()
{
    stop();
}

bool microphoneWatch::start(Handler handler)
{
    stop();
    auto impl = std::make_unique<Impl>();
    impl->handler = std::move(handler);
    if (!impl->client.connect("confclient-devices"))
        return false;
    {
        loopLock lock(impl->client.loop);
        if (!impl->listSources())
            return false;
        pa_context_set_subscribe_callback(impl->client.context, &Impl::onEvent, impl.get());
        pa_operation* op =
            pa_context_subscribe(impl->client.context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr);
        if (!op)
            return false;
        pa_operation_unref(op);
    }
    m_impl = std::move(impl);
    return true;
}

void microphoneWatch::stop()
{
    // The loop thread ends with the client: no handler runs after this.
    m_impl.reset();
}
} // namespace paudio
