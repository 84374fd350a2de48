#pragma once
// What the rest of the core reads of a call or an account: copies taken by
// TalkD under its own lock and handed out whole. The media services, the
// call log, the cloud login and the hub read these and never the talk data
// itself, so none of them takes the talk-data lock or depends on how TalkD
// keeps its records. Every function runs on the caller's thread.

#include <optional>
#include <string>
#include <vector>

#include "TalkRecords.h"
#include "_chTime.h"

namespace talk
{

// One direction of a stream as the signalling agreed it.
struct ChannelCopy
{
    bool hasData = false;
    int rtpPort = 0;
    int rtcpPort = 0;
    int dtmfPayload = 0;
    std::string ipAddr;
    std::string srtpKey;
    std::string rtcpFb;
};

struct AudioStreamCopy
{
    ChannelCopy send;
    ChannelCopy receive;
    int rtpKeepAliveTime = 0;
    QxsAudioCodec localCodec;
    QxsAudioCodec remoteCodec;
    std::vector<QxsAudioCodec> localCodecs;
    std::vector<QxsAudioCodec> remoteCodecs;
    MediaStreamStateE state = MSS_CLOSED;
};

struct VideoStreamCopy
{
    ChannelCopy send;
    ChannelCopy receive;
    bool sendHeld = false; // agreed recvonly or inactive
    int rtpKeepAliveTime = 0;
    std::string privateCapset;
    QxsVideoCodec localCodec;
    QxsVideoCodec remoteCodec;
    std::vector<QxsVideoCodec> localCodecs;
    std::vector<QxsVideoCodec> remoteCodecs;
    MediaStreamStateE state = MSS_CLOSED;
};

// The account a call went out on or came in through, as far as a call's
// readers need it.
struct CallAccountCopy
{
    int id = -1;
    unsigned protocol = 0;
    bool usable = false;
    std::string server;
};

struct CallCopy
{
    int idCall = -1;
    CallStateE status = CS_UNKNOWN;
    // 1 H.323, 2 SIP, 0 none known.
    int protocol = 0;
    bool incoming = false;
    bool established = false;
    bool fromConference = false;
    // Came in a burst of incoming calls faster than a person could answer.
    bool inBurst = false;
    bool farMute = false;
    bool remoteHold = false;
    bool encrypted = false;
    // Placed because the far end of that call transferred us (0: not).
    int idTransferredCall = 0;
    chTime timeBorn;
    std::string userName;
    std::string displayName;
    std::string userAgent;
    std::string voipName;
    std::string serverName;
    std::string extNumber;
    // The account the call goes out on or came in through; none while an
    // outgoing call has not been given one yet.
    std::optional<CallAccountCopy> account;
    AudioStreamCopy audio;
    VideoStreamCopy video;
    VideoStreamCopy share;

    bool supportsAudio() const { return bothWays(audio.send, audio.receive); }
    bool supportsVideo() const { return bothWays(video.send, video.receive); }
    bool supportsShare() const { return bothWays(share.send, share.receive); }
    bool isTalking() const { return established && status != CS_FINISHED; }
    bool isVideoTalking() const { return isTalking() && supportsAudio() && supportsVideo(); }
    bool isAudioTalking() const { return isTalking() && supportsAudio() && !supportsVideo(); }
    int accountId() const { return account ? account->id : -1; }

private:
    static bool bothWays(const ChannelCopy& send, const ChannelCopy& receive)
    {
        return send.hasData && receive.hasData;
    }
};

enum class Stream
{
    Audio,
    Video,
    Share,
};

// A live call; none once it ended.
std::optional<CallCopy> callOf(int idCall);
// A call that ended, kept for its report (the call log).
std::optional<CallCopy> passedCallOf(int idCall);
// The first live call's id; -1 without a call.
int firstCallId();
// Records the state of one of a live call's streams (nothing without the call).
void setStreamState(int idCall, Stream eStream, MediaStreamStateE eState);
// Sends a key through the call's signalling; false when the call is gone or
// has no account to signal through.
bool sendSignalledDtmf(int idCall, char cKey);

struct AccountCopy
{
    int regState = -1;
    int failReason = ACCOUNT_FAIL_NONE;
    std::string failDetail;
    bool registered() const { return regState == 2; }
};

enum class Account
{
    Sip,
    H323,
    Cloud,
};

std::optional<AccountCopy> accountOf(Account eAccount);

} // namespace talk
