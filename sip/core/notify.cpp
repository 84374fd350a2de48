// Incoming subscriptions: records, answers to SUBSCRIBE, NOTIFY building and
// sending, and the dialog-info notifier for watchers of this phone's calls.
#include "eCore_auth.h"
#include "eCore_build.h"
#include "eCore_event.h"
#include "eCore_notify.h"
#include "eCore_sub.h"
#include "ecore_internal.h"
#include "sip_log.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

int lid_of(const linedata_t& ld) { return ld.lid >= 0 ? ld.lid : 255; }

core_transaction_t* tr_at(const core_list_t* list, int i)
{
    return static_cast<core_transaction_t*>(osip_list_get(list, i));
}

core_transaction_t* first_of(const core_list_t* list, const char* method)
{
    for (int i = 0; i < osip_list_size(list); ++i) {
        core_transaction_t* tr = tr_at(list, i);
        const char* m = tr->orig_request ? core_msg_cseq_method(tr->orig_request) : nullptr;
        if (m && strcmp(m, method) == 0)
            return tr;
    }
    return nullptr;
}

const char* event_of(const core_message_t* msg)
{
    osip_header_t* h = nullptr;
    if (osip_message_header_get_byname(msg->sip, "event", 0, &h) < 0 || !h)
        osip_message_header_get_byname(msg->sip, "o", 0, &h);
    return h && h->hvalue ? h->hvalue : nullptr;
}

bool answered(const core_transaction_t* tr) { return tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED; }

std::string subscription_state(eCore_t* core, const eCore_notify_t* n, int state, int reason)
{
    static const char* const reasons[] = {"deactivated", "probation", "rejected", "timeout", "giveup"};
    char value[50];
    const long left = n->n_ss_expires - eCore_now_s(core);
    if (state == 3)
        snprintf(value, sizeof value, "terminated;reason=%s", reason >= 0 && reason < 5 ? reasons[reason] : "noresource");
    else if (state == 2)
        snprintf(value, sizeof value, "active;expires=%ld", left);
    else
        snprintf(value, sizeof value, "pending;expires=%ld", left);
    return value;
}

std::string uri_text(const osip_uri_t* uri)
{
    char* text = nullptr;
    if (!uri || core_uri_to_str(uri, &text) != 0 || !text)
        return "";
    std::string s = text;
    osip_free(text);
    return s;
}

// Queues an answer on the SUBSCRIBE's transaction.
void queue_answer(eCore_t* core, core_transaction_t* tr, core_message_t* answer)
{
    core_transaction_add_event(tr, CORE_SND_RESPONSE, answer);
    _eCore_update(core);
    _eCore_wakeup(core);
}

} // namespace

int _eCore_notify_init(eCore_notify_t** out, const core_message_t* subscribe)
{
    *out = nullptr;
    osip_contact_t* contact = nullptr;
    if (!subscribe || osip_message_get_contact(subscribe->sip, 0, &contact) < 0 || !contact || !contact->url)
        return -1;
    *out = new (std::nothrow) eCore_notify_t;
    if (!*out)
        return OSIP_NOMEM;
    (*out)->linedata = linedata_t{-1, 0, 0, 0, 0};
    return 0;
}

void _eCore_notify_free(eCore_t* core, eCore_notify_t* n)
{
    if (!n)
        return;
    core_transaction_t* first = n->n_inc_tr ? n->n_inc_tr : n->n_out_tr;
    if (first && first->orig_request && first->orig_request->sip->call_id) {
        char* cid = nullptr;
        if (osip_call_id_to_str(first->orig_request->sip->call_id, &cid) == 0 && cid) {
            _eCore_delete_nonce(core, cid);
            osip_free(cid);
        }
    }
    while (eCore_dialog_t* d = n->n_dialogs) {
        n->n_dialogs = d->next;
        d->next = d->parent = nullptr;
        _eCore_dialog_free(core, d);
    }
    _eCore_retire_transaction(core, n->n_inc_tr);
    _eCore_retire_transaction(core, n->n_out_tr);
    delete n;
}

void eCore_notify_remove(eCore_t* core, eCore_notify_t* n)
{
    if (n->parent)
        n->parent->next = n->next;
    else
        eCore_notifies(core) = n->next;
    if (n->next)
        n->next->parent = n->parent;
    n->next = n->parent = nullptr;
    _eCore_notify_free(core, n);
}

int _eCore_notify_set_refresh_interval(eCore_t* core, eCore_notify_t* n, const core_message_t* subscribe)
{
    if (!n || !subscribe)
        return -1;
    osip_header_t* exp = nullptr;
    long v = 600;
    if (osip_message_get_expires(subscribe->sip, 0, &exp) >= 0 && exp && exp->hvalue && atol(exp->hvalue) != -1)
        v = atol(exp->hvalue);
    n->n_ss_expires = eCore_now_s(core) + v;
    return 0;
}

void _eCore_notify_add_expires_in_2XX_for_subscribe(eCore_t* core, eCore_notify_t* n, core_message_t* answer)
{
    char v[24];
    const long left = n->n_ss_expires - eCore_now_s(core);
    snprintf(v, sizeof v, "%li", left < 0 ? 0L : left);
    osip_message_set_expires(answer->sip, v);
}

int _eCore_notify_dialog_find(eCore_t* core, int did, eCore_notify_t** n, eCore_dialog_t** dialog)
{
    *n = nullptr;
    *dialog = nullptr;
    if (did <= 0)
        return OSIP_BADPARAMETER;
    for (eCore_notify_t* x = eCore_notifies(core); x; x = x->next)
        for (eCore_dialog_t* d = x->n_dialogs; d; d = d->next)
            if (d->d_id == did) {
                *n = x;
                *dialog = d;
                return 0;
            }
    return OSIP_NOTFOUND;
}

core_transaction_t* _eCore_find_last_inc_subscribe(eCore_notify_t* n, eCore_dialog_t* dialog)
{
    core_transaction_t* tr = dialog ? first_of(&dialog->d_inc_trs, "SUBSCRIBE") : nullptr;
    return tr ? tr : (n ? n->n_inc_tr : nullptr);
}

core_transaction_t* _eCore_find_last_out_notify(eCore_notify_t*, eCore_dialog_t* dialog)
{
    return dialog ? first_of(&dialog->d_out_trs, "NOTIFY") : nullptr;
}

int _eCore_insubscription_transaction_find(eCore_t* core, int tid, eCore_notify_t** n, eCore_dialog_t** dialog,
                                           core_transaction_t** tr)
{
    *n = nullptr;
    *dialog = nullptr;
    *tr = nullptr;
    for (eCore_notify_t* x = eCore_notifies(core); x; x = x->next) {
        for (core_transaction_t* own : {x->n_inc_tr, x->n_out_tr})
            if (own && own->transactionid == tid) {
                *n = x;
                *dialog = x->n_dialogs;
                *tr = own;
                return 0;
            }
        for (eCore_dialog_t* d = x->n_dialogs; d; d = d->next)
            for (core_list_t* list : {&d->d_inc_trs, &d->d_out_trs})
                for (int i = 0; i < osip_list_size(list); ++i)
                    if (tr_at(list, i)->transactionid == tid) {
                        *n = x;
                        *dialog = d;
                        *tr = tr_at(list, i);
                        return 0;
                    }
    }
    return OSIP_NOTFOUND;
}

int eCore_insubscription_build_answer(eCore_t* core, int tid, int status, core_message_t** out)
{
    *out = nullptr;
    if (tid <= 0)
        return OSIP_BADPARAMETER;
    eCore_notify_t* n = nullptr;
    eCore_dialog_t* d = nullptr;
    core_transaction_t* tr = nullptr;
    if (_eCore_insubscription_transaction_find(core, tid, &n, &d, &tr) != 0 || !d) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No incoming subscription here? tid=%d, status=%d\n", 255, tid, status);
        return OSIP_NOTFOUND;
    }
    if (status < 101 || status > 699) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] wrong status code (101<status<699).status=%d\n", lid_of(tr->linedata), status);
        return OSIP_BADPARAMETER;
    }
    int rc = _eCore_build_response_default(core, out, d->d_dialog, status, tr->orig_request);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] ERROR: Could not create response for %s\n", lid_of(tr->linedata),
                core_msg_cseq_method(tr->orig_request));
        return rc;
    }
    if (status >= 300)
        return 0;
    if (status >= 200) {
        // Granted expiry: what was asked, at most an hour; ten minutes when nothing was asked.
        osip_header_t* exp = nullptr;
        const char* v = "600";
        if (osip_message_get_expires(tr->orig_request->sip, 0, &exp) >= 0 && exp && exp->hvalue)
            v = atol(exp->hvalue) > 3600 ? "3600" : exp->hvalue;
        osip_message_set_expires((*out)->sip, v);
    }
    rc = _eCore_complete_answer_that_establish_a_dialog(core, *out, tr->orig_request);
    if (rc != 0) {
        core_message_free(*out);
        *out = nullptr;
    }
    return rc;
}

namespace {

// The default answer to the newest incoming SUBSCRIBE of the record (and its transaction).
int answer_to_subscribe(eCore_t* core, eCore_notify_t* n, eCore_dialog_t* dialog, int status, int level,
                        core_transaction_t** tr, core_message_t** answer)
{
    *tr = _eCore_find_last_inc_subscribe(n, dialog);
    if (!*tr || !(*tr)->orig_request) {
        sip_log(SIP_LOG_DLG, 3, "[%03d]  cannot find transaction to answer", lid_of(n->linedata));
        return OSIP_NOTFOUND;
    }
    int rc = _eCore_build_response_default(core, answer, dialog ? dialog->d_dialog : nullptr, status,
                                           (*tr)->orig_request);
    if (rc != 0)
        sip_log(SIP_LOG_DLG, level, "[%03d] ERROR: Could not create response for subscribe", lid_of(n->linedata));
    return rc;
}

} // namespace

int _eCore_insubscription_answer_1xx(eCore_t* core, eCore_notify_t* n, eCore_dialog_t* dialog, int status)
{
    core_transaction_t* tr = nullptr;
    core_message_t* answer = nullptr;
    if (int rc = answer_to_subscribe(core, n, dialog, status, 3, &tr, &answer); rc != 0)
        return rc;
    answer->linedata = n->linedata;
    int result = 0;
    if (status > 100) {
        result = _eCore_complete_answer_that_establish_a_dialog(core, answer, tr->orig_request);
        if (result == 0 && !dialog) {
            eCore_dialog_t* d = nullptr;
            if ((result = _eCore_dialog_init_as_uas(&d, tr->orig_request, answer, 0)) != 0) {
                sip_log(SIP_LOG_DLG, 3, "[%03d] cannot create dialog!", lid_of(n->linedata));
            } else {
                d->next = n->n_dialogs;
                if (n->n_dialogs)
                    n->n_dialogs->parent = d;
                n->n_dialogs = d;
            }
        }
    }
    core_transaction_add_event(tr, CORE_SND_RESPONSE, answer);
    _eCore_wakeup(core);
    return result;
}

int _eCore_insubscription_answer_3456xx(eCore_t* core, eCore_notify_t* n, eCore_dialog_t* dialog, int status)
{
    core_transaction_t* tr = nullptr;
    core_message_t* answer = nullptr;
    if (int rc = answer_to_subscribe(core, n, dialog, status, 5, &tr, &answer); rc != 0)
        return rc;
    core_transaction_add_event(tr, CORE_SND_RESPONSE, answer);
    _eCore_wakeup(core);
    return 0;
}

int eCore_insubscription_send_answer(eCore_t* core, int tid, int status, core_message_t* answer)
{
    if (tid <= 0) {
        core_message_free(answer);
        return OSIP_BADPARAMETER;
    }
    eCore_notify_t* n = nullptr;
    eCore_dialog_t* d = nullptr;
    core_transaction_t* tr = nullptr;
    if (_eCore_insubscription_transaction_find(core, tid, &n, &d, &tr) != 0 || !tr->orig_request ||
        !tr->orig_request->sip->sip_method) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No incoming subscription here? tid=%d, status=%d\n", 255, tid, status);
        core_message_free(answer);
        return OSIP_NOTFOUND;
    }
    const bool subscribe = core_msg_is_method(tr->orig_request, CORE_METHOD_SUBSCRIBE);
    if (!answer && subscribe && status >= 200 && status < 300) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] Wrong parameter?\n", lid_of(n->linedata));
        return OSIP_BADPARAMETER;
    }
    if (answered(tr)) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] transaction already answered.tid=%d\n", lid_of(n->linedata), tid);
        core_message_free(answer);
        return OSIP_WRONG_STATE;
    }
    if (answer) {
        if (subscribe) {
            if (status < 100 || status > 699) {
                sip_log(SIP_LOG_DLG, 3, "[%03d] wrong status code (101<status<699)\n", lid_of(n->linedata));
                core_message_free(answer);
                return OSIP_BADPARAMETER;
            }
            if (status >= 200 && status < 300 && d) {
                _eCore_dialog_set_200ok(d, answer);
                _eCore_dialog_set_200ok_retransmit_destination(d, tr);
                if (d->d_dialog)
                    d->d_dialog->state = DIALOG_CONFIRMED;
            }
        }
        queue_answer(core, tr, answer);
        return 0;
    }
    if (!subscribe) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] a response must be given!\n", lid_of(n->linedata));
        return OSIP_BADPARAMETER;
    }
    int rc = status >= 200 ? _eCore_insubscription_answer_3456xx(core, n, d, status)
                           : _eCore_insubscription_answer_1xx(core, n, d, status);
    if (rc != 0)
        sip_log(SIP_LOG_DLG, 3, "[%03d] cannot send response!\n", lid_of(n->linedata));
    return rc;
}

int eCore_insubscription_build_request(eCore_t* core, int did, const char* method, core_message_t** out)
{
    *out = nullptr;
    if (!method || !*method || did <= 0)
        return OSIP_BADPARAMETER;
    eCore_notify_t* n = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_notify_dialog_find(core, did, &n, &d) != 0 || !d->d_dialog) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No incoming subscription here?\n", 255);
        return OSIP_NOTFOUND;
    }
    osip_via_t* via = nullptr;
    const char* proto = "UDP";
    if (n->n_inc_tr && n->n_inc_tr->orig_request &&
        osip_message_get_via(n->n_inc_tr->orig_request->sip, 0, &via) >= 0 && via && via->protocol)
        proto = via->protocol;
    return _eCore_build_request_within_dialog(core, out, method, d->d_dialog, proto, &n->linedata);
}

int eCore_insubscription_build_notify(eCore_t* core, int did, int state, int reason, core_message_t** out)
{
    *out = nullptr;
    if (did <= 0)
        return OSIP_BADPARAMETER;
    eCore_notify_t* n = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_notify_dialog_find(core, did, &n, &d) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No incoming subscription here?\n", 255);
        return OSIP_NOTFOUND;
    }
    const std::string value = subscription_state(core, n, state, reason);
    int rc = eCore_insubscription_build_request(core, did, "NOTIFY", out);
    if (rc != 0)
        return rc;
    osip_message_set_header((*out)->sip, "Subscription-State", value.c_str());
    return 0;
}

int eCore_insubscription_send_request(eCore_t* core, int did, core_message_t* request)
{
    if (!request)
        return OSIP_BADPARAMETER;
    if (did <= 0) {
        core_message_free(request);
        return OSIP_BADPARAMETER;
    }
    eCore_notify_t* n = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_notify_dialog_find(core, did, &n, &d) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No incoming subscription here?\n", 255);
        core_message_free(request);
        return OSIP_NOTFOUND;
    }
    request->linedata = n->linedata;
    core_transaction_t* tr = nullptr;
    int rc = _eCore_transaction_init(core, &tr, NICT, core->j_core, request);
    if (rc != 0) {
        core_message_free(request);
        return rc;
    }
    osip_list_add(&d->d_out_trs, tr, 0);
    tr->reserved4 = n;
    tr->reserved3 = d;
    return core->cb_transaction_wakeup ? core->cb_transaction_wakeup(core, tr, request, 0) : -1;
}

int _eCore_insubscription_send_request_with_credential(eCore_t* core, eCore_notify_t* n, eCore_dialog_t* d,
                                                       core_transaction_t* tr)
{
    if (!n || !d)
        return OSIP_BADPARAMETER;
    if (!tr)
        tr = _eCore_find_last_out_notify(n, d);
    if (!tr || !tr->orig_request || !tr->last_response)
        return OSIP_NOTFOUND;
    core_message_t* msg = nullptr;
    int rc = core_message_clone(tr->orig_request, &msg);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] could not clone msg for authentication\n", lid_of(n->linedata));
        return rc;
    }
    osip_via_t* via = nullptr;
    if (osip_message_get_via(msg->sip, 0, &via) < 0 || !via || !msg->sip->cseq || !msg->sip->cseq->number) {
        core_message_free(msg);
        sip_log(SIP_LOG_DLG, 3, "[%03d] missing via or cseq header\n", lid_of(n->linedata));
        return OSIP_SYNTAXERROR;
    }
    char number[16];
    snprintf(number, sizeof number, "%i", atoi(msg->sip->cseq->number) + 1);
    osip_free(msg->sip->cseq->number);
    msg->sip->cseq->number = osip_strdup(number);
    if (d->d_dialog)
        d->d_dialog->local_cseq++;
    if ((rc = _eCore_update_top_via(msg)) != 0) {
        core_message_free(msg);
        sip_log(SIP_LOG_DLG, 3, "[%03d] unsupported protocol\n", lid_of(n->linedata));
        return rc;
    }
    const int code = core_msg_status(tr->last_response);
    const bool challenged = code == 401 || code == 407;
    _eCore_add_authentication_information(core, msg, challenged ? tr->last_response : nullptr);
    core_message_force_update(msg);
    bool copied = false;
    core_transaction_t* fresh = _eCore_transaction_for_retry(core, NICT, msg, tr, challenged, &rc, &copied);
    if (!fresh)
        return rc;
    osip_list_add(&d->d_out_trs, fresh, 0);
    fresh->reserved4 = n;
    fresh->reserved3 = d;
    _eCore_update(core);
    return core->cb_transaction_wakeup ? core->cb_transaction_wakeup(core, fresh, msg, copied ? 1 : 0) : -1;
}

int eCore_insubscription_remove(eCore_t* core, int did)
{
    if (did <= 0)
        return OSIP_BADPARAMETER;
    eCore_notify_t* n = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_notify_dialog_find(core, did, &n, &d) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No incoming subscription here? did=%d\n", 255, did);
        return OSIP_NOTFOUND;
    }
    eCore_notify_remove(core, n);
    return 0;
}

// ---- dialog-info (RFC 4235)

int _eCore_insubscription_build_dialog_info(char* buf, size_t size, const eCore_dialog_t* d, const char* entity)
{
    if (!d || d->d_id < 0)
        return 0;
    const core_dialog_t* s = d->d_dialog;
    if (s && (s->state == DIALOG_EARLY || s->state == DIALOG_CONFIRMED)) {
        const std::string remote = s->remote_uri ? uri_text(s->remote_uri->url) : "";
        if (remote.empty())
            return 0;
        const std::string target = s->remote_contact_uri ? uri_text(s->remote_contact_uri->url) : remote;
        return snprintf(buf, size,
                        "<dialog id=\"%d\" call-id=\"%s\" local-tag=\"%s\" remote-tag=\"%s\" direction=\"%s\">\r\n"
                        "<state>%s</state>\r\n<local>\r\n<identity>%s</identity>\r\n<target uri=\"%s\"/>\r\n</local>\r\n"
                        "<remote>\r\n<identity>%s</identity>\r\n<target uri=\"%s\"/>\r\n</remote>\r\n</dialog>\r\n",
                        d->d_id, s->call_id ? s->call_id : "", s->local_tag ? s->local_tag : "",
                        s->remote_tag ? s->remote_tag : "", s->type == CALLEE ? "recipient" : "initiator",
                        s->state == DIALOG_CONFIRMED ? "confirmed" : "early", entity, entity, remote.c_str(),
                        target.empty() ? remote.c_str() : target.c_str());
    }
    return snprintf(buf, size, "<dialog id=\"%d\">\r\n<state>terminated</state>\r\n</dialog>\r\n", d->d_id);
}

int _eCore_insubscription_auto_send_notify(eCore_t* core, int lid, int did, int state, int reason,
                                           eCore_dialog_t* changed)
{
    if (lid < 0 || did <= 0 || (changed && (changed->d_call_dialog != 1 || changed->d_id <= 0)))
        return OSIP_BADPARAMETER;
    eCore_notify_t* n = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_notify_dialog_find(core, did, &n, &d) != 0)
        return OSIP_NOTFOUND;
    core_message_t* notify = nullptr;
    if (eCore_insubscription_build_notify(core, did, state, reason, &notify) != 0 || !notify->sip->from ||
        !notify->sip->from->url) {
        core_message_free(notify);
        return -1;
    }
    const std::string entity = uri_text(notify->sip->from->url);
    const int version = d->d_dialog ? d->d_dialog->local_cseq - 1 : 0;
    char elements[4096] = {};
    if (changed) {
        if (_eCore_insubscription_build_dialog_info(elements, sizeof elements, changed, entity.c_str()) <= 0) {
            core_message_free(notify);
            return OSIP_WRONG_STATE;
        }
    } else {
        size_t used = 0;
        for (eCore_call_t* call = eCore_calls(core); call; call = call->next) {
            if (call->linedata.lid != lid)
                continue;
            for (eCore_dialog_t* cd = call->c_dialogs; cd && used < sizeof elements - 1; cd = cd->next) {
                int w = _eCore_insubscription_build_dialog_info(elements + used, sizeof elements - used, cd,
                                                                entity.c_str());
                used = std::min(sizeof elements - 1, used + size_t(std::max(0, w)));
            }
        }
        if (used == 0)
            snprintf(elements, sizeof elements, "<dialog>\r\n<state>terminated</state></dialog>\r\n");
    }
    std::string body = "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"" +
                       std::to_string(version) + "\" state=\"" + (changed ? "partial" : "full") + "\" entity=\"" +
                       entity + "\">\r\n" + elements + "</dialog-info>\r\n";
    if (body.size() > 4095)
        body.resize(4095); // the document's bound
    osip_message_set_header(notify->sip, "Event", "dialog");
    osip_message_set_content_type(notify->sip, "application/dialog-info+xml");
    osip_message_set_body(notify->sip, body.c_str(), body.size());
    eCore_insubscription_send_request(core, did, notify);
    return 0;
}

int eCore_insubscription_in_blf_refresh_dialog_status(eCore_t* core, int state, int reason, eCore_dialog_t* dialog)
{
    if (!dialog || dialog->d_id <= 0 || dialog->d_call_dialog != 1)
        return -1;
    for (eCore_notify_t* n = eCore_notifies(core); n; n = n->next) {
        if (n->linedata.lid != dialog->linedata.lid || n->n_ss_status == 3 || !n->n_inc_tr ||
            !n->n_inc_tr->orig_request)
            continue;
        const char* event = event_of(n->n_inc_tr->orig_request);
        if (!event || strcasecmp(event, "dialog") != 0)
            continue;
        for (eCore_dialog_t* d = n->n_dialogs; d; d = d->next)
            _eCore_insubscription_auto_send_notify(core, n->linedata.lid, d->d_id, state, reason, dialog);
    }
    return 0;
}

int eCore_insubscription_automatic(eCore_t* core, eCore_event_t* ev)
{
    if (!ev || ev->did <= 0 || ev->nid <= 0 || !ev->request)
        return OSIP_BADPARAMETER;
    eCore_notify_t* n = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_notify_dialog_find(core, ev->did, &n, &d) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No incoming subscription here?\n", 255);
        return OSIP_NOTFOUND;
    }
    const char* event = event_of(ev->request);
    if (!event) {
        eCore_insubscription_send_answer(core, ev->tid, 400, nullptr);
        return 0;
    }
    if (strcasecmp(event, "dialog") != 0) {
        if (ev->type == ECORE_IN_SUBSCRIPTION_NEW)
            eCore_insubscription_send_answer(core, ev->tid, 489, nullptr);
        return 0;
    }
    if (ev->type != ECORE_IN_SUBSCRIPTION_NEW)
        return 0;
    linedata_t ld = ev->linedata;
    if (eCore_get_option_int(core, ECORE_OPT_LINE_REGISTERED, &ld, 0) != 1) {
        eCore_insubscription_send_answer(core, ev->tid, 404, nullptr);
        return 0;
    }
    core_message_t* ok = nullptr;
    if (eCore_insubscription_build_answer(core, ev->tid, 200, &ok) != 0 ||
        eCore_insubscription_send_answer(core, ev->tid, 200, ok) != 0) {
        eCore_insubscription_send_answer(core, ev->tid, 400, nullptr);
        return 0;
    }
    osip_header_t* exp = nullptr;
    const bool ending = osip_message_get_expires(ev->request->sip, 0, &exp) >= 0 && exp && exp->hvalue &&
                        strcmp(exp->hvalue, "0") == 0;
    _eCore_insubscription_auto_send_notify(core, n->linedata.lid, ev->did, ending ? 3 : 2, ending ? 3 : 0, nullptr);
    return 0;
}

// ---- events, release, retries

eCore_event_t* _eCore_event_init_for_notify(eCore_t*, int type, eCore_notify_t* n, eCore_dialog_t* dialog,
                                            core_transaction_t* tr)
{
    if (!n)
        return nullptr;
    eCore_event_t* ev = nullptr;
    if (_eCore_event_init(&ev, type) != 0)
        return nullptr;
    ev->nid = n->n_id;
    ev->did = dialog && dialog->d_id > 0 ? dialog->d_id : 0;
    ev->tid = tr ? tr->transactionid : 0;
    ev->ss_status = n->n_ss_status;
    ev->ss_reason = n->n_ss_reason;
    _eCore_event_fill_messages(ev, tr, 0);
    return ev;
}

void _eCore_release_terminated_in_subscriptions(eCore_t* core)
{
    for (eCore_notify_t* n = eCore_notifies(core); n; n = n->next)
        for (eCore_dialog_t* d = n->n_dialogs; d; d = d->next)
            _eCore_release_finished_transactions_for_subscription(core, d, 2);
}

void _eCore_insubscriptions_automatic_action(eCore_t* core)
{
    for (eCore_notify_t* n = eCore_notifies(core); n; n = n->next)
        for (eCore_dialog_t* d = n->n_dialogs; d; d = d->next) {
            if (!d->d_dialog || d->d_id <= 0 || osip_list_size(&d->d_out_trs) == 0)
                continue;
            core_transaction_t* last = tr_at(&d->d_out_trs, 0);
            const int code = core_msg_status(last->last_response);
            const bool finished = last->state == NICT_COMPLETED || last->state == NICT_TERMINATED;
            if (finished && eCore_now_s(core) - last->birth_time < 120 && (code == 401 || code == 407) &&
                d->d_retry < 4) {
                if (_eCore_insubscription_send_request_with_credential(core, n, d, last) != 0)
                    sip_log(SIP_LOG_DLG, 3, "[%03d] could not clone notify for authentication\n", lid_of(n->linedata));
                d->d_retry++;
                return; // the lists changed
            }
        }
}

void _eCore_free_all_in_subscriptions(eCore_t* core)
{
    while (eCore_notify_t* n = eCore_notifies(core))
        eCore_notify_remove(core, n);
}

// ---- the incoming path

bool _eCore_process_in_subscription_request(eCore_t* core, core_message_t* msg, int socket, const char* host,
                                            int port)
{
    const bool subscribe = core_msg_is_method(msg, CORE_METHOD_SUBSCRIBE);
    eCore_notify_t* n = nullptr;
    eCore_dialog_t* d = nullptr;
    if (!core_msg_is_method(msg, CORE_METHOD_NOTIFY))
        for (eCore_notify_t* x = eCore_notifies(core); x && !d; x = x->next)
            for (eCore_dialog_t* y = x->n_dialogs; y; y = y->next)
                if (y->d_dialog && core_dialog_match_as_uas(y->d_dialog, msg) == 0) {
                    n = x;
                    d = y;
                    break;
                }
    if (!d && !subscribe)
        return false;
    if (d && !_eCore_dialog_accepts_source(core, d, msg))
    {
        core_message_free(msg);
        return true;
    }
    if (!d) {
        if (msg->linedata.lid < 0)
            eCore_fill_linedata(core, msg);
        if (msg->linedata.lid < 0 || eCore_is_request_allow(core, msg, host, port) != 0) {
            core_message_free(msg);
            return true;
        }
    } else {
        msg->linedata = n->linedata;
    }
    core_transaction_t* tr = _eCore_start_server_transaction(core, NIST, msg, socket, host, port);
    if (!tr)
        return true;
    auto keep = [&] { _eCore_keep_transaction(core, tr); };
    if (d) {
        if (!subscribe) {
            keep();
            _eCore_send_default_answer(core, d->d_dialog, tr, 501, nullptr);
            return true;
        }
        core_transaction_t* last = _eCore_find_last_inc_subscribe(n, d);
        if (last && last != tr && last->state != NIST_COMPLETED && last->state != NIST_TERMINATED) {
            keep();
            _eCore_send_default_answer(core, d->d_dialog, tr, 500, "Retry Later");
            return true;
        }
        core_dialog_update_core_cseq_as_uas(d->d_dialog, msg);
        osip_dialog_update_route_set_as_uas(d->d_dialog, msg->sip);
        const long before = n->n_ss_expires;
        _eCore_notify_set_refresh_interval(core, n, msg);
        if (before && eCore_now_s(core) > before)
            n->n_ss_status = n->n_ss_reason = 3;
        tr->reserved4 = n;
        tr->reserved3 = d;
        osip_list_add(&d->d_inc_trs, tr, 0);
        _eCore_wakeup(core);
        return true;
    }
    osip_generic_param_t* tag = nullptr;
    if (msg->sip->to && osip_to_get_tag(msg->sip->to, &tag) == 0 && tag) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] ERROR: Existing To-Tag in new SUBSCRIBE -> reject with 481\n",
                lid_of(msg->linedata));
        _eCore_send_default_answer(core, nullptr, tr, 481, nullptr);
        keep();
        return true;
    }
    if (_eCore_notify_init(&n, msg) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] ERROR: missing contact or memory\n", lid_of(msg->linedata));
        _eCore_send_default_answer(core, nullptr, tr, 400, nullptr);
        keep();
        return true;
    }
    _eCore_notify_set_refresh_interval(core, n, msg);
    n->linedata = tr->linedata;
    core_message_t* answer = nullptr;
    if (_eCore_build_response_default(core, &answer, nullptr, 101, msg) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] cannot create dialog.", lid_of(msg->linedata));
        sip_log(SIP_LOG_DLG, 3, "[%03d] ERROR: Could not create response for invite\n", lid_of(msg->linedata));
    } else if (_eCore_complete_answer_that_establish_a_dialog(core, answer, msg) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] cannot complete answer!\n", lid_of(msg->linedata));
    } else if (_eCore_dialog_init_as_uas(&d, msg, answer, 0) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] cannot create dialog!\n", lid_of(msg->linedata));
    }
    core_message_free(answer); // the 101 only carries the dialog's tag and never leaves
    if (!d) {
        keep();
        _eCore_notify_free(core, n);
        return true;
    }
    n->n_dialogs = d;
    tr->reserved4 = n;
    tr->reserved3 = d;
    n->next = eCore_notifies(core);
    if (n->next)
        n->next->parent = n;
    eCore_notifies(core) = n;
    n->n_inc_tr = tr;
    _eCore_update(core);
    _eCore_wakeup(core);
    return true;
}

namespace {

eCore_notify_t* notify_of(core_transaction_t* tr) { return static_cast<eCore_notify_t*>(tr->reserved4); }
eCore_t* instance_of(core_transaction_t* tr) { return static_cast<eCore_t*>(tr->your_instance); }

void report_notify(eCore_t* core, int type, eCore_notify_t* n, core_transaction_t* tr)
{
    _eCore_report_event(core, _eCore_event_init_for_notify(core, type, n, static_cast<eCore_dialog_t*>(tr->reserved3), tr));
}

bool sent_terminated(const core_transaction_t* tr)
{
    osip_header_t* h = nullptr;
    return tr->orig_request &&
           osip_message_header_get_byname(tr->orig_request->sip, "subscription-state", 0, &h) >= 0 && h &&
           h->hvalue && strncasecmp(h->hvalue, "terminated", 10) == 0;
}

} // namespace

bool _eCore_notify_nict_result(core_transaction_t* tr, core_message_t* msg)
{
    eCore_notify_t* n = notify_of(tr);
    if (!n)
        return false;
    eCore_t* core = instance_of(tr);
    const int code = msg ? core_msg_status(msg) : 0;
    if (!core_msg_is_method(tr->orig_request, CORE_METHOD_NOTIFY))
        return true;
    if (!msg) { // no answer at all: the watcher is gone
        report_notify(core, ECORE_NOTIFICATION_REQUESTFAILURE, n, tr);
        eCore_notify_remove(core, n);
        return true;
    }
    if (code < 200)
        return true;
    if (code < 300) {
        report_notify(core, ECORE_NOTIFICATION_ANSWERED, n, tr);
        if (sent_terminated(tr) || n->n_ss_status == 3)
            eCore_notify_remove(core, n);
        return true;
    }
    report_notify(core, ECORE_NOTIFICATION_REDIRECTED + (code < 400 ? 0 : code < 500 ? 1 : code < 600 ? 2 : 3), n, tr);
    if (code == 401 || code == 407)
        return true; // retried with credentials
    const char* event = event_of(tr->orig_request);
    if (!(event && spc_strcasestr(event, "dialog;sla") && code >= 400))
        eCore_notify_remove(core, n);
    return true;
}

bool _eCore_notify_nist_request(core_transaction_t* tr)
{
    eCore_notify_t* n = notify_of(tr);
    if (!n)
        return false;
    if (core_msg_is_method(tr->orig_request, CORE_METHOD_SUBSCRIBE))
        report_notify(instance_of(tr), ECORE_IN_SUBSCRIPTION_NEW, n, tr);
    return true;
}

void _eCore_notify_transport_error(core_transaction_t* tr)
{
    eCore_notify_t* n = notify_of(tr);
    if (n && core_msg_is_method(tr->orig_request, CORE_METHOD_NOTIFY))
        eCore_notify_remove(instance_of(tr), n);
}

void _eCore_notify_final_sent(core_transaction_t* tr, core_message_t* msg)
{
    // A refused SUBSCRIBE that created the subscription ends it (a challenge does not).
    eCore_notify_t* n = notify_of(tr);
    const int code = core_msg_status(msg);
    if (n && n->n_inc_tr == tr && code != 401 && code != 407 && n->n_dialogs)
        eCore_insubscription_remove(instance_of(tr), n->n_dialogs->d_id);
}
