// Registrations.
#include "eCore_auth.h"
#include "eCore_build.h"
#include "eCore_pub.h"
#include "eCore_reg.h"
#include "eCore_notify.h"
#include "eCore_sub.h"
#include "ecore_internal.h"
#include "sip_utils.h"
#include "sip_log.h"
#include "sip_stack_info.h"

#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Shared by both instances, so updates are atomic.
std::atomic<int> g_reg_id{0};

int next_reg_id()
{
    int cur = g_reg_id.load();
    for (;;) {
        int next = cur >= 32767 ? 1 : cur + 1;
        if (g_reg_id.compare_exchange_weak(cur, next))
            return next;
    }
}

int lid_of(const eCore_reg_t* r) { return r && r->linedata.lid >= 0 ? r->linedata.lid : 255; }

bool linked(const eCore_t* core, const eCore_reg_t* reg) { return reg->parent || core->j_reg == reg; }

// Files a linked registration whose period is 0 for the release step.
void note_period(eCore_t* core, eCore_reg_t* reg)
{
    if (reg->r_reg_period == 0 && linked(core, reg))
        core->j_reg_index.ended.insert(reg);
}

void index_last_tr(eCore_t* core, eCore_reg_t* reg)
{
    if (reg->r_last_tr && linked(core, reg))
        core->j_reg_index.by_tr[reg->r_last_tr] = reg;
    note_period(core, reg);
}

void unindex_last_tr(eCore_t* core, eCore_reg_t* reg)
{
    auto& by_tr = core->j_reg_index.by_tr;
    if (auto it = reg->r_last_tr ? by_tr.find(reg->r_last_tr) : by_tr.end(); it != by_tr.end() && it->second == reg)
        by_tr.erase(it);
}

void unlink_reg(eCore_t* core, eCore_reg_t* reg)
{
    if (linked(core, reg)) {
        eCore_reg_index_t& index = core->j_reg_index;
        if (auto it = index.by_id.find(reg->r_id); it != index.by_id.end() && it->second == reg)
            index.by_id.erase(it);
        unindex_last_tr(core, reg);
        index.ended.erase(reg);
        for (auto [it, end] = index.by_aor.equal_range(reg->r_aor ? reg->r_aor : ""); it != end; ++it)
            if (it->second == reg) {
                index.by_aor.erase(it);
                break;
            }
    }
    if (reg->parent)
        reg->parent->next = reg->next;
    else if (core->j_reg == reg)
        core->j_reg = reg->next;
    if (reg->next)
        reg->next->parent = reg->parent;
    reg->next = reg->parent = nullptr;
}

void push_front(eCore_t* core, eCore_reg_t* reg)
{
    reg->next = core->j_reg;
    reg->parent = nullptr;
    if (core->j_reg)
        core->j_reg->parent = reg;
    core->j_reg = reg;
    // The newest of one id is first in the list, so it is the one filed.
    core->j_reg_index.by_id[reg->r_id] = reg;
    core->j_reg_index.by_aor.emplace(reg->r_aor ? reg->r_aor : "", reg);
    index_last_tr(core, reg);
}

bool finished(const core_transaction_t* tr) { return tr->state == NICT_COMPLETED || tr->state == NICT_TERMINATED; }

// The old transaction goes to the instance's list, where the release step frees it.
void retire_last_tr(eCore_t* core, eCore_reg_t* reg)
{
    core_transaction_t* tr = reg->r_last_tr;
    if (!tr)
        return;
    _eCore_delete_reserved(tr);
    _eCore_keep_transaction(core, tr);
    unindex_last_tr(core, reg);
    reg->r_last_tr = nullptr;
}

} // namespace

int _eCore_reg_init(eCore_t* core, eCore_reg_t** out, const char* aor, const char* registrar, const char* contact)
{
    *out = nullptr;
    if (!aor || !registrar)
        return OSIP_NOMEM;
    auto* reg = new (std::nothrow) eCore_reg_t;
    if (!reg)
        return OSIP_NOMEM;
    reg->r_id = next_reg_id();
    reg->r_aor = osip_strdup(aor);
    reg->r_registrar = osip_strdup(registrar);
    reg->r_contact = contact ? osip_strdup(contact) : nullptr;
    osip_list_init(&reg->r_pending_trs);
    if (!reg->r_aor || !reg->r_registrar || (contact && !reg->r_contact)) {
        _eCore_reg_free(core, reg);
        return OSIP_NOMEM;
    }
    char random[16];
    eCore_generate_random(random, sizeof random);
    int family = AF_INET;
    std::string local = eCore_get_option_text(core, ECORE_OPT_LOCAL_ADDRESS, &family, 128);
    std::string seed = std::string(aor) + ":" + registrar + ":" + local + ":" + ":" + ":" + random;
    unsigned char d[16];
    unsigned n = 0;
    EVP_Digest(seed.data(), seed.size(), d, &n, _eCore_md5(), nullptr);
    char hex[33];
    CvtHex(d, hex);
    memcpy(reg->r_line, hex, 15);
    reg->r_line[15] = '\0';
    *out = reg;
    return 0;
}

void _eCore_reg_free(eCore_t* core, eCore_reg_t* reg)
{
    if (!reg)
        return;
    osip_free(reg->r_aor);
    osip_free(reg->r_registrar);
    osip_free(reg->r_contact);
    osip_free(reg->keepalive_host);
    osip_free(reg->r_bound_contact);
    _eCore_reg_clear_unprocess_transaction(&reg->r_pending_trs);
    if (reg->r_last_tr) {
        _eCore_delete_nonce2(core, reg);
        sip_log(SIP_LOG_DLG, 5,
                core_transaction_is_terminated(reg->r_last_tr) ? "[%03d] Release a terminated transaction"
                                                               : "[%03d] Release a non-terminated transaction",
                lid_of(reg));
        retire_last_tr(core, reg);
    }
    delete reg;
}

eCore_reg_t* eCore_reg_find(eCore_t* core, int rid)
{
    const auto& by_id = core->j_reg_index.by_id;
    if (auto it = by_id.find(rid); it != by_id.end() && it->second->r_id == rid)
        return it->second;
    // Not filed: an id that is not there, or an older one of a reused id.
    for (eCore_reg_t* r = core->j_reg; r; r = r->next)
        if (r->r_id == rid)
            return r;
    return nullptr;
}

int _eCore_reg_find_id(eCore_t* core, eCore_reg_t** reg, int rid)
{
    *reg = nullptr;
    if (rid <= 0)
        return OSIP_BADPARAMETER;
    *reg = eCore_reg_find(core, rid);
    return *reg ? 0 : OSIP_NOTFOUND;
}

int _eCore_reg_find(eCore_t* core, eCore_reg_t** reg, core_transaction_t* tr)
{
    *reg = nullptr;
    if (!tr)
        return OSIP_BADPARAMETER;
    const auto& by_tr = core->j_reg_index.by_tr;
    if (auto it = by_tr.find(tr); it != by_tr.end() && it->second->r_last_tr == tr) {
        *reg = it->second;
        return 0;
    }
    // A registration's transaction is always its REGISTER: any other is no registration's.
    if (!core_msg_is_method(tr->orig_request, CORE_METHOD_REGISTER))
        return OSIP_NOTFOUND;
    for (eCore_reg_t* r = core->j_reg; r; r = r->next)
        if (r->r_last_tr == tr) {
            *reg = r;
            return 0;
        }
    return OSIP_NOTFOUND;
}

eCore_reg_t* _eCore_reg_search_by_line_server(eCore_t* core, int lid, int server_idx)
{
    for (eCore_reg_t* r = core->j_reg; r; r = r->next)
        if (r->linedata.lid == lid && r->linedata.server_idx == server_idx)
            return r;
    return nullptr;
}

namespace {

int tr_lid(const core_transaction_t* tr) { return tr->linedata.lid >= 0 ? tr->linedata.lid : 255; }

void log_cleared(const core_transaction_t* tr)
{
    sip_log(SIP_LOG_DLG, 5, "[%03d] Clear Transcation (%d)\n", tr_lid(tr), tr->transactionid);
}

} // namespace

void _eCore_reg_clear_special_transaction(eCore_t* core, core_transaction_t* tr)
{
    if (!core || !tr)
        return;
    eCore_reg_t* reg = _eCore_reg_search_by_line_server(core, tr->linedata.lid, tr->linedata.server_idx);
    if (!reg)
        return;
    for (int i = 0; i < osip_list_size(&reg->r_pending_trs);) {
        if (osip_list_get(&reg->r_pending_trs, i) == tr) {
            log_cleared(tr);
            osip_list_remove(&reg->r_pending_trs, i);
        } else {
            ++i;
        }
    }
}

void _eCore_reg_clear_unprocess_transaction(core_list_t* pending)
{
    if (!pending)
        return;
    while (osip_list_size(pending) > 0) {
        auto* tr = static_cast<core_transaction_t*>(osip_list_get(pending, 0));
        osip_list_remove(pending, 0);
        log_cleared(tr);
        const bool invite = tr->orig_request && core_msg_is_method(tr->orig_request, CORE_METHOD_INVITE);
        core_transaction_terminate(tr, invite ? ICT_TERMINATED : NICT_TERMINATED);
    }
}

void _eCore_reg_clear_unprocess_sub_transaction(core_list_t* pending)
{
    if (!pending)
        return;
    for (int i = 0; i < osip_list_size(pending);) {
        auto* tr = static_cast<core_transaction_t*>(osip_list_get(pending, i));
        if (tr->orig_request && core_msg_is_method(tr->orig_request, CORE_METHOD_SUBSCRIBE))
            osip_list_remove(pending, i);
        else
            ++i;
    }
}

namespace {

// A REGISTER of server type 13 names the line's instance in its Contact and
// carries the stack's module version.
void add_server13_fields(eCore_t* core, core_message_t* req)
{
    osip_contact_t* contact = nullptr;
    if (osip_message_get_contact(req->sip, 0, &contact) >= 0 && contact && contact->url) {
        osip_generic_param_t* have = nullptr;
        osip_contact_param_get_byname(contact, const_cast<char*>("+sip.instance"), &have);
        char* instance = nullptr;
        int lid = req->linedata.lid;
        if (!have && core->cb_get_option)
            core->cb_get_option(core, ECORE_OPT_SIP_INSTANCE, &lid, &instance, nullptr);
        if (instance)
            osip_contact_param_add(contact, osip_strdup("+sip.instance"), instance);
    }
    osip_header_t* version = nullptr;
    if (osip_message_header_get_byname(req->sip, "module-version", 0, &version) < 0) {
        const std::string value = std::string(sip_get_version()) + ";build=\"Oct  8 2016,11:08:46\"";
        osip_message_set_header(req->sip, "Module-Version", value.c_str());
    }
    osip_message_force_update(req->sip);
}

} // namespace

int _eCore_register_build_register(eCore_t* core, eCore_reg_t* reg, core_message_t** out, const linedata_t* ld)
{
    *out = nullptr;
    if (!reg)
        return OSIP_BADPARAMETER;
    if (!reg->r_last_tr)
        return _eCore_generating_register(core, reg, out, reg->r_aor, reg->r_registrar, reg->r_contact,
                                          reg->r_reg_period, ld ? ld : &reg->linedata);
    core_transaction_t* tr = reg->r_last_tr;
    if (!finished(tr))
        return OSIP_WRONG_STATE;
    core_message_t* req = nullptr;
    if (core_message_clone(tr->orig_request, &req) != 0)
        return OSIP_NOMEM;
    // The last answer is only read here: one more owner, no copy.
    core_message_t* last = core_message_ref(tr->last_response);
    retire_last_tr(core, reg);
    auto fail = [&](int rc) {
        core_message_free(req);
        core_message_free(last);
        return rc;
    };
    eCore_free_authentication_information(req);
    int rc = _eCore_update_top_via(req);
    if (rc != 0)
        return fail(rc);
    char num[16];
    snprintf(num, sizeof num, "%i", atoi(req->sip->cseq->number) + 1);
    osip_free(req->sip->cseq->number);
    req->sip->cseq->number = osip_strdup(num);
    if (!req->sip->cseq->number)
        return fail(OSIP_NOMEM);
    const int code = core_msg_status(last);
    if (code == 423) {
        osip_header_t* exp = nullptr;
        osip_header_t* min = nullptr;
        osip_message_get_expires(req->sip, 0, &exp);
        osip_message_header_get_byname(last->sip, "min-expires", 0, &min);
        if (!exp || !exp->hvalue || !min || !min->hvalue) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] missing Min-Expires or Expires in REGISTER", lid_of(reg));
            return fail(OSIP_SYNTAXERROR);
        }
        osip_free(exp->hvalue);
        exp->hvalue = osip_strdup(min->hvalue);
        reg->r_reg_period = atoi(min->hvalue);
        note_period(core, reg);
    } else if (reg->r_reg_period == 0) {
        osip_header_t* exp = nullptr;
        osip_message_get_expires(req->sip, 0, &exp);
        if (exp) {
            osip_free(exp->hvalue);
            exp->hvalue = osip_strdup("0");
        } else {
            osip_message_set_expires(req->sip, "0");
        }
    }
    osip_message_force_update(req->sip);
    reg->r_answers_challenge = code == 401 || code == 407;
    if (reg->r_answers_challenge)
    {
        rc = _eCore_add_authentication_information(core, req, last);
        if (rc != 0) // an unanswerable challenge: the REGISTER would only be refused again
            return fail(rc);
    }
    else
    {
        linedata_t l = req->linedata;
        int want = 0;
        if (core->cb_get_option)
            core->cb_get_option(core, ECORE_OPT_REREGISTER_AUTH, &l, &want, nullptr);
        if (want)
            _eCore_add_authentication_information(core, req, nullptr);
    }
    if (reg->linedata.server_type == 13)
        add_server13_fields(core, req);
    core_message_free(last);
    *out = req;
    return 0;
}

int eCore_register_build_initial_register_withqvalue(eCore_t* core, const char* aor, const char* registrar,
                                                     const char* contact, int expires, const char* qvalue,
                                                     core_message_t** out, const linedata_t* ld, int tag)
{
    *out = nullptr;
    if (!aor || !registrar)
        return OSIP_BADPARAMETER;
    // An earlier registration of this address, registrar, line and kind goes
    // (the first of the list when there are several).
    auto same = [&](const eCore_reg_t* r) {
        if (strcmp(r->r_aor, aor) != 0 || strcmp(r->r_registrar, registrar) != 0)
            return false;
        if (ld && r->linedata.lid != ld->lid)
            return false;
        return !(r->r_last_tr && r->r_last_tr->orig_request && r->r_last_tr->orig_request->msgtype != tag);
    };
    eCore_reg_t* old = nullptr;
    for (auto [it, end] = core->j_reg_index.by_aor.equal_range(aor); it != end; ++it) {
        if (!same(it->second))
            continue;
        if (old) {
            for (old = core->j_reg; old && !same(old); old = old->next) {
            }
            break;
        }
        old = it->second;
    }
    if (old) {
        unlink_reg(core, old);
        _eCore_reg_free(core, old);
    }
    eCore_reg_t* reg = nullptr;
    int rc = _eCore_reg_init(core, &reg, aor, registrar, contact);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d]  cannot register! %d", ld && ld->lid >= 0 ? ld->lid : 255, rc);
        return rc;
    }
    push_front(core, reg);
    reg->r_reg_period = expires <= 0 ? 0 : (expires < 30 ? 30 : expires);
    note_period(core, reg);
    if (qvalue)
        snprintf(reg->r_qvalue, sizeof reg->r_qvalue, "%s", qvalue);
    if (ld)
        reg->linedata = *ld;
    rc = _eCore_register_build_register(core, reg, out, ld);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d]  cannot build REGISTER!", ld && ld->lid >= 0 ? ld->lid : 255);
        unlink_reg(core, reg);
        _eCore_reg_free(core, reg);
        return rc;
    }
    (*out)->msgtype = tag;
    return reg->r_id;
}

int eCore_register_build_initial_register(eCore_t* core, const char* aor, const char* registrar, const char* contact,
                                          int expires, core_message_t** out, const linedata_t* ld, int tag)
{
    return eCore_register_build_initial_register_withqvalue(core, aor, registrar, contact, expires, nullptr, out, ld,
                                                            tag);
}

int eCore_register_build_register(eCore_t* core, int rid, int expires, core_message_t** out)
{
    *out = nullptr;
    eCore_reg_t* reg = nullptr;
    int rc = _eCore_reg_find_id(core, &reg, rid);
    if (rc != 0)
        return rc;
    reg->r_reg_period = expires == 0 ? 0 : (expires < 30 ? 30 : expires);
    note_period(core, reg);
    if (reg->r_last_tr && !finished(reg->r_last_tr))
        return OSIP_WRONG_STATE;
    rc = _eCore_register_build_register(core, reg, out, nullptr);
    if (rc != 0)
        sip_log(SIP_LOG_DLG, 3, "[%03d] cannot build REGISTER!", lid_of(reg));
    return rc;
}

int eCore_register_send_register(eCore_t* core, int rid, core_message_t* msg)
{
    eCore_reg_t* reg = nullptr;
    int rc = _eCore_reg_find_id(core, &reg, rid);
    if (rc != 0) {
        core_message_free(msg);
        return rc;
    }
    core_list_t dests;
    osip_list_init(&dests);
    bool copied = false;
    int send_failed = 0, server_count = 0, sends_per_dest = 0, dest_used = 0;
    if (core_transaction_t* last = reg->r_last_tr) {
        if (!finished(last)) {
            core_message_free(msg);
            return OSIP_WRONG_STATE;
        }
        const int code = core_msg_status(last->last_response);
        if (osip_list_size(&last->dest_list) > 0 &&
            ((last->send_failed && !reg->r_switching) || code == 401 || code == 407)) {
            copied = core_addr_info_list_clone(&last->dest_list, &dests) == 0;
            server_count = last->server_count;
            sends_per_dest = last->sends_per_dest;
            dest_used = last->dest_used;
        }
        send_failed = last->send_failed;
    }
    if (!msg) {
        rc = _eCore_register_build_register(core, reg, &msg, nullptr);
        if (rc != 0) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] cannot build REGISTER!", lid_of(reg));
            core_addr_info_list_free(&dests);
            return rc;
        }
    } else {
        retire_last_tr(core, reg);
    }
    core_transaction_t* tr = nullptr;
    rc = _eCore_transaction_init(core, &tr, NICT, core->j_core, msg);
    if (rc != 0) {
        core_message_free(msg);
        core_addr_info_list_free(&dests);
        return rc;
    }
    unindex_last_tr(core, reg);
    reg->r_last_tr = tr;
    index_last_tr(core, reg);
    osip_message_force_update(msg->sip);
    tr->send_failed = send_failed;
    if (copied) {
        tr->dest_list = dests;
        tr->server_count = server_count;
        tr->sends_per_dest = sends_per_dest;
        tr->dest_used = dest_used;
    }
    if (!core->cb_transaction_wakeup)
        return -1;
    return core->cb_transaction_wakeup(core, tr, msg, copied ? 1 : 0);
}

int eCore_register_remove(eCore_t* core, int rid)
{
    eCore_reg_t* reg = nullptr;
    int rc = _eCore_reg_find_id(core, &reg, rid);
    if (rc != 0)
        return rc;
    reg->r_reg_period = 0;
    if (core_transaction_t* tr = reg->r_last_tr) {
        core_transaction_add_event(tr, CORE_KILL, nullptr);
        if (reg->linedata.server_type == 1 && core->eXtltls_reserved && tr->dest_host && tr->dest_port)
            _eCore_line_close_ssl_socket(core, tr->dest_host, tr->dest_port);
    }
    unlink_reg(core, reg);
    _eCore_reg_free(core, reg);
    return 0;
}

void _eCore_reg_set_keepalive_destination(eCore_t* core, core_transaction_t* tr, const char* host, int port)
{
    eCore_reg_t* r = nullptr;
    if (_eCore_reg_find(core, &r, tr) == 0) {
        osip_free(r->keepalive_host);
        r->keepalive_host = host ? osip_strdup(host) : nullptr;
        r->keepalive_port = port;
    }
}

int eCore_register_reconnect_pause(int lost)
{
    if (lost <= 0)
        return 0;
    return lost > 5 ? kRegReconnectCapSeconds : std::min(1 << (lost - 1), kRegReconnectCapSeconds);
}

void eCore_register_succeeded(eCore_t* core, eCore_reg_t* reg)
{
    reg->r_renewing = false;
    reg->r_registered_at = eCore_now_s(core);
}

namespace
{
// The text of a Contact's URI (with its parameters), owned by the caller, or null.
char* contact_uri_text(const osip_contact_t* c)
{
    char* text = nullptr;
    if (!c || !c->url || osip_uri_to_str(c->url, &text) != 0)
        return nullptr;
    return text;
}
} // namespace

void eCore_register_bound(eCore_reg_t* reg, const core_message_t* request, bool unregistered)
{
    if (!reg)
        return;
    osip_contact_t* c = nullptr;
    char* text = nullptr;
    if (!unregistered && request && request->sip && osip_message_get_contact(request->sip, 0, &c) >= 0)
        text = contact_uri_text(c);
    if (!unregistered && !text)
        return; // nothing known of this one: the last accepted stays
    osip_free(reg->r_bound_contact);
    reg->r_bound_contact = text;
}

void _eCore_reg_unbind_stale_contact(eCore_t* core, core_transaction_t* tr, core_message_t* msg)
{
    eCore_reg_t* reg = nullptr;
    if (!msg || !msg->sip || _eCore_reg_find(core, &reg, tr) != 0 || !reg->r_bound_contact ||
        reg->r_reg_period == 0)
        return;
    // A refresh is a copy of the REGISTER before it: a removal it carried is done with.
    bool dropped = false;
    for (int i = 0; i < osip_list_size(&msg->sip->contacts);)
    {
        auto* c = static_cast<osip_contact_t*>(osip_list_get(&msg->sip->contacts, i));
        osip_generic_param_t* e = nullptr;
        if (c)
            osip_contact_param_get_byname(c, const_cast<char*>("expires"), &e);
        if (c && e && e->gvalue && strcmp(e->gvalue, "0") == 0)
        {
            osip_list_remove(&msg->sip->contacts, i);
            osip_contact_free(c);
            dropped = true;
        }
        else
        {
            ++i;
        }
    }
    if (dropped)
        osip_message_force_update(msg->sip);
    osip_contact_t* c = nullptr;
    for (int i = 0; osip_message_get_contact(msg->sip, i, &c) >= 0 && c; ++i)
    {
        char* text = contact_uri_text(c);
        const bool same = text && strcmp(text, reg->r_bound_contact) == 0;
        osip_free(text);
        if (same)
            return;
    }
    const std::string old = std::string("<") + reg->r_bound_contact + ">;expires=0";
    if (osip_message_set_contact(msg->sip, old.c_str()) == 0)
    {
        osip_message_force_update(msg->sip);
        sip_log(SIP_LOG_DLG, 5, "[%03d] REGISTER replaces the binding %s\n", lid_of(reg),
                reg->r_bound_contact);
    }
}

int eCore_register_losses_in_a_row(const eCore_reg_t* reg, long now)
{
    if (reg->r_lost <= 0 || now - reg->r_lost_at > 2 * kRegReconnectCapSeconds)
        return 0;
    if (reg->r_registered_at >= reg->r_lost_at && now - reg->r_registered_at >= kRegHeldSeconds)
        return 0;
    return reg->r_lost;
}

void eCore_register_refresh_after(eCore_t* core, eCore_reg_t* reg, int seconds)
{
    core_transaction_t* tr = reg ? reg->r_last_tr : nullptr;
    if (!tr)
        return;
    const int period = tr->short_reg_period ? tr->short_reg_period : reg->r_reg_period;
    tr->birth_time = eCore_now_s(core) + std::max(seconds, 0) -
                     eCore_period_to_refresh_time(period, reg->refresh_before_expire);
}

void _eCore_mark_all_registrations_expired(eCore_t* core, const char* host, int port)
{
    // The transports report a lost connection from their reading side, which runs without the
    // instance lock; the registrations are the lock's (the user agent frees them under it).
    std::lock_guard<std::mutex> lock(*core->j_mutexlock);
    bool any = false;
    const long now = eCore_now_s(core);
    for (eCore_reg_t* r = core->j_reg; r; r = r->next) {
        core_transaction_t* tr = r->r_last_tr;
        if (r->r_id <= 0 || !tr || !tr->dest_host || strcasecmp(tr->dest_host, host) != 0 || tr->dest_port != port)
            continue;
        // Calls in come only over a connection of the registration's: a new one is opened at
        // once. A loss after a registration that held starts again from no pause; a registrar
        // that takes the REGISTER and drops the connection at once is asked less and less often.
        r->r_lost = eCore_register_losses_in_a_row(r, now);
        const int pause = eCore_register_reconnect_pause(r->r_lost);
        ++r->r_lost;
        r->r_lost_at = now;
        r->r_renewing = true;
        r->r_reg_period = 60;
        tr->short_reg_period = 0;
        eCore_register_refresh_after(core, r, pause);
        sip_log(SIP_LOG_DLG, 5, "[%03d] connection to the registrar %s:%d lost, registering again in %d s\n",
                lid_of(r), host, port, pause);
        any = true;
    }
    // The agent's thread times the refresh.
    if (any)
        eCore_wakeup_event(core);
}

void _eCore_release_terminated_registrations(eCore_t* core)
{
    // The core and the user agent give a registration period 0 through the
    // calls that file it (the user agent sets only periods above 0 itself).
    auto& ended = core->j_reg_index.ended;
    if (ended.empty())
        return;
    const long now = eCore_now_s(core);
    for (auto it = ended.begin(); it != ended.end();) {
        eCore_reg_t* r = *it;
        if (r->r_reg_period != 0) {
            it = ended.erase(it); // registering again
            continue;
        }
        core_transaction_t* tr = r->r_last_tr;
        const long age = tr ? now - tr->birth_time : 0;
        const int code = tr ? core_msg_status(tr->last_response) : 0;
        const bool ok2xx = code >= 200 && code < 300;
        if (!tr || !(age >= 76 || (age > 32 && ok2xx))) {
            ++it;
            continue;
        }
        it = ended.erase(it);
        sip_log(SIP_LOG_DLG, 5, ok2xx ? "[%03d] Release a terminated registration with 2xx\n"
                                      : "[%03d] Release a terminated registration\n", lid_of(r));
        unlink_reg(core, r);
        _eCore_reg_free(core, r);
    }
}

int64_t eCore_automatic_action_due_ms(eCore_t* core)
{
    int64_t due = std::min({_eCore_calls_action_due_ms(core), _eCore_subscriptions_action_due_ms(core),
                            _eCore_publications_action_due_ms(core)});
    for (eCore_reg_t* r = core->j_reg; r; r = r->next)
    {
        core_transaction_t* tr = r->r_last_tr;
        if (r->r_id <= 0 || !tr || r->r_reg_period == 0)
            continue;
        if (!finished(tr))
        {
            due = std::min(due, core_now_ms(core->j_core) + 1000);
            continue;
        }
        const int period = tr->short_reg_period ? tr->short_reg_period : r->r_reg_period;
        due = std::min(
            due, (int64_t(tr->birth_time) + eCore_period_to_refresh_time(period, r->refresh_before_expire)) *
                     1000);
    }
    return due;
}

bool eCore_register_423_can_retry(const core_transaction_t* tr)
{
    return tr && eCore_register_423_can_retry(tr->orig_request, tr->last_response);
}

bool eCore_register_423_can_retry(const core_message_t* request, const core_message_t* response)
{
    if (!request || !response)
        return false;
    osip_header_t* exp = nullptr;
    osip_header_t* min = nullptr;
    osip_message_get_expires(request->sip, 0, &exp);
    osip_message_header_get_byname(response->sip, "min-expires", 0, &min);
    if (!exp || !exp->hvalue || !min || !min->hvalue)
        return false;
    return atol(min->hvalue) > atol(exp->hvalue);
}

void eCore_automatic_action(eCore_t* core)
{
    _eCore_calls_automatic_action(core);
    _eCore_subscriptions_automatic_action(core);
    _eCore_insubscriptions_automatic_action(core);
    _eCore_publications_automatic_action(core);
    const long now = eCore_now_s(core);
    for (eCore_reg_t* r = core->j_reg; r; r = r->next) {
        core_transaction_t* tr = r->r_last_tr;
        if (r->r_id <= 0 || !tr)
            continue;
        const int period = tr->short_reg_period ? tr->short_reg_period : r->r_reg_period;
        const long age = now - tr->birth_time;
        if (r->r_reg_period != 0 && finished(tr) &&
            age >= eCore_period_to_refresh_time(period, r->refresh_before_expire)) {
            tr->short_reg_period = 0;
            eCore_register_send_register(core, r->r_id, nullptr);
            continue;
        }
        const int code = core_msg_status(tr->last_response);
        if (finished(tr) && age < 120 &&
            (code == 401 || code == 407 || (code == 423 && eCore_register_423_can_retry(tr))) &&
            r->r_retry < kRegChallengeAnswers)
        {
            eCore_register_send_register(core, r->r_id, nullptr);
            r->r_retry++;
        }
    }
}
