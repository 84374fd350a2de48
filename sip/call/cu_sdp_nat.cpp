// The SDP lines of content sharing and NAT traversal: the content video line,
// the BFCP application line (RFC 4583) and the reading of a peer's, the ICE
// attributes (RFC 5245) of an instance's information, and the rewrites of a
// finished SDP by a STUN result or by ICE.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include <osipparser2/osip_port.h>

#include "bfcp_service.h"
#include "cu_ice.h"
#include "cu_sdp.h"
#include "sip_log.h"

namespace
{
const char* const kFloorctrl[] = {"c-s", "c-only", "s-only"};
const char* const kSetup[] = {"active", "passive", "actpass", "holdconn"};
const char* const kConnection[] = {"new", "existing"};
const char* const kCandTransport[] = {"UDP", "TCP-ACT", "TCP-PASS"};
const char* const kCandType[] = {"host", "srflx", "prflx", "relay"};

template <size_t N>
const char* nameAt(const char* const (&table)[N], int code)
{
    return code >= 0 && static_cast<size_t>(code) < N ? table[code] : nullptr;
}

template <size_t N>
int codeOf(const char* const (&table)[N], const char* value)
{
    if (value == nullptr)
        return -1;
    for (size_t i = 0; i < N; ++i)
        if (strcmp(table[i], value) == 0)
            return static_cast<int>(i);
    return -1;
}

void setPort(sdp_media_t* media, int port)
{
    osip_free(media->m_port);
    media->m_port = osip_strdup(std::to_string(port).c_str());
}

void removeAttrsNamed(sdp_media_t* media, std::initializer_list<const char*> names)
{
    for (int i = osip_list_size(&media->a_attributes) - 1; i >= 0; --i)
    {
        auto* a = static_cast<sdp_attribute_t*>(osip_list_get(&media->a_attributes, i));
        if (a == nullptr || a->a_att_field == nullptr)
            continue;
        for (const char* name : names)
            if (strcasecmp(a->a_att_field, name) == 0)
            {
                osip_list_remove(&media->a_attributes, i);
                sdp_attribute_free(a);
                break;
            }
    }
}

void removeAllAttrs(sdp_media_t* media)
{
    while (osip_list_size(&media->a_attributes) > 0)
    {
        auto* a = static_cast<sdp_attribute_t*>(osip_list_get(&media->a_attributes, 0));
        osip_list_remove(&media->a_attributes, 0);
        sdp_attribute_free(a);
    }
}

bool isIce(const call_neg_t* neg)
{
    return neg != nullptr && neg->nat != nullptr && neg->nat->common_data.ctx_type == 2;
}

bool isStun(const call_neg_t* neg)
{
    return neg != nullptr && neg->nat != nullptr && neg->nat->common_data.ctx_type == 1;
}

// The slot's instance information, fresh from the instance.
const sice_info_t* slotInfo(ci_slot_t* slot)
{
    if (slot == nullptr || slot->inst == nullptr || sice_instance_get_info(slot->inst, &slot->local) != 0)
        return nullptr;
    return &slot->local;
}

std::string addrText(const sockaddr_storage& ss)
{
    char buf[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, buf, sizeof(buf));
    else if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr, buf, sizeof(buf));
    return buf;
}

int addrPort(const sockaddr_storage& ss)
{
    if (ss.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
    return 0;
}

void setSessionAddress(sdp_message_t* msg, const std::string& addr)
{
    const char* type = addr.find(':') != std::string::npos ? "IP6" : "IP4";
    if (msg->c_connection == nullptr)
        sdp_message_c_connection_add(msg, -1, osip_strdup("IN"), osip_strdup(type), osip_strdup(addr.c_str()),
                                     nullptr, nullptr);
    else
    {
        sdp_connection_t* c = msg->c_connection;
        osip_free(c->c_nettype);
        osip_free(c->c_addrtype);
        osip_free(c->c_addr);
        c->c_nettype = osip_strdup("IN");
        c->c_addrtype = osip_strdup(type);
        c->c_addr = osip_strdup(addr.c_str());
    }
    if (msg->o_addr != nullptr)
    {
        osip_free(msg->o_addr);
        msg->o_addr = osip_strdup(addr.c_str());
        osip_free(msg->o_addrtype);
        msg->o_addrtype = osip_strdup(type);
    }
}

// A decimal number of at most `max`; false for anything else.
bool readNumber(const char* text, unsigned long max, unsigned long* out, char** rest = nullptr)
{
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || v > max || (rest == nullptr && *end != '\0'))
        return false;
    if (rest != nullptr)
        *rest = end;
    *out = v;
    return true;
}

unsigned bfcpTransportOf(const call_neg_t* neg)
{
    return static_cast<unsigned>((neg->flags >> neg_bit::bfcp_transport) & 3u);
}

const char* bfcpProto(int transport)
{
    return transport == 2 ? "TCP/BFCP" : "UDP/BFCP";
}

bool hasApplicationProto(const cu_sdp_t* sdp, const char* proto)
{
    for (int i = 0; sdp != nullptr && i < sdp->media_count(); ++i)
    {
        const sdp_media_t* m = sdp->media(i);
        if (m->m_media != nullptr && strcasecmp(m->m_media, "application") == 0 && m->m_proto != nullptr &&
            strcasecmp(m->m_proto, proto) == 0)
            return true;
    }
    return false;
}
} // namespace

void cs_media_add_ice_attribute(sdp_media_t* media, const sice_info_t* info)
{
    if (media == nullptr || info == nullptr)
        return;
    const bool completed = info->valid_pair_cnt > 0;
    const sice_cand_t* cands = completed ? info->valid_local : info->cand;
    const int count = completed ? std::min(info->valid_pair_cnt, 2) : std::min(info->cand_cnt, SICE_MAX_CAND);
    for (int i = 0; i < count; ++i)
    {
        const sice_cand_t& c = cands[i];
        const char* transport = nameAt(kCandTransport, c.transport);
        const char* type = nameAt(kCandType, c.type);
        if (transport == nullptr || type == nullptr)
            continue;
        char line[1024];
        int n = snprintf(line, sizeof(line), "%.*s %u %s %u %s %u typ %s",
                         static_cast<int>(strnlen(c.foundation, sizeof(c.foundation))), c.foundation,
                         static_cast<unsigned>(c.comp_id), transport, c.prio, addrText(c.addr).c_str(),
                         static_cast<unsigned>(addrPort(c.addr)), type);
        if (c.type != 0 && n > 0 && static_cast<size_t>(n) < sizeof(line))
            snprintf(line + n, sizeof(line) - static_cast<size_t>(n), " raddr %s rport %d",
                     addrText(c.rel_addr).c_str(), addrPort(c.rel_addr));
        cu_media_add_attr(media, "candidate", line);
    }
    if (completed)
    {
        setPort(media, addrPort(info->valid_local[0].addr));
        if (info->valid_pair_cnt != 1)
            cu_media_add_attr(media, "rtcp", std::to_string(addrPort(info->valid_local[1].addr)).c_str());
        const sice_cand_t* r = info->valid_remote;
        char text[256];
        if (info->valid_pair_cnt >= 2)
            snprintf(text, sizeof(text), "%u %s %u %u %s %u", static_cast<unsigned>(r[0].comp_id),
                     addrText(r[0].addr).c_str(), static_cast<unsigned>(addrPort(r[0].addr)),
                     static_cast<unsigned>(r[1].comp_id), addrText(r[1].addr).c_str(),
                     static_cast<unsigned>(addrPort(r[1].addr)));
        else
            snprintf(text, sizeof(text), "%u %s %u", static_cast<unsigned>(r[0].comp_id),
                     addrText(r[0].addr).c_str(), static_cast<unsigned>(addrPort(r[0].addr)));
        cu_media_add_attr(media, "remote-candidates", text);
    }
    if (info->ufrag[0] != '\0')
        cu_media_add_attr(media, "ice-ufrag", info->ufrag);
    if (info->pwd[0] != '\0')
        cu_media_add_attr(media, "ice-pwd", info->pwd);
}

void cs_remove_media_ice_attr(sdp_media_t* media)
{
    if (media != nullptr)
        removeAttrsNamed(media, {"candidate", "ice-ufrag", "remote-candidates", "ice-pwd", "rtcp"});
}

void cs_remove_ice_attr(cu_sdp_t* sdp)
{
    for (int i = 0; sdp != nullptr && i < sdp->media_count(); ++i)
        cs_remove_media_ice_attr(sdp->media(i));
}

void cs_add_slot_ice_attribute(sdp_media_t* media, const call_neg_t* neg, int port_idx)
{
    if (!isIce(neg) || port_idx < 0 || port_idx >= LOCAL_PORT_CNT)
        return;
    if (const sice_info_t* info = slotInfo(neg->nat->ice_ctx.ice[port_idx]))
        cs_media_add_ice_attribute(media, info);
}

int cs_add_ext_video(call_neg_t* neg, cu_sdp_t* sdp, int label, const line_cfg* line, const phone_cfg* phone)
{
    if (neg == nullptr || sdp == nullptr || line == nullptr)
        return 0;
    _sip_h264_param limits = neg->content_video;
    if (limits.level >= 1 && limits.level <= 12)
    {
        limits.level = 32;
        limits.max_mbps = 216000;
        limits.max_fs = 5120;
    }
    int port = neg->local_port[LOCAL_CONTENT_PORT];
    int rtcp = 0;
    if (isStun(neg))
    {
        port = neg->nat->stun_ctx.entry[4].mapped_port;
        rtcp = neg->nat->stun_ctx.entry[5].mapped_port;
    }
    char buf[32];
    const char* lifetime = get_srtp_lifetime(line->srtp_lifetime, neg->neg_state == 2 ? 2 : 1, buf, sizeof(buf));
    struct Variant
    {
        int proto;
        bool crypto;
    };
    Variant variants[2];
    int count = 1;
    if (line->enable_srtp == 2)
        variants[0] = {CS_PROTO_RTP_SAVP, true};
    else if (line->enable_srtp == 1 && line->srtp_offer)
    {
        variants[0] = {CS_PROTO_RTP_SAVP, true};
        variants[1] = {CS_PROTO_RTP_AVP, false};
        count = 2;
    }
    else
        variants[0] = {CS_PROTO_RTP_AVP, line->enable_srtp == 1};
    for (int i = 0; i < count; ++i)
    {
        sdp_media_t* m = add_media(sdp, line->video_codecs, static_cast<int>(std::size(line->video_codecs)), line,
                                   phone, CS_MEDIA_VIDEO, variants[i].proto, port, rtcp);
        if (m == nullptr)
            continue;
        cs_add_slot_ice_attribute(m, neg, LOCAL_CONTENT_PORT);
        if (variants[i].crypto)
            add_crypto_attribute(m, lifetime);
        if (neg->video_bandwidth != 0)
            cs_set_bandwidth(m, neg->video_bandwidth);
        cs_set_h264_param(m, &limits);
        cu_media_add_attr(m, "content", "slides");
        if (label > 0)
            cu_media_add_attr(m, "label", std::to_string(label).c_str());
    }
    return 0;
}

int cs_add_bfcp_attribute(sdp_media_t* media, const bfcp_floor_param_t* p)
{
    if (media == nullptr || p == nullptr)
        return 0;
    if (p->port != 0)
        setPort(media, p->port);
    if (const char* v = nameAt(kFloorctrl, p->floorctrl))
        cu_media_add_attr(media, "floorctrl", v);
    if (const char* v = nameAt(kSetup, p->setup))
        cu_media_add_attr(media, "setup", v);
    cu_media_add_attr(media, "connection", nameAt(kConnection, p->connection));
    if (p->conf_id != 0)
        cu_media_add_attr(media, "confid", std::to_string(p->conf_id).c_str());
    if (p->user_id != 0)
        cu_media_add_attr(media, "userid", std::to_string(p->user_id).c_str());
    if (p->floor_id != 0 && p->m_stream != 0)
    {
        char text[48];
        snprintf(text, sizeof(text), "%d m-stream:%d", static_cast<int>(p->floor_id), static_cast<int>(p->m_stream));
        cu_media_add_attr(media, "floorid", text);
    }
    return 0;
}

int cs_build_bfcp_media(call_neg_t* neg, int transport, sdp_media_t** out, const phone_cfg* phone)
{
    if (out == nullptr)
        return -1;
    *out = nullptr;
    sdp_media_t* media = nullptr;
    if (neg == nullptr || sdp_media_init(&media) != 0)
        return CS_ERR_NOMEM;
    media->m_media = osip_strdup("application");
    media->m_proto = osip_strdup(bfcpProto(transport));
    osip_list_add(&media->m_payloads, osip_strdup("*"), -1);

    int bind = neg->local_port[LOCAL_BFCP_PORT];
    int mapped = isStun(neg) ? neg->nat->stun_ctx.entry[8].mapped_port : 0;
    int loop = 0;
    ci_slot_t* slot = isIce(neg) ? neg->nat->ice_ctx.ice[LOCAL_BFCP_PORT] : nullptr;
    if (slot != nullptr && neg->flag(neg_bit::bfcp_over_ice) && slot->inst != nullptr)
    {
        short relay = 0, mediaPort = 0;
        if (sice_get_internal_sockinfo(slot->inst, 1, &relay, &mediaPort) == 0)
        {
            loop = static_cast<uint16_t>(relay);
            bind = static_cast<uint16_t>(mediaPort);
            mapped = neg->local_port[LOCAL_BFCP_PORT];
        }
        if (const sice_info_t* info = slotInfo(slot))
            cs_media_add_ice_attribute(media, info);
    }
    bfcp_floor_param_t p{};
    if (bfcp_get_floor_param(neg->cid, &p) == 0)
    {
        bfcp_session_create(neg->cid, bind, mapped, loop, phone != nullptr ? phone->sig_passback_enable : 0);
        p.port = static_cast<uint16_t>(bfcp_session_get_port(neg->cid));
    }
    if (media->m_port == nullptr)
        setPort(media, mapped != 0 ? mapped : bind);
    cs_add_bfcp_attribute(media, &p);
    *out = media;
    return 0;
}

int cs_add_bfcp_media(cu_sdp_t* sdp, call_neg_t* neg, int transport, const phone_cfg* phone)
{
    if (sdp == nullptr || neg == nullptr)
        return -1;
    if (transport <= 0)
    {
        transport = 1;
        const cu_sdp_t* peer = neg->remote_sdp;
        if (peer != nullptr && !hasApplicationProto(peer, "UDP/BFCP") && hasApplicationProto(peer, "TCP/BFCP"))
            transport = 2;
    }
    sdp_media_t* media = nullptr;
    const int rc = cs_build_bfcp_media(neg, transport, &media, phone);
    if (rc != 0)
        return rc;
    osip_list_add(&sdp->msg->m_medias, media, -1);
    sdp->ext.resize(static_cast<size_t>(sdp->media_count()));
    return 0;
}

int cs_add_bfcp_ext_media(call_neg_t* neg, const line_cfg* line, const phone_cfg* phone)
{
    if (neg == nullptr || neg->offer_sdp == nullptr || bfcpTransportOf(neg) == 0)
        return 0;
    cu_sdp_t* sdp = neg->offer_sdp;
    for (int i = 0; i < sdp->media_count(); ++i)
        if (sdp->media(i)->m_media != nullptr && strcasecmp(sdp->media(i)->m_media, "video") == 0)
        {
            cu_media_add_attr(sdp->media(i), "content", "main");
            cu_media_add_attr(sdp->media(i), "label", "1");
            break;
        }
    const char* proto = bfcpProto(static_cast<int>(bfcpTransportOf(neg)));
    sdp_media_t* bfcp = nullptr;
    for (int i = 0; i < sdp->media_count() && bfcp == nullptr; ++i)
    {
        sdp_media_t* m = sdp->media(i);
        if (m->m_media != nullptr && strcasecmp(m->m_media, "application") == 0 && m->m_proto != nullptr &&
            strcasecmp(m->m_proto, proto) == 0)
            bfcp = m;
    }
    if (bfcp == nullptr)
        return 0;
    bfcp_floor_param_t p{};
    bfcp_get_floor_param(neg->cid, &p);
    removeAllAttrs(bfcp);
    cs_add_bfcp_attribute(bfcp, &p);
    cs_add_slot_ice_attribute(bfcp, neg, LOCAL_BFCP_PORT);
    cs_add_ext_video(neg, sdp, static_cast<int>(p.m_stream), line, phone);
    neg->set_flag(neg_bit::bfcp_extv_added, true);
    return 0;
}

int cs_media_to_bfcp_param(const sdp_media_t* media, const char* address, bfcp_floor_param_t* out)
{
    if (out == nullptr)
        return -1;
    memset(out, 0, sizeof(*out));
    if (media == nullptr)
        return -1;
    if (address != nullptr)
    {
        if (strlen(address) < sizeof(out->address))
            snprintf(out->address, sizeof(out->address), "%s", address);
        else
            sip_log(SIP_LOG_BFC, SIP_LOG_ERROR, "[%03d] bfcp peer address too long, refused\n", -1);
    }
    unsigned long v = 0;
    if (readNumber(media->m_port, 65535, &v))
        out->port = static_cast<uint16_t>(v);
    out->transport = media->m_proto != nullptr && strcasecmp(media->m_proto, "TCP/BFCP") == 0 ? 2 : 1;
    for (int i = 0; i < osip_list_size(&media->a_attributes); ++i)
    {
        const auto* a = static_cast<const sdp_attribute_t*>(osip_list_get(&media->a_attributes, i));
        if (a == nullptr || a->a_att_field == nullptr)
            continue;
        const char* field = a->a_att_field;
        const char* value = a->a_att_value;
        if (strcmp(field, "floorctrl") == 0)
            out->floorctrl = codeOf(kFloorctrl, value);
        else if (strcmp(field, "setup") == 0)
            out->setup = codeOf(kSetup, value);
        else if (strcmp(field, "connection") == 0)
            out->connection = codeOf(kConnection, value);
        else if (strcmp(field, "confid") == 0)
        {
            if (readNumber(value, 0xFFFFFFFFul, &v))
                out->conf_id = static_cast<uint32_t>(v);
            else
                sip_log(SIP_LOG_BFC, SIP_LOG_ERROR, "[%03d] bfcp confid refused\n", -1);
        }
        else if (strcmp(field, "userid") == 0)
        {
            if (readNumber(value, 0xFFFF, &v))
                out->user_id = static_cast<uint16_t>(v);
            else
                sip_log(SIP_LOG_BFC, SIP_LOG_ERROR, "[%03d] bfcp userid refused\n", -1);
        }
        else if (strcmp(field, "floorid") == 0)
        {
            char* rest = nullptr;
            if (!readNumber(value, 0xFFFF, &v, &rest))
            {
                sip_log(SIP_LOG_BFC, SIP_LOG_ERROR, "[%03d] bfcp floorid refused\n", -1);
                continue;
            }
            out->floor_id = static_cast<uint16_t>(v);
            if (const char* colon = strchr(rest, ':'); colon != nullptr)
            {
                char* end = nullptr;
                if (readNumber(colon + 1, 0xFFFFFFFFul, &v, &end))
                    out->m_stream = static_cast<uint32_t>(v);
            }
        }
    }
    return 0;
}

void cs_modify_sdp_by_stun(cu_sdp_t* sdp, const cu_stun_entry_t entries[CU_STUN_ENTRY_CNT])
{
    if (sdp == nullptr || sdp->msg == nullptr || entries == nullptr)
        return;
    setSessionAddress(sdp->msg, entries[0].addr);
    for (int i = 0; i < sdp->media_count(); ++i)
    {
        sdp_media_t* m = sdp->media(i);
        if (m->m_media == nullptr)
            continue;
        int k = -1;
        if (strcasestr(m->m_media, "audio") != nullptr)
            k = 0;
        else if (strcasestr(m->m_media, "video") != nullptr)
        {
            const sdp_attribute_t* content = cu_media_attr(m, "content");
            k = content != nullptr && content->a_att_value != nullptr &&
                        strcasecmp(content->a_att_value, "slides") == 0
                    ? 2
                    : 1;
        }
        else if (strcasestr(m->m_media, "application") != nullptr)
            k = cu_media_attr(m, "rtpmap") != nullptr ? 3 : 4;
        if (k < 0)
            continue;
        setPort(m, entries[2 * k].mapped_port);
        // One "rtcp" per line: the mapped one replaces any written before.
        removeAttrsNamed(m, {"rtcp"});
        cu_media_add_attr(m, "rtcp", std::to_string(entries[2 * k + 1].mapped_port).c_str());
    }
}

void cs_modify_sdp_by_ice(cu_sdp_t* sdp, nat_ctx_t* nat)
{
    if (sdp == nullptr || sdp->msg == nullptr || nat == nullptr)
        return;
    const sice_info_t* audio = slotInfo(nat->ice_ctx.ice[LOCAL_AUDIO_PORT]);
    if (audio == nullptr)
    {
        sip_log(SIP_LOG_ICE, SIP_LOG_ERROR, "[%03d] no audio ice info\n", -1);
        return;
    }
    const sice_cand_t* first = audio->valid_pair_cnt > 0 ? &audio->valid_local[0]
                               : audio->cand_cnt > 0    ? &audio->cand[0]
                                                        : nullptr;
    if (first != nullptr)
        setSessionAddress(sdp->msg, addrText(first->addr));
    cs_remove_ice_attr(sdp);
    for (int i = 0; i < sdp->media_count(); ++i)
    {
        sdp_media_t* m = sdp->media(i);
        const int idx = cu_channel_type_to_port_idx(cu_get_channel_type(m));
        if (idx < 0 || idx >= LOCAL_PORT_CNT)
            continue;
        if (const sice_info_t* info = slotInfo(nat->ice_ctx.ice[idx]))
            cs_media_add_ice_attribute(m, info);
    }
}
