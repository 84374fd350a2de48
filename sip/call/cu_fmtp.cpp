// Codec parameters: fmtp, rtpmap and crypto values, printing and matching.
#include "cu_fmtp.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <osipparser2/osip_port.h>

namespace
{
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct H264Level
{
    int level, max_mbps, max_fs, max_br;
};
// ITU-T H.264 Table A-1; level_idc 9 stands for level 1b.
constexpr H264Level kH264Levels[] = {
    {9, 1485, 99, 128},          {10, 1485, 99, 64},         {11, 3000, 396, 192},       {12, 6000, 396, 384},
    {13, 11880, 396, 768},       {20, 11880, 396, 2000},     {21, 19800, 792, 4000},     {22, 20250, 1620, 4000},
    {30, 40500, 1620, 10000},    {31, 108000, 3600, 14000},  {32, 216000, 5120, 20000},  {40, 245760, 8192, 20000},
    {41, 245760, 8192, 50000},   {42, 522240, 8704, 50000},  {50, 589824, 22080, 135000}, {51, 983040, 36864, 240000},
};

struct H265Level
{
    int level, max_lps, max_lsr, max_cpb, max_br;
};
// ITU-T H.265 Tables A.8 and A.9, Main tier.
constexpr H265Level kH265Levels[] = {
    {30, 36864, 552960, 350, 128},           {60, 122880, 3686400, 1500, 1500},
    {63, 245760, 7372800, 3000, 3000},       {90, 552960, 16588800, 6000, 6000},
    {93, 983040, 33177600, 10000, 10000},    {120, 2228224, 66846720, 12000, 12000},
    {123, 2228224, 133693440, 20000, 20000}, {150, 8912896, 267386880, 25000, 25000},
    {153, 8912896, 534773760, 40000, 40000},
};

const H264Level* h264Level(int level)
{
    for (const auto& row : kH264Levels)
        if (row.level == level)
            return &row;
    return nullptr;
}

const H265Level* h265Level(int level)
{
    for (const auto& row : kH265Levels)
        if (row.level == level)
            return &row;
    return nullptr;
}

// One parameter of a parsed list.
struct Param
{
    const char* name;
    int name_len;
    std::string value;
};

Param paramAt(const cu_fmtp_list_t& list, int i)
{
    const auto& p = list.params[i];
    return {list.text + p.name_pos, p.name_len, std::string(list.text + p.value_pos, p.value_len)};
}

bool is(const Param& p, const char* known)
{
    return cu_name_matches(p.name, static_cast<size_t>(p.name_len), known);
}

// A value as a number, 0 when it cannot be read; out-of-range values clamp.
long number(const std::string& value)
{
    return strtol(value.c_str(), nullptr, 10);
}

int toInt(long v)
{
    return static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

uint8_t toByte(long v)
{
    return static_cast<uint8_t>(std::clamp<long>(v, 0, 255));
}

const char* attrValue(const sdp_attribute_t* attr)
{
    return attr != nullptr ? attr->a_att_value : nullptr;
}

sdp_attribute_t* fmtpOf(const sdp_media_t* media, const sdp_attribute_t* rtpmap)
{
    const int payload = cu_attr_payload(rtpmap);
    return payload < 0 ? nullptr : cu_media_payload_attr(media, "fmtp", payload);
}

void setAttrValue(sdp_attribute_t* attr, const char* value)
{
    osip_free(attr->a_att_value);
    attr->a_att_value = osip_strdup(value);
}

sdp_attribute_t* addAttr(sdp_media_t* media, const char* field, const char* value)
{
    sdp_attribute_t* attr = nullptr;
    if (sdp_attribute_init(&attr) != 0)
        return nullptr;
    attr->a_att_field = osip_strdup(field);
    attr->a_att_value = osip_strdup(value);
    osip_list_add(&media->a_attributes, attr, -1);
    return attr;
}
} // namespace

bool cu_name_matches(const char* written, size_t written_len, const char* known)
{
    // An empty written name would otherwise match every known name.
    if (written == nullptr || written_len == 0 || written_len > strlen(known))
        return false;
    return strncasecmp(written, known, written_len) == 0;
}

int cu_attr_payload(const sdp_attribute_t* attr)
{
    const char* value = attrValue(attr);
    if (value == nullptr || !isdigit(static_cast<unsigned char>(*value)))
        return -1;
    const long payload = strtol(value, nullptr, 10);
    return payload <= 127 ? static_cast<int>(payload) : -1;
}

sdp_attribute_t* cu_media_payload_attr(const sdp_media_t* media, const char* field, int payload)
{
    // No payload (a format the peer wrote as no number) names no attribute;
    // an attribute without a value names no payload.
    if (media == nullptr || payload < 0)
        return nullptr;
    auto* list = const_cast<osip_list_t*>(&media->a_attributes);
    for (int i = 0; i < osip_list_size(list); ++i)
    {
        auto* attr = static_cast<sdp_attribute_t*>(osip_list_get(list, i));
        if (attr->a_att_field != nullptr && attr->a_att_value != nullptr && strcasecmp(attr->a_att_field, field) == 0 &&
            cu_attr_payload(attr) == payload)
        {
            // The payload number must be the whole first word.
            const char* after = attr->a_att_value;
            while (isdigit(static_cast<unsigned char>(*after)))
                ++after;
            if (*after == '\0' || isBlank(*after))
                return attr;
        }
    }
    return nullptr;
}

int parse_codec_fmtp(const char* value, cu_fmtp_list_t* out)
{
    if (value == nullptr || out == nullptr)
        return CU_ERR_PARSE;
    memset(out, 0, sizeof(*out));
    out->text = value;
    const char* p = value;
    while (*p != '\0' && !isBlank(*p))
        ++p;
    while (isBlank(*p))
        ++p;
    while (*p != '\0' && out->count < CU_FMTP_MAX_PARAMS)
    {
        auto& param = out->params[out->count++];
        param.name_pos = static_cast<int>(p - value);
        while (*p != '\0' && *p != '=')
            ++p;
        param.name_len = static_cast<int>(p - value) - param.name_pos;
        if (*p == '=')
        {
            ++p;
            while (isBlank(*p))
                ++p;
        }
        param.value_pos = static_cast<int>(p - value);
        while (*p != '\0' && *p != ';')
            ++p;
        param.value_len = static_cast<int>(p - value) - param.value_pos;
        if (*p == ';')
        {
            ++p;
            while (isBlank(*p))
                ++p;
        }
    }
    return 0;
}

int init_h264_profile(const char* hex, cu_h264_param_t* out)
{
    if (hex == nullptr || out == nullptr)
        return CU_ERR_PARSE;
    const unsigned long id = strtoul(hex, nullptr, 16);
    out->profile_idc = static_cast<uint8_t>(id >> 16);
    out->profile_iop = static_cast<uint8_t>(id >> 8);
    out->level_idc = static_cast<uint8_t>(id);
    const H264Level* row = h264Level(out->level_idc);
    if (row == nullptr)
        return CU_ERR_PARSE;
    if (out->max_br == 0)
        out->max_br = row->max_br;
    if (out->max_mbps == 0)
        out->max_mbps = row->max_mbps;
    if (out->max_fs == 0)
        out->max_fs = row->max_fs;
    return 0;
}

int cu_parse_h264_fmtp(const char* value, cu_h264_param_t* out)
{
    if (out == nullptr)
        return CU_ERR_PARSE;
    memset(out, 0, sizeof(*out));
    cu_fmtp_list_t list;
    if (value != nullptr && parse_codec_fmtp(value, &list) == 0)
    {
        for (int i = 0; i < list.count; ++i)
        {
            const Param p = paramAt(list, i);
            if (is(p, "profile-level-id"))
            {
                const int rc = init_h264_profile(p.value.c_str(), out);
                if (rc != 0)
                    return rc;
            }
            else if (is(p, "packetization-mode"))
            {
                const long mode = number(p.value);
                if (mode >= 0 && mode <= 2)
                    out->packetization_mode = static_cast<uint8_t>(mode);
            }
            else if (is(p, "max-mbps"))
                out->max_mbps = toInt(number(p.value));
            else if (is(p, "max-fs"))
                out->max_fs = toInt(number(p.value));
            else if (is(p, "max-cpb"))
                out->max_cpb = toInt(number(p.value));
            else if (is(p, "max-dpb"))
                out->max_dpb = toInt(number(p.value));
            else if (is(p, "max-br"))
                out->max_br = toInt(number(p.value));
        }
    }
    if (out->profile_idc == 0)
        init_h264_profile("42800D", out);
    return 0;
}

int cu_parse_h265_fmtp(const char* value, cu_h265_param_t* out)
{
    if (out == nullptr)
        return CU_ERR_PARSE;
    memset(out, 0, sizeof(*out));
    cu_fmtp_list_t list;
    if (value != nullptr && parse_codec_fmtp(value, &list) == 0)
    {
        for (int i = 0; i < list.count; ++i)
        {
            const Param p = paramAt(list, i);
            const long v = number(p.value);
            if (is(p, "level-id"))
            {
                const H265Level* row = h265Level(static_cast<int>(v));
                if (row == nullptr)
                    return CU_ERR_PARSE;
                out->level_id = static_cast<uint8_t>(v);
                if (out->max_lps == 0)
                    out->max_lps = row->max_lps;
                if (out->max_lsr == 0)
                    out->max_lsr = row->max_lsr;
                if (out->max_cpb == 0)
                    out->max_cpb = row->max_cpb;
                if (out->max_br == 0)
                    out->max_br = row->max_br;
                if (out->profile_id == 0)
                    out->profile_id = 1;
            }
            else if (is(p, "tier-flag"))
                out->tier_flag = toByte(v);
            else if (is(p, "profile-space"))
                out->profile_space = toByte(v);
            else if (is(p, "profile-id"))
                out->profile_id = toByte(v);
            else if (is(p, "max-mbps"))
                out->max_mbps = toInt(v);
            else if (is(p, "max-fs"))
                out->max_fs = toInt(v);
            else if (is(p, "max-cpb"))
                out->max_cpb = toInt(v);
            else if (is(p, "max-dpb"))
                out->max_dpb = toInt(v);
            else if (is(p, "max-br"))
                out->max_br = toInt(v);
            else if (is(p, "max-lsr"))
                out->max_lsr = toInt(v);
            else if (is(p, "max-lps"))
                out->max_lps = toInt(v);
        }
    }
    if (out->profile_space == 0 || out->profile_id == 0)
    {
        const H265Level* row = h265Level(93);
        out->level_id = 93;
        if (out->max_lps == 0)
            out->max_lps = row->max_lps;
        if (out->max_lsr == 0)
            out->max_lsr = row->max_lsr;
        if (out->max_cpb == 0)
            out->max_cpb = row->max_cpb;
        if (out->max_br == 0)
            out->max_br = row->max_br;
        if (out->profile_id == 0)
            out->profile_id = 1;
    }
    return 0;
}

int cu_parse_h263_fmtp(const char* value, cu_h263_param_t* out)
{
    if (out == nullptr)
        return CU_ERR_PARSE;
    memset(out, 0, sizeof(*out));
    if (value == nullptr)
    {
        out->cif = 1;
        return 0;
    }
    cu_fmtp_list_t list;
    parse_codec_fmtp(value, &list);
    for (int i = 0; i < list.count; ++i)
    {
        const Param p = paramAt(list, i);
        if (is(p, "SQCIF"))
            out->sqcif = toByte(number(p.value));
        else if (is(p, "QCIF"))
            out->qcif = toByte(number(p.value));
        else if (is(p, "CIF"))
            out->cif = toByte(number(p.value));
        else if (is(p, "CIF4"))
            out->cif4 = toByte(number(p.value));
    }
    return 0;
}

int cu_parse_vp8_fmtp(const char* value, cu_vp8_param_t* out)
{
    if (out == nullptr)
        return CU_ERR_PARSE;
    memset(out, 0, sizeof(*out));
    cu_fmtp_list_t list;
    if (parse_codec_fmtp(value, &list) != 0)
        return CU_ERR_PARSE;
    for (int i = 0; i < list.count; ++i)
    {
        const Param p = paramAt(list, i);
        if (is(p, "max-fr"))
            out->max_fr = toInt(number(p.value));
        else if (is(p, "max-fs"))
            out->max_fs = toInt(number(p.value));
    }
    return 0;
}

int cu_parse_amr_fmtp(const char* value, cu_amr_param_t* out)
{
    if (out == nullptr)
        return CU_ERR_PARSE;
    memset(out, 0, sizeof(*out));
    cu_fmtp_list_t list;
    if (parse_codec_fmtp(value, &list) != 0)
        return CU_ERR_PARSE;
    auto larger = [](uint8_t& field, long v) { field = std::max(field, toByte(v)); };
    for (int i = 0; i < list.count; ++i)
    {
        const Param p = paramAt(list, i);
        const long v = number(p.value);
        if (is(p, "mode-set"))
            snprintf(out->mode_set, sizeof(out->mode_set), "%s", p.value.c_str());
        else if (is(p, "octet-align"))
        {
            if (v == 0 || v == 1)
                out->octet_align = static_cast<uint8_t>(v);
        }
        else if (is(p, "mode-change-capability"))
            larger(out->mode_change_capability, v);
        else if (is(p, "mode-change-neighbor"))
            larger(out->mode_change_neighbor, v);
        else if (is(p, "mode-change-period"))
            larger(out->mode_change_period, v);
        else if (is(p, "crc"))
            larger(out->crc, v);
        else if (is(p, "robust-sorting"))
            larger(out->robust_sorting, v);
        else if (is(p, "interleaving"))
            larger(out->interleaving, v);
        else if (is(p, "max-red"))
            out->max_red = std::max(out->max_red, toInt(v));
    }
    return 0;
}

int cu_parse_opus_fmtp(const char* value, cu_opus_param_t* out)
{
    if (out == nullptr)
        return CU_ERR_PARSE;
    memset(out, 0, sizeof(*out));
    cu_fmtp_list_t list;
    if (value != nullptr && parse_codec_fmtp(value, &list) == 0)
    {
        for (int i = 0; i < list.count; ++i)
        {
            const Param p = paramAt(list, i);
            const long v = number(p.value);
            if (is(p, "maxplaybackrate"))
            {
                if (v != 0)
                    out->max_playback_rate = toInt(v);
            }
            else if (is(p, "sprop-maxcapturerate"))
                out->sprop_max_capture_rate = toInt(v);
            else if (is(p, "maxaveragebitrate"))
            {
                if (v >= 6001 && v <= 509999)
                    out->max_average_bitrate = toInt(v);
            }
            else if (is(p, "stereo"))
                out->stereo = toByte(v);
            else if (is(p, "sprop-stereo"))
                out->sprop_stereo = toByte(v);
            else if (is(p, "cbr"))
                out->cbr = toByte(v);
            else if (is(p, "useinbandfec"))
                out->use_inband_fec = toByte(v);
        }
    }
    if (out->max_playback_rate == 0)
        out->max_playback_rate = 48000;
    if (out->sprop_max_capture_rate == 0)
        out->sprop_max_capture_rate = 48000;
    return 0;
}

int cu_parse_fmtp_param(const char* value, const char* name)
{
    cu_fmtp_list_t list;
    if (name == nullptr || parse_codec_fmtp(value, &list) != 0)
        return 0;
    for (int i = 0; i < list.count; ++i)
    {
        const Param p = paramAt(list, i);
        if (is(p, name))
            return toInt(number(p.value));
    }
    return 0;
}

int cu_h264_fmtp_to_str(const cu_h264_param_t* p, int payload, char* buf, size_t size)
{
    if (p == nullptr || buf == nullptr || size == 0)
        return -1;
    int n = snprintf(buf, size, "%d profile-level-id=%02x%02x%02x; max-mbps=%d; max-fs=%d", payload, p->profile_idc,
                     p->profile_iop, p->level_idc, p->max_mbps, p->max_fs);
    if (n >= 0 && static_cast<size_t>(n) < size && p->packetization_mode != 0)
        n += snprintf(buf + n, size - n, "; packetization-mode=%d", p->packetization_mode);
    return n >= 0 && static_cast<size_t>(n) < size ? n : -1;
}

int cu_amr_fmtp_to_str(const cu_amr_param_t* p, int payload, char* buf, size_t size)
{
    if (p == nullptr || buf == nullptr || size == 0)
        return -1;
    std::string text = std::to_string(payload) + " octet-align=" + std::to_string(p->octet_align) +
                       ";mode-set=" + std::string(p->mode_set, strnlen(p->mode_set, sizeof(p->mode_set)));
    if (p->mode_change_capability != 0)
        text += ";mode-change-capability=" + std::to_string(p->mode_change_capability);
    if (p->mode_change_neighbor != 0)
        text += ";mode-change-neighbor=" + std::to_string(p->mode_change_neighbor);
    if (p->mode_change_period != 0)
        text += ";mode-change-period=" + std::to_string(p->mode_change_period);
    if (text.size() >= size)
        return -1;
    memcpy(buf, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

void cu_attr_parse_rtpmap(const sdp_attribute_t* attr, cu_rtpmap_t* out)
{
    memset(out, 0, sizeof(*out));
    const char* p = attrValue(attr);
    if (p == nullptr)
        return;
    out->payload = p;
    while (*p != '\0' && !isBlank(*p))
        ++p;
    out->payload_len = static_cast<int>(p - out->payload);
    while (isBlank(*p))
        ++p;
    out->name = p;
    while (*p != '\0' && *p != '/')
        ++p;
    out->name_len = static_cast<int>(p - out->name);
    if (*p != '/')
        return;
    ++p;
    while (isBlank(*p))
        ++p;
    const char* clock = p;
    out->clock_rate = toInt(strtol(clock, nullptr, 10));
    while (*p != '\0' && *p != '/')
        ++p;
    out->clock_len = static_cast<int>(p - clock);
    if (*p != '/')
        return;
    ++p;
    while (isBlank(*p))
        ++p;
    out->params = p;
    out->params_len = static_cast<int>(strlen(p));
}

void cu_attr_parse_crypto(const sdp_attribute_t* attr, cu_crypto_t* out)
{
    memset(out, 0, sizeof(*out));
    const char* p = attrValue(attr);
    if (p == nullptr)
        return;
    out->tag = toInt(strtol(p, nullptr, 10));
    while (*p != '\0' && !isBlank(*p))
        ++p;
    while (isBlank(*p))
        ++p;
    out->suite = p;
    while (*p != '\0' && !isBlank(*p))
        ++p;
    out->suite_len = static_cast<int>(p - out->suite);
    while (isBlank(*p))
        ++p;
    out->key_params = p;
}

unsigned amr_mode_set_to_int(const cu_amr_param_t* p)
{
    const std::string text(p->mode_set, strnlen(p->mode_set, sizeof(p->mode_set)));
    if (text.empty())
        return 0x1FF;
    unsigned set = 0;
    size_t start = 0;
    for (int token = 0; token < 20 && start <= text.size(); ++token)
    {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        char* stop = nullptr;
        const long mode = strtol(word.c_str(), &stop, 10);
        if (stop != word.c_str() && mode >= 0 && mode <= 8)
            set |= 1u << mode;
        start = end + 1;
    }
    return set;
}

int h264_match_sdp(sdp_media_t* a, sdp_media_t* b, const sdp_attribute_t* rtpmap_a, const sdp_attribute_t* rtpmap_b,
                   int)
{
    cu_h264_param_t pa, pb;
    int rc = cu_parse_h264_fmtp(attrValue(fmtpOf(a, rtpmap_a)), &pa);
    if (rc != 0)
        return rc;
    rc = cu_parse_h264_fmtp(attrValue(fmtpOf(b, rtpmap_b)), &pb);
    if (rc != 0)
        return rc;
    return pa.profile_idc == pb.profile_idc && pa.packetization_mode == pb.packetization_mode ? 0
                                                                                                : CU_ERR_INCOMPATIBLE;
}

int h265_match_sdp(sdp_media_t* a, sdp_media_t* b, const sdp_attribute_t* rtpmap_a, const sdp_attribute_t* rtpmap_b,
                   int)
{
    cu_h265_param_t pa, pb;
    int rc = cu_parse_h265_fmtp(attrValue(fmtpOf(a, rtpmap_a)), &pa);
    if (rc != 0)
        return rc;
    rc = cu_parse_h265_fmtp(attrValue(fmtpOf(b, rtpmap_b)), &pb);
    if (rc != 0)
        return rc;
    return pa.profile_space == pb.profile_space && pa.profile_id == pb.profile_id && pa.tier_flag == pb.tier_flag
               ? 0
               : CU_ERR_INCOMPATIBLE;
}

int g7221_match_sdp(sdp_media_t* a, sdp_media_t* b, const sdp_attribute_t* rtpmap_a,
                    const sdp_attribute_t* rtpmap_b, int)
{
    const sdp_attribute_t* fa = fmtpOf(a, rtpmap_a);
    const sdp_attribute_t* fb = fmtpOf(b, rtpmap_b);
    if (fa == nullptr || fb == nullptr)
        return CU_ERR_G7221_NO_FMTP;
    return cu_parse_fmtp_param(fa->a_att_value, "bitrate") == cu_parse_fmtp_param(fb->a_att_value, "bitrate")
               ? 0
               : CU_ERR_INCOMPATIBLE;
}

int amr_match_sdp(sdp_media_t* a, sdp_media_t* b, const sdp_attribute_t* rtpmap_a, const sdp_attribute_t* rtpmap_b,
                  int answering)
{
    sdp_attribute_t* fmtp[2] = {fmtpOf(a, rtpmap_a), fmtpOf(b, rtpmap_b)};
    sdp_media_t* media[2] = {a, b};
    const int payload[2] = {cu_attr_payload(rtpmap_a), cu_attr_payload(rtpmap_b)};
    cu_amr_param_t param[2];
    for (int i = 0; i < 2; ++i)
    {
        if (fmtp[i] == nullptr)
        {
            const std::string text = std::to_string(payload[i]) + " octet-align=0;mode-set=0,1,2,3,4,5,6,7,8";
            fmtp[i] = addAttr(media[i], "fmtp", text.c_str());
            if (fmtp[i] == nullptr)
                return CU_ERR_PARSE;
        }
        const int rc = cu_parse_amr_fmtp(fmtp[i]->a_att_value, &param[i]);
        if (rc != 0)
            return rc;
    }
    if (param[0].octet_align != param[1].octet_align || param[0].crc != param[1].crc ||
        param[0].robust_sorting != param[1].robust_sorting || param[0].interleaving != param[1].interleaving)
        return CU_ERR_INCOMPATIBLE;
    if (strcasecmp(param[0].mode_set, param[1].mode_set) == 0)
        return 0;
    const unsigned common = amr_mode_set_to_int(&param[0]) & amr_mode_set_to_int(&param[1]);
    if (common == 0)
        return CU_ERR_INCOMPATIBLE;
    std::string list;
    for (int mode = 0; mode <= 8; ++mode)
        if ((common & (1u << mode)) != 0)
            list += (list.empty() ? "" : ",") + std::to_string(mode);
    const int side = answering ? 1 : 0;
    if (list != param[side].mode_set)
    {
        snprintf(param[side].mode_set, sizeof(param[side].mode_set), "%s", list.c_str());
        char text[256];
        if (cu_amr_fmtp_to_str(&param[side], payload[side], text, sizeof(text)) > 0)
            setAttrValue(fmtp[side], text);
    }
    return 0;
}

int ilbc_match_sdp(sdp_media_t* a, sdp_media_t* b, const sdp_attribute_t* rtpmap_a, const sdp_attribute_t* rtpmap_b,
                   int)
{
    sdp_attribute_t* fmtp[2] = {fmtpOf(a, rtpmap_a), fmtpOf(b, rtpmap_b)};
    sdp_media_t* media[2] = {a, b};
    const sdp_attribute_t* rtpmap[2] = {rtpmap_a, rtpmap_b};
    char first[2][64] = {};
    char next[2][64] = {};
    int mode[2] = {30, 30};
    for (int i = 0; i < 2; ++i)
    {
        if (fmtp[i] == nullptr)
        {
            snprintf(first[i], sizeof(first[i]), "%d", cu_attr_payload(rtpmap[i]));
            continue;
        }
        if (sscanf(fmtp[i]->a_att_value, "%63s mode=%d %63s", first[i], &mode[i], next[i]) < 2)
            mode[i] = 30;
    }
    const int common = mode[0] == 20 && mode[1] == 20 ? 20 : 30;
    for (int i = 0; i < 2; ++i)
    {
        char text[160];
        snprintf(text, sizeof(text), next[i][0] != '\0' ? "%s mode=%d %s" : "%s mode=%d", first[i], common,
                 next[i]);
        if (fmtp[i] == nullptr)
            addAttr(media[i], "fmtp", text);
        else
            setAttrValue(fmtp[i], text);
    }
    return 0;
}

int fmt_match(const char* name, size_t name_len, sdp_media_t* a, sdp_media_t* b, const sdp_attribute_t* rtpmap_a,
              const sdp_attribute_t* rtpmap_b, int answering)
{
    using Matcher = int (*)(sdp_media_t*, sdp_media_t*, const sdp_attribute_t*, const sdp_attribute_t*, int);
    static const struct
    {
        const char* name;
        Matcher match;
    } kMatchers[] = {{"h264", h264_match_sdp}, {"g7221", g7221_match_sdp}, {"AMR-WB", amr_match_sdp},
                     {"AMR", amr_match_sdp},   {"iLBC", ilbc_match_sdp},   {"h265", h265_match_sdp}};
    for (const auto& m : kMatchers)
        if (cu_name_matches(name, name_len, m.name))
            return m.match(a, b, rtpmap_a, rtpmap_b, answering);
    return 0;
}
