#include "ZROutCallRequest.h"

#include "NotificationNames.h"
#include "ui/notification_center.h"

namespace
{
const QString kNumber = QStringLiteral("CallNumberText");
const QString kDisplayName = QStringLiteral("UserDisplayName");
const QString kDialType = QStringLiteral("DialType");
const QString kCallType = QStringLiteral("CallType");
constexpr int kAudioOnlyCallType = 2;
} // namespace

QVariantMap ZROutCallRequest::toUserInfo() const
{
    QVariantMap info{{kNumber, number}};
    if (!displayName.isEmpty())
        info.insert(kDisplayName, displayName);
    if (dialType)
        info.insert(kDialType, *dialType);
    if (audioOnly)
        info.insert(kCallType, kAudioOnlyCallType);
    return info;
}

ZROutCallRequest ZROutCallRequest::from(const QVariantMap& userInfo)
{
    ZROutCallRequest request;
    request.number = userInfo.value(kNumber).toString();
    request.displayName = userInfo.value(kDisplayName).toString();
    if (userInfo.contains(kDialType))
        request.dialType = userInfo.value(kDialType).toInt();
    request.audioOnly = userInfo.value(kCallType).toInt() == kAudioOnlyCallType;
    return request;
}

void postOutCall(const void* sender, const ZROutCallRequest& request)
{
    ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kOutCallNotification), sender,
                                                 request.toUserInfo());
}
