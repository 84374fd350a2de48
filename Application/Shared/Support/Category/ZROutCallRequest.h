#pragma once
// The request to place a call that the list pages post as
// "OutCallNotification" and the in-call controller answers: made by
// toUserInfo, read by from, so writer and reader agree on its keys.
#include <QString>
#include <QVariantMap>

#include <optional>

struct ZROutCallRequest
{
    QString number;              // "CallNumberText"
    QString displayName;         // "UserDisplayName": the party's name when the page knows it
    std::optional<int> dialType; // "DialType": 0 automatic, 1 cloud, 2 SIP/H.323
    bool audioOnly = false;      // "CallType" 2; otherwise a video call

    QVariantMap toUserInfo() const;
    static ZROutCallRequest from(const QVariantMap& userInfo);
};

// Posts the request as "OutCallNotification" from the sender.
void postOutCall(const void* sender, const ZROutCallRequest& request);
