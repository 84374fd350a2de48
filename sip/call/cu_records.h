#pragma once
// The binary records through which a negotiated call crosses to the core:
// one side of a channel, a channel and the channel set; the codec entry and
// the codec lists are the shell's codec records. The core reads them by byte
// offset, so every field sits at a fixed place (checked below). Integers are
// in host order; ports and addresses in network order.
#include <cstddef>
#include <cstdint>

#include "sip_codec_records.h"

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

static_assert(sizeof(sip_media_t) == 392);
static_assert(offsetof(sip_media_t, rtcp_net_type) == 28 && offsetof(sip_media_t, direction) == 56);
static_assert(offsetof(sip_media_t, bandwidth) == 60 && offsetof(sip_media_t, codec) == 64);
static_assert(offsetof(sip_media_t, srtp_key) == 232 && offsetof(sip_media_t, rtcp_fb) == 328);
static_assert(offsetof(sip_media_t, loopback_type) == 376 && offsetof(sip_media_t, dtmf_samplerate) == 380);
static_assert(sizeof(sip_channel_t) == 788 && offsetof(sip_channel_t, remote) == 396);
static_assert(sizeof(sip_channels_t) == 4740 && offsetof(sip_channels_t, channels) == 12);
static_assert(sizeof(sip_call_display_t) == 384);
