#pragma once
// The codec records a negotiated call reports to the core: one codec entry,
// the codec list of one media line and the codec list of the call. The call
// layer fills them, the shell passes them on as byte payloads and the call
// manager reads them by byte offset, so every field sits at a fixed place
// (checked below). Integers are in host order.
#include <stddef.h>
#include <stdint.h>

// Channel types of a negotiated channel and of a media line's codec list.
enum
{
    SIP_CALL_CHANNEL_TYPE_NONE = 0,
    SIP_CALL_CHANNEL_TYPE_AUDIO = 1,
    SIP_CALL_CHANNEL_TYPE_VIDEO = 2,
    SIP_CALL_CHANNEL_TYPE_EXTVIDEO = 3,
    SIP_CALL_CHANNEL_TYPE_H224 = 4,
    SIP_CALL_CHANNEL_TYPE_BFCP = 7,
};

enum
{
    SIP_VIDEO_TYPE_NONE = 0,
    SIP_VIDEO_TYPE_H263 = 1,
    SIP_VIDEO_TYPE_H264 = 2,
    SIP_VIDEO_TYPE_VP8 = 3,
    SIP_VIDEO_TYPE_H265 = 4,
};

enum
{
    SIP_AUDIO_KIND_NONE = 0,
    SIP_AUDIO_KIND_AMR = 1,
    SIP_AUDIO_KIND_AMR_WB = 2,
    SIP_AUDIO_KIND_OPUS = 3,
};

// H.263: the minimum picture interval of each size, 0 when not offered.
typedef struct cu_h263_param_t
{
    uint8_t sqcif, qcif, cif, cif4;
} cu_h263_param_t;

typedef struct cu_h264_param_t
{
    uint8_t profile_idc, profile_iop, level_idc, packetization_mode;
    int32_t max_mbps, max_fs, max_cpb, max_dpb, max_br;
} cu_h264_param_t;

typedef struct cu_vp8_param_t
{
    int32_t max_fr, max_fs;
} cu_vp8_param_t;

typedef struct cu_h265_param_t
{
    uint8_t profile_space, profile_id, level_id, tier_flag;
    int32_t max_mbps, max_fs, max_cpb, max_dpb, max_br, max_lps, max_lsr;
} cu_h265_param_t;

typedef struct cu_amr_param_t
{
    char mode_set[18];
    uint8_t octet_align, mode_change_capability, mode_change_neighbor, mode_change_period, crc, robust_sorting,
        interleaving;
    uint8_t pad;
    int32_t max_red;
} cu_amr_param_t;

typedef struct cu_opus_param_t
{
    int32_t max_playback_rate, sprop_max_capture_rate, max_average_bitrate;
    uint8_t stereo, sprop_stereo, cbr, use_inband_fec;
} cu_opus_param_t;

// One codec (168 bytes). The parameter block has three views: video (the
// parameter type, then that codec's block), audio (bitrate, G.729 annex B
// flag, kind, then the AMR or Opus block) and, for the private video codec,
// its capability text.
typedef struct sip_codec_t
{
    int32_t payload;
    int32_t clock_rate;
    char codec_name[32];
    union
    {
        struct
        {
            int32_t video_codec_type;
            union
            {
                cu_h263_param_t h263;
                cu_h264_param_t h264;
                cu_vp8_param_t vp8;
                cu_h265_param_t h265;
            };
        } video;
        struct
        {
            int32_t bitrate;
            int32_t annexb;
            int32_t kind;
            union
            {
                cu_amr_param_t amr;
                cu_opus_param_t opus;
            };
        } audio;
        char priv[128];
    } ext_param;
} sip_codec_t;

#define SIP_CODECS_PER_LINE 8

// The codec list of one media line (2,692 bytes): the larger of the local and
// remote counts, the channel type, then our codecs and the peer's.
typedef struct sip_codec_array_t
{
    uint8_t count;
    uint8_t channel_type;
    uint8_t reserved[2];
    sip_codec_t local[SIP_CODECS_PER_LINE];
    sip_codec_t remote[SIP_CODECS_PER_LINE];
} sip_codec_array_t;
typedef sip_codec_array_t _sip_codec_array;

#define SIP_CODEC_LINES_MAX 4

// The codec list of the call; only the first count lines are sent.
typedef struct sip_media_codec_array_t
{
    int32_t count;
    sip_codec_array_t lines[SIP_CODEC_LINES_MAX];
} sip_media_codec_array_t;
typedef sip_media_codec_array_t _sip_media_codec_array;

#ifdef __cplusplus
static_assert(sizeof(sip_codec_t) == 168);
static_assert(offsetof(sip_codec_t, codec_name) == 8 && offsetof(sip_codec_t, ext_param) == 40);
static_assert(offsetof(sip_codec_t, ext_param.video.h264.max_mbps) == 48);
static_assert(offsetof(sip_codec_t, ext_param.video.h265.max_lsr) == 72);
static_assert(offsetof(sip_codec_t, ext_param.audio.amr.octet_align) == 70);
static_assert(offsetof(sip_codec_t, ext_param.audio.amr.max_red) == 80);
static_assert(offsetof(sip_codec_t, ext_param.audio.opus.stereo) == 64);
static_assert(sizeof(sip_codec_array_t) == 2692 && offsetof(sip_codec_array_t, remote) == 1348);
static_assert(sizeof(sip_media_codec_array_t) == 10772);
#endif
