// Codec tables and the conversion of the stacks' codec records.
#include "_QxsMediaRecords.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "ZIZRegistryApi.h"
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

void fillVideoParams(const sip_codec_t& src, int nCode, QxsVideoCodec& dst)
{
    const auto& v = src.ext_param.video;
    if (nCode == VOIP_VC_H263 && v.video_codec_type == SIP_VIDEO_TYPE_H263)
    {
        dst.extVideoParam[3] = v.h263.sqcif;
        dst.extVideoParam[2] = v.h263.qcif;
        dst.extVideoParam[1] = v.h263.cif;
        dst.extVideoParam[4] = v.h263.cif4;
    }
    else if (nCode == VOIP_VC_H264 && v.video_codec_type == SIP_VIDEO_TYPE_H264)
    {
        dst.extVideoParam[5] = v.h264.profile_idc;
        dst.extVideoParam[7] = v.h264.profile_iop;
        dst.extVideoParam[6] = v.h264.level_idc;
        dst.extVideoParam[15] = v.h264.packetization_mode;
        dst.extVideoParam[8] = v.h264.max_mbps;
        dst.extVideoParam[9] = v.h264.max_fs;
        dst.extVideoParam[11] = v.h264.max_cpb;
        dst.extVideoParam[10] = v.h264.max_dpb;
        dst.extVideoParam[12] = v.h264.max_br;
    }
    else if (v.video_codec_type != SIP_VIDEO_TYPE_NONE)
        zizWarningMessage(kModule, __LINE__, "src.ext_param.video.video_codec_type == SIP_VIDEO_TYPE_NONE");
}

std::string capabilityText(const sip_codec_t& src)
{
    return std::string(src.ext_param.priv, strnlen(src.ext_param.priv, sizeof(src.ext_param.priv)));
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
    fillVideoParams(src, nCode, *p);
    return p;
}

void fetchQxsAudioStreamFrom_sip_codec_array_t(const _sip_codec_array& src, QxsAudioStream& stream)
{
    stream.listLocalCodec.clear();
    stream.listRemoteCodec.clear();
    const int nCount = std::min<int>(src.count, 8);
    for (int i = 0; i < nCount; ++i)
    {
        fetchQxsAudioCodecFrom_sip_codec_t(src.local[i], stream.listLocalCodec);
        fetchQxsAudioCodecFrom_sip_codec_t(src.remote[i], stream.listRemoteCodec);
    }
}

void fetchQxsVideoStreamFrom_sip_codec_array_t(const _sip_codec_array& src, QxsVideoStream& stream)
{
    stream.listLocalCodec.clear();
    stream.listRemoteCodec.clear();
    const int nCount = std::min<int>(src.count, 8);
    for (int i = 0; i < nCount; ++i)
    {
        fetchQxsVideoCodecFrom_sip_codec_t(src.local[i], stream.listLocalCodec);
        // The peer's private codec carries its capabilities rather than a list entry.
        if (voipCodecName2VideoCodecE(nameOf(src.remote[i].codec_name)) == VOIP_VC_TARNVIK_FPR)
            stream.privateCapset = chConstStringT<char>(capabilityText(src.remote[i]).c_str());
        else
            fetchQxsVideoCodecFrom_sip_codec_t(src.remote[i], stream.listRemoteCodec);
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
            zizModuleTrace(4, "W:TalkD", "Unknow sip_codec_array_t.codec_type = %d", array.channel_type);
        }
    }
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
        codec.payload = (uint8_t)zizGetRegistryInt("account_h323.ini", "Audio", szKey, 0);
        snprintf(szKey, sizeof(szKey), "%d.samplerate", j);
        codec.sample_rate = zizGetRegistryInt("account_h323.ini", "Audio", szKey, 0);
        snprintf(szKey, sizeof(szKey), "%d.payload_type", j);
        const chReferenceStringT<char> strName = zizGetRegistryString("account_h323.ini", "Audio", szKey, "");
        snprintf(codec.codec_name, sizeof(codec.codec_name), "%s", strName.c_str());
        snprintf(szKey, sizeof(szKey), "%d.para", j);
        const chReferenceStringT<char> strPara = zizGetRegistryString("account_h323.ini", "Audio", szKey, "");
        int nBitrate = 0;
        if (sscanf(strPara.c_str(), "bitrate=%d", &nBitrate) == 1)
            codec.ext_param.audio_bitrate = nBitrate;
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
    p->payload = src.payload;
    p->sampleRate = src.sample_rate;
    p->bandwidth = src.ext_param.audio_bitrate;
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
