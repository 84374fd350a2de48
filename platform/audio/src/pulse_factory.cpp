// The device factory: connection, device table, the engine's device list and
// the notification thread that applies device changes to the open streams.
#include "pulse_private.h"

#include <pj/log.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace paudio
{
void pulseLoop::shutdown()
{
    if (m_loop != nullptr && !m_stopped)
        pa_threaded_mainloop_stop(m_loop);
    m_stopped = true;
}

pulseLoop::~pulseLoop()
{
    shutdown();
    if (m_ctx != nullptr)
    {
        pa_context_disconnect(m_ctx);
        pa_context_unref(m_ctx);
    }
    if (m_loop != nullptr)
        pa_threaded_mainloop_free(m_loop);
}

int pulseLoop::connect(const std::string& server)
{
    m_loop = pa_threaded_mainloop_new();
    if (m_loop == nullptr)
        return SOUND_ENOSERVER;
    m_ctx = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "confclient");
    if (m_ctx == nullptr)
        return SOUND_ENOSERVER;
    pa_context_set_state_callback(
        m_ctx, [](pa_context*, void* self) { static_cast<pulseLoop*>(self)->signal(); }, this);
    if (pa_context_connect(m_ctx, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return SOUND_ENOSERVER;
    if (pa_threaded_mainloop_start(m_loop) < 0)
        return SOUND_ENOSERVER;
    loopLock lock(*this);
    for (;;)
    {
        const pa_context_state_t state = pa_context_get_state(m_ctx);
        if (state == PA_CONTEXT_READY)
            return SOUND_OK;
        if (!PA_CONTEXT_IS_GOOD(state))
            return SOUND_ENOSERVER;
        wait();
    }
}

bool pulseLoop::waitOp(pa_operation* op)
{
    if (op == nullptr)
        return false;
    pa_operation_state_t state;
    while ((state = pa_operation_get_state(op)) == PA_OPERATION_RUNNING)
    {
        if (!contextReady())
        {
            pa_operation_cancel(op);
            state = PA_OPERATION_CANCELLED;
            break;
        }
        wait();
    }
    pa_operation_unref(op);
    return state == PA_OPERATION_DONE;
}

namespace
{
struct readState
{
    pulseLoop* loop;
    serverDevices* out;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* ud)
{
    auto* st = static_cast<readState*>(ud);
    if (info != nullptr)
    {
        st->out->defaultSink = info->default_sink_name != nullptr ? info->default_sink_name : "";
        st->out->defaultSource = info->default_source_name != nullptr ? info->default_source_name : "";
    }
    st->loop->signal();
}

std::string describe(const char* description, const char* name)
{
    std::string text = description != nullptr && *description != '\0' ? description : (name ? name : "");
    if (text.size() >= kDevNameLen)
        text.resize(kDevNameLen - 1);
    return text;
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* ud)
{
    auto* st = static_cast<readState*>(ud);
    if (eol == 0 && info != nullptr)
    {
        soundDeviceInfo dev;
        dev.name = describe(info->description, info->name);
        dev.serverName = info->name != nullptr ? info->name : "";
        dev.devId = deviceIdOf(info->index, false);
        dev.outputChannels = info->sample_spec.channels;
        dev.defaultRate = info->sample_spec.rate != 0 ? info->sample_spec.rate : 16000;
        st->out->devices.push_back(std::move(dev));
    }
    st->loop->signal();
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* ud)
{
    auto* st = static_cast<readState*>(ud);
    if (eol == 0 && info != nullptr)
    {
        soundDeviceInfo dev;
        dev.name = describe(info->description, info->name);
        dev.serverName = info->name != nullptr ? info->name : "";
        dev.devId = deviceIdOf(info->index, true);
        dev.inputChannels = info->sample_spec.channels;
        dev.defaultRate = info->sample_spec.rate != 0 ? info->sample_spec.rate : 16000;
        dev.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        st->out->devices.push_back(std::move(dev));
    }
    st->loop->signal();
}
} // namespace

int readServerDevices(pulseLoop& loop, serverDevices* out)
{
    out->devices.clear();
    out->defaultSink.clear();
    out->defaultSource.clear();
    if (!loop.contextReady())
        return SOUND_ENOSERVER;
    readState st{&loop, out};
    pa_context* ctx = loop.context();
    if (!loop.waitOp(pa_context_get_server_info(ctx, onServerInfo, &st)) ||
        !loop.waitOp(pa_context_get_sink_info_list(ctx, onSinkInfo, &st)) ||
        !loop.waitOp(pa_context_get_source_info_list(ctx, onSourceInfo, &st)))
        return SOUND_ENOSERVER;
    auto sinksEnd = std::stable_partition(out->devices.begin(), out->devices.end(),
                                          [](const soundDeviceInfo& d) { return !deviceIsSource(d.devId); });
    auto byId = [](const soundDeviceInfo& a, const soundDeviceInfo& b) { return a.devId < b.devId; };
    std::sort(out->devices.begin(), sinksEnd, byId);
    std::sort(sinksEnd, out->devices.end(), byId);
    return SOUND_OK;
}

void detect_newDevice(soundDeviceList* list, const std::vector<uint32_t>& known)
{
    for (const soundDeviceInfo& dev : list->devices)
    {
        if (std::find(known.begin(), known.end(), dev.devId) != known.end())
            continue;
        if (dev.inputChannels > 0 && !dev.monitor)
            list->newInputId = dev.devId;
        if (dev.outputChannels > 0)
            list->newOutputId = dev.devId;
    }
}

namespace
{
class pulseFactory final : public soundDeviceFactory, public pulseFactoryCore
{
public:
    ~pulseFactory() override
    {
        // The notification thread may be waiting on the loop: end it first,
        // then the loop, before any member its callbacks touch goes away.
        {
            std::lock_guard<std::mutex> guard(m_noteMutex);
            m_quit = true;
        }
        m_noteCond.notify_all();
        if (m_noteThread.joinable())
            m_noteThread.join();
        m_loop.shutdown();
        std::lock_guard<std::mutex> guard(m_streamsMutex);
        if (!m_streams.empty())
            PJ_LOG(1, (kLogSender, "sound device factory destroyed with %zu open streams", m_streams.size()));
    }

    int init(const std::string& server)
    {
        int status = m_loop.connect(server);
        if (status != SOUND_OK)
        {
            PJ_LOG(1, (kLogSender, "no sound server to connect to"));
            return status;
        }
        {
            loopLock lock(m_loop);
            pa_context_set_subscribe_callback(m_loop.context(), onSubscribe, this);
            const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                  PA_SUBSCRIPTION_MASK_SOURCE |
                                                                  PA_SUBSCRIPTION_MASK_SERVER);
            if (!m_loop.waitOp(pa_context_subscribe(m_loop.context(), mask, onSuccess, &m_loop)))
                return SOUND_ENOSERVER;
        }
        status = refresh();
        if (status != SOUND_OK)
            return status;
        m_noteThread = std::thread([this] { notificationLoop(); });
        PJ_LOG(4, (kLogSender, "core audio initialized"));
        return SOUND_OK;
    }

    int refresh() override { return refreshInto(nullptr); }

    // Reads the server's devices into the table and, when asked, gives the
    // same reading as a device list (in the server's order, as
    // getDeviceList). Refreshes run one at a time, so that a reading never
    // replaces a later one: a stream told of a new device must find it in
    // the table.
    int refreshInto(soundDeviceList* list)
    {
        std::lock_guard<std::mutex> refreshing(m_refreshMutex);
        serverDevices found;
        {
            loopLock lock(m_loop);
            const int status = readServerDevices(m_loop, &found);
            if (status != SOUND_OK)
                return status;
        }
        if (list != nullptr)
        {
            const size_t n = std::min<size_t>(found.devices.size(), kMaxEngineDevices);
            list->devices.assign(found.devices.begin(), found.devices.begin() + (std::ptrdiff_t)n);
        }
        std::vector<soundDeviceInfo>& table = found.devices;
        if (table.empty())
            PJ_LOG(4, (kLogSender, "core audio found no sound devices"));
        else
            PJ_LOG(4, (kLogSender, "core audio detected %zu devices", table.size()));
        // Default input first; the default output next to it (or first when
        // the default input already was).
        size_t idx = 0;
        auto bring = [&](const std::string& serverName, bool source) {
            for (size_t i = idx; i < table.size(); ++i)
            {
                if (table[i].serverName == serverName && deviceIsSource(table[i].devId) == source)
                {
                    if (i != idx)
                    {
                        std::swap(table[idx], table[i]);
                        return true;
                    }
                    return false;
                }
            }
            return false;
        };
        if (table.size() >= 2 && bring(found.defaultSource, true))
            idx = 1;
        if (table.size() >= 2)
            bring(found.defaultSink, false);
        for (size_t i = 0; i < table.size(); ++i)
            PJ_LOG(4, (kLogSender, " dev_id[%zu] %u: %s  (in=%u, out=%u) %uHz", i, table[i].devId,
                       table[i].name.c_str(), table[i].inputChannels, table[i].outputChannels,
                       table[i].defaultRate));
        std::lock_guard<std::mutex> guard(m_tableMutex);
        m_table = std::move(table);
        m_defaultSink = found.defaultSink;
        m_defaultSource = found.defaultSource;
        return SOUND_OK;
    }

    size_t deviceCount() const override
    {
        std::lock_guard<std::mutex> guard(m_tableMutex);
        return m_table.size();
    }

    bool deviceInfo(size_t index, soundDeviceInfo* info) const override
    {
        std::lock_guard<std::mutex> guard(m_tableMutex);
        if (index >= m_table.size())
            return false;
        *info = m_table[index];
        return true;
    }

    bool findDevice(uint32_t devId, soundDeviceInfo* info) const override
    {
        std::lock_guard<std::mutex> guard(m_tableMutex);
        for (const soundDeviceInfo& dev : m_table)
        {
            if (dev.devId == devId)
            {
                if (info != nullptr)
                    *info = dev;
                return true;
            }
        }
        return false;
    }

    uint32_t defaultInputDevice() override { return defaultDevice(true); }
    uint32_t defaultOutputDevice() override { return defaultDevice(false); }

    int getDeviceList(soundDeviceList* list) override
    {
        serverDevices found;
        {
            loopLock lock(m_loop);
            const int status = readServerDevices(m_loop, &found);
            if (status != SOUND_OK)
                return status;
        }
        PJ_LOG(5, (kLogSender, "core audio detected %zu devices", found.devices.size()));
        if (found.devices.size() > kMaxEngineDevices)
            found.devices.resize(kMaxEngineDevices);
        list->devices = std::move(found.devices);
        return SOUND_OK;
    }

    void setChangeObserver(std::function<void()> observer) override
    {
        std::lock_guard<std::mutex> guard(m_streamsMutex);
        m_observer = std::move(observer);
    }

    std::unique_ptr<soundStream> createStream(const soundStreamParam& param, soundCaptureCallback capture,
                                              soundPlaybackCallback playback, int* status) override
    {
        std::unique_ptr<pulseStreamBase> stream =
            makePulseStream(*this, param, std::move(capture), std::move(playback), status);
        if (stream)
        {
            std::lock_guard<std::mutex> guard(m_streamsMutex);
            m_streams.push_back(stream.get());
        }
        return stream;
    }

    pulseLoop& loop() override { return m_loop; }

    void removeStream(pulseStreamBase* stream) override
    {
        // Waits for a notification round that is applying a change to it.
        std::lock_guard<std::mutex> guard(m_streamsMutex);
        m_streams.erase(std::remove(m_streams.begin(), m_streams.end(), stream), m_streams.end());
    }

private:
    static void onSuccess(pa_context*, int, void* loop) { static_cast<pulseLoop*>(loop)->signal(); }

    static void onSubscribe(pa_context*, pa_subscription_event_type_t type, uint32_t, void* ud)
    {
        const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        const bool deviceCameOrWent = (facility == PA_SUBSCRIPTION_EVENT_SINK ||
                                       facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
                                      kind != PA_SUBSCRIPTION_EVENT_CHANGE;
        const bool defaultsChanged = facility == PA_SUBSCRIPTION_EVENT_SERVER;
        if (!deviceCameOrWent && !defaultsChanged)
            return;
        auto* self = static_cast<pulseFactory*>(ud);
        {
            std::lock_guard<std::mutex> guard(self->m_noteMutex);
            self->m_pending = true;
        }
        self->m_noteCond.notify_one();
    }

    uint32_t defaultDevice(bool source)
    {
        serverDevices found;
        {
            loopLock lock(m_loop);
            if (readServerDevices(m_loop, &found) != SOUND_OK)
                return 0;
        }
        const std::string& name = source ? found.defaultSource : found.defaultSink;
        for (const soundDeviceInfo& dev : found.devices)
            if (dev.serverName == name && deviceIsSource(dev.devId) == source)
                return dev.devId;
        return 0;
    }

    void notificationLoop()
    {
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock(m_noteMutex);
                m_noteCond.wait(lock, [this] { return m_quit || m_pending; });
                if (m_quit)
                    return;
                m_pending = false;
            }
            // The streams are given the reading the table now holds: a second
            // reading could hold a device the table lacks, which a stream
            // would then fail to switch to, and never try again.
            soundDeviceList fresh;
            if (refreshInto(&fresh) != SOUND_OK)
                continue;
            std::lock_guard<std::mutex> guard(m_streamsMutex);
            for (size_t i = 0; i < m_streams.size(); ++i)
                m_streams[i]->onDevicesChanged(fresh);
            if (m_observer)
                m_observer();
        }
    }

    pulseLoop m_loop;
    mutable std::mutex m_tableMutex; // guards the table and the default names
    std::vector<soundDeviceInfo> m_table;
    std::string m_defaultSink;
    std::string m_defaultSource;

    std::mutex m_refreshMutex; // one refresh at a time
    std::mutex m_noteMutex;    // guards m_pending and m_quit
    std::condition_variable m_noteCond;
    bool m_pending = false;
    bool m_quit = false;
    std::thread m_noteThread;

    std::mutex m_streamsMutex; // taken before any stream's own lock
    std::vector<pulseStreamBase*> m_streams;
    std::function<void()> m_observer;
};
} // namespace

std::unique_ptr<soundDeviceFactory> soundDeviceFactory::create(const std::string& server, int* status)
{
    auto factory = std::make_unique<pulseFactory>();
    const int result = factory->init(server);
    if (status != nullptr)
        *status = result;
    if (result != SOUND_OK)
        return nullptr;
    return factory;
}
} // namespace paudio
