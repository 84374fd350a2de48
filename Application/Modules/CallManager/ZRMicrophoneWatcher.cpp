#include "ZRMicrophoneWatcher.h"

#include <paudio/system_audio.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <string>

struct ZRMicrophoneWatcher::Impl : std::enable_shared_from_this<ZRMicrophoneWatcher::Impl>
{
    Handler handler;               // main thread only
    std::atomic<bool> alive{true}; // cleared by stop(); checked on the main thread
    paudio::microphoneWatch watch;

    // The watch's thread: hands a change to the main thread.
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
};

bool ZRMicrophoneWatcher::start(Handler handler)
{
    stop();
    auto impl = std::make_shared<Impl>();
    impl->handler = std::move(handler);
    Impl* raw = impl.get();
    if (!impl->watch.start([raw](bool connected, const std::string& name, const std::string& description) {
            raw->report(connected, name, description);
        }))
        return false;
    m_impl = std::move(impl);
    return true;
}

void ZRMicrophoneWatcher::stop()
{
    if (m_impl)
    {
        m_impl->alive = false;
        m_impl->watch.stop();
    }
    m_impl.reset();
}

ZRMicrophoneWatcher::~ZRMicrophoneWatcher()
{
    stop();
}
