// ICE results reaching a call on the user agent's thread: once every medium
// has gathered its candidates the INVITE or the answer goes out; once the
// checks have completed the caller announces the selected pairs in an updated
// offer. Also the re-INVITE that adds the content stream after BFCP was
// negotiated.
#include <cstring>

#include "bfcp_service.h"
#include "cu_call_ctl.h"
#include "cu_ice.h"
#include "cu_sdp.h"
#include "cu_transfer.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sipua_timer.h"

namespace
{
constexpr unsigned kBfcpBit = cu_ice_bit(LOCAL_BFCP_PORT);

// Whether the reports in `mask` cover every medium of the call. Checks of a
// call with content also count as complete without the content when the
// content was not renegotiated over BFCP yet.
bool allMedia(const nat_ice_ctx_t& ice, const call_neg_t& neg, unsigned mask, bool checks)
{
    if (ice.bfcp_over_ice && !(mask & kBfcpBit))
        return false;
    mask &= ~kBfcpBit;
    if (ice.ice_cnt <= 1)
        return mask == 1;
    if (ice.ice_cnt == 2)
        return mask == 3;
    if (mask == 7)
        return true;
    const bool bfcpNegotiated = ((neg.flags >> neg_bit::bfcp_transport) & 3u) != 0;
    return checks && mask == 3 && !(neg.flag(neg_bit::bfcp_reinvited) && bfcpNegotiated);
}

int postReinvite(sipua_t* ua, const call_info_t* call, int value)
{
    return sipua_report_api_msg(ua, call->lid, call->cid, SIPUA_EVENT_A2S_REINVITE, &value, int(sizeof value), 0);
}

int localHold(const call_info_t* call) { return call->neg.flag(neg_bit::local_hold) ? 1 : 0; }

int bfcpTimerFired(void* ua, void* instance, int, int reason, int, int lid, int cid, void*)
{
    return bfcp_client_reinvite(static_cast<sipua_t*>(ua), static_cast<eCore_t*>(instance), 0, reason, nullptr,
                                lid, cid);
}
} // namespace

void sipua_internal_ice_callback(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    if (!event->data)
        return;
    ci_complete_t report;
    memcpy(&report, event->data, sizeof report);
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call)
        return;
    sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] ice callback role:%d state:%d\n", call->lid, call->role,
            call->call_state);
    if (call->call_state == CALL_STATE_ENDED)
        return;
    if (!call->neg.nat) {
        sip_log(SIP_LOG_ICE, SIP_LOG_ERROR, "[%03d] ice callback session is null\n", call->lid);
        cu_free_call(ua, call);
        return;
    }
    nat_ice_ctx_t& ice = call->neg.nat->ice_ctx;
    int idx = -1;
    for (int i = 0; i < LOCAL_PORT_CNT && idx < 0; ++i)
        if (report.inst && ice.ice[i] && ice.ice[i]->inst == report.inst)
            idx = i;
    if (idx < 0) {
        // A report of an instance the call no longer has (or another call's
        // with the same id): only compared, never used.
        sip_log(SIP_LOG_ICE, SIP_LOG_WARNING, "[%03d] ice callback cannot found sice instance!\n", call->lid);
        return;
    }
    ice.result = report.status != 0 ? -1 : report.op;
    ci_slot_t* slot = ice.ice[idx];
    if (report.op == SICE_OP_NEGOTIATED) {
        ice.nego_mask |= cu_ice_bit(idx);
        if (report.status == 0)
            sice_instance_get_info(slot->inst, &slot->local);
        if (allMedia(ice, call->neg, ice.nego_mask, true))
            sipua_internal_call_ice_neg_comp(ua, core, event);
        return;
    }
    if (report.op != SICE_OP_GATHERED)
        return;
    sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] ice session idx:%d\n", call->lid, idx);
    if (report.status != 0)
        sip_log(SIP_LOG_ICE, SIP_LOG_WARNING, "[%03d] ice check error:%d\n", call->lid, report.status);
    else
        sice_instance_get_info(slot->inst, &slot->local);
    ice.gather_mask |= cu_ice_bit(idx);
    if (!allMedia(ice, call->neg, ice.gather_mask, false))
        return;
    sipua_api_event_t next{};
    next.lid = call->lid;
    next.cid = call->cid;
    switch (call->role) {
    case CALL_ROLE_OUTGOING:
        next.type = SIPUA_EVT_INTERNAL_INVITE;
        sipua_internal_call_invite(ua, core, &next);
        break;
    case CALL_ROLE_INCOMING:
        next.type = SIPUA_EVT_INTERNAL_IN_PROGRESS;
        if (ice.result < 0 || sice_instance_get_role(slot->inst) != SICE_ROLE_CONTROLLED ||
            sice_instance_check_bwm_local_valid(slot->inst) == 1)
            sipua_internal_call_in_progress(ua, core, &next);
        else
            sipua_internal_call_not_accept(ua, core, &next);
        break;
    case CALL_ROLE_REFERRED:
        if (call->call_state == CALL_STATE_IDLE)  // its INVITE has not left yet
            ct_handle_refer(ua, core, call);
        break;
    default:
        break;
    }
}

void sipua_internal_call_ice_neg_comp(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call || call->call_state == CALL_STATE_ENDED || cu_first_did(core, call->cid) < 0)
        return;
    cs_modify_sdp_by_ice(call->neg.offer_sdp, call->neg.nat);
    const int posted = process_bfcp_reinvite(ua, core, call);
    // The caller announces the selected pairs once (RFC 5245 updated offer);
    // checks that complete before establishment are announced there.
    if (call->role != CALL_ROLE_INCOMING && call->call_state == CALL_STATE_ESTABLISHED && !posted &&
        !call->neg.flag(neg_bit::ice_result_reported)) {
        postReinvite(ua, call, localHold(call));
        call->neg.set_flag(neg_bit::ice_result_reported, true);
    }
}

void cu_ice_on_answer(call_neg_t* neg)
{
    if (!neg->nat || neg->nat->common_data.ctx_type != 2)
        return;
    nat_ice_ctx_t& ice = neg->nat->ice_ctx;
    if (!neg->flag(neg_bit::remote_ice_known)) {
        // The peer answered without ICE.
        ci_destroy_ice_instances(&ice);
        neg->nat->common_data.ctx_type = 0;
        cs_remove_ice_attr(neg->offer_sdp);
        return;
    }
    if (ci_check_all_ice_nego(&ice))
        return;
    const bool bfcpNegotiated = ((neg->flags >> neg_bit::bfcp_transport) & 3u) != 0;
    const bool noVideo = !neg->flag(neg_bit::video_active);
    const bool contentDropped = !bfcpNegotiated && neg->flag(neg_bit::bfcp_content_renegotiated);
    auto drop = [&](int idx) {
        if (ci_slot_t* slot = ice.ice[idx]; slot && slot->inst) {
            sice_instance_destory(slot->inst);
            slot->inst = nullptr;
        }
    };
    if (noVideo) {
        ice.ice_cnt = 1;
        drop(LOCAL_VIDEO_PORT);
    } else if (contentDropped) {
        ice.ice_cnt = 2;
    }
    if (noVideo || contentDropped)
        drop(LOCAL_CONTENT_PORT);
    if (ci_ice_instances_nego(&ice) == 0)
        neg->set_flag(neg_bit::ice_processed, true);
}

void sipua_internal_call_ice_error(sipua_t*, eCore_t*, sipua_api_event_t*)
{
}

void cu_report_ice_result_on_establish(sipua_t* ua, call_info_t* call)
{
    const call_neg_t& neg = call->neg;
    if (call->role != CALL_ROLE_OUTGOING || !neg.nat || neg.nat->common_data.ctx_type != 2 ||
        neg.flag(neg_bit::ice_result_reported) || ci_ice_is_complete(&neg.nat->ice_ctx) != 1)
        return;
    // The checks may have completed while the dialog was not yet there to
    // take the selected pairs into the offer: the updated offer names them.
    cs_modify_sdp_by_ice(call->neg.offer_sdp, call->neg.nat);
    postReinvite(ua, call, localHold(call));
    call->neg.set_flag(neg_bit::ice_result_reported, true);
}

int process_bfcp_reinvite(sipua_t* ua, eCore_t* core, call_info_t* call)
{
    call_neg_t& neg = call->neg;
    if (neg.flag(neg_bit::bfcp_need_renogotiate)) {
        neg.set_flag(neg_bit::bfcp_need_renogotiate, false);
        neg.set_flag(neg_bit::bfcp_content_renegotiated, true);
        postReinvite(ua, call, localHold(call) | 0x10000000);
        return 1;
    }
    const bool negotiated = ((neg.flags >> neg_bit::bfcp_transport) & 3u) != 0;
    if (!negotiated || neg.flag(neg_bit::bfcp_reinvited))
        return 0;
    bfcp_floor_param_t floor{};
    bfcp_get_floor_param(call->cid, &floor);
    sipua_line_t* line = sipua_line_get(ua, call->lid);
    const line_cfg* cfg = line ? line->cfg : nullptr;
    cs_add_bfcp_ext_media(&neg, cfg, sipua_get_phone_cfg());
    neg.set_flag(neg_bit::bfcp_reinvited, true);
    const bool cloudLine = line && line->server_type == 13;
    if ((floor.floorctrl == 1 || neg.flag(neg_bit::bfcp_peer_client)) && !cloudLine) {
        // The client waits for the server's offer a while before it makes its own.
        if (!line)
            return 0;
        const int id = sipua_timer_create(&line->timers[0], ua, core, SIPUA_TIMER_ONESHOT, 2000, call->lid,
                                          call->cid, nullptr, bfcpTimerFired);
        call->bfcp_reinvite_tmr_id = id > 0 ? id : 0;
        return 0;
    }
    if (floor.floorctrl == 2) {
        postReinvite(ua, call, localHold(call) | 0x10000000);
        return 1;
    }
    return 0;
}

int bfcp_client_reinvite(sipua_t* ua, eCore_t*, int, int reason, void*, int, int cid)
{
    if (reason == SIPUA_TIMER_REASON_DESTROY)
        return 0;
    if (call_info_t* call = cu_call_of(ua, cid)) {
        call->bfcp_reinvite_tmr_id = 0;
        postReinvite(ua, call, localHold(call) | 0x10000000);
    }
    return 0;
}
