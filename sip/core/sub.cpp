// Outgoing subscriptions: records, SUBSCRIBE building and sending, refresh,
// re-send after a challenge or refusal, NOTIFY inside the subscription, SDP picking.
#include "eCore_auth.h"
#include "eCore_build.h"
#include "eCore_event.h"
#include "eCore_reg.h"
#include "eCore_sub.h"
#include "ecore_internal.h"
#include "sip_log.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>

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

int wake(eCore_t* core, core_transaction_t* tr, core_message_t* msg, int copied)
{
    return core->cb_transaction_wakeup ? core->cb_transaction_wakeup(core, tr, msg, copied) : -1;
}

void set_expires(core_message_t* msg, int expires)
{
    if (expires < 0)
        return;
    char v[16];
    snprintf(v, sizeof v, "%d", expires);
    osip_message_set_expires(msg->sip, v);
}

// A new client transaction for a request of the subscription, in the dialog's list.
int start_in_dialog(eCore_t* core, eCore_subscribe_t* sub, eCore_dialog_t* d, core_message_t* msg)
{
    msg->linedata = sub->linedata;
    core_transaction_t* tr = nullptr;
    int rc = _eCore_transaction_init(core, &tr, NICT, core->j_core, msg);
    if (rc != 0) {
        core_message_free(msg);
        return rc;
    }
    if (core_msg_is_method(msg, CORE_METHOD_SUBSCRIBE)) {
        sub->s_reg_period = 3600;
        _eCore_subscribe_set_refresh_interval(sub, msg);
        if (sub->s_reg_period == 0)
            sub->deactive_by_ua = 1;
    }
    osip_list_add(&d->d_out_trs, tr, 0);
    core_transaction_set_reserved5(tr, sub);
    core_transaction_set_reserved3(tr, d);
    return wake(core, tr, msg, 0);
}

} // namespace

int _eCore_subscribe_init(eCore_subscribe_t** sub)
{
    *sub = new (std::nothrow) eCore_subscribe_t;
    if (!*sub)
        return OSIP_NOMEM;
    (*sub)->linedata = linedata_t{-1, 0, 0, 0, 0};
    osip_list_init(&(*sub)->dsskey_list);
    osip_list_init(&(*sub)->blf_status_cache_list);
    return 0;
}

void _eCore_subscribe_remove_unprocess_tr(eCore_t* core, eCore_subscribe_t* sub)
{
    if (!sub)
        return;
    for (eCore_dialog_t* d = sub->s_dialogs; d; d = d->next)
        for (int i = 0; i < osip_list_size(&d->d_out_trs); ++i)
            _eCore_reg_clear_special_transaction(core, static_cast<core_transaction_t*>(osip_list_get(&d->d_out_trs, i)));
    _eCore_reg_clear_special_transaction(core, sub->s_out_tr);
}

void _eCore_subscribe_free(eCore_t* core, eCore_subscribe_t* sub)
{
    if (!sub)
        return;
    if (sub->owner) // still in a list: it leaves it first
        _eCore_subscribe_unlink(sub->owner, sub);
    _eCore_subscribe_remove_unprocess_tr(core, sub);
    if (sub->s_out_tr)
        core_transaction_set_state(sub->s_out_tr, NICT_TERMINATED);
    core_transaction_t* first = sub->s_inc_tr ? sub->s_inc_tr : sub->s_out_tr;
    if (first && first->orig_request && first->orig_request->sip->call_id) {
        char* cid = nullptr;
        if (osip_call_id_to_str(first->orig_request->sip->call_id, &cid) == 0 && cid) {
            _eCore_delete_nonce(core, cid);
            osip_free(cid);
        }
    }
    while (eCore_dialog_t* d = sub->s_dialogs) {
        sub->s_dialogs = d->next;
        d->next = d->parent = nullptr;
        _eCore_dialog_free(core, d);
    }
    _eCore_retire_transaction(core, sub->s_inc_tr);
    _eCore_retire_transaction(core, sub->s_out_tr);
    // The release hook runs first: it frees what it keeps in the lists.
    if (sub->callback)
        sub->callback(core, sub);
    osip_uri_free(sub->to_uri);
    osip_list_special_free(&sub->dsskey_list, free);
    osip_list_special_free(&sub->blf_status_cache_list, free);
    delete sub;
}

namespace {

void unlink_sub(eCore_t* core, eCore_subscribe_t* sub)
{
    _eCore_subscribe_unlink(core, sub);
}

} // namespace

void eCore_subscribe_file_key(eCore_subscribe_t* sub, int key_id)
{
    if (sub && sub->owner)
        sub->owner->j_subscribe_keys.add(key_id, sub);
}

void eCore_subscribe_unfile_key(eCore_subscribe_t* sub, int key_id)
{
    if (!sub || !sub->owner)
        return;
    sub->owner->j_subscribe_keys.remove(key_id, sub);
}

void _eCore_subscribe_link(eCore_t* core, eCore_subscribe_t* sub)
{
    sub->next = eCore_subscribes(core);
    sub->parent = nullptr;
    if (sub->next)
        sub->next->parent = sub;
    eCore_subscribes(core) = sub;
    sub->owner = core;
    for (int i = 0; i < osip_list_size(&sub->dsskey_list); ++i)
        eCore_subscribe_file_key(sub, *static_cast<int*>(osip_list_get(&sub->dsskey_list, i)));
    sub->filed_address = sub->to_uri
                             ? eCore_subscribe_uri_file_t::key_of(sub->to_uri->username, sub->to_uri->host)
                             : std::string();
    core->j_subscribe_uris.add(sub->filed_address, sub);
}

void _eCore_subscribe_unlink(eCore_t* core, eCore_subscribe_t* sub)
{
    for (int i = 0; i < osip_list_size(&sub->dsskey_list); ++i)
        eCore_subscribe_unfile_key(sub, *static_cast<int*>(osip_list_get(&sub->dsskey_list, i)));
    core->j_subscribe_uris.remove(sub->filed_address, sub);
    sub->filed_address.clear();
    sub->owner = nullptr;
    if (sub->parent)
        sub->parent->next = sub->next;
    else
        eCore_subscribes(core) = sub->next;
    if (sub->next)
        sub->next->parent = sub->parent;
    sub->next = sub->parent = nullptr;
}

int _eCore_subscribe_dialog_find(eCore_t* core, int id, eCore_subscribe_t** sub, eCore_dialog_t** dialog)
{
    *sub = nullptr;
    *dialog = nullptr;
    if (id <= 0)
        return OSIP_BADPARAMETER;
    for (eCore_subscribe_t* s = eCore_subscribes(core); s; s = s->next) {
        if (s->s_id == id) {
            *sub = s;
            return 0;
        }
        for (eCore_dialog_t* d = s->s_dialogs; d; d = d->next)
            if (d->d_id == id) {
                *sub = s;
                *dialog = d;
                return 0;
            }
    }
    return OSIP_NOTFOUND;
}

int _eCore_subscribe_transaction_find(eCore_t* core, int tid, eCore_subscribe_t** sub, eCore_dialog_t** dialog,
                                      core_transaction_t** tr)
{
    *sub = nullptr;
    *dialog = nullptr;
    *tr = nullptr;
    for (eCore_subscribe_t* s = eCore_subscribes(core); s; s = s->next) {
        for (core_transaction_t* own : {s->s_inc_tr, s->s_out_tr})
            if (own && own->transactionid == tid) {
                *sub = s;
                *dialog = s->s_dialogs;
                *tr = own;
                return 0;
            }
        for (eCore_dialog_t* d = s->s_dialogs; d; d = d->next)
            for (core_list_t* list : {&d->d_inc_trs, &d->d_out_trs})
                for (int i = 0; i < osip_list_size(list); ++i)
                    if (tr_at(list, i)->transactionid == tid) {
                        *sub = s;
                        *dialog = d;
                        *tr = tr_at(list, i);
                        return 0;
                    }
    }
    return OSIP_NOTFOUND;
}

int _eCore_subscribe_set_refresh_interval(eCore_subscribe_t* sub, core_message_t* msg)
{
    if (!sub || !msg)
        return OSIP_BADPARAMETER;
    osip_header_t* exp = nullptr;
    if (osip_message_get_expires(msg->sip, 0, &exp) >= 0 && exp && exp->hvalue) {
        const int v = atoi(exp->hvalue);
        if (v == 0)
            sub->s_reg_period = 0;
        else if (v < sub->s_reg_period - 15 || (v > 0 && sub->linedata.server_type == 1))
            sub->s_reg_period = v;
    }
    sub->s_refresh_spread = eCore_period_rand_fix(sub->s_reg_period, sub->refresh_before_expire);
    return 0;
}

core_transaction_t* _eCore_find_last_out_subscribe(eCore_subscribe_t* sub, eCore_dialog_t* dialog)
{
    if (dialog)
        for (int i = 0; i < osip_list_size(&dialog->d_out_trs); ++i) {
            core_transaction_t* tr = tr_at(&dialog->d_out_trs, i);
            const char* m = tr->orig_request ? core_msg_cseq_method(tr->orig_request) : nullptr;
            if (m && strcmp(m, "SUBSCRIBE") == 0)
                return tr;
        }
    return sub ? sub->s_out_tr : nullptr;
}

core_transaction_t* _eCore_find_last_inc_notify(void*, eCore_dialog_t* dialog)
{
    if (!dialog)
        return nullptr;
    for (int i = 0; i < osip_list_size(&dialog->d_inc_trs); ++i) {
        core_transaction_t* tr = tr_at(&dialog->d_inc_trs, i);
        const char* m = tr->orig_request ? core_msg_cseq_method(tr->orig_request) : nullptr;
        if (m && strcmp(m, "NOTIFY") == 0)
            return tr;
    }
    return nullptr;
}

int eCore_subscribe_build_initial_request(eCore_t* core, core_message_t** out, const char* to, const char* from,
                                          const char* route, const char* event, int expires, const linedata_t* ld)
{
    *out = nullptr;
    if (!to || !*to || !from || !*from || !event || !*event)
        return OSIP_BADPARAMETER;
    int rc = _eCore_build_dialog_starting_request(core, out, "SUBSCRIBE", to, from, route, ld);
    if (rc != 0)
        return rc;
    set_expires(*out, expires);
    osip_message_set_header((*out)->sip, "Event", event);
    return 0;
}

int eCore_subscribe_send_initial_request(eCore_t* core, core_message_t* request, eCore_subscribe_t** out, int msgtype)
{
    if (out)
        *out = nullptr;
    if (!request)
        return OSIP_BADPARAMETER;
    eCore_subscribe_t* sub = nullptr;
    if (_eCore_subscribe_init(&sub) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] cannot subscribe.", lid_of(request->linedata));
        core_message_free(request);
        return OSIP_NOMEM;
    }
    core_transaction_t* tr = nullptr;
    int rc = _eCore_transaction_init(core, &tr, NICT, core->j_core, request);
    if (rc != 0) {
        delete sub;
        core_message_free(request);
        return rc;
    }
    sub->linedata = request->linedata;
    int lid = sub->linedata.lid;
    sub->refresh_before_expire = eCore_get_option_int(core, ECORE_OPT_SUB_REFRESH_MARGIN, &lid, 0);
    sub->s_reg_period = 3600;
    _eCore_subscribe_set_refresh_interval(sub, request);
    if (sub->s_reg_period == 0)
        sub->deactive_by_ua = 1;
    sub->s_out_tr = tr;
    core_transaction_set_reserved5(tr, sub);
    if (request->sip->to && request->sip->to->url)
        osip_uri_clone(request->sip->to->url, &sub->to_uri);
    _eCore_subscribe_link(core, sub);
    _eCore_update(core);
    sub->msgtype = msgtype;
    wake(core, tr, request, 0);
    if (out)
        *out = sub;
    return sub->s_id;
}

int eCore_subscribe_build_refresh_request(eCore_t* core, int did, core_message_t** out, int expires)
{
    *out = nullptr;
    if (did <= 0)
        return OSIP_BADPARAMETER;
    eCore_subscribe_t* sub = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_subscribe_dialog_find(core, did, &sub, &d) != 0 || !d || !d->d_dialog) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No subscribe here? 1_did=%d\n", 255, did);
        return OSIP_NOTFOUND;
    }
    core_transaction_t* last = _eCore_find_last_out_subscribe(sub, d);
    const char* proto = last ? _eCore_transport_protocol(last->orig_request) : nullptr;
    int rc = _eCore_build_request_within_dialog(core, out, "SUBSCRIBE", d->d_dialog, proto ? proto : "UDP",
                                                &sub->linedata);
    if (rc != 0)
        return rc;
    if (sub->s_out_tr && sub->s_out_tr->orig_request) {
        const core_message_t* first = sub->s_out_tr->orig_request;
        (*out)->msgtype = first->msgtype;
        (*out)->on_response = first->on_response;
        (*out)->on_response_ex = first->on_response_ex;
        (*out)->on_retry = first->on_retry;
    }
    if (last && last->orig_request)
        eCore_message_header_clone(last->orig_request, *out, "supported");
    set_expires(*out, expires);
    if (sub->linedata.server_type != 1 && sub->linedata.server_type != 13)
        _eCore_add_authentication_information(core, *out, nullptr);
    return 0;
}

int eCore_subscribe_send_refresh_request(eCore_t* core, int did, core_message_t* request)
{
    if (did <= 0) {
        core_message_free(request);
        return OSIP_BADPARAMETER;
    }
    eCore_subscribe_t* sub = nullptr;
    eCore_dialog_t* d = nullptr;
    if (!request || _eCore_subscribe_dialog_find(core, did, &sub, &d) != 0 || !d) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No subscribe here? 2_did=%d\n", 255, did);
        core_message_free(request);
        return OSIP_NOTFOUND;
    }
    return start_in_dialog(core, sub, d, request);
}

int _eCore_subscribe_automatic_refresh(eCore_t* core, eCore_subscribe_t* sub, eCore_dialog_t* dialog,
                                       core_transaction_t* tr, int keep)
{
    if (!sub || !dialog || !tr || !tr->orig_request)
        return OSIP_BADPARAMETER;
    if (sub->s_ss_status == 3)
        return 0;
    core_message_t* msg = nullptr;
    int rc = eCore_subscribe_build_refresh_request(core, dialog->d_id, &msg, -1);
    if (rc != 0)
        return rc;
    const core_message_t* last = tr->orig_request;
    if (keep) {
        osip_header_t* exp = nullptr;
        if (osip_message_get_expires(last->sip, 0, &exp) >= 0 && exp && exp->hvalue)
            osip_message_set_expires(msg->sip, exp->hvalue);
    } else {
        osip_message_set_expires(msg->sip, "0");
    }
    for (int i = 0; i < osip_list_size(&last->sip->accepts); ++i) {
        osip_accept_t* copy = nullptr;
        if (osip_accept_clone(static_cast<osip_accept_t*>(osip_list_get(&last->sip->accepts, i)), &copy) != 0) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] Error in Accept header\n", lid_of(msg->linedata));
            break;
        }
        osip_list_add(&msg->sip->accepts, copy, -1);
    }
    eCore_message_header_clone(last, msg, "event");
    for (int i = 0; i < osip_list_size(&last->sip->call_infos); ++i) {
        osip_call_info_t* copy = nullptr;
        if (osip_call_info_clone(static_cast<osip_call_info_t*>(osip_list_get(&last->sip->call_infos, i)), &copy) !=
            0) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] Error in call_info header\n", lid_of(msg->linedata));
            break;
        }
        osip_list_add(&msg->sip->call_infos, copy, -1);
    }
    eCore_message_header_clone(last, msg, "require");
    if (keep && tr->linedata.server_type == 1) {
        for (int i = 0; i < osip_list_size(&last->sip->bodies); ++i) {
            osip_body_t* copy = nullptr;
            if (osip_body_clone(static_cast<osip_body_t*>(osip_list_get(&last->sip->bodies, i)), &copy) == 0)
                osip_list_add(&msg->sip->bodies, copy, -1);
        }
        if (last->sip->content_type && !msg->sip->content_type)
            osip_content_type_clone(last->sip->content_type, &msg->sip->content_type);
    }
    if (core->listen_adaptive == 2 && msg->msgtype == 50 && msg->linedata.transport == 0) {
        osip_contact_t* c = nullptr;
        if (osip_message_get_contact(msg->sip, 0, &c) >= 0 && c && c->url)
            osip_uri_uparam_add(c->url, osip_strdup("transport"), osip_strdup("TCP"));
    }
    return eCore_subscribe_send_refresh_request(core, dialog->d_id, msg);
}

int _eCore_subscribe_send_request_with_credential(eCore_t* core, eCore_subscribe_t* sub, eCore_dialog_t* dialog,
                                                  core_transaction_t* tr)
{
    if (!sub)
        return OSIP_BADPARAMETER;
    if (!tr)
        tr = _eCore_find_last_out_subscribe(sub, dialog);
    if (!tr || !tr->orig_request || !tr->last_response)
        return OSIP_NOTFOUND;
    core_message_t* msg = nullptr;
    int rc = core_message_clone(tr->orig_request, &msg);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] could not clone msg for authentication\n", lid_of(sub->linedata));
        return rc;
    }
    osip_generic_param_t* tag = nullptr;
    if (dialog && dialog->d_dialog && dialog->d_dialog->remote_tag &&
        (osip_to_get_tag(msg->sip->to, &tag) != 0 || !tag))
        osip_to_set_tag(msg->sip->to, osip_strdup(dialog->d_dialog->remote_tag));
    osip_via_t* via = nullptr;
    if (osip_message_get_via(msg->sip, 0, &via) < 0 || !via || !msg->sip->cseq || !msg->sip->cseq->number) {
        core_message_free(msg);
        sip_log(SIP_LOG_DLG, 3, "[%03d] missing via or cseq header\n", lid_of(sub->linedata));
        return OSIP_SYNTAXERROR;
    }
    char number[16];
    snprintf(number, sizeof number, "%i", atoi(msg->sip->cseq->number) + 1);
    osip_free(msg->sip->cseq->number);
    msg->sip->cseq->number = osip_strdup(number);
    if (dialog && dialog->d_dialog)
        dialog->d_dialog->local_cseq++;
    if ((rc = _eCore_update_top_via(msg)) != 0) {
        core_message_free(msg);
        return rc;
    }
    osip_list_special_free(&msg->sip->authorizations, (void (*)(void*))osip_authorization_free);
    osip_list_special_free(&msg->sip->proxy_authorizations, (void (*)(void*))osip_proxy_authorization_free);
    const int code = core_msg_status(tr->last_response);
    _eCore_add_authentication_information(core, msg, code == 401 || code == 407 ? tr->last_response : nullptr);
    if (code == 423) {
        osip_header_t* min = nullptr;
        osip_message_header_get_byname(tr->last_response->sip, "min-expires", 0, &min);
        osip_header_t* exp = nullptr;
        osip_message_get_expires(msg->sip, 0, &exp);
        if (!min || !min->hvalue || !exp) {
            core_message_free(msg);
            sip_log(SIP_LOG_DLG, 3, "[%03d] missing Min-Expires or Expires header\n", lid_of(sub->linedata));
            return OSIP_SYNTAXERROR;
        }
        osip_free(exp->hvalue);
        exp->hvalue = osip_strdup(min->hvalue);
    }
    core_message_force_update(msg);
    msg->linedata = sub->linedata;
    bool copied = false;
    core_transaction_t* fresh = _eCore_transaction_for_retry(
        core, NICT, msg, tr, code == 401 || code == 407 || code == 500 || code == 503, &rc, &copied);
    if (!fresh)
        return rc;
    if (tr == sub->s_out_tr) {
        _eCore_retire_transaction(core, tr);
        sub->s_out_tr = fresh;
    } else if (dialog) {
        osip_list_add(&dialog->d_out_trs, fresh, 0);
    } else {
        _eCore_keep_transaction(core, fresh);
    }
    core_transaction_set_reserved5(fresh, sub);
    core_transaction_set_reserved3(fresh, dialog);
    _eCore_update(core);
    return wake(core, fresh, msg, copied ? 1 : 0);
}

int eCore_subscribe_remove(eCore_t* core, int id)
{
    if (id <= 0)
        return OSIP_BADPARAMETER;
    eCore_subscribe_t* sub = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_subscribe_dialog_find(core, id, &sub, &d) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No outgoing subscription here? did=%d\n", 255, id);
        return OSIP_NOTFOUND;
    }
    unlink_sub(core, sub);
    _eCore_subscribe_free(core, sub);
    return 0;
}

int eCore_subscribe_set_userdata(eCore_t* core, int id, const int* value)
{
    eCore_subscribe_t* sub = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_subscribe_dialog_find(core, id, &sub, &d) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No subscribe here? 1_id=%d\n", 255, id);
        return OSIP_NOTFOUND;
    }
    sub->userdata = value ? *value : 0;
    return 0;
}

int* eCore_subscribe_get_userdata(eCore_t* core, int id)
{
    eCore_subscribe_t* sub = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_subscribe_dialog_find(core, id, &sub, &d) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No subscribe here? 2_id=%d\n", 255, id);
        return nullptr;
    }
    return &sub->userdata;
}

int eCore_subscribe_build_notify(eCore_t* core, int did, int state, int reason, core_message_t** out)
{
    *out = nullptr;
    if (did <= 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] build notify for subscribe fial, ret:%d. did=%d\n", 255, OSIP_BADPARAMETER, did);
        return -1;
    }
    eCore_subscribe_t* sub = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_subscribe_dialog_find(core, did, &sub, &d) != 0 || !d || !d->d_dialog) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No out going subscription here? did=%d\n", 255, did);
        sip_log(SIP_LOG_DLG, 3, "[%03d] build notify for subscribe fial, ret:%d. did=%d\n", 255, OSIP_NOTFOUND, did);
        return -1;
    }
    core_transaction_t* last = _eCore_find_last_out_subscribe(sub, d);
    long expires = 60;
    const char* proto = nullptr;
    if (last) {
        expires = last->birth_time + sub->s_reg_period - eCore_now_s(core);
        proto = _eCore_transport_protocol(last->orig_request);
    }
    int rc = _eCore_build_request_within_dialog(core, out, "NOTIFY", d->d_dialog, proto, &sub->linedata);
    if (rc < 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] build notify for subscribe fial, ret:%d. did=%d\n", lid_of(sub->linedata), rc,
                did);
        return -1;
    }
    static const char* const reasons[] = {"deactivated", "probation", "rejected", "timeout", "giveup"};
    char value[64];
    if (state == 2)
        snprintf(value, sizeof value, "active;expires=%ld", expires);
    else if (state == 3)
        snprintf(value, sizeof value, "terminated;reason=%s", reason >= 0 && reason < 5 ? reasons[reason] : "noresource");
    else
        snprintf(value, sizeof value, "pending;expires=%ld", expires);
    osip_message_set_header((*out)->sip, "Subscription-State", value);
    return 0;
}

int eCore_subscribe_send_notify(eCore_t* core, int did, core_message_t* request)
{
    if (!request)
        return OSIP_BADPARAMETER;
    if (did <= 0) {
        core_message_free(request);
        return OSIP_BADPARAMETER;
    }
    eCore_subscribe_t* sub = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_subscribe_dialog_find(core, did, &sub, &d) != 0 || !d) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No subscription here? did=%d\n", 255, did);
        core_message_free(request);
        return OSIP_NOTFOUND;
    }
    return start_in_dialog(core, sub, d, request);
}

void eCore_message_header_clone(const core_message_t* source, core_message_t* target, const char* name)
{
    if (!source || !target || !name)
        return;
    osip_header_t* h = nullptr;
    for (int pos = 0; (pos = osip_message_header_get_byname(source->sip, name, pos, &h)) >= 0 && h; ++pos) {
        osip_header_t* copy = nullptr;
        if (osip_header_clone(h, &copy) != 0) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] Error in %s header\n", lid_of(target->linedata), name);
            return;
        }
        osip_list_add(&target->sip->headers, copy, -1);
    }
}

// ---- SDP

namespace {

sdp_message_t* parse_sdp(const osip_body_t* body)
{
    return body ? core_sdp_parse(body->body) : nullptr;
}

const char* attribute(sdp_message_t* sdp, int media, const char* name, int k)
{
    for (int i = 0, seen = 0;; ++i) {
        sdp_attribute_t* a = sdp_message_attribute_get(sdp, media, i);
        if (!a)
            return nullptr;
        if (a->a_att_field && strcasecmp(a->a_att_field, name) == 0 && seen++ == k)
            return a->a_att_value ? a->a_att_value : "";
    }
}

int srtp_class(sdp_message_t* sdp)
{
    int cls = 0;
    for (int m = 0; sdp_message_m_media_get(sdp, m); ++m) {
        const char* proto = sdp_message_m_proto_get(sdp, m);
        if (proto && spc_strcasestr(proto, "RTP/SAVP"))
            cls = 2;
        else if (proto && spc_strcasestr(proto, "RTP/AVP"))
            cls = attribute(sdp, m, "crypto", 0) ? 1 : 0;
    }
    return cls;
}

bool is_audio(sdp_message_t* sdp, int m)
{
    const char* media = sdp_message_m_media_get(sdp, m);
    return media && strcasecmp(media, "audio") == 0;
}

int ice_of(sdp_message_t* sdp)
{
    bool ufrag = false, candidate = false;
    for (int m = 0; sdp_message_m_media_get(sdp, m); ++m) {
        if (!is_audio(sdp, m))
            continue;
        ufrag = ufrag || attribute(sdp, m, "ice-ufrag", 0);
        candidate = candidate || attribute(sdp, m, "candidate", 0);
    }
    return ufrag && candidate ? 1 : 0;
}

int score_of(sdp_message_t* sdp, const osip_body_t* body, const sdp_select_t* sel)
{
    const int ice = ice_of(sdp);
    const bool gw = body->content_type && body->content_type->subtype &&
                    strcasecmp(body->content_type->subtype, "gw-sdp") == 0;
    if (!sel->bypass_off && sel->bypass_enable && sel->bypass_id[0] && gw)
        for (int m = 0; sdp_message_m_media_get(sdp, m); ++m) {
            if (!is_audio(sdp, m) || !attribute(sdp, m, "x-bypassid", 0))
                continue;
            for (int k = 0; const char* v = attribute(sdp, m, "x-bypassid", k); ++k)
                if (strcasecmp(v, sel->bypass_id) == 0)
                    return 4 + ice;
            return 1 + ice;
        }
    return 3 * ice;
}

} // namespace

sdp_message_t* eCore_get_sdp_info(const core_message_t* msg, const sdp_select_t* sel)
{
    if (!msg || !msg->sip->content_type || !msg->sip->content_type->type || !msg->sip->content_type->subtype)
        return nullptr;
    const char* type = msg->sip->content_type->type;
    const char* subtype = msg->sip->content_type->subtype;
    if (strcasecmp(type, "multipart") != 0 && strcasecmp(type, "application") != 0)
        return nullptr;
    const bool choose = sel && sel->select_mode == 1;
    if (choose && strcasecmp(type, "application") == 0 && strcasecmp(subtype, "sdp") != 0 &&
        strcasecmp(subtype, "gw-sdp") != 0)
        return nullptr;
    const core_list_t* bodies = &msg->sip->bodies;
    int start = 0;
    if (choose) {
        int best = 0;
        int chosen = -1;
        for (int i = 0; i < osip_list_size(bodies); ++i) {
            auto* body = static_cast<osip_body_t*>(osip_list_get(bodies, i));
            sdp_message_t* sdp = parse_sdp(body);
            if (!sdp)
                continue;
            const int cls = srtp_class(sdp);
            if (sel->srtp_mode == 1 || cls == 1 || cls == sel->srtp_mode) {
                const int score = score_of(sdp, body, sel);
                if (score >= best) {
                    best = score;
                    chosen = i;
                }
            }
            sdp_message_free(sdp);
        }
        start = chosen < 0 ? 0 : chosen;
    }
    for (int i = start; i < osip_list_size(bodies); ++i)
        if (sdp_message_t* sdp = parse_sdp(static_cast<osip_body_t*>(osip_list_get(bodies, i))))
            return sdp;
    return nullptr;
}

// ---- events, release and automatic actions

eCore_event_t* _eCore_event_init_for_subscribe(eCore_t*, int type, eCore_subscribe_t* sub, eCore_dialog_t* dialog,
                                               core_transaction_t* tr)
{
    if (!sub)
        return nullptr;
    eCore_event_t* ev = nullptr;
    if (_eCore_event_init(&ev, type) != 0)
        return nullptr;
    ev->sid = sub->s_id;
    ev->did = dialog && dialog->d_id > 0 ? dialog->d_id : 0;
    ev->tid = tr ? tr->transactionid : 0;
    ev->ss_status = sub->s_ss_status;
    ev->ss_reason = sub->s_ss_reason;
    _eCore_event_fill_messages(ev, tr, 0);
    return ev;
}

namespace {

bool finished_nict(const core_transaction_t* tr)
{
    return tr && (tr->state == NICT_COMPLETED || tr->state == NICT_TERMINATED);
}

bool older_than(eCore_t* core, const core_transaction_t* tr, long seconds)
{
    return tr && eCore_now_s(core) - tr->birth_time > seconds;
}

bool expires_zero(const core_transaction_t* tr)
{
    osip_header_t* exp = nullptr;
    return tr && tr->orig_request && osip_message_get_expires(tr->orig_request->sip, 0, &exp) >= 0 && exp &&
           exp->hvalue && strcmp(exp->hvalue, "0") == 0;
}

} // namespace

// Keeps the newest SUBSCRIBE or NOTIFY exchange of a dialog, retires one older finished transaction.
void _eCore_release_finished_transactions_for_subscription(eCore_t* core, eCore_dialog_t* d, int kind)
{
    bool passed = d->linedata.server_type == 1;
    for (int i = 0; i < osip_list_size(&d->d_inc_trs); ++i) {
        core_transaction_t* tr = tr_at(&d->d_inc_trs, i);
        if (passed && tr->state == NIST_TERMINATED && older_than(core, tr, 30)) {
            sip_log(SIP_LOG_DLG, 6, "[%03d] release non-INVITE server transaction (did=%i tid=%d)\n",
                    lid_of(d->linedata), d->d_id, tr->transactionid);
            osip_list_remove(&d->d_inc_trs, i);
            _eCore_retire_transaction(core, tr);
            return;
        }
        const char* m = core_msg_cseq_method(tr->orig_request);
        passed = passed || (m && (strcmp(m, "SUBSCRIBE") == 0 || strcmp(m, "NOTIFY") == 0));
    }
    passed = false;
    for (int i = 0; i < osip_list_size(&d->d_out_trs); ++i) {
        core_transaction_t* tr = tr_at(&d->d_out_trs, i);
        if (passed && tr->state == NICT_TERMINATED && older_than(core, tr, 30)) {
            sip_log(SIP_LOG_DLG, 6, "[%03d] release non INVITE client transaction (did=%i tid=%i)\n",
                    lid_of(d->linedata), d->d_id, tr->transactionid);
            osip_list_remove(&d->d_out_trs, i);
            _eCore_retire_transaction(core, tr);
            return;
        }
        const char* m = core_msg_cseq_method(tr->orig_request);
        passed = passed || (m && strcmp(m, kind == 2 ? "NOTIFY" : "SUBSCRIBE") == 0);
    }
}

void _eCore_release_terminated_subscriptions(eCore_t* core)
{
    const long now = eCore_now_s(core);
    for (eCore_subscribe_t* sub = eCore_subscribes(core); sub; sub = sub->next) {
        bool release = sub->remove_dead_time && now > sub->remove_dead_time;
        if (!release && sub->s_dialogs) {
            core_transaction_t* last = _eCore_find_last_out_subscribe(sub, sub->s_dialogs);
            release = last && last->state == NICT_TERMINATED && older_than(core, last, 15) && expires_zero(last);
            for (eCore_dialog_t* d = sub->s_dialogs; d && !release; d = d->next) {
                _eCore_release_finished_transactions_for_subscription(core, d, 1);
                release = (!d->d_dialog || d->d_dialog->state == DIALOG_EARLY) && older_than(core, sub->s_out_tr, 64);
            }
        } else if (!release) {
            release = older_than(core, sub->s_out_tr, 64);
        }
        if (release) {
            unlink_sub(core, sub);
            _eCore_subscribe_free(core, sub);
            _eCore_wakeup(core);
            return; // one per cycle
        }
    }
}

void _eCore_subscriptions_automatic_action(eCore_t* core)
{
    for (eCore_subscribe_t* sub = eCore_subscribes(core); sub;) {
        eCore_subscribe_t* next = sub->next;
        core_transaction_t* out = sub->s_out_tr;
        auto challenged = [&](const core_transaction_t* tr, bool with_423) {
            const int code = tr ? core_msg_status(tr->last_response) : 0;
            return finished_nict(tr) && !older_than(core, tr, 119) && tr->orig_request &&
                   (code == 401 || code == 407 || (with_423 && code == 423));
        };
        if (sub->s_id > 0 && !sub->s_dialogs && challenged(out, true) && sub->s_retry < 4) {
            if (_eCore_subscribe_send_request_with_credential(core, sub, nullptr, out) != 0)
                sip_log(SIP_LOG_DLG, 3, "[%03d] could not clone msg for authentication\n", lid_of(sub->linedata));
            sub->s_retry++;
        }
        for (eCore_dialog_t* d = sub->s_dialogs; d; d = d->next) {
            if (!d->d_dialog || d->d_id < 1)
                continue;
            int lid = sub->linedata.lid;
            if (eCore_get_option_int(core, ECORE_OPT_SUB_REFRESH_RANDOM, &lid, 1) == 0)
                sub->s_refresh_spread = 0;
            core_transaction_t* last = _eCore_find_last_out_subscribe(sub, d);
            if (!last)
                continue;
            if (challenged(last, false)) {
                if (d->d_retry < 4) {
                    if (_eCore_subscribe_send_request_with_credential(core, sub, d, last) != 0)
                        sip_log(SIP_LOG_DLG, 3, "[%03d] could not clone suscbribe for authentication\n", lid_of(sub->linedata));
                    d->d_retry++;
                }
                break;
            }
            const int p = sub->s_reg_period;
            if (p == 0 || last->state == NICT_PRE_TRYING || last->state == NICT_TRYING ||
                last->state == NICT_PROCEEDING)
                continue;
            const long age = eCore_now_s(core) - last->birth_time;
            const bool due = sub->linedata.server_type == 1
                                 ? age > (p < 2 ? 1 : p / 2)
                                 : age >= eCore_period_to_refresh_time(p, sub->refresh_before_expire) + sub->s_refresh_spread;
            if (due) {
                if (_eCore_subscribe_automatic_refresh(core, sub, d, last, 1) != 0)
                    sip_log(SIP_LOG_DLG, 3, "[%03d] could not clone subscribe for refresh\n", lid_of(sub->linedata));
                break; // the dialog lists changed
            }
        }
        sub = next;
    }
}

int64_t _eCore_subscriptions_action_due_ms(eCore_t* core)
{
    int64_t due = INT64_MAX;
    const int64_t soon = core_now_ms(core->j_core) + 1000;
    for (eCore_subscribe_t* sub = eCore_subscribes(core); sub; sub = sub->next)
    {
        if (sub->s_id > 0 && !sub->s_dialogs && sub->s_out_tr && !finished_nict(sub->s_out_tr))
            due = std::min(due, soon);
        for (eCore_dialog_t* d = sub->s_dialogs; d; d = d->next)
        {
            if (!d->d_dialog || d->d_id < 1)
                continue;
            core_transaction_t* last = _eCore_find_last_out_subscribe(sub, d);
            const int p = sub->s_reg_period;
            if (!last || p == 0)
                continue;
            if (last->state == NICT_PRE_TRYING || last->state == NICT_TRYING ||
                last->state == NICT_PROCEEDING)
            {
                due = std::min(due, soon);
                continue;
            }
            const long after = sub->linedata.server_type == 1
                                   ? long(p < 2 ? 1 : p / 2) + 1
                                   : long(eCore_period_to_refresh_time(p, sub->refresh_before_expire)) +
                                         sub->s_refresh_spread;
            due = std::min(due, (int64_t(last->birth_time) + after) * 1000);
        }
    }
    return due;
}

void _eCore_free_all_subscriptions(eCore_t* core)
{
    while (eCore_subscribe_t* sub = eCore_subscribes(core)) {
        unlink_sub(core, sub);
        _eCore_subscribe_free(core, sub);
    }
}
