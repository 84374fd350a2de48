// Requests that arrive inside a call's dialog: OPTIONS, PRACK, NOTIFY and
// UPDATE are answered here, remote-control NOTIFYs become commands for the
// core (only where the account allows remote control), REFER goes to the
// transfer code and an in-call SUBSCRIBE without a package is refused.
#include <cstring>

#include "cu_call_ctl.h"
#include "cu_dialog_requests.h"
#include "cu_loopback.h"
#include "cu_sdp.h"
#include "cu_transfer.h"
#include "sip_log.h"
#include "sip_msg_ids.h"
#include "sipua_info.h"
#include "sipua_neighbours.h"

namespace
{
// The reason and agent of a refusal's Warning.
struct Refusal
{
    cu_refusal why;
    const char* agent;
};

int answer(eCore_t* core, int tid, int code, cu_sdp_t* sdp = nullptr, const line_cfg* line = nullptr,
           const Refusal* refusal = nullptr)
{
    core_message_t* out = nullptr;
    if (eCore_call_build_answer(core, tid, code, &out) != 0 || !out) {
        core_message_free(out);
        return -1;
    }
    if (refusal != nullptr)
        cu_set_refusal_warning(out->sip, refusal->agent, refusal->why);
    if (line != nullptr && line->enable_session)
        osip_message_set_header(out->sip, "Supported", "timer");
    if (sdp != nullptr && sdp->msg != nullptr)
        cu_add_sdp_message(out->sip, sdp->msg);
    return eCore_call_send_answer(core, tid, code, out);
}

// The value of "Event", or of its compact form "o".
const char* eventHeader(osip_message_t* request)
{
    const char* value = ca_find_header(request, "event", nullptr);
    return value != nullptr ? value : ca_find_header(request, "o", nullptr);
}

void onNotify(sipua_t* ua, eCore_t* core, eCore_event_t* event, call_info_t* call)
{
    const char* value = eventHeader(event->request->sip);
    const bool refer = value != nullptr && strcasestr(value, "refer") != nullptr;
    // Transfer progress is heard only for a REFER of ours whose subscription
    // lives (RFC 6665 4.1.3): any other "finished transfer" would end the call.
    if (refer && ct_refer_subscription_of(call, event->request->sip) == 0)
    {
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] NOTIFY refer for no REFER of ours in cid %d: 481\n",
                call->lid, call->cid);
        answer(core, event->tid, 481);
        return;
    }
    answer(core, event->tid, 200);
    if (value == nullptr || value[0] == '\0')
        return;
    if (refer)
    {
        ct_handle_refer_event(ua, core, event->request->sip, call->lid, call->cid, event->did);
        return;
    }
    const unsigned command = cu_remote_control_command(value, call->call_state);
    if (command == 0)
        return;
    // The peer asks us to answer, resume, hold or join: only an account set
    // up for remote control may be steered this way.
    const cu_ua_t* table = cu_ua_of(ua);
    if (!table || !table->remote_control || !table->remote_control(call->lid)) {
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] remote control %s refused: not enabled for the line\n",
                call->lid, value);
        return;
    }
    if (command == SIP_CMD_CALL_CONFERENCE) {
        sipua_report(ua, call->lid, call->cid, command, nullptr, 0);
        return;
    }
    sip_reason_info reason{};
    sipua_report(ua, call->lid, call->cid, command, &reason, int(sizeof reason));
}

void onUpdate(sipua_t* ua, eCore_t* core, eCore_event_t* event, call_info_t* call)
{
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] Recv Update to refresh session, cid %d\n", call->lid, call->cid);
    const sipua_line_t* line = sipua_line_get(ua, call->lid);
    const line_cfg* cfg = line ? line->cfg : nullptr;
    const phone_cfg* phone = sipua_get_phone_cfg();
    call_neg_t& neg = call->neg;
    cu_sdp_t* offer = cu_message_sdp(event->request->sip);
    if (offer != nullptr && neg.neg_state == NEG_STATE_LOCAL_OFFER)
        neg.neg_state = NEG_STATE_IDLE;
    cn_agreed_t agreed(neg);
    cn_check_sdp_in_incoming_msg(&neg, offer, phone);
    int code = 200;
    cu_sdp_t* answerSdp = nullptr;
    Refusal refusal{cu_refusal::not_accepted, neg.sdp_ip};
    if (neg.neg_state == NEG_STATE_REMOTE_OFFER && neg.offer_sdp != nullptr) {
        cs_incr_sdp_version(neg.offer_sdp);
        cn_set_local_sdp(&neg, cu_sdp_clone(neg.offer_sdp));
        cl_loopback_set_local_sdp(&neg, 0, phone);
        if (const int negotiated = cn_negotiate_sdp(&neg, phone); negotiated == 0)
            answerSdp = neg.local_sdp;
        else
        {
            // Refused: the call goes on as it was agreed, on its keys.
            agreed.restore(neg);
            refusal.why = cu_refusal_of(&neg, negotiated);
            code = 488;
        }
    }
    else if (neg.neg_state == NEG_STATE_REMOTE_OFFER)
        code = 488;
    if (answerSdp != nullptr) {
        const bool lync = line && line->server_type == 1;
        if (call->call_status > CALL_STATUS_RINGBACK || lync) {
            process_establish(ua, core, call, 0);
            call = cu_call_of(ua, event->cid);
            if (!call)
                return;
        }
        else {
            sip_channels_t channels{};
            cu_build_internal_channels_t(&call->neg, &channels, phone);
            if (call->flags & call_flag::savp)
                channels.call_flag |= 0x200;
            sipua_report(ua, call->lid, call->cid, SIP_CALL_CHANNEL_CHANGE, &channels, int(sizeof channels));
        }
        answerSdp = call->neg.local_sdp;
    }
    answer(core, event->tid, code, answerSdp, cfg, code == 488 ? &refusal : nullptr);
    update_remote_by_request(ua, core, call->lid, call->cid, event->request->sip, event->type, call->caller_id_state);
}

void onSubscribe(sipua_t* ua, eCore_t* core, eCore_event_t* event, call_info_t* call)
{
    const char* value = eventHeader(event->request->sip);
    if (value == nullptr || value[0] == '\0') {
        answer(core, event->tid, 400);
        return;
    }
    // In-call KPML subscriptions are the agent's; other packages are left alone.
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] in-call subscription %s for cid %d\n", call->lid, value, call->cid);
    if (strcasestr(value, "kpml") != nullptr)
        sipua_insub_kpml_incall_handle(ua, core, event, call->cid);
}
} // namespace

unsigned cu_remote_control_command(const char* event, int call_state)
{
    if (event == nullptr)
        return 0;
    if (strcasestr(event, "talk") != nullptr)
        return call_state == CALL_STATE_ESTABLISHED ? SIP_CMD_CALL_RESUME : SIP_CMD_CALL_ACCEPT;
    if (strcasestr(event, "hold") != nullptr)
        return SIP_CMD_CALL_HOLD;
    if (strcasestr(event, "conference") != nullptr)
        return SIP_CMD_CALL_CONFERENCE;
    return 0;
}

void sipua_e2s_call_message_new(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] call msg new! cid %d\n", event->linedata.lid, event->cid);
    if (!event->request || !event->request->sip || MSG_IS_RESPONSE(event->request->sip))
        return;
    const char* method = event->request->sip->sip_method;
    call_info_t* call = cu_call_of(ua, event->cid);
    if (method == nullptr || call == nullptr)
        return;
    if (strcmp(method, "REFER") == 0)
        ct_call_on_refer(ua, core, event);
    else if (strcmp(method, "NOTIFY") == 0)
        onNotify(ua, core, event, call);
    else if (strcmp(method, "INFO") == 0)
        sipua_info_call_recieve_handle(ua, core, event);
    else if (strcmp(method, "OPTIONS") == 0 || strcmp(method, "PRACK") == 0)
        answer(core, event->tid, 200);
    else if (strcmp(method, "UPDATE") == 0)
        onUpdate(ua, core, event, call);
    else if (strcmp(method, "SUBSCRIBE") == 0)
        onSubscribe(ua, core, event, call);
}

namespace
{
void callAnswerHook(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (event->request && event->request->on_response)
        reinterpret_cast<sipua_msg_response_cb>(event->request->on_response)(ua, core, event);
}

const char* requestMethod(const eCore_event_t* event)
{
    const osip_message_t* m = event->request ? event->request->sip : nullptr;
    if (!m)
        return nullptr;
    if (m->sip_method)
        return m->sip_method;
    return m->cseq ? m->cseq->method : nullptr;
}
} // namespace

void sipua_e2s_call_message_answered(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const char* method = requestMethod(event);
    if (!method || strcmp(method, "NOTIFY") == 0)
        return;
    if (strcmp(method, "BYE") == 0) {
        if (event->response)
            cc_update_aoc_info(ua, core, event->linedata.lid, event->cid, event->response->sip);
        return;
    }
    if (strcmp(method, "REFER") != 0) {
        callAnswerHook(ua, core, event);
        return;
    }
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call)
        return;
    if (call->flags & call_flag::is_conference) {
        cu_conference_refer_answered(ua, core, call);
        return;
    }
    if (call->conf_call_cid != 0) {
        cu_conference_refer_answered(ua, core, call);
        return;
    }
    // A transfer: the transferor may hang up as soon as the REFER is accepted.
    const sipua_line_t* line = sipua_line_get(ua, call->lid);
    if (!line || !line->cfg || sipua_get_phone_cfg()->hangup_after_transfer != 4)
        return;
    const int lid = call->lid;
    const int cid = call->cid;
    sip_reason_info zero{};
    sipua_report(ua, lid, cid, SIP_CALL_TRANSFERED_RESULT, &zero, int(sizeof zero));
    if ((call = cu_call_of(ua, cid)))
        call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
    sipua_call_terminate(ua, core, lid, cid, nullptr);
    sipua_report(ua, lid, cid, SIP_CALL_RELEASED, nullptr, 0);
}

void sipua_e2s_call_message_request_failure(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int code = event->response && event->response->sip ? event->response->sip->status_code : 0;
    if (code == 401 || code == 407) {
        eCore_call_t* call = nullptr;
        if (_eCore_call_find(core, event->cid, &call) != 0 || !call) {
            sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Call message can not find call_id(%d)\n",
                    event->linedata.lid, event->cid);
            return;
        }
        // The core sends a request in a dialog again with credentials while
        // the dialog's count of such retries is below 4.
        eCore_call_t* owner = nullptr;
        eCore_dialog_t* dialog = nullptr;
        const int retries = event->did > 0 && _eCore_call_dialog_find(core, event->did, &owner, &dialog) == 0 && dialog
                                ? dialog->d_retry
                                : call->c_retry;
        if (retries < 4)
            return;
    }
    callAnswerHook(ua, core, event);
}
