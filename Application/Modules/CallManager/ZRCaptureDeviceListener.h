#pragma once
// Camera and microphone plug events, settled: each kind of change (plugged
// in, pulled out) collects its devices for 4.0 s from the first change of a
// burst, then posts "DidEnterStableConnectNotification" or
// "DidEnterStableDisConnectNotification" with the devices (model id -> name)
// under "devices". A burst that mixes kinds is announced as two, one per
// kind. Main thread only.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

enum class ZRCaptureDeviceKind
{
    Audio,
    Camera,
    Other,
};

// The one rule both kinds of change use to tell a device's kind from its
// model identifier.
ZRCaptureDeviceKind captureDeviceKind(const QString& modelId);

class NotificationListenerForCaptureDevice : public QObject
{
public:
    static constexpr int kSettleMilliseconds = 4000;
    using Scheduler = std::function<void(int ms, std::function<void()>)>;

    NotificationListenerForCaptureDevice();
    // Delayed runs go through this (a fake clock in tests).
    void setScheduler(Scheduler scheduler) { m_schedule = std::move(scheduler); }

    // A device was plugged in (connected) or pulled out.
    void handleCheckNotification(bool connected, const QString& modelId, const QString& name);
    // Empties the collection of that kind.
    void removeAllKeys(bool connected);
    QVariantMap devices(bool connected) const { return connected ? m_connected : m_disconnected; }

private:
    QVariantMap m_connected, m_disconnected;
    bool m_connectPending = false, m_disconnectPending = false;
    Scheduler m_schedule;
};
