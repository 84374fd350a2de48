// What the core's bridge and LogicService thread call of AudioD
// (LogicNeighbours.h): the audio media functions over the command client,
// and the audio half of the stream start: a talking call's audio stream
// record built from the call record and started on AudioD.
#include "AudioNeighbours.h"
#include "MediaCommandClient.h"

#include "QxsTalkApi.h"
#include "TalkCalls.h"
#include "ZIZRegistryHandle.h"
#include "zizTrace.h"

namespace
{
const char* const kTag = "I:MediaAdapter";

chReferenceStringT<char> textOf(const std::string& str)
{
    return chReferenceStringT<char>(str.c_str());
}

const char* audioCodecName(const QxsAudioCodec& codec)
{
    switch (codec.codecType)
    {
    case VOIP_AC_PCMU: return "G.711U";
    case VOIP_AC_PCMA: return "G.711A";
    case VOIP_AC_G722: return "G.722";
    case VOIP_AC_G722_1: return codec.sampleRate == 32000 ? "G.722.1C" : "G.722.1";
    case VOIP_AC_G722_1C: return "G.722.1C";
    case VOIP_AC_AACLC: return "AAC-LC";
    default: return "Unknow";
    }
}

media::CodecInfo toMediaAudioCodecInfo(const QxsAudioCodec& codec)
{
    media::CodecInfo info;
    info.m_strName = chReferenceStringT<char>(audioCodecName(codec));
    info.m_nPayload = codec.payload;
    info.m_nSampleRate = codec.sampleRate;
    info.m_nBitRate = codec.bandwidth;
    return info;
}

// The call's audio stream record, from TalkD's copy of the call.
media::AudioInfo toAudioInfo(int idCall)
{
    media::AudioInfo info;
    const std::optional<talk::CallCopy> call = talk::callOf(idCall);
    if (!call)
    {
        zizModuleTrace(4, "W:MediaAdapter", "toAudioInfo call[%d] is null", idCall);
        return info;
    }
    const talk::AudioStreamCopy& stream = call->audio;
    info.socket.m_strLocalIp = textOf(stream.send.ipAddr);
    info.socket.m_nLocalRtpPort = stream.send.rtpPort;
    info.socket.m_nLocalRtcpPort = stream.send.rtcpPort;
    info.socket.m_strRemoteIP = textOf(stream.receive.ipAddr);
    info.socket.m_nRemoteRtpPort = stream.receive.rtpPort;
    info.socket.m_nRemoteRtcpPort = stream.receive.rtcpPort;
    info.m_strSrtpParamEnc = textOf(stream.send.srtpKey);
    info.m_strSrtpParamDec = textOf(stream.receive.srtpKey);
    info.m_payloadEncDtmf = static_cast<uint8_t>(stream.receive.dtmfPayload);
    info.m_payloadDecDtmf = static_cast<uint8_t>(stream.send.dtmfPayload);
    // Held by the far end (sendonly, inactive): we only listen.
    info.m_nSendHeld = call->remoteHold ? 1 : 0;
    info.m_codecEnc = toMediaAudioCodecInfo(stream.localCodec);
    info.m_codecDec = toMediaAudioCodecInfo(stream.remoteCodec);
    for (const QxsAudioCodec& codec : stream.localCodecs)
        if (codec.codecType != VOIP_AC_UNKNOWN)
            *info.m_listAvalidCodecs.alloc_push_back() = toMediaAudioCodecInfo(codec);
    for (const QxsAudioCodec& codec : stream.remoteCodecs)
        if (codec.codecType != VOIP_AC_UNKNOWN)
            *info.m_listAvalidCodecs.alloc_push_back() = toMediaAudioCodecInfo(codec);
    chRegKey keyH460("account_h323.ini", "h460", "enable");
    if (keyH460.GetIntValue(0) == 1)
    {
        char text[32];
        snprintf(text, sizeof text, "%d:%d", 127, stream.rtpKeepAliveTime * 1000);
        info.m_strH460Param = chReferenceStringT<char>(text);
    }
    // The trace form leaves the crypto texts out.
    zizModuleTrace(7, "D:MediaAdapter", chConstStringT<char>(media::audioInfoTraceText(info, "audio").c_str()));
    return info;
}

void setAudioState(int idCall, MediaStreamStateE eState)
{
    talk::setStreamState(idCall, talk::Stream::Audio, eState);
}
} // namespace

bool audioStartMediaStream(int idCall, bool bVideoOnly)
{
    bool bAudio = false;
    {
        const std::optional<talk::CallCopy> call = talk::callOf(idCall);
        if (!call)
        {
            zizModuleTrace(4, "W:MediaAdapter", "audioStartMediaStream call[%d] is null", idCall);
            return false;
        }
        bAudio = call->isTalking() && call->supportsAudio() && !bVideoOnly;
        zizModuleTrace(6, kTag, "StartMediaStream begin: callId[%d], AudioState[%d], bSupportAudio[%d]",
                       idCall, int(call->audio.state), int(bAudio));
    }
    if (bAudio)
    {
        mediaStopAudioStream(idCall);
        const media::AudioInfo info = toAudioInfo(idCall);
        if (const media::StartResult result = mediaStartAudioStream(idCall, info);
            result == media::StartResult::Ok)
            setAudioState(idCall, MSS_OPENED);
        else
        {
            zizModuleTrace(6, kTag, "mediaStartAudioStream failed,hangup call, callid:%d", idCall);
            tk_hangupCallMediaFailed(idCall, result == media::StartResult::NoEncryption);
        }
    }
    zizModuleTrace(6, kTag, "StartMediaStream end: callId[%d]", idCall);
    return true;
}

void UpdateCodecList(int idCall)
{
    if (!talk::callOf(idCall))
    {
        zizModuleTrace(4, "W:MediaAdapter", "UpdateCodecList call[%d] is null", idCall);
        return;
    }
    mediaUpdateCodecList(idCall, toAudioInfo(idCall));
}

void audioDestroySession(int idCall)
{
    mediaStopAudioStream(idCall);
}

bool mediaSetAudioMute(bool bMute)
{
    vmdSetAudioMute(bMute);
    return true;
}
bool mediaSetVolumn(int nVolume)
{
    vmdSetVolumn(nVolume);
    return true;
}
int mediaGetVolumn()
{
    return vmdGetVolumn();
}
bool mediaSetAudioMode(int nMode)
{
    vmdSetAudioMode(nMode);
    return true;
}
bool mediaStartRingPlay(const chConstStringT<char>& strPath, bool bRepeat)
{
    return vmdStartRingPlay(strPath, bRepeat);
}
bool mediaStopRingPlay()
{
    vmdStopRingPlay();
    return true;
}
bool mediaPlayDTMFTone(char cKey)
{
    return vmdPlayDTMFKey(cKey);
}
bool mediaSendDTMFKey(int idCall, char cKey, bool bRfc2833)
{
    return vmdSendDTMFKey(idCall, cKey, bRfc2833);
}
int mediaGetAudioReceiveIdle(int idCall)
{
    return vmdGetAudioReceiveIdle(idCall);
}
bool mediaSetAudioRunningStatus(bool bRunning)
{
    vmdSetAudioRunningStatus(bRunning);
    return true;
}

namespace
{
bool deviceList(msgResult result, AudioDeviceNameList& list)
{
    media::AudioDeviceNameList names;
    if (mediaReadAnswer(result, names))
    {
        mediaNameList all;
        names.getDeviceNameList(all);
        for (const std::string& name : all)
            list.addDeviceName(chConstStringT<char>(name.c_str()));
    }
    return true;
}
bool deviceName(msgResult result, chReferenceStringT<char>& strName)
{
    chReferenceStringT<char> str;
    if (mediaReadAnswer(result, str))
        strName = str;
    return true;
}
} // namespace

bool mediaGetAudioInputDeviceList(AudioDeviceNameList& list)
{
    return deviceList(vmdGetAudioInputDeviceList(), list);
}
bool mediaGetAudioOutputDeviceList(AudioDeviceNameList& list)
{
    return deviceList(vmdGetAudioOutputDeviceList(), list);
}
bool mediaSetAudioInputDevice(const chConstStringT<char>& strName)
{
    return vmdSetAudioInputDevice(strName);
}
bool mediaSetAudioOutputDevice(const chConstStringT<char>& strName)
{
    return vmdSetAudioOutputDevice(strName);
}
bool mediaGetAudioInputDeviceName(chReferenceStringT<char>& strName)
{
    return deviceName(vmdGetAudioInputDeviceName(), strName);
}
bool mediaGetAudioOutputDeviceName(chReferenceStringT<char>& strName)
{
    return deviceName(vmdGetAudioOutputDeviceName(), strName);
}
bool mediaStartAudioInputRecord()
{
    return vmdStartAudioInputRecord();
}
bool mediaStopAudioInputRecord()
{
    vmdStopAudioInputRecord();
    return true;
}
int mediaGetAudioInputDeviceVol()
{
    return vmdGetAudioInputDeviceVol();
}
int mediaGetAudioOutputDeviceVol()
{
    return vmdGetAudioOutputDeviceVol();
}

void audioGetSessionStatistics(int idCall, SessionInfo& info)
{
    media::SessionInfo session;
    if (mediaReadAnswer(vmdGetAudioSessionStatistics(idCall), session))
    {
        for (int i : {int(media::SessionInfo::AUDIO_SEND), int(media::SessionInfo::AUDIO_RECV)})
        {
            const media::StreamInfo& from = session.m_stream[i];
            statisticsStream& to = info.stream[i];
            to.strCodecName = from.m_strCodecName.c_str();
            to.nBitRate = from.m_nBandwidth;
            to.nRate = from.m_nRate;
            to.nResolution = int(from.m_dwResolution);
            to.nLossPercent = int(from.m_nLostPercent);
            to.nTotalLost = int(from.m_nTotalLost);
            to.nJitter = int(from.m_nJitter);
        }
    }
}
