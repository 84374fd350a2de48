// Ports, formats and the media layer's status texts.
#include <pjmedia/port.h>

#include <cstdio>

void pjmedia_format_init_audio(pjmedia_format* fmt, pj_uint32_t fmt_id, unsigned clock_rate, unsigned channel_count,
                               unsigned bits_per_sample, unsigned frame_time_usec, pj_uint32_t avg_bps,
                               pj_uint32_t max_bps)
{
    fmt->id = fmt_id;
    fmt->type = PJMEDIA_TYPE_AUDIO;
    fmt->detail_type = PJMEDIA_FORMAT_DETAIL_AUDIO;
    fmt->det.aud.clock_rate = clock_rate;
    fmt->det.aud.channel_count = channel_count;
    fmt->det.aud.bits_per_sample = bits_per_sample;
    fmt->det.aud.frame_time_usec = frame_time_usec;
    fmt->det.aud.avg_bps = avg_bps;
    fmt->det.aud.max_bps = max_bps;
}

pj_status_t pjmedia_port_info_init(pjmedia_port_info* info, const pj_str_t* name, pj_uint32_t signature,
                                   unsigned clock_rate, unsigned channel_count, unsigned bits_per_sample,
                                   unsigned samples_per_frame)
{
    if (!info || !clock_rate || !channel_count)
        return PJ_EINVAL;
    std::memset(info, 0, sizeof(*info));
    if (name)
        info->name = *name;
    info->signature = signature;
    info->dir = PJMEDIA_DIR_ENCODING_DECODING;
    const unsigned usec = (unsigned)((pj_uint64_t)samples_per_frame * 1000000 / channel_count / clock_rate);
    const pj_uint32_t bps = clock_rate * channel_count * bits_per_sample;
    pjmedia_format_init_audio(&info->fmt, PJMEDIA_FORMAT_L16, clock_rate, channel_count, bits_per_sample, usec, bps,
                              bps);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_port_put_frame(pjmedia_port* port, pjmedia_frame* frame)
{
    if (!port || !frame)
        return PJ_EINVAL;
    return port->put_frame ? port->put_frame(port, frame) : PJ_SUCCESS;
}

pj_status_t pjmedia_port_get_frame(pjmedia_port* port, pjmedia_frame* frame)
{
    if (!port || !frame)
        return PJ_EINVAL;
    if (!port->get_frame)
    {
        frame->type = PJMEDIA_FRAME_TYPE_NONE;
        frame->size = 0;
        return PJ_SUCCESS;
    }
    return port->get_frame(port, frame);
}

pj_status_t pjmedia_port_destroy(pjmedia_port* port)
{
    if (!port)
        return PJ_EINVAL;
    return port->on_destroy ? port->on_destroy(port) : PJ_SUCCESS;
}

namespace {
struct ErrText
{
    int code;
    const char* text;
};
const ErrText kTexts[] = {
    {PJMEDIA_ERROR, "Unspecified media error"},
    {PJMEDIA_ENCCLOCKRATE, "Incompatible clock rate"},
    {PJMEDIA_ENCSAMPLESPFRAME, "Incompatible samples per frame"},
    {PJMEDIA_ENCTYPE, "Incompatible media type"},
    {PJMEDIA_ENCBITS, "Incompatible bits per sample"},
    {PJMEDIA_ENCBYTES, "Incompatible bytes per frame"},
    {PJMEDIA_EINVALIDPT, "Invalid payload type"},
    {PJMEDIA_ENOTCOMPATIBLE, "Incompatible media"},
    {PJMEDIA_CODEC_EUNSUP, "Unsupported codec"},
    {PJMEDIA_CODEC_EFAILED, "Codec internal creation error"},
    {PJMEDIA_CODEC_EFRMTOOSHORT, "Codec frame is too short"},
    {PJMEDIA_CODEC_EPCMTOOSHORT, "PCM frame is too short"},
    {PJMEDIA_CODEC_EFRMINLEN, "Invalid codec frame length"},
    {PJMEDIA_CODEC_EPCMFRMINLEN, "Invalid PCM frame length"},
    {PJMEDIA_CODEC_EEXISTS, "Codec factory already registered"},
    {PJMEDIA_RTP_EINPKT, "Invalid RTP packet"},
    {PJMEDIA_RTP_EINVER, "Invalid RTP version"},
    {PJMEDIA_RTP_EINLEN, "Invalid RTP packet length"},
    {PJMEDIA_RTCP_EINPKT, "Invalid RTCP packet"},
    {PJMEDIA_EWAVEUNSUPP, "Unsupported WAVE file format"},
    {PJMEDIA_ENOTVALIDWAVE, "Not a valid WAVE file"},
    {PJMEDIA_EWAVETOOSHORT, "WAVE file too short"},
    {PJMEDIA_EFRMFILETOOBIG, "Sound frame too large for file buffer"},
    {PJMEDIA_ENCCHANNEL, "Incompatible number of channels"},
    {PJMEDIA_ESNDINDEVID, "Invalid sound device"},
    {PJMEDIA_SRTP_ECRYPTONOTMATCH, "SRTP crypto suite does not match"},
    {PJMEDIA_SRTP_EINKEYLEN, "Invalid SRTP key length for the suite"},
    {PJMEDIA_SRTP_ENOTSUPCRYPTO, "Unsupported SRTP crypto suite"},
    {PJMEDIA_SRTP_ESTART, "SRTP could not be started"},
    {PJMEDIA_SRTP_EPROTECT, "SRTP protect failed"},
    {PJMEDIA_SRTP_EUNPROTECT, "SRTP unprotect failed"},
    {PJMEDIA_EJBUF, "Jitter buffer error"},
    {PJMEDIA_EAUD_ERR, "Audio device error"},
    {PJMEDIA_EAUD_INIT, "Audio subsystem not initialized"},
    {PJMEDIA_EAUD_INVDEV, "Invalid audio device"},
    {PJMEDIA_EAUD_INVCAP, "Unsupported audio device capability"},
    {PJMEDIA_EAUD_NODEV, "No audio device"},
    {PJMEDIA_EAUD_NOTREADY, "Audio device not ready"},
};

pj_str_t mediaText(pj_status_t e, char* msg, pj_size_t max)
{
    for (const auto& t : kTexts)
        if (t.code == e)
        {
            std::snprintf(msg, max, "%s", t.text);
            return pj_str(msg);
        }
    std::snprintf(msg, max, "Unknown media error %d", e);
    return pj_str(msg);
}
} // namespace

void pjmedia_register_strerror()
{
    static const bool once = [] {
        pj_register_strerror(PJMEDIA_ERRNO_START, 50000, &mediaText);
        return true;
    }();
    (void)once;
}
