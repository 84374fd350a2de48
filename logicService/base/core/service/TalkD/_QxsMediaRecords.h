#pragma once
// Codec records of the signalling stacks and their conversion into the
// call's stream records. The stacks' codec entries are 168 bytes: payload,
// sample rate, a 32-byte name at byte 8 and a 128-byte parameter block at
// byte 40 (an audio bitrate, the video parameters, or the private codec's
// capability text).

#include <stdint.h>

#include "_TalkData.h"

struct sip_codec_t
{
    int32_t payload;
    int32_t sample_rate;
    char codec_name[32];
    union
    {
        int32_t audio_bitrate;
        struct
        {
            int32_t video_codec_type; // 0 none, 1 H.263, 2 H.264
            uint8_t b[4];             // H.263: SQCIF QCIF CIF 4CIF; H.264: profile_idc, profile-iop, level_idc, packetization-mode
            int32_t max_mbps, max_fs, max_cpb, max_dpb, max_br;
        } video;
        char text[128];
    } ext_param;
};
static_assert(sizeof(sip_codec_t) == 168, "a SIP codec entry is 168 bytes");

struct _sip_codec_array
{
    uint8_t count;
    uint8_t codec_type; // 1 audio, 2 video, 3 content
    uint8_t pad[2];
    sip_codec_t first[8];
    sip_codec_t second[8];
};
static_assert(sizeof(_sip_codec_array) == 2692, "a SIP codec array is 2,692 bytes");

// One side of a negotiated SIP channel (392 bytes). Ports and addresses are
// in network byte order.
struct sip_media_t
{
    uint16_t net_type;
    uint16_t rtp_port;
    uint8_t rtp_ipv4[4];
    uint8_t rtp_ipv6[16];
    uint8_t reserved0[4];
    uint16_t rtcp_net_type;
    uint16_t rtcp_port;
    uint8_t rtcp_ipv4[4];
    uint8_t rtcp_ipv6[16];
    uint8_t reserved1[4];
    uint8_t direction;
    uint8_t ptime;
    uint8_t dtmf_payload;
    uint8_t reserved2;
    int32_t bandwidth;
    sip_codec_t codec;
    char srtp_key[96];
    char rtcp_fb[48];
    uint8_t reserved3[16];
};
static_assert(sizeof(sip_media_t) == 392, "a SIP media description is 392 bytes");

enum
{
    SIP_CALL_CHANNEL_TYPE_AUDIO = 1,
    SIP_CALL_CHANNEL_TYPE_VIDEO = 2,
    SIP_CALL_CHANNEL_TYPE_EXTVIDEO = 3,
};

// One channel of a SIP channel set: its type, then our side and the far side.
struct sip_channel_t
{
    int32_t channel_type;
    sip_media_t local;
    sip_media_t remote;
};
static_assert(sizeof(sip_channel_t) == 788, "a SIP channel is 788 bytes");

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
    SIP_CODEC_ARRAY_BYTES = 2692,
    SIP_CODEC_ARRAYS_MAX = 4,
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

bool fetchQxsAudioCodecFrom_sip_media_t(const sip_media_t& src, QxsAudioCodec& dst);
bool fetchQxsVideoCodecFrom_sip_media_t(const sip_media_t& src, QxsVideoCodec& dst);
void fetchDataChannelFrom_sip_media_t(const sip_media_t& src, dataChannel& dst);
void fetchAddrChannelFrom_sip_media_t(const sip_media_t& src, dataChannel& dst);
void fetchQxsAudioStreamFrom_sip_channels_t(const sip_channel_t& src, QxsAudioStream& stream);
void fetchQxsVideoStreamFrom_sip_channels_t(const sip_channel_t& src, QxsVideoStream& stream);

// The hold state and call flags at the head of a SIP channel set.
struct sipChannelSetHead
{
    int32_t nHoldState = 0;
    int32_t nCallFlag = 0;
};
// Recovers a packed SIP channel set (the shell's map record of channels) and
// fills the call's audio, video and content streams from the channels it
// holds, each found by its key. A record that does not recover, or a channel
// of the wrong size or type, refuses the whole set: false, nothing changed.
bool fetchDataQxsCallFrom_sip_channels_t(const void* pData, int nSize, dataQxsCall& call, sipChannelSetHead& head);

int fetchLocal_h323_codeclist_from_config(h323_codec_t* pList, int nRoom);
void fetchQxsAudioCodecFrom_h323_codec_t(const h323_codec_t& src, audioCodecList& list);
void fetchQxsAudioStreamFrom_h323_codec_t(const h323_codec_t& negotiated, QxsAudioStream& stream);
