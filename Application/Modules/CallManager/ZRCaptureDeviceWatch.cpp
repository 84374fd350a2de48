#include "ZRCaptureDeviceWatch.h"

#include "ZRCallBridge.h"
#include "ZRMicrophoneWatcher.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QPointer>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcCall)

namespace
{
constexpr int kCameraPollMilliseconds = 3000;
} // namespace

QString cameraModelId(const QString& name)
{
    return QStringLiteral("Camera-") +
           QString::fromLatin1(
               QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

ZRCameraListWatch::ZRCameraListWatch(Lister lister, ZRCallWindowHooks::CaptureDeviceHandler handler,
                                     int intervalMs, QObject* parent, const QString& deviceFolder)
    : QObject(parent), m_lister(std::move(lister)), m_handler(std::move(handler))
{
    m_timer.setInterval(intervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    if (m_devices.addPath(deviceFolder))
        QObject::connect(&m_devices, &QFileSystemWatcher::directoryChanged, this, [this] { poll(); });
    m_timer.start();
    poll();
}

void ZRCameraListWatch::poll()
{
    const std::optional<std::vector<std::string>> names = m_lister ? m_lister() : std::nullopt;
    if (!names)
        return;
    QStringList now;
    for (const std::string& name : *names)
        now.append(QString::fromStdString(name));
    if (!m_known)
    {
        m_known = now;
        if (!m_devices.directories().isEmpty())
            m_timer.stop(); // the folder tells of every change from now on
        return;
    }
    // Counted as lists: two cameras of one name are two devices.
    QStringList gone = *m_known, added;
    for (const QString& name : now)
        if (!gone.removeOne(name))
            added.append(name);
    m_known = now;
    // The handler may stop the watch: the changes are copied first.
    QPointer<ZRCameraListWatch> self(this);
    const auto handler = m_handler;
    for (const QString& name : gone)
        if (self && handler)
            handler(false, cameraModelId(name), name);
    for (const QString& name : added)
        if (self && handler)
            handler(true, cameraModelId(name), name);
}

std::function<void()> watchCaptureDevices(ZRCallWindowHooks::CaptureDeviceHandler handler)
{
    auto microphones = std::make_shared<ZRMicrophoneWatcher>();
    if (!microphones->start(handler))
        qCInfo(lcCall) << "no sound server to watch: microphones plugged in or pulled out are not followed";
    QPointer<ZRCameraListWatch> cameras = new ZRCameraListWatch(
        [] {
            ZRCallBridge& bridge = ZRCallBridge::shared();
            return bridge.isInitSucess() ? std::optional<std::vector<std::string>>(bridge.getCameraList())
                                         : std::nullopt;
        },
        handler, kCameraPollMilliseconds, QCoreApplication::instance());
    return [microphones, cameras] {
        microphones->stop();
        delete cameras.data();
    };
}
