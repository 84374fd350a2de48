// Outgoing subscriptions on the incoming path: answers to our SUBSCRIBE and
// NOTIFY requests become subscription state and events, and NOTIFY requests of
// the notifier (also one that overtakes the 2xx of its SUBSCRIBE) are answered.
#include "eCore_auth.h"
#include "eCore_build.h"
#include "eCore_event.h"
#include "eCore_sub.h"
#include "ecore_internal.h"
#include "sip_log.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

eCore_t* instance_of(core_transaction_t* tr) { return static_cast<eCore_t*>(tr->your_instance); }
eCore_subscribe_t* sub_of(core_transaction_t* tr) { return static_cast<eCore_subscribe_t*>(tr->reserved5); }
eCore_dialog_t* dialog_of(core_transaction_t* tr) { return static_cast<eCore_dialog_t*>(tr->reserved3); }
int lid_of(const linedata_t& ld) { return ld.lid >= 0 ? ld.lid : 255; }

bool is_method(const core_transaction_t* tr, const char* method)
{
    const char* m = tr && tr->orig_request ? core_msg_cseq_method(tr->orig_request) : nullptr;
    return m && strcmp(m, method) == 0;
}

const char* tag_of(osip_from_t* header)
{
    osip_generic_param_t* tag = nullptr;
    if (!header || osip_from_get_tag(header, &tag) != 0 || !tag)
        return nullptr;
    return tag->gvalue;
}

void report(eCore_t* core, int type, eCore_subscribe_t* sub, eCore_dialog_t* d, core_transaction_t* tr)
{
    _eCore_report_event(core, _eCore_event_init_for_subscribe(core, type, sub, d, tr));
}

// A dialog of the subscription whose remote tag is the To tag of the answer (an early one from a NOTIFY).
eCore_dialog_t* established_dialog(eCore_subscribe_t* sub, core_message_t* msg)
{
    const char* tag = tag_of(msg->sip->to);
    if (!tag)
        return nullptr;
    for (eCore_dialog_t* d = sub->s_dialogs; d; d = d->next)
        if (d->d_dialog && d->d_dialog->remote_tag && strcmp(d->d_dialog->remote_tag, tag) == 0)
            return d;
    return nullptr;
}

void insert_dialog(eCore_t* core, eCore_subscribe_t* sub, eCore_dialog_t* d)
{
    d->next = sub->s_dialogs;
    if (sub->s_dialogs)
        sub->s_dialogs->parent = d;
    sub->s_dialogs = d;
    _eCore_update(core);
}

// The transaction's dialog, or the subscription's early dialog the answer's To tag names (then made the
// transaction's dialog), or none.
eCore_dialog_t* dialog_for_answer(core_transaction_t* tr, eCore_subscribe_t* sub, core_message_t* msg)
{
    eCore_dialog_t* d = dialog_of(tr);
    if (!d && (d = established_dialog(sub, msg))) {
        sip_log(SIP_LOG_DLG, 5, "[%03d] found established early dialog for this subscribe\n", lid_of(sub->linedata));
        core_transaction_set_reserved3(tr, d);
    }
    return d;
}

// A new dialog of the subscription from an answer, made the transaction's dialog; none (logged) when the
// answer cannot make one.
eCore_dialog_t* new_dialog_from_answer(eCore_t* core, core_transaction_t* tr, eCore_subscribe_t* sub,
                                       core_message_t* msg)
{
    eCore_dialog_t* d = nullptr;
    if (_eCore_dialog_init_as_uac(core, &d, msg, 0) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] cannot establish a dialog\n", lid_of(sub->linedata));
        return nullptr;
    }
    insert_dialog(core, sub, d);
    core_transaction_set_reserved3(tr, d);
    return d;
}

bool header_starts(const core_message_t* msg, const char* name, const char* prefix)
{
    osip_header_t* h = nullptr;
    return osip_message_header_get_byname(msg->sip, name, 0, &h) >= 0 && h && h->hvalue &&
           strncasecmp(h->hvalue, prefix, strlen(prefix)) == 0;
}

} // namespace

bool _eCore_sub_nict_1xx(core_transaction_t* tr, core_message_t* msg)
{
    eCore_subscribe_t* sub = sub_of(tr);
    if (!sub)
        return false;
    if (!is_method(tr, "SUBSCRIBE"))
        return true;
    eCore_t* core = instance_of(tr);
    eCore_dialog_t* d = dialog_of(tr);
    if (core_msg_status(msg) > 100) {
        // A 101-199 starts or finds an early dialog of the subscription.
        d = dialog_for_answer(tr, sub, msg);
        if (d && d->d_dialog)
            _eCore_dialog_take_1xx(core, d, msg);
        else if (!d && !(d = new_dialog_from_answer(core, tr, sub, msg)))
            return true;
    }
    report(core, ECORE_SUBSCRIPTION_PROCEEDING, sub, d, tr);
    return true;
}

bool _eCore_sub_nict_2xx(core_transaction_t* tr, core_message_t* msg)
{
    eCore_subscribe_t* sub = sub_of(tr);
    if (!sub)
        return false;
    eCore_t* core = instance_of(tr);
    eCore_dialog_t* d = dialog_of(tr);
    if (d)
        d->d_retry = 0;
    sub->s_retry = 0;
    if (is_method(tr, "NOTIFY")) {
        report(core, ECORE_NOTIFICATION_ANSWERED, sub, d, tr);
        return true;
    }
    if (!is_method(tr, "SUBSCRIBE"))
        return true;
    _eCore_subscribe_set_refresh_interval(sub, msg);
    d = dialog_for_answer(tr, sub, msg);
    msg->linedata = sub->linedata;
    if (d && d->d_dialog) {
        osip_dialog_update_route_set_as_uac(d->d_dialog, msg->sip);
        if (!d->d_dialog->remote_tag)
            osip_dialog_update_tag_as_uac(d->d_dialog, msg->sip);
        d->d_dialog->state = DIALOG_CONFIRMED;
    } else if (!d && !(d = new_dialog_from_answer(core, tr, sub, msg))) {
        return true;
    }
    if (header_starts(msg, "subscription-state", "terminated"))
        sub->s_ss_status = 3;
    report(core, ECORE_SUBSCRIPTION_ANSWERED, sub, d, tr);
    return true;
}

bool _eCore_sub_nict_3456(core_transaction_t* tr, core_message_t* msg)
{
    eCore_subscribe_t* sub = sub_of(tr);
    if (!sub)
        return false;
    if (!is_method(tr, "SUBSCRIBE"))
        return true;
    eCore_t* core = instance_of(tr);
    const int code = core_msg_status(msg);
    const int type = ECORE_SUBSCRIPTION_REDIRECTED + (code < 400 ? 0 : code < 500 ? 1 : code < 600 ? 2 : 3);
    report(core, type, sub, dialog_of(tr), tr);
    eCore_dialog_t* d = dialog_of(tr);
    if (d && d->d_dialog && d->d_dialog->state == DIALOG_EARLY) {
        d->d_dialog->state = DIALOG_CLOSE;
        osip_dialog_free(d->d_dialog);
        d->d_dialog = nullptr;
        _eCore_update(core);
    }
    return true;
}

bool _eCore_sub_nict_no_answer(core_transaction_t* tr)
{
    eCore_subscribe_t* sub = sub_of(tr);
    if (!sub)
        return false;
    if (is_method(tr, "SUBSCRIBE") && (!tr->last_response || core_msg_status(tr->last_response) < 200))
        report(instance_of(tr), ECORE_SUBSCRIPTION_REQUESTFAILURE, sub, dialog_of(tr), tr);
    return true;
}

bool _eCore_sub_nist_request(core_transaction_t* tr, core_message_t*)
{
    eCore_subscribe_t* sub = sub_of(tr);
    if (!sub)
        return false;
    if (is_method(tr, "NOTIFY"))
        report(instance_of(tr), ECORE_SUBSCRIPTION_NOTIFY, sub, dialog_of(tr), tr);
    return true;
}

// ---- NOTIFY requests of the notifier

void _eCore_process_notify_within_dialog(eCore_t* core, eCore_subscribe_t* sub, eCore_dialog_t* d,
                                         core_transaction_t* tr)
{
    auto keep = [&] { _eCore_keep_transaction(core, tr); };
    if (!d) {
        keep();
        _eCore_send_default_answer(core, nullptr, tr, 500, "Internal SIP Error");
        return;
    }
    core_message_t* msg = tr->orig_request;
    osip_header_t* state = nullptr;
    osip_message_header_get_byname(msg->sip, "subscription-state", 0, &state);
    if (!state || !state->hvalue || !*state->hvalue) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] can't find subscription-state!\n", lid_of(sub->linedata));
        core_message_t* ok = nullptr;
        if (_eCore_build_response_default(core, &ok, d->d_dialog, 200, msg) == 0) {
            osip_message_set_content_length(ok->sip, "0");
            core_transaction_add_event(tr, CORE_SND_RESPONSE, ok);
        }
        osip_list_add(&d->d_inc_trs, tr, 0);
        core_transaction_set_reserved5(tr, sub);
        core_transaction_set_reserved3(tr, d);
        _eCore_wakeup(core);
        return;
    }
    core_message_t* ok = nullptr;
    if (_eCore_build_response_default(core, &ok, d->d_dialog, 200, msg) != 0 ||
        _eCore_complete_answer_that_establish_a_dialog(core, ok, msg) != 0) {
        core_message_free(ok);
        keep();
        _eCore_send_default_answer(core, nullptr, tr, 500, "Internal SIP Error");
        return;
    }
    osip_message_set_content_length(ok->sip, "0");
    const char* v = state->hvalue;
    if (strncasecmp(v, "active", 6) == 0)
        sub->s_ss_status = 2;
    else if (strncasecmp(v, "pending", 7) == 0)
        sub->s_ss_status = 1;
    core_transaction_set_reserved5(tr, sub);
    core_transaction_set_reserved3(tr, d);
    if (strncasecmp(v, "terminated", 10) != 0) {
        const char* e = spc_strcasestr(v, "expires");
        int expires = 0;
        core_transaction_t* last = _eCore_find_last_out_subscribe(sub, d);
        if (e && sscanf(e, "expires=%d", &expires) == 1 && expires > 0 && last) {
            last->birth_time = eCore_now_s(core);
            sub->s_reg_period = expires;
            sub->s_refresh_spread = eCore_period_rand_fix(expires, sub->refresh_before_expire);
        }
        osip_list_add(&d->d_inc_trs, tr, 0);
    } else {
        sub->s_ss_status = 3;
        keep();
    }
    core_transaction_add_event(tr, CORE_SND_RESPONSE, ok);
    _eCore_wakeup(core);
}

bool _eCore_process_subscription_request(eCore_t* core, core_message_t* msg, int socket, const char* host, int port)
{
    const bool notify = core_msg_is_method(msg, CORE_METHOD_NOTIFY);
    eCore_subscribe_t* sub = nullptr;
    eCore_dialog_t* d = nullptr;
    // A notifier that put our own address in the From of its first NOTIFY
    // keeps doing so; its dialog was made with the From as our side.
    for (eCore_subscribe_t* s = eCore_subscribes(core); s && !d; s = s->next)
        for (eCore_dialog_t* x = s->s_dialogs; x; x = x->next)
            if (x->d_dialog && (core_dialog_match_as_uas(x->d_dialog, msg) == 0 ||
                                (notify && core_dialog_match_from_is_local_as_uas(x->d_dialog, msg) == 0))) {
                sub = s;
                d = x;
                break;
            }
    if (d && !_eCore_dialog_accepts_source(core, d, msg))
    {
        core_message_free(msg);
        return true;
    }
    bool first_notify = false;
    if (!d && notify) {
        // A NOTIFY that overtook the 2xx of its SUBSCRIBE (RFC 6665 4.1.2.4).
        for (eCore_subscribe_t* s = eCore_subscribes(core); s; s = s->next) {
            core_transaction_t* last = _eCore_find_last_out_subscribe(s, nullptr);
            if (!last || !last->orig_request || osip_call_id_match(last->orig_request->sip->call_id, msg->sip->call_id) != 0)
                continue;
            const char* ours = tag_of(last->orig_request->sip->from);
            const char* to = tag_of(msg->sip->to);
            const char* from = tag_of(msg->sip->from);
            if (!ours || !to || !from)
                continue;
            if (strcmp(ours, to) == 0 || strcmp(ours, from) == 0) {
                sub = s;
                first_notify = true;
                break;
            }
        }
    }
    if (!sub)
        return false;
    msg->linedata = sub->linedata;
    core_transaction_t* tr = _eCore_start_server_transaction(core, NIST, msg, socket, host, port);
    if (!tr)
        return true;
    auto keep = [&] { _eCore_keep_transaction(core, tr); };
    if (first_notify) {
        if (header_starts(msg, "subscription-state", "termin") && header_starts(msg, "ms-diagnostics-public", "2139")) {
            keep();
            return true;
        }
        if (_eCore_dialog_init_as_uac(core, &d, msg, 0) != 0) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] cannot establish a dialog\n", lid_of(sub->linedata));
            keep();
            return true;
        }
        if (sub->s_out_tr && sub->s_out_tr->orig_request && sub->s_out_tr->orig_request->sip->cseq) {
            d->d_dialog->local_cseq = atoi(sub->s_out_tr->orig_request->sip->cseq->number);
            sip_log(SIP_LOG_DLG, 6, "[%03d] local cseq has been updated\n", lid_of(sub->linedata));
        }
        insert_dialog(core, sub, d);
        _eCore_process_notify_within_dialog(core, sub, d, tr);
        return true;
    }
    int lid = sub->linedata.lid;
    const int n = msg->sip->cseq ? atoi(msg->sip->cseq->number) : 0;
    if (eCore_get_option_int(core, ECORE_OPT_CSEQ_CHECK, &lid, 0) && d->d_dialog->remote_cseq >= 1 && d->d_dialog->remote_cseq >= n) {
        keep();
        _eCore_send_default_answer(core, d->d_dialog, tr, 500, nullptr);
        return true;
    }
    if (!notify) {
        keep();
        _eCore_send_default_answer(core, d->d_dialog, tr, 501, nullptr);
        return true;
    }
    core_dialog_update_core_cseq_as_uas(d->d_dialog, msg);
    osip_dialog_update_route_set_as_uas(d->d_dialog, msg->sip);
    _eCore_process_notify_within_dialog(core, sub, d, tr);
    return true;
}
