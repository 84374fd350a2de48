// Offer/answer negotiation of a peer's SDP against the local one, medium by
// medium: payloads by name, clock rate and parameters, ptime, direction and
// hold, one common crypto suite, common RTCP feedback.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <osipparser2/osip_port.h>

#include "cu_fmtp.h"
#include "bfcp_service.h"
#include "fecc_service.h"
#include "cu_ice.h"
#include "cu_loopback.h"
#include "cu_sdp.h"
#include "cu_sdes.h"
#include "sip_log.h"

namespace
{
constexpr size_t kMaxPayloads = 32;
constexpr size_t kMaxCryptoValue = 95;  // what the channel's srtp_key field holds

std::vector<int> payloadsOf(const sdp_media_t* m)
{
    std::vector<int> out;
    for (int i = 0; i < osip_list_size(&m->m_payloads) && out.size() < kMaxPayloads; ++i)
    {
        const char* text = static_cast<const char*>(osip_list_get(&m->m_payloads, i));
        if (text != nullptr && isdigit(static_cast<unsigned char>(*text)))
            out.push_back(atoi(text));
    }
    return out;
}

void setPayloads(sdp_media_t* m, const std::vector<int>& list)
{
    while (osip_list_size(&m->m_payloads) > 0)
    {
        char* text = static_cast<char*>(osip_list_get(&m->m_payloads, 0));
        osip_list_remove(&m->m_payloads, 0);
        osip_free(text);
    }
    for (int p : list)
        cu_media_add_payload(m, p);
}

int portOf(const sdp_media_t* m)
{
    return m->m_port != nullptr ? atoi(m->m_port) : 0;
}

void setPort(sdp_media_t* m, int port)
{
    osip_free(m->m_port);
    m->m_port = osip_strdup(std::to_string(port).c_str());
}

void setProto(sdp_media_t* m, const char* proto)
{
    osip_free(m->m_proto);
    m->m_proto = osip_strdup(proto);
}

const char* protoOf(const sdp_media_t* m)
{
    return m->m_proto != nullptr ? m->m_proto : "";
}

const char* ownAddress(const sdp_media_t* m)
{
    auto* c = static_cast<const sdp_connection_t*>(osip_list_get(&m->c_connections, 0));
    return c != nullptr ? c->c_addr : nullptr;
}

const char* addressOf(const sdp_media_t* m, const sdp_message_t* sdp)
{
    const char* own = ownAddress(m);
    if (own != nullptr)
        return own;
    return sdp->c_connection != nullptr ? sdp->c_connection->c_addr : nullptr;
}

bool protectionCompatible(const sdp_media_t* a, const sdp_media_t* b)
{
    auto one = [](const sdp_media_t* x, const sdp_media_t* y) {
        return strstr(protoOf(x), "RTP/SAVP") != nullptr && strstr(protoOf(y), "RTP/AVP") != nullptr &&
               cu_media_attr(y, "crypto") == nullptr;
    };
    return !one(a, b) && !one(b, a);
}

// Secured across "RTP/SAVP" and "RTP/AVP" with crypto on the "RTP/AVP" side.
bool securedMatch(const sdp_media_t* a, const sdp_media_t* b)
{
    auto one = [](const sdp_media_t* savp, const sdp_media_t* avp) {
        return strstr(protoOf(savp), "RTP/SAVP") != nullptr && strstr(protoOf(avp), "RTP/AVP") != nullptr &&
               cu_media_attr(avp, "crypto") != nullptr;
    };
    return one(a, b) || one(b, a);
}

// Whether a pair of lines may carry media only under an agreed key: either
// is RTP/SAVP, or (an answer to our offer) both carry keys, the peer having
// taken our best-effort keys (RTP/AVP with "crypto"). A best-effort offer
// whose keys the answerer cannot take falls back to plain RTP (RFC 4568).
bool keyRequired(const sdp_media_t* peer, const sdp_media_t* own, bool peerAnswers)
{
    return strstr(protoOf(peer), "RTP/SAVP") != nullptr || strstr(protoOf(own), "RTP/SAVP") != nullptr ||
           (peerAnswers && cu_media_attr(peer, "crypto") != nullptr &&
            cu_media_attr(own, "crypto") != nullptr);
}

// Whether line `index` of the session has run under an agreed key.
bool ranSecured(const call_neg_t* neg, int index)
{
    return index >= 0 && index < 32 && ((neg->secured_lines >> index) & 1u) != 0;
}

// Whether any of the peer's key lines is one the media can run.
bool offersUsableKey(const sdp_media_t* m)
{
    for (int j = 0; j < osip_list_size(&m->a_attributes); ++j)
    {
        auto* attr = static_cast<const sdp_attribute_t*>(osip_list_get(&m->a_attributes, j));
        if (attr->a_att_field == nullptr || strcasecmp(attr->a_att_field, "crypto") != 0 ||
            attr->a_att_value == nullptr || strlen(attr->a_att_value) > kMaxCryptoValue)
            continue;
        cu_sdes_line_t line;
        if (cu_sdes_refusal(attr->a_att_value, &line) == nullptr)
            return true;
    }
    return false;
}

// After an agreement: the lines that now carry a key on both sides are
// marked as having run encrypted. No mark is ever taken back.
void noteSecuredLines(call_neg_t* neg)
{
    const cu_sdp_t& agreed = *neg->local_sdp;
    for (int i = 0; i < agreed.media_count() && i < 32; ++i)
    {
        const sdp_media_t* m = agreed.media(i);
        if (portOf(m) != 0 && strstr(protoOf(m), "RTP") != nullptr && cu_media_attr(m, "crypto") != nullptr)
            neg->secured_lines |= uint32_t{1} << i;
    }
}

struct Map
{
    std::string name;
    int clock = 0;
    std::string params;
    const sdp_attribute_t* attr = nullptr;
};

bool rtpmapOf(const sdp_media_t* m, int payload, Map* out)
{
    const sdp_attribute_t* attr = cu_media_payload_attr(m, "rtpmap", payload);
    if (attr == nullptr)
        return false;
    cu_rtpmap_t r;
    cu_attr_parse_rtpmap(attr, &r);
    out->name.assign(r.name != nullptr ? r.name : "", static_cast<size_t>(r.name_len));
    out->clock = r.clock_rate;
    out->params.assign(r.params != nullptr ? r.params : "", static_cast<size_t>(r.params_len));
    out->attr = attr;
    return true;
}

bool isEvent(const std::string& name)
{
    return strcasecmp(name.c_str(), "telephone-event") == 0;
}

void removePayloadAttrs(sdp_media_t* m, int payload)
{
    for (const char* field : {"rtpmap", "fmtp"})
        while (sdp_attribute_t* attr = cu_media_payload_attr(m, field, payload))
            cu_media_remove_attr(m, attr);
}

std::vector<sdp_attribute_t*> attrsNamed(const sdp_media_t* m, const char* field)
{
    std::vector<sdp_attribute_t*> out;
    for (int i = 0; i < osip_list_size(&m->a_attributes); ++i)
    {
        auto* attr = static_cast<sdp_attribute_t*>(osip_list_get(&m->a_attributes, i));
        if (attr->a_att_field != nullptr && strcasecmp(attr->a_att_field, field) == 0)
            out.push_back(attr);
    }
    return out;
}

bool isMainVideo(const sdp_media_t* m)
{
    return cu_get_channel_type(m) == SIP_CALL_CHANNEL_TYPE_VIDEO;
}

sdp_media_t* rejectedCopy(const sdp_media_t* r)
{
    sdp_media_t* a = cu_media_clone(r);
    setPort(a, 0);
    return a;
}

void addMap(cu_media_ext_t* ext, int own, int peer)
{
    if (ext != nullptr && ext->pt_map_cnt < 8)
        ext->pt_map[ext->pt_map_cnt++] = {own, peer};
}

struct Settings
{
    int neg_success_type = 0;
    bool report_all = false;
    bool skip_params = false;
    bool match_rate = false;
    bool video_hold = false;
};

Settings settingsOf(const phone_cfg* phone)
{
    Settings s;
    if (phone != nullptr)
    {
        s.neg_success_type = phone->neg_success_type;
        s.report_all = phone->enable_local_codelist_report_all != 0;
        s.skip_params = phone->skip_ftpmap_param_check != 0;
        s.match_rate = phone->dtmf_with_3GPP != 0;
        s.video_hold = phone->enable_video_hold != 0;
    }
    return s;
}

int bfcpTransport(const sdp_media_t* m)
{
    if (strcasestr(protoOf(m), "UDP/BFCP") != nullptr)
        return 1;
    if (strcasestr(protoOf(m), "TCP") != nullptr && strcasestr(protoOf(m), "BFCP") != nullptr)
        return 2;
    return 0;
}

void setBfcpTransport(call_neg_t* neg, int transport)
{
    neg->flags = (neg->flags & ~(uint64_t{3} << neg_bit::bfcp_transport)) |
                 (static_cast<uint64_t>(transport & 3) << neg_bit::bfcp_transport);
}

// ---- trimming the local offer by the peer's answer
int trimByAnswer(call_neg_t* neg, const Settings& set)
{
    cu_sdp_t& local = *neg->local_sdp;
    cu_sdp_t& remote = *neg->remote_sdp;
    bool audio = false, video = false, any = false, keyRefused = false;
    for (int li = 0; li < local.media_count(); ++li)
    {
        sdp_media_t* l = local.media(li);
        for (int ri = 0; ri < remote.media_count(); ++ri)
        {
            sdp_media_t* r = remote.media(ri);
            if (ownAddress(r) == nullptr && remote.msg->c_connection == nullptr)
                break;
            if (cu_get_channel_type(r) != cu_get_channel_type(l) || r->m_media == nullptr || l->m_media == nullptr ||
                strcmp(r->m_media, l->m_media) != 0 || !protectionCompatible(l, r))
                continue;
            const char* addr = addressOf(r, remote.msg);
            if (strstr(protoOf(l), "RTP") != nullptr)
            {
                // Port 0 refuses the line, whatever its address (RFC 3264):
                // a refused line is never kept as a silent one.
                if (portOf(r) == 0)
                    setPort(l, 0);
                else
                {
                    const std::vector<int> rp = payloadsOf(r);
                    update_media_direction(neg, r, l, addr, 1, remote.msg);
                    ci_process_ice(neg, r);
                    sdp_media_neg_ptime(r, l);
                    std::vector<bool> used(rp.size(), false);
                    std::vector<int> lkeep;
                    std::vector<int> capability; // the peer's numbers of our private capability
                    int notedEvent = -1;
                    cu_media_ext_t* lext = local.media_ext(li);
                    cu_media_ext_t* rext = remote.media_ext(ri);
                    lext->pt_map_cnt = rext->pt_map_cnt = 0;
                    const bool loopback = neg->flag(neg_bit::loopback_call);
                    for (int p : payloadsOf(l))
                    {
                        int partner = -1;
                        Map lm;
                        if (p < 96)
                        {
                            for (size_t k = 0; k < rp.size() && partner < 0; ++k)
                                if (!used[k] && rp[k] == p)
                                    partner = static_cast<int>(k);
                        }
                        else if (!rtpmapOf(l, p, &lm) || (loopback && neg->pkt_loopback_pl != 0 &&
                                                          cl_loopback_is_pkt_pl(lm.name.c_str(), nullptr)))
                        {
                            lkeep.push_back(p);
                            continue;
                        }
                        else
                        {
                            for (size_t k = 0; k < rp.size() && partner < 0; ++k)
                            {
                                Map rm;
                                if (used[k] || !rtpmapOf(r, rp[k], &rm) || rm.name.size() != lm.name.size() ||
                                    strcasecmp(rm.name.c_str(), lm.name.c_str()) != 0 || rm.clock != lm.clock)
                                    continue;
                                if (!isEvent(lm.name) && fmt_match(lm.name.c_str(), lm.name.size(), l, r, lm.attr,
                                                                   rm.attr, 0) != 0)
                                    continue;
                                partner = static_cast<int>(k);
                            }
                        }
                        if (partner < 0)
                        {
                            if (set.report_all)
                                lkeep.push_back(p);
                            else
                                removePayloadAttrs(l, p);
                            continue;
                        }
                        used[static_cast<size_t>(partner)] = true;
                        lkeep.push_back(p);
                        const int q = rp[static_cast<size_t>(partner)];
                        if (p >= 96 && loopback && cl_loopback_is_pkt_pl(lm.name.c_str(), nullptr))
                            neg->pkt_loopback_pl = static_cast<uint8_t>(p);
                        if (p >= 96 && isEvent(lm.name))
                        {
                            lext->te_payload = p;
                            rext->te_payload = q;
                            if (partner == 0)
                                notedEvent = q;
                        }
                        else
                        {
                            if (p >= 96 && strcasecmp(lm.name.c_str(), kPrivateCapabilityCodec) == 0)
                                capability.push_back(q);
                            addMap(lext, p, q);
                            addMap(rext, q, p);
                        }
                    }
                    setPayloads(l, lkeep);
                    std::vector<int> kept;
                    for (size_t k = 0; k < rp.size(); ++k)
                        if (used[k])
                            kept.push_back(rp[k]);
                    if (notedEvent >= 0 && !kept.empty() && kept.front() == notedEvent)
                        std::swap(kept.front(), kept.back());
                    // The private capability is no codec: never the first, never alone.
                    std::stable_partition(kept.begin(), kept.end(), [&capability](int k) {
                        return std::find(capability.begin(), capability.end(), k) == capability.end();
                    });
                    const size_t codecs = kept.size() - capability.size();
                    const bool onlyEvent = (codecs == 1 && kept.front() == rext->te_payload) || codecs == 0;
                    if (kept.empty() || onlyEvent)
                        setPort(l, 0);
                    else
                    {
                        std::vector<int> all = rp;
                        remove_unwanted_payloads(r, kept.data(), static_cast<int>(kept.size()), all.data(),
                                                 static_cast<int>(all.size()), set.match_rate);
                    }
                    // The key gate: a line offered or answered as secured
                    // carries a key of ours that the peer took, or nothing.
                    const bool required = keyRequired(r, l, true) || ranSecured(neg, li);
                    if (neg_crypto_att(neg, l, r))
                        setProto(l, "RTP/SAVP");
                    else if (required && portOf(l) != 0)
                    {
                        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING,
                                "[%03d] secured %s line answered without a usable key: refused\n", neg->lid,
                                l->m_media);
                        keyRefused = true;
                        setPort(l, 0);
                    }
                    rm_peer_not_found_fd(l, r);
                    rm_peer_not_found_fd(r, l);
                    if (cl_loopback_neg_media(neg, l, r, 0) != 0)
                        setPort(l, 0);
                }
            }
            else if (strcasestr(protoOf(l), "BFCP") != nullptr)
            {
                bfcp_floor_param_t peer{};
                cs_media_to_bfcp_param(r, addr, &peer);
                if (portOf(r) == 0)
                {
                    if (neg->flag(neg_bit::remote_ice_known) && neg->nat != nullptr)
                    {
                        neg->nat->ice_ctx.ice_cnt = 2;
                        if (ci_slot_t* content = neg->nat->ice_ctx.ice[LOCAL_CONTENT_PORT];
                            content != nullptr && content->inst != nullptr)
                        {
                            sice_instance_destory(content->inst);
                            content->inst = nullptr;
                        }
                    }
                    else if (bfcpTransport(l) == 1 && bfcpTransport(r) == 1)
                    {
                        ci_destroy_bfcp_ice_instance(neg);
                        neg->set_flag(neg_bit::bfcp_need_renogotiate, true);
                    }
                    else
                    {
                        setPort(l, 0);
                        setBfcpTransport(neg, 0);
                    }
                }
                else
                {
                    if (neg->flag(neg_bit::bfcp_over_ice) && bfcpTransport(l) == 1)
                        ci_process_ice(neg, r);
                    setBfcpTransport(neg, bfcpTransport(r));
                    bfcp_on_receive_sdp(neg->cid, &peer);
                }
            }
            else if (portOf(r) == 0)
                setPort(l, 0);

            on_media_neg_success(neg, neg->offer_sdp != nullptr ? neg->offer_sdp->media(li) : nullptr, l, r);
            if (portOf(l) != 0)
            {
                any = true;
                if (strcasecmp(l->m_media, "audio") == 0)
                    audio = true;
                else if (strcasecmp(l->m_media, "video") == 0)
                    video = true;
                break;
            }
        }
    }
    if (!any || (set.neg_success_type == 0 && !audio) || (set.neg_success_type == 1 && !audio && !video))
        return keyRefused ? CN_ERR_NO_KEY : -1;
    return 0;
}

// ---- cutting the local answer from the peer's offer
struct Pair
{
    int r, l;
};

bool paramsAgree(const Settings& set, const Map& p, const Map& q)
{
    return set.skip_params || strcasecmp(p.params.c_str(), q.params.c_str()) == 0 ||
           (p.params.empty() && q.params.empty()) || (p.params == "1" && q.params.empty());
}

// Negotiates the payloads of peer line r against own line l; an empty result: no codec agreed.
std::vector<Pair> agreePayloads(call_neg_t* neg, const Settings& set, sdp_media_t* r, sdp_media_t* l,
                                cu_media_ext_t* rext, cu_media_ext_t* lext, bool* eventFirst)
{
    const bool preferLocal = neg->flag(neg_bit::prefer_local);
    const bool loopback = neg->flag(neg_bit::loopback_call);
    const bool multi = neg->flag(neg_bit::answer_multi_codecs) || loopback;
    sdp_media_t* order = preferLocal ? l : r;
    sdp_media_t* other = preferLocal ? r : l;
    const std::vector<int> op = payloadsOf(order);
    const std::vector<int> xp = payloadsOf(other);
    std::vector<bool> used(xp.size(), false);
    std::vector<Pair> pairs;
    bool agreed = false;
    *eventFirst = false;
    std::vector<Pair> capabilityPairs;
    for (int p : op)
    {
        int partner = -1;
        bool event = false, capability = false;
        if (p > 95)
        {
            Map pm;
            if (!rtpmapOf(order, p, &pm))
                continue;
            event = isEvent(pm.name);
            capability = strcasecmp(pm.name.c_str(), kPrivateCapabilityCodec) == 0;
            if (!event && !capability && agreed && !multi)
                continue;
            const bool pkt = loopback && cl_loopback_is_pkt_pl(pm.name.c_str(), nullptr);
            if (pkt && neg->pkt_loopback_pl != 0)
                continue;
            for (size_t k = 0; k < xp.size() && partner < 0; ++k)
            {
                Map qm;
                if (used[k] || !rtpmapOf(other, xp[k], &qm) || pm.name.empty() ||
                    strncasecmp(qm.name.c_str(), pm.name.c_str(), pm.name.size()) != 0)
                    continue;
                if (qm.clock != pm.clock && strcasecmp(pm.name.c_str(), "H224") != 0)
                    continue;
                if (!event && !paramsAgree(set, pm, qm))
                    continue;
                if (!event)
                {
                    const Map& rm = preferLocal ? qm : pm;
                    const Map& lmap = preferLocal ? pm : qm;
                    if (fmt_match(pm.name.c_str(), pm.name.size(), r, l, rm.attr, lmap.attr, 1) != 0)
                        continue;
                }
                partner = static_cast<int>(k);
            }
            if (partner >= 0 && pkt)
                neg->pkt_loopback_pl = static_cast<uint8_t>(preferLocal ? xp[static_cast<size_t>(partner)] : p);
        }
        else if (multi || !agreed)
        {
            for (size_t k = 0; k < xp.size() && partner < 0; ++k)
                if (!used[k] && xp[k] == p)
                    partner = static_cast<int>(k);
        }
        if (partner < 0)
            continue;
        const int q = xp[static_cast<size_t>(partner)];
        used[static_cast<size_t>(partner)] = true;
        const int rnum = preferLocal ? q : p;
        const int lnum = preferLocal ? p : q;
        if (capability)
        {
            capabilityPairs.push_back({rnum, lnum});
            continue;
        }
        if (event)
        {
            rext->te_payload = rnum;
            lext->te_payload = lnum;
            if (pairs.empty())
                *eventFirst = true;
        }
        else
            agreed = true;
        pairs.push_back({rnum, lnum});
    }
    // The private capability rides with the agreed codec, never in its place.
    if (agreed)
        pairs.insert(pairs.end(), capabilityPairs.begin(), capabilityPairs.end());
    if (!agreed)
        pairs.clear();
    return pairs;
}

// Rewrites A's rtpmap and fmtp attributes from L's numbers to the peer's.
void renumber(sdp_media_t* a, const std::vector<Pair>& pairs)
{
    for (int i = 0; i < osip_list_size(&a->a_attributes); ++i)
    {
        auto* attr = static_cast<sdp_attribute_t*>(osip_list_get(&a->a_attributes, i));
        if (attr->a_att_field == nullptr || attr->a_att_value == nullptr ||
            (strcmp(attr->a_att_field, "rtpmap") != 0 && strcmp(attr->a_att_field, "fmtp") != 0))
            continue;
        const int payload = cu_attr_payload(attr);
        for (const Pair& pair : pairs)
            if (pair.l == payload && pair.r != pair.l)
            {
                const char* rest = attr->a_att_value;
                while (isdigit(static_cast<unsigned char>(*rest)))
                    ++rest;
                while (*rest == ' ' || *rest == '\t')
                    ++rest;
                const std::string text = std::to_string(pair.r) + " " + rest;
                osip_free(attr->a_att_value);
                attr->a_att_value = osip_strdup(text.c_str());
                break;
            }
    }
}

bool fits(const sdp_media_t* r, const sdp_media_t* l)
{
    const sdp_attribute_t* rc = cu_media_attr(r, "content");
    const sdp_attribute_t* lc = cu_media_attr(l, "content");
    if (rc != nullptr && lc != nullptr &&
        strcasecmp(rc->a_att_value ? rc->a_att_value : "", lc->a_att_value ? lc->a_att_value : "") != 0)
        return false;
    if (r->m_media == nullptr || l->m_media == nullptr || strcasecmp(r->m_media, l->m_media) != 0)
        return false;
    return strcasestr(protoOf(r), protoOf(l)) != nullptr || securedMatch(r, l);
}

int cutAnswer(call_neg_t* neg, const Settings& set, const phone_cfg* phone)
{
    cu_sdp_t* answer = cu_sdp_clone(neg->local_sdp);
    if (answer == nullptr)
        return CS_ERR_NOMEM;
    while (answer->media_count() > 0)
        cu_media_remove_sdp(answer, 0);
    answer->ext.clear();
    cu_sdp_t& local = *neg->local_sdp;
    cu_sdp_t& remote = *neg->remote_sdp;
    std::vector<bool> usedL(static_cast<size_t>(local.media_count()), false);
    bool audio = false, video = false, keyRefused = false, keyDropped = false;
    for (int ri = 0; ri < remote.media_count(); ++ri)
    {
        sdp_media_t* r = remote.media(ri);
        const char* addr = addressOf(r, remote.msg);
        const bool peerKeyed = offersUsableKey(r);
        sdp_media_t* a = nullptr;
        cu_media_ext_t aext;
        int lfit = -1;
        for (int li = 0; li < local.media_count() && a == nullptr && addr != nullptr; ++li)
        {
            if (usedL[static_cast<size_t>(li)])
                continue;
            sdp_media_t* l = local.media(li);
            if (!fits(r, l))
                continue;
            const bool isAudio = strcasecmp(r->m_media, "audio") == 0;
            if ((portOf(r) == 0 && strcmp(addr, "0.0.0.0") != 0) || (isAudio && neg->flag(neg_bit::audio_neg_done)) ||
                (isMainVideo(r) && neg->flag(neg_bit::video_neg_done)))
            {
                a = rejectedCopy(r);
                break;
            }
            if (strstr(protoOf(r), "RTP") != nullptr)
            {
                cu_media_ext_t* rext = remote.media_ext(ri);
                cu_media_ext_t* lext = local.media_ext(li);
                bool eventFirst = false;
                const std::pair<bool, bool> doneBefore{neg->flag(neg_bit::audio_neg_done),
                                                       neg->flag(neg_bit::video_neg_done)};
                std::vector<Pair> pairs = agreePayloads(neg, set, r, l, rext, lext, &eventFirst);
                if (pairs.empty())
                    continue;
                sdp_media_neg_ptime(r, l);
                if (eventFirst)
                    std::swap(pairs.front(), pairs.back());
                a = cu_media_clone(l);
                // The key gate: a secured line is answered with a key the
                // media run, or by none of ours.
                const bool crypto = neg_crypto_att(neg, a, r) != 0;
                if (!crypto && keyRequired(r, l, false))
                {
                    sip_log(SIP_LOG_CAL, SIP_LOG_WARNING,
                            "[%03d] secured %s line without a usable key: refused\n", neg->lid, r->m_media);
                    keyRefused = true;
                    sdp_media_free(a);
                    a = nullptr;
                    continue;
                }
                rm_peer_not_found_fd(r, a);
                rm_peer_not_found_fd(a, r);
                // The answer keeps the offer's transport (RFC 3264): best-effort
                // SRTP (RTP/AVP with keys) stays RTP/AVP.
                if (crypto && strcasestr(protoOf(r), protoOf(a)) == nullptr)
                    setProto(a, strstr(protoOf(r), "RTP/SAVP") != nullptr ? "RTP/SAVP" : "RTP/AVP");
                if (isAudio)
                    neg->set_flag(neg_bit::audio_neg_done, true);
                else if (isMainVideo(a))
                    neg->set_flag(neg_bit::video_neg_done, true);
                std::vector<int> akeep, rkeep;
                for (const Pair& p : pairs)
                {
                    akeep.push_back(p.l);
                    rkeep.push_back(p.r);
                }
                std::vector<int> aall = payloadsOf(a), rall = payloadsOf(r);
                remove_unwanted_payloads(a, akeep.data(), static_cast<int>(akeep.size()), aall.data(),
                                         static_cast<int>(aall.size()), set.match_rate);
                remove_unwanted_payloads(r, rkeep.data(), static_cast<int>(rkeep.size()), rall.data(),
                                         static_cast<int>(rall.size()), set.match_rate);
                std::vector<int> listed;
                for (size_t k = 0; k < pairs.size(); ++k)
                    if (akeep[k] >= 0)
                        listed.push_back(pairs[k].r);
                setPayloads(a, listed);
                renumber(a, pairs);
                aext.te_payload = rext->te_payload;
                ci_process_ice(neg, r);
                update_media_direction(neg, r, a, addr, 0, remote.msg);
                if (cl_loopback_neg_media(neg, r, a, 1) != 0)
                {
                    // This line does not fit the offer; what it marked as agreed is undone.
                    neg->set_flag(neg_bit::audio_neg_done, doneBefore.first);
                    neg->set_flag(neg_bit::video_neg_done, doneBefore.second);
                    sdp_media_free(a);
                    a = nullptr;
                    aext = cu_media_ext_t{};
                    continue;
                }
                lfit = li;
            }
            else if (strcasestr(protoOf(r), "BFCP") != nullptr)
            {
                bfcp_floor_param_t peer{};
                cs_media_to_bfcp_param(r, addr, &peer);
                ci_process_ice(neg, r);
                bfcp_on_receive_sdp(neg->cid, &peer);
                setBfcpTransport(neg, portOf(r) != 0 ? peer.transport : 0);
                // A refused line is answered refused (RFC 3264), with no session behind it.
                if (portOf(r) == 0)
                    a = rejectedCopy(r);
                else if (cs_build_bfcp_media(neg, peer.transport, &a, phone) != 0)
                    a = nullptr;
                if (peer.floorctrl == 1 && peer.floor_id != 0)
                    neg->set_flag(neg_bit::bfcp_peer_client, true);
                if (a != nullptr && portOf(r) != 0)
                    lfit = li;
                break;
            }
            else
            {
                a = cu_media_clone(l);
                lfit = li;
            }
        }
        if (a == nullptr)
            a = rejectedCopy(r);
        // A line that has run encrypted is never answered in the clear, in
        // any mode: an offer that would take it there is refused whole.
        if (ranSecured(neg, ri) && portOf(r) != 0 && !peerKeyed &&
            (portOf(a) == 0 || cu_media_attr(a, "crypto") == nullptr))
        {
            sip_log(SIP_LOG_CAL, SIP_LOG_WARNING,
                    "[%03d] encrypted %s line offered without a usable key: refused\n", neg->lid,
                    r->m_media != nullptr ? r->m_media : "");
            keyDropped = true;
        }
        osip_list_add(&answer->msg->m_medias, a, -1);
        *answer->media_ext(answer->media_count() - 1) = aext;
        if (portOf(a) != 0)
        {
            if (strcasecmp(a->m_media, "audio") == 0)
                audio = true;
            else if (strcasecmp(a->m_media, "video") == 0)
                video = true;
        }
        if (lfit >= 0)
        {
            usedL[static_cast<size_t>(lfit)] = true;
            on_media_neg_success(neg, neg->offer_sdp != nullptr ? neg->offer_sdp->media(lfit) : nullptr, a, r);
        }
    }
    if (keyDropped)
    {
        cu_sdp_free(answer);
        return CN_ERR_KEY_DROPPED;
    }
    if ((audio || video) && (audio || set.neg_success_type != 0))
    {
        cu_sdp_free(neg->local_sdp);
        neg->local_sdp = answer;
        return 0;
    }
    cu_sdp_free(answer);
    return keyRefused ? CN_ERR_NO_KEY : -1;
}
} // namespace

void on_media_neg_success(call_neg_t* neg, sdp_media_t* offer, const sdp_media_t* agreed, const sdp_media_t* peer)
{
    // The far-end camera line: its transmit side goes to the peer's address.
    if (agreed->m_media != nullptr && strcasecmp(agreed->m_media, "application") == 0 && peer != nullptr &&
        cu_media_attr(peer, "rtpmap") != nullptr && portOf(peer) != 0)
    {
        const sdp_message_t* session = neg->remote_sdp != nullptr ? neg->remote_sdp->msg : nullptr;
        const char* addr = session != nullptr ? addressOf(peer, session) : ownAddress(peer);
        if (addr != nullptr)
            CameraTransmitInit(neg->fecc, neg->cid, addr, portOf(peer), 100, 0, neg->fecc_follow_source);
    }
    if (agreed->m_media != nullptr && strcasecmp(agreed->m_media, "application") != 0)
    {
        if (offer != nullptr && neg->flag(neg_bit::record_proto) && strcmp(protoOf(offer), protoOf(agreed)) != 0)
            setProto(offer, protoOf(agreed));
        if (strcasecmp(agreed->m_media, "video") == 0 && portOf(agreed) != 0)
            neg->set_flag(neg_bit::video_active, true);
    }
    if (offer == nullptr || !neg->flag(neg_bit::has_remote_answer) || strcasestr(protoOf(offer), "BFCP") == nullptr)
        return;
    if (neg->flag(neg_bit::bfcp_need_renogotiate))
        setProto(offer, "TCP/BFCP");
    else if (strcmp(protoOf(offer), protoOf(peer)) != 0)
        setProto(offer, protoOf(peer));
    else if (strcmp(protoOf(peer), "TCP/BFCP") == 0 && portOf(peer) == 0)
        setProto(offer, "UDP/BFCP");
}

int cn_set_local_sdp(call_neg_t* neg, cu_sdp_t* sdp)
{
    if (neg == nullptr)
        return -1;
    if (neg->local_sdp != sdp)
        cu_sdp_free(neg->local_sdp);
    neg->local_sdp = sdp;
    if (neg->neg_state == NEG_STATE_IDLE || neg->neg_state == NEG_STATE_DONE)
    {
        neg->neg_state = NEG_STATE_LOCAL_OFFER;
        neg->set_flag(neg_bit::has_remote_answer, false);
    }
    else if (neg->neg_state == NEG_STATE_REMOTE_OFFER)
    {
        neg->neg_state = NEG_STATE_BOTH;
        neg->set_flag(neg_bit::has_remote_answer, false);
    }
    return 0;
}

int cn_set_local_sdp_hold(call_neg_t* neg, int hold, const phone_cfg* phone)
{
    if (neg == nullptr || neg->offer_sdp == nullptr)
        return CS_ERR_NOMEM;
    cs_incr_sdp_version(neg->offer_sdp);
    cu_sdp_t* copy = cu_sdp_clone(neg->offer_sdp);
    if (copy == nullptr)
        return CS_ERR_NOMEM;
    neg->set_flag(neg_bit::local_hold, hold != 0);
    if (neg->nat == nullptr || neg->nat->common_data.ctx_type != 2)
        for (int i = 0; i < copy->media_count(); ++i)
            for (const char* field : {"candidate", "ice-ufrag", "ice-pwd", "remote-candidates", "ice-lite"})
                for (sdp_attribute_t* attr : attrsNamed(copy->media(i), field))
                    cu_media_remove_attr(copy->media(i), attr);
    int direction = 0;
    if (neg->flag(neg_bit::moh_held))
        direction = 2;
    else if (hold)
        direction = neg->flag(neg_bit::hold_use_inactive) || neg->flag(neg_bit::remote_hold) ? 3 : 1;
    if (hold && neg->flag(neg_bit::rfc2543_hold) && copy->msg->c_connection != nullptr)
    {
        sdp_connection_t* c = copy->msg->c_connection;
        const bool v4 = c->c_addrtype == nullptr || strcmp(c->c_addrtype, "IP4") == 0;
        osip_free(c->c_addr);
        c->c_addr = osip_strdup(v4 ? "0.0.0.0" : "::");
        direction = 3;
    }
    const bool videoHold = settingsOf(phone).video_hold;
    for (int i = 0; i < copy->media_count(); ++i)
    {
        sdp_media_t* m = copy->media(i);
        if (m->m_media == nullptr ||
            !(strcasecmp(m->m_media, "audio") == 0 || (videoHold && strcasecmp(m->m_media, "video") == 0)))
            continue;
        unsigned index = 0, old = 0;
        while (sdp_attribute_t* attr = cu_find_media_direction(m, &index, &old))
            cu_media_remove_attr(m, attr);
        cu_media_add_attr(m, cu_get_direction_string(direction), nullptr);
    }
    return cn_set_local_sdp(neg, copy);
}

int cn_check_sdp_in_incoming_msg(call_neg_t* neg, cu_sdp_t* sdp, const phone_cfg* phone)
{
    if (sdp == nullptr || neg == nullptr)
    {
        cu_sdp_free(sdp);
        return 0;
    }
    switch (neg->neg_state)
    {
    case NEG_STATE_IDLE:
    case NEG_STATE_DONE:
        cu_sdp_free(neg->remote_sdp);
        neg->remote_sdp = sdp;
        neg->neg_state = NEG_STATE_REMOTE_OFFER;
        neg->set_flag(neg_bit::has_remote_answer, false);
        return 0;
    case NEG_STATE_LOCAL_OFFER:
        cu_sdp_free(neg->remote_sdp);
        neg->remote_sdp = sdp;
        neg->neg_state = NEG_STATE_BOTH;
        neg->set_flag(neg_bit::has_remote_answer, true);
        return cn_negotiate_sdp(neg, phone);
    default:
        sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d] ignored sdp\n", neg->lid);
        cu_sdp_free(sdp);
        return 0;
    }
}

namespace
{
// The peer's SDP is cut down to what was agreed (its first payload is the
// agreed codec for the channel set); the SDP as it came is kept whole
// beside it, and a later negotiation starts again from that, so that the
// same offer always gives the same answer.
bool peerSdpAsItCame(cu_sdp_t* peer)
{
    if (peer->whole == nullptr)
        return (peer->whole = cu_sdp_clone(peer)) != nullptr;
    sdp_message_t* copy = nullptr;
    if (peer->whole->msg == nullptr || sdp_message_clone(peer->whole->msg, &copy) != 0 || copy == nullptr)
        return false;
    sdp_message_free(peer->msg);
    peer->msg = copy;
    peer->ext = peer->whole->ext;
    peer->ext.resize(static_cast<size_t>(peer->media_count()));
    return true;
}
} // namespace

cn_agreed_t::cn_agreed_t(const call_neg_t& neg) : m_flags(neg.flags)
{
    if (neg.neg_state != NEG_STATE_DONE || (m_local = cu_sdp_clone(neg.local_sdp)) == nullptr ||
        (m_remote = cu_sdp_clone(neg.remote_sdp)) == nullptr)
    {
        cu_sdp_free(m_local);
        m_local = nullptr;
    }
}

cn_agreed_t::~cn_agreed_t()
{
    cu_sdp_free(m_local);
    cu_sdp_free(m_remote);
}

void cn_agreed_t::restore(call_neg_t& neg)
{
    if (m_local == nullptr)
    {
        neg.neg_state = NEG_STATE_IDLE;
        return;
    }
    cu_sdp_free(neg.local_sdp);
    cu_sdp_free(neg.remote_sdp);
    neg.local_sdp = m_local;
    neg.remote_sdp = m_remote;
    m_local = m_remote = nullptr;
    neg.flags = m_flags;
    neg.neg_state = NEG_STATE_DONE;
}

int cn_negotiate_sdp(call_neg_t* neg, const phone_cfg* phone)
{
    if (neg == nullptr || neg->local_sdp == nullptr || neg->remote_sdp == nullptr || neg->remote_sdp->msg == nullptr)
        return -1;
    if (!peerSdpAsItCame(neg->remote_sdp))
        return -1;
    neg->set_flag(neg_bit::audio_neg_done, false);
    neg->set_flag(neg_bit::video_neg_done, false);
    const Settings set = settingsOf(phone);
    const int rc = neg->flag(neg_bit::has_remote_answer) ? trimByAnswer(neg, set) : cutAnswer(neg, set, phone);
    if (rc == 0)
    {
        neg->neg_state = NEG_STATE_DONE;
        neg->set_flag(neg_bit::answer_was_remote, neg->flag(neg_bit::has_remote_answer));
        noteSecuredLines(neg);
    }
    return rc;
}

void update_media_direction(call_neg_t* neg, const sdp_media_t* peer, sdp_media_t* own, const char* peer_address,
                            int peer_is_answer, const sdp_message_t* peer_sdp)
{
    if (neg == nullptr || peer == nullptr || own == nullptr)
        return;
    unsigned index = 0, dOwn = 0, dPeer = 0;
    sdp_attribute_t* old = cu_find_media_direction(own, &index, &dOwn);
    if (old == nullptr)
        dOwn = 0;
    while (sdp_attribute_t* attr = cu_find_media_direction(own, &index, nullptr))
        cu_media_remove_attr(own, attr);
    if (cu_find_media_direction(peer, &index, &dPeer) == nullptr)
        cu_sdp_find_attr_direction(peer_sdp, &dPeer);
    enum
    {
        SR = 0,
        SO = 1,
        RO = 2,
        IN = 3
    };
    unsigned d = SR;
    switch (dPeer)
    {
    case IN:
        d = IN;
        break;
    case SO:
        d = dOwn == SR ? RO : dOwn == RO ? RO : IN;
        break;
    case RO:
        d = dOwn == SR ? SO : dOwn == SO ? SO : IN;
        break;
    default:
        if (dOwn == SO)
            d = SO;
        else if (dOwn == IN)
            d = neg->flag(neg_bit::local_hold) ? (neg->flag(neg_bit::hold_use_inactive) ? IN : SO) : SR;
        else
            d = SR;
        break;
    }
    cu_media_add_attr(own, cu_get_direction_string(static_cast<int>(d)), nullptr);

    if (peer->m_media == nullptr || strcasecmp(peer->m_media, "audio") != 0)
        return;
    if (!peer_is_answer && peer_address != nullptr && strcmp(peer_address, "0.0.0.0") == 0)
    {
        neg->set_flag(neg_bit::remote_hold, true);
        return;
    }
    switch (d)
    {
    case SR:
        neg->set_flag(neg_bit::local_hold, false);
        neg->set_flag(neg_bit::remote_hold, false);
        break;
    case SO:
        neg->set_flag(neg_bit::remote_hold, false);
        break;
    case RO:
        neg->set_flag(neg_bit::remote_hold, true);
        neg->set_flag(neg_bit::local_hold, false);
        break;
    default:
        if (neg->flag(neg_bit::has_remote_answer))
        {
            if (dOwn == SR)
                neg->set_flag(neg_bit::remote_hold, true);
        }
        else
            neg->set_flag(neg_bit::remote_hold, dPeer == SO || dPeer == IN);
        break;
    }
}

void sdp_media_neg_ptime(const sdp_media_t* a, sdp_media_t* b)
{
    const sdp_attribute_t* pa = cu_media_attr(a, "ptime");
    sdp_attribute_t* pb = cu_media_attr(b, "ptime");
    if (pa == nullptr || pb == nullptr || pa->a_att_value == nullptr || pb->a_att_value == nullptr ||
        strcmp(pa->a_att_value, pb->a_att_value) == 0)
        return;
    const char* value = atoi(pa->a_att_value) < 10 ? "20" : pa->a_att_value;
    osip_free(pb->a_att_value);
    pb->a_att_value = osip_strdup(value);
}

void remove_unwanted_payloads(sdp_media_t* media, int* keep, int keep_count, int* all, int all_count,
                              bool match_rate)
{
    if (media == nullptr || keep == nullptr || keep_count < 0)
        return;
    std::vector<int> kept(keep, keep + keep_count);
    // Move the kept payloads to the front of `all`; the rest lose their attributes.
    int front = 0;
    for (int k = 0; k < keep_count; ++k)
        for (int i = front; i < all_count; ++i)
            if (all[i] == keep[k])
            {
                std::swap(all[i], all[front++]);
                break;
            }
    for (int i = front; i < all_count; ++i)
        if (std::find(kept.begin(), kept.end(), all[i]) == kept.end())
            removePayloadAttrs(media, all[i]);
    if (match_rate)
    {
        for (int k = 0; k < keep_count; ++k)
        {
            Map ev;
            if (!rtpmapOf(media, keep[k], &ev) || !isEvent(ev.name))
                continue;
            bool rateUsed = false, someWithoutMap = false;
            for (int j = 0; j < keep_count; ++j)
            {
                Map other;
                if (j == k || keep[j] < 0)
                    continue;
                if (!rtpmapOf(media, keep[j], &other))
                    someWithoutMap = true;
                else if (!isEvent(other.name) && other.clock == ev.clock)
                    rateUsed = true;
            }
            if (!rateUsed && !(ev.clock == 8000 && someWithoutMap))
            {
                removePayloadAttrs(media, keep[k]);
                keep[k] = -1;
            }
        }
    }
    std::vector<int> listed;
    for (int k = 0; k < keep_count; ++k)
        if (keep[k] >= 0)
            listed.push_back(keep[k]);
    setPayloads(media, listed);
}

void remove_unwanted_crypto(sdp_media_t* media, int keep_index)
{
    if (media == nullptr)
        return;
    for (int i = osip_list_size(&media->a_attributes) - 1; i >= 0; --i)
    {
        auto* attr = static_cast<sdp_attribute_t*>(osip_list_get(&media->a_attributes, i));
        if (i != keep_index && attr->a_att_field != nullptr && strcasecmp(attr->a_att_field, "crypto") == 0)
        {
            osip_list_remove(&media->a_attributes, i);
            sdp_attribute_free(attr);
        }
    }
}

int neg_crypto_att(call_neg_t* neg, sdp_media_t* a, sdp_media_t* b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    // The peer's lines the media can run, each read once.
    struct PeerLine
    {
        int index;
        cu_sdes_line_t line;
    };
    std::vector<PeerLine> usable;
    for (int j = 0; j < osip_list_size(&b->a_attributes); ++j)
    {
        auto* cb = static_cast<sdp_attribute_t*>(osip_list_get(&b->a_attributes, j));
        if (cb->a_att_field == nullptr || strcasecmp(cb->a_att_field, "crypto") != 0)
            continue;
        PeerLine peer{j, {}};
        // A value the channel cannot carry whole is refused, never cut.
        const char* why = cb->a_att_value != nullptr && strlen(cb->a_att_value) > kMaxCryptoValue
                              ? "longer than a channel carries"
                              : cu_sdes_refusal(cb->a_att_value, &peer.line);
        if (why != nullptr)
            sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[SDP] peer crypto attribute refused: %s\n", why);
        else
            usable.push_back(peer);
    }
    // In an answer to our offer the peer's tag names the line of ours it took.
    const bool peerAnswers = neg != nullptr && neg->flag(neg_bit::has_remote_answer);
    int keepA = -1, keepB = -1;
    for (int i = 0; i < osip_list_size(&a->a_attributes) && keepA < 0; ++i)
    {
        auto* ca = static_cast<sdp_attribute_t*>(osip_list_get(&a->a_attributes, i));
        if (ca->a_att_field == nullptr || strcasecmp(ca->a_att_field, "crypto") != 0 || ca->a_att_value == nullptr)
            continue;
        cu_crypto_t ra;
        cu_attr_parse_crypto(ca, &ra);
        if (!cu_sdes_suite_runs(ra.suite, static_cast<size_t>(ra.suite_len)))
            continue;
        const std::string ownTag(ca->a_att_value, strspn(ca->a_att_value, "0123456789"));
        for (const PeerLine& peer : usable)
        {
            if (peer.line.suite.size() != static_cast<size_t>(ra.suite_len) ||
                strncasecmp(peer.line.suite.c_str(), ra.suite, static_cast<size_t>(ra.suite_len)) != 0)
                continue;
            if (peerAnswers && peer.line.tag != ownTag)
            {
                sip_log(
                    SIP_LOG_CAL, SIP_LOG_WARNING,
                    "[SDP] peer crypto attribute refused: its tag names no line offered with its suite\n");
                continue;
            }
            // Our key and lifetime under the tag the peer wrote, as it wrote it.
            const std::string value = peer.line.tag + " " + ra.suite;
            osip_free(ca->a_att_value);
            ca->a_att_value = osip_strdup(value.c_str());
            keepA = i;
            keepB = peer.index;
            break;
        }
    }
    remove_unwanted_crypto(a, keepA);
    remove_unwanted_crypto(b, keepB);
    return keepA >= 0 ? 1 : 0;
}

void rm_peer_not_found_fd(sdp_media_t* a, const sdp_media_t* b)
{
    if (a == nullptr || b == nullptr)
        return;
    auto feedback = [](const sdp_attribute_t* attr) -> const char* {
        if (attr->a_att_value == nullptr)
            return nullptr;
        if (attr->a_att_field != nullptr && strcasecmp(attr->a_att_field, "rtcp-fb") == 0)
            return attr->a_att_value;
        const char* at = strstr(attr->a_att_value, "rtcp-fb:");
        return at != nullptr ? at + strlen("rtcp-fb:") : nullptr;
    };
    std::vector<std::string> theirs;
    for (int j = 0; j < osip_list_size(&b->a_attributes); ++j)
        if (const char* fb = feedback(static_cast<sdp_attribute_t*>(osip_list_get(&b->a_attributes, j))))
            theirs.emplace_back(fb);
    for (int i = osip_list_size(&a->a_attributes) - 1; i >= 0; --i)
    {
        auto* attr = static_cast<sdp_attribute_t*>(osip_list_get(&a->a_attributes, i));
        const char* fb = feedback(attr);
        if (fb != nullptr && std::find(theirs.begin(), theirs.end(), fb) == theirs.end())
        {
            osip_list_remove(&a->a_attributes, i);
            sdp_attribute_free(attr);
        }
    }
}
