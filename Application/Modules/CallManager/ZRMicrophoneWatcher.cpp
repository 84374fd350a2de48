#include "ZRMicrophoneWatcher.h"

#include <pulse/pulseaudio.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

struct ZRMicrophoneWatcher::Impl : std::enable_shared_from_this<ZRMicrophoneWatcher::Impl>
{
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool started = false;
    Handler handler;               // main thread only
    std::atomic<bool> alive{true}; // cleared by stop(); checked on the main thread
    std::map<uint32_t, std::pair<std::string, std::string>>
        sources; // loop thread: index -> (name, description)

    ~Impl()
    {
        if (started)
        {
            pa_threaded_mainloop_lock(loop);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_threaded_mainloop_unlock(loop);
            pa_threaded_mainloop_stop(loop);
        }
        if (context)
            pa_context_unref(context);
        if (loop)
            pa_threaded_mainloop_free(loop);
    }

    // Loop thread: hands a change to the main thread.
    void report(bool connected, const std::string& name, const std::string& description)
    {
        std::weak_ptr<Impl> weak = weak_from_this();
        const QString modelId = QString::fromStdString(name) + QStringLiteral(" (Audio)");
        const QString shown = QString::fromStdString(description.empty() ? name : description);
        QMetaObject::invokeMethod(
            qApp,
            [weak, connected, modelId, shown]
            {
                const std::shared_ptr<Impl> self = weak.lock();
                if (self && self->alive && self->handler)
                    self->handler(connected, modelId, shown);
            },
            Qt::QueuedConnection);
    }

    static bool isMicrophone(const pa_source_info* info)
    {
        return info && info->monitor_of_sink == PA_INVALID_INDEX;
    }

    // Loop thread: the sources present at start, remembered without a report.
    static void onInitialSource(pa_context*, const pa_source_info* info, int eol, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        if (!eol && isMicrophone(info))
            self->sources[info->index] = {info->name ? info->name : "",
                                          info->description ? info->description : ""};
        if (eol)
            pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void onNewSource(pa_context*, const pa_source_info* info, int eol, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        if (eol || !isMicrophone(info) || self->sources.count(info->index))
            return;
        const std::string name = info->name ? info->name : "";
        const std::string description = info->description ? info->description : "";
        self->sources[info->index] = {name, description};
        self->report(true, name, description);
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
            const auto [name, description] = it->second;
            self->sources.erase(it);
            self->report(false, name, description);
        }
    }

    static void onState(pa_context*, void* data)
    {
        pa_threaded_mainloop_signal(static_cast<Impl*>(data)->loop, 0);
    }

    // Loop lock held: waits for a signal, at most until the deadline.
    bool waitFor(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
        while (!done())
        {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            pa_threaded_mainloop_unlock(loop);
            struct timespec pause = {0, 2 * 1000 * 1000};
            nanosleep(&pause, nullptr);
            pa_threaded_mainloop_lock(loop);
        }
        return true;
    }
};

bool ZRMicrophoneWatcher::start(Handler handler)
{
    stop();
    auto impl = std::make_shared<Impl>();
    impl->handler = std::move(handler);
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop)
        return false;
    impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "confclient-devices");
    if (!impl->context)
        return false;
    pa_context_set_state_callback(impl->context, &Impl::onState, impl.get());
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    if (pa_threaded_mainloop_start(impl->loop) < 0)
        return false;
    impl->started = true;
    pa_threaded_mainloop_lock(impl->loop);
    bool ok = impl->waitFor(
                  [&]
                  {
                      const pa_context_state_t s = pa_context_get_state(impl->context);
                      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
                  }) &&
              pa_context_get_state(impl->context) == PA_CONTEXT_READY;
    if (ok)
    {
        // The sources already there are known, not announced.
        bool listed = false;
        struct Listing
        {
            Impl* impl;
            bool* listed;
        } listing{impl.get(), &listed};
        pa_operation* op = pa_context_get_source_info_list(
            impl->context,
            [](pa_context* c, const pa_source_info* info, int eol, void* data)
            {
                auto* l = static_cast<Listing*>(data);
                Impl::onInitialSource(c, info, eol, l->impl);
                if (eol)
                    *l->listed = true;
            },
            &listing);
        ok = op && impl->waitFor([&] { return listed; });
        if (op)
        {
            if (!listed)
                pa_operation_cancel(op);
            pa_operation_unref(op);
        }
    }
    if (ok)
    {
        pa_context_set_subscribe_callback(impl->context, &Impl::onEvent, impl.get());
        if (pa_operation* op =
                pa_context_subscribe(impl->context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
            pa_operation_unref(op);
        else
            ok = false;
    }
    pa_threaded_mainloop_unlock(impl->loop);
    if (!ok)
        return false;
    m_impl = std::move(impl);
    return true;
}

void ZRMicrophoneWatcher::stop()
{
    if (m_impl)
        m_impl->alive = false;
    m_impl.reset();
}

ZRMicrophoneWatcher::~ZRMicrophoneWatcher()
{
    stop();
}
