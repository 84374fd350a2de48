#include "ZRCaptureDeviceListener.h"

#include "ui/dispatch.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

#include <QPointer>

ZRCaptureDeviceKind captureDeviceKind(const QString& modelId)
{
    // "Audio" covers the "(Audio)" of pulled-out microphones as well.
    if (modelId.contains(QLatin1String("Audio")))
        return ZRCaptureDeviceKind::Audio;
    if (modelId.contains(QLatin1String("Camera")))
        return ZRCaptureDeviceKind::Camera;
    return ZRCaptureDeviceKind::Other;
}

NotificationListenerForCaptureDevice::NotificationListenerForCaptureDevice()
{
    m_schedule = [this](int ms, std::function<void()> fn) { ui::runAfter(ms, this, std::move(fn)); };
}

void NotificationListenerForCaptureDevice::handleCheckNotification(bool connected, const QString& modelId,
                                                                   const QString& name)
{
    QVariantMap& devices = connected ? m_connected : m_disconnected;
    bool& pending = connected ? m_connectPending : m_disconnectPending;
    if (!modelId.isEmpty())
        devices.insert(modelId, name);
    if (pending)
        return;
    pending = true;
    QPointer<NotificationListenerForCaptureDevice> self(this);
    m_schedule(kSettleMilliseconds, [self, connected] {
        if (!self)
            return;
        (connected ? self->m_connectPending : self->m_disconnectPending) = false;
        ui::NotificationCenter::defaultCenter().post(
            connected ? QLatin1String(notify::kDidEnterStableConnectNotification)
                      : QLatin1String(notify::kDidEnterStableDisConnectNotification),
            self.data(), {{QStringLiteral("devices"), self->devices(connected)}});
    });
}

void NotificationListenerForCaptureDevice::removeAllKeys(bool connected)
{
    (connected ? m_connected : m_disconnected).clear();
}
