#pragma once
// The user interface's copy of one call, taken from the core's snapshot.
#include <QString>

#include <memory>

class TalkData;

struct ZRTalkSessionData
{
    explicit ZRTalkSessionData(const std::shared_ptr<TalkData>& data);

    int iCallID = 0;
    int callState = 0;
    int accountID = 0;
    // The core's index of the cloud account: its calls' parties are looked
    // up in the cloud directory.
    static constexpr int kCloudAccountID = 1;
    bool onCloudAccount() const { return accountID == kCloudAccountID; }
    QString remoteDisplayName; // null when the core gave none
    QString remoteUserName;
    QString localDisplayName;
    bool isVideoTalking = false;
    bool isAudioTalking = false;
    bool isEncrypt = false;
    bool isMute = false;
    bool isHold = false;
};
