#include "MediaAdapter.h"

#include <cstdio>

#include "DeviceCompatible.h"
#include "VideoCodecNames.h"
#include "ZIZRegistryApi.h"
#include "TalkCalls.h"
#include "mediasdk/MediaSdk.h"
#include "zizTrace.h"

#define MEDIA_I "I:MediaAdapter"
#define MEDIA_W "W:MediaAdapter"
#define MEDIA_D "D:MediaAdapter"

namespace
{
constexpr unsigned int k720p = packVideoSize(1280, 720);
constexpr int kSipProtocol = 2;

template <class Stream> void fillSocket(media::SocketInfo& s, const Stream& stream)
{
    s.m_strLocalIp = stream.send.ipAddr.c_str();
    s.m_nLocalRtpPort = stream.send.rtpPort;
    s.m_nLocalRtcpPort = stream.send.rtcpPort;
    s.m_strRemoteIP = stream.receive.ipAddr.c_str();
    s.m_nRemoteRtpPort = stream.receive.rtpPort;
    s.m_nRemoteRtcpPort = stream.receive.rtcpPort;
}

bool h460Enabled()
{
    return zizGetRegistryInt("account_h323.ini", "h460", "enable", 0) == 1;
}

chReferenceStringT<char> keepAliveText(int seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d:%d", 127, seconds * 1000);
    return chReferenceStringT<char>(text);
}

bool isSip(const talk::CallCopy& call)
{
    return call.account && call.account->protocol == kSipProtocol;
}

VideoResolutionResultParam negotiate(const QxsVideoCodec& codec, bool video)
{
    std::vector<VideoResolutionResultParam> choice;
    fetchVideoResolution(negotiationRequestOf(codec), choice, video);
    return choice.back();
}

void traceRecord(const chXmlElement& e)
{
    zizModuleTrace(7, MEDIA_D, "%s", e.ExportToText(true).c_str());
}
} // namespace

namespace videod
{
media::VideoInfo toVideoInfo(const talk::CallCopy& call)
{
    media::VideoInfo v;
    const talk::VideoStreamCopy& s = call.video;
    fillSocket(v.socket, s);
    v.m_strSrtpParamEnc = s.send.srtpKey.c_str();
    v.m_strSrtpParamDec = s.receive.srtpKey.c_str();
    v.m_strRtcpParamDec = s.receive.rtcpFb.c_str();
    v.m_strPrivateCapset = s.privateCapset.c_str();
    // Agreed recvonly or inactive (the far end holds): the picture only comes in.
    v.m_nSendHeld = s.sendHeld ? 1 : 0;

    toMediaVideoCodecInfo(s.remoteCodec, v.m_codecDec);
    zizModuleTrace(6, MEDIA_I, "video dec:%s,payload:%d,rate:%d,bitrate:%d", v.m_codecDec.m_strName.c_str(),
                   v.m_codecDec.m_nPayload, v.m_codecDec.m_nSampleRate, v.m_codecDec.m_nBitRate);
    for (const QxsVideoCodec& codec : s.remoteCodecs)
        toMediaVideoCodecInfo(codec, *v.m_listAvalidDecCodecs.alloc_push_back());
    toMediaVideoCodecInfo(s.localCodec, v.m_codecEnc);
    zizModuleTrace(6, MEDIA_I, "video enc:%s,payload:%d,rate:%d,bitrate:%d", v.m_codecEnc.m_strName.c_str(),
                   v.m_codecEnc.m_nPayload, v.m_codecEnc.m_nSampleRate, v.m_codecEnc.m_nBitRate);
    for (const QxsVideoCodec& codec : s.localCodecs)
        toMediaVideoCodecInfo(codec, *v.m_listAvalidEncCodecs.alloc_push_back());

    // The encoder: the negotiated pair, at most 1280x720 and 30 frames per second.
    const VideoResolutionResultParam enc = negotiate(s.localCodec, true);
    v.m_codecEnc.m_dwVideoSize = k720p;
    v.m_codecEnc.m_nSampleRate = 30;
    if (enc.m_videoSize <= k720p)
    {
        v.m_codecEnc.m_dwVideoSize = enc.m_videoSize;
        v.m_codecEnc.m_nSampleRate = static_cast<int>(enc.m_frameRate > 30 ? 30 : enc.m_frameRate);
    }
    if (v.m_codecEnc.m_nBitRate == 0)
    {
        const int kbit = zizGetRegistryInt("/config/user.ini", "AdvanceCall", "iIncomingBandwidth", 0);
        v.m_codecEnc.m_nBitRate = kbit > 0 ? kbit * 1000 : 768000;
        zizModuleTrace(6, MEDIA_I, "enc bitrate == 0, use downlink bandwidth %d", v.m_codecEnc.m_nBitRate);
    }
    // The decoder: what the peer may send, uncapped.
    const VideoResolutionResultParam dec = negotiate(s.remoteCodec, true);
    v.m_codecDec.m_dwVideoSize = dec.m_videoSize;
    v.m_codecDec.m_nSampleRate = static_cast<int>(dec.m_frameRate);

    zizModuleTrace(6, MEDIA_I, "video.m_strRtcpParamDec:%s", v.m_strRtcpParamDec.c_str());
    if (v.m_strRtcpParamDec.length() == 0 && call.userAgent.length() > 1)
    {
        const CompatDeviceArg arg = GetCompatDeviceArgByUserAgent(isSip(call), call.userAgent.c_str());
        zizModuleTrace(6, MEDIA_I, "devArg.device_name%s,devArg.keyframe_content=%s", arg.device_name.c_str(),
                       arg.keyframe_content.c_str());
        if (arg.device_name.length() > 0 && arg.keyframe_content.length() > 0)
            v.m_strRtcpParamDec = arg.keyframe_content;
    }
    if (v.m_strRtcpParamDec.length() == 0)
        v.m_strRtcpParamDec = "external";
    if (h460Enabled())
    {
        zizModuleTrace(6, MEDIA_I, "%s,460enable keepliveTime:%d", "toVideoInfo", s.rtpKeepAliveTime);
        if (s.rtpKeepAliveTime > 0)
            v.m_strH460Param = keepAliveText(s.rtpKeepAliveTime);
    }
    traceRecord(Object2Soap(v, nullptr, "video"));
    return v;
}

media::AudioInfo toAudioInfo(const talk::CallCopy& call)
{
    media::AudioInfo a;
    const talk::AudioStreamCopy& s = call.audio;
    fillSocket(a.socket, s);
    a.m_strSrtpParamEnc = s.send.srtpKey.c_str();
    a.m_strSrtpParamDec = s.receive.srtpKey.c_str();
    a.m_payloadEncDtmf = s.receive.dtmfPayload;
    a.m_payloadDecDtmf = s.send.dtmfPayload;
    // Held by the far end (sendonly, inactive): we only listen.
    a.m_nSendHeld = call.remoteHold ? 1 : 0;
    toMediaAudioCodecInfo(s.localCodec, a.m_codecEnc);
    for (const QxsAudioCodec& codec : s.localCodecs)
        if (codec.codecType != 0)
            toMediaAudioCodecInfo(codec, *a.m_listAvalidCodecs.alloc_push_back());
    toMediaAudioCodecInfo(s.remoteCodec, a.m_codecDec);
    for (const QxsAudioCodec& codec : s.remoteCodecs)
        if (codec.codecType != 0)
            toMediaAudioCodecInfo(codec, *a.m_listAvalidCodecs.alloc_push_back());
    if (a.m_strPrivateCapset.length() == 0 && call.userAgent.length() > 1)
    {
        const CompatDeviceArg arg = GetCompatDeviceArgByUserAgent(isSip(call), call.userAgent.c_str());
        zizModuleTrace(6, MEDIA_I, "device_name:%s,audioByteOrder:%s", arg.device_name.c_str(),
                       arg.audioByteOrder.c_str());
        if (arg.device_name.length() > 0 && arg.audioByteOrder.length() > 0)
            a.m_strPrivateCapset = arg.audioByteOrder;
    }
    if (h460Enabled())
    {
        zizModuleTrace(6, MEDIA_I, "%s,460enable keepliveTime:%d", "toAudioInfo", s.rtpKeepAliveTime);
        if (s.rtpKeepAliveTime > 0)
            a.m_strH460Param = keepAliveText(s.rtpKeepAliveTime);
    }
    traceRecord(Object2Soap(a, nullptr, "audio"));
    return a;
}

media::ShareInfo toShareInfo(const talk::CallCopy& call, bool bAsSender)
{
    media::ShareInfo info;
    const talk::VideoStreamCopy& s = call.share;
    fillSocket(info.socket, s);
    info.m_strSrtpParam = bAsSender ? s.send.srtpKey.c_str() : s.receive.srtpKey.c_str();
    info.m_strSrtpParamOther = bAsSender ? s.receive.srtpKey.c_str() : s.send.srtpKey.c_str();
    info.m_strRtcpParamDec = s.send.rtcpFb.length() == 0 || s.receive.rtcpFb.length() == 0
                                 ? "external"
                                 : (bAsSender ? s.send.rtcpFb.c_str() : s.receive.rtcpFb.c_str());
    info.m_strPrivateCapset = s.privateCapset.c_str();
    // The receiver decodes the peer's codec; the call record keeps its own.
    const QxsVideoCodec& codec = !bAsSender && s.remoteCodec.codecType != 0 ? s.remoteCodec : s.localCodec;
    if (codec.codecType == 0)
    {
        zizModuleTrace(4, MEDIA_W, "bAsSender:%d,codec unknown", bAsSender);
        return info;
    }
    toMediaVideoCodecInfo(codec, info.m_codecCodec);
    const VideoResolutionResultParam pair = negotiate(codec, false);
    info.m_codecCodec.m_nSampleRate = static_cast<int>(pair.m_frameRate);
    info.m_codecCodec.m_dwVideoSize = pair.m_videoSize;
    zizModuleTrace(6, MEDIA_I, "bAsSender:[%d], shareSize:%dx%d", bAsSender, pair.m_videoSize >> 16,
                   pair.m_videoSize & 0xffff);
    const bool remoteList = !bAsSender && !s.remoteCodecs.empty();
    for (const QxsVideoCodec& entry : remoteList ? s.remoteCodecs : s.localCodecs)
        toMediaVideoCodecInfo(entry, *info.m_listAvalidCodecs.alloc_push_back());
    if (h460Enabled() && s.rtpKeepAliveTime > 0)
        info.m_strH460Param = keepAliveText(s.rtpKeepAliveTime);
    if (zizGetRegistryInt("/config/system.ini", "Voip", "IntelligentPenetrationEnable", 0) == 1)
    {
        info.m_strH460Param = keepAliveText(20);
        zizModuleTrace(6, MEDIA_I, "%s,Open Intelligent Penetration keepliveTime:%d", "toShareInfo", 20);
    }
    traceRecord(Object2Soap(info, nullptr, "share"));
    return info;
}

media::VideoInfo toVideoInfo(int callId)
{
    const std::optional<talk::CallCopy> call = talk::callOf(callId);
    if (!call || !call->supportsVideo())
    {
        zizModuleTrace(4, MEDIA_W, "toVideoInfo: call %d has no video", callId);
        return media::VideoInfo();
    }
    return toVideoInfo(*call);
}

media::AudioInfo toAudioInfo(int callId)
{
    const std::optional<talk::CallCopy> call = talk::callOf(callId);
    if (!call)
    {
        zizModuleTrace(4, MEDIA_W, "toAudioInfo: call %d is null", callId);
        return media::AudioInfo();
    }
    return toAudioInfo(*call);
}

media::ShareInfo toShareInfo(int callId, bool bAsSender)
{
    const std::optional<talk::CallCopy> call = talk::callOf(callId);
    if (!call || !call->supportsShare())
    {
        zizModuleTrace(4, MEDIA_W, "toShareInfo: call %d has no content stream", callId);
        return media::ShareInfo();
    }
    return toShareInfo(*call, bAsSender);
}

void getCameraDeviceNameList(chObjList_reference<chReferenceStringT<char>>& names)
{
    static CameraDeviceName devices[64];
    int count = 0;
    if (IVideoDeviceAccess::EnumCameraDevices(devices, 64, count) != 0)
        return;
    for (int i = 0; i < count && i < 64; ++i)
        names.push_back(chReferenceStringT<char>(devices[i].m_szName));
}
} // namespace videod
