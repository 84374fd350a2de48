// ICE per call: the media instances of a call's ports over the ICE service,
// the peer's candidates read from its SDP, the checks and their completion.
#include "cu_ice.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <osipparser2/osip_port.h>

#include "bfcp_service.h"
#include "cu_sdp.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"

namespace
{
constexpr int kSlotsWithInstances[] = {LOCAL_AUDIO_PORT, LOCAL_VIDEO_PORT, LOCAL_CONTENT_PORT, LOCAL_BFCP_PORT};

const line_cfg* lineOf(const cu_ua_t* ua, int lid)
{
    return ua != nullptr && ua->line ? ua->line(lid) : nullptr;
}

sip_phone_call_counter_t* callCounters(int lid)
{
    sip_phone_st_info_t* st = sip_phone_st_info_get();
    if (st == nullptr || lid < 0 || lid >= static_cast<int>(sizeof(st->call) / sizeof(st->call[0])))
        return nullptr;
    return &st->call[lid];
}

ci_slot_t* slotAt(nat_ice_ctx_t* ice, int idx)
{
    if (ice->ice[idx] == nullptr)
        ice->ice[idx] = static_cast<ci_slot_t*>(calloc(1, sizeof(ci_slot_t)));
    return ice->ice[idx];
}

nat_ice_ctx_t* iceOf(call_neg_t* neg)
{
    return neg != nullptr && neg->nat != nullptr ? &neg->nat->ice_ctx : nullptr;
}

bool natIsIce(const call_neg_t* neg)
{
    return neg->nat != nullptr && neg->nat->common_data.ctx_type == 2;
}

std::string callIdText(const call_info_t* call)
{
    char* text = nullptr;
    if (call->call_id == nullptr || osip_call_id_to_str(call->call_id, &text) != 0 || text == nullptr)
        return {};
    std::string out(text);
    osip_free(text);
    return out;
}

// Copies a word of at most size - 1 characters; false when it is longer.
bool takeWord(const char*& p, char* out, size_t size)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t')
        ++p;
    const size_t n = static_cast<size_t>(p - start);
    if (n == 0 || n >= size)
        return false;
    memcpy(out, start, n);
    out[n] = '\0';
    return true;
}

bool takeNumber(const char*& p, unsigned long max, unsigned long* out)
{
    char word[16];
    if (!takeWord(p, word, sizeof(word)))
        return false;
    char* end = nullptr;
    const unsigned long v = strtoul(word, &end, 10);
    if (*end != '\0' || v > max || word[0] == '-')
        return false;
    *out = v;
    return true;
}

int indexOf(const char* word, std::initializer_list<const char*> names)
{
    int i = 0;
    for (const char* name : names)
    {
        if (strcasecmp(word, name) == 0)
            return i;
        ++i;
    }
    return -1;
}
} // namespace

int ci_create_ice_instances(cu_ua_t* ua, call_info_t* call)
{
    if (ua == nullptr || call == nullptr || call->neg.nat == nullptr)
        return -1;
    call_neg_t& neg = call->neg;
    const line_cfg* line = lineOf(ua, call->lid);
    const int mode = line != nullptr ? line->ice_candidate_type : 0;
    if (mode == -1)
        return -1;
    const int role = call->role == CALL_ROLE_INCOMING ? SICE_ROLE_CONTROLLED : SICE_ROLE_CONTROLLING;
    sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] ice session create call_info role:%d ice_role:%d\n", call->lid,
            call->role, role);
    nat_ice_ctx_t& ice = neg.nat->ice_ctx;
    ice.call = call;
    ice.ua = ua;
    ice.reserved = -1;
    ice.ice_cnt = neg.local_port_cnt;
    const bool overIce = neg.flag(neg_bit::bfcp_over_ice);
    if (neg.local_port[LOCAL_BFCP_PORT] != 0 && overIce)
        ice.bfcp_over_ice = 1;

    const sice_cb_t callbacks{&ci_on_ice_complete, &ci_ice_on_rx_data};
    const sice_who_t who{ua, call->cid, call->lid};
    const std::string callId = callIdText(call);
    const int location = static_cast<int>((neg.flags >> neg_bit::remote_location) & 3u);
    for (int idx : kSlotsWithInstances)
    {
        if (idx == LOCAL_BFCP_PORT && !overIce)
            continue;
        neg.nat->common_data.ctx_type = 2;
        if (neg.local_port[idx] == 0)
            continue;
        ci_slot_t* slot = slotAt(&ice, idx);
        if (slot == nullptr)
            return -1;
        if (slot->inst != nullptr)
            continue;
        sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] ice create session type:%d\n", call->lid, idx);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(neg.local_port[idx]);
        const int status = sice_instance_create(&slot->inst, &who, call, &callbacks,
                                                idx == LOCAL_BFCP_PORT ? 1 : 2, role,
                                                reinterpret_cast<const sockaddr*>(&local), callId.c_str(), location,
                                                mode, &slot->remote);
        if (status != 0)
        {
            slot->inst = nullptr;
            return status;
        }
        if (sip_phone_call_counter_t* c = callCounters(call->lid))
            ++c->ice_create;
    }
    return 0;
}

void ci_destroy_ice_instances(nat_ice_ctx_t* ice)
{
    if (ice == nullptr)
        return;
    for (ci_slot_t*& slot : ice->ice)
    {
        if (slot == nullptr)
            continue;
        if (slot->inst != nullptr)
        {
            sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] destroy ice session:%p\n", -1, static_cast<void*>(slot->inst));
            sice_instance_destory(slot->inst);
        }
        free(slot);
        slot = nullptr;
    }
    // The context sits right after the common header in the NAT context.
    nat_ctx_t* nat = reinterpret_cast<nat_ctx_t*>(reinterpret_cast<char*>(ice) - offsetof(nat_ctx_t, ice_ctx));
    nat->common_data.ctx_type = 0;
    if (sip_phone_call_counter_t* c = callCounters(ice->call != nullptr ? ice->call->lid : -1))
        ++c->ice_destroy;
}

int ci_check_all_ice_nego(const nat_ice_ctx_t* ice)
{
    if (ice == nullptr)
        return 0;
    for (const ci_slot_t* slot : ice->ice)
        if (slot != nullptr && slot->inst != nullptr && !slot->nego_started)
            return 0;
    return 1;
}

int ci_ice_instances_nego(nat_ice_ctx_t* ice)
{
    if (ice == nullptr)
        return -1;
    int rc = -1;
    for (ci_slot_t* slot : ice->ice)
    {
        if (slot == nullptr || slot->remote.cand_cnt < 1 || slot->inst == nullptr || slot->nego_started)
            continue;
        sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] ice session start nego:%p\n", -1, static_cast<void*>(slot->inst));
        if (sice_instance_nego(slot->inst, &slot->remote) == 0)
            rc = 0;
        slot->nego_started = 1;
    }
    return rc;
}

int ci_ice_is_complete(const nat_ice_ctx_t* ice)
{
    if (ice == nullptr)
        return 0;
    for (const ci_slot_t* slot : ice->ice)
        if (slot != nullptr && slot->inst != nullptr && sice_instance_is_complete(slot->inst) != 1)
            return 0;
    return 1;
}

void ci_destroy_bfcp_ice_instance(call_neg_t* neg)
{
    nat_ice_ctx_t* ice = iceOf(neg);
    if (ice == nullptr)
        return;
    ci_slot_t* slot = ice->ice[LOCAL_BFCP_PORT];
    if (slot == nullptr || !ice->bfcp_over_ice || slot->inst == nullptr || neg->nat->common_data.ctx_type != 2)
        return;
    sice_instance_destory(slot->inst);
    slot->inst = nullptr;
    ice->bfcp_over_ice = 0;
    bfcp_end_call(neg->cid);
    const phone_cfg* phone = ice->ua != nullptr ? ice->ua->phone : nullptr;
    bfcp_session_create(neg->cid, neg->local_port[LOCAL_BFCP_PORT], 0, 0,
                        phone != nullptr ? phone->sig_passback_enable : 0);
}

bool ci_parse_candidate(const char* value, sice_cand_t* out)
{
    if (value == nullptr || strlen(value) > 511)
        return false;
    sice_cand_t c{};
    const char* p = value;
    char word[64];
    unsigned long comp = 0, prio = 0, port = 0;
    char addr[64];
    if (!takeWord(p, c.foundation, sizeof(c.foundation)) || !takeNumber(p, 255, &comp) ||
        !takeWord(p, word, sizeof(word)))
        return false;
    c.transport = indexOf(word, {"UDP", "TCP-ACT", "TCP-PASS"});
    if (c.transport < 0 || !takeNumber(p, 0xFFFFFFFFul, &prio) || !takeWord(p, addr, sizeof(addr)) ||
        !takeNumber(p, 65535, &port) || !takeWord(p, word, sizeof(word)) || strcmp(word, "typ") != 0 ||
        !takeWord(p, word, sizeof(word)))
        return false;
    static constexpr int kTypeCodes[] = {0, 1, 3, 2}; // host, srflx, relay, prflx
    const int type = indexOf(word, {"host", "srflx", "relay", "prflx"});
    if (type < 0)
        return false;
    c.type = kTypeCodes[type];
    c.comp_id = static_cast<uint8_t>(comp);
    c.prio = static_cast<uint32_t>(prio);
    const int family = strchr(addr, ':') != nullptr ? SICE_AF_INET6 : SICE_AF_INET;
    if (sice_fill_sockaddr(&c.addr, family, addr, static_cast<int>(port)) != 0)
        return false;
    *out = c;
    return true;
}

int ci_process_ice(call_neg_t* neg, const sdp_media_t* peer)
{
    nat_ice_ctx_t* ice = iceOf(neg);
    if (ice == nullptr || peer == nullptr)
        return 0;
    const phone_cfg* phone = ice->ua != nullptr ? ice->ua->phone : nullptr;
    if (phone == nullptr || !phone->ice_enable || neg->nat->common_data.ctx_type == 1 ||
        neg->flag(neg_bit::ice_disabled))
        return 0;
    const int idx = cu_channel_type_to_port_idx(cu_get_channel_type(peer));
    if (idx < 0 || idx >= LOCAL_PORT_CNT)
        return 0;
    const bool isBfcp = idx == LOCAL_BFCP_PORT;
    if (cu_media_attr(peer, "candidate") == nullptr)
    {
        if (!natIsIce(neg))
            return 0;
        if (isBfcp)
        {
            neg->set_flag(neg_bit::bfcp_ice_candidates, false);
            ci_destroy_bfcp_ice_instance(neg);
            return 0;
        }
        if (neg->flag(neg_bit::bfcp_over_ice))
            ci_destroy_bfcp_ice_instance(neg);
        if (sice_get_use_lync() == 1 && neg->flag(neg_bit::ice_keep_on_early))
        {
            neg->set_flag(neg_bit::ice_keep_on_early, false);
            return 0;
        }
        ci_destroy_ice_instances(ice);
        cs_remove_ice_attr(neg->offer_sdp);
        return 0;
    }
    bool go = false;
    if (idx == LOCAL_CONTENT_PORT && !neg->flag(neg_bit::content_ice_candidates))
        go = true;
    else
    {
        if (isBfcp)
            neg->set_flag(neg_bit::bfcp_ice_candidates, true);
        go = neg->flag(neg_bit::do_ice_connect_check) && !neg->flag(neg_bit::ice_processed);
    }
    if (!go)
        return 1;

    auto* info = static_cast<sice_info_t*>(calloc(1, sizeof(sice_info_t)));
    if (info == nullptr)
        return -1;
    sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] process ice attr ice see_sess(%p)\n", neg->lid,
            static_cast<void*>(neg->nat));
    for (int i = 0; i < osip_list_size(&peer->a_attributes); ++i)
    {
        const auto* a = static_cast<const sdp_attribute_t*>(osip_list_get(&peer->a_attributes, i));
        if (a == nullptr || a->a_att_field == nullptr || a->a_att_value == nullptr)
            continue;
        if (strcasecmp(a->a_att_field, "candidate") == 0)
        {
            if (info->cand_cnt < SICE_MAX_CAND && ci_parse_candidate(a->a_att_value, &info->cand[info->cand_cnt]))
            {
                if (info->cand[info->cand_cnt].comp_id > info->comp_cnt)
                    info->comp_cnt = info->cand[info->cand_cnt].comp_id;
                ++info->cand_cnt;
            }
        }
        else if (strcasecmp(a->a_att_field, "ice-ufrag") == 0 && strlen(a->a_att_value) < sizeof(info->ufrag))
            snprintf(info->ufrag, sizeof(info->ufrag), "%s", a->a_att_value);
        else if (strcasecmp(a->a_att_field, "ice-pwd") == 0 && strlen(a->a_att_value) < sizeof(info->pwd))
            snprintf(info->pwd, sizeof(info->pwd), "%s", a->a_att_value);
    }
    sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] remote candidates:%d ufrag:%s\n", neg->lid, info->cand_cnt,
            info->ufrag);
    int rc = 0;
    if (info->cand_cnt >= 1)
    {
        rc = 1;
        if (ci_slot_t* slot = ice->ice[idx]; slot != nullptr)
        {
            slot->remote = *info;
            if (sice_get_use_lync() == 1)
            {
                if (ci_ice_instances_nego(ice) == 0)
                    neg->set_flag(neg_bit::ice_processed, true);
                sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] ci process ice for 183 nego in lync server\n", neg->lid);
            }
        }
        else if (ci_slot_t* fresh = slotAt(ice, idx); fresh != nullptr)
            fresh->remote = *info;
        else
            rc = -1;
        if (rc == 1)
        {
            if (idx == LOCAL_CONTENT_PORT)
                neg->set_flag(neg_bit::content_ice_candidates, true);
            neg->set_flag(neg_bit::remote_ice_known, true);
        }
    }
    // The peer's password stays out of memory that outlives the call.
    OPENSSL_cleanse(info, sizeof(*info));
    free(info);
    return rc;
}

int ci_transport_kind(const sice_info_t* info)
{
    if (info == nullptr || info->valid_pair_cnt < 1)
        return 1;
    const sice_cand_t& c = info->valid_local[0];
    if (c.transport == 0)
    {
        static constexpr int kUdp[] = {1, 2, 3, 4}; // host, srflx, prflx, relay
        return c.type >= 0 && c.type < 4 ? kUdp[c.type] : 1;
    }
    if (c.type == 1)
        return 5;
    return c.type == 3 ? 6 : 0;
}

int ci_call_transport_kind(const call_neg_t* neg)
{
    if (neg == nullptr || !natIsIce(neg))
        return 1;
    ci_slot_t* audio = neg->nat->ice_ctx.ice[LOCAL_AUDIO_PORT];
    if (audio == nullptr || audio->inst == nullptr)
        return 1;
    auto* info = static_cast<sice_info_t*>(calloc(1, sizeof(sice_info_t)));
    if (info == nullptr)
        return 1;
    const int kind = sice_instance_get_info(audio->inst, info) == 0 ? ci_transport_kind(info) : 1;
    free(info);
    return kind;
}

void ci_on_ice_complete(sice_instance_t* inst, void* user, int cid, int lid, int op, int status)
{
    if (op == SICE_OP_KEEP_ALIVE)
        return;
    sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] ice complete session:%p op:%d status:%d lid:%d cid:%d\n", lid,
            static_cast<void*>(inst), op, status, lid, cid);
    const ci_complete_t record{inst, op, status};
    auto* ua = static_cast<cu_ua_t*>(user);
    if (ua != nullptr && ua->post)
        ua->post(lid, cid, SIPUA_EVT_INTERNAL_ICE_CALLBACK, &record, sizeof(record));
}

void ci_ice_on_rx_data(sice_instance_t*, int, const void*, int, const sockaddr*, int)
{
}
