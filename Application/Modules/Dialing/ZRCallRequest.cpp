#include "ZRCallRequest.h"

#include <QCoreApplication>

#include "ZRPhoneBookSource.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

void postOutCall(const void* sender, const QString& number, const QString& displayName, std::optional<int> dialType)
{
    postOutCall(sender, ZROutCallRequest{number, displayName, dialType, false});
}

void installFallbackCallPlacer()
{
    ui::NotificationCenter& center = ui::NotificationCenter::defaultCenter();
    // Installed once: a second installation replaces the first, which would
    // otherwise count as another observer and keep either from placing calls.
    static ui::NotificationCenter::Token s_token = 0;
    if (s_token != 0)
        center.removeObserver(s_token);
    s_token = center.addObserver(
        QLatin1String(notify::kOutCallNotification), QCoreApplication::instance(),
        [](const ui::Notification& note) {
            if (ui::NotificationCenter::defaultCenter().observerCount(
                    QLatin1String(notify::kOutCallNotification)) > 1)
                return; // the in-call controller places it
            const ZROutCallRequest request = ZROutCallRequest::from(note.userInfo);
            if (request.number.trimmed().isEmpty())
                return;
            ZRPhoneBookSource::shared().makeCall(true, request.number.toUtf8().constData(),
                                                 request.dialType.value_or(0));
        });
}
