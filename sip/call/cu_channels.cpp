// Negotiated media as the core reads them: one codec, one side of a
// channel, the channel set and the codec list; the party display record.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <osipparser2/osip_port.h>

#include "cu_call.h"
#include "cu_ice.h"
#include "cu_loopback.h"
#include "cu_fmtp.h"
#include "sip_log.h"

namespace
{
// The static payload types of the audio/video profile (RFC 3551, tables 4
// and 5): encoding name and RTP clock rate. A peer may use them without an
// a=rtpmap line. G.722's RTP clock is 8000 although it samples at 16 kHz; the
// audio engine opens the codec at its own rate. Every audio type we serve is
// mono, so the codec record carries no channel count.
struct StaticPayload
{
    int payload;
    const char* name;
    int clock_rate;
};

constexpr StaticPayload kStaticPayloads[] = {
    {0, "PCMU", 8000},   {3, "GSM", 8000},     {4, "G723", 8000},   {5, "DVI4", 8000},   {6, "DVI4", 16000},
    {7, "LPC", 8000},    {8, "PCMA", 8000},    {9, "G722", 8000},   {10, "L16", 44100},  {11, "L16", 44100},
    {12, "QCELP", 8000}, {13, "CN", 8000},     {14, "MPA", 90000},  {15, "G728", 8000},  {16, "DVI4", 11025},
    {17, "DVI4", 22050}, {18, "G729", 8000},   {25, "CelB", 90000}, {26, "JPEG", 90000}, {28, "nv", 90000},
    {31, "H261", 90000}, {32, "MPV", 90000},   {33, "MP2T", 90000}, {34, "H263", 90000},
};

const StaticPayload* staticPayload(int payload)
{
    for (const StaticPayload& p : kStaticPayloads)
        if (p.payload == payload)
            return &p;
    return nullptr;
}

bool contains(const char* text, const char* part)
{
    return text != nullptr && strcasestr(text, part) != nullptr;
}

// Copies `text` into a fixed field when it fits; an over-long peer value is
// refused (the field stays empty) rather than cut into a different value.
bool copyWhole(char* field, size_t size, const char* text, const char* what)
{
    const size_t len = strlen(text);
    if (len >= size)
    {
        field[0] = '\0';
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[SDP] %s refused: %zu characters, at most %zu\n", what, len,
                size - 1);
        return false;
    }
    memcpy(field, text, len + 1);
    return true;
}

int firstPayload(const sdp_media_t* media)
{
    const char* pt = static_cast<const char*>(osip_list_get(&media->m_payloads, 0));
    return pt != nullptr && isdigit(static_cast<unsigned char>(*pt)) ? atoi(pt) : -1;
}

const char* connectionAddr(const sdp_media_t* media)
{
    auto* c = static_cast<sdp_connection_t*>(osip_list_get(&media->c_connections, 0));
    return c != nullptr && c->c_addr != nullptr ? c->c_addr : nullptr;
}

bool isIce(const call_neg_t* neg)
{
    return neg != nullptr && neg->nat != nullptr && neg->nat->common_data.ctx_type == 2;
}

void storeAddr(uint16_t family, const char* text, uint8_t* v4, uint8_t* v6)
{
    if (text == nullptr)
        return;
    if (family == 30)
    {
        if (inet_pton(AF_INET6, text, v6) != 1)
            sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[SDP] address refused: not IPv6\n");
    }
    else if (inet_pton(AF_INET, text, v4) != 1)
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[SDP] address refused: not IPv4\n");
}

int portNumber(const char* text)
{
    if (text == nullptr)
        return 0;
    const long v = strtol(text, nullptr, 10);
    return v > 0 && v <= 65535 ? static_cast<int>(v) : 0;
}

std::string rtcpFeedback(const sdp_media_t* media, const phone_cfg* phone)
{
    std::string text;
    auto* list = const_cast<osip_list_t*>(&media->a_attributes);
    for (int i = 0; i < osip_list_size(list); ++i)
    {
        auto* attr = static_cast<sdp_attribute_t*>(osip_list_get(list, i));
        const char* value = nullptr;
        if (attr->a_att_field != nullptr && strcmp(attr->a_att_field, "rtcp-fb") == 0)
            value = attr->a_att_value;
        else if (attr->a_att_value != nullptr)
        {
            const char* at = strstr(attr->a_att_value, "rtcp-fb:");
            if (at != nullptr)
                value = at + strlen("rtcp-fb:");
        }
        if (value == nullptr)
            continue;
        const size_t len = strlen(value);
        if (text.size() + len < 47 && len < 47 - text.size() && text.find(value) == std::string::npos)
            text += std::string(value) + ";";
    }
    const char* setting = phone != nullptr ? phone->default_rtcp_fb : "auto-ext";
    if (setting[0] == '\0' || strstr(setting, "auto") != nullptr)
    {
        if (!text.empty())
            text.pop_back();
        else
            text = strstr(setting, "auto-ext") != nullptr ? "external" : "* ccm fir";
    }
    else
        text = std::string(setting).substr(0, 47);
    return text;
}
} // namespace

int build_codec_t(const sdp_media_t* media, int payload, sip_codec_t* out)
{
    if (out == nullptr)
        return -1;
    memset(out, 0, sizeof(*out));
    out->payload = payload;
    if (media == nullptr)
        return -1;
    const sdp_attribute_t* rtpmap = cu_media_payload_attr(media, "rtpmap", payload);
    const sdp_attribute_t* fmtpAttr = cu_media_payload_attr(media, "fmtp", payload);
    const char* fmtp = fmtpAttr != nullptr ? fmtpAttr->a_att_value : nullptr;
    if (rtpmap != nullptr)
    {
        cu_rtpmap_t map;
        cu_attr_parse_rtpmap(rtpmap, &map);
        copyWhole(out->codec_name, sizeof(out->codec_name), std::string(map.name, map.name_len).c_str(),
                  "encoding name");
        out->clock_rate = map.clock_rate;
    }
    else if (const StaticPayload* known = staticPayload(payload); known != nullptr)
    {
        snprintf(out->codec_name, sizeof(out->codec_name), "%s", known->name);
        out->clock_rate = known->clock_rate;
    }

    const char* name = out->codec_name;
    auto& video = out->ext_param.video;
    auto& audio = out->ext_param.audio;
    if (contains(name, "h263"))
    {
        video.video_codec_type = SIP_VIDEO_TYPE_H263;
        cu_parse_h263_fmtp(fmtp, &video.h263);
    }
    else if (contains(name, "h264"))
    {
        video.video_codec_type = SIP_VIDEO_TYPE_H264;
        cu_parse_h264_fmtp(fmtp, &video.h264);
    }
    else if (contains(name, "h265"))
    {
        video.video_codec_type = SIP_VIDEO_TYPE_H265;
        cu_parse_h265_fmtp(fmtp, &video.h265);
    }
    else if (contains(name, "da-zor"))
    {
        if (fmtp != nullptr)
        {
            const char* p = fmtp;
            while (*p != '\0' && !isspace(static_cast<unsigned char>(*p)))
                ++p;
            while (isspace(static_cast<unsigned char>(*p)))
                ++p;
            copyWhole(out->ext_param.priv, sizeof(out->ext_param.priv), p, "private capability");
        }
    }
    else if (contains(name, "vp8"))
    {
        video.video_codec_type = SIP_VIDEO_TYPE_VP8;
        video.vp8.max_fr = 30;
        video.vp8.max_fs = 3600;
        if (fmtp != nullptr)
            cu_parse_vp8_fmtp(fmtp, &video.vp8);
    }
    else if (contains(name, "AMR-WB") || contains(name, "AMR"))
    {
        audio.kind = contains(name, "AMR-WB") ? SIP_AUDIO_KIND_AMR_WB : SIP_AUDIO_KIND_AMR;
        if (fmtp != nullptr)
            cu_parse_amr_fmtp(fmtp, &audio.amr);
    }
    else if (contains(name, "opus"))
    {
        audio.kind = SIP_AUDIO_KIND_OPUS;
        cu_parse_opus_fmtp(fmtp, &audio.opus);
    }
    else if (contains(name, "iLBC"))
        snprintf(out->codec_name, sizeof(out->codec_name), "%s",
                 cu_parse_fmtp_param(fmtp, "mode") == 20 ? "iLBC_15_2" : "iLBC_13_3");
    else if (fmtp != nullptr)
    {
        if (strstr(fmtp, "bitrate") != nullptr)
            audio.bitrate = cu_parse_fmtp_param(fmtp, "bitrate");
        else if (strstr(fmtp, "annexb=yes") != nullptr)
            audio.annexb = 1;
        else if (strstr(fmtp, "annexb=no") != nullptr)
            audio.annexb = 0;
    }
    return 0;
}

int enumerate_media_codec(const sdp_media_t* media, const cu_media_ext_t* ext, sip_codec_t out[8])
{
    if (media == nullptr)
        return 0;
    int count = 0;
    auto* list = const_cast<osip_list_t*>(&media->m_payloads);
    for (int i = 0; i < osip_list_size(list) && count < SIP_CODECS_PER_LINE; ++i)
    {
        const char* pt = static_cast<const char*>(osip_list_get(list, i));
        if (pt == nullptr || !isdigit(static_cast<unsigned char>(*pt)))
            continue;
        const int payload = atoi(pt);
        if (ext != nullptr && ext->te_payload >= 0 && payload == ext->te_payload)
            continue;
        build_codec_t(media, payload, &out[count++]);
    }
    return count;
}

int build_media_t(sip_media_t* out, const sdp_media_t* media, const cu_media_ext_t* ext, const call_neg_t* neg,
                  const char* addr, int port, int payload, int is_remote, const phone_cfg* phone)
{
    if (out == nullptr || media == nullptr || neg == nullptr)
        return -1;
    const bool ice = isIce(neg);
    std::string address = connectionAddr(media) != nullptr && !ice ? connectionAddr(media) : (addr ? addr : "");
    const uint16_t family = address.find(':') != std::string::npos ? 30 : 2;
    out->net_type = out->rtcp_net_type = family;

    int rtp = port != 0 ? port : portNumber(media->m_port);
    int rtcp = is_remote && neg->flag(neg_bit::remote_rtcp_equal_rtp) ? rtp : rtp + 1;
    if (payload < 0)
    {
        const sdp_attribute_t* attr = cu_media_attr(media, "rtcp");
        if (attr != nullptr && !neg->flag(neg_bit::remote_ice_known))
            rtcp = portNumber(attr->a_att_value);
    }
    else if (!ice)
        address = family == 30 ? "::" : "0.0.0.0";

    if (const sdp_attribute_t* ms = cu_media_attr(media, "x-mediasettings"); ms != nullptr && ms->a_att_value)
    {
        char value[128];
        if (copyWhole(value, sizeof(value), ms->a_att_value, "x-mediasettings"))
        {
            std::istringstream words{std::string(value)};
            for (std::string word; words >> word;)
                if (strcasecmp(word.c_str(), "rtcpunsupported") == 0 ||
                    (strcasecmp(word.c_str(), "holdrtcpunsupported") == 0 && neg->flag(neg_bit::local_hold)))
                    rtcp = 0;
        }
    }
    storeAddr(family, address.c_str(), out->rtp_ipv4, out->rtp_ipv6);
    storeAddr(family, address.c_str(), out->rtcp_ipv4, out->rtcp_ipv6);
    out->rtp_port = htons(static_cast<uint16_t>(rtp));
    out->rtcp_port = htons(static_cast<uint16_t>(rtcp));

    unsigned direction = 0;
    cu_find_media_direction(media, nullptr, &direction);
    out->direction = static_cast<uint8_t>(direction);

    if (payload < 0)
        payload = firstPayload(media);
    else if (payload >= 96 && neg->flag(neg_bit::answer_was_remote) && ext != nullptr)
    {
        const int peer = payload;
        for (int i = 0; i < ext->pt_map_cnt && i < 8; ++i)
            if (ext->pt_map[i].peer == peer)
                payload = ext->pt_map[i].own;
    }
    build_codec_t(media, payload, &out->codec);

    if (const sdp_attribute_t* crypto = cu_media_attr(media, "crypto"); crypto != nullptr && crypto->a_att_value)
        copyWhole(out->srtp_key, sizeof(out->srtp_key), crypto->a_att_value, "crypto");

    const std::string fb = rtcpFeedback(media, phone);
    snprintf(out->rtcp_fb, sizeof(out->rtcp_fb), "%s", fb.c_str());

    const sdp_attribute_t* ptime = cu_media_attr(media, "ptime");
    const long ms = ptime != nullptr && ptime->a_att_value != nullptr ? strtol(ptime->a_att_value, nullptr, 10) : 0;
    out->ptime = static_cast<uint8_t>(ms > 0 && ms <= 255 ? ms : 20);

    if (auto* bw = static_cast<sdp_bandwidth_t*>(osip_list_get(&media->b_bandwidths, 0));
        bw != nullptr && bw->b_bandwidth != nullptr)
    {
        long long value = strtoll(bw->b_bandwidth, nullptr, 10);
        if (bw->b_bwtype != nullptr && strcasecmp(bw->b_bwtype, "AS") == 0)
            value *= 1000;
        out->bandwidth = static_cast<int32_t>(std::clamp<long long>(value, 0, INT32_MAX));
    }

    if (ext != nullptr && ext->te_payload >= 0)
    {
        out->dtmf_samplerate = 8000;
        out->dtmf_payload = static_cast<uint8_t>(ext->te_payload);
        auto* list = const_cast<osip_list_t*>(&media->a_attributes);
        for (int i = 0; i < osip_list_size(list); ++i)
        {
            auto* attr = static_cast<sdp_attribute_t*>(osip_list_get(list, i));
            if (attr->a_att_field == nullptr || strcasecmp(attr->a_att_field, "rtpmap") != 0)
                continue;
            cu_rtpmap_t map;
            cu_attr_parse_rtpmap(attr, &map);
            if (cu_name_matches(map.name, static_cast<size_t>(map.name_len), "telephone-event") &&
                map.name_len == static_cast<int>(strlen("telephone-event")) && map.clock_rate == out->codec.clock_rate)
            {
                out->dtmf_samplerate = map.clock_rate;
                out->dtmf_payload = static_cast<uint8_t>(cu_attr_payload(attr));
                break;
            }
        }
    }
    if (neg->flag(neg_bit::loopback_call))
        cl_loopback_set_sip_media(out, media);
    return payload;
}

namespace
{
bool protectionCompatible(const sdp_media_t* l, const sdp_media_t* r)
{
    const char* lp = l->m_proto != nullptr ? l->m_proto : "";
    const char* rp = r->m_proto != nullptr ? r->m_proto : "";
    if (strstr(lp, "RTP/SAVP") != nullptr && strstr(rp, "RTP/AVP") != nullptr && cu_media_attr(r, "crypto") == nullptr)
        return false;
    if (strstr(rp, "RTP/SAVP") != nullptr && strstr(lp, "RTP/AVP") != nullptr && cu_media_attr(l, "crypto") == nullptr)
        return false;
    return true;
}
} // namespace

void cu_build_internal_channels_t(const call_neg_t* neg, sip_channels_t* out, const phone_cfg* phone)
{
    if (neg == nullptr || out == nullptr || neg->local_sdp == nullptr || neg->remote_sdp == nullptr ||
        neg->local_sdp->msg == nullptr || neg->remote_sdp->msg == nullptr)
        return;
    memset(out, 0, sizeof(*out));
    out->hold_state = (neg->flag(neg_bit::local_hold) ? 1 : 0) | (neg->flag(neg_bit::remote_hold) ? 2 : 0);
    if (!isIce(neg) || ci_ice_is_complete(&neg->nat->ice_ctx) == 1)
        out->call_flag |= 1;

    const cu_sdp_t& local = *neg->local_sdp;
    const cu_sdp_t& remote = *neg->remote_sdp;
    const sdp_connection_t* session = remote.msg->c_connection;
    const char* remoteAddr = session != nullptr ? session->c_addr : nullptr;
    const int maxBitrate = phone != nullptr ? phone->call_out_max_bandwidth : 0;
    for (int li = 0; li < local.media_count(); ++li)
    {
        const sdp_media_t* l = local.media(li);
        const int type = cu_get_channel_type(l);
        int ri = 0;
        const sdp_media_t* r = nullptr;
        for (; ri < remote.media_count(); ++ri)
        {
            const sdp_media_t* cand = remote.media(ri);
            if (cu_get_channel_type(cand) == type && portNumber(l->m_port) != 0 && portNumber(cand->m_port) != 0 &&
                protectionCompatible(l, cand))
            {
                r = cand;
                break;
            }
        }
        if (r == nullptr)
            continue;
        if (type == SIP_CALL_CHANNEL_TYPE_H224)
        {
            out->call_flag |= 8;
            continue;
        }
        if (type < SIP_CALL_CHANNEL_TYPE_AUDIO || type > SIP_CALL_CHANNEL_TYPE_EXTVIDEO ||
            out->count >= SIP_CHANNELS_MAX)
            continue;
        sip_channel_t& ch = out->channels[out->count];
        const int idx = cu_channel_type_to_port_idx(type);
        ch.channel_type = type;
        // Over ICE the media engine talks to the instance's relay on loopback.
        const char* remoteSide = remoteAddr;
        const char* localSide = neg->sdp_ip;
        int remotePort = 0;
        int localPort = neg->local_port[idx];
        const ci_slot_t* slot = isIce(neg) && idx >= 0 ? neg->nat->ice_ctx.ice[idx] : nullptr;
        short relay = 0, media = 0;
        if (slot != nullptr && slot->inst != nullptr && sice_get_internal_sockinfo(slot->inst, 1, &relay, &media) == 0)
        {
            remoteSide = localSide = "127.0.0.1";
            remotePort = static_cast<uint16_t>(relay);
            localPort = static_cast<uint16_t>(media);
        }
        const int chosen =
            build_media_t(&ch.remote, r, remote.media_ext(ri), neg, remoteSide, remotePort, -1, 1, phone);
        build_media_t(&ch.local, l, local.media_ext(li), neg, localSide, localPort, chosen, 0, phone);
        if (type != SIP_CALL_CHANNEL_TYPE_AUDIO)
        {
            const int remoteBw = ch.remote.bandwidth != 0 ? ch.remote.bandwidth : maxBitrate;
            ch.remote.bandwidth = std::min(ch.local.bandwidth, remoteBw);
        }
        ++out->count;
    }
}

void cu_build_media_codec_array_t(const call_neg_t* neg, sip_media_codec_array_t* out)
{
    if (out == nullptr)
        return;
    memset(out, 0, sizeof(*out));
    if (neg == nullptr || neg->local_sdp == nullptr || neg->remote_sdp == nullptr)
        return;
    const cu_sdp_t& local = *neg->local_sdp;
    const cu_sdp_t& remote = *neg->remote_sdp;
    for (int i = 0; i < local.media_count() && i < remote.media_count() && out->count < SIP_CODEC_LINES_MAX; ++i)
    {
        const sdp_media_t* l = local.media(i);
        if ((l->m_media != nullptr && strcasecmp(l->m_media, "application") == 0) || portNumber(l->m_port) == 0)
            continue;
        sip_codec_array_t& entry = out->lines[out->count++];
        const int nl = enumerate_media_codec(l, local.media_ext(i), entry.local);
        const int nr = enumerate_media_codec(remote.media(i), remote.media_ext(i), entry.remote);
        entry.count = static_cast<uint8_t>(std::max(nl, nr));
        entry.channel_type = static_cast<uint8_t>(cu_get_channel_type(l));
    }
}

int cu_add_sdp_message(osip_message_t* message, const sdp_message_t* sdp)
{
    char* text = nullptr;
    if (message == nullptr || sdp == nullptr || sdp_message_to_str(const_cast<sdp_message_t*>(sdp), &text) != 0 ||
        text == nullptr)
        return -1;
    const int rc = osip_message_set_body(message, text, strlen(text));
    osip_free(text);
    if (rc != 0)
        return -1;
    return osip_message_set_content_type(message, "application/sdp") == 0 ? 0 : -1;
}

void cu_build_ua_call_display(const osip_from_t* from, sip_call_display_t* out)
{
    if (out == nullptr)
        return;
    memset(out, 0, sizeof(*out));
    if (from == nullptr)
        return;
    const osip_uri_t* uri = from->url;
    const char* display = from->displayname != nullptr ? from->displayname : "";
    auto upToSemicolon = [](const char* text) {
        const std::string s = text != nullptr ? text : "";
        return s.substr(0, s.find(';')).substr(0, 127);
    };
    if (uri != nullptr && uri->scheme != nullptr && strcasecmp(uri->scheme, "tel") == 0)
    {
        snprintf(out->user, sizeof(out->user), "%s", upToSemicolon(uri->string).c_str());
        snprintf(out->server, sizeof(out->server), " ");
        snprintf(out->display, sizeof(out->display), "%s", display);
    }
    else
    {
        std::string name = display;
        const size_t q = name.find('"');
        if (q != std::string::npos)
        {
            const size_t end = name.find('"', q + 1);
            name = name.substr(q + 1, end == std::string::npos ? std::string::npos : end - q - 1);
        }
        snprintf(out->display, sizeof(out->display), "%s", name.c_str());
        if (uri != nullptr)
        {
            snprintf(out->user, sizeof(out->user), "%s", upToSemicolon(uri->username).c_str());
            snprintf(out->server, sizeof(out->server), "%s", uri->host != nullptr ? uri->host : "");
        }
    }
    if (out->user[0] == '\0')
        snprintf(out->user, sizeof(out->user), "%s", out->display[0] != '\0' ? out->display : out->server);
}
