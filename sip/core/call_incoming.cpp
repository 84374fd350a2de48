// Calls on the incoming path: transaction results of INVITE sessions become
// dialogs and events, and requests that start, change or end a call are
// matched to their dialog and answered where the core answers on its own.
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

eCore_t* instance_of(core_transaction_t* tr) { return static_cast<eCore_t*>(tr->your_instance); }
eCore_call_t* call_of(core_transaction_t* tr) { return static_cast<eCore_call_t*>(tr->reserved2); }
eCore_dialog_t* dialog_of(core_transaction_t* tr) { return static_cast<eCore_dialog_t*>(tr->reserved3); }
int lid_of(const linedata_t& ld) { return ld.lid >= 0 ? ld.lid : 255; }

const char* to_tag(const core_message_t* msg)
{
    osip_generic_param_t* tag = nullptr;
    if (!msg || !msg->sip->to || osip_to_get_tag(msg->sip->to, &tag) != 0 || !tag)
        return nullptr;
    return tag->gvalue;
}

const char* from_tag(const core_message_t* msg)
{
    osip_generic_param_t* tag = nullptr;
    if (!msg || !msg->sip->from || osip_from_get_tag(msg->sip->from, &tag) != 0 || !tag)
        return nullptr;
    return tag->gvalue;
}

const char* top_branch(const core_message_t* msg)
{
    osip_via_t* via = nullptr;
    if (!msg || osip_message_get_via(msg->sip, 0, &via) < 0 || !via)
        return nullptr;
    osip_generic_param_t* br = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("branch"), &br);
    return br ? br->gvalue : nullptr;
}

bool same(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

int cseq_number(const core_message_t* msg)
{
    return msg && msg->sip->cseq && msg->sip->cseq->number ? atoi(msg->sip->cseq->number) : 0;
}

bool is_method(const core_transaction_t* tr, const char* method)
{
    const char* m = tr && tr->orig_request ? core_msg_cseq_method(tr->orig_request) : nullptr;
    return m && strcmp(m, method) == 0;
}

void set_dialog_state(eCore_t* core, eCore_dialog_t* d, int state)
{
    if (!d->d_dialog || int(d->d_dialog->state) == state)
        return;
    d->d_dialog->state = static_cast<state_t>(state);
    _eCore_dialog_state_changed_cb(core, d);
}

// A provisional or final answer from another fork: new dialog state, same record,
// id and local sequence number.
void replace_dialog_state(eCore_t* core, eCore_dialog_t* d, core_message_t* msg, const char* done_log, int level)
{
    const int cseq = d->d_dialog->local_cseq;
    const int old_state = d->d_dialog->state;
    osip_dialog_free(d->d_dialog);
    d->d_dialog = nullptr;
    if (osip_dialog_init_as_uac(&d->d_dialog, msg->sip) != 0 || !d->d_dialog) {
        d->d_dialog = nullptr;
        sip_log(SIP_LOG_DLG, 3, "[%03d] Cannot replace the dialog.\r\n", lid_of(msg->linedata));
        return;
    }
    osip_dialog_set_instance(d->d_dialog, d);
    if (int(d->d_dialog->state) != old_state)
        _eCore_dialog_state_changed_cb(core, d);
    d->d_dialog->local_cseq = cseq;
    sip_log(SIP_LOG_DLG, level, done_log, lid_of(msg->linedata));
}

void route_set_as_uac(eCore_t* core, eCore_dialog_t* d, core_message_t* msg)
{
    const int before = d->d_dialog->state;
    osip_dialog_update_route_set_as_uac(d->d_dialog, msg->sip);
    if (int(d->d_dialog->state) != before)
        _eCore_dialog_state_changed_cb(core, d);
}

// A new dialog of the call from a response; nullptr (logged) when it cannot be made.
eCore_dialog_t* new_uac_dialog(eCore_t* core, eCore_call_t* call, core_transaction_t* tr, core_message_t* msg)
{
    eCore_dialog_t* d = nullptr;
    if (_eCore_dialog_init_as_uac(core, &d, msg, 1) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] cannot establish a dialog\n", lid_of(msg->linedata));
        return nullptr;
    }
    d->next = call->c_dialogs;
    if (call->c_dialogs)
        call->c_dialogs->parent = d;
    call->c_dialogs = d;
    tr->reserved3 = d;
    _eCore_update(core);
    return d;
}

// RFC 4028: the interval and the refresher the answer chose.
void apply_session_timer(eCore_t* core, eCore_dialog_t* d, core_transaction_t* tr, core_message_t* msg)
{
    osip_header_t* asked = nullptr;
    if (osip_message_header_get_byname(tr->orig_request->sip, "session-expires", 0, &asked) < 0)
        osip_message_header_get_byname(tr->orig_request->sip, "x", 0, &asked);
    osip_header_t* got = nullptr;
    if (osip_message_header_get_byname(msg->sip, "session-expires", 0, &got) < 0)
        osip_message_header_get_byname(msg->sip, "x", 0, &got);
    if (!asked || !got || !got->hvalue)
        return;
    osip_content_disposition_t* value = nullptr; // a value with generic parameters
    if (osip_content_disposition_init(&value) != 0)
        return;
    if (osip_content_disposition_parse(value, got->hvalue) == 0 && value->element) {
        osip_generic_param_t* refresher = nullptr;
        osip_generic_param_get_byname(&value->gen_params, const_cast<char*>("refresher"), &refresher);
        d->d_refresher = refresher && refresher->gvalue && strcasecmp(refresher->gvalue, "uac") != 0 ? 1 : 0;
        d->d_session_timer_start = eCore_now_s(core);
        d->d_session_timer_length = std::max(90, atoi(value->element));
    }
    osip_content_disposition_free(value);
}

} // namespace

// ---- INVITE client transactions

void _eCore_dialog_take_1xx(eCore_t* core, eCore_dialog_t* d, core_message_t* msg)
{
    const char* tag = to_tag(msg);
    const char* remote = d->d_dialog->remote_tag;
    if (remote && same(remote, tag)) {
        route_set_as_uac(core, d, msg);
    } else if (remote || !tag) {
        replace_dialog_state(core, d, msg, "[%03d] The dialog has been replaced with the new one from 1xx.\r\n", 3);
    } else {
        route_set_as_uac(core, d, msg);
        osip_dialog_update_tag_as_uac(d->d_dialog, msg->sip);
    }
}

void _eCore_call_ict_1xx(core_transaction_t* tr, core_message_t* msg)
{
    eCore_t* core = instance_of(tr);
    eCore_call_t* call = call_of(tr);
    msg->linedata = tr->linedata;
    const int code = core_msg_status(msg);
    if (code == 100) {
        _eCore_report_call_event(core, ECORE_CALL_PROCEEDING, call, dialog_of(tr), tr);
        return;
    }
    eCore_dialog_t* d = dialog_of(tr);
    if (d && d->d_dialog) {
        _eCore_dialog_take_1xx(core, d, msg);
    } else if (!d && call) {
        d = new_uac_dialog(core, call, tr, msg);
        if (!d)
            return;
    }
    if (d)
        _eCore_report_call_event(core, code < 180 ? ECORE_CALL_PROCEEDING : ECORE_CALL_RINGING, call, d, tr);
    _eCore_call_renew_expire_time(call, core);
}

void _eCore_call_ict_2xx(core_transaction_t* tr, core_message_t* msg)
{
    eCore_t* core = instance_of(tr);
    eCore_call_t* call = call_of(tr);
    eCore_dialog_t* d = dialog_of(tr);
    msg->linedata = tr->linedata;
    if (d)
        d->d_retry = 0;
    if (!call)
        return;
    call->c_retry = 0;
    msg->linedata = call->linedata;
    if (d) {
        if (!d->d_dialog)
            return;
        const char* tag = to_tag(msg);
        const char* remote = d->d_dialog->remote_tag;
        if ((!tag) != (!remote) || (tag && remote && strcmp(tag, remote) != 0)) {
            d->d_prack_count = 0;
            replace_dialog_state(core, d, msg, "[%03d] The dialog has been replaced with the new one from 200ok.\r\n", 4);
            if (!d->d_dialog)
                return;
        } else {
            route_set_as_uac(core, d, msg);
            if (!remote)
                osip_dialog_update_tag_as_uac(d->d_dialog, msg->sip);
        }
        set_dialog_state(core, d, DIALOG_CONFIRMED);
    } else {
        d = new_uac_dialog(core, call, tr, msg);
        if (!d)
            return;
        d->d_dialog->state = DIALOG_CONFIRMED;
    }
    apply_session_timer(core, d, tr, msg);
    _eCore_report_call_event(core, ECORE_CALL_ANSWERED, call, d, tr);
}

namespace {

// An early dialog ends with a final failure (received or sent).
void close_early_dialog(eCore_t* core, eCore_dialog_t* d)
{
    if (!d || !d->d_dialog || d->d_dialog->state != DIALOG_EARLY)
        return;
    d->d_dialog->state = DIALOG_CLOSE;
    _eCore_dialog_state_changed_cb(core, d);
    osip_dialog_free(d->d_dialog);
    d->d_dialog = nullptr;
    _eCore_update(core);
}

} // namespace

void _eCore_call_ict_3456(core_transaction_t* tr, core_message_t* msg, int row)
{
    eCore_t* core = instance_of(tr);
    msg->linedata = tr->linedata;
    _eCore_report_call_event(core, ECORE_CALL_REDIRECTED + row, call_of(tr), dialog_of(tr), tr);
    close_early_dialog(core, dialog_of(tr));
}

void _eCore_call_ict_timeout(core_transaction_t* tr)
{
    _eCore_report_call_event(instance_of(tr), ECORE_CALL_TIMEOUT, call_of(tr), dialog_of(tr), tr);
}

// ---- INVITE server transactions

void _eCore_call_ist_3456_sent(core_transaction_t* tr)
{
    eCore_dialog_t* d = dialog_of(tr);
    if (!d)
        return;
    eCore_t* core = instance_of(tr);
    close_early_dialog(core, d);
    eCore_call_t* call = call_of(tr);
    if (call && call->c_inc_tr == tr)
        _eCore_report_call_event(core, ECORE_CALL_CLOSED, call, d, tr);
}

// ---- requests and answers of a call outside INVITE (called by the non-INVITE callbacks)

bool _eCore_call_nict_1xx(core_transaction_t* tr, core_message_t*)
{
    if (!call_of(tr))
        return false;
    if (is_method(tr, "OPTIONS"))
        _eCore_report_call_event(instance_of(tr), ECORE_CALL_MESSAGE_PROCEEDING, call_of(tr), dialog_of(tr), tr);
    return true;
}

bool _eCore_call_nict_2xx(core_transaction_t* tr, core_message_t* msg)
{
    eCore_call_t* call = call_of(tr);
    if (!call)
        return false;
    eCore_t* core = instance_of(tr);
    eCore_dialog_t* d = dialog_of(tr);
    if (d)
        d->d_retry = 0;
    call->c_retry = 0;
    if (is_method(tr, "UPDATE") && d && d->d_dialog) {
        apply_session_timer(core, d, tr, msg);
        if (msg->linedata.server_type == 1)
            osip_dialog_update_route_set_as_uac(d->d_dialog, msg->sip);
    }
    _eCore_report_call_event(core, ECORE_CALL_MESSAGE_ANSWERED, call, d, tr);
    return true;
}

bool _eCore_call_nict_3456(core_transaction_t* tr, int row)
{
    if (!call_of(tr))
        return false;
    _eCore_report_call_event(instance_of(tr), ECORE_CALL_MESSAGE_REDIRECTED + row, call_of(tr), dialog_of(tr), tr);
    return true;
}

bool _eCore_call_nict_no_answer(core_transaction_t* tr)
{
    if (!call_of(tr))
        return false;
    if (!tr->last_response)
        _eCore_report_call_event(instance_of(tr), ECORE_CALL_MESSAGE_REQUESTFAILURE, call_of(tr), dialog_of(tr), tr);
    return true;
}

bool _eCore_call_nist_request(core_transaction_t* tr, core_message_t*)
{
    eCore_call_t* call = call_of(tr);
    if (!call)
        return false;
    // A BYE is reported when it is matched to its dialog.
    if (!is_method(tr, "BYE"))
        _eCore_report_call_event(instance_of(tr), ECORE_CALL_MESSAGE_NEW, call, dialog_of(tr), tr);
    return true;
}

void _eCore_call_cancelled(core_transaction_t* tr)
{
    if (call_of(tr) && dialog_of(tr))
        _eCore_report_call_event(instance_of(tr), ECORE_CALL_CANCELLED, call_of(tr), dialog_of(tr), tr);
}

void _eCore_call_transport_error(core_transaction_t* tr)
{
    _eCore_report_call_event(instance_of(tr), ECORE_CALL_REQUESTFAILURE, call_of(tr), dialog_of(tr), tr);
}

// ---- requests without a transaction

namespace {

void keep(eCore_t* core, core_transaction_t* tr) { _eCore_keep_transaction(core, tr); }

// Frees a transaction (and the request it took) without an answer.
void drop(core_transaction_t* tr)
{
    _eCore_delete_reserved(tr);
    core_transaction_free(tr);
}

void add_head(core_list_t* list, core_transaction_t* tr) { osip_list_add(list, tr, 0); }

void attach(core_transaction_t* tr, eCore_call_t* call, eCore_dialog_t* d)
{
    tr->reserved2 = call;
    tr->reserved3 = d;
}

bool finished_ist(const core_transaction_t* tr)
{
    return !tr || tr->state == IST_COMPLETED || tr->state == IST_CONFIRMED || tr->state == IST_TERMINATED;
}

bool has_bye(eCore_call_t* call, eCore_dialog_t* d)
{
    return _eCore_find_last_inc_transaction(call, d, "BYE") || _eCore_find_last_out_transaction(call, d, "BYE");
}

// The call dialog a request belongs to (RFC 3261 12.2.2).
bool find_dialog(eCore_t* core, core_message_t* msg, eCore_call_t** call, eCore_dialog_t** dialog)
{
    for (eCore_call_t* c = eCore_calls(core); c; c = c->next)
        for (eCore_dialog_t* d = c->c_dialogs; d; d = d->next)
            if (d->d_dialog && core_dialog_match_as_uas(d->d_dialog, msg) == 0) {
                *call = c;
                *dialog = d;
                return true;
            }
    return false;
}

void set_zero_length(core_message_t* msg)
{
    if (!msg->sip->content_length)
        osip_message_set_content_length(msg->sip, "0");
}

void handle_cancel(eCore_t* core, core_transaction_t* tr, core_message_t* msg)
{
    eCore_call_t* call = nullptr;
    eCore_dialog_t* dialog = nullptr;
    core_transaction_t* invite = nullptr;
    for (eCore_call_t* c = eCore_calls(core); c && !invite; c = c->next) {
        if (c->c_inc_tr && _cancel_match_invite(c->c_inc_tr, msg) == 0) {
            call = c;
            dialog = c->c_dialogs;
            invite = c->c_inc_tr;
            break;
        }
        for (eCore_dialog_t* d = c->c_dialogs; d && !invite; d = d->next)
            for (int i = 0; i < osip_list_size(&d->d_inc_trs); ++i) {
                auto* t = static_cast<core_transaction_t*>(osip_list_get(&d->d_inc_trs, i));
                if (is_method(t, "INVITE") && _cancel_match_invite(t, msg) == 0) {
                    call = c;
                    dialog = d;
                    invite = t;
                    break;
                }
            }
    }
    if (!invite) {
        _eCore_send_default_answer(core, nullptr, tr, 481, nullptr);
        keep(core, tr);
        _eCore_wakeup(core);
        return;
    }
    // A CANCEL takes the INVITE's path (RFC 3261 9.1): from another host it
    // is a stranger's, who saw the INVITE go by.
    if (invite->orig_request && invite->orig_request->src_host[0] &&
        strcasecmp(invite->orig_request->src_host, msg->src_host) != 0)
    {
        sip_log(SIP_LOG_DLG, 5, "[%03d] CANCEL from %s:%d, not from where its INVITE came: discarded\n",
                lid_of(call->linedata), msg->src_host, msg->src_port);
        drop(tr);
        return;
    }
    msg->linedata = call->linedata;
    tr->linedata = call->linedata;
    core_dialog_t* state = dialog ? dialog->d_dialog : nullptr;
    auto file = [&] {
        if (dialog)
            add_head(&dialog->d_inc_trs, tr);
        else
            keep(core, tr);
    };
    if (!finished_ist(invite)) {
        _eCore_send_default_answer(core, state, tr, 200, nullptr);
        file();
        attach(tr, call, dialog);
        tr->no_event = 0; // answered here, yet reported
        _eCore_send_default_answer(core, state, invite, 487, nullptr);
        core_nist_execute(core->j_core);
        // With a dialog the CANCEL's own callback has reported it; say it once.
        if (!dialog)
            _eCore_report_call_event(core, ECORE_CALL_CANCELLED, call, dialog, tr);
    } else {
        _eCore_send_default_answer(core, state, tr, 481, nullptr);
        file();
        _eCore_wakeup(core);
        _eCore_report_call_event(core, ECORE_CALL_CANCELLED, call, dialog, tr);
    }
}

void handle_ack(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d, core_message_t* msg)
{
    core_transaction_t* invite = _eCore_find_last_inc_invite(call, d);
    if (!invite) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] failed to find the matching transaction for this ACK\n", lid_of(msg->linedata));
        core_message_free(msg);
        return;
    }
    eCore_event_t* ev = _eCore_event_init_for_call(core, ECORE_CALL_ACK, call, d, invite);
    if (!ev) {
        core_message_free(msg);
        return;
    }
    core_message_free(ev->ack);
    ev->ack = msg; // the ACK that arrived
    int repeat = 0;
    if (core->cb_get_option) {
        osip_via_t* via = nullptr;
        osip_message_get_via(msg->sip, osip_list_size(&msg->sip->vias) - 1, &via);
        osip_generic_param_t* br = nullptr;
        if (via)
            osip_via_param_get_byname(via, const_cast<char*>("branch"), &br);
        std::string key = std::string(br && br->gvalue ? br->gvalue : "") + " " + std::to_string(cseq_number(msg));
        core->cb_get_option(core, ECORE_OPT_ACK_REPEAT, call->c_reference, &repeat, const_cast<char*>(key.c_str()));
    }
    if (repeat == 0) {
        d->d_200ok_count = 0;
        core_message_free(d->d_200ok);
        d->d_200ok = nullptr;
        if (d->d_bye_on_ack)
        {
            // The call was ended before its ACK came: it ends now, unreported.
            d->d_bye_on_ack = false;
            eCore_event_free(ev);
            eCore_call_terminate2(core, call->c_id, d->d_id, nullptr);
            return;
        }
    }
    _eCore_report_event(core, ev);
}

void handle_bye(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d, core_transaction_t* tr)
{
    core_message_t* msg = tr->orig_request;
    if (!to_tag(msg)) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] Uncompliant user agent: missing a tag in To of incoming BYE\n",
                lid_of(msg->linedata));
        keep(core, tr);
        _eCore_send_default_answer(core, nullptr, tr, 481, "Missing tags in BYE");
        return;
    }
    if (_eCore_find_last_inc_transaction(call, d, "BYE")) {
        keep(core, tr);
        _eCore_send_default_answer(core, d->d_dialog, tr, 500, "Call Already Terminated");
        return;
    }
    attach(tr, call, d);
    int status = 200;
    const char* unsupported = nullptr;
    if (d->d_dialog->state == DIALOG_CLOSE)
        status = 481;
    else if ((unsupported = _eCore_message_check_require_unsupport(msg)))
        status = 420;
    core_message_t* answer = nullptr;
    if (_eCore_build_response_default(core, &answer, d->d_dialog, status, msg) != 0) {
        keep(core, tr);
        return;
    }
    if (status == 420)
        osip_message_set_header(answer->sip, "Unsupported", unsupported);
    set_zero_length(answer);
    core_transaction_add_event(tr, CORE_SND_RESPONSE, answer);
    add_head(&d->d_inc_trs, tr);
    core_nist_execute(core->j_core);
    _eCore_report_call_event(core, ECORE_CALL_MESSAGE_NEW, call, d, tr);
    _eCore_report_call_event(core, ECORE_CALL_CLOSED, call, d, tr);
    set_dialog_state(core, d, DIALOG_CLOSE);
    _eCore_update(core);
    _eCore_wakeup(core);
}

void handle_in_dialog(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d, core_transaction_t* tr)
{
    core_message_t* msg = tr->orig_request;
    msg->linedata = call->linedata;
    tr->linedata = call->linedata;
    const bool bye = core_msg_is_method(msg, CORE_METHOD_BYE);
    if (!bye && has_bye(call, d)) {
        keep(core, tr);
        if (!core_msg_is_method(msg, CORE_METHOD_NOTIFY))
            _eCore_send_default_answer(core, d->d_dialog, tr, 481, nullptr);
        return;
    }
    core_dialog_update_core_cseq_as_uas(d->d_dialog, msg);
    if (core_msg_is_method(msg, CORE_METHOD_INVITE)) {
        if (!finished_ist(_eCore_find_last_inc_invite(call, d))) {
            keep(core, tr);
            _eCore_send_default_answer(core, d->d_dialog, tr, 500, "Retry Later");
            return;
        }
        core_transaction_t* out = _eCore_find_last_out_invite(call, d);
        if (out && out->state != ICT_COMPLETED && out->state != ICT_TERMINATED) {
            keep(core, tr);
            _eCore_send_default_answer(core, d->d_dialog, tr, 491, nullptr);
            return;
        }
        osip_dialog_update_route_set_as_uas(d->d_dialog, msg->sip);
        attach(tr, call, d);
        add_head(&d->d_inc_trs, tr);
        core_ist_execute(core->j_core);
        _eCore_report_call_event(core, ECORE_CALL_REINVITE, call, d, tr);
        return;
    }
    if (bye) {
        handle_bye(core, call, d, tr);
        return;
    }
    if (core_msg_is_method(msg, CORE_METHOD_UPDATE)) {
        if (osip_list_size(&msg->sip->bodies) > 0 && !finished_ist(_eCore_find_last_inc_invite(call, d))) {
            keep(core, tr);
            _eCore_send_default_answer(core, d->d_dialog, tr, 500, "Retry Later");
            return;
        }
        osip_dialog_update_route_set_as_uas(d->d_dialog, msg->sip);
    }
    add_head(&d->d_inc_trs, tr);
    attach(tr, call, d);
    _eCore_wakeup(core);
}

// A new INVITE outside any dialog starts a call answered 101 with its dialog.
void handle_new_invite(eCore_t* core, core_transaction_t* tr)
{
    core_message_t* msg = tr->orig_request;
    int lid = tr->linedata.lid;
    if (eCore_get_option_int(core, ECORE_OPT_TOTAG_CHECK, &lid, 1) && to_tag(msg)) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] ERROR: Existing To-Tag in new INVITE -> reject with 481\n",
                lid_of(msg->linedata));
        _eCore_send_default_answer(core, nullptr, tr, 481, nullptr);
        keep(core, tr);
        return;
    }
    eCore_call_t* call = nullptr;
    if (_eCore_call_init(&call) != 0) {
        keep(core, tr);
        return;
    }
    call->linedata = msg->linedata;
    core_message_t* answer = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_build_response_default(core, &answer, nullptr, 101, msg) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] cannot create dialog.", lid_of(msg->linedata));
        sip_log(SIP_LOG_DLG, 3, "[%03d] ERROR: Could not create response for invite\n", lid_of(msg->linedata));
    } else {
        set_zero_length(answer);
        if (_eCore_complete_answer_that_establish_a_dialog(core, answer, msg) != 0)
            sip_log(SIP_LOG_DLG, 3, "[%03d] cannot complete answer!\n", lid_of(msg->linedata));
        else if (_eCore_dialog_init_as_uas(&d, msg, answer, 1) != 0)
            sip_log(SIP_LOG_DLG, 3, "[%03d] cannot create dialog!\n", lid_of(msg->linedata));
    }
    if (!d) {
        // Nothing of the call stays behind; the transaction is kept for release.
        core_message_free(answer);
        delete call;
        keep(core, tr);
        return;
    }
    osip_dialog_set_instance(d->d_dialog, d);
    call->next = eCore_calls(core);
    if (call->next)
        call->next->parent = call;
    eCore_calls(core) = call;
    call->c_dialogs = d;
    attach(tr, call, d);
    // The 101 only carries the dialog's tag: it never leaves (the send path drops
    // 101), so it is not queued where it would replace the 100 that repeated
    // INVITEs must get back.
    core_message_free(answer);
    _eCore_update(core);
    _eCore_call_renew_expire_time(call, core);
    call->c_inc_tr = tr;
    core_ist_execute(core->j_core);
    if (tr->orig_request)
        _eCore_report_call_event(core, ECORE_CALL_INVITE, call, d, tr);
    _eCore_wakeup(core);
}

// A new INVITE in a flood of them is answered 486 without a transaction
// (RFC 3261 8.2.7: a sender that gets no answer repeats its INVITE and is
// answered again) and without its text in the log; the burst's start and
// end are logged once each. True when it was answered so.
bool refused_in_burst(eCore_t* core, core_message_t* msg, int socket, const char* host, int port)
{
    core_invite_burst_t& burst = core->invite_burst;
    if (!burst.note(core_now_ms(core->j_core)))
    {
        if (burst.refused() > 0)
        {
            sip_log(SIP_LOG_DLG, SIP_LOG_WARNING,
                    "[%03d] the burst of new INVITEs is over: %lld refused with 486\n", lid_of(msg->linedata),
                    static_cast<long long>(burst.refused()));
            burst.forget_refused();
        }
        return false;
    }
    if (burst.refused() == 1)
        sip_log(
            SIP_LOG_DLG, SIP_LOG_WARNING,
            "[%03d] more than %d new INVITEs within %lld ms (the last from %s:%d): each is refused with 486 "
            "until they slow down\n",
            lid_of(msg->linedata), core_invite_burst_t::kLimit,
            static_cast<long long>(core_invite_burst_t::kWindowMs), host, port);
    core_message_t* answer = nullptr;
    if (_eCore_build_response_default(core, &answer, nullptr, 486, msg) != 0)
        return true;
    set_zero_length(answer);
    answer->quiet = 1;
    char dest[48];
    snprintf(dest, sizeof dest, "%s", host);
    _eCore_snd_message(core, nullptr, answer, dest, port, msg->src_datagram ? -1 : socket);
    core_message_free(answer);
    return true;
}

} // namespace

core_transaction_t* _eCore_start_server_transaction(eCore_t* core, core_fsm_type_t kind, core_message_t* msg,
                                                   int socket, const char* host, int port)
{
    core_transaction_t* tr = nullptr;
    if (_eCore_transaction_init(core, &tr, kind, core->j_core, msg) != 0) {
        core_message_free(msg);
        return nullptr;
    }
    core_transaction_add_destination(tr, host, port, std::max(0, eCore_transport_id(msg)), 0);
    tr->out_socket = socket;
    tr->linedata = msg->linedata;
    core_transaction_add_event(tr, CORE_RCV_REQUEST, msg);
    return tr;
}

int _cancel_match_invite(core_transaction_t* invite, core_message_t* cancel)
{
    osip_via_t* cvia = nullptr;
    if (!cancel || osip_message_get_via(cancel->sip, 0, &cvia) < 0 || !cvia)
        return OSIP_SYNTAXERROR;
    const char* ib = top_branch(invite->orig_request);
    const char* cb = top_branch(cancel);
    if ((!ib) != (!cb))
        return -1;
    if (ib)
        return strcmp(ib, cb) == 0 ? 0 : -1;
    const osip_message_t* i = invite->orig_request->sip;
    const osip_message_t* c = cancel->sip;
    osip_via_t* ivia = nullptr;
    osip_message_get_via(i, 0, &ivia);
    if (osip_call_id_match(i->call_id, c->call_id) != 0 || !same(from_tag(invite->orig_request), from_tag(cancel)))
        return -1;
    const char* it = to_tag(invite->orig_request);
    const char* ct = to_tag(cancel);
    if ((it || ct) && !same(it, ct))
        return -1;
    return ivia && core_via_match(ivia, cvia) == 0 ? 0 : -1;
}

void _eCore_send_default_answer(eCore_t* core, core_dialog_t* dialog, core_transaction_t* tr, int status,
                                const char* reason)
{
    tr->reserved2 = nullptr;
    tr->reserved3 = nullptr;
    if (is_method(tr, "INVITE") && status > 100 && status < 299)
        return;
    // Refused here: the user agent is not asked to answer it again.
    if (status >= 200)
        tr->no_event = 1;
    core_message_t* answer = nullptr;
    if (_eCore_build_response_default(core, &answer, dialog, status, tr->orig_request) != 0)
        return;
    if (reason) {
        osip_free(answer->sip->reason_phrase);
        answer->sip->reason_phrase = osip_strdup(reason);
    }
    set_zero_length(answer);
    if (status == 500)
        osip_message_set_header(answer->sip, "Retry-After", "10");
    core_transaction_add_event(tr, CORE_SND_RESPONSE, answer);
    _eCore_wakeup(core);
}

bool _eCore_process_call_request(eCore_t* core, core_message_t* msg, int socket, const char* host, int port)
{
    const core_method_t method = core_msg_method(msg);
    const bool invite = method == CORE_METHOD_INVITE;
    const bool ack = method == CORE_METHOD_ACK;
    const bool bye = method == CORE_METHOD_BYE;
    const bool cancel = method == CORE_METHOD_CANCEL;
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    const bool matched = !cancel && find_dialog(core, msg, &call, &d);
    if (!matched && !invite && !ack && !bye && !cancel)
        return false; // requests outside calls take the common path
    if (ack && !matched) {
        core_message_free(msg);
        return true;
    }
    // A request that matches a dialog but comes from elsewhere is a
    // stranger's: no transaction, no answer, nothing changes in the call.
    if (matched && !_eCore_dialog_accepts_source(core, d, msg))
    {
        core_message_free(msg);
        return true;
    }
    if ((!matched || invite) && msg->linedata.lid < 0)
        eCore_fill_linedata(core, msg);
    // A new call is screened before any state is made for it: a flood of
    // them is answered here, and only what may ring reaches the user agent.
    if (invite && !matched)
    {
        if (msg->linedata.lid < 0)
        {
            sip_log(SIP_LOG_DLG, 3, "[%03d] direct ip disable, ignore incomming pkt!\n", 255);
            core_message_free(msg);
            return true;
        }
        if (eCore_is_request_allow(core, msg, host, port) != 0 ||
            refused_in_burst(core, msg, socket, host, port))
        {
            core_message_free(msg);
            return true;
        }
    }
    core_transaction_t* tr = nullptr;
    if (!ack) {
        if (!(tr = _eCore_start_server_transaction(core, invite ? IST : NIST, msg, socket, host, port)))
            return true;
    }
    if (cancel) {
        handle_cancel(core, tr, msg);
        return true;
    }
    // RFC 3261 12.2.2: requests inside a dialog come in order. ACK repeats the
    // INVITE's number and is not part of that order.
    int lid = msg->linedata.lid >= 0 ? msg->linedata.lid : (call ? call->linedata.lid : -1);
    if (!ack && matched && eCore_get_option_int(core, ECORE_OPT_CSEQ_CHECK, &lid, 0) && d->d_dialog->remote_cseq >= 1) {
        const int n = cseq_number(msg);
        const int r = d->d_dialog->remote_cseq;
        if (invite && d->d_dialog->state == DIALOG_EARLY) {
            sip_log(SIP_LOG_DLG, 6, n == r ? "[%03d] recv invite with same cseq\n" : "[%03d] recv invite with dif cseq\n",
                    lid_of(msg->linedata));
            keep(core, tr);
            _eCore_send_default_answer(core, d->d_dialog, tr, n == r ? 482 : 500, nullptr);
            return true;
        }
        if (n < r) {
            keep(core, tr);
            _eCore_send_default_answer(core, d->d_dialog, tr, 500, nullptr);
            return true;
        }
        if (n == r) {
            if (invite && !to_tag(msg) && call->c_inc_tr) {
                const char* mine = top_branch(msg);
                const char* first = top_branch(call->c_inc_tr->orig_request);
                if (mine && first && strcmp(mine, first) != 0) {
                    keep(core, tr);
                    _eCore_send_default_answer(core, nullptr, tr, 404, nullptr);
                    return true;
                }
                sip_log(SIP_LOG_DLG, 6, "[%03d] drop INVITE retransmission after INVITE reply\n", lid_of(msg->linedata));
            } else {
                sip_log(SIP_LOG_DLG, 6, "[%03d] receive a request with same cseq??\n", lid_of(msg->linedata));
            }
            drop(tr);
            return true;
        }
    }
    if (invite) {
        tr->linedata = msg->linedata;
        if (msg->linedata.lid < 0) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] direct ip disable, ignore incomming pkt!\n", 255);
            drop(tr);
            return true;
        }
        if (matched && eCore_is_request_allow(core, msg, host, port) != 0)
        {
            drop(tr);
            return true;
        }
        core_message_t* trying = nullptr;
        if (_eCore_build_response_default(core, &trying, nullptr, 100, msg) != 0) {
            drop(tr);
            return true;
        }
        set_zero_length(trying);
        core_transaction_add_event(tr, CORE_SND_RESPONSE, trying);
        _eCore_wakeup(core);
    }
    if (matched) {
        if (ack) {
            msg->linedata = call->linedata;
            handle_ack(core, call, d, msg);
        } else {
            handle_in_dialog(core, call, d, tr);
        }
        return true;
    }
    if (msg->linedata.lid < 0) {
        drop(tr);
        return true;
    }
    tr->linedata = msg->linedata;
    if (bye) {
        keep(core, tr);
        _eCore_send_default_answer(core, nullptr, tr, 481, nullptr);
        return true;
    }
    handle_new_invite(core, tr);
    return true;
}

// ---- 2xx to an INVITE that no transaction takes any more

namespace {

// Whether the answer came from where the INVITE was sent: only then may the
// ACK carry the INVITE's proxy credentials.
bool from_our_destination(const core_transaction_t* tr, const core_message_t* msg)
{
    if (osip_list_size(&tr->dest_list) > 0) {
        auto* a = static_cast<core_addr_info_t*>(osip_list_get(&tr->dest_list, 0));
        return strcasecmp(a->host, msg->src_host) == 0 && a->port == msg->src_port;
    }
    return tr->dest_host && strcasecmp(tr->dest_host, msg->src_host) == 0 && tr->dest_port == msg->src_port;
}

bool completed_long_ago(eCore_t* core, const core_transaction_t* tr, int64_t limit_ms)
{
    if (!tr || tr->completed_ms < 0)
        return true;
    return core_now_ms(core->j_core) - tr->completed_ms > limit_ms;
}

void send_direct(eCore_t* core, core_message_t* msg, const char* host, int port)
{
    char h[48];
    snprintf(h, sizeof h, "%s", host);
    _eCore_snd_message(core, nullptr, msg, h, port, -1);
}

// Acknowledges a 2xx from a fork we did not keep and ends that dialog with a BYE.
void ack_and_bye_fork(eCore_t* core, eCore_call_t* call, core_message_t* msg)
{
    core_dialog_t* state = nullptr;
    if (osip_dialog_init_as_uac(&state, msg->sip) != 0 || !state) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] Cannot build dialog for 200ok.\r\n", lid_of(call->linedata));
        return;
    }
    sip_log(SIP_LOG_DLG, 5, "[%03d] sending ACK for 2xx out of transaction.\r\n", lid_of(call->linedata));
    osip_via_t* via = nullptr;
    osip_message_get_via(msg->sip, 0, &via);
    const char* transport = via && via->protocol ? via->protocol : "UDP";
    const core_message_t* invite = call->c_out_tr->orig_request;
    state->local_cseq = cseq_number(invite);
    core_message_t* ack = nullptr;
    if (_eCore_build_request_within_dialog(core, &ack, "ACK", state, transport, &call->linedata) == 0) {
        if (from_our_destination(call->c_out_tr, msg)) {
            for (int i = 0; i < osip_list_size(&invite->sip->proxy_authorizations); ++i) {
                osip_proxy_authorization_t* copy = nullptr;
                if (osip_proxy_authorization_clone(static_cast<osip_proxy_authorization_t*>(
                                                       osip_list_get(&invite->sip->proxy_authorizations, i)),
                                                   &copy) != 0) {
                    sip_log(SIP_LOG_DLG, 3, "[%03d] Error in credential from INVITE\n", lid_of(call->linedata));
                    break;
                }
                osip_list_add(&ack->sip->proxy_authorizations, copy, -1);
            }
        }
        send_direct(core, ack, msg->src_host, msg->src_port);
        core_message_free(ack);
    }
    state->local_cseq += 4;
    core_message_t* bye = nullptr;
    if (_eCore_generating_bye(core, &bye, state, &call->linedata, transport) == 0) {
        send_direct(core, bye, msg->src_host, msg->src_port);
        core_message_free(bye);
    }
    osip_dialog_free(state);
}

} // namespace

void _eCore_process_stray_invite_response(eCore_t* core, core_message_t* msg)
{
    const int64_t limit_ms = 64LL * core_get_default_t1();
    const char* tag = to_tag(msg);
    for (eCore_call_t* call = eCore_calls(core); call; call = call->next) {
        if (call->c_id <= 0)
            continue;
        for (eCore_dialog_t* d = call->c_dialogs; d; d = d->next) {
            if (d->d_id <= 0 || !d->d_dialog || !same(d->d_dialog->remote_tag, tag))
                continue;
            sip_log(SIP_LOG_DLG, 5, "[%03d] 2xx restransmission receveid.\r\n", lid_of(call->linedata));
            if (d->d_ack && msg->sip->cseq && d->d_ack->sip->cseq &&
                strcasecmp(d->d_ack->sip->cseq->number, msg->sip->cseq->number) == 0) {
                core_transaction_t* out = osip_list_size(&d->d_out_trs) > 0
                                              ? static_cast<core_transaction_t*>(osip_list_get(&d->d_out_trs, 0))
                                              : call->c_out_tr;
                if (completed_long_ago(core, out, limit_ms)) {
                    sip_log(SIP_LOG_DLG, 5, "[%03d] Transaction finished, Stop ACK restransmission sent.\r\n",
                            lid_of(call->linedata));
                } else {
                    send_direct(core, d->d_ack, msg->src_host, msg->src_port);
                    sip_log(SIP_LOG_DLG, 5, "[%03d] ACK restransmission sent.\r\n", lid_of(call->linedata));
                }
            }
            core_message_free(msg);
            return;
        }
        if (call->c_out_tr && call->c_out_tr->orig_request &&
            same(from_tag(call->c_out_tr->orig_request), from_tag(msg))) {
            eCore_fill_linedata(core, msg);
            if (!completed_long_ago(core, call->c_out_tr, limit_ms))
                ack_and_bye_fork(core, call, msg);
            core_message_free(msg);
            return;
        }
    }
    sip_log(SIP_LOG_DLG, 5, "[%03d] Incoming 2xx has no relations with current calls: Message discarded.\r\n", 255);
    core_message_free(msg);
}
