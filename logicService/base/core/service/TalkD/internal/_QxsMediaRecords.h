#pragma once
// Codec records of the signalling stacks and their conversion into the
// call's stream records. The SIP records (codec entry, media description,
// channel, codec array) are the call layer's own, as it sends them; the
// H.323 records are those of the H.323 service's interface. The
// stacks' codec entries are 168 bytes: payload, sample rate, a 32-byte name
// at byte 8 and a 128-byte parameter block at byte 40 (an audio bitrate, the
// video parameters, or the private codec's capability text).

#include <stdint.h>

#include "_TalkData.h"
#include "cu_records.h"
#include "h323_service_api.h"

enum
{
    SIP_CODEC_ARRAY_BYTES = 2692,
    SIP_CODEC_ARRAYS_MAX = 4,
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

// Recovers a packed SIP channel set (the shell's map record of channels) and
// fills the call's audio, video and content streams from the channels it
// holds, each found by its key, and the far-end camera control and remote
// hold flags from its head. A record that does not recover, or a channel of
// the wrong size or type, refuses the whole set: false, nothing changed.
bool fetchDataQxsCallFrom_sip_channels_t(const void* pData, int nSize, dataQxsCall& call);

int fetchLocal_h323_codeclist_from_config(h323_codec_t* pList, int nRoom);
void fetchQxsAudioCodecFrom_h323_codec_t(const h323_codec_t& src, audioCodecList& list);
void fetchQxsAudioStreamFrom_h323_codec_t(const h323_codec_t& negotiated, QxsAudioStream& stream);

bool fetchQxsAudioCodecFrom_h323_channel_t(const h323_media_t& src, QxsAudioCodec& dst);
bool fetchQxsVideoCodecFrom_h323_channel_t(const h323_media_t& src, QxsVideoCodec& dst);
void fetchDataChannelFrom_h323_media_t(const h323_media_t& src, dataChannel& dst);
void fetchAddrChannelFrom_h323_media_t(const h323_media_t& src, dataChannel& dst);
// An audio channel's negotiated codec (the far side's) rebuilds the audio
// codec lists; other channels change nothing.
void fetchDataQxsCallFrom_h323_channel_t_setcodeclist(const h323_channel_t& src, dataQxsCall& call);
// The channel's two sides into the call's stream of that channel type.
void fetchDataQxsCallFrom_h323_channel_t(const h323_channel_t& src, dataQxsCall& call);
