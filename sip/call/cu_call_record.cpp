// Call records: the call table's slots, their ports, addresses and owned
// resources.
#include <cstdlib>
#include <cstring>

#include <osipparser2/osip_port.h>

#include "cu_call.h"
#include "cu_ice.h"
#include "sip_log.h"
#include "sipua.h"

call_info_t* cu_find_call_info(cu_ua_t* ua, int cid)
{
    if (ua == nullptr || cid == 0)
        return nullptr;
    for (int i = 1; i < ua->call_info_cnt && i < CALL_INFO_CNT; ++i)
        if (ua->call_info_array[i].cid == cid)
            return &ua->call_info_array[i];
    return nullptr;
}

namespace
{
int findFreeSlot(cu_ua_t* ua)
{
    const int count = std::min(ua->call_info_cnt, CALL_INFO_CNT);
    const int from = ua->call_info_next >= 1 && ua->call_info_next < count ? ua->call_info_next : 1;
    for (int i = from; i < count; ++i)
        if (ua->call_info_array[i].cid == 0)
            return i;
    for (int i = 1; i < from; ++i)
        if (ua->call_info_array[i].cid == 0)
            return i;
    return -1;
}

uint16_t allocPort(cu_ua_t* ua)
{
    return cu_alloc_rtp_port(ua->rtp_cfg, ua->pair_bindable);
}
} // namespace

call_info_t* cu_alloc_call_info(cu_ua_t* ua, int cid, int lid, int video)
{
    if (ua == nullptr || cid == 0)
        return nullptr;
    const int slot = findFreeSlot(ua);
    if (slot < 0)
    {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] can not alloc call idx\n", lid);
        return nullptr;
    }
    call_info_t* call = &ua->call_info_array[slot];
    memset(static_cast<void*>(call), 0, sizeof(*call));

    auto* nat = static_cast<nat_ctx_t*>(calloc(1, sizeof(nat_ctx_t)));
    auto* opt = static_cast<int*>(calloc(1, 80));
    if (nat == nullptr || opt == nullptr)
    {
        free(nat);
        free(opt);
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] no memory for call %d\n", lid, cid);
        return nullptr;
    }
    call->cid = cid;
    call->lid = lid;
    ua->call_info_next = slot + 1;

    const line_cfg* line = ua->line ? ua->line(lid) : nullptr;
    sipua_init_c2s_make_call_info(&call->call_opt);
    // On a bridged line every call sits on an appearance: the first unless
    // the call's options name another.
    if (line != nullptr && line->bla_num[0] && line->enable_share_line == 3)
        call->call_opt.bla_index = 0;

    call_neg_t& neg = call->neg;
    neg.cid = cid;
    neg.lid = lid;
    neg.nat = nat;
    nat->ice_ctx.call = call;
    nat->ice_ctx.ua = ua;
    neg.sdp_opt = opt;
    neg.set_flag(neg_bit::bfcp_enable, true);
    neg.set_flag(neg_bit::do_ice_connect_check, true);
    neg.set_flag(neg_bit::bfcp_over_ice, false);
    // The agent makes its camera manager after it attached this table: the
    // agent's own field is the live one.
    neg.fecc = ua->agent != nullptr ? ua->agent->fecc_mgr : ua->fecc_mgr;
    neg.fecc_follow_source = ua->phone != nullptr ? ua->phone->sig_passback_enable : 0;

    neg.local_port[LOCAL_AUDIO_PORT] = allocPort(ua);
    neg.local_port_cnt = 1;
    if (video)
    {
        neg.local_port[LOCAL_VIDEO_PORT] = allocPort(ua);
        neg.local_port_cnt = 2;
        if (line != nullptr && line->bfcp_enable)
        {
            neg.local_port[LOCAL_BFCP_PORT] = allocPort(ua);
            neg.local_port[LOCAL_CONTENT_PORT] = allocPort(ua);
            neg.local_port_cnt = 3;
        }
        if (line != nullptr && line->fecc_enable)
            neg.local_port[LOCAL_H224_PORT] = allocPort(ua);
        call->call_opt.call_mask |= 1;
    }

    const std::string guess = ua->guess_localip ? ua->guess_localip(lid) : std::string();
    snprintf(neg.guess_ip, sizeof(neg.guess_ip), "%s", guess.c_str());
    const std::string vpn = ua->vpn_addr ? ua->vpn_addr() : std::string();
    std::string sdpIp = guess;
    if (!vpn.empty())
        sdpIp = vpn;
    else if (line != nullptr && line->nat_type == 3 && ua->phone != nullptr && ua->phone->static_nat != 0 &&
             ua->phone->static_nat_addr[0] != '\0')
        // The account asks for the public address, which is used only while
        // one is set (mode none clears it): otherwise our own, as an offer
        // without a connection address would go without its body.
        sdpIp = ua->phone->static_nat_addr;
    snprintf(neg.sdp_ip, sizeof(neg.sdp_ip), "%s", sdpIp.c_str());

    opt[0] = line != nullptr ? line->enable_srtp : 0;
    if (line != nullptr && line->server_type == 13)
    {
        osip_call_id_t* id = nullptr;
        if (osip_call_id_init(&id) == 0)
        {
            char number[24];
            snprintf(number, sizeof(number), "%u%u", static_cast<unsigned>(random()), static_cast<unsigned>(cid));
            osip_call_id_set_number(id, osip_strdup(number));
            call->call_id = id;
        }
    }
    call->caller_id_state = 4;
    return call;
}

void cu_free_call_info_t(sipua_port_pool_t* rtp_cfg, call_info_t* call)
{
    if (call == nullptr)
        return;
    call_neg_t& neg = call->neg;
    for (uint16_t port : neg.local_port)
        cu_free_rtp_port(rtp_cfg, port);
    cu_sdp_free(neg.offer_sdp);
    cu_sdp_free(neg.local_sdp);
    cu_sdp_free(neg.remote_sdp);
    delete call->record;
    free(call->conf_id_str);
    free(call->ack_branch);
    free(call->remote_user_agent);
    free(call->call_opt.text146);
    free(neg.sdp_opt);
    if (neg.nat != nullptr)
    {
        bool slots = neg.nat->common_data.ctx_type == 2;
        for (const ci_slot_t* slot : neg.nat->ice_ctx.ice)
            slots = slots || slot != nullptr;
        if (slots)
            ci_destroy_ice_instances(&neg.nat->ice_ctx);
    }
    free(neg.nat);
    if (call->call_id != nullptr)
        osip_call_id_free(call->call_id);
    call->hooks[0] = call->hooks[1] = nullptr;
    memset(static_cast<void*>(call), 0, sizeof(*call));
}

