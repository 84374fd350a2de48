// The call API: start an INVITE session, send requests inside its dialogs,
// answer the requests of a call, acknowledge, and end a call.
#include "eCore_auth.h"
#include "eCore_build.h"
#include "eCore_call.h"
#include "eCore_event.h"
#include "ecore_internal.h"
#include "sip_log.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int lid_of(const linedata_t& ld) { return ld.lid >= 0 ? ld.lid : 255; }

// The user agent may add its access-network header to what leaves.
void access_network_step(eCore_t* core, core_message_t* msg)
{
    if (!core->cb_get_option || !msg)
        return;
    int lid = msg->linedata.lid;
    core->cb_get_option(core, ECORE_OPT_PANI_HEADER, &lid, msg, nullptr);
}

int wake_transaction(eCore_t* core, core_transaction_t* tr, core_message_t* msg, int copied)
{
    return core->cb_transaction_wakeup ? core->cb_transaction_wakeup(core, tr, msg, copied) : -1;
}

const char* method_of(const core_transaction_t* tr)
{
    return tr && tr->orig_request ? core_msg_cseq_method(tr->orig_request) : nullptr;
}

bool is_invite(const core_transaction_t* tr)
{
    const char* m = method_of(tr);
    return m && strcmp(m, "INVITE") == 0;
}

const char* via_protocol(const core_transaction_t* tr)
{
    return tr ? _eCore_transport_protocol(tr->orig_request) : nullptr;
}

bool answered(const core_transaction_t* tr)
{
    return tr->state == IST_COMPLETED || tr->state == IST_CONFIRMED || tr->state == IST_TERMINATED ||
           tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED;
}

// Whether a new request of this method may start in the dialog (-3 when not).
int may_start(eCore_call_t* call, eCore_dialog_t* d, const char* method)
{
    if (strcasecmp(method, "NOTIFY") == 0 || strcasecmp(method, "INFO") == 0)
        return 0;
    const bool invite = strcasecmp(method, "INVITE") == 0;
    core_transaction_t* last =
        invite ? _eCore_find_last_invite(call, d) : _eCore_find_last_transaction(call, d, method);
    if (!last)
        return 0;
    const int s = last->state;
    if (invite)
        return s == ICT_COMPLETED || s == ICT_TERMINATED || s == IST_CONFIRMED || s == IST_TERMINATED ? 0 : OSIP_WRONG_STATE;
    return s == NICT_COMPLETED || s == NICT_TERMINATED || s == NIST_COMPLETED || s == NIST_TERMINATED ? 0 : OSIP_WRONG_STATE;
}

void copy_request_marks(core_message_t* to, const core_message_t* from)
{
    if (!to || !from)
        return;
    to->msgtype = from->msgtype;
    to->on_response = from->on_response;
    to->on_response_ex = from->on_response_ex;
    to->on_retry = from->on_retry;
}

void copy_proxy_authorizations(core_message_t* to, const core_message_t* from, int lid)
{
    for (int i = 0; i < osip_list_size(&from->sip->proxy_authorizations); ++i) {
        osip_proxy_authorization_t* copy = nullptr;
        if (osip_proxy_authorization_clone(
                static_cast<osip_proxy_authorization_t*>(osip_list_get(&from->sip->proxy_authorizations, i)),
                &copy) != 0) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] Error in credential from INVITE", lid);
            return;
        }
        osip_list_add(&to->sip->proxy_authorizations, copy, -1);
    }
}

// The value of a header given by its name or compact form.
osip_header_t* header_of(const core_message_t* msg, const char* name, const char* compact = nullptr)
{
    osip_header_t* h = nullptr;
    if (osip_message_header_get_byname(msg->sip, name, 0, &h) >= 0 && h)
        return h;
    if (compact && osip_message_header_get_byname(msg->sip, compact, 0, &h) >= 0 && h)
        return h;
    return nullptr;
}

bool header_is(const core_message_t* msg, const char* name, const char* value)
{
    osip_header_t* h = header_of(msg, name);
    return h && h->hvalue && strcasecmp(h->hvalue, value) == 0;
}

// RFC 4028 on the answering side.
void session_timer_step(eCore_t* core, eCore_dialog_t* d, const core_message_t* request, core_message_t* response)
{
    if (!header_is(response, "supported", "timer"))
        return;
    const char* which = "session-expires";
    osip_header_t* h = header_of(request, "session-expires");
    if (!h) {
        which = "x";
        h = header_of(request, "x");
    }
    if (!h) {
        which = "min-se";
        h = header_of(request, "min-se");
    }
    if (h && h->hvalue) {
        osip_content_disposition_t* value = nullptr; // a delta with generic parameters
        if (osip_content_disposition_init(&value) == 0 && osip_content_disposition_parse(value, h->hvalue) == 0 &&
            value->element && atoi(value->element) > 0) {
            int lid = d->linedata.lid;
            int interval = 0;
            osip_generic_param_t* refresher = nullptr;
            osip_generic_param_get_byname(&value->gen_params, const_cast<char*>("refresher"), &refresher);
            if (refresher && refresher->gvalue) {
                d->d_refresher = strcasecmp(refresher->gvalue, "uas") == 0 ? 0 : 1;
            } else {
                const bool uas = eCore_get_option_int(core, ECORE_OPT_SESSION_ROLE, &lid, 1) == 1;
                d->d_refresher = uas ? 0 : 1;
                if (strcasecmp(which, "session-expires") == 0)
                    osip_generic_param_add(&value->gen_params, osip_strdup("refresher"),
                                           osip_strdup(uas ? "uas" : "uac"));
                if (strcmp(which, "min-se") == 0) {
                    interval = std::max(eCore_get_option_int(core, ECORE_OPT_SESSION_EXPIRES, &lid, 0), atoi(value->element));
                    char se[64];
                    snprintf(se, sizeof se, "%d;refresher=%s", interval, uas ? "uas" : "uac");
                    osip_message_set_header(response->sip, "Session-Expires", se);
                }
            }
            d->d_session_timer_start = eCore_now_s(core);
            d->d_session_timer_length = std::max(90, interval ? interval : atoi(value->element));
            // The copy of the request's header leads the response's headers.
            std::string text = value->element;
            for (int i = 0; i < osip_list_size(&value->gen_params); ++i) {
                auto* p = static_cast<osip_generic_param_t*>(osip_list_get(&value->gen_params, i));
                text += std::string(";") + p->gname + (p->gvalue ? std::string("=") + p->gvalue : "");
            }
            osip_header_t* copy = nullptr;
            if (osip_header_init(&copy) == 0) {
                copy->hname = osip_strdup(h->hname);
                copy->hvalue = osip_strdup(text.c_str());
                osip_list_add(&response->sip->headers, copy, 0);
            }
        }
        osip_content_disposition_free(value);
    }
    if (header_is(request, "supported", "timer"))
        osip_message_set_header(response->sip, "Require", "timer");
}

void confirm(eCore_t* core, eCore_dialog_t* d)
{
    if (d->d_dialog && d->d_dialog->state != DIALOG_CONFIRMED) {
        d->d_dialog->state = DIALOG_CONFIRMED;
        _eCore_dialog_state_changed_cb(core, d);
    }
}

// Keeps a 2xx to INVITE for re-sending until its ACK comes.
void keep_200ok(eCore_t* core, eCore_dialog_t* d, core_transaction_t* tr, core_message_t* answer)
{
    _eCore_dialog_set_200ok(d, answer);
    const int64_t now = core_now_ms(core->j_core);
    d->d_200ok_time = now + core_get_default_t1();
    d->d_200ok_give_up = now + 64LL * core_get_default_t1();
    _eCore_dialog_set_200ok_retransmit_destination(d, tr);
    confirm(core, d);
}

int find_dialog(eCore_t* core, int did, eCore_call_t** call, eCore_dialog_t** d)
{
    if (did <= 0)
        return OSIP_BADPARAMETER;
    return _eCore_call_dialog_find(core, did, call, d) == 0 && (*d)->d_dialog ? 0 : OSIP_NOTFOUND;
}

// A CANCEL of the INVITE client transaction `invite`, sent on a NICT of its own.
int send_cancel(eCore_t* core, core_transaction_t* invite, const char* reason, const eCore_call_t* call, int did)
{
    core_message_t* cancel = nullptr;
    int rc = _eCore_generating_cancel(core, &cancel, invite->orig_request);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] cannot terminate this call! cid=%d, did=%d", lid_of(call->linedata),
                call->c_id, did);
        return rc;
    }
    if (reason && *reason)
        osip_message_set_header(cancel->sip, "Reason", reason);
    access_network_step(core, cancel);
    copy_request_marks(cancel, invite->orig_request);
    core_transaction_t* tr = nullptr;
    if ((rc = _eCore_transaction_init(core, &tr, NICT, core->j_core, cancel)) != 0) {
        core_message_free(cancel);
        return rc;
    }
    _eCore_keep_transaction(core, tr);
    rc = wake_transaction(core, tr, cancel, 0);
    if (rc != 0)
        sip_log(SIP_LOG_DLG, 3, "[%03d]  cannot initiate SIP transaction! cid=%d, did=%d", lid_of(call->linedata),
                call->c_id, did);
    return rc;
}

} // namespace

int _eCore_build_dialog_starting_request(eCore_t* core, core_message_t** out, const char* method, const char* to,
                                         const char* from, const char* route, const linedata_t* ld)
{
    osip_to_t* parsed = nullptr;
    int rc = core_to_parse(&parsed, to);
    osip_to_free(parsed);
    if (rc != 0)
        return rc == OSIP_NOMEM ? OSIP_NOMEM : (rc < 0 ? rc : OSIP_SYNTAXERROR);
    rc = _eCore_generating_request_out_of_dialog(core, out, method, to, nullptr, from, route && *route ? route : nullptr,
                                                 ld);
    if (rc != 0)
        return rc;
    if ((rc = _eCore_dialog_add_contact(core, *out, nullptr, nullptr)) != 0) {
        core_message_free(*out);
        *out = nullptr;
    }
    return rc;
}

int eCore_call_build_initial_invite_ex(eCore_t* core, core_message_t** out, const char* to, const char* from,
                                       const char* route, const char* subject, const linedata_t* ld)
{
    *out = nullptr;
    if (!to || !*to)
        return OSIP_BADPARAMETER;
    int rc = _eCore_build_dialog_starting_request(core, out, "INVITE", to, from, route, ld);
    if (rc != 0)
        return rc;
    osip_header_t* existing = nullptr;
    if (subject && *subject && osip_message_header_get_byname((*out)->sip, "subject", 0, &existing) < 0)
        osip_message_set_header((*out)->sip, "Subject", subject);
    access_network_step(core, *out);
    return 0;
}

int eCore_call_build_initial_invite(eCore_t* core, core_message_t** out, const char* to, const char* from,
                                    const char* route, const char* subject, const linedata_t* ld)
{
    return eCore_call_build_initial_invite_ex(core, out, to, from, route, subject, ld);
}

int eCore_call_send_initial_invite(eCore_t* core, core_message_t* invite, int cid)
{
    if (!invite)
        return OSIP_BADPARAMETER;
    eCore_call_t* call = nullptr;
    if (_eCore_call_init(&call) != 0) {
        core_message_free(invite);
        return OSIP_NOMEM;
    }
    call->c_id = cid;
    core_transaction_t* tr = nullptr;
    int rc = _eCore_transaction_init(core, &tr, ICT, core->j_core, invite);
    if (rc != 0) {
        delete call;
        core_message_free(invite);
        return rc;
    }
    call->linedata = invite->linedata;
    call->c_out_tr = tr;
    tr->reserved2 = call;
    call->next = eCore_calls(core);
    if (call->next)
        call->next->parent = call;
    eCore_calls(core) = call;
    _eCore_update(core);
    _eCore_call_renew_expire_time(call, core);
    wake_transaction(core, tr, invite, 0);
    return call->c_id;
}

int eCore_call_build_ack(eCore_t* core, int did, core_message_t** out)
{
    *out = nullptr;
    if (did <= 0)
        return OSIP_BADPARAMETER;
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    if (find_dialog(core, did, &call, &d) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No call here? Build ack. did=%d", 255, did);
        return OSIP_NOTFOUND;
    }
    core_transaction_t* invite = _eCore_find_last_invite(call, d);
    if (!invite || !invite->orig_request) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No transaction for call?", lid_of(call->linedata));
        return OSIP_NOTFOUND;
    }
    if (!is_invite(invite)) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] ACK are only sent for invite transactions", lid_of(call->linedata));
        return OSIP_BADPARAMETER;
    }
    const char* proto = via_protocol(invite);
    // The ACK repeats the INVITE's number: build it at that number.
    const int saved = d->d_dialog->local_cseq;
    d->d_dialog->local_cseq = atoi(invite->orig_request->sip->cseq->number);
    int rc = _eCore_build_request_within_dialog(core, out, "ACK", d->d_dialog, proto ? proto : "UDP", &call->linedata);
    d->d_dialog->local_cseq = saved;
    if (rc != 0)
        return rc;
    osip_contact_t* contact = nullptr;
    if (osip_message_get_contact(invite->orig_request->sip, 0, &contact) >= 0 && contact) {
        osip_contact_t* copy = nullptr;
        if (osip_contact_clone(contact, &copy) == 0) {
            osip_list_special_free(&(*out)->sip->contacts, (void (*)(void*))osip_contact_free);
            osip_list_add(&(*out)->sip->contacts, copy, -1);
        }
    }
    copy_proxy_authorizations(*out, invite->orig_request, lid_of(call->linedata));
    copy_request_marks(*out, invite->orig_request);
    access_network_step(core, *out);
    return 0;
}

int eCore_call_send_ack(eCore_t* core, int did, core_message_t* ack)
{
    if (did <= 0) {
        core_message_free(ack);
        return OSIP_BADPARAMETER;
    }
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_call_dialog_find(core, did, &call, &d) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No call here? Send ack. did=%d", 255, did);
        core_message_free(ack);
        return OSIP_NOTFOUND;
    }
    if (!ack) {
        int rc = eCore_call_build_ack(core, did, &ack);
        if (rc != 0)
            return rc;
    }
    core_message_free(d->d_ack);
    d->d_ack = ack;
    return wake_transaction(core, nullptr, ack, 0);
}

int eCore_call_build_request(eCore_t* core, int did, const char* method, core_message_t** out)
{
    *out = nullptr;
    if (did <= 0 || !method || !*method)
        return OSIP_BADPARAMETER;
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    if (find_dialog(core, did, &call, &d) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No call here? Build req.jid=%d, method=%s", 255, did, method);
        return OSIP_NOTFOUND;
    }
    if (int rc = may_start(call, d, method); rc != 0)
        return rc;
    const char* proto = via_protocol(_eCore_find_last_invite(call, d));
    int rc = _eCore_build_request_within_dialog(core, out, method, d->d_dialog, proto, &call->linedata);
    if (rc != 0)
        return rc;
    if (call->linedata.server_type != 1 && call->linedata.server_type != 13)
        _eCore_add_authentication_information(core, *out, nullptr);
    access_network_step(core, *out);
    return 0;
}

int eCore_call_build_options(eCore_t* core, int did, core_message_t** out)
{
    return eCore_call_build_request(core, did, "OPTIONS", out);
}

int eCore_call_build_info(eCore_t* core, int did, core_message_t** out)
{
    return eCore_call_build_request(core, did, "INFO", out);
}

int eCore_call_build_update(eCore_t* core, int did, core_message_t** out)
{
    return eCore_call_build_request(core, did, "UPDATE", out);
}

int eCore_call_build_refer(eCore_t* core, int did, const char* refer_to, core_message_t** out)
{
    int rc = eCore_call_build_request(core, did, "REFER", out);
    if (rc == 0 && refer_to && *refer_to)
        osip_message_set_header((*out)->sip, "Refer-To", refer_to);
    return rc;
}

int eCore_call_build_notify(eCore_t* core, int did, int subscription_state, core_message_t** out)
{
    int rc = eCore_call_build_request(core, did, "NOTIFY", out);
    if (rc != 0)
        return rc;
    const char* state = subscription_state == 1   ? "pending;expires=180"
                        : subscription_state == 2 ? "active;expires=180"
                        : subscription_state == 3 ? "terminated;reason=noresource"
                                                  : nullptr;
    if (state)
        osip_message_set_header((*out)->sip, "Subscription-State", state);
    return 0;
}

int eCore_call_send_request(eCore_t* core, int did, core_message_t* msg)
{
    if (!msg)
        return OSIP_BADPARAMETER;
    if (did <= 0 || !core_msg_is_request(msg)) {
        core_message_free(msg);
        return OSIP_BADPARAMETER;
    }
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_call_dialog_find(core, did, &call, &d) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No call here? Send req. jid=%d", 255, did);
        core_message_free(msg);
        return OSIP_NOTFOUND;
    }
    if (may_start(call, d, msg->sip->sip_method) != 0) {
        core_message_free(msg);
        return OSIP_WRONG_STATE;
    }
    msg->linedata = call->linedata;
    core_transaction_t* tr = nullptr;
    int rc = _eCore_transaction_init(core, &tr, core_msg_is_method(msg, CORE_METHOD_INVITE) ? ICT : NICT, core->j_core, msg);
    if (rc != 0) {
        core_message_free(msg);
        return rc;
    }
    osip_list_add(&d->d_out_trs, tr, 0);
    tr->reserved2 = call;
    tr->reserved3 = d;
    return wake_transaction(core, tr, msg, 0);
}

int _eCore_answer_invite_123456xx(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d, int status,
                                  core_message_t** out, int send)
{
    if (out)
        *out = nullptr;
    core_transaction_t* tr = _eCore_find_last_inc_invite(call, d);
    if (!tr || !tr->orig_request) {
        sip_log(SIP_LOG_DLG, 3, "[%03d]  cannot find transaction to answer", lid_of(call->linedata));
        return OSIP_NOTFOUND;
    }
    if (status >= 200 && status < 300 && (!d || !d->d_dialog)) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] cannot answer this closed transaction", lid_of(call->linedata));
        return OSIP_WRONG_STATE;
    }
    if (tr->state == IST_COMPLETED || tr->state == IST_CONFIRMED || tr->state == IST_TERMINATED) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] transaction already answered", lid_of(call->linedata));
        return OSIP_WRONG_STATE;
    }
    core_message_t* answer = nullptr;
    int rc = _eCore_build_response_default(core, &answer, d ? d->d_dialog : nullptr, status, tr->orig_request);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 5, "[%03d] ERROR: Could not create response for invite", lid_of(call->linedata));
        return rc;
    }
    if (status > 100 && status < 300) {
        if ((rc = _eCore_complete_answer_that_establish_a_dialog(core, answer, tr->orig_request)) != 0) {
            core_message_free(answer);
            return rc;
        }
    } else if (tr->orig_request->linedata.server_type == 1) {
        for (int i = 0; i < osip_list_size(&tr->orig_request->sip->record_routes); ++i) {
            osip_record_route_t* copy = nullptr;
            if (osip_record_route_clone(static_cast<osip_record_route_t*>(
                                            osip_list_get(&tr->orig_request->sip->record_routes, i)),
                                        &copy) == 0)
                osip_list_add(&answer->sip->record_routes, copy, -1);
        }
    }
    if (!send) {
        *out = answer;
        return 0;
    }
    if (status >= 200 && status < 300 && d)
        keep_200ok(core, d, tr, answer);
    core_transaction_add_event(tr, CORE_SND_RESPONSE, answer);
    _eCore_wakeup(core);
    return 0;
}

int eCore_call_build_answer(eCore_t* core, int tid, int status, core_message_t** out)
{
    *out = nullptr;
    if (tid < 0 || status < 101 || status > 699)
        return OSIP_BADPARAMETER;
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    core_transaction_t* tr = nullptr;
    if (_eCore_call_transaction_find(core, tid, &call, &d, &tr) != 0 || !d) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No call here? Build answer. tid=%d, status=%d", 255, tid, status);
        return OSIP_NOTFOUND;
    }
    if (is_invite(tr))
        return _eCore_answer_invite_123456xx(core, call, d, status, out, 0);
    int rc = _eCore_build_response_default(core, out, d->d_dialog, status, tr->orig_request);
    if (rc == 0 && status > 100 && status < 300)
        rc = _eCore_complete_answer_that_establish_a_dialog(core, *out, tr->orig_request);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] ERROR: Could not create response for %s", lid_of(call->linedata),
                method_of(tr) ? method_of(tr) : "");
        core_message_free(*out);
        *out = nullptr;
        return rc;
    }
    access_network_step(core, *out);
    return 0;
}

int eCore_call_send_answer(eCore_t* core, int tid, int status, core_message_t* answer)
{
    if (tid < 0 || status < 101 || status > 699) {
        core_message_free(answer);
        return OSIP_BADPARAMETER;
    }
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    core_transaction_t* tr = nullptr;
    if (_eCore_call_transaction_find(core, tid, &call, &d, &tr) != 0 || !d || !tr->orig_request) {
        core_message_free(answer);
        return OSIP_NOTFOUND;
    }
    const bool invite = is_invite(tr);
    if (!answer) {
        if (invite && status >= 200 && status < 300) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] Wrong parameter?", lid_of(call->linedata));
            return OSIP_BADPARAMETER;
        }
        if (answered(tr)) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] transaction already answered", lid_of(call->linedata));
            return OSIP_WRONG_STATE;
        }
        return invite ? _eCore_answer_invite_123456xx(core, call, d, status, nullptr, 1) : OSIP_BADPARAMETER;
    }
    if (answered(tr)) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] transaction already answered", lid_of(call->linedata));
        core_message_free(answer);
        return OSIP_WRONG_STATE;
    }
    const bool ok = status >= 200 && status < 300;
    if (ok && (invite || strcmp(method_of(tr), "UPDATE") == 0))
        session_timer_step(core, d, tr->orig_request, answer);
    if (ok && invite)
        keep_200ok(core, d, tr, answer);
    core_transaction_add_event(tr, CORE_SND_RESPONSE, answer);
    _eCore_update(core);
    _eCore_wakeup(core);
    return 0;
}

int eCore_call_terminate2(eCore_t* core, int cid, int did, const char* reason)
{
    if (cid <= 0 && did <= 0)
        return OSIP_BADPARAMETER;
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    if (did > 0) {
        if (_eCore_call_dialog_find(core, did, &call, &d) != 0) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] No call here? Call terminate. cid=%d, did=%d", 255, cid, did);
            return OSIP_NOTFOUND;
        }
    } else if (_eCore_call_find(core, cid, &call) != 0) {
        return OSIP_NOTFOUND;
    }
    const int lid = lid_of(call->linedata);
    core_transaction_t* sent = _eCore_find_last_out_invite(call, d);
    core_message_t* last = sent ? sent->last_response : nullptr;
    const int code = core_msg_status(last);
    const bool has_state = d && d->d_dialog;
    if (!sent && has_state && d->d_200ok)
    {
        // Our 2xx waits for its ACK (it may not even have left yet): no BYE
        // before the ACK, which sends it, or before the 2xx is given up.
        d->d_bye_on_ack = true;
        return 0;
    }
    bool bye = has_state && (!sent || d->d_dialog->state == DIALOG_CONFIRMED);
    if (!bye && (!sent || !last || (code >= 200 && (code < 400 || code >= 500)))) {
        if (has_state) {
            bye = true;
        } else {
            sip_log(SIP_LOG_DLG, 3, "[%03d] No established dialog! cid=%d, did=%d", lid, call->c_id, did);
            if (!sent)
                return OSIP_WRONG_STATE;
            if (send_cancel(core, sent, nullptr, call, did) == 0)
                core_transaction_set_state(sent, ICT_TERMINATED);
            return OSIP_WRONG_STATE;
        }
    }
    if (!bye) {
        if (!d && sent->state == ICT_PRE_CALLING) {
            sip_log(SIP_LOG_CAL, 3, "[%03d] terminate a ICE_PRE_CALLING state call", lid);
            core_remove_transaction(core->j_core, sent);
            core_transaction_set_state(sent, ICT_TERMINATED);
            return 0;
        }
        int rc = send_cancel(core, sent, reason, call, did);
        return rc == 0 ? 1 : rc;
    }
    if (!sent) {
        core_transaction_t* inc = _eCore_find_last_inc_invite(call, d);
        if (inc && inc->last_response && core_msg_status(inc->last_response) < 200) {
            int rc = eCore_call_send_answer(core, inc->transactionid, 603, nullptr);
            osip_generic_param_t* tag = nullptr;
            if (osip_to_get_tag(inc->orig_request->sip->to, &tag) != 0 || !tag)
                return rc;
        }
    }
    if (!has_state) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] cannot terminate this call! cid=%d, did=%d", lid, call->c_id, did);
        return OSIP_WRONG_STATE;
    }
    const char* transport = _eCore_find_transport(call, d);
    if (!transport) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] Transport is NULL! cid=%d, did=%d", lid, call->c_id, did);
        return -1;
    }
    core_message_t* msg = nullptr;
    int rc = _eCore_generating_bye(core, &msg, d->d_dialog, &call->linedata, transport);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] cannot terminate this call! cid=%d, did=%d", lid, call->c_id, did);
        return rc;
    }
    if (reason && *reason && call->linedata.server_type != 1)
        osip_message_set_header(msg->sip, "Reason", reason);
    access_network_step(core, msg);
    if (sent)
        copy_request_marks(msg, sent->orig_request);
    _eCore_add_authentication_information(core, msg, nullptr);
    core_transaction_t* tr = nullptr;
    if ((rc = _eCore_transaction_init(core, &tr, NICT, core->j_core, msg)) != 0) {
        core_message_free(msg);
        return rc;
    }
    osip_list_add(&d->d_out_trs, tr, 0);
    tr->reserved2 = call;
    tr->reserved3 = d;
    int cancelled = 0;
    if (core->cb_get_option)
        core->cb_get_option(core, ECORE_OPT_CALL_INFO, call, &cancelled, nullptr);
    if (cancelled) {
        sip_log(SIP_LOG_DLG, 5, "[%03d] The call is ending , just put the nict tr in terminated instead of sending it out!",
                lid);
        core_remove_transaction(core->j_core, tr);
        core_transaction_set_state(tr, NICT_TERMINATED);
    } else if ((rc = wake_transaction(core, tr, msg, 0)) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] cannot initiate SIP transaction! cid=%d, did=%d", lid, call->c_id, did);
        return rc;
    }
    if (d->d_dialog->state != DIALOG_CLOSE) {
        d->d_dialog->state = DIALOG_CLOSE;
        _eCore_dialog_state_changed_cb(core, d);
    }
    d->d_refresher = -1;
    _eCore_update(core);
    return 0;
}

int eCore_call_terminate(eCore_t* core, int cid, int did)
{
    eCore_call_terminate2(core, cid, did, nullptr);
    return 0;
}

// ---- re-sending of unacknowledged 2xx

// The 2xx goes again T1 after it was sent, then at intervals doubling up to T2,
// until its ACK comes; 64*T1 after it was sent without one the call is ended
// with a BYE.
void _eCore_retransmit_lost200ok(eCore_t* core)
{
    const int64_t now = core_now_ms(core->j_core);
    for (eCore_call_t* call = eCore_calls(core); call; call = call->next) {
        if (call->c_id <= 0)
            continue;
        for (eCore_dialog_t* d = call->c_dialogs; d; d = d->next) {
            if (d->d_id <= 0 || !d->d_dialog || d->d_dialog->state == DIALOG_CLOSE || !d->d_200ok)
                continue;
            if (now >= d->d_200ok_give_up)
            {
                sip_log(SIP_LOG_DLG, 3, "[%03d] no ACK received during 20s: dropping call\n", lid_of(call->linedata));
                d->d_200ok_count = 0;
                core_message_free(d->d_200ok);
                d->d_200ok = nullptr;
                core_transaction_t* inc = _eCore_find_last_inc_invite(call, d);
                // A call the user agent ended already is not reported again.
                const bool ended = d->d_bye_on_ack;
                d->d_bye_on_ack = false;
                if (eCore_call_terminate2(core, call->c_id, d->d_id, nullptr) == 0 && !ended)
                {
                    eCore_event_t* ev = _eCore_event_init_for_call(core, ECORE_CALL_CLOSED, call, d, inc);
                    if (ev)
                        ev->reason_code = ECORE_REASON_NO_ACK;
                    _eCore_report_event(core, ev);
                }
                return; // the lists may have changed
            }
            if (now < d->d_200ok_time)
                continue;
            d->d_200ok_count++;
            int64_t interval = core_get_default_t1();
            for (int i = 0; i < d->d_200ok_count && interval < core_get_default_t2(); ++i)
                interval *= 2;
            d->d_200ok_time = now + std::min<int64_t>(interval, core_get_default_t2());
            core_message_t* copy = nullptr;
            if (core_message_clone(d->d_200ok, &copy) != 0)
                continue;
            eCore_deferred_send(core, copy, d->d_200ok_host, d->d_200ok_port);
            _eCore_wakeup(core);
        }
    }
}

// ---- retry after a failure answer

namespace {

// The request of `tr` sent again in a new transaction: after an answer it follows a
// redirection, the session interval or a challenge; without one (no answer came)
// only its CSeq and branch change and the user agent picks the next destination.
int retry_request(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d, core_transaction_t* tr, const char* cseq,
                  bool after_answer)
{
    if (!call || !tr || !tr->orig_request || (after_answer && !tr->last_response))
        return OSIP_BADPARAMETER;
    const int lid = lid_of(call->linedata);
    core_message_t* msg = nullptr;
    int rc = core_message_clone(tr->orig_request, &msg);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] could not clone msg for authentication", lid);
        return rc;
    }
    osip_via_t* via = nullptr;
    if (osip_message_get_via(msg->sip, 0, &via) < 0 || !via || !msg->sip->cseq || !msg->sip->cseq->number) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] missing via or cseq header", lid);
        core_message_free(msg);
        return OSIP_SYNTAXERROR;
    }
    const core_message_t* answer = tr->last_response;
    const int code = after_answer ? core_msg_status(answer) : 0;
    if (code >= 300 && code < 400) {
        // Follow the first Contact whose transport matches our Via (none counts as UDP).
        osip_contact_t* target = nullptr;
        for (int i = 0; i < osip_list_size(&answer->sip->contacts) && !target; ++i) {
            auto* c = static_cast<osip_contact_t*>(osip_list_get(&answer->sip->contacts, i));
            if (!c->url)
                continue;
            osip_uri_param_t* t = nullptr;
            osip_uri_uparam_get_byname(c->url, const_cast<char*>("transport"), &t);
            const char* proto = t && t->gvalue ? t->gvalue : "udp";
            if (via->protocol && strcasecmp(proto, via->protocol) == 0)
                target = c;
        }
        if (!target) {
            osip_message_get_contact(answer->sip, 0, &target);
            if (target && target->url)
                sip_log(SIP_LOG_DLG, 4, "[%03d] use first contact and dont't check transport", lid);
        }
        if (!target || !target->url) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] contact header", lid);
            core_message_free(msg);
            return OSIP_SYNTAXERROR;
        }
        osip_uri_param_t* maddr = nullptr;
        osip_uri_uparam_get_byname(target->url, const_cast<char*>("maddr"), &maddr);
        osip_generic_param_t* totag = nullptr;
        if (msg->sip->req_uri && msg->sip->req_uri->host && target->url->host &&
            strcmp(msg->sip->req_uri->host, target->url->host) == 0 && maddr && maddr->gvalue &&
            (osip_to_get_tag(msg->sip->to, &totag) != 0 || !totag) && osip_list_size(&msg->sip->routes) > 0) {
            osip_route_free(static_cast<osip_route_t*>(osip_list_get(&msg->sip->routes, 0)));
            osip_list_remove(&msg->sip->routes, 0);
        }
        osip_uri_t* uri = nullptr;
        osip_to_t* to = nullptr;
        if (osip_uri_clone(target->url, &uri) == 0 && osip_contact_clone(target, &to) == 0) {
            osip_uri_free(msg->sip->req_uri);
            msg->sip->req_uri = uri;
            osip_to_free(msg->sip->to);
            msg->sip->to = to;
        } else {
            osip_uri_free(uri);
        }
        osip_header_t* div = nullptr;
        for (int pos = 0, k = 0; (pos = osip_message_header_get_byname(answer->sip, "diversion", pos, &div)) >= 0 && div;
             ++pos) {
            osip_header_t* copy = nullptr;
            if (osip_header_clone(div, &copy) == 0)
                osip_list_add(&msg->sip->headers, copy, k++);
        }
    }
    osip_list_special_free(&msg->sip->authorizations, (void (*)(void*))osip_authorization_free);
    osip_list_special_free(&msg->sip->proxy_authorizations, (void (*)(void*))osip_proxy_authorization_free);
    char number[16];
    snprintf(number, sizeof number, "%i", (cseq ? atoi(cseq) : atoi(msg->sip->cseq->number)) + 1);
    osip_free(msg->sip->cseq->number);
    msg->sip->cseq->number = osip_strdup(number);
    if (d && d->d_dialog)
        d->d_dialog->local_cseq++;
    if ((rc = _eCore_update_top_via(msg)) != 0) {
        core_message_free(msg);
        return rc;
    }
    if (code == 422) {
        osip_header_t* se = header_of(msg, "session-expires", "x");
        osip_header_t* min = header_of(answer, "min-se");
        if (!se || !se->hvalue || !min || !min->hvalue || atoi(min->hvalue) <= 0) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] missing Min-SE or Session-Expires in dialog", lid);
            core_message_free(msg);
            return OSIP_SYNTAXERROR;
        }
        const char* params = strchr(se->hvalue, ';');
        std::string value = std::to_string(atoi(min->hvalue)) + (params ? params : "");
        osip_free(se->hvalue);
        se->hvalue = osip_strdup(value.c_str());
        osip_header_t* own = header_of(msg, "min-se");
        if (own) {
            osip_free(own->hvalue);
            own->hvalue = osip_strdup(std::to_string(atoi(min->hvalue)).c_str());
        } else {
            osip_message_set_header(msg->sip, "Min-SE", std::to_string(atoi(min->hvalue)).c_str());
        }
    }
    if (after_answer)
        _eCore_add_authentication_information(core, msg, code == 401 || code == 407 ? tr->last_response : nullptr);
    core_message_force_update(msg);
    const bool keep = code == 401 || code == 407 || ((code == 500 || code == 503) && tr->send_failed);
    bool copied = false;
    core_transaction_t* fresh = _eCore_transaction_for_retry(core, is_invite(tr) ? ICT : NICT, msg, tr, keep, &rc, &copied);
    if (!fresh)
        return rc;
    if (tr == call->c_out_tr) {
        _eCore_retire_transaction(core, tr);
        call->c_out_tr = fresh;
        if (d) { // an early dialog of the failed INVITE goes with it
            _eCore_call_remove_dialog_reference_in_call(call, d);
            _eCore_call_unlink_dialog(call, d);
            _eCore_dialog_free(core, d);
            d = nullptr;
        }
    } else if (d) {
        osip_list_add(&d->d_out_trs, fresh, 0);
    } else {
        _eCore_keep_transaction(core, fresh);
    }
    fresh->reserved2 = call;
    fresh->reserved3 = d;
    _eCore_update(core);
    return wake_transaction(core, fresh, msg, copied ? 1 : 0);
}

} // namespace

int _eCore_call_retry_request_ex(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d, core_transaction_t* tr,
                                 const char* cseq)
{
    return retry_request(core, call, d, tr, cseq, true);
}

int _eCore_call_retry_request(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d, core_transaction_t* tr)
{
    return _eCore_call_retry_request_ex(core, call, d, tr, nullptr);
}

int eCore_call_retry_no_response_request(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d, core_transaction_t* tr,
                                         const char* cseq)
{
    return retry_request(core, call, d, tr, cseq, false);
}

// ---- automatic actions of calls (user agent thread, lock held)

void _eCore_calls_automatic_action(eCore_t* core)
{
    _eCore_retransmit_lost200ok(core);
    const long now = eCore_now_s(core);
    auto finished_recent = [&](const core_transaction_t* tr) {
        const bool done = tr->state == ICT_COMPLETED || tr->state == ICT_TERMINATED || tr->state == NICT_COMPLETED ||
                          tr->state == NICT_TERMINATED;
        return done && now - tr->birth_time < 120 && tr->orig_request && tr->last_response;
    };
    for (eCore_call_t* call = eCore_calls(core); call; call = call->next) {
        if (call->c_id <= 0)
            continue;
        const int lid = lid_of(call->linedata);
        core_transaction_t* out = call->c_out_tr;
        if ((!call->c_dialogs || !call->c_dialogs->d_dialog) && out && finished_recent(out) && !out->auto_retried) {
            const int code = core_msg_status(out->last_response);
            if ((code == 401 || code == 407 || code == 422) && call->c_retry < 4) {
                out->auto_retried = 1;
                if (_eCore_call_retry_request(core, call, nullptr, out) != 0)
                    sip_log(SIP_LOG_DLG, 3,
                            code == 422 ? "[%03d] could not clone msg for updating Session-Expires\n"
                                        : "[%03d] could not clone msg for authentication\n",
                            lid);
                call->c_retry++;
                return; // the call's lists changed
            }
            if (code >= 300 && code < 400) {
                out->auto_retried = 1;
                if (_eCore_call_retry_request(core, call, nullptr, out) != 0)
                    sip_log(SIP_LOG_DLG, 3, "[%03d] could not clone msg for redirection\n", lid);
                return;
            }
        }
        for (eCore_dialog_t* d = call->c_dialogs; d; d = d->next) {
            if (!d->d_dialog)
                continue;
            const int n = osip_list_size(&d->d_out_trs);
            for (int i = 0; i <= n; ++i) {
                core_transaction_t* tr = i < n ? static_cast<core_transaction_t*>(osip_list_get(&d->d_out_trs, i))
                                               : call->c_out_tr;
                if (tr && !tr->auto_retried && finished_recent(tr)) {
                    const int code = core_msg_status(tr->last_response);
                    if ((code == 401 || code == 407 || code == 422) && d->d_retry < 4) {
                        tr->auto_retried = 1;
                        _eCore_call_retry_request(core, call, d, tr);
                        d->d_retry++;
                        return;
                    }
                    if (code >= 300 && code < 400) {
                        tr->auto_retried = 1;
                        _eCore_call_retry_request(core, call, d, tr);
                        return;
                    }
                    if (code == 491 && is_invite(tr) && tr->reinvite_pending) {
                        if (core_now_ms(core->j_core) > tr->reinvite_time) {
                            sip_log(SIP_LOG_DLG, 4, "[%03d] auto refresh INVITE for 491 response \n", lid);
                            int dl = d->linedata.lid;
                            if (core->cb_get_option)
                                core->cb_get_option(core, ECORE_OPT_AUTO_REINVITE, &dl, &call->c_id, nullptr);
                            tr->auto_retried = 1;
                        }
                        continue;
                    }
                }
                // The session timer (RFC 4028).
                const long end = d->d_session_timer_start + d->d_session_timer_length;
                if (d->d_refresher == 1 && d->d_session_timer_length > 0 && end <= now) {
                    _eCore_report_call_event(core, ECORE_CALL_SESSION_TIMER_FAILURE, call, d, tr);
                    d->d_session_timer_start = now;
                } else if (d->d_refresher == 0 && d->d_session_timer_length > 0 && now <= end &&
                           end - now < d->d_session_timer_length / 2) {
                    _eCore_report_call_event(core, ECORE_CALL_SESSION_TIMER_UPDATE, call, d, nullptr);
                    d->d_session_timer_start = now;
                }
            }
        }
    }
}

int64_t _eCore_calls_action_due_ms(eCore_t* core)
{
    int64_t due = INT64_MAX;
    for (eCore_call_t* call = eCore_calls(core); call; call = call->next)
    {
        if (call->c_id <= 0)
            continue;
        for (eCore_dialog_t* d = call->c_dialogs; d; d = d->next)
        {
            if (!d->d_dialog)
                continue;
            // A 2xx waiting for its ACK: its next re-sending, or the end of the call.
            if (d->d_200ok && d->d_id > 0 && d->d_dialog->state != DIALOG_CLOSE)
                due = std::min({due, d->d_200ok_time, d->d_200ok_give_up});
            const int n = osip_list_size(&d->d_out_trs);
            for (int i = 0; i <= n; ++i)
            {
                core_transaction_t* tr =
                    i < n ? static_cast<core_transaction_t*>(osip_list_get(&d->d_out_trs, i))
                          : call->c_out_tr;
                if (tr && !tr->auto_retried && tr->reinvite_pending && is_invite(tr))
                    due = std::min(due, tr->reinvite_time + 1);
            }
            if (d->d_session_timer_length <= 0)
                continue;
            const long end = d->d_session_timer_start + d->d_session_timer_length;
            if (d->d_refresher == 1)
                due = std::min(due, int64_t(end) * 1000);
            else if (d->d_refresher == 0 && end >= eCore_now_s(core))
                due = std::min(due, (int64_t(end) - d->d_session_timer_length / 2 + 1) * 1000);
        }
    }
    return due;
}

// ---- PRACK (RFC 3262)

namespace {

// The call, its dialog and the INVITE client transaction a PRACK acknowledges a response of.
int prack_target(eCore_t* core, int tid, eCore_call_t** call, eCore_dialog_t** d, core_transaction_t** tr)
{
    if (_eCore_call_transaction_find(core, tid, call, d, tr) != 0 || !*d || !(*d)->d_dialog || !(*tr)->orig_request) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No call here or no transaction for call. tid=%d", 255, tid);
        return OSIP_NOTFOUND;
    }
    if (!is_invite(*tr))
        return OSIP_BADPARAMETER;
    return (*tr)->state == ICT_PROCEEDING ? 0 : OSIP_WRONG_STATE;
}

} // namespace

int eCore_call_build_prack(eCore_t* core, int tid, core_message_t** out)
{
    *out = nullptr;
    if (tid < 0)
        return OSIP_BADPARAMETER;
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    core_transaction_t* tr = nullptr;
    if (int rc = prack_target(core, tid, &call, &d, &tr); rc != 0)
        return rc;
    const osip_message_t* invite = tr->orig_request->sip;
    if (!invite->cseq || !invite->cseq->number || !invite->cseq->method)
        return OSIP_SYNTAXERROR;
    osip_header_t* rseq = nullptr;
    if (!tr->last_response || osip_message_header_get_byname(tr->last_response->sip, "rseq", 0, &rseq) < 0 || !rseq ||
        !rseq->hvalue)
        return OSIP_BADPARAMETER;
    const char* proto = via_protocol(tr);
    int rc = _eCore_build_request_within_dialog(core, out, "PRACK", d->d_dialog, proto ? proto : "UDP", &call->linedata);
    if (rc != 0)
        return rc;
    const long value = atol(rseq->hvalue);
    if (value == 0 || value <= tr->last_rseq) {
        // A repeated reliable response: the PRACK takes the number after the response's.
        char number[16];
        snprintf(number, sizeof number, "%i", atoi(tr->last_response->sip->cseq->number) + 1);
        osip_free((*out)->sip->cseq->number);
        (*out)->sip->cseq->number = osip_strdup(number);
    }
    tr->last_rseq = value;
    char rack[128];
    snprintf(rack, sizeof rack, "%s %s %s", rseq->hvalue, invite->cseq->number, invite->cseq->method);
    osip_message_set_header((*out)->sip, "RAck", rack);
    access_network_step(core, *out);
    return 0;
}

int eCore_call_send_prack(eCore_t* core, int tid, core_message_t* prack)
{
    if (tid < 0 || !prack) {
        core_message_free(prack);
        return OSIP_BADPARAMETER;
    }
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    core_transaction_t* tr = nullptr;
    if (int rc = prack_target(core, tid, &call, &d, &tr); rc != 0) {
        core_message_free(prack);
        return rc;
    }
    core_transaction_t* fresh = nullptr;
    int rc = _eCore_transaction_init(core, &fresh, NICT, core->j_core, prack);
    if (rc != 0) {
        core_message_free(prack);
        return rc;
    }
    d->d_prack_count++;
    osip_list_add(&d->d_out_trs, fresh, 0);
    fresh->reserved2 = call;
    fresh->reserved3 = d;
    return wake_transaction(core, fresh, prack, 0);
}

// ---- Replaces (RFC 3891)

int eCore_call_get_referto(eCore_t* core, int did, char* buf, int size)
{
    if (did <= 0 || !buf || size <= 0)
        return OSIP_BADPARAMETER;
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    if (find_dialog(core, did, &call, &d) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No call here? Get referto. did=%d", 255, did);
        return OSIP_NOTFOUND;
    }
    core_transaction_t* invite = _eCore_find_last_invite(call, d);
    if (!invite || !invite->orig_request) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No transaction for call? did=%d", lid_of(call->linedata), did);
        return OSIP_NOTFOUND;
    }
    const core_dialog_t* s = d->d_dialog;
    osip_uri_t* uri = nullptr;
    if (!s->remote_uri || !s->remote_uri->url || osip_uri_clone(s->remote_uri->url, &uri) != 0)
        return OSIP_NOMEM;
    const std::string replaces = std::string(s->call_id ? s->call_id : "") + ";to-tag=" +
                                 (s->remote_tag ? s->remote_tag : "") + ";from-tag=" + (s->local_tag ? s->local_tag : "");
    char* escaped = __osip_uri_escape_header_param(const_cast<char*>(replaces.c_str()));
    osip_uri_uheader_add(uri, osip_strdup("Replaces"), escaped ? escaped : osip_strdup(replaces.c_str()));
    char* text = nullptr;
    int rc = osip_uri_to_str(uri, &text);
    osip_uri_free(uri);
    if (rc != 0 || !text)
        return rc != 0 ? rc : OSIP_NOMEM;
    snprintf(buf, size_t(size), "%s", text);
    osip_free(text);
    return 0;
}

int eCore_call_find_by_replaces(eCore_t* core, const char* replaces)
{
    if (!replaces)
        return OSIP_SYNTAXERROR;
    const std::string v = replaces;
    const size_t to = v.find("to-tag="), from = v.find("from-tag=");
    if (to == std::string::npos || from == std::string::npos)
        return OSIP_SYNTAXERROR;
    auto until_semicolon = [&](size_t at) { return v.substr(at, v.find(';', at) == std::string::npos ? std::string::npos : v.find(';', at) - at); };
    const std::string call_id = v.substr(0, v.find(';'));
    const std::string to_tag = until_semicolon(to + 7);
    const std::string from_tag = until_semicolon(from + 9);
    const bool early_only = v.find("early-only") != std::string::npos;
    for (eCore_call_t* call = eCore_calls(core); call; call = call->next)
        for (eCore_dialog_t* d = call->c_dialogs; d; d = d->next) {
            const core_dialog_t* s = d->d_dialog;
            if (!s || !s->call_id || call_id != s->call_id || !s->local_tag || !s->remote_tag)
                continue;
            const bool match = (to_tag == s->remote_tag && from_tag == s->local_tag) ||
                               (to_tag == s->local_tag && from_tag == s->remote_tag);
            if (!match)
                continue;
            if (early_only && s->state == DIALOG_CONFIRMED)
                return OSIP_WRONG_STATE;
            return call->c_id;
        }
    return OSIP_NOTFOUND;
}
