#pragma once
// The capture devices the in-call controller follows while it lives:
// microphones as the sound server reports its sources (ZRMicrophoneWatcher,
// model ids "<source> (Audio)"), cameras from the core's camera list. The
// list is read every few seconds until the core first gives one, which is
// where the watch starts, not a change; from then on it is read again when
// the device folder changes (a camera's node made or removed), so nothing
// runs at rest; where the folder cannot be watched, the reads go on every
// few seconds. A read while the core is not ready is skipped. Main thread
// only.
#include "ZRCallWindowHooks.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A camera's model id: of its name, and never containing "Audio", so that no
// camera is taken for a microphone whatever it is called.
QString cameraModelId(const QString& name);

class ZRCameraListWatch final : public QObject
{
public:
    // The cameras now; none while the core cannot say.
    using Lister = std::function<std::optional<std::vector<std::string>>()>;
    ZRCameraListWatch(Lister lister, ZRCallWindowHooks::CaptureDeviceHandler handler, int intervalMs,
                      QObject* parent = nullptr, const QString& deviceFolder = QStringLiteral("/dev"));
    // Reads are still made every interval (no first list yet, or the folder
    // is not watched).
    bool polling() const { return m_timer.isActive(); }
    // One read and the changes since the last (the timer's action).
    void poll();

private:
    Lister m_lister;
    ZRCallWindowHooks::CaptureDeviceHandler m_handler;
    QTimer m_timer;
    QFileSystemWatcher m_devices;
    std::optional<QStringList> m_known;
};

// The watchCaptureDevices entry of the running program: both watches above
// (cameras from ZRCallBridge); the result stops them.
std::function<void()> watchCaptureDevices(ZRCallWindowHooks::CaptureDeviceHandler handler);
