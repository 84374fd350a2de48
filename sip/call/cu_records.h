#pragma once
// The binary records through which a negotiated call crosses to the core:
// one codec, one side of a channel, a channel, the channel set and the codec
// list. The core reads them by byte offset, so every field sits at a fixed
// place (checked below). Integers are in host order; ports and addresses in
// network order.
#include <cstddef>
#include <cstdint>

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

struct cu_h263_param_t
{
    uint8_t sqcif, qcif, cif, cif4;
};

struct cu_h264_param_t
{
    uint8_t profile_idc, profile_iop, level_idc, packetization_mode;
    int32_t max_mbps, max_fs, max_cpb, max_dpb, max_br;
};

struct cu_vp8_param_t
{
    int32_t max_fr, max_fs;
};

struct cu_h265_param_t
{
    uint8_t profile_space, profile_id, level_id, tier_flag;
    int32_t max_mbps, max_fs, max_cpb, max_dpb, max_br, max_lps, max_lsr;
};

struct cu_amr_param_t
{
    char mode_set[18];
    uint8_t octet_align, mode_change_capability, mode_change_neighbor, mode_change_period, crc, robust_sorting,
        interleaving;
    uint8_t pad;
    int32_t max_red;
};

struct cu_opus_param_t
{
    int32_t max_playback_rate, sprop_max_capture_rate, max_average_bitrate;
    uint8_t stereo, sprop_stereo, cbr, use_inband_fec;
};

struct sip_codec_t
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
};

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
    uint8_t loopback_type;
    uint8_t loopback_role;
    uint8_t loopback_pkt_type;
    uint8_t loopback_pkt_pl;
    int32_t dtmf_samplerate;
    uint8_t reserved3[8];
};

struct sip_channel_t
{
    int32_t channel_type;
    sip_media_t local;
    sip_media_t remote;
};

constexpr int SIP_CHANNELS_MAX = 6;

struct sip_channels_t
{
    int32_t hold_state;  // bit 0 local hold, bit 1 remote hold
    int32_t call_flag;   // bit 0 media ready, bit 3 far-end camera control agreed
    int32_t count;
    sip_channel_t channels[SIP_CHANNELS_MAX];
};

constexpr int SIP_CODECS_PER_LINE = 8;

struct sip_codec_array_t
{
    uint8_t count;
    uint8_t channel_type;
    uint8_t reserved[2];
    sip_codec_t local[SIP_CODECS_PER_LINE];
    sip_codec_t remote[SIP_CODECS_PER_LINE];
};
using _sip_codec_array = sip_codec_array_t;

constexpr int SIP_CODEC_LINES_MAX = 4;

struct sip_media_codec_array_t
{
    int32_t count;
    sip_codec_array_t lines[SIP_CODEC_LINES_MAX];
};
using _sip_media_codec_array = sip_media_codec_array_t;

// Bytes of a codec list as it is sent: only the used entries.
inline size_t sip_media_codec_array_size(const sip_media_codec_array_t& list)
{
    return 4 + static_cast<size_t>(list.count) * sizeof(sip_codec_array_t);
}

struct sip_call_display_t
{
    char display[128];
    char user[128];
    char server[128];
};

static_assert(sizeof(sip_codec_t) == 168);
static_assert(offsetof(sip_codec_t, codec_name) == 8 && offsetof(sip_codec_t, ext_param) == 40);
static_assert(offsetof(sip_codec_t, ext_param.video.h264.max_mbps) == 48);
static_assert(offsetof(sip_codec_t, ext_param.video.h265.max_lsr) == 72);
static_assert(offsetof(sip_codec_t, ext_param.audio.amr.octet_align) == 70);
static_assert(offsetof(sip_codec_t, ext_param.audio.amr.max_red) == 80);
static_assert(offsetof(sip_codec_t, ext_param.audio.opus.stereo) == 64);
static_assert(sizeof(sip_media_t) == 392);
static_assert(offsetof(sip_media_t, rtcp_net_type) == 28 && offsetof(sip_media_t, direction) == 56);
static_assert(offsetof(sip_media_t, bandwidth) == 60 && offsetof(sip_media_t, codec) == 64);
static_assert(offsetof(sip_media_t, srtp_key) == 232 && offsetof(sip_media_t, rtcp_fb) == 328);
static_assert(offsetof(sip_media_t, loopback_type) == 376 && offsetof(sip_media_t, dtmf_samplerate) == 380);
static_assert(sizeof(sip_channel_t) == 788 && offsetof(sip_channel_t, remote) == 396);
static_assert(sizeof(sip_channels_t) == 4740 && offsetof(sip_channels_t, channels) == 12);
static_assert(sizeof(sip_codec_array_t) == 2692 && offsetof(sip_codec_array_t, remote) == 1348);
static_assert(sizeof(sip_media_codec_array_t) == 10772);
static_assert(sizeof(sip_call_display_t) == 384);
