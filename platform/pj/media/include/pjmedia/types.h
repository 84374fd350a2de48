#pragma once
// Basic media types: directions, formats, frames, ports and the media layer's
// status codes. Audio throughout is 16-bit signed PCM in host order.
#include <pj/types.h>

// A 64-bit sample or tick count.
union pj_timestamp
{
    struct
    {
        pj_uint32_t lo;
        pj_uint32_t hi;
    } u32;
    pj_uint64_t u64;
};

enum pjmedia_type
{
    PJMEDIA_TYPE_NONE,
    PJMEDIA_TYPE_AUDIO,
    PJMEDIA_TYPE_VIDEO,
    PJMEDIA_TYPE_UNKNOWN,
    PJMEDIA_TYPE_APPLICATION
};

enum pjmedia_dir
{
    PJMEDIA_DIR_NONE = 0,
    PJMEDIA_DIR_ENCODING = 1,
    PJMEDIA_DIR_CAPTURE = PJMEDIA_DIR_ENCODING,
    PJMEDIA_DIR_DECODING = 2,
    PJMEDIA_DIR_PLAYBACK = PJMEDIA_DIR_DECODING,
    PJMEDIA_DIR_RENDER = PJMEDIA_DIR_DECODING,
    PJMEDIA_DIR_ENCODING_DECODING = 3,
    PJMEDIA_DIR_CAPTURE_PLAYBACK = PJMEDIA_DIR_ENCODING_DECODING,
    PJMEDIA_DIR_CAPTURE_RENDER = PJMEDIA_DIR_ENCODING_DECODING
};

enum pjmedia_tp_proto
{
    PJMEDIA_TP_PROTO_NONE = 0,
    PJMEDIA_TP_PROTO_RTP_AVP,
    PJMEDIA_TP_PROTO_RTP_SAVP,
    PJMEDIA_TP_PROTO_UNKNOWN
};

#define PJMEDIA_FOURCC(a, b, c, d) \
    ((pj_uint32_t)(a) | ((pj_uint32_t)(b) << 8) | ((pj_uint32_t)(c) << 16) | ((pj_uint32_t)(d) << 24))
enum pjmedia_format_id : pj_uint32_t
{
    PJMEDIA_FORMAT_L16 = 0,
    PJMEDIA_FORMAT_PCM = PJMEDIA_FORMAT_L16,
    PJMEDIA_FORMAT_PCMA = PJMEDIA_FOURCC('A', 'L', 'A', 'W'),
    PJMEDIA_FORMAT_PCMU = PJMEDIA_FOURCC('u', 'L', 'A', 'W'),
};

enum pjmedia_format_detail_type
{
    PJMEDIA_FORMAT_DETAIL_NONE,
    PJMEDIA_FORMAT_DETAIL_AUDIO
};

struct pjmedia_audio_format_detail
{
    unsigned clock_rate;
    unsigned channel_count;
    unsigned frame_time_usec;
    unsigned bits_per_sample;
    pj_uint32_t avg_bps;
    pj_uint32_t max_bps;
};

struct pjmedia_format
{
    pj_uint32_t id;
    pjmedia_type type;
    pjmedia_format_detail_type detail_type;
    struct
    {
        pjmedia_audio_format_detail aud;
    } det;
};

void pjmedia_format_init_audio(pjmedia_format* fmt, pj_uint32_t fmt_id, unsigned clock_rate, unsigned channel_count,
                               unsigned bits_per_sample, unsigned frame_time_usec, pj_uint32_t avg_bps,
                               pj_uint32_t max_bps);

// Samples (all channels) in one frame of an audio format.
inline unsigned pjmedia_afd_samples_per_frame(const pjmedia_audio_format_detail* afd)
{
    return (unsigned)((pj_uint64_t)afd->clock_rate * afd->channel_count * afd->frame_time_usec / 1000000);
}

// --- frames ----------------------------------------------------------------
enum pjmedia_frame_type
{
    PJMEDIA_FRAME_TYPE_NONE,
    PJMEDIA_FRAME_TYPE_AUDIO,
    PJMEDIA_FRAME_TYPE_EXTENDED
};

struct pjmedia_frame
{
    pjmedia_frame_type type;
    void* buf;
    pj_size_t size;
    pj_timestamp timestamp;
    pj_uint32_t bit_info;
};

// --- errors ----------------------------------------------------------------
#define PJMEDIA_ERRNO_START 220000
#define PJMEDIA_ERROR (PJMEDIA_ERRNO_START + 1)
#define PJMEDIA_ENCCLOCKRATE (PJMEDIA_ERRNO_START + 2)
#define PJMEDIA_ENCSAMPLESPFRAME (PJMEDIA_ERRNO_START + 3)
#define PJMEDIA_ENCTYPE (PJMEDIA_ERRNO_START + 4)
#define PJMEDIA_ENCBITS (PJMEDIA_ERRNO_START + 5)
#define PJMEDIA_ENCBYTES (PJMEDIA_ERRNO_START + 6)
#define PJMEDIA_EINVALIDPT (PJMEDIA_ERRNO_START + 7)
#define PJMEDIA_ENOTCOMPATIBLE (PJMEDIA_ERRNO_START + 8)
#define PJMEDIA_CODEC_EUNSUP (PJMEDIA_ERRNO_START + 10)
#define PJMEDIA_CODEC_EFAILED (PJMEDIA_ERRNO_START + 11)
#define PJMEDIA_CODEC_EFRMTOOSHORT (PJMEDIA_ERRNO_START + 12)
#define PJMEDIA_CODEC_EPCMTOOSHORT (PJMEDIA_ERRNO_START + 13)
#define PJMEDIA_CODEC_EFRMINLEN (PJMEDIA_ERRNO_START + 14)
#define PJMEDIA_CODEC_EPCMFRMINLEN (PJMEDIA_ERRNO_START + 15)
#define PJMEDIA_CODEC_EEXISTS (PJMEDIA_ERRNO_START + 16)
#define PJMEDIA_RTP_EINPKT (PJMEDIA_ERRNO_START + 20)
#define PJMEDIA_RTP_EINVER (PJMEDIA_ERRNO_START + 21)
#define PJMEDIA_RTP_EINLEN (PJMEDIA_ERRNO_START + 22)
#define PJMEDIA_RTCP_EINPKT (PJMEDIA_ERRNO_START + 25)
#define PJMEDIA_EWAVEUNSUPP (PJMEDIA_ERRNO_START + 30)
#define PJMEDIA_ENOTVALIDWAVE (PJMEDIA_ERRNO_START + 31)
#define PJMEDIA_EWAVETOOSHORT (PJMEDIA_ERRNO_START + 32)
#define PJMEDIA_EFRMFILETOOBIG (PJMEDIA_ERRNO_START + 33)
#define PJMEDIA_ENCCHANNEL (PJMEDIA_ERRNO_START + 34)
#define PJMEDIA_ESNDINDEVID (PJMEDIA_ERRNO_START + 40)
#define PJMEDIA_SRTP_ECRYPTONOTMATCH (PJMEDIA_ERRNO_START + 50)
#define PJMEDIA_SRTP_EINKEYLEN (PJMEDIA_ERRNO_START + 51)
#define PJMEDIA_SRTP_ENOTSUPCRYPTO (PJMEDIA_ERRNO_START + 52)
#define PJMEDIA_SRTP_ESTART (PJMEDIA_ERRNO_START + 53)
#define PJMEDIA_SRTP_EPROTECT (PJMEDIA_ERRNO_START + 54)
#define PJMEDIA_SRTP_EUNPROTECT (PJMEDIA_ERRNO_START + 55)
#define PJMEDIA_EJBUF (PJMEDIA_ERRNO_START + 60)
#define PJMEDIA_EAUD_ERR (PJMEDIA_ERRNO_START + 70)
#define PJMEDIA_EAUD_INIT (PJMEDIA_ERRNO_START + 71)
#define PJMEDIA_EAUD_INVDEV (PJMEDIA_ERRNO_START + 72)
#define PJMEDIA_EAUD_INVCAP (PJMEDIA_ERRNO_START + 73)
#define PJMEDIA_EAUD_NODEV (PJMEDIA_ERRNO_START + 74)
#define PJMEDIA_EAUD_NOTREADY (PJMEDIA_ERRNO_START + 75)

// Registers the texts of the media layer's codes with pj_strerror (idempotent).
void pjmedia_register_strerror();
