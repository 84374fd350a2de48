// The local SDP offer: session lines, audio and video lines from the line's
// codec lists, telephone events, SDES crypto and bandwidth; and the small
// editors the call control uses on an existing SDP.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <osipparser2/osip_port.h>

#include "cu_fmtp.h"
#include "bfcp_service.h"
#include "fecc_service.h"
#include "cu_sdp.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"

namespace
{
std::atomic<unsigned> g_sessionId{20000};

const char* const kMediaNames[] = {"audio", "video", "application", "data", "control"};
const char* const kProtos[] = {"RTP/AVP", "RTP/SAVP", "UDP/TLS/RTP/SAVPF"};
const char* const kSuites[] = {"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32", "F8_128_HMAC_SHA1_80"};

struct OpusPreset
{
    const char* name;
    const char* text;
};
const OpusPreset kOpusPresets[] = {
    {"Opus-FB", "sprop-maxcapturerate=48000; maxaveragebitrate=40000;"},
    {"Opus-SWB", "sprop-maxcapturerate=24000; maxaveragebitrate=28000;"},
    {"Opus-WB", "sprop-maxcapturerate=16000; maxaveragebitrate=20000;"},
    {"Opus-MB", "sprop-maxcapturerate=12000; maxaveragebitrate=16000;"},
    {"Opus-NB", "sprop-maxcapturerate=8000; maxaveragebitrate=12000;"},
};

constexpr int kAudioCodecs = 16;
constexpr int kVideoCodecs = 8;

std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

} // namespace

unsigned cs_next_session_id()
{
    return g_sessionId.fetch_add(1);
}

void cs_reset_session_id_for_tests(unsigned value)
{
    g_sessionId = value;
}

bool cs_codec_supported(const char* name)
{
    static const char* const kNames[] = {"PCMU",
                                         "PCMA",
                                         "G722",
                                         "speex",
                                         "GSM",
                                         "H264",
                                         "H263",
                                         "H263-1998",
                                         "H263-2000",
                                         "telephone-event",
                                         kPrivateCapabilityCodec};
    if (name == nullptr)
        return false;
    for (const char* known : kNames)
        if (strcasecmp(name, known) == 0)
            return true;
    return false;
}

// ---- media line helpers

void cu_media_add_payload(sdp_media_t* media, int payload)
{
    osip_list_add(&media->m_payloads, osip_strdup(std::to_string(payload).c_str()), -1);
}

sdp_attribute_t* cu_media_add_attr(sdp_media_t* media, const char* field, const char* value)
{
    sdp_attribute_t* attr = nullptr;
    if (media == nullptr || sdp_attribute_init(&attr) != 0)
        return nullptr;
    attr->a_att_field = osip_strdup(field);
    attr->a_att_value = value != nullptr ? osip_strdup(value) : nullptr;
    osip_list_add(&media->a_attributes, attr, -1);
    return attr;
}

void cu_media_remove_attr(sdp_media_t* media, sdp_attribute_t* attr)
{
    for (int i = 0; i < osip_list_size(&media->a_attributes); ++i)
        if (osip_list_get(&media->a_attributes, i) == attr)
        {
            osip_list_remove(&media->a_attributes, i);
            sdp_attribute_free(attr);
            return;
        }
}

void cu_media_remove_sdp(cu_sdp_t* sdp, int index)
{
    auto* media = static_cast<sdp_media_t*>(osip_list_get(&sdp->msg->m_medias, index));
    if (media == nullptr)
        return;
    osip_list_remove(&sdp->msg->m_medias, index);
    sdp_media_free(media);
    if (static_cast<size_t>(index) < sdp->ext.size())
        sdp->ext.erase(sdp->ext.begin() + index);
}

sdp_media_t* cu_media_clone(const sdp_media_t* media)
{
    sdp_media_t* copy = nullptr;
    sdp_media_init(&copy);
    copy->m_media = media->m_media ? osip_strdup(media->m_media) : nullptr;
    copy->m_port = media->m_port ? osip_strdup(media->m_port) : nullptr;
    copy->m_number_of_port = media->m_number_of_port ? osip_strdup(media->m_number_of_port) : nullptr;
    copy->m_proto = media->m_proto ? osip_strdup(media->m_proto) : nullptr;
    copy->i_info = media->i_info ? osip_strdup(media->i_info) : nullptr;
    for (int i = 0; i < osip_list_size(&media->m_payloads); ++i)
        osip_list_add(&copy->m_payloads, osip_strdup(static_cast<char*>(osip_list_get(&media->m_payloads, i))), -1);
    for (int i = 0; i < osip_list_size(&media->c_connections); ++i)
    {
        auto* c = static_cast<sdp_connection_t*>(osip_list_get(&media->c_connections, i));
        sdp_connection_t* cc = nullptr;
        sdp_connection_init(&cc);
        cc->c_nettype = c->c_nettype ? osip_strdup(c->c_nettype) : nullptr;
        cc->c_addrtype = c->c_addrtype ? osip_strdup(c->c_addrtype) : nullptr;
        cc->c_addr = c->c_addr ? osip_strdup(c->c_addr) : nullptr;
        cc->c_addr_multicast_ttl = c->c_addr_multicast_ttl ? osip_strdup(c->c_addr_multicast_ttl) : nullptr;
        cc->c_addr_multicast_int = c->c_addr_multicast_int ? osip_strdup(c->c_addr_multicast_int) : nullptr;
        osip_list_add(&copy->c_connections, cc, -1);
    }
    for (int i = 0; i < osip_list_size(&media->b_bandwidths); ++i)
    {
        auto* b = static_cast<sdp_bandwidth_t*>(osip_list_get(&media->b_bandwidths, i));
        sdp_bandwidth_t* bb = nullptr;
        sdp_bandwidth_init(&bb);
        bb->b_bwtype = b->b_bwtype ? osip_strdup(b->b_bwtype) : nullptr;
        bb->b_bandwidth = b->b_bandwidth ? osip_strdup(b->b_bandwidth) : nullptr;
        osip_list_add(&copy->b_bandwidths, bb, -1);
    }
    for (int i = 0; i < osip_list_size(&media->a_attributes); ++i)
    {
        auto* a = static_cast<sdp_attribute_t*>(osip_list_get(&media->a_attributes, i));
        cu_media_add_attr(copy, a->a_att_field, a->a_att_value);
    }
    return copy;
}

// ---- building

const char* get_srtp_lifetime(const char* setting, int mode, char* buf, size_t size)
{
    if (mode == 2 || setting == nullptr || setting[0] == '\0' || strcmp(setting, "0") == 0 || size == 0)
        return nullptr;
    int exponent = 0;
    char tail = 0;
    if (sscanf(setting, "2^%d%c", &exponent, &tail) == 1)
    {
        if (exponent < 10)
            snprintf(buf, size, "2^10");
        else if (exponent > 48)
            snprintf(buf, size, "2^48");
        else
            snprintf(buf, size, "2^%d", exponent);
        return buf;
    }
    char* end = nullptr;
    const long long value = strtoll(setting, &end, 10);
    if (end != setting && *end == '\0' && value >= 1024)
        snprintf(buf, size, "%lld", value);
    else
        snprintf(buf, size, "2^10");
    return buf;
}

int add_crypto_attribute(sdp_media_t* media, const char* lifetime)
{
    const int count = lifetime != nullptr ? 1 : 3;
    for (int tag = 1; tag <= count; ++tag)
    {
        unsigned char key[30];
        if (RAND_bytes(key, sizeof(key)) != 1)
        {
            sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[SDP] no random source for SRTP keys\n");
            return -1;
        }
        unsigned char text[41];
        EVP_EncodeBlock(text, key, sizeof(key));
        OPENSSL_cleanse(key, sizeof(key));
        std::string value = std::to_string(tag) + " " + kSuites[tag - 1] + " inline:" +
                            reinterpret_cast<const char*>(text) + (lifetime ? std::string("|") + lifetime : "");
        cu_media_add_attr(media, "crypto", value.c_str());
        OPENSSL_cleanse(text, sizeof(text));
        OPENSSL_cleanse(value.data(), value.size());
    }
    return 0;
}

void add_one_dtmf_payload(sdp_media_t* media, int payload, int rate)
{
    cu_media_add_payload(media, payload);
    cu_media_add_attr(media, "rtpmap", (std::to_string(payload) + " telephone-event/" + std::to_string(rate)).c_str());
    cu_media_add_attr(media, "fmtp", (std::to_string(payload) + " 0-15").c_str());
}

void add_dtmf_payload_by_3GPP(sdp_media_t* media, const line_codec* list, int list_size, const line_cfg* line)
{
    std::vector<int> used, rates;
    for (int i = 0; i < list_size; ++i)
    {
        if (list[i].payload_type[0] == '\0')
            continue;
        if (used.size() < 32)
            used.push_back(list[i].rtpmap);
        const int rate = list[i].samplerate != 0 ? list[i].samplerate : 8000;
        if (rates.size() < 16 && std::find(rates.begin(), rates.end(), rate) == rates.end())
            rates.push_back(rate);
    }
    for (int rate : rates)
    {
        if (line->dtmf_payload >= 128 || line->dtmf_payload < 0)
            continue;
        int number = -1;
        for (int n = line->dtmf_payload; n <= 127; ++n)
            if (std::find(used.begin(), used.end(), n) == used.end())
            {
                number = n;
                break;
            }
        if (line->dtmf_payload_16 >= 96 && line->dtmf_payload_16 <= 127 && (rate == 16000 || rate == 8000))
            number = rate == 16000 ? line->dtmf_payload_16 : line->dtmf_payload;
        if (number < 0)
            continue;
        add_one_dtmf_payload(media, number, rate);
        used.push_back(number);
    }
}

namespace
{
int h264Mode(const line_codec& c)
{
    if (strcasecmp(c.payload_type, "H264") != 0)
        return -1;
    // The parser reads an a=fmtp value: the payload type comes first.
    const std::string value = std::to_string(c.rtpmap) + " " + c.para;
    cu_h264_param_t p;
    return cu_parse_h264_fmtp(value.c_str(), &p) == 0 ? p.packetization_mode : -1;
}

// The main video's list with each H.264 entry of packetization mode 1
// followed by its mode-0 twin on the next free dynamic payload type, unless
// the list has a mode-0 entry of its own: a peer that takes only single NAL
// units (mode 0) finds a format too, as common clients offer both. A twin
// takes the place of an empty entry at the end: the list keeps its size.
std::vector<line_codec> withSingleNalTwins(const line_codec* list, int list_size)
{
    std::vector<line_codec> out(list, list + list_size);
    auto emptyAtEnd = [&out] { return !out.empty() && out.back().payload_type[0] == '\0'; };
    bool hasMode0 = false;
    std::vector<int> used;
    for (const line_codec& c : out)
    {
        hasMode0 = hasMode0 || (h264Mode(c) == 0 && cs_codec_supported(c.payload_type));
        used.push_back(c.rtpmap);
    }
    if (hasMode0)
        return out;
    for (size_t i = 0; i < out.size() && emptyAtEnd(); ++i)
    {
        if (h264Mode(out[i]) != 1 || !cs_codec_supported(out[i].payload_type))
            continue;
        int free = 96;
        while (free <= 127 && std::find(used.begin(), used.end(), free) != used.end())
            ++free;
        if (free > 127)
            break;
        line_codec twin = out[i];
        std::string para = twin.para;
        const size_t at = para.find("packetization-mode=1");
        if (at == std::string::npos)
            continue;
        para[at + strlen("packetization-mode=")] = '0';
        snprintf(twin.para, sizeof(twin.para), "%s", para.c_str());
        twin.rtpmap = free;
        used.push_back(free);
        out.pop_back();
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i) + 1, twin);
        ++i;
    }
    return out;
}
} // namespace

void add_media_codec_attribute(sdp_media_t* media, const line_codec* list, int list_size, const line_cfg* line,
                               const phone_cfg* phone)
{
    for (int i = 0; i < list_size; ++i)
    {
        const line_codec& c = list[i];
        if (c.payload_type[0] == '\0' || !cs_codec_supported(c.payload_type))
            continue;
        const int rate = c.samplerate != 0 ? c.samplerate : 8000;
        const int channels = c.channel != 0 ? c.channel : 1;
        cu_media_add_payload(media, c.rtpmap);
        std::string map = std::to_string(c.rtpmap) + " " + c.payload_type + "/" + std::to_string(rate);
        if (channels != 1)
            map += "/" + std::to_string(channels);
        cu_media_add_attr(media, "rtpmap", map.c_str());

        std::string fmtp;
        if (c.para[0] != '\0')
        {
            std::string text = c.para;
            if (strcasecmp(c.payload_type, "opus") == 0 && text.size() <= 16)
            {
                const std::string word = text.substr(0, text.find_first_of(" ;"));
                text = kOpusPresets[0].text;
                for (const auto& preset : kOpusPresets)
                    if (word == preset.name)
                        text = preset.text;
            }
            fmtp = std::to_string(c.rtpmap) + " " + text;
            if (c.maxplaybackrate != 0)
                fmtp += " maxplaybackrate=" + std::to_string(c.maxplaybackrate) + ";";
        }
        else if (strcasecmp(c.payload_type, "G729") == 0)
            fmtp = std::to_string(c.rtpmap) + " annexb" + (phone != nullptr && phone->enable_vad ? "=yes" : "=no");
        else if (strcasecmp(c.payload_type, "PCMA") == 0 && line->pcma_vad)
            fmtp = std::to_string(c.rtpmap) + " vad" + (phone != nullptr && phone->enable_vad ? "=yes" : "=no");
        if (!fmtp.empty())
            cu_media_add_attr(media, "fmtp", fmtp.c_str());
    }
    if (line->ptime != 0)
        cu_media_add_attr(media, "ptime", std::to_string(line->ptime).c_str());
    if (list_size == kVideoCodecs)
    {
        const std::string fb = std::string(line->rtcp_fb, strnlen(line->rtcp_fb, sizeof(line->rtcp_fb)));
        size_t start = 0;
        for (int part = 0; part < 10 && start < fb.size(); ++part)
        {
            size_t end = fb.find(';', start);
            if (end == std::string::npos)
                end = fb.size();
            const std::string text = trim(fb.substr(start, std::min<size_t>(end - start, 127)));
            if (!text.empty())
                cu_media_add_attr(media, "rtcp-fb", text.c_str());
            start = end + 1;
        }
    }
    cu_media_add_attr(media, "sendrecv", nullptr);
}

sdp_media_t* add_media(cu_sdp_t* sdp, const line_codec* list, int list_size, const line_cfg* line,
                       const phone_cfg* phone, int kind, int proto, int port, int rtcp_port)
{
    sdp_media_t* media = nullptr;
    if (sdp == nullptr || sdp_media_init(&media) != 0)
        return nullptr;
    media->m_media = osip_strdup(kMediaNames[std::clamp(kind, 0, 4)]);
    media->m_port = osip_strdup(std::to_string(port).c_str());
    media->m_proto = osip_strdup(kProtos[std::clamp(proto, 0, 2)]);
    osip_list_add(&sdp->msg->m_medias, media, -1);
    sdp->ext.resize(static_cast<size_t>(sdp->media_count()));
    if (phone != nullptr && phone->static_force_rtp_addr[0] != '\0')
    {
        sdp_connection_t* c = nullptr;
        sdp_connection_init(&c);
        c->c_nettype = osip_strdup("IN");
        c->c_addrtype = osip_strdup("IP4");
        c->c_addr = osip_strdup(phone->static_force_rtp_addr);
        osip_list_add(&media->c_connections, c, -1);
    }
    add_media_codec_attribute(media, list, list_size, line, phone);
    if (rtcp_port != 0)
        cu_media_add_attr(media, "rtcp", std::to_string(rtcp_port).c_str());
    return media;
}

void cs_set_h264_param(sdp_media_t* media, const _sip_h264_param* limits)
{
    if (media == nullptr || limits == nullptr || limits->level == 0)
        return;
    for (int i = 0; i < osip_list_size(&media->a_attributes); ++i)
    {
        auto* attr = static_cast<sdp_attribute_t*>(osip_list_get(&media->a_attributes, i));
        if (attr->a_att_field == nullptr || strcmp(attr->a_att_field, "rtpmap") != 0)
            continue;
        cu_rtpmap_t map;
        cu_attr_parse_rtpmap(attr, &map);
        if (map.name_len != 4 || strncasecmp(map.name, "H264", 4) != 0)
            continue;
        const int payload = cu_attr_payload(attr);
        sdp_attribute_t* fmtp = cu_media_payload_attr(media, "fmtp", payload);
        if (fmtp == nullptr)
            continue;
        cu_h264_param_t p;
        cu_parse_h264_fmtp(fmtp->a_att_value, &p);
        p.level_idc = limits->level;
        p.max_mbps = static_cast<int32_t>(limits->max_mbps);
        p.max_fs = static_cast<int32_t>(limits->max_fs);
        char text[160];
        if (cu_h264_fmtp_to_str(&p, payload, text, sizeof(text)) > 0)
        {
            osip_free(fmtp->a_att_value);
            fmtp->a_att_value = osip_strdup(text);
        }
    }
}

void cs_set_bandwidth(sdp_media_t* media, int bit_per_s)
{
    if (media == nullptr)
        return;
    while (osip_list_size(&media->b_bandwidths) > 0)
    {
        auto* b = static_cast<sdp_bandwidth_t*>(osip_list_get(&media->b_bandwidths, 0));
        osip_list_remove(&media->b_bandwidths, 0);
        sdp_bandwidth_free(b);
    }
    if (bit_per_s == 0)
        return;
    sdp_bandwidth_t* b = nullptr;
    sdp_bandwidth_init(&b);
    b->b_bwtype = osip_strdup("TIAS");
    b->b_bandwidth = osip_strdup(std::to_string(bit_per_s).c_str());
    osip_list_add(&media->b_bandwidths, b, -1);
}

void cs_add_media(cu_sdp_t* sdp, int kind, const call_neg_t* neg, const line_cfg* line, const phone_cfg* phone)
{
    if (sdp == nullptr || neg == nullptr || line == nullptr)
        return;
    const bool audio = kind == CS_MEDIA_AUDIO;
    const std::vector<line_codec> video = audio ? std::vector<line_codec>()
                                                : withSingleNalTwins(line->video_codecs, kVideoCodecs);
    const line_codec* list = audio ? line->audio_codecs : video.data();
    const int size = audio ? kAudioCodecs : kVideoCodecs;
    const int dtmf = audio && (line->dtmf_type == 1 || line->dtmf_type == 3) ? line->dtmf_payload : -1;
    int port = neg->local_port[audio ? LOCAL_AUDIO_PORT : LOCAL_VIDEO_PORT];
    int rtcp = 0;
    if (neg->nat != nullptr && neg->nat->common_data.ctx_type == 1)
    {
        port = neg->nat->stun_ctx.entry[audio ? 0 : 2].mapped_port;
        rtcp = neg->nat->stun_ctx.entry[audio ? 1 : 3].mapped_port;
    }
    char buf[32];
    const char* lifetime = get_srtp_lifetime(line->srtp_lifetime, neg->neg_state == 2 ? 2 : 1, buf, sizeof(buf));
    auto events = [&](sdp_media_t* m) {
        if (dtmf < 0 || m == nullptr)
            return;
        if (phone != nullptr && phone->dtmf_with_3GPP)
            add_dtmf_payload_by_3GPP(m, list, size, line);
        else
            add_one_dtmf_payload(m, dtmf, 8000);
    };
    if (line->enable_srtp == 1 && line->srtp_offer)
    {
        sdp_media_t* m = add_media(sdp, list, size, line, phone, kind, CS_PROTO_RTP_SAVP, port, rtcp);
        events(m);
        cs_add_slot_ice_attribute(m, neg, audio ? LOCAL_AUDIO_PORT : LOCAL_VIDEO_PORT);
        if (m != nullptr)
            add_crypto_attribute(m, lifetime);
        if (m != nullptr && !audio)
        {
            cs_set_bandwidth(m, neg->video_bandwidth);
            cs_set_h264_param(m, &neg->main_video);
        }
    }
    sdp_media_t* m = add_media(sdp, list, size, line, phone, kind,
                               line->enable_srtp == 2 ? CS_PROTO_RTP_SAVP : CS_PROTO_RTP_AVP, port, rtcp);
    events(m);
    if (m != nullptr && (line->enable_srtp == 2 || (line->enable_srtp == 1 && !line->srtp_offer)))
        add_crypto_attribute(m, lifetime);
    cs_add_slot_ice_attribute(m, neg, audio ? LOCAL_AUDIO_PORT : LOCAL_VIDEO_PORT);
    if (m != nullptr && !audio)
    {
        cs_set_h264_param(m, &neg->main_video);
        cs_set_bandwidth(m, neg->video_bandwidth);
    }
}

int cs_create_local_sdp(cu_ua_t* ua, int lid, int cid, int video, call_neg_t* neg, cu_sdp_t** out)
{
    if (out == nullptr)
        return CS_ERR_NOMEM;
    *out = nullptr;
    sdp_message_t* msg = nullptr;
    if (ua == nullptr || neg == nullptr || sdp_message_init(&msg) != 0)
    {
        sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d] init sdp message oom\n", 255);
        return CS_ERR_NOMEM;
    }
    cu_sdp_t* sdp = cu_sdp_new(msg);
    const line_cfg* line = ua->line ? ua->line(lid) : nullptr;
    const phone_cfg* phone = ua->phone;
    const std::string addr = neg->sdp_ip;
    const char* type = addr.find(':') != std::string::npos ? "IP6" : "IP4";
    const std::string id = std::to_string(cs_next_session_id());
    sdp_message_v_version_set(msg, osip_strdup("0"));
    sdp_message_s_name_set(msg, osip_strdup("SDP data"));
    sdp_message_t_time_descr_add(msg, osip_strdup("0"), osip_strdup("0"));
    sdp_message_o_origin_set(msg, osip_strdup("-"), osip_strdup(id.c_str()), osip_strdup(id.c_str()),
                             osip_strdup("IN"), osip_strdup(type), osip_strdup(addr.c_str()));
    sdp_message_c_connection_add(msg, -1, osip_strdup("IN"), osip_strdup(type), osip_strdup(addr.c_str()), nullptr,
                                 nullptr);
    if (line == nullptr)
    {
        *out = sdp;
        return 0;
    }
    // Video only when the client said the device can do it.
    if (video && sip_stack_external_info_get()->video_capacity != 0)
    {
        if (neg->video_bandwidth != 0)
            sdp_message_b_bandwidth_add(msg, -1, osip_strdup("AS"),
                                        osip_strdup(std::to_string(neg->video_bandwidth / 1000).c_str()));
        cs_add_media(sdp, CS_MEDIA_AUDIO, neg, line, phone);
        cs_add_media(sdp, CS_MEDIA_VIDEO, neg, line, phone);
        if (line->fecc_enable && neg->local_port[LOCAL_H224_PORT] != 0)
        {
            int port = neg->local_port[LOCAL_H224_PORT];
            CameraReceiveInit(neg->fecc, neg->cid, port);
            if (neg->nat != nullptr && neg->nat->common_data.ctx_type == 1)
                port = neg->nat->stun_ctx.entry[6].mapped_port;
            sdp_media_t* m = nullptr;
            sdp_media_init(&m);
            m->m_media = osip_strdup("application");
            m->m_port = osip_strdup(std::to_string(port).c_str());
            m->m_proto = osip_strdup("RTP/AVP");
            osip_list_add(&msg->m_medias, m, -1);
            cu_media_add_payload(m, 100);
            cu_media_add_attr(m, "rtpmap", "100 H224/4800");
            cu_media_add_attr(m, "sendrecv", nullptr);
            sdp->ext.resize(static_cast<size_t>(sdp->media_count()));
        }
        if (line->bfcp_enable && neg->flag(neg_bit::bfcp_enable))
        {
            cs_add_bfcp_media(sdp, neg, 0, phone);
            if (line->extv_add_once > 0 || (line->extv_add_once == -1 && phone != nullptr && phone->extv_add_once))
            {
                cs_add_ext_video(neg, sdp, 3, line, phone);
                neg->set_flag(neg_bit::bfcp_reinvited, true);
            }
        }
    }
    else
        cs_add_media(sdp, CS_MEDIA_AUDIO, neg, line, phone);
    (void)cid;
    *out = sdp;
    return 0;
}

int cs_add_video_media(cu_sdp_t* sdp, cu_ua_t* ua, call_info_t* call)
{
    if (sdp == nullptr || ua == nullptr || call == nullptr)
        return 0;
    for (int i = 0; i < sdp->media_count(); ++i)
        if (strcasecmp(sdp->media(i)->m_media, "video") == 0)
            return 0;
    call_neg_t& neg = call->neg;
    if (neg.local_port[LOCAL_VIDEO_PORT] == 0)
        neg.local_port[LOCAL_VIDEO_PORT] = cu_alloc_rtp_port(ua->rtp_cfg, ua->pair_bindable);
    const line_cfg* line = ua->line ? ua->line(call->lid) : nullptr;
    cs_add_media(sdp, CS_MEDIA_VIDEO, &neg, line, ua->phone);
    if (line != nullptr && line->bfcp_enable)
    {
        if (neg.local_port[LOCAL_CONTENT_PORT] == 0)
            neg.local_port[LOCAL_CONTENT_PORT] = cu_alloc_rtp_port(ua->rtp_cfg, ua->pair_bindable);
        cs_add_bfcp_media(sdp, &neg, 0, ua->phone);
    }
    return 1;
}

int cs_remove_video_media(cu_sdp_t* sdp, call_info_t* call)
{
    if (sdp == nullptr)
        return 0;
    auto findLine = [&](auto pred) {
        for (int i = 0; i < sdp->media_count(); ++i)
            if (pred(sdp->media(i)))
                return i;
        return -1;
    };
    int i = findLine([](const sdp_media_t* m) { return strcasecmp(m->m_media, "video") == 0; });
    if (i >= 0)
        cu_media_remove_sdp(sdp, i);
    i = findLine([](const sdp_media_t* m) {
        return strcasecmp(m->m_media, "video") == 0 && cu_media_attr(m, "label") != nullptr;
    });
    if (i >= 0)
        cu_media_remove_sdp(sdp, i);
    i = findLine([](const sdp_media_t* m) {
        return strcasecmp(m->m_media, "application") == 0 && m->m_proto && strcmp(m->m_proto, "UDP/BFCP") == 0;
    });
    if (i < 0)
        i = findLine([](const sdp_media_t* m) {
            return strcasecmp(m->m_media, "application") == 0 && m->m_proto && strcmp(m->m_proto, "TCP/BFCP") == 0;
        });
    if (i >= 0)
    {
        if (call != nullptr)
        {
            bfcp_end_call(call->cid);
            call->neg.flags &= ~(uint64_t{3} << neg_bit::bfcp_transport);
        }
        cu_media_remove_sdp(sdp, i);
    }
    return 0;
}

void cs_incr_sdp_version(cu_sdp_t* sdp)
{
    if (sdp == nullptr || sdp->msg == nullptr || sdp->msg->o_sess_version == nullptr)
        return;
    const unsigned long long v = strtoull(sdp->msg->o_sess_version, nullptr, 10);
    osip_free(sdp->msg->o_sess_version);
    sdp->msg->o_sess_version = osip_strdup(std::to_string(v + 1).c_str());
}

void cs_set_audio_param(sdp_media_t* media, const sip_media_t* desc, int mode)
{
    (void)mode;
    if (media == nullptr || desc == nullptr)
        return;
    while (osip_list_size(&media->m_payloads) > 0)
    {
        char* text = static_cast<char*>(osip_list_get(&media->m_payloads, 0));
        osip_list_remove(&media->m_payloads, 0);
        osip_free(text);
    }
    while (osip_list_size(&media->a_attributes) > 0)
    {
        auto* attr = static_cast<sdp_attribute_t*>(osip_list_get(&media->a_attributes, 0));
        osip_list_remove(&media->a_attributes, 0);
        sdp_attribute_free(attr);
    }
    line_codec codec{};
    snprintf(codec.payload_type, sizeof(codec.payload_type), "%s", desc->codec.codec_name);
    codec.rtpmap = desc->codec.payload;
    codec.samplerate = desc->codec.clock_rate;
    codec.channel = 1;
    line_cfg line{};
    line.ptime = desc->ptime;
    add_media_codec_attribute(media, &codec, 1, &line, nullptr);
    if (desc->srtp_key[0] != '\0')
    {
        char buf[32];
        add_crypto_attribute(media, get_srtp_lifetime("", 1, buf, sizeof(buf)));
    }
}
