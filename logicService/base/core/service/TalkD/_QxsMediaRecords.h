#pragma once
// Codec records of the signalling stacks and their conversion into the
// call's stream records. The stacks' codec entries are 168 bytes: payload,
// sample rate, a 32-byte name at byte 8 and a 128-byte parameter block at
// byte 40 (an audio bitrate, the video parameters, or the private codec's
// capability text). The SIP records are the SIP shell's.

#include <stdint.h>

#include "_TalkData.h"
#include "sip_codec_records.h"

// The H.323 entry: the same shape with a one-byte payload type.
struct h323_codec_t
{
    uint8_t payload;
    uint8_t pad[3];
    int32_t sample_rate;
    char codec_name[32];
    union
    {
        int32_t audio_bitrate;
        struct
        {
            int32_t video_codec_type;
            uint8_t b[4];
            int32_t max_mbps, max_fs, max_cpb, max_dpb, max_br;
        } video;
        char text[128];
    } ext_param;
};
static_assert(sizeof(h323_codec_t) == 168, "an H.323 codec entry is 168 bytes");

enum
{
    SIP_CODEC_ARRAY_BYTES = sizeof(sip_codec_array_t),
    SIP_CODEC_ARRAYS_MAX = SIP_CODEC_LINES_MAX,
    H323_CHANNEL_BYTES = 788,
    H323_CHANNEL_CODEC_AT = 460,
    H323_LOCAL_CODECS_MAX = 32,
};

int voipCodecName2AudioCodecE(const chConstStringT<char>& strName);
int voipCodecName2VideoCodecE(const chConstStringT<char>& strName);

typedef chObjList_global<QxsAudioCodec, uCTalkDataHelper> audioCodecList;
typedef chObjList_global<QxsVideoCodec, uCTalkDataHelper> videoCodecList;

QxsAudioCodec* fetchQxsAudioCodecFrom_sip_codec_t(const sip_codec_t& src, audioCodecList& list);
QxsVideoCodec* fetchQxsVideoCodecFrom_sip_codec_t(const sip_codec_t& src, videoCodecList& list);
void fetchQxsAudioStreamFrom_sip_codec_array_t(const _sip_codec_array& src, QxsAudioStream& stream);
void fetchQxsVideoStreamFrom_sip_codec_array_t(const _sip_codec_array& src, QxsVideoStream& stream);
// Every array of a codec-list report (a count, then the arrays) into the
// call's streams; a count above what the report holds is cut to it.
void fetchDataQxsCallFrom_sip_media_codec_array_t(const void* pData, int nSize, dataQxsCall& call);

int fetchLocal_h323_codeclist_from_config(h323_codec_t* pList, int nRoom);
void fetchQxsAudioCodecFrom_h323_codec_t(const h323_codec_t& src, audioCodecList& list);
void fetchQxsAudioStreamFrom_h323_codec_t(const h323_codec_t& negotiated, QxsAudioStream& stream);
