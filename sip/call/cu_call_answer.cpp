// A placed call's progress: provisional answers with early media and
// ringback, the 2xx with its ACK and the answer's negotiation, and
// redirections.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <osipparser2/osip_port.h>

#include "cu_call_ctl.h"
#include "cu_conference.h"
#include "cu_sdp.h"
#include "cu_selvar_calls.h"
#include "cu_transfer.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sipua_utils.h"

cu_sdp_t* cu_message_sdp(osip_message_t* message)
{
    if (!message)
        return nullptr;
    const osip_content_type_t* ct = osip_message_get_content_type(message);
    if (ct && ct->type && ct->subtype &&
        !(strcasecmp(ct->type, "application") == 0 && strcasecmp(ct->subtype, "sdp") == 0))
        return nullptr;
    osip_body_t* body = nullptr;
    if (osip_message_get_body(message, 0, &body) < 0 || !body || !body->body || body->length == 0)
        return nullptr;
    const std::string text(body->body, body->length);
    return cu_sdp_parse(text.c_str());
}

bool cu_message_has_other_body(osip_message_t* message)
{
    const osip_content_type_t* ct = message ? osip_message_get_content_type(message) : nullptr;
    if (!ct || !ct->type)
        return false;
    const bool sdp = strcasecmp(ct->type, "application") == 0 && ct->subtype && strcasecmp(ct->subtype, "sdp") == 0;
    return !sdp && osip_list_size(&message->bodies) > 0;
}

namespace
{
int statusOf(const core_message_t* m) { return m && m->sip ? m->sip->status_code : 0; }

osip_message_t* sipOf(const core_message_t* m) { return m ? m->sip : nullptr; }

int sendAck(eCore_t* core, int did)
{
    core_message_t* ack = nullptr;
    if (did <= 0 || eCore_call_build_ack(core, did, &ack) != 0 || !ack) {
        core_message_free(ack);
        return -1;
    }
    return eCore_call_send_ack(core, did, ack);
}

int ackTimer(void* ua, void* instance, int, int reason, int, int wparam, int lparam, void*)
{
    return sipua_ack_send(static_cast<sipua_t*>(ua), static_cast<eCore_t*>(instance), reason, wparam, lparam);
}
} // namespace

void sipua_e2s_call_proceeding(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] Call proceeding cid %d\n", event->linedata.lid, event->cid);
    ct_notify_transferor_trying(core, cu_call_of(ua, event->cid));
}

void sipua_e2s_call_ringing(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call)
        return;
    if (call->call_state == CALL_STATE_ENDED) {
        sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] rcv alerting but call is already end cid %d\n", lid, call->cid);
        return;
    }
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] call alerting! cid %d\n", lid, call->cid);
    call->call_state = CALL_STATE_ALERTING;
    ct_notify_transferor_trying(core, call);
    osip_message_t* response = sipOf(event->response);
    update_remote_by_respone(ua, core, lid, call->cid, response, call->caller_id_state);
    call = cu_call_of(ua, event->cid);
    if (!call)
        return;

    struct
    {
        int32_t kind;
        sip_channel_t audio;
        sip_channel_t video;
    } ringback{};
    static_assert(sizeof ringback == 1580, "ringback record");
    const int code = statusOf(event->response);
    const sipua_line_t* line = sipua_line_get(ua, lid);
    const phone_cfg* phone = sipua_get_phone_cfg();
    call_neg_t& neg = call->neg;
    if (code == 180 || code == 183) {
        neg.set_flag(neg_bit::ice_keep_on_early, true);
        if (line && (line->server_type == 1 || (line->server_type == 13 && call->role == 4))) {
            neg.set_flag(neg_bit::do_ice_connect_check, true);
        } else {
            const int before = neg.neg_state;
            cu_sdp_t* sdp = cu_message_sdp(response);
            const bool had = sdp != nullptr;
            const int rc = cn_check_sdp_in_incoming_msg(&neg, sdp, phone);
            if (had && rc == 0 && neg.neg_state == NEG_STATE_DONE) {
                auto* channels = static_cast<sip_channels_t*>(calloc(1, sizeof(sip_channels_t)));
                if (channels) {
                    cu_build_internal_channels_t(&neg, channels, phone);
                    ringback.kind = 1;
                    if (channels->count > 0 && channels->channels[0].channel_type == SIP_CALL_CHANNEL_TYPE_AUDIO)
                        ringback.audio = channels->channels[0];
                    if (channels->count > 1 && channels->channels[1].channel_type == SIP_CALL_CHANNEL_TYPE_VIDEO)
                        ringback.video = channels->channels[1];
                    free(channels);
                }
                // The offer stands again for the final answer.
                cn_set_local_sdp(&neg, cu_sdp_clone(neg.offer_sdp));
            } else if (had) {
                if (call->call_opt.hold)
                    cn_set_local_sdp_hold(&neg, call->call_opt.hold, phone);
                else
                    cn_set_local_sdp(&neg, cu_sdp_clone(neg.offer_sdp));
                neg.neg_state = before;
            }
            neg.set_flag(neg_bit::do_ice_connect_check, true);
        }
    } else if (code == 182) {
        ringback.kind = 2;
    }
    if (line && line->cfg && line->cfg->enable_100rel && ca_find_header(response, "require", "100rel"))
        ca_100rel_send_prack(core, event->tid, response);
    sipua_report(ua, lid, call->cid, SIP_CALL_RINGBACK, &ringback, int(sizeof ringback));
    call = cu_call_of(ua, event->cid);
    if (!call)
        return;
    call->neg.set_flag(neg_bit::ice_keep_on_early, false);
    call_status_update(ua, core, call, CALL_STATUS_RINGBACK, 0);
}

void sipua_e2s_call_answered(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    const int cid = event->cid;
    const sipua_line_t* line = sipua_line_get(ua, lid);
    const phone_cfg* phone = sipua_get_phone_cfg();
    const int delay = line && line->server_type == 1 ? 0 : phone->ack_send_delay;
    osip_message_t* response = sipOf(event->response);
    call_info_t* call = cu_call_of(ua, cid);
    if (call && response) {
        if (ca_find_header(response, "P-Encrypted-header", "SAVP"))
            call->flags |= call_flag::savp;
        else
            call->flags &= ~call_flag::savp;
    }
    // Music on hold: the held call's 2xx and the music leg's.
    if (call && call->call_state != CALL_STATE_ENDED && cu_moh_on_answered(ua, core, event, call))
        return;
    bool acked = false;
    // A held call's 2xx is acknowledged at once whatever the music server
    // does, so the peer never retransmits it into a dead dialog.
    if (delay == 0 || (call && (call->flags & call_flag::moh_hold))) {
        sendAck(core, event->did);
        acked = true;
    }
    if (!call) {
        // No record (ended and released meanwhile): acknowledge and leave.
        if (!acked)
            sendAck(core, event->did);
        eCore_call_terminate(core, cid, event->did);
        return;
    }
    if (call->call_state == CALL_STATE_ENDED) {
        if (!acked)
            sendAck(core, event->did);
        eCore_call_terminate(core, cid, event->did);
        return;
    }
    if (cu_answered_hook_t hook = cu_answered_hook(call)) {
        // A cloud conference leg: its own handler takes the answer.
        if (!acked)
            sendAck(core, event->did);
        hook(ua, core, event);
        return;
    }
    if (selvar_role(call) == 4) {
        // An add-user invitation leg has done its work once answered.
        if (!acked)
            sendAck(core, event->did);
        const int partner = selvar_partner_cid(call);
        eCore_call_terminate(core, cid, event->did);
        if (partner)
            eCore_call_terminate(core, partner, cu_first_did(core, partner));
        return;
    }
    if (!call->remote_user_agent)
        if (const char* agent = ca_find_header(response, "user-agent", nullptr))
            call->remote_user_agent = strdup(agent);

    call_neg_t& neg = call->neg;
    cu_sdp_t* sdp = cu_message_sdp(response);
    const bool otherBody = cu_message_has_other_body(response);
    const int stateBefore = neg.neg_state;
    const int rc = otherBody ? -1 : cn_check_sdp_in_incoming_msg(&neg, sdp, phone);
    if (otherBody)
        cu_sdp_free(sdp);
    if (rc != 0 || (stateBefore == NEG_STATE_LOCAL_OFFER && neg.neg_state != NEG_STATE_DONE && sdp)) {
        if (!acked)
            sendAck(core, event->did);
        // An answer that keeps a secured line without a key of ours that the
        // media run: the call ends for its encryption, never in the clear.
        // The BYE says why (RFC 3326).
        const char* reason = "SIP;cause=488;text=\"No audio or video format in common\"";
        if (rc == CN_ERR_NO_KEY)
        {
            cu_report_reason(ua, lid, cid, SIP_CALL_FAIL, SIP_REASON_NO_MEDIA_KEY,
                             "The answer carries no SRTP key that can be used");
            reason = "SIP;cause=488;text=\"The answer carries no SRTP key that can be used\"";
        }
        else
        {
            cu_report_reason(ua, lid, cid, SIP_CALL_FAIL, 488, sipua_message_get_reason(nullptr, 488));
        }
        sipua_call_terminate(ua, core, lid, cid, reason);
        return;
    }
    update_remote_by_respone(ua, core, lid, cid, response, call->caller_id_state);
    call = cu_call_of(ua, cid);
    if (!call)
        return;
    cu_ice_on_answer(&call->neg);
    osip_contact_t* contact = nullptr;
    if (response && osip_message_get_contact(response, 0, &contact) >= 0 && contact) {
        osip_generic_param_t* focus = nullptr;
        if (osip_contact_param_get_byname(contact, const_cast<char*>("isfocus"), &focus) == 0 && focus)
            call->flags |= call_flag::is_conference;
    }
    process_establish(ua, core, call, 1);
    if ((call = cu_call_of(ua, cid)) && call->transferor_did > 0)
        ct_transferee_call_answered(ua, core, call, event->response);
    if ((call = cu_call_of(ua, cid)) && (call->flags & call_flag::is_conference)) {
        if (!call->conf_id_str)
            call->conf_id_str = cc_copy_conf_id_str(response);
        cc_on_conf_answered(ua, core, line && line->cfg ? line->cfg->conf_type : 0, call);
    }
    if (delay != 0 && !acked) {
        sipua_line_t* timerLine = sipua_line_get(ua, lid);
        if (!timerLine ||
            sipua_timer_create(&timerLine->timers[0], ua, core, SIPUA_TIMER_ONESHOT, delay, lid, event->did, nullptr,
                               ackTimer) < 0)
            sendAck(core, event->did);
    }
}

int sipua_ack_send(sipua_t*, eCore_t* core, int reason, int lid, int did)
{
    if (reason != SIPUA_TIMER_REASON_FIRED)
        return 0;
    eCore_call_t* call = nullptr;
    eCore_dialog_t* dialog = nullptr;
    if (_eCore_call_dialog_find(core, did, &call, &dialog) != 0 || !dialog || !dialog->d_dialog ||
        dialog->d_dialog->state == DIALOG_CLOSE) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Send Ack Fail!\n", lid);
        return -1;
    }
    return sendAck(core, did) == 0 ? 0 : -1;
}

void sipua_e2s_call_redirected(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int code = statusOf(event->response);
    if (code != 301 && code != 302 && code != 303)
        return;
    osip_message_t* response = sipOf(event->response);
    osip_contact_t* contact = nullptr;
    if (osip_message_get_contact(response, 0, &contact) < 0 || !contact || !contact->url)
        return;
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call)
        return;
    const int lid = call->lid;
    const std::string user = contact->url->username ? contact->url->username : "";
    if (!call->record)
        call->record = new (std::nothrow) std::vector<std::string>;
    bool loop = false;
    if (call->record)
        for (const std::string& seen : *call->record)
            loop = loop || strcasecmp(seen.c_str(), user.c_str()) == 0;
    if (loop) {
        sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] cid: %d fwd loop detected\n", lid, call->cid);
        eCore_call_terminate(core, call->cid, event->did > 0 ? event->did : -1);
        char text[160];
        snprintf(text, sizeof text, "FORWARD LOOP %s", user.c_str());
        cu_report_reason(ua, lid, call->cid, SIP_CALL_RELEASED, 482, text);
        eCore_call_t* core_call = nullptr;
        if (_eCore_call_find(core, call->cid, &core_call) == 0 && core_call && core_call->c_out_tr) {
            core_transaction_set_state(core_call->c_out_tr, ICT_TERMINATED);
            core_call->c_out_tr->birth_time -= 120;
        }
        return;
    }
    if (call->record)
        call->record->push_back(user);
    sip_call_display_t who{};
    cu_build_ua_call_display(contact, &who);
    sipua_report(ua, lid, call->cid, SIP_CALL_FORWARDED_BY_REMOTE, &who, int(sizeof who));
}
