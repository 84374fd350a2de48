// Calls and dialogs: records, numbering, lookups and release.
#include "eCore_call.h"
#include "eCore_auth.h"
#include "eCore_build.h"
#include "eCore_event.h"
#include "eCore_notify.h"
#include "eCore_sub.h"
#include "ecore_internal.h"
#include "sip_log.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>

namespace {

// Call ids the user agent hands out (cb_alloc_cid) run from 40001 to 80000; the
// core's own ids start above them, so a call id never equals a dialog id.
constexpr int kIdFirst = 80001;
constexpr int kIdLast = 0x7FFFFFEF;

// Shared by both address-family instances, each numbering under its own lock;
// the atomic keeps the two from handing out the same value.
std::atomic<int> g_next_id{kIdFirst};

int next_id()
{
    int v = g_next_id.load();
    for (;;) {
        int use = v > kIdLast ? kIdFirst : v;
        if (g_next_id.compare_exchange_weak(v, use + 1))
            return use;
    }
}

int lid_of(const linedata_t& ld) { return ld.lid >= 0 ? ld.lid : 255; }

core_transaction_t* tr_at(const core_list_t* list, int i)
{
    return static_cast<core_transaction_t*>(osip_list_get(list, i));
}

const char* cseq_method(const core_transaction_t* tr)
{
    return tr && tr->orig_request ? core_msg_cseq_method(tr->orig_request) : nullptr;
}

// First transaction of the list whose CSeq method is `method`.
core_transaction_t* first_with_method(const core_list_t* list, const char* method, bool case_blind)
{
    for (int i = 0; i < osip_list_size(list); ++i) {
        core_transaction_t* tr = tr_at(list, i);
        const char* m = cseq_method(tr);
        if (m && (case_blind ? strcasecmp(m, method) == 0 : strcmp(m, method) == 0))
            return tr;
    }
    return nullptr;
}

// The later of two; the outgoing one wins a tie.
core_transaction_t* later_of(core_transaction_t* inc, core_transaction_t* out, int* incoming = nullptr)
{
    if (incoming)
        *incoming = 0;
    if (!inc)
        return out;
    if (!out || inc->birth_time_ms > out->birth_time_ms) {
        if (incoming)
            *incoming = 1;
        return inc;
    }
    return out;
}


void retire_all(eCore_t* core, core_list_t* list)
{
    while (osip_list_size(list) > 0) {
        core_transaction_t* tr = tr_at(list, 0);
        osip_list_remove(list, 0);
        _eCore_retire_transaction(core, tr);
    }
}

bool remove_from(core_list_t* list, core_transaction_t* tr)
{
    for (int i = 0; i < osip_list_size(list); ++i)
        if (tr_at(list, i) == tr) {
            osip_list_remove(list, i);
            return true;
        }
    return false;
}

core_message_t* last_response_of_call(eCore_t* core, int cid,
                                      core_transaction_t* (*pick)(eCore_call_t*, eCore_dialog_t*))
{
    eCore_call_t* call = nullptr;
    if (_eCore_call_find(core, cid, &call) != 0) {
        sip_log(SIP_LOG_CAL, 3, "[%03d] Invalid cid. cid=%d", 255, cid);
        return nullptr;
    }
    eCore_dialog_t* d = call->c_dialogs && call->c_dialogs->d_id > 0 ? call->c_dialogs : nullptr;
    core_transaction_t* tr = pick(call, d);
    return tr ? tr->last_response : nullptr;
}

} // namespace

void _eCore_set_id_counter(int value) { g_next_id = value; }

void _eCore_call_unlink_dialog(eCore_call_t* call, eCore_dialog_t* d)
{
    if (d->parent)
        d->parent->next = d->next;
    else
        call->c_dialogs = d->next;
    if (d->next)
        d->next->parent = d->parent;
    d->next = d->parent = nullptr;
}

core_transaction_t* _eCore_transaction_for_retry(eCore_t* core, core_fsm_type_t kind, core_message_t* msg,
                                                 const core_transaction_t* old, bool keep_destinations, int* rc,
                                                 bool* copied)
{
    *copied = false;
    core_list_t dests;
    osip_list_init(&dests);
    if (keep_destinations)
        core_addr_info_list_clone(&old->dest_list, &dests);
    core_transaction_t* fresh = nullptr;
    if ((*rc = _eCore_transaction_init(core, &fresh, kind, core->j_core, msg)) != 0) {
        core_message_free(msg);
        core_addr_info_list_free(&dests);
        return nullptr;
    }
    if (osip_list_size(&dests) > 0) {
        core_addr_info_list_free(&fresh->dest_list);
        fresh->dest_list = dests;
        fresh->server_count = old->server_count;
        fresh->sends_per_dest = old->sends_per_dest;
        fresh->dest_used = old->dest_used;
        *copied = true;
    }
    fresh->send_failed = old->send_failed;
    return fresh;
}

void _eCore_retire_transaction(eCore_t* core, core_transaction_t* tr)
{
    if (!tr)
        return;
    _eCore_delete_reserved(tr);
    if (!core_transaction_is_terminated(tr)) {
        core_remove_transaction(tr->core, tr);
        switch (tr->ctx_type) {
        case ICT: core_transaction_set_state(tr, ICT_TERMINATED); break;
        case IST: core_transaction_set_state(tr, IST_TERMINATED); break;
        case NICT: core_transaction_set_state(tr, NICT_TERMINATED); break;
        default: core_transaction_set_state(tr, NIST_TERMINATED); break;
        }
    }
    _eCore_keep_transaction(core, tr);
}

int _eCore_call_init(eCore_call_t** call)
{
    *call = new (std::nothrow) eCore_call_t;
    if (!*call)
        return OSIP_NOMEM;
    (*call)->linedata = linedata_t{-1, 0, 0, 0, 0};
    return 0;
}

void _eCore_call_free(eCore_t* core, eCore_call_t* call)
{
    if (!call)
        return;
    core_transaction_t* first = call->c_inc_tr ? call->c_inc_tr : call->c_out_tr;
    if (first && first->orig_request && first->orig_request->sip->call_id) {
        char* cid = nullptr;
        if (osip_call_id_to_str(first->orig_request->sip->call_id, &cid) == 0 && cid) {
            _eCore_delete_nonce(core, cid);
            osip_free(cid);
        }
    }
    while (eCore_dialog_t* d = call->c_dialogs) {
        call->c_dialogs = d->next;
        d->next = d->parent = nullptr;
        _eCore_dialog_free(core, d);
    }
    if (call->c_inc_tr)
        _eCore_retire_transaction(core, call->c_inc_tr);
    if (call->c_out_tr)
        _eCore_retire_transaction(core, call->c_out_tr);
    delete call;
}

int _eCore_call_find(eCore_t* core, int cid, eCore_call_t** call)
{
    *call = nullptr;
    if (cid <= 0)
        return OSIP_BADPARAMETER;
    for (eCore_call_t* c = eCore_calls(core); c; c = c->next)
        if (c->c_id == cid) {
            *call = c;
            return 0;
        }
    return OSIP_NOTFOUND;
}

void _eCore_call_renew_expire_time(eCore_call_t* call, eCore_t* core)
{
    if (call)
        call->expire_time = eCore_now_s(core) + core->call_release_time_out;
}

void _eCore_call_remove_dialog_reference_in_call(eCore_call_t* call, eCore_dialog_t* dialog)
{
    if (!call || !dialog)
        return;
    if (call->c_inc_tr && call->c_inc_tr->reserved3 == dialog)
        call->c_inc_tr->reserved3 = nullptr;
    if (call->c_out_tr && call->c_out_tr->reserved3 == dialog)
        call->c_out_tr->reserved3 = nullptr;
}

int _eCore_call_dialog_find(eCore_t* core, int did, eCore_call_t** call, eCore_dialog_t** dialog)
{
    *call = nullptr;
    *dialog = nullptr;
    if (did <= 0)
        return OSIP_BADPARAMETER;
    for (eCore_call_t* c = eCore_calls(core); c; c = c->next)
        for (eCore_dialog_t* d = c->c_dialogs; d; d = d->next)
            if (d->d_id == did) {
                *call = c;
                *dialog = d;
                return 0;
            }
    return OSIP_NOTFOUND;
}

int _eCore_call_transaction_find(eCore_t* core, int tid, eCore_call_t** call, eCore_dialog_t** dialog,
                                 core_transaction_t** tr)
{
    *call = nullptr;
    *dialog = nullptr;
    *tr = nullptr;
    for (eCore_call_t* c = eCore_calls(core); c; c = c->next) {
        for (core_transaction_t* own : {c->c_inc_tr, c->c_out_tr})
            if (own && own->transactionid == tid) {
                *call = c;
                *dialog = c->c_dialogs;
                *tr = own;
                return 0;
            }
        for (eCore_dialog_t* d = c->c_dialogs; d; d = d->next)
            for (core_list_t* list : {&d->d_inc_trs, &d->d_out_trs})
                for (int i = 0; i < osip_list_size(list); ++i)
                    if (tr_at(list, i)->transactionid == tid) {
                        *call = c;
                        *dialog = d;
                        *tr = tr_at(list, i);
                        return 0;
                    }
    }
    return OSIP_NOTFOUND;
}

int eCore_call_set_reference(eCore_t* core, int id, void* reference)
{
    eCore_call_t* call = nullptr;
    eCore_dialog_t* dialog = nullptr;
    if (_eCore_call_dialog_find(core, id, &call, &dialog) != 0 && _eCore_call_find(core, id, &call) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No call here? Set ref. id=%d", 255, id);
        return OSIP_NOTFOUND;
    }
    call->c_reference = reference;
    return 0;
}

void* eCore_call_get_reference(eCore_t* core, int cid)
{
    eCore_call_t* call = nullptr;
    return _eCore_call_find(core, cid, &call) == 0 ? call->c_reference : nullptr;
}

void _eCore_dialog_state_changed_cb(eCore_t* core, eCore_dialog_t* dialog)
{
    eCore_insubscription_in_blf_refresh_dialog_status(core, 2, 1, dialog);
}

void _eCore_update(eCore_t* core)
{
    for (eCore_call_t* c = eCore_calls(core); c; c = c->next) {
        if (c->c_id <= 0)
            c->c_id = core->cb_alloc_cid ? core->cb_alloc_cid(c) : next_id();
        for (eCore_dialog_t* d = c->c_dialogs; d; d = d->next) {
            if (!d->d_dialog) {
                d->d_id = -1;
            } else if (d->d_id <= 0) {
                d->d_id = next_id();
                _eCore_dialog_state_changed_cb(core, d);
            }
        }
    }
    auto number_dialogs = [](eCore_dialog_t* d) {
        for (; d; d = d->next) {
            if (!d->d_dialog)
                d->d_id = -1;
            else if (d->d_id <= 0)
                d->d_id = next_id();
        }
    };
    for (eCore_subscribe_t* s = eCore_subscribes(core); s; s = s->next) {
        if (s->s_id <= 0)
            s->s_id = next_id();
        number_dialogs(s->s_dialogs);
    }
    for (eCore_notify_t* n = eCore_notifies(core); n; n = n->next) {
        if (n->n_id <= 0)
            n->n_id = next_id();
        number_dialogs(n->n_dialogs);
    }
}

namespace {

eCore_dialog_t* new_dialog(const core_message_t* msg, int call_dialog)
{
    auto* d = new (std::nothrow) eCore_dialog_t;
    if (!d)
        return nullptr;
    d->d_call_dialog = call_dialog;
    if (msg)
        d->linedata = msg->linedata;
    osip_list_init(&d->d_inc_trs);
    osip_list_init(&d->d_out_trs);
    return d;
}

} // namespace

int _eCore_dialog_init_as_uac(eCore_t* core, eCore_dialog_t** dialog, core_message_t* msg, int call_dialog)
{
    *dialog = nullptr;
    if (!msg || !msg->sip)
        return OSIP_BADPARAMETER;
    eCore_dialog_t* d = new_dialog(msg, call_dialog);
    if (!d)
        return OSIP_NOMEM;
    int rc;
    osip_generic_param_t* to_tag = nullptr;
    if (!core_msg_is_request(msg) && (!msg->sip->to || osip_to_get_tag(msg->sip->to, &to_tag) != 0 || !to_tag)) {
        delete d; // a response without a To tag establishes no dialog
        return OSIP_SYNTAXERROR;
    }
    if (!core_msg_is_request(msg)) {
        rc = osip_dialog_init_as_uac(&d->d_dialog, msg->sip);
    } else {
        // A NOTIFY that came before the 2xx of its SUBSCRIBE. Its From names
        // this line's own account, unlike its To, when the notifier copied our
        // SUBSCRIBE's addresses unswapped: the dialog layer then takes the
        // From as this side.
        int lid = msg->linedata.lid;
        const std::string account = core ? eCore_get_option_text(core, ECORE_OPT_AUTH_USER_NAME, &lid, 128) : std::string();
        const osip_uri_t* from = msg->sip->from ? msg->sip->from->url : nullptr;
        const osip_uri_t* to = msg->sip->to ? msg->sip->to->url : nullptr;
        const char* from_user = from && from->username ? from->username : "";
        const char* to_user = to && to->username ? to->username : "";
        const int from_is_local =
            !account.empty() && strcasecmp(account.c_str(), from_user) == 0 && strcasecmp(from_user, to_user) != 0;
        rc = core_dialog_init_as_uac_with_remote_request(&d->d_dialog, msg, -1, from_is_local);
    }
    if (rc != 0 || !d->d_dialog) {
        delete d;
        return rc < 0 ? rc : OSIP_NOMEM;
    }
    d->d_200ok_time = core ? core_now_ms(core->j_core) : 0;
    _eCore_dialog_note_source(d, msg);
    *dialog = d;
    return 0;
}

int _eCore_dialog_init_as_uas(eCore_dialog_t** dialog, core_message_t* request, core_message_t* response,
                              int call_dialog)
{
    *dialog = nullptr;
    if (!request || !response)
        return OSIP_BADPARAMETER;
    eCore_dialog_t* d = new_dialog(request, call_dialog);
    if (!d)
        return OSIP_NOMEM;
    int rc = osip_dialog_init_as_uas(&d->d_dialog, request->sip, response->sip);
    if (rc != 0 || !d->d_dialog) {
        delete d;
        return rc < 0 ? rc : OSIP_NOMEM;
    }
    d->d_dialog->local_cseq = 1;
    _eCore_dialog_note_source(d, request);
    *dialog = d;
    return 0;
}

void _eCore_dialog_free(eCore_t* core, eCore_dialog_t* dialog)
{
    if (!dialog)
        return;
    retire_all(core, &dialog->d_inc_trs);
    retire_all(core, &dialog->d_out_trs);
    core_message_free(dialog->d_200ok);
    core_message_free(dialog->d_ack);
    if (dialog->d_dialog) {
        if (dialog->d_dialog->state == DIALOG_EARLY || dialog->d_dialog->state == DIALOG_CONFIRMED) {
            dialog->d_dialog->state = DIALOG_CLOSE;
            _eCore_dialog_state_changed_cb(core, dialog);
        }
        osip_dialog_free(dialog->d_dialog);
    }
    delete dialog;
    _eCore_update(core);
}

int _eCore_dialog_set_200ok(eCore_dialog_t* dialog, core_message_t* answer)
{
    if (!dialog)
        return OSIP_BADPARAMETER;
    core_message_t* copy = nullptr;
    int rc = core_message_clone(answer, &copy);
    if (rc != 0)
        return rc;
    core_message_free(dialog->d_200ok);
    dialog->d_200ok = copy;
    dialog->d_200ok_count = 0;
    return 0;
}

void _eCore_dialog_set_200ok_retransmit_destination(eCore_dialog_t* dialog, core_transaction_t* tr)
{
    if (!dialog || !tr || osip_list_size(&tr->dest_list) <= 0)
        return;
    auto* a = static_cast<core_addr_info_t*>(osip_list_get(&tr->dest_list, 0));
    snprintf(dialog->d_200ok_host, sizeof dialog->d_200ok_host, "%.47s", a->host);
    dialog->d_200ok_port = a->port;
}

int _eCore_remove_transaction_from_call(core_transaction_t* tr, eCore_call_t* call)
{
    if (!tr || !call)
        return OSIP_NOTFOUND;
    if (call->c_inc_tr == tr) {
        call->c_inc_tr = nullptr;
        return 0;
    }
    for (eCore_dialog_t* d = call->c_dialogs; d; d = d->next)
        if (remove_from(&d->d_inc_trs, tr))
            return 0;
    if (call->c_out_tr == tr) {
        call->c_out_tr = nullptr;
        return 0;
    }
    for (eCore_dialog_t* d = call->c_dialogs; d; d = d->next)
        if (remove_from(&d->d_out_trs, tr))
            return 0;
    sip_log(SIP_LOG_DLG, 5, "[%03d] No information.", lid_of(call->linedata));
    return OSIP_NOTFOUND;
}

core_transaction_t* _eCore_find_last_inc_transaction(eCore_call_t*, eCore_dialog_t* dialog, const char* method)
{
    if (!dialog || !method || !*method)
        return nullptr;
    return first_with_method(&dialog->d_inc_trs, method, true);
}

core_transaction_t* _eCore_find_last_out_transaction(eCore_call_t*, eCore_dialog_t* dialog, const char* method)
{
    if (!dialog || !method || !*method)
        return nullptr;
    return first_with_method(&dialog->d_out_trs, method, true);
}

core_transaction_t* _eCore_find_last_transaction(eCore_call_t* call, eCore_dialog_t* dialog, const char* method)
{
    return later_of(_eCore_find_last_inc_transaction(call, dialog, method),
                    _eCore_find_last_out_transaction(call, dialog, method));
}

core_transaction_t* _eCore_find_last_inc_invite(eCore_call_t* call, eCore_dialog_t* dialog)
{
    core_transaction_t* tr = dialog ? first_with_method(&dialog->d_inc_trs, "INVITE", false) : nullptr;
    return tr ? tr : (call ? call->c_inc_tr : nullptr);
}

core_transaction_t* _eCore_find_last_out_invite(eCore_call_t* call, eCore_dialog_t* dialog)
{
    core_transaction_t* tr = dialog ? first_with_method(&dialog->d_out_trs, "INVITE", false) : nullptr;
    return tr ? tr : (call ? call->c_out_tr : nullptr);
}

core_transaction_t* _eCore_find_last_invite(eCore_call_t* call, eCore_dialog_t* dialog)
{
    return later_of(_eCore_find_last_inc_invite(call, dialog), _eCore_find_last_out_invite(call, dialog));
}

core_transaction_t* _eCore_find_last_invite_with_dir(eCore_call_t* call, eCore_dialog_t* dialog, int* incoming)
{
    return later_of(_eCore_find_last_inc_invite(call, dialog), _eCore_find_last_out_invite(call, dialog), incoming);
}

core_transaction_t* _eCore_find_previous_invite(eCore_call_t* call, eCore_dialog_t* dialog, core_transaction_t* tr)
{
    auto latest_other = [&](const core_list_t* list, core_transaction_t* own) -> core_transaction_t* {
        if (list)
            for (int i = 0; i < osip_list_size(list); ++i) {
                core_transaction_t* t = tr_at(list, i);
                const char* m = cseq_method(t);
                if (t != tr && m && strcmp(m, "INVITE") == 0)
                    return t;
            }
        return own != tr ? own : nullptr;
    };
    core_transaction_t* inc = latest_other(dialog ? &dialog->d_inc_trs : nullptr, call ? call->c_inc_tr : nullptr);
    core_transaction_t* out = latest_other(dialog ? &dialog->d_out_trs : nullptr, call ? call->c_out_tr : nullptr);
    return later_of(inc, out);
}

const char* _eCore_find_transport(eCore_call_t* call, eCore_dialog_t* dialog)
{
    core_transaction_t* tr = nullptr;
    if (dialog)
        tr = first_with_method(&dialog->d_out_trs, "INVITE", false);
    if (!tr && dialog)
        tr = first_with_method(&dialog->d_inc_trs, "INVITE", false);
    if (!tr && call)
        tr = call->c_out_tr ? call->c_out_tr : call->c_inc_tr;
    if (!tr || !tr->orig_request)
        return nullptr;
    osip_via_t* via = nullptr;
    if (osip_message_get_via(tr->orig_request->sip, 0, &via) < 0 || !via)
        return nullptr;
    return via->protocol;
}

core_message_t* _eCore_find_last_inc_invite_response(eCore_t* core, int cid)
{
    return last_response_of_call(core, cid, _eCore_find_last_inc_invite);
}

core_message_t* _eCore_find_last_out_invite_response(eCore_t* core, int cid)
{
    return last_response_of_call(core, cid, _eCore_find_last_out_invite);
}

core_message_t* _eCore_find_last_invite_response(eCore_t* core, int cid)
{
    return last_response_of_call(core, cid, _eCore_find_last_invite);
}

// ---- release of ended calls

void eCore_call_unlink(eCore_t* core, eCore_call_t* call)
{
    if (call->parent)
        call->parent->next = call->next;
    else
        eCore_calls(core) = call->next;
    if (call->next)
        call->next->parent = call->parent;
    call->next = call->parent = nullptr;
}

namespace {

bool terminated(const core_transaction_t* tr) { return tr && core_transaction_is_terminated(tr); }

long age_s(eCore_t* core, const core_transaction_t* tr) { return eCore_now_s(core) - tr->birth_time; }

void unlink_dialog(eCore_call_t* call, eCore_dialog_t* d) { _eCore_call_unlink_dialog(call, d); }


void remove_dialog(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d)
{
    _eCore_call_remove_dialog_reference_in_call(call, d);
    unlink_dialog(call, d);
    _eCore_dialog_free(core, d);
}

void release_call(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d)
{
    eCore_call_unlink(core, call);
    _eCore_report_call_event(core, ECORE_CALL_RELEASED, call, d, nullptr);
    _eCore_call_free(core, call);
    _eCore_wakeup(core);
}

// A BYE (or REFER) server or client transaction that hangs: retired after 180 s.
bool waits_on(eCore_t* core, eCore_call_t* call, core_transaction_t* tr)
{
    if (!tr || terminated(tr))
        return false;
    if (age_s(core, tr) < 180)
        return true;
    _eCore_remove_transaction_from_call(tr, call);
    _eCore_retire_transaction(core, tr);
    return false;
}

// Releases the first finished transaction older than 30 s after the newest one of a dialog list.
bool release_old_transaction(eCore_t* core, core_list_t* list, core_transaction_t* keep_invite)
{
    for (int i = 1; i < osip_list_size(list); ++i) {
        core_transaction_t* tr = tr_at(list, i);
        if (tr == keep_invite || !terminated(tr) || age_s(core, tr) <= 30)
            continue;
        osip_list_remove(list, i);
        _eCore_retire_transaction(core, tr);
        return true;
    }
    return false;
}

// Returns false when the call itself was released.
bool release_dialog(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d, const long now)
{
    if (waits_on(core, call, _eCore_find_last_inc_transaction(call, d, "BYE")) ||
        waits_on(core, call, _eCore_find_last_out_transaction(call, d, "BYE")))
        return true;
    core_transaction_t* inc_invite = _eCore_find_last_inc_invite(call, d);
    if (inc_invite && !terminated(inc_invite)) {
        if (age_s(core, inc_invite) < core->call_release_time_out)
            return true;
        if (inc_invite->state == IST_PROCEEDING || inc_invite->state == IST_PRE_PROCEEDING) {
            core_message_t* answer = nullptr;
            if (_eCore_build_response_default(core, &answer, d->d_dialog, 480, inc_invite->orig_request) == 0) {
                core_transaction_add_event(inc_invite, CORE_SND_RESPONSE, answer);
                // The user agent stops ringing now, not when the caller has
                // acknowledged the refusal (a caller who never does keeps the
                // transaction until timer H).
                if (inc_invite == call->c_inc_tr)
                    _eCore_report_call_event(core, ECORE_CALL_NOANSWER, call, d, inc_invite);
                _eCore_wakeup(core);
                return true;
            }
        }
        // The refusal runs its course (until its ACK, timer H at most) before
        // the call goes: removed now, the 480 would never leave.
        if (inc_invite == call->c_inc_tr &&
            (inc_invite->state == IST_COMPLETED || inc_invite->state == IST_CONFIRMED))
            return true;
    }
    core_transaction_t* out_invite = _eCore_find_last_out_invite(call, d);
    if (out_invite && !terminated(out_invite) && call->expire_time > now)
        return true;
    if (waits_on(core, call, _eCore_find_last_inc_transaction(call, d, "REFER")) ||
        waits_on(core, call, _eCore_find_last_out_transaction(call, d, "REFER")))
        return true;
    if (release_old_transaction(core, &d->d_inc_trs, inc_invite))
        return true;
    if (release_old_transaction(core, &d->d_out_trs, out_invite))
        return true;
    core_transaction_t* bye = _eCore_find_last_inc_transaction(call, d, "BYE");
    if (!bye)
        bye = _eCore_find_last_out_transaction(call, d, "BYE");
    const int lid = lid_of(call->linedata);
    if (bye && terminated(bye) && age_s(core, bye) > 3) {
        sip_log(SIP_LOG_DLG, 5, "[%03d] _release_finished_calls remove a dialog (cid=%i did=%i)\n", lid, call->c_id,
                d->d_id);
        remove_dialog(core, call, d);
        return true;
    }
    core_transaction_t* first = call->c_inc_tr ? call->c_inc_tr : call->c_out_tr;
    if (!first) {
        sip_log(SIP_LOG_DLG, 5, "[%03d] _release_aborted_calls remove an empty dialog\n", lid);
        remove_dialog(core, call, d);
        return true;
    }
    if (!terminated(first)) {
        if (age_s(core, first) > core->call_release_time_out) {
            sip_log(SIP_LOG_DLG, 5, "[%03d] _release_aborted_calls remove a dialog for an unfinished transaction\n", lid);
            _eCore_call_remove_dialog_reference_in_call(call, d);
            unlink_dialog(call, d);
            _eCore_report_call_event(core, ECORE_CALL_NOANSWER, call, d, nullptr);
            _eCore_dialog_free(core, d);
            _eCore_wakeup(core);
        }
        return true;
    }
    const int code = first->last_response ? core_msg_status(first->last_response) : 0;
    const bool failed = code >= 300 || (first == call->c_out_tr && code == 0);
    if (failed) {
        sip_log(SIP_LOG_DLG, 5, "[%03d] _release_aborted_calls answered with a %dxx\n", lid, code / 100);
        release_call(core, call, d);
        return false;
    }
    if (d->d_id == -1) {
        sip_log(SIP_LOG_DLG, 5, "[%03d] _release_terminated_calls delete a removed dialog (cid=%i did=%i)\n", lid,
                call->c_id, d->d_id);
        remove_dialog(core, call, d);
    }
    return true;
}

} // namespace

long _eCore_calls_ring_end_s(eCore_t* core)
{
    long due = LONG_MAX;
    for (eCore_call_t* call = eCore_calls(core); call; call = call->next)
    {
        const core_transaction_t* tr = call->c_inc_tr;
        if (call->c_id > 0 && tr && (tr->state == IST_PRE_PROCEEDING || tr->state == IST_PROCEEDING))
            due = std::min(due, long(tr->birth_time) + core->call_release_time_out);
    }
    return due;
}

void _eCore_release_terminated_calls(eCore_t* core)
{
    const long now = eCore_now_s(core);
    for (eCore_call_t* call = eCore_calls(core); call;) {
        eCore_call_t* next_call = call->next;
        for (eCore_dialog_t* d = call->c_dialogs; d;) {
            eCore_dialog_t* next = d->next;
            if (!release_dialog(core, call, d, now))
                break;
            d = next;
        }
        call = next_call;
    }
    for (eCore_call_t* call = eCore_calls(core); call;) {
        eCore_call_t* next_call = call->next;
        if (!call->c_dialogs) {
            const int lid = lid_of(call->linedata);
            const bool inc_stale = call->c_inc_tr && !terminated(call->c_inc_tr) &&
                                   age_s(core, call->c_inc_tr) > core->call_release_time_out;
            const bool out_stale = call->c_out_tr && !terminated(call->c_out_tr) &&
                                   age_s(core, call->c_out_tr) > core->call_release_time_out;
            const bool unfinished = (call->c_inc_tr && !terminated(call->c_inc_tr)) ||
                                    (call->c_out_tr && !terminated(call->c_out_tr));
            // An answered incoming call whose dialog ended goes as an outgoing
            // one does, 10 s after its transaction completed: kept, it would
            // hold its record (and its media resources) until the agent stops.
            const core_transaction_t* last = call->c_out_tr ? call->c_out_tr : call->c_inc_tr;
            const bool done = !unfinished && last && last->completed_ms >= 0 &&
                              core_now_ms(core->j_core) - last->completed_ms >= 10000;
            if (inc_stale || out_stale || done || (!call->c_inc_tr && !call->c_out_tr)) {
                sip_log(SIP_LOG_DLG, 5,
                        inc_stale   ? "[%03d] remove an incoming call with no final answer\n"
                        : out_stale ? "[%03d] remove an outgoing call with no final answer\n"
                                    : "[%03d] remove a call\n",
                        lid);
                release_call(core, call, nullptr);
            }
        }
        call = next_call;
    }
}

void _eCore_free_all_calls(eCore_t* core)
{
    while (eCore_call_t* call = eCore_calls(core)) {
        eCore_call_unlink(core, call);
        _eCore_call_free(core, call);
    }
}
