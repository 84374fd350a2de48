// Codec tables and the conversion of the stacks' codec records.
#include "_QxsMediaRecords.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <arpa/inet.h>

#include <vector>

#include "ZIZRegistryApi.h"
#include "sip_params.h"
#include "zizTrace.h"

namespace
{
const char* const kModule = "TalkD/_QxsMediaRecords";

struct sip_codec_name
{
    int32_t nCode;
    const char* lpszName;
};

const sip_codec_name s_arrAudioCodecs[] = {{VOIP_AC_PCMU, "PCMU"},     {VOIP_AC_PCMA, "PCMA"},  {VOIP_AC_G722, "G722"},
                                           {VOIP_AC_G722_1, "G7221"},  {VOIP_AC_G722_1C, "G7221C"},
                                           {VOIP_AC_G723, "G723"},     {VOIP_AC_AACLC, "AAC_LC"}, {0, ""}};
const sip_codec_name s_arrVideoCodecs[] = {{VOIP_VC_H263, "H263"}, {VOIP_VC_H264, "H264"}, {VOIP_VC_TARNVIK_FPR, "DA-ZOR"}, {0, ""}};

int lookup(const sip_codec_name* pTable, const chConstStringT<char>& strName, const char* lpszWarning)
{
    const std::string name(strName.c_ptr(), strName.length());
    for (const sip_codec_name* p = pTable; p->lpszName[0] != 0; ++p)
        if (strcasecmp(p->lpszName, name.c_str()) == 0)
            return p->nCode;
    if (!name.empty())
        zizModuleTrace(4, "W:TalkD", lpszWarning, name.c_str());
    return 0;
}

// A name field of a stack record, bounded by its width.
chConstStringT<char> nameOf(const char (&sz)[32])
{
    return chConstStringT<char>(sz, (int)strnlen(sz, sizeof(sz)));
}

// extVideoParam: 3, 2, 1, 4 the H.263 SQCIF, QCIF, CIF and 4CIF intervals.
void setH263Params(QxsVideoCodec& dst, int nSqcif, int nQcif, int nCif, int nCif4)
{
    dst.extVideoParam[3] = nSqcif;
    dst.extVideoParam[2] = nQcif;
    dst.extVideoParam[1] = nCif;
    dst.extVideoParam[4] = nCif4;
}

struct h264Params
{
    int nProfile, nIop, nLevel, nPackMode, nMaxMbps, nMaxFs, nMaxCpb, nMaxDpb, nMaxBr;
};

void setH264Params(QxsVideoCodec& dst, const h264Params& p)
{
    dst.extVideoParam[5] = p.nProfile;
    dst.extVideoParam[7] = p.nIop;
    dst.extVideoParam[6] = p.nLevel;
    dst.extVideoParam[15] = p.nPackMode;
    dst.extVideoParam[8] = p.nMaxMbps;
    dst.extVideoParam[9] = p.nMaxFs;
    dst.extVideoParam[11] = p.nMaxCpb;
    dst.extVideoParam[10] = p.nMaxDpb;
    dst.extVideoParam[12] = p.nMaxBr;
}

void fillVideoParams(const sip_codec_t& src, int nCode, QxsVideoCodec& dst, const char* lpszWarning)
{
    const auto& v = src.ext_param.video;
    if (nCode == VOIP_VC_H263 && v.video_codec_type == SIP_VIDEO_TYPE_H263)
        setH263Params(dst, v.h263.sqcif, v.h263.qcif, v.h263.cif, v.h263.cif4);
    else if (nCode == VOIP_VC_H264 && v.video_codec_type == SIP_VIDEO_TYPE_H264)
        setH264Params(dst, {v.h264.profile_idc, v.h264.profile_iop, v.h264.level_idc, v.h264.packetization_mode,
                            (int)v.h264.max_mbps, (int)v.h264.max_fs, (int)v.h264.max_cpb, (int)v.h264.max_dpb,
                            (int)v.h264.max_br});
    else if (v.video_codec_type != SIP_VIDEO_TYPE_NONE)
        zizWarningMessage(kModule, __LINE__, "%s", lpszWarning);
}

// A fixed text field of a stack record; it need not end in a zero byte.
template <size_t N> std::string boundedText(const char (&sz)[N])
{
    return std::string(sz, strnlen(sz, N));
}

std::string capabilityText(const sip_codec_t& src)
{
    return boundedText(src.ext_param.priv);
}

void fillH323VideoParams(const h323_codec_t& src, int nCode, QxsVideoCodec& dst)
{
    const h323_video_param_t& v = src.ext_param.video_param;
    if (nCode == VOIP_VC_H263 && v.video_codec_type == H323_VIDEO_CODEC_TYPE_H263)
        setH263Params(dst, v.h263.sqcif_mpi, v.h263.qcif_mpi, v.h263.cif_mpi, v.h263.cif4_mpi);
    else if (nCode == VOIP_VC_H264 && v.video_codec_type == H323_VIDEO_CODEC_TYPE_H264)
        setH264Params(dst, {v.h264.profile, v.h264.reserved, v.h264.level_id, v.h264.pack_mode, (int)v.h264.max_mbps,
                            (int)v.h264.max_fs, (int)v.h264.max_cpb, (int)v.h264.max_dpb, (int)v.h264.max_br});
    else if (v.video_codec_type != H323_VIDEO_CODEC_TYPE_NONE)
        zizWarningMessage(kModule, __LINE__, "%s",
                          "src.codec.ext_param.video_param.video_codec_type == H323_VIDEO_CODEC_TYPE_NONE");
}

// The address form of a channel: the RTP IPv4 address, both ports from
// network order; a channel with an RTP port carries data.
void setChannelAddress(dataChannel& dst, const void* pIpv4, uint16_t uRtpPort, uint16_t uRtcpPort)
{
    char szAddr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, pIpv4, szAddr, sizeof(szAddr));
    dst.ipAddr = chConstStringT<char>(szAddr);
    dst.rtpPort = ntohs(uRtpPort);
    dst.rtcpPort = ntohs(uRtcpPort);
    dst.hasData = dst.rtpPort != 0;
}

// What the full form adds to the address form.
void setChannelExtras(dataChannel& dst, const std::string& strKey, const std::string& strFeedback, uint8_t uDtmf)
{
    dst.srtpKey = chConstStringT<char>(strKey.c_str());
    dst.rtcp_fb = chConstStringT<char>(strFeedback.c_str());
    dst.dtmfPayload = static_cast<int8_t>(uDtmf);
}

// The whole channel when its codec is known, else only address and ports.
template <class Media>
void fetchChannel(bool bCodecKnown, const Media& src, dataChannel& dst, void (*fnFull)(const Media&, dataChannel&),
                  void (*fnAddress)(const Media&, dataChannel&))
{
    (bCodecKnown ? fnFull : fnAddress)(src, dst);
}
} // namespace

int voipCodecName2AudioCodecE(const chConstStringT<char>& strName)
{
    return lookup(s_arrAudioCodecs, strName, "Unknow voip audio codec:%s");
}

int voipCodecName2VideoCodecE(const chConstStringT<char>& strName)
{
    return lookup(s_arrVideoCodecs, strName, "Unknow voip video codec:%s");
}

QxsAudioCodec* fetchQxsAudioCodecFrom_sip_codec_t(const sip_codec_t& src, audioCodecList& list)
{
    const int nCode = voipCodecName2AudioCodecE(nameOf(src.codec_name));
    if (nCode == 0)
        return nullptr;
    QxsAudioCodec* p = list.alloc_push_back();
    p->codecType = nCode;
    p->payload = src.payload;
    p->sampleRate = src.clock_rate;
    p->bandwidth = src.ext_param.audio.bitrate;
    return p;
}

QxsVideoCodec* fetchQxsVideoCodecFrom_sip_codec_t(const sip_codec_t& src, videoCodecList& list)
{
    const int nCode = voipCodecName2VideoCodecE(nameOf(src.codec_name));
    if (nCode == 0)
        return nullptr;
    QxsVideoCodec* p = list.alloc_push_back();
    p->codecType = nCode;
    p->payload = src.payload;
    p->sampleRate = src.clock_rate;
    p->bandwidth = 0;
    fillVideoParams(src, nCode, *p, "src.ext_param.video.video_codec_type == SIP_VIDEO_TYPE_NONE");
    return p;
}

void fetchQxsAudioStreamFrom_sip_codec_array_t(const _sip_codec_array& src, QxsAudioStream& stream)
{
    stream.listLocalCodec.clear();
    stream.listRemoteCodec.clear();
    const int nCount = std::min<int>(src.count, 8);
    for (int i = 0; i < nCount; ++i)
    {
        fetchQxsAudioCodecFrom_sip_codec_t(src.remote[i], stream.listLocalCodec);
        fetchQxsAudioCodecFrom_sip_codec_t(src.local[i], stream.listRemoteCodec);
    }
}

void fetchQxsVideoStreamFrom_sip_codec_array_t(const _sip_codec_array& src, QxsVideoStream& stream)
{
    stream.listLocalCodec.clear();
    stream.listRemoteCodec.clear();
    const int nCount = std::min<int>(src.count, 8);
    for (int i = 0; i < nCount; ++i)
    {
        // The private codec carries no picture: it is no codec to decode.
        if (voipCodecName2VideoCodecE(nameOf(src.local[i].codec_name)) != VOIP_VC_TARNVIK_FPR)
            fetchQxsVideoCodecFrom_sip_codec_t(src.local[i], stream.listRemoteCodec);
        if (voipCodecName2VideoCodecE(nameOf(src.remote[i].codec_name)) == VOIP_VC_TARNVIK_FPR)
            stream.privateCapset = chConstStringT<char>(capabilityText(src.remote[i]).c_str());
        else
            fetchQxsVideoCodecFrom_sip_codec_t(src.remote[i], stream.listLocalCodec);
    }
}

void fetchDataQxsCallFrom_sip_media_codec_array_t(const void* pData, int nSize, dataQxsCall& call)
{
    if (pData == nullptr || nSize < 4)
        return;
    uint32_t uCount = 0;
    memcpy(&uCount, pData, 4);
    const uint32_t uFits = (uint32_t)(nSize - 4) / SIP_CODEC_ARRAY_BYTES;
    uCount = std::min<uint32_t>({uCount, uFits, (uint32_t)SIP_CODEC_ARRAYS_MAX});
    for (uint32_t i = 0; i < uCount; ++i)
    {
        _sip_codec_array array;
        memcpy(&array, static_cast<const char*>(pData) + 4 + i * SIP_CODEC_ARRAY_BYTES, sizeof(array));
        switch (array.channel_type)
        {
        case 1:
            fetchQxsAudioStreamFrom_sip_codec_array_t(array, call.m_streamAudio);
            break;
        case 2:
            fetchQxsVideoStreamFrom_sip_codec_array_t(array, call.m_streamVideo);
            break;
        case 3:
            fetchQxsVideoStreamFrom_sip_codec_array_t(array, call.m_streamShare);
            break;
        default:
            zizModuleTrace(4, "W:TalkD", "Unknow sip_codec_array_t.channel_type = %d", array.channel_type);
        }
    }
}

bool fetchQxsAudioCodecFrom_sip_media_t(const sip_media_t& src, QxsAudioCodec& dst)
{
    const int nCode = voipCodecName2AudioCodecE(nameOf(src.codec.codec_name));
    if (nCode == 0)
        return false;
    dst.codecType = nCode;
    dst.payload = src.codec.payload;
    dst.sampleRate = src.codec.clock_rate;
    dst.bandwidth = src.codec.ext_param.audio.bitrate;
    dst.ptime = src.ptime;
    return true;
}

bool fetchQxsVideoCodecFrom_sip_media_t(const sip_media_t& src, QxsVideoCodec& dst)
{
    const int nCode = voipCodecName2VideoCodecE(nameOf(src.codec.codec_name));
    if (nCode == 0)
        return false;
    dst.codecType = nCode;
    dst.payload = src.codec.payload;
    dst.sampleRate = src.codec.clock_rate;
    dst.bandwidth = src.bandwidth;
    fillVideoParams(src.codec, nCode, dst, "srcCodec.ext_param.video.video_codec_type == SIP_VIDEO_TYPE_NONE");
    return true;
}

void fetchAddrChannelFrom_sip_media_t(const sip_media_t& src, dataChannel& dst)
{
    setChannelAddress(dst, src.rtp_ipv4, src.rtp_port, src.rtcp_port);
}

void fetchDataChannelFrom_sip_media_t(const sip_media_t& src, dataChannel& dst)
{
    fetchAddrChannelFrom_sip_media_t(src, dst);
    setChannelExtras(dst, boundedText(src.srtp_key), boundedText(src.rtcp_fb), src.dtmf_payload);
}

static void fetchChannelFrom_sip_media_t(bool bCodecKnown, const sip_media_t& src, dataChannel& dst)
{
    fetchChannel(bCodecKnown, src, dst, &fetchDataChannelFrom_sip_media_t, &fetchAddrChannelFrom_sip_media_t);
}

void fetchQxsAudioStreamFrom_sip_channels_t(const sip_channel_t& src, QxsAudioStream& stream)
{
    chASSERT_AT(kModule, src.channel_type == SIP_CALL_CHANNEL_TYPE_AUDIO);
    // Each channel's form follows the codec of the other side.
    fetchChannelFrom_sip_media_t(fetchQxsAudioCodecFrom_sip_media_t(src.remote, stream.localCodec), src.local,
                                 stream.channelSend);
    fetchChannelFrom_sip_media_t(fetchQxsAudioCodecFrom_sip_media_t(src.local, stream.remoteCodec), src.remote,
                                 stream.channelReceive);
    stream.payloadDtmf = src.local.dtmf_payload;
}

void fetchQxsVideoStreamFrom_sip_channels_t(const sip_channel_t& src, QxsVideoStream& stream)
{
    chASSERT_AT(kModule, src.channel_type == SIP_CALL_CHANNEL_TYPE_VIDEO ||
                             src.channel_type == SIP_CALL_CHANNEL_TYPE_EXTVIDEO);
    // Our side of the agreement: recvonly (2) or inactive (3) sends nothing.
    stream.sendHeld = src.local.direction == 2 || src.local.direction == 3;
    if (voipCodecName2VideoCodecE(nameOf(src.remote.codec.codec_name)) == VOIP_VC_TARNVIK_FPR)
    {
        stream.privateCapset = chConstStringT<char>(capabilityText(src.remote.codec).c_str());
        return;
    }
    // Each channel's form follows the codec of the same side.
    fetchChannelFrom_sip_media_t(fetchQxsVideoCodecFrom_sip_media_t(src.remote, stream.localCodec), src.remote,
                                 stream.channelReceive);
    fetchChannelFrom_sip_media_t(fetchQxsVideoCodecFrom_sip_media_t(src.local, stream.remoteCodec), src.local,
                                 stream.channelSend);
    for (auto it = stream.listLocalCodec.begin(); it.hasData(); ++it)
        (*it).bandwidth = src.remote.bandwidth;
    for (auto it = stream.listRemoteCodec.begin(); it.hasData(); ++it)
        (*it).bandwidth = src.local.bandwidth;
}

bool fetchDataQxsCallFrom_sip_channels_t(const void* pData, int nSize, dataQxsCall& call)
{
    if (pData == nullptr || nSize <= 0)
        return false;
    const sip_map_layout* pLayout = sip_map_info_layout(SIP_MAP_CHANNELS);
    std::vector<uint64_t> record((pLayout->capacity + 7) / 8);
    if (sip_map_info_recover(record.data(), static_cast<const sip_map_info*>(pData), SIP_MAP_CHANNELS,
                             static_cast<unsigned>(nSize)) != 0)
    {
        zizModuleTrace(4, "W:TalkD", "Sip channel set refused: it does not recover (%d bytes)", nSize);
        return false;
    }
    const sip_map_entry* table = sip_map_info_entries(record.data(), SIP_MAP_CHANNELS);
    // Keys 0, 1 and 2 past the base hold the audio, video and content channel.
    sip_channel_t channels[3];
    bool present[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        const sip_map_entry& entry = table[i];
        if (entry.length == 0 || entry.data == nullptr)
            continue;
        if (entry.key != SIP_MAP_KEY_BASE + i || entry.length != sizeof(sip_channel_t))
        {
            zizModuleTrace(4, "W:TalkD", "Sip channel set refused: channel key 0x%x holds %d bytes", entry.key,
                           entry.length);
            return false;
        }
        memcpy(&channels[i], entry.data, sizeof(sip_channel_t));
        if (channels[i].channel_type != i + 1)
        {
            zizModuleTrace(4, "W:TalkD", "Sip channel set refused: channel key 0x%x has type %d", entry.key,
                           channels[i].channel_type);
            return false;
        }
        present[i] = true;
    }
    int32_t nHoldState = 0, nCallFlag = 0;
    memcpy(&nHoldState, reinterpret_cast<const char*>(record.data()) + 4, 4);
    memcpy(&nCallFlag, reinterpret_cast<const char*>(record.data()) + 8, 4);
    if (present[0])
        fetchQxsAudioStreamFrom_sip_channels_t(channels[0], call.m_streamAudio);
    if (present[1])
        fetchQxsVideoStreamFrom_sip_channels_t(channels[1], call.m_streamVideo);
    if (present[2])
        fetchQxsVideoStreamFrom_sip_channels_t(channels[2], call.m_streamShare);
    call.m_bSupportFecc = (nCallFlag & 8) != 0;
    if (nHoldState == 2)
        call.m_bRemoteHold = true;
    else if (nHoldState == 0)
        call.m_bRemoteHold = false;
    return true;
}

int fetchLocal_h323_codeclist_from_config(h323_codec_t* pList, int nRoom)
{
    int nFilled = 0;
    for (int j = 0; j < H323_LOCAL_CODECS_MAX && nFilled < nRoom; ++j)
    {
        char szKey[32];
        snprintf(szKey, sizeof(szKey), "%d.enable", j);
        if (zizGetRegistryInt("account_h323.ini", "Audio", szKey, 0) <= 0)
            continue;
        h323_codec_t& codec = pList[nFilled++];
        memset(&codec, 0, sizeof(codec));
        snprintf(szKey, sizeof(szKey), "%d.rtpmap", j);
        codec.payload_type = (uint8_t)zizGetRegistryInt("account_h323.ini", "Audio", szKey, 0);
        snprintf(szKey, sizeof(szKey), "%d.samplerate", j);
        codec.clock_rate = zizGetRegistryInt("account_h323.ini", "Audio", szKey, 0);
        snprintf(szKey, sizeof(szKey), "%d.payload_type", j);
        const chReferenceStringT<char> strName = zizGetRegistryString("account_h323.ini", "Audio", szKey, "");
        snprintf(codec.codec_name, sizeof(codec.codec_name), "%s", strName.c_str());
        snprintf(szKey, sizeof(szKey), "%d.para", j);
        const chReferenceStringT<char> strPara = zizGetRegistryString("account_h323.ini", "Audio", szKey, "");
        int nBitrate = 0;
        if (sscanf(strPara.c_str(), "bitrate=%d", &nBitrate) == 1)
            codec.ext_param.bitrate = (uint32_t)nBitrate;
    }
    return nFilled;
}

void fetchQxsAudioCodecFrom_h323_codec_t(const h323_codec_t& src, audioCodecList& list)
{
    const int nCode = voipCodecName2AudioCodecE(nameOf(src.codec_name));
    if (nCode == 0)
        return;
    QxsAudioCodec* p = list.alloc_push_back();
    p->codecType = nCode;
    p->payload = src.payload_type;
    p->sampleRate = src.clock_rate;
    p->bandwidth = (int32_t)src.ext_param.bitrate;
}

void fetchQxsAudioStreamFrom_h323_codec_t(const h323_codec_t& negotiated, QxsAudioStream& stream)
{
    stream.listLocalCodec.clear();
    stream.listRemoteCodec.clear();
    h323_codec_t local[H323_LOCAL_CODECS_MAX];
    const int n = fetchLocal_h323_codeclist_from_config(local, H323_LOCAL_CODECS_MAX);
    for (int i = 0; i < n; ++i)
        fetchQxsAudioCodecFrom_h323_codec_t(local[i], stream.listRemoteCodec);
    fetchQxsAudioCodecFrom_h323_codec_t(negotiated, stream.listRemoteCodec);
}

bool fetchQxsAudioCodecFrom_h323_channel_t(const h323_media_t& src, QxsAudioCodec& dst)
{
    const int nCode = voipCodecName2AudioCodecE(nameOf(src.codec.codec_name));
    if (nCode == 0)
        return false;
    dst.codecType = nCode;
    dst.payload = src.codec.payload_type;
    dst.sampleRate = src.codec.clock_rate;
    dst.bandwidth = (int32_t)src.bandwidth; // the channel's, not the codec's bitrate
    dst.ptime = src.ptime;
    return true;
}

bool fetchQxsVideoCodecFrom_h323_channel_t(const h323_media_t& src, QxsVideoCodec& dst)
{
    const int nCode = voipCodecName2VideoCodecE(nameOf(src.codec.codec_name));
    if (nCode == 0)
        return false;
    dst.codecType = nCode;
    dst.payload = src.codec.payload_type;
    dst.sampleRate = src.codec.clock_rate;
    dst.bandwidth = (int32_t)src.bandwidth;
    fillH323VideoParams(src.codec, nCode, dst);
    return true;
}

void fetchAddrChannelFrom_h323_media_t(const h323_media_t& src, dataChannel& dst)
{
    setChannelAddress(dst, src.rtp_addr.ipv4, src.rtp_addr.port, src.rtcp_addr.port);
}

void fetchDataChannelFrom_h323_media_t(const h323_media_t& src, dataChannel& dst)
{
    fetchAddrChannelFrom_h323_media_t(src, dst);
    setChannelExtras(dst, boundedText(src.srtp_key), boundedText(src.rtcp_fb), src.dtmf_payload);
}

namespace
{
void fetchChannelFrom_h323_media_t(bool bCodecKnown, const h323_media_t& src, dataChannel& dst)
{
    fetchChannel(bCodecKnown, src, dst, &fetchDataChannelFrom_h323_media_t, &fetchAddrChannelFrom_h323_media_t);
}

// Our side is what we send, the far side what we receive; each channel's
// form follows the codec of its own side.
template <class Stream, class Codec>
void fetchStreamFrom_h323_channel_t(const h323_channel_t& src, Stream& stream,
                                    bool (*fnCodec)(const h323_media_t&, Codec&))
{
    fetchChannelFrom_h323_media_t(fnCodec(src.local, stream.localCodec), src.local, stream.channelSend);
    fetchChannelFrom_h323_media_t(fnCodec(src.remote, stream.remoteCodec), src.remote, stream.channelReceive);
    stream.rtpKeepLiveTime = src.h460_ttl;
}
} // namespace

void fetchDataQxsCallFrom_h323_channel_t_setcodeclist(const h323_channel_t& src, dataQxsCall& call)
{
    if (src.channel_type == 1)
        fetchQxsAudioStreamFrom_h323_codec_t(src.remote.codec, call.m_streamAudio);
}

void fetchDataQxsCallFrom_h323_channel_t(const h323_channel_t& src, dataQxsCall& call)
{
    call.m_bVideoOnlyUpdate = src.channel_type == 2;
    switch (src.channel_type)
    {
    case 1:
        fetchStreamFrom_h323_channel_t(src, call.m_streamAudio, &fetchQxsAudioCodecFrom_h323_channel_t);
        break;
    case 2:
        fetchStreamFrom_h323_channel_t(src, call.m_streamVideo, &fetchQxsVideoCodecFrom_h323_channel_t);
        break;
    case 5:
        fetchStreamFrom_h323_channel_t(src, call.m_streamShare, &fetchQxsVideoCodecFrom_h323_channel_t);
        break;
    case 4:
        call.m_bSupportFecc = true;
        break;
    default:
        zizModuleTrace(4, "W:TalkD", "Unknow h323_channel_t.channel_type = %d", src.channel_type);
    }
}
