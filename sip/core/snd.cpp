// The sending path with destination lists, and the core's transaction helpers.
#include "eCore.h"
#include "eCore_auth.h"
#include "eCore_event.h"
#include "eCore_reg.h"
#include "ecore_internal.h"
#include "sip_log.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int lid_of(const core_message_t* m) { return m && m->linedata.lid >= 0 ? m->linedata.lid : 255; }

// The subscription kind the user agent gives a BLF-list SUBSCRIBE.
constexpr int kBlfListSubscription = 50;

bool bad_host(const char* host)
{
    return !host || strcmp(host, "0.0.0.0") == 0 || strcmp(host, "127.0.0.1") == 0;
}

} // namespace

void update_uri_transport(osip_uri_t* uri, const char* name, int server_type, int* changed)
{
    if (!uri || !name)
        return;
    osip_uri_param_t* p = nullptr;
    osip_uri_uparam_get_byname(uri, const_cast<char*>("transport"), &p);
    if (p) {
        if (p->gvalue && strcasecmp(p->gvalue, name) == 0)
            return;
        osip_free(p->gvalue);
        p->gvalue = osip_strdup(name);
    } else {
        if (server_type == 1 || strcasecmp(name, "UDP") == 0)
            return;
        osip_uri_uparam_add(uri, osip_strdup("transport"), osip_strdup(name));
    }
    if (changed)
        *changed = 1;
}

void update_sip_message_for_transport(eCore_t* core, core_message_t* msg, int transport)
{
    const char* name = eCore_transport_id2str(transport);
    if (!name || !msg || !msg->sip)
        return;
    eCore_transport_set(msg, name);
    int changed = 0;
    const int server_type = msg->linedata.server_type;
    // A BLF-list SUBSCRIBE of a UDP line in the adaptive listening mode keeps
    // the TCP Contact it was built with.
    const bool keep_contact = transport == 0 && core->listen_adaptive == 2 && msg->msgtype == kBlfListSubscription &&
                              core_msg_is_method(msg, CORE_METHOD_SUBSCRIBE);
    osip_contact_t* c = nullptr;
    if (!keep_contact && osip_message_get_contact(msg->sip, 0, &c) >= 0 && c && c->url)
        update_uri_transport(c->url, name, server_type, &changed);
    int lid = msg->linedata.lid;
    if (eCore_get_option_int(core, ECORE_OPT_RURI_TRANSPORT, &lid) != 0 && core_msg_is_request(msg))
        update_uri_transport(msg->sip->req_uri, name, server_type, &changed);
    if (changed)
        core_message_force_update(msg);
}

int manage_dest_ip_table(eCore_t* core, core_transaction_t* tr, core_message_t* msg)
{
    if (!tr || !core_msg_is_request(msg))
        return 0;
    bool due = tr->send_failed || (tr->send_count > 0 && tr->sends_per_dest > 0 &&
                                   tr->send_count % tr->sends_per_dest == 0 && !tr->dest_switched);
    if (!due)
        return 0;
    tr->dest_switched = 1;
    tr->send_failed = 0;
    if (osip_list_size(&tr->dest_list) < 2)
        return (tr->server_count > 1 || msg->emergency_mark) ? -1 : 0;
    if (core_msg_is_method(msg, CORE_METHOD_SUBSCRIBE) || core_msg_is_method(msg, CORE_METHOD_INVITE)) {
        int args[2] = {tr->linedata.lid, tr->linedata.server_idx};
        if (eCore_get_option_int(core, ECORE_OPT_SERVER_FAILBACK, args) != 0) {
            osip_generic_param_t* totag = nullptr;
            if (msg->sip->to)
                osip_to_get_tag(msg->sip->to, &totag);
            if (core_msg_is_method(msg, CORE_METHOD_INVITE) && totag)
                return 0;
            eCore_event_t* ev = _eCore_event_init_for_user(core, ECORE_REGISTRATION_SWITCH, tr->linedata.lid, nullptr,
                                                           0, tr, 0);
            if (ev)
                ev->transaction = tr;
            _eCore_report_event(core, ev);
            return 2;
        }
    }
    free(osip_list_get(&tr->dest_list, 0));
    osip_list_remove(&tr->dest_list, 0);
    if (core_msg_is_method(msg, CORE_METHOD_REGISTER)) {
        eCore_reg_t* reg = _eCore_reg_search_by_line_server(core, tr->linedata.lid, tr->linedata.server_idx);
        auto* cur = static_cast<core_addr_info_t*>(osip_list_get(&tr->dest_list, 0));
        if (reg && cur)
            reg->secondary_dest = cur->primary != 1 ? 1 : 0;
    }
    tr->dest_used++;
    return 1;
}

int _eCore_snd_message(eCore_t* core, core_transaction_t* tr, core_message_t* msg, char* host, int port, int socket)
{
    if (!core_msg_is_request(msg) && core_msg_status(msg) == 101)
        return 0;
    if (core->cb_sip_message)
        core->cb_sip_message(core, msg, 0, host, port, socket);
    int sw = manage_dest_ip_table(core, tr, msg);
    if (sw == -1)
        return -1;
    if (sw == 2)
        return 0;
    if (sw == 1) {
        // A new destination starts the client machine's clock again.
        const int64_t now = core_now_ms(core->j_core);
        const int t1 = core_get_default_t1();
        tr->timer_retrans.len_ms = t1;
        tr->timer_retrans.start_ms = now + t1;
        tr->timer_final.len_ms = 64LL * t1;
        tr->timer_final.start_ms = now + 64LL * t1;
        core_transaction_timers_changed(tr);
    }
    osip_via_t* via = nullptr;
    if (osip_message_get_via(msg->sip, 0, &via) < 0 || !via || !via->protocol)
        return -1;
    char* dest_host = host;
    int dest_port = port;
    if (tr && osip_list_size(&tr->dest_list) > 0 && (core_msg_is_request(msg) || core->send_response_by_request)) {
        auto* d = static_cast<core_addr_info_t*>(osip_list_get(&tr->dest_list, 0));
        if (bad_host(d->host))
            return -1;
        dest_host = d->host;
        dest_port = d->port;
        update_sip_message_for_transport(core, msg, d->transport);
    } else {
        if (bad_host(host))
            return -1;
        if (msg->linedata.server_type == 13)
            update_sip_message_for_transport(core, msg, eCore_transport_id(msg));
    }
    if (msg->linedata.lid >= 0 && !core_msg_is_method(msg, CORE_METHOD_REGISTER)) {
        struct
        {
            const char* host;
            int port;
            int lid;
            int server_idx;
        } args{dest_host, dest_port, msg->linedata.lid, msg->linedata.server_idx};
        if (eCore_get_option_int(core, ECORE_OPT_DEST_ALLOWED, &args, 1) == 0) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] Outgoing Message Destination not match Force Address.\n", lid_of(msg));
            return ECORE_ERR_DEST_REFUSED;
        }
    }
    if (msg->linedata.server_type == 13 && osip_list_size(&msg->sip->authorizations) == 0 &&
        osip_list_size(&msg->sip->proxy_authenticates) == 0)
        _eCore_add_authentication_information(core, msg, nullptr);
    osip_message_get_via(msg->sip, 0, &via);
    const int id = eCore_transport_str2id(via->protocol);
    if (id < 0 || id > 2 || !core->eXtl[id])
        return -1;
    int rc = core->eXtl[id]->send_message(core, tr, msg, dest_host, dest_port, socket);
    if (rc >= 0 || id == 0 || !tr)
        return rc;
    tr->send_failed = 1;
    sw = manage_dest_ip_table(core, tr, msg);
    if (sw == 2)
        return 0;
    if (sw == 1)
        return _eCore_snd_message(static_cast<eCore_t*>(tr->your_instance), tr, msg, host, port, socket);
    return rc;
}

int _eCore_message_wire_text(core_message_t* msg, char** text, size_t* len)
{
    *text = nullptr;
    *len = 0;
    // The first hop of an initial request is not sent in its text.
    osip_route_t* first_route = nullptr;
    bool took_route = false;
    osip_generic_param_t* totag = nullptr;
    if (msg->sip->to)
        osip_to_get_tag(msg->sip->to, &totag);
    if (core_msg_is_request(msg) && !totag && osip_message_get_route(msg->sip, 0, &first_route) >= 0 && first_route &&
        first_route->url) {
        osip_list_remove(&msg->sip->routes, 0);
        osip_message_force_update(msg->sip);
        took_route = true;
    }
    const int rc = core_message_to_str(msg, text, len);
    if (took_route) {
        osip_list_add(&msg->sip->routes, first_route, 0);
        osip_message_force_update(msg->sip);
    }
    if (rc != 0 || !*text || *len == 0) {
        osip_free(*text);
        *text = nullptr;
        *len = 0;
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- transaction helpers

void _eCore_delete_reserved(core_transaction_t* tr)
{
    if (!tr)
        return;
    tr->reserved2 = tr->reserved3 = tr->reserved4 = tr->reserved5 = nullptr;
}

int _eCore_transaction_init(eCore_t* core, core_transaction_t** tr, core_fsm_type_t kind, core_t* osip,
                            core_message_t* msg)
{
    int rc = core_transaction_init(tr, kind, osip, msg);
    if (rc == 0)
        (*tr)->your_instance = core;
    return rc;
}

int _eCore_transaction_find(eCore_t* core, int tid, core_transaction_t** tr)
{
    *tr = nullptr;
    core_transaction_t* t = core_transaction_by_id(core->j_core, tid);
    if (!t || !t->kept_hook.is_linked())
        return OSIP_NOTFOUND;
    *tr = t;
    return 0;
}

void _eCore_keep_transaction(eCore_t* core, core_transaction_t* tr)
{
    if (!tr || tr->kept_hook.is_linked())
        return;
    core->j_transactions.push_back(*tr);
    // One that ended before it was kept is released at the next step.
    core_transaction_set_state(tr, tr->state);
}

core_transaction_t* _eCore_take_kept_transaction(eCore_t* core)
{
    if (core->j_transactions.empty())
        return nullptr;
    core_transaction_t* tr = &core->j_transactions.front();
    core->j_transactions.pop_front();
    return tr;
}

size_t eCore_kept_transaction_count(eCore_t* core) { return core->j_transactions.size(); }

int eCore_period_to_refresh_time(int period, int lead)
{
    if (lead > 0 && lead < period)
        return period - lead;
    if (period > 1200)
        return period - 600;
    if (period < 3)
        return 1;
    return period / 2;
}

int eCore_refresh_time_to_period(int after, int lead)
{
    if (after < 1)
        after = 1;
    // With a lead the forward rule is period - lead for every lead below the
    // period, and after + lead is always above the lead: exact for all leads.
    if (lead > 0)
        return after + lead;
    if (after <= 600)
        return 2 * after;
    return after + 600;
}

long eCore_now_s(eCore_t* core) { return long(core_now_ms(core->j_core) / 1000); }
int64_t eCore_now_ms(eCore_t* core)
{
    return core_now_ms(core->j_core);
}

int eCore_refresh_is_need(long now, int period, int lead, long start)
{
    return now >= start + eCore_period_to_refresh_time(period, lead) ? 1 : 0;
}

int eCore_period_rand_fix(int period, int lead)
{
    if (lead > 0 && lead < period)
        return 0;
    unsigned r = spc_build_random_number();
    if (period > 1200)
        return int(r % 150);
    if (period < 3)
        return 0;
    int h = period / 2;
    if (h < 33)
        return 0;
    return int(r % unsigned((period - h) >> 2));
}

int _eCore_is_public_address(const char* text)
{
    if (!text)
        return 1;
    if (strncmp(text, "192.168", 7) == 0 || strncmp(text, "10.", 3) == 0 || strncmp(text, "169.254", 7) == 0)
        return 0;
    if (strncmp(text, "172.", 4) == 0) {
        char* end = nullptr;
        long n = strtol(text + 4, &end, 10);
        if (end != text + 4 && *end == '.' && n >= 16 && n <= 31)
            return 0;
    }
    return 1;
}

int _eCore_str_has_suffix(const char* text, const char* suffix)
{
    if (!text || !suffix)
        return 0;
    size_t a = strlen(text), b = strlen(suffix);
    return a >= b && strcasecmp(text + a - b, suffix) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- deferred sends

void _eCore_default_send_message_callback(core_user_event_t* ev, int reason)
{
    auto* d = static_cast<eCore_deferred_send_t*>(ev->object);
    if (!d)
        return;
    if (reason == 0) {
        _eCore_snd_message(static_cast<eCore_t*>(ev->instance), nullptr, d->message, d->host, d->port, -1);
    } else if (reason == 1) {
        core_message_free(d->message);
        delete d;
        ev->object = nullptr;
    }
}

void eCore_deferred_send(eCore_t* core, core_message_t* msg, const char* host, int port)
{
    auto* d = new eCore_deferred_send_t;
    d->message = msg;
    snprintf(d->host, sizeof d->host, "%.47s", host ? host : "");
    d->port = port;
    core_add_user_event(core->j_core, nullptr, core, 0, 0, d, _eCore_default_send_message_callback);
}
