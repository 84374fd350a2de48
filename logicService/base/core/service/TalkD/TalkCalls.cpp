// The copies of calls and accounts TalkD hands to the rest of the core, each
// taken whole under the talk-data lock.
#include "TalkCalls.h"

#include "QxsTalkApi.h"
#include "_QxsTalkRecordsApi.h"
#include "_QxsAccountManager.h"
#include "_QxsTalkManager.h"
#include "_TalkData.h"

namespace talk
{
namespace
{
std::string textOf(const talkString& str)
{
    return std::string(str.c_str(), str.length());
}

ChannelCopy copyOf(const dataChannel& channel)
{
    ChannelCopy c;
    c.hasData = channel.hasData;
    c.rtpPort = channel.rtpPort;
    c.rtcpPort = channel.rtcpPort;
    c.dtmfPayload = channel.dtmfPayload;
    c.ipAddr = textOf(channel.ipAddr);
    c.srtpKey = textOf(channel.srtpKey);
    c.rtcpFb = textOf(channel.rtcp_fb);
    return c;
}

template <class Codec, class List> std::vector<Codec> copyOf(const List& list)
{
    std::vector<Codec> codecs;
    for (const auto it = list.begin(); it.hasData(); ++it)
        codecs.push_back(*it);
    return codecs;
}

AudioStreamCopy copyOf(const QxsAudioStream& stream)
{
    AudioStreamCopy a;
    a.send = copyOf(stream.channelSend);
    a.receive = copyOf(stream.channelReceive);
    a.rtpKeepAliveTime = stream.rtpKeepLiveTime;
    a.localCodec = stream.localCodec;
    a.remoteCodec = stream.remoteCodec;
    a.localCodecs = copyOf<QxsAudioCodec>(stream.listLocalCodec);
    a.remoteCodecs = copyOf<QxsAudioCodec>(stream.listRemoteCodec);
    a.state = stream.eState;
    return a;
}

VideoStreamCopy copyOf(const QxsVideoStream& stream)
{
    VideoStreamCopy v;
    v.send = copyOf(stream.channelSend);
    v.receive = copyOf(stream.channelReceive);
    v.sendHeld = stream.sendHeld;
    v.rtpKeepAliveTime = stream.rtpKeepLiveTime;
    v.privateCapset = textOf(stream.privateCapset);
    v.localCodec = stream.localCodec;
    v.remoteCodec = stream.remoteCodec;
    v.localCodecs = copyOf<QxsVideoCodec>(stream.listLocalCodec);
    v.remoteCodecs = copyOf<QxsVideoCodec>(stream.listRemoteCodec);
    v.state = stream.eState;
    return v;
}

std::optional<CallAccountCopy> copyOf(const dataQxsAccount* pAccount)
{
    if (pAccount == nullptr)
        return std::nullopt;
    CallAccountCopy a;
    a.id = pAccount->m_idAccount;
    a.protocol = pAccount->m_eProtocol;
    a.usable = pAccount->usable();
    a.server = textOf(pAccount->m_strServer);
    return a;
}

CallCopy copyOf(const dataQxsCall& call)
{
    CallCopy c;
    c.idCall = call.m_idCall;
    c.status = call.m_eCallStatus;
    c.protocol = call.getProtocol();
    c.incoming = call.m_bIncomingCall;
    c.established = call.m_bCallEstablished;
    c.fromConference = call.m_bCallFromConference;
    c.inBurst = call.m_bInBurst;
    c.farMute = call.m_bFarMute;
    c.remoteHold = call.m_bRemoteHold;
    c.encrypted = call.isCallEncrypt();
    c.idTransferredCall = call.m_idTransferredCall;
    c.timeBorn = call.m_timeBornTick;
    c.userName = textOf(call.m_strUserName);
    c.displayName = textOf(call.m_strDisplayName);
    c.userAgent = textOf(call.m_strUserAgent);
    c.voipName = textOf(call.m_strVoipName);
    c.serverName = textOf(call.m_strServerName);
    c.extNumber = textOf(call.m_strExtNumber);
    c.account = copyOf(call.m_pAccount.data());
    c.audio = copyOf(call.m_streamAudio);
    c.video = copyOf(call.m_streamVideo);
    c.share = copyOf(call.m_streamShare);
    return c;
}
} // namespace

std::optional<CallCopy> callOf(int idCall)
{
    TalkAutoLock lock;
    const dataQxsCall* pCall = QxsCallHelper::findCall(idCall);
    if (pCall == nullptr)
        return std::nullopt;
    return copyOf(*pCall);
}

std::optional<CallCopy> passedCallOf(int idCall)
{
    TalkAutoLock lock;
    const dataQxsCall* pCall = QxsCallHelper::findPassedCall(idCall);
    if (pCall == nullptr)
        return std::nullopt;
    return copyOf(*pCall);
}

int firstCallId()
{
    TalkAutoLock lock;
    const auto calls = tk_snapCalls();
    return calls.empty() ? -1 : calls.front()->m_idCall;
}

void setStreamState(int idCall, Stream eStream, MediaStreamStateE eState)
{
    TalkAutoLock lock;
    dataQxsCall* pCall = QxsCallHelper::findCall(idCall);
    if (pCall == nullptr)
        return;
    switch (eStream)
    {
    case Stream::Audio: pCall->m_streamAudio.eState = eState; break;
    case Stream::Video: pCall->m_streamVideo.eState = eState; break;
    case Stream::Share: pCall->m_streamShare.eState = eState; break;
    }
}

bool sendSignalledDtmf(int idCall, char cKey)
{
    TalkAutoLock lock;
    dataQxsCall* pCall = QxsCallHelper::findCall(idCall);
    if (pCall == nullptr || pCall->m_pAccount.data() == nullptr)
        return false;
    pCall->sendDTMF(cKey);
    return true;
}

std::optional<AccountCopy> accountOf(Account eAccount)
{
    TalkAutoLock lock;
    const dataQxsAccount* pAccount = nullptr;
    switch (eAccount)
    {
    case Account::Sip: pAccount = tk_getSipAccount(); break;
    case Account::H323: pAccount = tk_getH323Account(); break;
    case Account::Cloud: pAccount = tk_getCloudAccount(); break;
    }
    if (pAccount == nullptr)
        return std::nullopt;
    AccountCopy a;
    a.regState = pAccount->m_eRegState;
    a.failReason = pAccount->m_nFailReason;
    a.failDetail = textOf(pAccount->m_strFailDetail);
    return a;
}

} // namespace talk
