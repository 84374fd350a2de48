// How calls end: the core's hang-up, the peer's BYE, the release of the
// core's call, no answer, error answers (491 retry, server switch on 500 and
// 503, dialog recovery on 430), silence, and the emergency servers' fail-over
// with the rewriting of an emergency request.
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

#include <osipparser2/osip_port.h>

#include "cu_call_ctl.h"
#include "cu_selvar_calls.h"
#include "cu_transfer.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sipua_utils.h"

namespace
{
osip_message_t* sipOf(const core_message_t* m) { return m ? m->sip : nullptr; }

eCore_dialog_t* firstDialog(eCore_t* core, int cid)
{
    eCore_call_t* call = nullptr;
    if (!core || _eCore_call_find(core, cid, &call) != 0 || !call)
        return nullptr;
    eCore_dialog_t* first = nullptr;
    for (eCore_dialog_t* d = call->c_dialogs; d; d = d->next)
        first = d;
    return first;
}

void stopSessionTimer(eCore_t* core, int cid)
{
    if (eCore_dialog_t* d = firstDialog(core, cid))
        d->d_session_timer_length = 0;
}

bool toHasTag(osip_message_t* m)
{
    osip_generic_param_t* tag = nullptr;
    return m && m->to && osip_to_get_tag(m->to, &tag) == 0 && tag && tag->gvalue;
}
} // namespace

int sipua_call_terminate(sipua_t* ua, eCore_t* core, int lid, int cid, const char* reason)
{
    call_info_t* call = cu_call_of(ua, cid);
    eCore_call_t* coreCall = nullptr;
    if (_eCore_call_find(core, cid, &coreCall) != 0 || !coreCall) {
        if (call) {
            sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] Call hangup before add to jc\n", lid);
            ca_free_call_resources(ua, core, call);
        }
        return 0;
    }
    stopSessionTimer(core, cid);
    if (call && call->call_state == CALL_STATE_ENDED)
        return 0;
    sipua_leave_selvar_conference(ua, core, lid, cid, 1);
    call = cu_call_of(ua, cid);
    if (call)
        call->call_state = CALL_STATE_ENDED;
    const int did = cu_first_did(core, cid);
    eCore_call_terminate2(core, cid, did, reason && *reason ? reason : nullptr);
    if (call)
        call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
    return 0;
}

void sipua_a2s_call_hangup(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    if (ct_referred_call_decision(ua, core, event->cid, false))
        return;
    sipua_call_terminate(ua, core, event->lid, event->cid, static_cast<const char*>(event->data));
}

void ca_free_call_resources(sipua_t* ua, eCore_t* core, call_info_t* call)
{
    if (!call || call->cid <= 0)
        return;
    if (!(call->flags & call_flag::is_moh_call) && call->moh.moh_call_id) {
        if (core)
            eCore_call_terminate(core, call->moh.moh_call_id, cu_first_did(core, call->moh.moh_call_id));
        call->moh.moh_call_id = 0;
    }
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] freeing call resources cid %d\n", call->lid, call->cid);
    cu_free_call(ua, call);
}

void sipua_e2s_call_close(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call)
        return;
    stopSessionTimer(core, call->cid);
    const int lid = call->lid;
    osip_message_t* response = sipOf(event->response);
    const int code = response ? response->status_code : 408;
    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] call closed! code %d cid %d\n", lid, code, call->cid);
    const char* text = code >= 200 && code < 300 ? nullptr : sipua_message_get_reason(response, code);
    if (call->role == CALL_ROLE_INCOMING && call->conf_role == 2) {
        sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] call release not update\n", lid);
    }
    else if (event->reason_code == ECORE_REASON_NO_ACK)
    {
        // We gave the call up ourselves: the far end never acknowledged our answer.
        cu_report_reason(ua, lid, call->cid, SIP_CALL_RELEASED, SIP_REASON_NO_ACK, "No ACK received!");
    }
    else
    {
        cu_report_reason(ua, lid, call->cid, code == 488 ? SIP_CALL_FAIL : SIP_CALL_RELEASED, code, text);
    }
    if (!(call = cu_call_of(ua, event->cid)))
        return;
    sipua_leave_selvar_conference(ua, core, lid, call->cid, 0);
    if (!(call = cu_call_of(ua, event->cid)))
        return;
    cc_update_aoc_info(ua, core, lid, call->cid, sipOf(event->request));
    if (!(call = cu_call_of(ua, event->cid)))
        return;
    call->call_state = CALL_STATE_ENDED;
    call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
    // An incoming call we refused keeps its INVITE transaction until the caller's ACK or
    // 64*T1 (the refusal is repeated meanwhile), but not its place in the call table: a
    // burst of refused calls that are never acknowledged would hold every place for half
    // a minute after it ended, and every caller meanwhile would be answered busy.
    osip_message_t* request = sipOf(event->request);
    if (call->role == CALL_ROLE_INCOMING && code >= 300 && request && MSG_IS_INVITE(request))
    {
        eCore_call_set_reference(core, call->cid, nullptr);
        ca_free_call_resources(ua, core, call);
    }
}

void sipua_e2s_call_released(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] call released! cid %d\n", event->linedata.lid, event->cid);
    ca_free_call_resources(ua, core, cu_call_of(ua, event->cid));
}

void sipua_e2s_call_noanswer(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] call noanswer! cid %d\n", event->linedata.lid, event->cid);
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call)
        return;
    ct_transferee_call_failed(core, call, nullptr);
    call->call_state = CALL_STATE_ENDED;
    sipua_report(ua, call->lid, call->cid, SIP_CALL_RELEASED, nullptr, 0);
    if ((call = cu_call_of(ua, event->cid)))
        call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
}

namespace
{
bool retryAtNextDestination(eCore_t* core, eCore_event_t* event)
{
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    core_transaction_t* tr = nullptr;
    if (_eCore_call_transaction_find(core, event->tid, &call, &d, &tr) != 0 || !tr)
        return false;
    if (osip_list_size(&tr->dest_list) <= 1)
        return false;
    return _eCore_call_retry_request(core, call, d, tr) == 0;
}

// Whether our INVITE carried an offer none of whose media lines is secured
// (RTP/SAVP or RTP/SAVPF): plain media, or keys on RTP/AVP lines.
bool offeredOnlyUnsecuredMedia(osip_message_t* request)
{
    osip_body_t* body = nullptr;
    if (!request || osip_message_get_body(request, 0, &body) < 0 || !body || !body->body)
        return false;
    bool media = false;
    for (const char* line = body->body; *line;)
    {
        const size_t length = strcspn(line, "\r\n");
        if (strncmp(line, "m=", 2) == 0)
        {
            media = true;
            if (std::string_view(line, length).find(" RTP/SAVP") != std::string_view::npos)
                return false;
        }
        line += length;
        line += strspn(line, "\r\n");
    }
    return media;
}

// Whether a refusal's Warning names the offer's formats or media types
// (RFC 3261 codes 304 and 305) rather than its transport.
bool warnsOfFormats(osip_message_t* response)
{
    osip_header_t* h = nullptr;
    for (int pos = 0; (pos = osip_message_header_get_byname(response, "Warning", pos, &h)) >= 0; ++pos)
        if (h && h->hvalue && (strncmp(h->hvalue, "304", 3) == 0 || strncmp(h->hvalue, "305", 3) == 0))
            return true;
    return false;
}

void failCall(sipua_t* ua, eCore_t* core, call_info_t* call, int code, const char* text, const core_message_t* response)
{
    const int cid = call->cid;
    ct_transferee_call_failed(core, call, response);
    call->call_state = CALL_STATE_ENDED;
    cu_report_reason(ua, call->lid, cid, SIP_CALL_FAIL, code, text);
    if ((call = cu_call_of(ua, cid)))
        call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
}
} // namespace

int64_t cu_mark_491_retry(eCore_t* core, int tid)
{
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    core_transaction_t* tr = nullptr;
    if (_eCore_call_transaction_find(core, tid, &call, &d, &tr) != 0 || !tr)
        return -1;
    // RFC 3261 section 14.1: the side that owns the dialog waits 2.1 to 4 s,
    // the other side 0 to 2 s.
    const int64_t now = core_now_ms(core->j_core);
    int64_t wait = ((now / 1000) % 256) * 8;
    if (d && d->d_dialog && d->d_dialog->type == CALLER)
        wait += 2000;
    tr->reinvite_pending = 1;
    tr->reinvite_time = now + wait;
    return wait;
}

namespace
{
// The dialog's route failed: it forgets its route set and asks the peer
// with an UPDATE whether the dialog holds without it.
void recoverDialogRoute(eCore_t* core, int did)
{
    eCore_call_t* owner = nullptr;
    eCore_dialog_t* dialog = nullptr;
    if (did <= 0 || _eCore_call_dialog_find(core, did, &owner, &dialog) != 0 || !dialog || !dialog->d_dialog)
        return;
    osip_list_special_free(&dialog->d_dialog->route_set, reinterpret_cast<void (*)(void*)>(&osip_record_route_free));
    core_message_t* update = nullptr;
    if (eCore_call_build_request(core, did, "UPDATE", &update) != 0 || !update) {
        core_message_free(update);
        return;
    }
    osip_message_set_header(update->sip, "Supported", "ms-dialog-route-set-update");
    update->on_response = reinterpret_cast<void*>(&invite_route_update_handle);
    eCore_call_send_request(core, did, update);
}
} // namespace

int invite_route_update_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (event->type != ECORE_CALL_MESSAGE_ANSWERED)
        return 0;
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call)
        return 0;
    const int hold = call->neg.flag(neg_bit::local_hold) ? 1 : 0;
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] route recover resend invite cid %d hold:%d\n", call->lid, call->cid,
            hold);
    sipua_api_event_t resend{};
    resend.type = SIPUA_EVENT_A2S_REINVITE;
    resend.lid = call->lid;
    resend.cid = call->cid;
    call_send_reinvite(ua, core, &resend, hold);
    return 0;
}

void sipua_e2s_call_requestfailure(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    call_info_t* call = cu_call_of(ua, event->cid);
    osip_message_t* response = sipOf(event->response);
    if (!call)
        return;
    if (!response) {
        if (sipua_emergency_try_next_server(core, event, call) == 0)
            return;
        sipua_e2s_call_no_response(ua, core, event);
        return;
    }
    const int lid = call->lid;
    const int code = response->status_code;
    osip_message_t* request = sipOf(event->request);
    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] recv call failure msg event %d, cid %d, code: %d call type:%d\n", lid,
            event->type, call->cid, code, call->role);
    if (code == 401 || code == 407 || code == 422)
        return;
    const bool inDialog = toHasTag(request);
    if (code == 491) {
        call->neg.neg_state = NEG_STATE_DONE;
        cu_mark_491_retry(core, event->tid);
        return;
    }
    const phone_cfg* phone = sipua_get_phone_cfg();
    const int serverType = event->linedata.server_type;
    if (((code == 500 && phone->switch_server_on_500) || (code == 503 && phone->switch_server_on_503)) &&
        serverType != 1 && serverType != 13 && retryAtNextDestination(core, event))
        return;
    if (sipua_emergency_try_next_server(core, event, call) == 0)
        return;
    if (inDialog) {
        if (code == 481) {
            eCore_call_terminate(core, call->cid, event->did > 0 ? event->did : -1);
        } else {
            if (code == 430) {
                const char* action = ca_find_header(response, "P-Dialog-Recovery-Action", nullptr);
                if (!action)
                    return;
                sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] route :%s \n", lid, action);
                const sipua_line_t* line = sipua_line_get(ua, lid);
                if (strcasestr(action, "Registration-Route-Set-Update") && line &&
                    line->status == SIPUA_LINE_STATUS_REGISTERED) {
                    sipua_report(ua, lid, 0, SIP_S2S_INTERNAL_DO_REG, nullptr, 0);
                    return;
                }
                if (strcasecmp(action, "Dialog-Route-Set-Update") == 0)
                    recoverDialogRoute(core, event->did);
                call->neg.neg_state = NEG_STATE_DONE;
                return;
            }
            call->neg.neg_state = NEG_STATE_DONE;
            sip_reason_info zero{};
            sipua_report(ua, lid, call->cid, SIP_CALL_REINVITE_FAIL, &zero, int(sizeof zero));
            return;
        }
    }
    const char* text = nullptr;
    char* reasonText = nullptr;
    if (phone->call_fail_use_reason)
        if (const char* reason = ca_find_header(response, "Reason", nullptr)) {
            reasonText = sipua_get_param_by_name_from_header_value(reason, "text");
            if (reasonText) {
                char* bare = sipua_wipe_char_head_and_tail(reasonText, '"', '"');
                if (bare) {
                    free(reasonText);
                    reasonText = bare;
                }
            }
        }
    text = reasonText && *reasonText ? reasonText : sipua_message_get_reason(response, code);
    // A peer that requires SRTP refuses a plain or best-effort offer this way
    // (often with nothing that says why): the user is pointed at SRTP.
    const bool mayNeedSrtp =
        (code == 488 || code == 606) && offeredOnlyUnsecuredMedia(request) && !warnsOfFormats(response);
    failCall(ua, core, call, mayNeedSrtp ? SIP_REASON_PEER_NEEDS_SRTP : code, text, event->response);
    free(reasonText);
}

void sipua_e2s_call_serverfailure(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_e2s_call_requestfailure(ua, core, event);
}

void sipua_e2s_call_golbalfailure(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_e2s_call_requestfailure(ua, core, event);
}

void sipua_e2s_call_timeout(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    call_info_t* call = cu_call_of(ua, event->cid);
    if (call && sipua_emergency_try_next_server(core, event, call) == 0)
        return;
    sipua_e2s_call_no_response(ua, core, event);
}

void sipua_e2s_call_no_response(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call || call->call_state == CALL_STATE_ENDED)
        return;
    const int lid = call->lid;
    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] call no response! cid %d\n", lid, call->cid);
    osip_message_t* request = sipOf(event->request);
    if (toHasTag(request)) {
        // A re-INVITE nobody answered: the call stays up.
        call->neg.neg_state = NEG_STATE_DONE;
        sip_reason_info zero{};
        sipua_report(ua, lid, call->cid, SIP_CALL_REINVITE_FAIL, &zero, int(sizeof zero));
        return;
    }
    const int cid = call->cid;
    ct_transferee_call_failed(core, call, nullptr);
    cu_report_reason(ua, lid, cid, SIP_CALL_FAIL, 408, "Invite request no response");
    sipua_call_terminate(ua, core, lid, cid, nullptr);
    if ((call = cu_call_of(ua, cid)))
        call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
}

// ---------------------------------------------------------------- emergency servers

int sipua_emergency_try_next_server(eCore_t* core, eCore_event_t* event, call_info_t* call)
{
    if (!call || !(call->call_opt.call_mask & 0x400) || call->call_state == CALL_STATE_ENDED)
        return -1;
    const int next = sipua_emergency_get_server_index(call);
    eCore_call_t* coreCall = nullptr;
    eCore_dialog_t* d = nullptr;
    core_transaction_t* tr = nullptr;
    if (next <= 0 || _eCore_call_transaction_find(core, event->tid, &coreCall, &d, &tr) != 0 || !tr ||
        !tr->orig_request)
        return -1;
    tr->orig_request->emergency_mark = next;
    const int rc = event->response ? _eCore_call_retry_request(core, coreCall, d, tr)
                                   : eCore_call_retry_no_response_request(core, coreCall, d, tr, nullptr);
    return rc == 0 ? 0 : -1;
}

int sipua_modify_emergency_uri(const emergency_server_cfg* server, osip_uri_t* uri)
{
    if (!server || !uri || !server->address[0])
        return -1;
    osip_free(uri->host);
    uri->host = osip_strdup(server->address);
    osip_free(uri->port);
    uri->port = server->port ? osip_strdup(std::to_string(server->port).c_str()) : nullptr;
    return 0;
}

int sipua_modify_emergency_request(osip_message_t* request, int n)
{
    if (!request || n < 1 || n > 3)
        return -1;
    const emergency_server_cfg* server = &sipua_get_phone_cfg()->emergency_server[n - 1];
    if (!server->address[0])
        return -1;
    sipua_modify_emergency_uri(server, request->req_uri);
    if (request->to)
        sipua_modify_emergency_uri(server, request->to->url);
    return sipua_modify_PAI_header(request, server->address);
}

int sipua_modify_PAI_header(osip_message_t* request, const char* host)
{
    if (!request || !host)
        return -1;
    osip_header_t* h = nullptr;
    for (int pos = 0; (pos = osip_message_header_get_byname(request, "P-Asserted-Identity", pos, &h)) >= 0; ++pos)
        if (h && h->hvalue && *h->hvalue)
            break;
    if (!h || !h->hvalue || !*h->hvalue)
        return -1;
    std::string value = h->hvalue;
    osip_from_t* parsed = nullptr;
    const bool ok = osip_from_init(&parsed) == 0 && osip_from_parse(parsed, value.c_str()) == 0;
    if (!ok) {
        if (sipua_utils_str_is_integer(value.c_str()))
            value = "<sip:" + value + "@" + host + ">";
    } else if (parsed->url && parsed->url->scheme) {
        if (strcasecmp(parsed->url->scheme, "tel") == 0) {
            if (value.find('<') == std::string::npos && value.find('>') == std::string::npos)
                value = "<" + value + ">";
        } else {
            osip_free(parsed->url->host);
            parsed->url->host = osip_strdup(host);
            char* uri = nullptr;
            if (osip_uri_to_str(parsed->url, &uri) == 0 && uri)
                value = std::string("<") + uri + ">";
            osip_free(uri);
        }
    }
    osip_from_free(parsed);
    if (value.size() > 127) {
        // A cut identity would name someone else: the header stays as it was.
        return -1;
    }
    osip_free(h->hvalue);
    h->hvalue = osip_strdup(value.c_str());
    return 0;
}
