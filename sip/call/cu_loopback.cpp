// Media loopback calls (RFC 6849): the loopback attributes of the local audio
// line, their settlement line by line during the offer/answer, and the agreed
// settings in the channel description.
#include <cctype>
#include <cstring>
#include <string>

#include <osipparser2/osip_port.h>

#include "cu_fmtp.h"
#include "cu_loopback.h"
#include "cu_sdp.h"
#include "sip_log.h"

namespace
{
const char* const kTypes[] = {"", "rtp-media-loopback", "rtp-pkt-loopback"};
const char* const kRoles[] = {"", "loopback-source", "loopback-mirror"};
const char* const kPktEncodings[] = {"", "encaprtp", "rtploopback"};

int roleOf(const sdp_media_t* m)
{
    if (cu_media_attr(m, kRoles[1]) != nullptr)
        return 1;
    if (cu_media_attr(m, kRoles[2]) != nullptr)
        return 2;
    return 0;
}

// The "loopback" attribute when it has a value.
sdp_attribute_t* loopbackAttr(const sdp_media_t* m)
{
    sdp_attribute_t* a = cu_media_attr(m, "loopback");
    return a != nullptr && a->a_att_value != nullptr && a->a_att_value[0] != '\0' ? a : nullptr;
}

void setValue(sdp_attribute_t* a, const char* value)
{
    osip_free(a->a_att_value);
    a->a_att_value = osip_strdup(value);
}

void setRole(sdp_media_t* m, int role)
{
    for (int r : {1, 2})
        while (sdp_attribute_t* a = cu_media_attr(m, kRoles[r]))
            cu_media_remove_attr(m, a);
    cu_media_add_attr(m, kRoles[role], nullptr);
}

void addPktPayload(sdp_media_t* m, int payload, const char* encoding)
{
    const std::string value = std::to_string(payload) + " " + encoding + "/8000";
    cu_media_add_attr(m, "rtpmap", value.c_str());
    cu_media_add_payload(m, payload);
}

int payloadOf(const char* text)
{
    return text != nullptr && isdigit(static_cast<unsigned char>(*text)) ? atoi(text) : -1;
}
} // namespace

int loopback_get_type(const char* value)
{
    if (value == nullptr)
        return 0;
    char word[256];
    snprintf(word, sizeof(word), "%s", value);
    char* p = word;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    p[strcspn(p, " \t")] = '\0';
    for (int i = 1; i < 3; ++i)
        if (strcasecmp(p, kTypes[i]) == 0)
            return i;
    return 0;
}

int cl_loopback_is_pkt_pl(const char* encoding, int* kind)
{
    if (encoding == nullptr)
        return 0;
    const size_t len = strcspn(encoding, "/");
    for (int i = 1; i < 3; ++i)
        if (strlen(kPktEncodings[i]) == len && strncasecmp(encoding, kPktEncodings[i], len) == 0)
        {
            if (kind != nullptr)
                *kind = i;
            return 1;
        }
    return 0;
}

void cl_loopback_set_local_sdp(call_neg_t* neg, int is_offer, const phone_cfg* phone)
{
    if (neg == nullptr)
        return;
    neg->set_flag(neg_bit::loopback_call, false);
    neg->pkt_loopback_pl = 0;
    if (phone == nullptr)
        return;
    const int role = phone->loopback_mode;
    int types = 0, encodings = 0;
    if (is_offer)
    {
        types = phone->loopback_type;
        encodings = phone->loopback_pkt_mode;
    }
    else
    {
        const cu_sdp_t* peer = neg->remote_sdp;
        bool asked = false;
        for (int i = 0; peer != nullptr && i < peer->media_count() && !asked; ++i)
            asked = cu_media_attr(peer->media(i), "loopback") != nullptr;
        if (!asked)
            return;
        types = encodings = 3;
    }
    if (encodings < 1 || encodings > 3 || role < 1 || role > 2 || types < 1 || types > 3)
        return;
    sdp_media_t* audio = nullptr;
    for (int i = 0; neg->local_sdp != nullptr && i < neg->local_sdp->media_count() && audio == nullptr; ++i)
        if (neg->local_sdp->media(i)->m_media != nullptr && strcasecmp(neg->local_sdp->media(i)->m_media, "audio") == 0)
            audio = neg->local_sdp->media(i);
    if (audio == nullptr)
        return;
    if (types & 2)
    {
        if (encodings & 1)
            addPktPayload(audio, phone->loopback_pkt_encp_pl, kPktEncodings[1]);
        if (encodings & 2)
            addPktPayload(audio, phone->loopback_pkt_direct_pl, kPktEncodings[2]);
    }
    cu_media_add_attr(audio, "loopback", types == 3 ? "rtp-media-loopback rtp-pkt-loopback" : kTypes[types]);
    cu_media_add_attr(audio, kRoles[role], nullptr);
    neg->set_flag(neg_bit::loopback_call, true);
}

int cl_loopback_neg_media(call_neg_t* neg, sdp_media_t* p, sdp_media_t* q, int answering)
{
    if (neg == nullptr || p == nullptr || q == nullptr || !neg->flag(neg_bit::loopback_call))
        return 0;
    int pRole = roleOf(p);
    int qRole = roleOf(q);
    sdp_attribute_t* pAttr = loopbackAttr(p);
    if (pAttr == nullptr)
        return 0;
    int type = 0;
    bool ok = false;
    sdp_attribute_t* qAttr = loopbackAttr(q);
    unsigned direction = 0;
    cu_find_media_direction(answering ? p : q, nullptr, &direction);
    if (qAttr != nullptr && direction != 1 && direction != 2)
    {
        if (answering)
        {
            type = loopback_get_type(pAttr->a_att_value);
            if (pRole != 0 && type != 0)
            {
                qRole = pRole == 1 ? 2 : 1;
                ok = true;
            }
        }
        else
        {
            for (int i = 1; i < 3 && type == 0; ++i)
                if (strcasecmp(qAttr->a_att_value, kTypes[i]) == 0)
                    type = i;
            ok = type != 0 && strstr(pAttr->a_att_value, kTypes[type]) != nullptr && qRole != 0 && qRole != pRole;
        }
        if (ok && type == 2 && neg->pkt_loopback_pl == 0)
            ok = false;
    }
    if (ok)
    {
        setValue(pAttr, kTypes[type]);
        setValue(qAttr, kTypes[type]);
        setRole(q, qRole);
    }
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] Loopback Neg %s,loopback-type:%d;loopback-mode:o=%d a=%d\n", neg->lid,
            ok ? "Success!" : "Fail!", type, pRole, qRole);
    return ok ? 0 : -1;
}

void cl_loopback_set_sip_media(sip_media_t* out, const sdp_media_t* media)
{
    if (out == nullptr || media == nullptr)
        return;
    const sdp_attribute_t* a = cu_media_attr(media, "loopback");
    out->loopback_type = static_cast<uint8_t>(a != nullptr ? loopback_get_type(a->a_att_value) : 0);
    out->loopback_role = static_cast<uint8_t>(roleOf(media));
    out->loopback_pkt_type = 0;
    out->loopback_pkt_pl = 0;
    for (int i = 0; i < osip_list_size(&media->m_payloads); ++i)
    {
        const int payload = payloadOf(static_cast<const char*>(osip_list_get(&media->m_payloads, i)));
        const sdp_attribute_t* map = payload >= 0 ? cu_media_payload_attr(media, "rtpmap", payload) : nullptr;
        if (map == nullptr || map->a_att_value == nullptr)
            continue;
        const char* encoding = map->a_att_value;
        while (isdigit(static_cast<unsigned char>(*encoding)))
            ++encoding;
        while (*encoding == ' ' || *encoding == '\t')
            ++encoding;
        int kind = 0;
        if (cl_loopback_is_pkt_pl(encoding, &kind))
        {
            out->loopback_pkt_type = static_cast<uint8_t>(kind);
            out->loopback_pkt_pl = static_cast<uint8_t>(payload);
            return;
        }
    }
}
