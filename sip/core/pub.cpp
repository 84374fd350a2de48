// Publications and requests outside dialogs and registrations.
#include "eCore_pub.h"

#include "eCore_auth.h"
#include "eCore_build.h"
#include "ecore_internal.h"
#include "sip_log.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> g_pub_id{0};

int next_pub_id()
{
    int cur = g_pub_id.load();
    for (;;) {
        int next = cur >= 32767 ? 1 : cur + 1;
        if (g_pub_id.compare_exchange_weak(cur, next))
            return next;
    }
}

int lid_of(const linedata_t* ld) { return ld && ld->lid >= 0 ? ld->lid : 255; }

bool empty(const char* s) { return !s || !*s; }

int header_int(const core_message_t* m, const char* name, bool* found)
{
    osip_header_t* h = nullptr;
    osip_message_header_get_byname(m->sip, name, 0, &h);
    *found = h && h->hvalue;
    return *found ? atoi(h->hvalue) : 0;
}

void unlink_pub(eCore_t* core, eCore_pub_t* p)
{
    if (p->parent)
        p->parent->next = p->next;
    else if (core->j_pub == p)
        core->j_pub = p->next;
    if (p->next)
        p->next->parent = p->parent;
    p->next = p->parent = nullptr;
}

eCore_pub_t* pubs(eCore_t* core) { return static_cast<eCore_pub_t*>(core->j_pub); }

int send_out_of_dialog(eCore_t* core, core_message_t* request)
{
    if (!request)
        return OSIP_BADPARAMETER;
    core_transaction_t* tr = nullptr;
    int rc = _eCore_transaction_init(core, &tr, NICT, core->j_core, request);
    if (rc != 0) {
        core_message_free(request);
        return rc;
    }
    _eCore_keep_transaction(core, tr);
    return core->cb_transaction_wakeup ? core->cb_transaction_wakeup(core, tr, request, 0) : -1;
}

bool finished(const core_transaction_t* tr) { return tr->state == NICT_COMPLETED || tr->state == NICT_TERMINATED; }

} // namespace

int eCore_build_publish(eCore_t* core, core_message_t** out, const char* to, const char* from, const char* route,
                        const char* event, const char* expires, const char* content_type, const char* body,
                        const linedata_t* ld)
{
    *out = nullptr;
    if (empty(to) || empty(from) || empty(event) || (content_type && !body) || (body && !content_type))
        return OSIP_BADPARAMETER;
    int rc = _eCore_generating_publish(core, out, to, from, route, ld);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d]  cannot send message (cannot build PUBLISH)! ", lid_of(ld));
        return rc;
    }
    if (content_type && body) {
        osip_message_set_content_type((*out)->sip, content_type);
        osip_message_set_body((*out)->sip, body, strlen(body));
    }
    osip_message_set_expires((*out)->sip, empty(expires) ? "3600" : expires);
    osip_message_set_header((*out)->sip, "Event", event);
    return 0;
}

int _eCore_pub_init(eCore_pub_t** out, const char* resource, const char* expires)
{
    *out = new (std::nothrow) eCore_pub_t;
    if (!*out)
        return OSIP_NOMEM;
    (*out)->p_id = next_pub_id();
    snprintf((*out)->p_aor, sizeof(*out)->p_aor, "%s", resource ? resource : "");
    (*out)->p_period = expires ? atoi(expires) : 0;
    return 0;
}

void _eCore_pub_free(eCore_t* core, eCore_pub_t* pub)
{
    if (!pub)
        return;
    if (core_transaction_t* tr = pub->p_last_tr) {
        if (tr->orig_request && tr->orig_request->sip->call_id)
            _eCore_delete_nonce(core, tr->orig_request->sip->call_id->number);
        _eCore_delete_reserved(tr);
        _eCore_keep_transaction(core, tr);
    }
    delete pub;
}

int _eCore_pub_find_by_aor(eCore_t* core, eCore_pub_t** out, const char* resource)
{
    *out = nullptr;
    for (eCore_pub_t* p = pubs(core); p && resource; p = p->next)
        if (strcasecmp(p->p_aor, resource) == 0) {
            *out = p;
            return 0;
        }
    return OSIP_NOTFOUND;
}

int _eCore_pub_find_by_tid(eCore_t* core, eCore_pub_t** out, int tid)
{
    *out = nullptr;
    for (eCore_pub_t* p = pubs(core); p; p = p->next)
        if (p->p_last_tr && p->p_last_tr->transactionid == tid) {
            *out = p;
            return 0;
        }
    return OSIP_NOTFOUND;
}

int _eCore_pub_update(eCore_t* core, eCore_pub_t** out, core_transaction_t* tr, core_message_t* response)
{
    *out = nullptr;
    for (eCore_pub_t* p = pubs(core); p; p = p->next) {
        if (p->p_last_tr != tr)
            continue;
        const int code = core_msg_status(response);
        osip_header_t* etag = nullptr;
        if (code >= 200 && code < 300 && osip_message_header_get_byname(response->sip, "sip-etag", 0, &etag) >= 0 &&
            etag && etag->hvalue)
            snprintf(p->p_sip_etag, sizeof p->p_sip_etag, "%s", etag->hvalue);
        if (code >= 200 && code < 300)
            p->p_retry = 0;
        *out = p;
        return 0;
    }
    return OSIP_NOTFOUND;
}

int eCore_publish(eCore_t* core, core_message_t* msg, const char* resource)
{
    if (!msg)
        return OSIP_BADPARAMETER;
    if (!msg->sip->cseq || !msg->sip->cseq->number) {
        core_message_free(msg);
        return OSIP_SYNTAXERROR;
    }
    if (!resource) {
        core_message_free(msg);
        return OSIP_BADPARAMETER;
    }
    bool has_expires = false;
    const int expires = header_int(msg, "expires", &has_expires);
    if (!has_expires) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] missing expires header in PUBLISH!", lid_of(&msg->linedata));
        core_message_free(msg);
        return OSIP_SYNTAXERROR;
    }
    eCore_pub_t* pub = nullptr;
    if (_eCore_pub_find_by_aor(core, &pub, resource) != 0) {
        osip_header_t* h = nullptr;
        osip_message_get_expires(msg->sip, 0, &h);
        if (_eCore_pub_init(&pub, resource, h->hvalue) != 0) {
            core_message_free(msg);
            return OSIP_NOMEM;
        }
        pub->next = pubs(core);
        if (pub->next)
            pub->next->parent = pub;
        core->j_pub = pub;
    } else {
        if (pub->p_sip_etag[0])
            osip_message_set_header(msg->sip, "SIP-If-Match", pub->p_sip_etag);
        pub->p_period = expires;
        if (pub->p_last_tr && pub->p_last_tr->orig_request->sip->cseq && pub->p_last_tr->orig_request->sip->cseq->number) {
            char num[16];
            snprintf(num, sizeof num, "%i", atoi(pub->p_last_tr->orig_request->sip->cseq->number) + 1);
            osip_free(msg->sip->cseq->number);
            msg->sip->cseq->number = osip_strdup(num);
        }
        osip_message_force_update(msg->sip);
    }
    core_transaction_t* tr = nullptr;
    int rc = _eCore_transaction_init(core, &tr, NICT, core->j_core, msg);
    if (rc != 0) {
        core_message_free(msg);
        return rc;
    }
    pub->linedata = msg->linedata;
    if (pub->p_last_tr) {
        _eCore_delete_reserved(pub->p_last_tr);
        _eCore_keep_transaction(core, pub->p_last_tr);
    }
    pub->p_last_tr = tr;
    return core->cb_transaction_wakeup ? core->cb_transaction_wakeup(core, tr, msg, 0) : -1;
}

void _eCore_publish_refresh(eCore_t* core, core_transaction_t** slot)
{
    if (!slot || !*slot || !(*slot)->orig_request || !(*slot)->last_response)
        return;
    core_transaction_t* old = *slot;
    const int lid = old->linedata.lid >= 0 ? old->linedata.lid : 255;
    core_message_t* req = nullptr;
    if (core_message_clone(old->orig_request, &req) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] could not clone msg for authentication", lid);
        return;
    }
    osip_via_t* via = nullptr;
    if (osip_message_get_via(req->sip, 0, &via) < 0 || !via || !req->sip->cseq || !req->sip->cseq->number) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] missing via or cseq header", lid);
        core_message_free(req);
        return;
    }
    char num[16];
    snprintf(num, sizeof num, "%i", atoi(req->sip->cseq->number) + 1);
    osip_free(req->sip->cseq->number);
    req->sip->cseq->number = osip_strdup(num);
    _eCore_update_top_via(req);
    eCore_free_authentication_information(req);
    const int code = core_msg_status(old->last_response);
    core_list_t dests;
    osip_list_init(&dests);
    bool copied = false;
    if (code == 401 || code == 407) {
        _eCore_add_authentication_information(core, req, old->last_response);
        copied = osip_list_size(&old->dest_list) > 0 && core_addr_info_list_clone(&old->dest_list, &dests) == 0;
    } else {
        _eCore_add_authentication_information(core, req, nullptr);
    }
    if (code == 412) {
        osip_header_t* h = nullptr;
        int pos = osip_message_header_get_byname(req->sip, "sip-if-match", 0, &h);
        if (pos >= 0 && h) {
            osip_list_remove(&req->sip->headers, pos);
            osip_header_free(h);
        }
    } else if (code == 423) {
        osip_header_t* exp = nullptr;
        osip_header_t* min = nullptr;
        osip_message_get_expires(req->sip, 0, &exp);
        osip_message_header_get_byname(old->last_response->sip, "min-expires", 0, &min);
        if (!exp || !exp->hvalue || !min || !min->hvalue) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] missing Min-Expires or Expires in PUBLISH", lid);
            core_message_free(req);
            core_addr_info_list_free(&dests);
            return;
        }
        osip_free(exp->hvalue);
        exp->hvalue = osip_strdup(min->hvalue);
    }
    osip_message_force_update(req->sip);
    core_transaction_t* tr = nullptr;
    if (_eCore_transaction_init(core, &tr, NICT, core->j_core, req) != 0) {
        core_message_free(req);
        core_addr_info_list_free(&dests);
        return;
    }
    if (core_msg_is_method(req, CORE_METHOD_PUBLISH)) {
        _eCore_delete_reserved(old);
        _eCore_keep_transaction(core, old);
        *slot = tr;
    } else {
        _eCore_keep_transaction(core, tr);
    }
    if (copied) {
        tr->dest_list = dests;
        tr->server_count = old->server_count;
        tr->sends_per_dest = old->sends_per_dest;
        tr->dest_used = old->dest_used;
    }
    if (core->cb_transaction_wakeup)
        core->cb_transaction_wakeup(core, tr, req, copied ? 1 : 0);
}

void _eCore_publications_automatic_action(eCore_t* core)
{
    const long now = eCore_now_s(core);
    for (eCore_pub_t* p = pubs(core); p; p = p->next) {
        core_transaction_t* tr = p->p_last_tr;
        if (p->p_id <= 0 || !tr || !finished(tr))
            continue;
        const long age = now - tr->birth_time;
        const int code = core_msg_status(tr->last_response);
        const bool ok = code >= 200 && code < 300;
        const int period = p->p_period;
        if (period != 0 && (age >= 901 || age > period - period / 10 || (age >= 121 && !ok))) {
            _eCore_publish_refresh(core, &p->p_last_tr);
            continue;
        }
        if (age < 120 && tr->orig_request && tr->last_response) {
            if ((code == 401 || code == 407) && p->p_retry < 4) {
                _eCore_publish_refresh(core, &p->p_last_tr);
                p->p_retry++;
            } else if (code == 412 || code == 423) {
                _eCore_publish_refresh(core, &p->p_last_tr);
            }
        }
    }
}

int64_t _eCore_publications_action_due_ms(eCore_t* core)
{
    int64_t due = INT64_MAX;
    for (eCore_pub_t* p = pubs(core); p; p = p->next)
    {
        core_transaction_t* tr = p->p_last_tr;
        if (p->p_id <= 0 || !tr)
            continue;
        if (!finished(tr))
        {
            due = std::min(due, core_now_ms(core->j_core) + 1000);
            continue;
        }
        const int period = p->p_period;
        if (period == 0)
            continue;
        const int code = core_msg_status(tr->last_response);
        long after = std::min<long>(901, period - period / 10 + 1);
        if (!(code >= 200 && code < 300))
            after = std::min<long>(after, 121);
        due = std::min(due, (int64_t(tr->birth_time) + after) * 1000);
    }
    return due;
}

void _eCore_release_terminated_publications(eCore_t* core)
{
    const long now = eCore_now_s(core);
    for (eCore_pub_t* p = pubs(core); p;) {
        eCore_pub_t* next = p->next;
        core_transaction_t* tr = p->p_last_tr;
        if (p->p_period == 0 && tr) {
            const int code = core_msg_status(tr->last_response);
            const bool ok = code >= 200 && code < 300;
            if (now - tr->birth_time >= 76 || ok) {
                sip_log(SIP_LOG_DLG, 5, ok ? "[%03d] Release a terminated publication with 2xx\n"
                                           : "[%03d] Release a terminated publication\n",
                        p->linedata.lid >= 0 ? p->linedata.lid : 255);
                unlink_pub(core, p);
                _eCore_pub_free(core, p);
            }
        }
        p = next;
    }
}

int eCore_message_build_request(eCore_t* core, core_message_t** out, const char* method, const char* to,
                                const char* from, const char* route, const linedata_t* ld)
{
    *out = nullptr;
    if ((method && !*method) || (to && !*to) || (from && !*from))
        return OSIP_BADPARAMETER;
    return _eCore_generating_request_out_of_dialog(core, out, method, to, nullptr, from, empty(route) ? nullptr : route,
                                                   ld);
}

int eCore_options_build_request(eCore_t* core, core_message_t** out, const char* to, const char* from,
                                const char* route, const linedata_t* ld)
{
    *out = nullptr;
    if (empty(to) || empty(from))
        return OSIP_BADPARAMETER;
    return eCore_message_build_request(core, out, "OPTIONS", to, from, route, ld);
}

int eCore_refer_build_request(eCore_t* core, core_message_t** out, const char* refer_to, const char* from,
                              const char* to, const char* route, const linedata_t* ld)
{
    int rc = eCore_message_build_request(core, out, "REFER", to, from, route, ld);
    if (rc == 0 && refer_to)
        osip_message_set_header((*out)->sip, "Refer-to", refer_to);
    return rc;
}

int eCore_message_send_request(eCore_t* core, core_message_t* request) { return send_out_of_dialog(core, request); }
int eCore_options_send_request(eCore_t* core, core_message_t* request) { return send_out_of_dialog(core, request); }
int eCore_refer_send_request(eCore_t* core, core_message_t* request) { return send_out_of_dialog(core, request); }

int eCore_options_build_answer(eCore_t* core, int tid, int status, core_message_t** out)
{
    return eCore_message_build_answer(core, tid, status, out);
}

int eCore_options_send_answer(eCore_t* core, int tid, int status, core_message_t* answer)
{
    return eCore_message_send_answer(core, tid, status, answer);
}
