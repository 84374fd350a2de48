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
    QString remoteDisplayName; // null when the core gave none
    QString remoteUserName;
    QString localDisplayName;
    bool isVideoTalking = false;
    bool isAudioTalking = false;
    bool isEncrypt = false;
    bool isMute = false;
    bool isHold = false;
};
