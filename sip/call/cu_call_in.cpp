// Incoming calls: a new INVITE is checked, negotiated and offered to the
// core; the core's provisional answer, 200 OK, rejection or deflection goes
// out; the ACK completes the call and a CANCEL ends it. Every INVITE gets a
// final answer.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

#include <osipparser2/osip_port.h>

#include "bfcp_service.h"
#include "cu_call_ctl.h"
#include "cu_ice.h"
#include "cu_loopback.h"
#include "cu_sdp.h"
#include "cu_selvar_calls.h"
#include "cu_transfer.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sipua_callerid.h"
#include "sipua_utils.h"

namespace
{
osip_message_t* sipOf(const core_message_t* m) { return m ? m->sip : nullptr; }

core_transaction_t* lastIncomingInvite(eCore_t* core, int cid)
{
    eCore_call_t* call = nullptr;
    if (_eCore_call_find(core, cid, &call) != 0 || !call)
        return nullptr;
    core_transaction_t* tr = _eCore_find_last_inc_invite(call, nullptr);
    return tr ? tr : call->c_inc_tr;
}

int lastStatus(const core_transaction_t* tr)
{
    return tr && tr->last_response && tr->last_response->sip ? tr->last_response->sip->status_code : 0;
}

// The INVITE an ACK acknowledges: the call's incoming INVITE, or in a call we
// placed (which has none) the peer's re-INVITE in the ACK's dialog.
core_transaction_t* acknowledgedInvite(eCore_t* core, int cid, int did)
{
    core_transaction_t* tr = lastIncomingInvite(core, cid);
    eCore_call_t* call = nullptr;
    eCore_dialog_t* dialog = nullptr;
    if (lastStatus(tr) != 200 && did > 0 && _eCore_call_dialog_find(core, did, &call, &dialog) == 0 && call &&
        call->c_id == cid && dialog)
        if (core_transaction_t* in = _eCore_find_last_inc_invite(call, dialog))
            tr = in;
    return tr;
}



// Answers the transaction with `code`, optionally with headers added by `fill`.
template <typename Fill>
int answerWith(eCore_t* core, int tid, int code, Fill fill)
{
    core_message_t* answer = nullptr;
    if (eCore_call_build_answer(core, tid, code, &answer) != 0 || !answer) {
        core_message_free(answer);
        return -1;
    }
    fill(answer);
    // Every 488 and 606 says why; a site that names no reason gets the general one.
    osip_header_t* warning = nullptr;
    if ((code == 488 || code == 606) &&
        osip_message_header_get_byname(answer->sip, "Warning", 0, &warning) < 0)
        cu_set_refusal_warning(answer->sip, nullptr, cu_refusal::not_accepted);
    return eCore_call_send_answer(core, tid, code, answer);
}

int answerPlain(eCore_t* core, int tid, int code) { return cu_answer_in_call(core, tid, code); }

// The Require options we can honour.
const char* unsupportedRequire(osip_message_t* request)
{
    static thread_local std::string bad;
    osip_header_t* h = nullptr;
    for (int pos = 0; (pos = osip_message_header_get_byname(request, "require", pos, &h)) >= 0; ++pos) {
        if (!h || !h->hvalue)
            continue;
        std::string all = h->hvalue;
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(',', start);
            if (end == std::string::npos)
                end = all.size();
            std::string token = all.substr(start, end - start);
            token.erase(0, token.find_first_not_of(" \t"));
            token.erase(token.find_last_not_of(" \t") + 1);
            if (!token.empty() && strcasecmp(token.c_str(), "100rel") != 0 && strcasecmp(token.c_str(), "timer") != 0 &&
                strcasecmp(token.c_str(), "replaces") != 0) {
                bad = token;
                return bad.c_str();
            }
            start = end + 1;
        }
    }
    return nullptr;
}

bool supports100rel(osip_message_t* request, const line_cfg* cfg)
{
    return ca_find_header(request, "require", "100rel") ||
           (cfg && cfg->enable_100rel && ca_find_header(request, "supported", "100rel"));
}

const char* fromHost(osip_message_t* m) { return m && m->from && m->from->url ? m->from->url->host : nullptr; }
const char* toHost(osip_message_t* m) { return m && m->to && m->to->url ? m->to->url->host : nullptr; }

bool contentIs(osip_message_t* m, const char* subtype)
{
    const osip_content_type_t* ct = osip_message_get_content_type(m);
    return ct && ct->type && ct->subtype && strcasecmp(ct->type, "application") == 0 &&
           strcasecmp(ct->subtype, subtype) == 0;
}

// The answer of an incoming ICE call once gathering has ended: the gathered
// candidates go into the SDP, a 183 carries the answer early so that the
// checks can start while the call is offered.
void continueIceAnswer(sipua_t* ua, eCore_t* core, call_info_t* call, core_transaction_t* tr, int code)
{
    call_neg_t& neg = call->neg;
    nat_ice_ctx_t& ice = neg.nat->ice_ctx;
    if (ice.result < 0) {
        ci_destroy_ice_instances(&ice);
        cs_remove_ice_attr(neg.offer_sdp);
        cs_remove_ice_attr(neg.local_sdp);
        // A replacing call is answered all the same: the call it replaces
        // has ended.
        if (call->replaced_cid && code == 200)
            ct_answer_replacing(ua, core, call, tr->transactionid, code, neg.local_sdp);
        return;
    }
    cs_modify_sdp_by_ice(neg.offer_sdp, neg.nat);
    cs_modify_sdp_by_ice(neg.local_sdp, neg.nat);
    const phone_cfg* phone = sipua_get_phone_cfg();
    if (ci_slot_t* bfcp = ice.ice[LOCAL_BFCP_PORT]; bfcp && bfcp->inst) {
        short relay = 0, media = 0;
        if (sice_get_internal_sockinfo(bfcp->inst, 1, &relay, &media) == 0)
            bfcp_session_create(call->cid, uint16_t(relay), neg.local_port[LOCAL_BFCP_PORT], uint16_t(media),
                                phone->sig_passback_enable);
    }
    const sipua_line_t* line = sipua_line_get(ua, call->lid);
    if (code == 200) {
        ct_answer_replacing(ua, core, call, tr->transactionid, code, neg.local_sdp);
    } else if (!(line && line->server_type == 13) && neg.local_sdp && neg.local_sdp->msg) {
        answerWith(core, tr->transactionid, 183, [&](core_message_t* m) {
            cu_add_sdp_message(m->sip, neg.local_sdp->msg);
            sipua_message_set_allow(m);
            sipua_message_set_allow_event(m);
        });
        neg.set_flag(neg_bit::answer_in_provisional, true);
    }
    ci_ice_instances_nego(&ice);
}
} // namespace

int cu_answer_in_call(eCore_t* core, int tid, int code)
{
    return answerWith(core, tid, code, [](core_message_t*) {});
}

int64_t cu_offer_session_bandwidth(const sdp_message_t* sdp)
{
    const auto* b = sdp ? static_cast<const sdp_bandwidth_t*>(osip_list_get(&sdp->b_bandwidths, 0)) : nullptr;
    if (!b || !b->b_bandwidth || !b->b_bwtype)
        return -1;
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(b->b_bandwidth, &end, 10);
    if (errno != 0 || end == b->b_bandwidth || *end != 0 || value < 0 || value > INT32_MAX) {
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "peer session bandwidth \"%.32s\" is not a number: ignored\n",
                b->b_bandwidth);
        return -1;
    }
    // TIAS is in bit/s already; AS and CT are in kbit/s.
    return strcasecmp(b->b_bwtype, "TIAS") == 0 ? value : value * 1000;
}

// Unsupported Require options are answered 420 here; 0 when the INVITE may go on.
int cu_check_valid_in_incoming_msg(eCore_t* core, int tid, osip_message_t* request)
{
    const char* bad = unsupportedRequire(request);
    if (!bad)
        return 0;
    const std::string option = bad;
    answerWith(core, tid, 420,
               [&](core_message_t* m) { osip_message_set_header(m->sip, "Unsupported", option.c_str()); });
    return -1;
}

void sipua_e2s_call_invite(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    const int cid = event->cid;
    osip_message_t* request = sipOf(event->request);
    if (!request) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Bad event: Request is NULL\n", lid);
        return;
    }
    const int tid = event->tid;
    sipua_line_t* line = sipua_line_get(ua, lid);
    call_info_t* call = cu_alloc_call(ua, cid, lid, 1);
    if (!call) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Alloc call info error\n", lid);
        answerPlain(core, tid, 486);
        return;
    }
    call->role = CALL_ROLE_INCOMING;
    if (ca_find_header(request, "P-Encrypted-header", "SAVP"))
        call->flags |= call_flag::savp;
    if (!line || !line->cfg || eCore_call_set_reference(core, cid, call) != 0) {
        cu_free_call(ua, call);
        answerPlain(core, tid, 480);
        return;
    }
    const line_cfg* cfg = line->cfg;
    const phone_cfg* phone = sipua_get_phone_cfg();
    auto refuse = [&](int code) {
        call->call_state = CALL_STATE_ENDED;
        answerPlain(core, tid, code);
        call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
    };
    if (lid == phone->ip_line_id && fromHost(request) && toHost(request) &&
        strcasecmp(fromHost(request), toHost(request)) == 0) {
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] Incoming ip call is not allowed!\n", lid);
        refuse(400);
        return;
    }
    if (const char* agent = ca_find_header(request, "user-agent", nullptr))
        call->remote_user_agent = strdup(agent);
    // A cloud conference invitation (answered there when refused); other
    // bodies than SDP (third-party and remote control) need services this
    // stack does not run: refused rather than left to time out.
    if (contentIs(request, "conference-invite+xml")) {
        sipua_process_selvar_conference_invitation(ua, core, event, call);
        return;
    }
    if (cu_message_has_other_body(request)) {
        refuse(415);
        return;
    }

    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] incoming call cid %d\n", lid, cid);
    call->call_state = CALL_STATE_INCOMING;
    call_neg_t& neg = call->neg;
    neg.lid = lid;
    neg.set_flag(neg_bit::rfc2543_hold, phone->rfc2543_hold != 0);
    neg.set_flag(neg_bit::answer_multi_codecs, cfg->answer_multi_codecs != 0);
    neg.set_flag(neg_bit::remote_rtcp_equal_rtp, cfg->remote_rtcp_equal_rtp != 0);
    neg.set_flag(neg_bit::hold_use_inactive, cfg->hold_use_inactive != 0);
    neg.set_flag(neg_bit::prefer_local, cfg->call_neg_prefer_local != 0);
    neg.set_flag(neg_bit::ice_disabled, cfg->ice_candidate_type == -1);
    if (cu_check_valid_in_incoming_msg(core, tid, request) != 0) {
        call->call_state = CALL_STATE_ENDED;
        call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
        return;
    }
    cu_sdp_t* offer = cu_message_sdp(request);
    const bool hadBody = osip_list_size(&request->bodies) > 0;
    if (hadBody && !offer) {
        // A body that does not parse as SDP is refused with a clear answer.
        call->call_state = CALL_STATE_ENDED;
        answerWith(core, tid, 488, [](core_message_t* m) {
            cu_set_refusal_warning(m->sip, nullptr, cu_refusal::unreadable);
        });
        call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
        return;
    }
    const int64_t sessionBandwidth = cu_offer_session_bandwidth(offer ? offer->msg : nullptr);
    cn_check_sdp_in_incoming_msg(&neg, offer, phone);
    if (neg.video_bandwidth == 0) {
        int bw = phone->call_in_max_bandwidth;
        if (sessionBandwidth >= 0 && sessionBandwidth < bw)
            bw = int(sessionBandwidth);
        neg.video_bandwidth = bw;
    }
    cu_sdp_t* local = nullptr;
    if (cs_create_local_sdp(cu_ua_of(ua), lid, cid, 1, &neg, &local) != 0 || !local) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] create_local_sdp error!\n", lid);
        cu_sdp_free(local);
        refuse(500);
        return;
    }
    cu_sdp_free(neg.offer_sdp);
    neg.offer_sdp = local;
    cu_sdp_t* copy = cu_sdp_clone(local);
    if (!copy) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] clone sdp msg error\n", lid);
        refuse(500);
        return;
    }
    cn_set_local_sdp(&neg, copy);
    if (const char* by = ca_find_header(request, "Referred-By", nullptr))
        ct_handle_refered_by(ua, core, event, by);
    if (const char* replaces = ca_find_header(request, "Replaces", nullptr)) {
        // The replacing call is answered (or refused) by the transfer code
        // and offered to the core in place of the call it replaces.
        if (ct_handle_replace(ua, core, event, replaces) < 0) {
            if ((call = cu_call_of(ua, cid))) {
                call->call_state = CALL_STATE_ENDED;
                call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
            }
            return;
        }
        if (!(call = cu_call_of(ua, cid)))
            return;
        if (ct_replace_waits_for_ice(ua, call)) {
            // An offer with ICE on an ICE line gathers first and is answered
            // by the replacement rules then (sipua_internal_call_in_progress);
            // when ICE cannot start it is answered now, without it.
            if (cu_start_incoming_ice(ua, call) == 0)
                return;
            const int code = ct_end_replaced_call(ua, core, call, tid, 0);
            if (code < 0)
                return;
            ct_answer_replacing(ua, core, call, tid, code, neg.local_sdp);
            if (!(call = cu_call_of(ua, cid)))
                return;
        }
        notify_new_incoming_call(ua, core, call, request, event->request->src_host);
        return;
    }
    if (int rc = 0; neg.neg_state == NEG_STATE_BOTH && (rc = cn_negotiate_sdp(&neg, phone)) != 0)
    {
        // Refused before the user is rung: a secured line whose keys the
        // media cannot run is never answered, and the Warning says why.
        call->call_state = CALL_STATE_ENDED;
        answerWith(core, tid, 488, [&](core_message_t* m) {
            sipua_message_set_preferred_id(ua, core, lid, m, event->request);
            cu_set_refusal_warning(m->sip, neg.sdp_ip, cu_refusal_of(&neg, rc));
        });
        call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
        return;
    }
    // An offer with ICE on an ICE line gathers the candidates of the media
    // ports, a STUN line asks their public addresses (on the direct-IP line
    // only for a caller on a public address), before the core sees the call
    // (sipua_internal_call_in_progress).
    const bool callerPublic = cu_is_public_address(event->request->src_host);
    neg.set_flag(neg_bit::remote_is_public, callerPublic);
    const bool offerIce = neg.flag(neg_bit::remote_ice_known);
    const int mode = phone->ice_enable && offerIce ? 2 : line->nat_type;
    if (mode == 2 && offerIce) {
        if (cu_start_incoming_ice(ua, call) == 0)
            return;
    } else if (mode == 1 && (lid != phone->ip_line_id || callerPublic) && cc_async_stun_request(ua, call) == 0) {
        return;
    }
    notify_new_incoming_call(ua, core, call, request, event->request->src_host);
}

namespace
{
bool sameHost(const char* a, const char* b) { return a && b && *a && *b && strcasecmp(a, b) == 0; }

bool webUrl(const char* url)
{
    return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
}
} // namespace

bool cu_peer_is_line_server(const sipua_line_t* line, const char* src_host)
{
    if (!line || !line->cfg || !src_host || !*src_host)
        return false;
    for (int i = 0; i < 3; ++i)
        if (sameHost(line->cfg->server[i].server, src_host) || sameHost(line->server_info[i].force_addr.addr, src_host))
            return true;
    for (const outbound_cfg& proxy : line->cfg->outbound)
        if (sameHost(proxy.server, src_host))
            return true;
    return false;
}

void cu_gate_caller_requests(const sipua_line_t* line, const char* src_host, sip_call_identify_info* info)
{
    const bool trusted = cu_peer_is_line_server(line, src_host);
    if ((info->line_flags & SIPUA_CALLINFO_CALLER_AUTO_ANSWER) && !trusted) {
        // Only the line's own servers (intercom, paging) may ask for a call
        // to be taken without the user.
        info->force_auto_answer = 0;
        info->auto_answer_dev = 0;
        info->p_auto_answer = 0;
        info->answer_after = -1;
        info->line_flags &= uint8_t(~SIPUA_CALLINFO_CALLER_AUTO_ANSWER);
    }
    if (info->line_flags & SIPUA_CALLINFO_CALLER_URL) {
        // Ring tones and pictures are fetched over the web only; a door
        // line's URI is acted on only when a server of the line sent it.
        if (info->alert_url[0] && !webUrl(info->alert_url))
            info->alert_url[0] = 0;
        if (info->pict_info[0] && !webUrl(info->pict_info))
            info->pict_info[0] = 0;
        if (info->doorline_uri[0] && !trusted)
            info->doorline_uri[0] = 0;
        if (!info->alert_url[0] && !info->pict_info[0] && !info->doorline_uri[0])
            info->line_flags &= uint8_t(~SIPUA_CALLINFO_CALLER_URL);
    }
}

void notify_new_incoming_call(sipua_t* ua, eCore_t* core, call_info_t* call, osip_message_t* request,
                              const char* src_host)
{
    const int lid = call->lid;
    const int cid = call->cid;
    const sipua_line_t* line = sipua_line_get(ua, lid);
    if (call->replaced_cid) {
        // The call takes the place of one of ours: the core moves it there.
        cu_report_call_identity(ua, lid, call->replaced_cid, SIP_CALL_REPLACED_BY_REMOTE, cid, request->from);
        call = cu_call_of(ua, cid);
        if (call && sipua_get_phone_cfg()->establish_200OK && call->neg.neg_state == NEG_STATE_DONE &&
            call->call_state == CALL_STATE_ESTABLISHED)
            process_establish(ua, core, call, 0);
        if ((call = cu_call_of(ua, cid)))
            update_remote_by_request(ua, core, lid, cid, request, ECORE_CALL_INVITE, call->caller_id_state);
        return;
    }
    auto* info = static_cast<sip_call_identify_info*>(calloc(1, sizeof(sip_call_identify_info)));
    if (!info)
        return;
    int position = 0;
    sipua_get_call_info(request, call->neg.flag(neg_bit::video_active) ? 1 : 0, info, line, &position);
    // What the caller asks for (auto-answer, pictures, ring URLs) goes up
    // marked as the caller's request in `line_flags`, and only what the
    // sender may ask for.
    cu_gate_caller_requests(line, src_host, info);
    if (!(line && line->server_type == 1 && line->status != SIPUA_LINE_STATUS_REGISTERED))
        sipua_report(ua, lid, cid, SIP_CALL_INCOMING, info, int(sizeof *info));
    free(info);
    call = cu_call_of(ua, cid);
    if (!call)
        return;
    call_status_update(ua, core, call, CALL_STATUS_OFFERED, 0);
    update_remote_by_request(ua, core, lid, cid, request, ECORE_CALL_INVITE, call->caller_id_state);
}

int cu_start_incoming_ice(sipua_t* ua, call_info_t* call)
{
    cu_ua_t* table = cu_ua_of(ua);
    call_neg_t& neg = call->neg;
    if (!table || !neg.nat)
        return -1;
    // Only the media the answer keeps gather candidates.
    auto release = [&](int idx) {
        cu_free_rtp_port(table->rtp_cfg, neg.local_port[idx]);
        neg.local_port[idx] = 0;
    };
    const bool bfcp = ((neg.flags >> neg_bit::bfcp_transport) & 3u) != 0;
    if (!neg.flag(neg_bit::video_active)) {
        for (int idx : {LOCAL_VIDEO_PORT, LOCAL_CONTENT_PORT, LOCAL_H224_PORT, LOCAL_BFCP_PORT})
            release(idx);
        neg.local_port_cnt = 1;
    } else if (!bfcp && neg.local_port[LOCAL_CONTENT_PORT] != 0) {
        release(LOCAL_CONTENT_PORT);
        release(LOCAL_BFCP_PORT);
        neg.local_port_cnt = uint16_t(neg.local_port_cnt - 1);
    }
    const bool overIce = neg.flag(neg_bit::bfcp_over_ice) && neg.flag(neg_bit::bfcp_ice_candidates);
    neg.set_flag(neg_bit::bfcp_over_ice, overIce);
    if (overIce)
        bfcp_end_call(call->cid);
    if (ci_create_ice_instances(table, call) == 0)
        return 0;
    ci_destroy_ice_instances(&neg.nat->ice_ctx);
    return -1;
}

void sipua_internal_call_in_progress(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    // Continues an incoming call after a NAT pre-step; without one the call
    // was offered at once.
    call_info_t* call = nullptr;
    if (!cu_take_stun_result(ua, event, &call))
        call = cu_call_of(ua, event->cid);
    core_transaction_t* tr = lastIncomingInvite(core, event->cid);
    if (!call || !tr || call->call_state == CALL_STATE_ENDED || !tr->orig_request)
        return;
    if (call->neg.nat && call->neg.nat->common_data.ctx_type == 2) {
        // A replacing call (whose answer waited for the gathering) ends the
        // call it replaces and is answered 200 in an established call's
        // place, else early with 183 like any ICE call.
        int code = 183;
        if (call->replaced_cid && (code = ct_end_replaced_call(ua, core, call, tr->transactionid, 183)) < 0)
            return;
        if (!(call = cu_call_of(ua, event->cid)))
            return;
        continueIceAnswer(ua, core, call, tr, code);
        if (!(call = cu_call_of(ua, event->cid)) || call->call_state == CALL_STATE_ENDED)
            return;
    } else if (call->neg.nat && call->neg.nat->common_data.ctx_type == 1) {
        // The answer offers the public addresses the STUN server saw.
        cs_modify_sdp_by_stun(call->neg.offer_sdp, call->neg.nat->stun_ctx.entry);
        cs_modify_sdp_by_stun(call->neg.local_sdp, call->neg.nat->stun_ctx.entry);
    }
    notify_new_incoming_call(ua, core, call, tr->orig_request->sip, tr->orig_request->src_host);
}

void sipua_internal_call_not_accept(sipua_t*, eCore_t* core, sipua_api_event_t* event)
{
    if (core_transaction_t* tr = lastIncomingInvite(core, event->cid))
        answerWith(core, tr->transactionid, 488,
                   [](core_message_t* m) { cu_set_refusal_warning(m->sip, nullptr, cu_refusal::no_path); });
}

namespace
{
bool anyLine(const cu_sdp_t* sdp, bool (*test)(const sdp_media_t*))
{
    for (int i = 0; sdp && i < sdp->media_count(); ++i)
        if (test(sdp->media(i)))
            return true;
    return false;
}
bool securedRtp(const sdp_media_t* m)
{
    return m->m_proto && strstr(m->m_proto, "RTP/SAVP") && m->m_port && atoi(m->m_port) != 0;
}
bool plainRtp(const sdp_media_t* m)
{
    return m->m_proto && strstr(m->m_proto, "RTP/AVP") && m->m_port && atoi(m->m_port) != 0;
}
bool keyed(const sdp_media_t* m)
{
    return cu_media_attr(m, "crypto") != nullptr || securedRtp(m);
}
} // namespace

cu_refusal cu_refusal_of(const call_neg_t* neg, int negotiated)
{
    if (negotiated == CN_ERR_NO_KEY)
        return cu_refusal::no_key;
    if (negotiated == CN_ERR_KEY_DROPPED)
        return cu_refusal::key_dropped;
    // Our own offer carries no key at all: SRTP is off here, and an offer of
    // secured lines only cannot be taken.
    const cu_sdp_t* peer = neg ? neg->remote_sdp : nullptr;
    if (neg && anyLine(peer, securedRtp) && !anyLine(peer, plainRtp) && !anyLine(neg->offer_sdp, keyed))
        return cu_refusal::srtp_off;
    return cu_refusal::no_format;
}

void cu_set_refusal_warning(osip_message_t* message, const char* agent, cu_refusal why)
{
    // The warn-code (RFC 3261 20.43) and text of each reason.
    static constexpr struct
    {
        cu_refusal why;
        const char* code;
        const char* text;
    } kReasons[] = {
        {cu_refusal::unreadable, "399", "The message body is not a readable session description"},
        {cu_refusal::no_key, "399", "No SRTP key of the offer can be used (a=crypto)"},
        {cu_refusal::key_dropped, "399",
         "The call's media is encrypted: an offer without a usable SRTP key (a=crypto) is refused"},
        {cu_refusal::srtp_off, "302", "Incompatible transport protocol: SRTP (RTP/SAVP) is not enabled here"},
        {cu_refusal::no_format, "305", "Incompatible media format: no audio or video format in common"},
        {cu_refusal::no_path, "399", "The media path could not be agreed (ICE)"},
        {cu_refusal::not_accepted, "399", "The request cannot be taken as it came"},
    };
    const auto* reason = &kReasons[std::size(kReasons) - 1];
    for (const auto& r : kReasons)
        if (r.why == why)
            reason = &r;
    // warn-agent is a host; our media address names this side best.
    const std::string value = std::string(reason->code) + " " +
                              (agent != nullptr && *agent != '\0' ? agent : "confclient") + " \"" +
                              reason->text + "\"";
    osip_message_set_header(message, "Warning", value.c_str());
}

cu_sdp_t* sipua_media_negotiate(call_neg_t* neg, int* code, int* negotiated)
{
    const phone_cfg* phone = sipua_get_phone_cfg();
    if (neg->flag(neg_bit::local_sdp_changed) && neg->neg_state == NEG_STATE_DONE && neg->remote_sdp) {
        // A media command changed the local SDP: the answer is made again from it.
        cn_set_local_sdp(neg, cu_sdp_clone(neg->offer_sdp));
        cl_loopback_set_local_sdp(neg, 0, phone);
        neg->neg_state = NEG_STATE_BOTH;
    }
    switch (neg->neg_state) {
    case NEG_STATE_LOCAL_OFFER:
    case NEG_STATE_DONE:
        return neg->local_sdp;
    case NEG_STATE_BOTH:
        if (const int rc = cn_negotiate_sdp(neg, phone); rc != 0)
        {
            *code = 488;
            if (negotiated)
                *negotiated = rc;
            return nullptr;
        }
        return neg->local_sdp;
    default:
        return nullptr;
    }
}

void ca_answer_add_account_setting(osip_message_t* message, const line_cfg* line)
{
    if (line->enable_session)
        osip_message_set_header(message, "Supported", "timer");
    if (line->cpid_source == 2)
        osip_message_set_header(message, "Supported", "from-change");
    if (line->support_callerid)
        osip_message_set_header(message, "Supported", "callerid");
}

void sipua_a2s_call_response(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    call_info_t* call = cu_call_of(ua, event->cid);
    core_transaction_t* tr = lastIncomingInvite(core, event->cid);
    if (!call || call->call_state == CALL_STATE_ENDED || !tr || !tr->orig_request)
        return;
    int code = 180;
    if (event->data)
        memcpy(&code, event->data, sizeof code);
    if (code < 101 || code > 699)
        return;
    const sipua_line_t* line = sipua_line_get(ua, call->lid);
    const line_cfg* cfg = line ? line->cfg : nullptr;
    const phone_cfg* phone = sipua_get_phone_cfg();
    osip_message_t* invite = tr->orig_request->sip;
    const bool reliable = code == 180 && supports100rel(invite, cfg) && line && line->server_type != 1;
    cu_sdp_t* sdp = nullptr;
    int negotiated = 0;
    if (phone->sdp_early_answer_or_offer && reliable)
        sdp = sipua_media_negotiate(&call->neg, &code, &negotiated);
    const int appearance = int(event->ext_val);
    answerWith(core, tr->transactionid, code, [&](core_message_t* answer) {
        osip_message_t* m = answer->sip;
        if (negotiated != 0)
            cu_set_refusal_warning(m, call->neg.sdp_ip, cu_refusal_of(&call->neg, negotiated));
        if (sdp && sdp->msg && code < 300) {
            cu_add_sdp_message(m, sdp->msg);
            call->neg.set_flag(neg_bit::answer_in_provisional, true);
        }
        sipua_message_set_allow(answer);
        sipua_message_set_allow_event(answer);
        if (code == 180 && reliable) {
            osip_message_set_header(m, "Supported", "100rel");
            osip_message_set_header(m, "Require", "100rel");
            osip_message_set_header(m, "RSeq", std::to_string(sipua_message_generate_rseq()).c_str());
        }
        if (code == 180 && cfg && cfg->support_callerid)
            osip_message_set_header(m, "Supported", "callerid");
        if (code == 180 && cfg && cfg->enable_share_line == 1) {
            for (int i = 0; i < osip_list_size(&invite->call_infos); ++i) {
                auto* info = static_cast<osip_call_info_t*>(osip_list_get(&invite->call_infos, i));
                osip_generic_param_t* index = nullptr;
                if (!info || osip_generic_param_get_byname(&info->gen_params, const_cast<char*>("appearance-index"),
                                                           &index) != 0 ||
                    !index || !index->gvalue || !*index->gvalue)
                    continue;
                char v[256];
                snprintf(v, sizeof v, "%s;appearance-index=%s", info->element ? info->element : "",
                         appearance ? std::to_string(appearance).c_str() : index->gvalue);
                osip_message_set_header(m, "Call-Info", v);
                break;
            }
        }
    });
    if (code <= 399)
        call_status_update(ua, core, call, CALL_STATUS_PROVISIONAL_SENT, 0);
}

void sipua_a2s_answer_call(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    if (ct_referred_call_decision(ua, core, event->cid, true))
        return;
    call_info_t* call = cu_call_of(ua, event->cid);
    core_transaction_t* tr = lastIncomingInvite(core, event->cid);
    if (!call || !tr || !tr->orig_request || call->call_state == CALL_STATE_ENDED)
        return;
    call_status_update(ua, core, call, CALL_STATUS_ANSWERING, 1);
    int code = 200, negotiated = 0;
    cu_sdp_t* sdp = nullptr;
    if (call->neg.flag(neg_bit::answer_in_provisional)) {
        call->neg.set_flag(neg_bit::answer_in_provisional, false);
        sdp = call->neg.local_sdp;
    } else {
        sdp = sipua_media_negotiate(&call->neg, &code, &negotiated);
    }
    const sipua_line_t* line = sipua_line_get(ua, call->lid);
    const line_cfg* cfg = line ? line->cfg : nullptr;
    const phone_cfg* phone = sipua_get_phone_cfg();
    osip_message_t* invite = tr->orig_request->sip;
    core_message_t* answer = nullptr;
    if (eCore_call_build_answer(core, tr->transactionid, code, &answer) != 0 || !answer) {
        core_message_free(answer);
        return;
    }
    osip_message_t* m = answer->sip;
    if (sdp && sdp->msg && code == 200)
        cu_add_sdp_message(m, sdp->msg);
    if (negotiated != 0)
        cu_set_refusal_warning(m, call->neg.sdp_ip, cu_refusal_of(&call->neg, negotiated));
    sipua_message_set_allow(answer);
    sipua_message_set_allow_event(answer);
    if (cfg && cfg->enable_share_line == 1 && line) {
        for (int i = 0; i < osip_list_size(&invite->call_infos); ++i) {
            auto* info = static_cast<osip_call_info_t*>(osip_list_get(&invite->call_infos, i));
            osip_generic_param_t* index = nullptr;
            if (!info ||
                osip_generic_param_get_byname(&info->gen_params, const_cast<char*>("appearance-index"), &index) != 0 ||
                !index || !index->gvalue || !*index->gvalue)
                continue;
            if (atoi(index->gvalue) > 0) {
                const int idx = line->server_idx >= 0 && line->server_idx < 3 ? line->server_idx : 0;
                char v[256];
                snprintf(v, sizeof v, "<sip:%s>;appearance-index=%d", cfg->server[idx].server, atoi(index->gvalue));
                osip_message_set_header(m, "Call-Info", v);
            }
            break;
        }
    }
    if (cfg)
        ca_answer_add_account_setting(m, cfg);
    if (code == 200 && phone->establish_200OK && call->neg.neg_state == NEG_STATE_DONE)
        process_establish(ua, core, call, 0);
    if (cfg && cfg->enable_security_classification)
        osip_message_set_header(m, "Recv-Info", "x-broadworks-security-class");
    eCore_call_send_answer(core, tr->transactionid, code, answer);
    if (code != 200) {
        if ((call = cu_call_of(ua, event->cid))) {
            call->call_state = CALL_STATE_ENDED;
            call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
        }
    }
}

void sipua_a2s_call_reject(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    if (ct_referred_call_decision(ua, core, event->cid, false))
        return;
    call_info_t* call = cu_call_of(ua, event->cid);
    core_transaction_t* tr = lastIncomingInvite(core, event->cid);
    if (!call || !tr)
        return;
    call->call_state = CALL_STATE_ENDED;
    int code = int(event->ext_val);
    if (code < 300 || code > 699)
        code = 603;
    const char* text = static_cast<const char*>(event->data);
    answerWith(core, tr->transactionid, code, [&](core_message_t* answer) {
        osip_message_t* m = answer->sip;
        if (text && *text) {
            // The text is put between quotes; quotes and control characters
            // inside it cannot break the header out.
            std::string safe;
            for (const char* p = text; *p && safe.size() < 200; ++p)
                if (*p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
                    safe += *p;
            std::string v = "SIP;cause=" + std::to_string(code) + ";text=\"" + safe + "\"";
            osip_message_set_header(m, "Reason", v.c_str());
        }
    });
    call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
}

void sipua_a2s_request_forward(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    call_info_t* call = cu_call_of(ua, event->cid);
    core_transaction_t* tr = lastIncomingInvite(core, event->cid);
    const sipua_line_t* line = call ? sipua_line_get(ua, call->lid) : nullptr;
    if (!call || !tr || !tr->orig_request || !line || !event->data)
        return;
    struct
    {
        int32_t mode;
        char target[512];
    } request;
    memcpy(&request, event->data, sizeof request);
    request.target[sizeof request.target - 1] = 0;
    char to[1024];
    if (sipua_build_default_to_string(line, request.target, to, sizeof to) != 0)
        return;
    osip_message_t* invite = tr->orig_request->sip;
    answerWith(core, tr->transactionid, 302, [&](core_message_t* answer) {
        osip_message_t* m = answer->sip;
        osip_list_special_free(&m->contacts, (void (*)(void*))osip_contact_free);
        osip_message_set_contact(m, to);
        if (line->server_type == 1 || !invite->to || !invite->to->url)
            return;
        char* uri = nullptr;
        osip_uri_to_str(invite->to->url, &uri);
        const char* reason = request.mode == 0   ? "deflection"
                             : request.mode == 1 ? "unconditional"
                             : request.mode == 2 ? "user-busy"
                                                 : "no-answer";
        char v[1200];
        snprintf(v, sizeof v, "%.*s<%s>;reason=%s", invite->to->displayname ? 127 : 0,
                 invite->to->displayname ? invite->to->displayname : "", uri ? uri : "", reason);
        osip_free(uri);
        osip_message_set_header(m, "Diversion", v);
    });
    call->call_state = CALL_STATE_ENDED;
    call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
}

int sipua_check_ack_duplicate(call_info_t* call, const char* branch, int cseq, int* is_duplicate)
{
    *is_duplicate = call && call->ack_branch && branch && strcmp(call->ack_branch, branch) == 0 &&
                    call->ack_cseq == cseq;
    return 0;
}

int sipua_check_remote_sdp(sipua_t* ua, eCore_t* core, call_neg_t* neg, osip_message_t* ack, eCore_event_t* event)
{
    cu_sdp_t* sdp = cu_message_sdp(ack);
    const bool had = sdp != nullptr;
    if (cn_check_sdp_in_incoming_msg(neg, sdp, sipua_get_phone_cfg()) != 0 ||
        (had && neg->neg_state != NEG_STATE_DONE)) {
        eCore_call_terminate(core, event->cid, event->did > 0 ? event->did : -1);
        sipua_report(ua, event->linedata.lid, event->cid, SIP_CALL_FAIL, nullptr, 0);
        return -1;
    }
    if (!neg->remote_sdp)
        neg->neg_state = NEG_STATE_IDLE;
    return 0;
}

void sipua_e2s_call_ack(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call) {
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] Can not find call info\n", lid);
        return;
    }
    if (call->call_state == CALL_STATE_ENDED) {
        eCore_call_terminate(core, call->cid, event->did > 0 ? event->did : -1);
        return;
    }
    osip_message_t* ack = sipOf(event->ack);
    if (ack) {
        const phone_cfg* phone = sipua_get_phone_cfg();
        osip_via_t* via = nullptr;
        const int count = osip_list_size(&ack->vias);
        if (phone->ack_use_last_via)
            sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] ack use last via! cid %d\n", lid, call->cid);
        osip_message_get_via(ack, phone->ack_use_last_via && count > 0 ? count - 1 : 0, &via);
        osip_generic_param_t* branch = nullptr;
        if (via)
            osip_via_param_get_byname(via, const_cast<char*>("branch"), &branch);
        const char* b = branch && branch->gvalue ? branch->gvalue : "";
        const int cseq = ack->cseq && ack->cseq->number ? atoi(ack->cseq->number) : 0;
        if (call->ack_branch) {
            sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] recv ack <%s %d>--<%s %d>\n", lid, call->ack_branch,
                    call->ack_cseq, b, cseq);
            int duplicate = 0;
            sipua_check_ack_duplicate(call, b, cseq, &duplicate);
            if (duplicate) {
                sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] recv ack is retransmissaction,discard ack!!\n", lid);
                return;
            }
        }
        free(call->ack_branch);
        call->ack_branch = strdup(b);
        call->ack_cseq = cseq;
    }
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] recv ack! cid %d\n", lid, call->cid);
    core_transaction_t* tr = acknowledgedInvite(core, call->cid, event->did);
    if (lastStatus(tr) != 200) {
        sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] Last response is not 200OK, ignore this ack\n", lid);
        return;
    }
    if (cu_ack_hook_t hook = cu_ack_hook(call)) {
        // An invitation call carries no media: its ACK starts what it is for.
        hook(ua, core, lid, call->cid);
        return;
    }
    update_remote_by_request(ua, core, lid, call->cid, ack, ECORE_CALL_ACK, call->caller_id_state);
    if (!(call = cu_call_of(ua, event->cid)))
        return;
    const phone_cfg* phone = sipua_get_phone_cfg();
    if (call->neg.neg_state == NEG_STATE_DONE) {
        if (!(phone->establish_200OK && call->call_state == CALL_STATE_ESTABLISHED))
            process_establish(ua, core, call, 0);
    } else if (sipua_check_remote_sdp(ua, core, &call->neg, ack, event) == 0) {
        process_establish(ua, core, call, 0);
    }
}

void sipua_e2s_call_canceled(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] call canceled! cid %d\n", lid, event->cid);
    osip_message_t* cancel = sipOf(event->request);
    int kind = 0;
    std::string text;
    if (cancel) {
        const char* first = ca_find_header(cancel, "Reason", nullptr);
        if (const char* answered = ca_find_header(cancel, "Reason", "cause=200")) {
            kind = 1;
            char* by = sipua_get_param_by_name_from_header_value(answered, "ms-acceptedby");
            text = by ? by : answered;
            free(by);
        } else if (first) {
            text = first;
        }
    }
    sip_reason_info reason;
    sip_reason_info_fill(&reason, kind, 0, text.empty() ? nullptr : text.c_str());
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call) {
        sipua_report(ua, lid, event->cid, SIP_CALL_RELEASED, &reason, int(sizeof reason));
        return;
    }
    if (call->call_state < CALL_STATE_ESTABLISHED) {
        if (selvar_role(call) == 2)
            if (selvar_conf_list_t* list = cu_selvar_list(ua, lid))
                sipua_selvar_conf_data_free_by_cid(*list, call->cid);
        sipua_report(ua, lid, call->cid, SIP_CALL_RELEASED, &reason, int(sizeof reason));
        if (!(call = cu_call_of(ua, event->cid)))
            return;
        call->call_state = CALL_STATE_ENDED;
        call->flags |= call_flag::cancelled;
        call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
    } else {
        sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] Inhibit Call Canceled\n", lid);
    }
}
