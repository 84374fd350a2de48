// Registration of lines and fail-over between their servers and outbound
// proxies. The core keeps one registration per line and server and refreshes
// it by its period; the period is also how retries, fail-over probes and
// fail-back are timed (eCore_refresh_time_to_period gives the period that
// makes the refresh fire after a wanted number of seconds).
#include "sipua.h"

#include "eCore_call.h"
#include "eCore_event.h"
#include "eCore_reg.h"
#include "eCore_tls.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sipua_dns.h"
#include "sipua_dsskey.h"
#include "sipua_message.h"
#include "sipua_sub.h"
#include "sipua_utils.h"

#include <climits>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace
{
enum
{
    SERVER_SENT = 1,
    SERVER_REGISTERED = 2,
    SERVER_FAILED = 3,
    SERVER_UNREG_SENT = 4,
    SERVER_UNREGISTERED = 5,
};
enum
{
    LINE_REGISTERING = 1,
    LINE_REGISTERED = 2,
    LINE_FAILED = 3,
    LINE_UNREGISTERING = 4,
    LINE_UNREGISTERED = 5,
    LINE_REG_OFF = 7,
};

// One flag per line: the first registration since start is done.
bool g_first_reg_done[64];

void reasonFill(sip_reason_info* r, int code, const char* text)
{
    memset(r, 0, sizeof *r);
    r->kind = 0;
    r->code = code;
    snprintf(r->text, sizeof r->text, "%s", text ? text : "");
}

void reportStatus(sipua_t* ua, int lid, int status, const sip_reason_info* reason)
{
    sipua_report(ua, lid, status, SIP_REG_UPDATE_REGISTER, reason, reason ? int(sizeof *reason) : 0);
}

void reportFixed(sipua_t* ua, int lid, int status, const char* text)
{
    sip_reason_info r;
    reasonFill(&r, -1, text);
    reportStatus(ua, lid, status, &r);
}

sip_phone_st_counter_t* regCounter(int lid)
{
    sip_phone_st_info_t* st = sip_phone_st_info_get();
    return lid >= 0 && lid < 17 ? &st->reg[lid] : nullptr;
}

void setPeriodAfter(eCore_reg_t* reg, sipua_line_t* line, int server, int after)
{
    (void)line;
    (void)server;
    sipua_register_update_reg_period(reg, eCore_refresh_time_to_period(after, line->cfg->reg_refresh_before_expire));
}

eCore_reg_t* regOfEvent(eCore_t* core, const eCore_event_t* ev)
{
    eCore_reg_t* reg = nullptr;
    _eCore_reg_find_id(core, &reg, ev->rid);
    return reg;
}

void register_close_sockinfo(sipua_line_t* line, eCore_t* core, eCore_reg_t* reg)
{
    if (!reg || !reg->r_last_tr || !reg->r_last_tr->orig_request || !reg->r_last_tr->dest_host)
        return;
    const int transport = eCore_transport_id(reg->r_last_tr->orig_request);
    const char* host = reg->r_last_tr->dest_host;
    const int port = reg->r_last_tr->dest_port;
    if (transport == 2) {
        eCore_tls_close_ssl_sock(core, host, port);
        sip_log(SIP_LOG_REG, SIP_LOG_WARNING, "[%03d] Register: close tls scoket(host:%s) (port:%d) (transport:%d)\n",
                line->lid, host, port, transport);
    } else if (transport == 1) {
        const int rc = _tcp_tl_close_special_socket(core, host, port);
        sip_log(SIP_LOG_REG, SIP_LOG_WARNING,
                "[%03d] Register: close tcp scoket(host:%s) (port:%d) (transport:%d) (ret:%d) \n", line->lid, host,
                port, transport, rc);
    }
}

void sipua_register_start_bind_task(sipua_line_t* line)
{
    sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: start bind task\n", line->lid);
    line->have_bind_task = 1;
    if (line->eXctx)
        sipua_do_line_subscribe(static_cast<sipua_t*>(line->eXctx->ua_ctx), line->eXctx, line->lid);
}

// The programmable keys of the line lose their state word.
void clearLineKeys(sipua_t* ua, int lid)
{
    if (auto* keys = ua ? sipua_dsskey_context(ua->dsskey_context) : nullptr)
        for (int i = 0; i < keys->max_key_count && keys->dsskey_profile_table; ++i)
            if (keys->dsskey_profile_table[i].item.line == lid)
                keys->dsskey_profile_table[i].status.status = 0;
}

// `ev`: the registration failure that stops it, if any (a broken TLS
// connection drops the subscriptions without unsubscribing). `currentOfSeveral`:
// the server in use of a line registered at several servers at once failed.
void stopBindTask(sipua_line_t* line, eCore_event_t* ev = nullptr, bool currentOfSeveral = false)
{
    if (currentOfSeveral)
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] SIPUA_MULTI_REG_CURRENT_FAIL Register: stop bind task\n",
                line->lid);
    else
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: stop bind task\n", line->lid);
    line->have_bind_task = 0;
    if (line->eXctx) {
        auto* ua = static_cast<sipua_t*>(line->eXctx->ua_ctx);
        sipua_do_line_unsubscribe(ua, line->eXctx, ev, line->lid);
        clearLineKeys(ua, line->lid);
    }
}

void register_status_update(sipua_t* ua, eCore_t* core, sipua_line_t* line, int kind, const sip_reason_info* reason)
{
    const sipua_server_info_t* si = line->server_info;
    if (kind == LINE_REGISTERED) {
        bool any = false;
        for (int i = 0; i < 3; ++i)
            any = any || (si[i].enable && si[i].active && si[i].status == SERVER_REGISTERED);
        if (any && line->status != LINE_REGISTERED) {
            line->status = LINE_REGISTERED;
            reportStatus(ua, line->lid, LINE_REGISTERED, reason);
            if (line->server_type == 1)
                sipua_report(ua, line->lid, 0, SIP_REG_UPDATE_SERVER_TYPE1_REGISTERED, nullptr, 0);
        }
        if (sip_phone_st_counter_t* c = regCounter(line->lid))
            ++c->succ;
    } else if (kind == LINE_FAILED) {
        for (int i = 0; i < 3; ++i)
            if (si[i].enable && si[i].active && si[i].status != SERVER_FAILED)
                return;
        sipua_register_remove(core, line, -1);
        if (line->status != LINE_FAILED) {
            const int s = line->server_idx >= 0 && line->server_idx < 3 ? line->server_idx : 0;
            sipua_report(ua, line->lid, sipua_register_retry_time(line, s), SIP_REG_UPDATE_RETRY_TIME, nullptr, 0);
            line->status = LINE_FAILED;
            reportStatus(ua, line->lid, LINE_FAILED, reason);
        }
        if (sip_phone_st_counter_t* c = regCounter(line->lid))
            ++c->fail;
    } else if (kind == LINE_UNREGISTERED) {
        for (int i = 0; i < 3; ++i)
            if (si[i].enable && si[i].active && si[i].status == SERVER_UNREG_SENT)
                return;
        if (line->status == LINE_UNREGISTERED)
            return;
        sipua_register_remove(core, line, -1);
        line->status = LINE_UNREGISTERED;
        reportStatus(ua, line->lid, LINE_UNREGISTERED, reason);
    }
}

bool serverAllowed(const phone_cfg* phone, const char* address)
{
    if (!phone->limit_server_name[0])
        return true;
    char names[10][129] = {};
    const int n = sipua_utils_str_split(phone->limit_server_name, &names[0][0], 10, 129, ";");
    for (int i = 0; i < n; ++i) {
        sipua_utils_str_erase_head_and_tail_blank(names[i]);
        if (names[i][0] && strcasestr(address, names[i]))
            return true;
    }
    return false;
}

// Two fresh random Contact parameters some registrars use to tell bindings apart.
void addItbParams(core_message_t* msg)
{
    osip_contact_t* contact = nullptr;
    if (osip_message_get_contact(msg->sip, 0, &contact) < 0 || !contact || !contact->url)
        return;
    for (const char* name : {"sip.itb1", "sip.itb2"}) {
        char value[16];
        snprintf(value, sizeof value, "%u", spc_build_random_number());
        osip_uri_uparam_add(contact->url, osip_strdup(name), osip_strdup(value));
    }
    osip_message_force_update(msg->sip);
}

// An Authorization without an answer, announcing the account before any
// challenge: username, realm and uri of the server, empty nonce and response.
void setEmptyAuthorization(core_message_t* msg, const char* authName, const char* server)
{
    osip_list_special_free(&msg->sip->authorizations, (void (*)(void*))osip_authorization_free);
    osip_list_special_free(&msg->sip->proxy_authorizations, (void (*)(void*))osip_authorization_free);
    const std::string value = std::string("Digest username=\"") + authName + "\",realm=\"" + server +
                              "\",uri=\"sip:" + server + "\",nonce=\"\",response=\"\"";
    osip_message_set_authorization(msg->sip, value.c_str());
    osip_message_force_update(msg->sip);
}

int register_start(eCore_t* core, sipua_line_t* line, int i)
{
    const line_cfg* cfg = line->cfg;
    const ser_cfg& server = cfg->server[i];
    sipua_server_info_t& info = line->server_info[i];
    // A repeated request to register must not leave the old registration
    // of the server behind (it would keep refreshing a second binding).
    if (info.rid)
        sipua_register_remove(core, line, i);
    int expires = server.expire;
    bool unregisterFirst = false;
    if (cfg->reboot_unregister && line->lid < 64 && !g_first_reg_done[line->lid]) {
        g_first_reg_done[line->lid] = true;
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: need unregister for config\n", line->lid);
        expires = 0;
        unregisterFirst = true;
    }
    char aor[512];
    char registrar[512];
    const bool shared = cfg->enable_share_line == 3 && cfg->bla_num[0];
    sipua_utils_build_sip_uri(shared ? nullptr : cfg->display_name, shared ? cfg->bla_num : cfg->user_name,
                              server.server, server.port, nullptr, line->family == AF_INET6 ? 30 : 2, 1, aor,
                              sizeof aor);
    sipua_utils_build_sip_uri(nullptr, nullptr, server.server, server.port, nullptr, line->family == AF_INET6 ? 30 : 2,
                              0, registrar, sizeof registrar);
    linedata_t ld;
    ld.lid = line->lid;
    ld.server_idx = i;
    ld.server_type = line->server_type;
    ld.transport = info.transport;
    ld.use_compact = cfg->use_compact;
    const int tag = line->outbound_idx == line->outbound_master_idx ? 62 : 0;
    core_message_t* msg = nullptr;
    const int rid =
        eCore_register_build_initial_register(core, aor, registrar, nullptr, expires, &msg, &ld, tag);
    if (rid <= 0 || !msg) {
        sip_log(SIP_LOG_REG, SIP_LOG_ERROR, "[%03d] build register failed! code %d\n", line->lid, rid);
        core_message_free(msg);
        return -1;
    }
    eCore_reg_t* reg = eCore_reg_find(core, rid);
    if (reg) {
        reg->refresh_before_expire = cfg->reg_refresh_before_expire;
        snprintf(info.reg_line, sizeof info.reg_line, "%.15s", reg->r_line);
    }
    info.rid = rid;
    sipua_message_set_allow(msg);
    sipua_message_set_allow_event(msg);
    if (cfg->reg_take_itb)
        addItbParams(msg);
    if (cfg->reg_take_mac)
        osip_message_set_header(msg->sip, "Mac", sipua_get_phone_cfg()->mac);
    if (cfg->reg_take_line) {
        char text[16];
        snprintf(text, sizeof text, "%d", line->lid);
        osip_message_set_header(msg->sip, "Line", text);
    }
    if (cfg->reg_take_auth)
        setEmptyAuthorization(msg, cfg->auth_name, server.server);
    if (cfg->enable_session)
        osip_message_set_header(msg->sip, "Supported", "timer");
    if (cfg->gruu_enable && line->server_type != 1)
        osip_message_set_header(msg->sip, "Supported", "gruu");
    const int rc = eCore_register_send_register(core, rid, msg);
    if (rc != 0) {
        sip_log(SIP_LOG_REG, SIP_LOG_ERROR, "[%03d] send register failed! code %d\n", line->lid, rc);
        sipua_register_remove(core, line, i);
        return rc;
    }
    info.status = unregisterFirst ? SERVER_UNREG_SENT : SERVER_SENT;
    return 0;
}


void restoreParked(eCore_t* core, eCore_reg_t* reg)
{
    reg->r_switching = 0;
    while (osip_list_size(&reg->r_pending_trs) > 0) {
        auto* tr = static_cast<core_transaction_t*>(osip_list_get(&reg->r_pending_trs, 0));
        osip_list_remove(&reg->r_pending_trs, 0);
        sip_log(SIP_LOG_SIP, SIP_LOG_INFO, "[SIP] Restore Transcation (%d)\n", tr->transactionid);
        if (core->cb_transaction_wakeup)
            core->cb_transaction_wakeup(core, tr, tr->orig_request, 0);
    }
}

// A failed registration ends the transactions that waited for it to move.
void releaseParked(eCore_reg_t* reg)
{
    reg->r_switching = 0;
    _eCore_reg_clear_unprocess_transaction(&reg->r_pending_trs);
}

int register_force_addr_timer_handle(void* uap, void* inst, int, int reason, int, int lid, int server, void*)
{
    if (reason != SIPUA_TIMER_REASON_FIRED)
        return 0;
    auto* ua = static_cast<sipua_t*>(uap);
    auto* core = static_cast<eCore_t*>(inst);
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line || server < 0 || server > 2)
        return 0;
    line->server_info[server].force_timer_id = 0;
    line->server_info[server].force_reset = 1;  // drop the pin at the next success
    eCore_reg_t* reg = eCore_reg_find(core, line->server_info[server].rid);
    if (!reg)
        return 0;
    core_message_t* msg = nullptr;
    if (eCore_register_build_register(core, reg->r_id, reg->r_reg_period, &msg) == 0)
        eCore_register_send_register(core, reg->r_id, msg);
    return 0;
}

// Pins the server's destination to the one that answered, for the time the
// fail-back mode gives.
void pinDestination(sipua_line_t* line, int s, eCore_reg_t* reg)
{
    sipua_server_info_t& info = line->server_info[s];
    const ser_cfg& server = line->cfg->server[s];
    if (info.force_reset) {
        info.force_reset = 0;
        info.force_addr = {};
        sip_log(SIP_LOG_REG, SIP_LOG_INFO, "[%03d] Register: reset force address\n", line->lid);
    }
    core_transaction_t* tr = reg->r_last_tr;
    if (server.failback_mode > 0 && tr && osip_list_size(&tr->dest_list) > 0) {
        auto* d = static_cast<core_addr_info_t*>(osip_list_get(&tr->dest_list, 0));
        snprintf(info.force_addr.addr, sizeof info.force_addr.addr, "%s", d->host);
        info.force_addr.port = d->port;
        info.force_addr.transport = d->transport;
        sip_log(SIP_LOG_REG, SIP_LOG_INFO, "[%03d] Reset Force Addr:%s port:%d \n", line->lid, d->host, d->port);
        int b = 0;
        switch (server.failback_mode) {
        case 3: b = server.failback_time > 0 && server.failback_time < 60 ? 60 : server.failback_time; break;
        case 2: b = eCore_period_to_refresh_time(reg->r_reg_period, reg->refresh_before_expire); break;
        case 1: b = 60; break;
        default: break;
        }
        if (b > 3 && reg->secondary_dest) {
            sip_log(SIP_LOG_REG, SIP_LOG_INFO, "[%03d] Enhance SecondaryServers priority:%s timeout:%d s\n",
                    line->lid, d->host, b - 3);
            // One pinning timer per server: a running one is replaced.
            if (info.force_timer_id > 0)
                sipua_timer_destory(&line->timers[0], info.force_timer_id);
            const int id = sipua_timer_create(&line->timers[0], static_cast<sipua_t*>(line->eXctx->ua_ctx),
                                              line->eXctx, SIPUA_TIMER_ONESHOT, (b - 3) * 1000, line->lid, s, nullptr,
                                              register_force_addr_timer_handle);
            info.force_timer_id = id > 0 ? id : 0;
            reg->secondary_dest = 0;
        }
    }
}

void register_no_response(sipua_t* ua, eCore_t* core, eCore_event_t* ev, eCore_reg_t* reg, bool wasRegistered);

void register_fail_redundancy_handle(sipua_t* ua, eCore_t* core, eCore_event_t* ev, sipua_line_t* line, eCore_reg_t* reg,
                    bool wasRegistered, bool maySwitch, const sip_reason_info* reason)
{
    const int f = reg->linedata.server_idx;
    line_cfg* cfg = line->cfg;
    ++cfg->server[f].consecutive_failures_times;
    const int r = sipua_register_retry_time(line, f);
    if (maySwitch && line->outbound_cnt > 1 && cfg->use_outbound) {
        const bool probe = ev && ev->request && ev->request->msgtype == 62;
        if (probe && line->outbound_idx != line->outbound_master_idx)
            return;
        if (wasRegistered)
            stopBindTask(line, ev);
        if (line->outbound_idx == 0 && cfg->outbound[1].server[0]) {
            line->outbound_idx = 1;
            setPeriodAfter(reg, line, f, cfg->outbound_fallback_timeout);
            sip_log(SIP_LOG_REG, SIP_LOG_WARNING, "[%03d] Register: try register next outbound id %d\n", line->lid,
                    line->outbound_idx);
            register_start(core, line, line->server_idx);
        } else {
            line->outbound_idx = line->outbound_master_idx;
            register_status_update(ua, core, line, LINE_FAILED, reason);
        }
        return;
    }
    const int action = sipua_redundancy_server_get_current_action(line, -1, f);
    // The retry fires after r seconds whatever the margin (the same inverse
    // of the core's refresh rule as every other timed attempt).
    auto retryPeriod = [&] { setPeriodAfter(reg, line, f, r); };
    switch (action) {
    case 0:
        if (wasRegistered)
            stopBindTask(line, ev);
        register_status_update(ua, core, line, LINE_FAILED, reason);
        break;
    case 2:
    case 4:
        retryPeriod();
        register_status_update(ua, core, line, LINE_FAILED, reason);
        break;
    case 6: {
        if (wasRegistered && f == line->master_idx)
            stopBindTask(line, ev, true);
        retryPeriod();
        int next = f == 0 ? 1 : (f == 1 ? 2 : 1);
        const sipua_server_info_t* si = line->server_info;
        if (f == 0 && !(si[1].enable && si[1].status == SERVER_REGISTERED))
            next = 2;
        if (!(si[next].enable && si[next].status == SERVER_REGISTERED))
            next = -1;
        if (f != 0 && si[0].enable && si[0].status == SERVER_REGISTERED)
            next = -1;
        if (next >= 0) {
            sip_log(SIP_LOG_REG, SIP_LOG_WARNING, "[%03d] Register: switch to another server:%d\n", line->lid, next);
            line->server_idx = next;
            sipua_report(ua, line->lid, next, SIP_REG_UPDATE_SIP_SERVER, nullptr, 0);
            register_status_update(ua, core, line, LINE_REGISTERED, nullptr);
        } else {
            register_status_update(ua, core, line, LINE_FAILED, reason);
        }
        break;
    }
    case 8: {
        if (wasRegistered)
            stopBindTask(line, ev);
        if (!maySwitch) {
            register_status_update(ua, core, line, LINE_FAILED, reason);
            break;
        }
        int next = -1;
        for (int i = f + 1; i < 3 && next < 0; ++i)
            if (line->server_info[i].enable)
                next = i;
        if (next >= 0) {
            line->server_info[f].active = 0;
            line->server_info[next].active = 1;
            setPeriodAfter(reg, line, f, cfg->fallback_timeout);
            sip_log(SIP_LOG_REG, SIP_LOG_WARNING, "[%03d] Register: try register next server id %d\n", line->lid, next);
            line->server_idx = next;
            register_start(core, line, next);
            sipua_report(ua, line->lid, next, SIP_REG_UPDATE_SIP_SERVER, nullptr, 0);
        } else {
            for (int i = 0; i < 3; ++i)
                if (line->server_info[i].enable) {
                    line->server_info[f].active = 0;
                    line->server_info[i].active = 1;
                    break;
                }
            register_status_update(ua, core, line, LINE_FAILED, reason);
        }
        break;
    }
    default: break;
    }
}

// The request had nowhere to go: its server's name resolved to no address
// (the agent puts the unknown destination 0.0.0.0 in its place).
bool destinationUnresolved(const core_transaction_t* tr)
{
    if (!tr || osip_list_size(&tr->dest_list) <= 0)
        return false;
    for (int i = 0; i < osip_list_size(&tr->dest_list); ++i)
    {
        const auto* d = static_cast<const core_addr_info_t*>(osip_list_get(&tr->dest_list, i));
        if (d && strcmp(d->host, "0.0.0.0") != 0)
            return false;
    }
    return true;
}

// The REGISTER that renews a registration whose connection was lost could
// not leave or was refused at once: a registrar that restarts refuses
// connections for a moment, a network just back may lack its route for one.
// The line stays as it is and the REGISTER goes again after the next pause,
// up to kRegReconnectTries in a row. A REGISTER that went out and got no
// answer in its time (a registrar that is gone) fails the line as ever, and
// so does a certificate the connection refused; a line with another server
// or outbound proxy to go to fails over at once.
bool retryRenewal(eCore_t* core, sipua_line_t* line, eCore_reg_t* reg, const eCore_event_t* ev)
{
    // Far below a transaction's time-out (64 T1, 16 s at the least).
    constexpr long kRefusedWithinSeconds = 10;
    if (!reg->r_renewing || !reg->r_last_tr)
        return false;
    const int ways =
        line->cfg->use_outbound && line->outbound_cnt >= 2 ? line->outbound_cnt : line->server_enable_cnt;
    if (ways >= 2)
    {
        reg->r_renewing = false;
        return false;
    }
    if (reg->r_lost >= kRegReconnectTries ||
        eCore_now_s(core) - reg->r_last_tr->birth_time >= kRefusedWithinSeconds ||
        (ev && (ev->reason_code == ECORE_TLS_CERT_UNVERIFIED || ev->reason_code == ECORE_TLS_NAME_MISMATCH)))
    {
        reg->r_renewing = false;
        return false;
    }
    const int pause = eCore_register_reconnect_pause(reg->r_lost);
    ++reg->r_lost;
    reg->r_lost_at = eCore_now_s(core);
    eCore_register_refresh_after(core, reg, pause);
    sip_log(SIP_LOG_REG, SIP_LOG_WARNING,
            "[%03d] Register: registrar not reached again yet, next try in %d s\n", line->lid, pause);
    return true;
}

void register_no_response(sipua_t* ua, eCore_t* core, eCore_event_t* ev, eCore_reg_t* reg, bool wasRegistered)
{
    sipua_line_t* line = sipua_line_get(ua, reg->linedata.lid);
    const int s = reg->linedata.server_idx;
    if (!line || s < 0 || s > 2)
        return;
    sip_log(SIP_LOG_REG, SIP_LOG_WARNING, "[%03d] Register: no responser, server id:%d\n", line->lid, s);
    const line_cfg* cfg = line->cfg;
    const int ob = line->outbound_idx;
    if (cfg->use_outbound && ob >= 0 && ob < 2 && cfg->outbound[ob].server[0]) {
        if (!spc_is_ip_address(cfg->outbound[ob].server)) {
            sip_log(SIP_LOG_REG, SIP_LOG_INFO,
                    "[%03d] Register: reset OutBound Server dns cache, outbound_sersver=%s\n", line->lid,
                    cfg->outbound[ob].server);
            sipua_dns_remove_cache(cfg->outbound[ob].server);
        }
    } else if (!spc_is_ip_address(cfg->server[s].server)) {
        sip_log(SIP_LOG_REG, SIP_LOG_INFO, "[%03d] Register: reset dns cache, server=%s\n", line->lid,
                cfg->server[s].server);
        sipua_dns_remove_cache(cfg->server[s].server);
    }
    // Read before the socket information goes: where the request was to be sent.
    const bool unresolved = destinationUnresolved(reg->r_last_tr);
    register_close_sockinfo(line, core, reg);
    line->server_info[s].status = SERVER_FAILED;
    sip_reason_info reason;
    // A connection that failed for the server's certificate: the user learns that, not a silence.
    // A certificate for other hosts is told apart from an untrusted one:
    // the user's way on is another server name, not a CA.
    if (ev && ev->type == ECORE_REGISTRATION_FAILURE && ev->reason_code == ECORE_TLS_NAME_MISMATCH)
        reasonFill(&reason, SIP_REASON_CERT_NAME_MISMATCH, ev->detail);
    else if (ev && ev->type == ECORE_REGISTRATION_FAILURE && ev->reason_code == ECORE_TLS_CERT_UNVERIFIED)
        reasonFill(&reason, SIP_REASON_CERT_UNTRUSTED, "Server certificate not trusted!");
    else if (unresolved)
        reasonFill(&reason, SIP_REASON_DNS_FAILED, "Server name not resolved!");
    else
        reasonFill(&reason, SIP_REASON_NO_RESPONSE, "Register request no response!");
    register_fail_redundancy_handle(ua, core, ev, line, reg, wasRegistered, true, &reason);
}

// The value of header `name` of a message, or null.
const char* headerValue(const core_message_t* msg, const char* name)
{
    osip_header_t* h = nullptr;
    if (!msg || !msg->sip || osip_message_header_get_byname(msg->sip, name, 0, &h) < 0 || !h)
        return nullptr;
    return h->hvalue;
}

// What the registrar's first success tells of the server behind it.
void noteServerKind(sipua_line_t* line, const core_message_t* answer)
{
    const char* server = headerValue(answer, "Server");
    const char* agent = headerValue(answer, "User-Agent");
    if (server && strcasestr(server, "innovaphone")) {
        line->custom_server = 1;
    } else if (agent && strncasecmp(agent, "phone2b", 7) == 0) {
        line->custom_server = 2;
    } else if (agent && strstr(agent, "Selvar_Cloud")) {
        line->server_type = 13;
        line->nat_type = 2;
    }
}

// A challenge from a server of the cloud service turns a line that adapts to
// its server into a cloud line; SRTP is offered when the server named itself
// in Server-Info.
void adaptToCloudServer(sipua_line_t* line, eCore_reg_t* reg, eCore_event_t* ev)
{
    if (!line->cfg->adapter_server_type || line->server_type == 13)
        return;
    const char* info = headerValue(ev->response, "Server-Info");
    const char* agent = headerValue(ev->response, "User-Agent");
    const bool fromInfo = info && strstr(info, "Selvar_");
    if (!fromInfo && !(!info && agent && strstr(agent, "Selvar_")))
        return;
    sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] register adapter server for %d(Selvar_Cloud)\n", line->lid,
            line->server_type);
    line->server_type = 13;
    reg->linedata.server_type = 13;
    if (core_transaction_t* tr = reg->r_last_tr) {
        tr->linedata.server_type = 13;
        for (core_message_t* m : {tr->orig_request, tr->last_response})
            if (m)
                m->linedata.server_type = 13;
    }
    sipua_line_selvar_server_fix(line, fromInfo ? 1 : 0);
}

// A server of type 1 gives the line's calls a new route once the line has
// (re)registered: an UPDATE in every dialog of every live call, sent along
// the dialog's remote target after its old route set is dropped.
void refreshCallRoutes(sipua_t* ua, eCore_t* core, const sipua_line_t* line)
{
    if (line->server_type != 1)
        return;
    std::vector<int> dids;
    for (eCore_call_t* call = eCore_calls(core); call; call = call->next)
        if (call->linedata.lid == line->lid && !sipua_line_call_ended(ua, call))
            for (eCore_dialog_t* d = call->c_dialogs; d; d = d->next)
                if (d->d_id > 0 && d->d_dialog)
                    dids.push_back(d->d_id);
    for (int did : dids) {
        eCore_call_t* call = nullptr;
        eCore_dialog_t* d = nullptr;
        if (_eCore_call_dialog_find(core, did, &call, &d) != 0 || !d || !d->d_dialog)
            continue;
        osip_list_special_free(&d->d_dialog->route_set, reinterpret_cast<void (*)(void*)>(osip_route_free));
        core_message_t* update = nullptr;
        if (eCore_call_build_update(core, did, &update) != 0 || !update)
            continue;
        osip_message_set_supported(update->sip, "ms-dialog-route-set-update");
        if (eCore_call_send_request(core, did, update) != 0)
            sip_log(SIP_LOG_REG, SIP_LOG_ERROR, "[%03d] Register: route update not sent, did %d\n", line->lid, did);
    }
}

bool switchOn(int code)
{
    const phone_cfg* phone = sipua_get_phone_cfg();
    return (code == 503 && phone->switch_server_on_503) || (code == 500 && phone->switch_server_on_500);
}
} // namespace

// The expiry an answer grants (0 for an answered unregistration).
int register_get_response_expires(const core_message_t* req, const core_message_t* res)
{
    int value = -1;
    osip_header_t* h = nullptr;
    if (!req || !req->sip)
        return -1;
    if (osip_message_get_expires(req->sip, 0, &h) >= 0 && h && h->hvalue && atoi(h->hvalue) == 0)
        value = 0;
    else if (res && osip_message_get_expires(res->sip, 0, &h) >= 0 && h && h->hvalue)
        value = atoi(h->hvalue);
    else if (res) {
        osip_contact_t* mine = nullptr;
        osip_message_get_contact(req->sip, 0, &mine);
        osip_uri_param_t* myLine = nullptr;
        if (mine && mine->url)
            osip_uri_uparam_get_byname(mine->url, const_cast<char*>("line"), &myLine);
        osip_contact_t* chosen = nullptr;
        osip_contact_t* first = nullptr;
        for (int i = 0; mine && mine->url && mine->url->host; ++i) {
            osip_contact_t* c = nullptr;
            if (osip_message_get_contact(res->sip, i, &c) < 0 || !c)
                break;
            if (i == 0)
                first = c;
            if (!c->url || !c->url->host || strcasecmp(c->url->host, mine->url->host) != 0)
                continue;
            if (myLine && myLine->gvalue) {
                osip_uri_param_t* l = nullptr;
                osip_uri_uparam_get_byname(c->url, const_cast<char*>("line"), &l);
                if (!l || !l->gvalue || strcmp(l->gvalue, myLine->gvalue) != 0)
                    continue;
            }
            const char* p1 = c->url->port ? c->url->port : "";
            const char* p2 = mine->url->port ? mine->url->port : "";
            if (strcmp(p1, p2) == 0) {
                chosen = c;
                break;
            }
            if (!chosen)
                chosen = c;
        }
        if (!chosen && !first)
            osip_message_get_contact(res->sip, 0, &first);
        if (!chosen)
            chosen = first;
        osip_generic_param_t* e = nullptr;
        if (chosen && osip_contact_param_get_byname(chosen, const_cast<char*>("expires"), &e) == 0 && e && e->gvalue)
            value = atoi(e->gvalue);
        else if (req && osip_message_get_expires(req->sip, 0, &h) >= 0 && h && h->hvalue)
            value = atoi(h->hvalue);
    }
    sip_log(SIP_LOG_REG, SIP_LOG_INFO, "[%03d] Register: get expires:%d\n", req ? req->linedata.lid : -1, value);
    return value;
}

int sipua_register_retry_time(const sipua_line_t* line, int server)
{
    if (!line || !line->cfg || server < 0 || server > 2)
        return 0;
    const ser_cfg& s = line->cfg->server[server];
    const int base = s.retry_base_timeout;
    const int max = s.retry_max_timeout;
    if (base > 0 && max > 0) {
        const int n = std::min(std::max(s.consecutive_failures_times, 0), 30);
        long long t = (long long)base << n;
        if (t > INT_MAX)
            t = INT_MAX;
        if (t < 1 || t > max)
            t = max;
        const int r = t < 2 ? 1 : int(t / 2);
        return r + int(spc_build_random_number() % unsigned(r));
    }
    return s.reg_fail_retry;
}

int sipua_register_period_for(int after, int margin) { return eCore_refresh_time_to_period(after, margin); }

void sipua_register_update_reg_period(eCore_reg_t* reg, int seconds)
{
    if (!reg)
        return;
    reg->r_reg_period = seconds;
    if (reg->r_last_tr)
        reg->r_last_tr->birth_time = eCore_now_s(static_cast<eCore_t*>(reg->r_last_tr->your_instance));
    sip_log(SIP_LOG_REG, SIP_LOG_INFO, "[%03d] Register: update server%d period to %d\n", reg->linedata.lid,
            reg->linedata.server_idx, seconds);
}

int sipua_redundancy_server_get_current_action(const sipua_line_t* line, int ok, int failed)
{
    int action = 0;
    if (!line || line->server_enable_cnt < 2 || (ok < 0 && failed < 0)) {
        action = 0;
    } else if (ok >= 0) {
        if (line->server_active_cnt <= 1)
            action = line->server_info[ok].active ? 7 : 9;
        else
            action = ok == line->server_idx ? 5 : (ok < line->server_idx ? 3 : 1);
    } else {
        if (line->server_active_cnt <= 1)
            action = line->server_info[failed].active ? 8 : 10;
        else
            action = failed == line->server_idx ? 6 : (failed < line->server_idx ? 4 : 2);
    }
    sip_log(SIP_LOG_REG, SIP_LOG_INFO, "[%03d] Register: current action is %d\n", line ? line->lid : -1, action);
    return action;
}

void sipua_register_remove(eCore_t* core, sipua_line_t* line, int server)
{
    if (!line)
        return;
    for (int i = 0; i < 3; ++i) {
        if (server != -1 && server != i)
            continue;
        sipua_server_info_t& info = line->server_info[i];
        if (info.rid)
            eCore_register_remove(core, info.rid);
        info.rid = 0;
        info.status = 0;
        info.force_addr = {};
        if (info.force_timer_id > 0)
            sipua_timer_destory(&line->timers[0], info.force_timer_id);
        info.force_timer_id = 0;
        info.force_reset = 0;
        info.last_dest_host.clear();
        info.last_dest_port = 0;
        info.redirect_list.clear();
        info.redirect_blocked.clear();
    }
}

void sipua_a2s_register_on(sipua_t* ua, eCore_t* core, sipua_api_event_t* e)
{
    sipua_line_t* line = sipua_line_get(ua, e->lid);
    if (!line || !line->cfg)
        return;
    const phone_cfg* phone = sipua_get_phone_cfg();
    const int lid = line->lid;
    if (lid == phone->ip_line_id) {
        reportFixed(ua, lid, LINE_REGISTERED, "IP Line not need register!");
        return;
    }
    if (!line->cfg->enable_reg) {
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Line disable register!\n", lid);
        if (line->status != LINE_REG_OFF) {
            line->status = LINE_REG_OFF;
            reportFixed(ua, lid, LINE_REG_OFF, "Line disable register!");
        }
        return;
    }
    bool anyEnabled = false;
    for (const sipua_server_info_t& s : line->server_info)
        anyEnabled = anyEnabled || s.enable;
    if (!anyEnabled) {
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: cfg is unavaliable\n", lid);
        sip_reason_info r;
        reasonFill(&r, -1, "Line config is unavaliable!");
        register_status_update(ua, core, line, LINE_FAILED, &r);
        return;
    }
    if (line->nat_type > 0 && ua->stun_status == 1) {
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: stun uncompleted\n", lid);
        return;
    }
    sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: start...\n", lid);
    if (line->status != LINE_REGISTERING) {
        line->status = LINE_REGISTERING;
        reportStatus(ua, lid, LINE_REGISTERING, nullptr);
    }
    int started = 0;
    for (int i = 0; i < 3; ++i) {
        if (!line->server_info[i].enable || !line->server_info[i].active)
            continue;
        // A server that cannot be started counts as failed, so that the line
        // fails (retry time, status, failure count) only once no server of it
        // is left that could still register.
        if (!serverAllowed(phone, line->cfg->server[i].server)) {
            sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: server limitted\n", lid);
            sip_reason_info r;
            reasonFill(&r, -1, phone->limit_server_reason);
            line->server_info[i].status = SERVER_FAILED;
            register_status_update(ua, core, line, LINE_FAILED, &r);
            continue;
        }
        if (register_start(core, line, i) == 0)
            ++started;
        else
            line->server_info[i].status = SERVER_FAILED;
    }
    if (started == 0) {
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: all reg fail\n", lid);
        sip_reason_info r;
        reasonFill(&r, -1, "Can not build register!");
        register_status_update(ua, core, line, LINE_FAILED, &r);
    }
}

namespace
{
int sipua_register_delay_cb(void* uap, void* inst, int, int reason, int, int lid, int, void*)
{
    if (reason != SIPUA_TIMER_REASON_FIRED)
        return 0;
    auto* ua = static_cast<sipua_t*>(uap);
    auto* core = static_cast<eCore_t*>(inst);
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line)
        return 0;
    sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: stop...\n", lid);
    int sent = 0;
    if (line->status == LINE_UNREGISTERING) {
        for (int i = 0; i < 3; ++i) {
            sipua_server_info_t& info = line->server_info[i];
            if (info.enable && info.active && info.status == SERVER_REGISTERED) {
                core_message_t* msg = nullptr;
                int rc = eCore_register_build_register(core, info.rid, 0, &msg);
                if (rc == 0)
                    rc = eCore_register_send_register(core, info.rid, msg);
                if (rc != 0) {
                    sip_log(SIP_LOG_REG, SIP_LOG_ERROR, "[%03d] send unregister failed! code %d\n", lid, rc);
                } else {
                    info.status = SERVER_UNREG_SENT;
                    ++sent;
                }
            } else if (info.rid) {
                sipua_register_remove(core, line, i);
            }
        }
    }
    if (sent == 0)
        register_status_update(ua, core, line, LINE_UNREGISTERED, nullptr);
    return 0;
}
} // namespace

void sipua_a2s_register_off(sipua_t* ua, eCore_t* core, sipua_api_event_t* e)
{
    sipua_line_t* line = sipua_line_get(ua, e->lid);
    if (!line || !line->cfg)
        return;
    const int lid = line->lid;
    if (lid == sipua_get_phone_cfg()->ip_line_id) {
        sipua_line_call_hangup(ua, core, lid, -1);
        reportFixed(ua, lid, LINE_UNREGISTERED, "IP Line not need unregister!");
        return;
    }
    if (line->status != LINE_REGISTERED) {
        register_status_update(ua, core, line, LINE_UNREGISTERED, nullptr);
        return;
    }
    stopBindTask(line);
    sipua_line_call_hangup(ua, core, lid, -1);
    if (line->status != LINE_UNREGISTERING) {
        line->status = LINE_UNREGISTERING;
        reportStatus(ua, lid, LINE_UNREGISTERING, nullptr);
    }
    sipua_timer_create(&line->timers[0], ua, core, SIPUA_TIMER_ONESHOT, line->cfg->delay_unreg_4_unsub * 1000, lid, 0,
                       nullptr, sipua_register_delay_cb);
}

void sipua_a2s_check_register_connect_active(sipua_t* ua, eCore_t* core, sipua_api_event_t* e)
{
    (void)ua;
    for (eCore_reg_t* reg = core->j_reg; reg; reg = reg->next) {
        if (reg->r_id <= 0 || !reg->r_last_tr || reg->linedata.lid != e->lid)
            continue;
        // A connection that waits in the kernel's retransmission back-off
        // (it sent keep-alives while the network was gone) would hold the
        // REGISTER back until its next retransmission, maybe a minute: it is
        // replaced by a new one. A connection that sent nothing meanwhile
        // carries it at once (and a call that may be using it goes on); one
        // the registrar forgot is reset by it, which renews the registration
        // over a new one. A REGISTER that finds the way not open yet (an
        // address or route that comes a moment after the link) is tried again
        // after the renewal's pauses.
        const core_transaction_t* last = reg->r_last_tr;
        if (last->orig_request && last->dest_host)
            eCore_close_stalled_connection(core, eCore_transport_id(last->orig_request), last->dest_host,
                                           last->dest_port);
        const long now = eCore_now_s(core);
        reg->r_lost = std::max(eCore_register_losses_in_a_row(reg, now), 1);
        reg->r_lost_at = now;
        reg->r_renewing = true;
        reg->r_last_tr->short_reg_period = 0;
        eCore_register_refresh_after(core, reg, 0);
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] start check network connectivity\n", e->lid);
        _eCore_wakeup(core);
        return;
    }
}

void sipua_a2s_reg_with_no_auth(sipua_t* ua, eCore_t* core, sipua_api_event_t* e)
{
    sipua_line_t* line = sipua_line_get(ua, e->lid);
    if (!line || line->server_idx < 0)
        return;
    eCore_reg_t* reg = eCore_reg_find(core, line->server_info[line->server_idx].rid);
    if (!reg) {
        sip_log(SIP_LOG_REG, SIP_LOG_ERROR, "[%03d] find jreg fail\n", e->lid);
        return;
    }
    sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] do re-register with no auth\n", e->lid);
    line->cfg->re_register_auth = 0;
    core_message_t* msg = nullptr;
    if (eCore_register_build_register(core, reg->r_id, reg->r_reg_period, &msg) == 0)
        eCore_register_send_register(core, reg->r_id, msg);
}

void sipua_e2s_register_success(sipua_t* ua, eCore_t* core, eCore_event_t* ev)
{
    eCore_reg_t* reg = regOfEvent(core, ev);
    sipua_line_t* line = sipua_line_get(ua, ev->linedata.lid);
    if (!reg || !line) {
        sip_log(SIP_LOG_REG, SIP_LOG_ERROR, "[%03d] find jreg fail\n", ev->linedata.lid);
        return;
    }
    const int s = reg->linedata.server_idx;
    if (s < 0 || s > 2)
        return;
    const phone_cfg* phone = sipua_get_phone_cfg();
    sipua_server_info_t& info = line->server_info[s];
    line_cfg* cfg = line->cfg;
    eCore_register_succeeded(core, reg);
    const int expires = register_get_response_expires(ev->request, ev->response);
    eCore_register_bound(reg, ev->request, expires < 1);
    eCore_register_seen_at(reg, ev->response);
    if (expires < 1)
    {
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: current unregister success, server id=%d\n",
                line->lid, s);
        register_close_sockinfo(line, core, reg);
        info.status = SERVER_UNREGISTERED;
        register_status_update(ua, core, line, LINE_UNREGISTERED, nullptr);
        if (phone->allow_default_line == 1 && ua->default_registered_lid == line->lid) {
            ua->default_registered_lid = -1;
            for (int i = 0; i < ua->max_line_cnt; ++i)
                if (sipua_line_t* l = sipua_line_get(ua, i); l && l->status == LINE_REGISTERED) {
                    ua->default_registered_lid = i;
                    break;
                }
        }
        return;
    }
    reg->r_reg_period = expires;
    if (reg->r_last_tr)
        reg->r_last_tr->birth_time = eCore_now_s(core);
    sip_log(SIP_LOG_REG, SIP_LOG_INFO, "[%03d] Register: update server%d period to %d\n", line->lid, s, expires);
    pinDestination(line, s, reg);
    restoreParked(core, reg);
    // P-Associated-URI.
    for (int i = 0;; ++i) {
        osip_header_t* h = nullptr;
        if (!ev->response || osip_message_header_get_byname(ev->response->sip, "P-Associated-URI", i, &h) < 0 || !h)
            break;
        if (!h->hvalue)
            continue;
        if (strncmp(h->hvalue, "\"V4B\"", 5) == 0) {
            std::string uri = h->hvalue + 5;
            const size_t lt = uri.find('<');
            const size_t gt = uri.find('>');
            if (lt != std::string::npos && gt != std::string::npos && gt > lt)
                uri = uri.substr(lt + 1, gt - lt - 1);
            bool have = false;
            for (const std::string& u : line->associated_uris)
                have = have || u == uri;
            if (!have)
                line->associated_uris.push_back(uri);
        } else if (!line->p_associated_uri[0]) {
            snprintf(line->p_associated_uri, sizeof line->p_associated_uri, "%.128s", h->hvalue);
        }
    }
    cfg->server[s].consecutive_failures_times = 0;
    if (cfg->enable_sip_date && ev->response) {
        osip_header_t* date = nullptr;
        if (osip_message_header_get_byname(ev->response->sip, "Date", 0, &date) >= 0 && date && date->hvalue)
            sipua_report(ua, line->lid, 0, SIP_MSG_UPDATE_DATE, date->hvalue, int(strlen(date->hvalue) + 1));
    }
    if (ev->request) {
        const int t = eCore_transport_id(ev->request);
        if (t >= 0 && t <= 2) {
            info.transport = t;
            reg->linedata.transport = t;
        }
    }
    reg->secondary_dest = 0;
    // Where the REGISTER went this time; a move counts for a server that
    // fails back with its subscriptions.
    bool moved = false;
    if (reg->keepalive_host) {
        moved = info.last_dest_host != reg->keepalive_host || info.last_dest_port != reg->keepalive_port;
        info.last_dest_host = reg->keepalive_host;
        info.last_dest_port = reg->keepalive_port;
    }
    moved = moved && cfg->server[s].failback_subscribe && s == line->server_idx && cfg->server[s].failback_mode > 0;
    const bool refresh = info.status == SERVER_REGISTERED;
    const bool probe = ev->request && ev->request->msgtype == 62;
    bool firstSuccess = false;
    if (line->outbound_cnt > 1 && cfg->use_outbound && line->outbound_idx != line->outbound_master_idx && probe) {
        setPeriodAfter(reg, line, s, cfg->outbound_fallback_timeout);
        sip_log(SIP_LOG_REG, SIP_LOG_WARNING, "[%03d] Register: reg switch to master Outbound\n", line->lid);
        sipua_report(ua, line->lid, 0, SIP_CMD_RELOAD_ACCOUNT, nullptr, 0);
        firstSuccess = !refresh;
    } else if (info.status != SERVER_REGISTERED) {
        firstSuccess = true;
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: current register success, server id=%d\n", line->lid, s);
        info.redirect_blocked.clear();
        noteServerKind(line, ev->response);
        switch (sipua_redundancy_server_get_current_action(line, s, -1)) {
        case 0:
        case 7:
            line->server_idx = s;
            info.status = SERVER_REGISTERED;
            register_status_update(ua, core, line, LINE_REGISTERED, nullptr);
            sipua_register_start_bind_task(line);
            break;
        case 3:
        case 5:
            line->server_idx = s;
            info.status = SERVER_REGISTERED;
            sip_log(SIP_LOG_REG, SIP_LOG_WARNING, "[%03d] Register: multi reg switch to server:%d\n", line->lid, s);
            sipua_report(ua, line->lid, s, SIP_REG_UPDATE_SIP_SERVER, nullptr, 0);
            register_status_update(ua, core, line, LINE_REGISTERED, nullptr);
            if (s == line->master_idx)
                sipua_register_start_bind_task(line);
            break;
        case 9:
            sip_log(SIP_LOG_REG, SIP_LOG_WARNING, "[%03d] Register: single reg switch to master server\n", line->lid);
            setPeriodAfter(reg, line, s, cfg->fallback_timeout);
            sipua_report(ua, line->lid, 0, SIP_CMD_RELOAD_ACCOUNT, nullptr, 0);
            break;
        default: info.status = SERVER_REGISTERED; break;
        }
    }
    if (refresh && moved) {
        // The registrar behind the server changed: the line's keys lose their
        // state, parked SUBSCRIBEs are dropped and the subscriptions start over.
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: destination changed, resubscribe\n", line->lid);
        clearLineKeys(ua, line->lid);
        _eCore_reg_clear_unprocess_sub_transaction(&reg->r_pending_trs);
        sipua_do_line_resubscribe(ua, core, line->lid);
    }
    if (firstSuccess)
        refreshCallRoutes(ua, core, line);
    if (phone->allow_default_line == 1 && (ua->default_registered_lid == -1 || ua->default_registered_lid > line->lid))
        ua->default_registered_lid = line->lid;
}

void sipua_e2s_register_failure(sipua_t* ua, eCore_t* core, eCore_event_t* ev)
{
    eCore_reg_t* reg = regOfEvent(core, ev);
    if (!reg) {
        sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] find jreg fail\n");
        return;
    }
    const int s = reg->linedata.server_idx;
    sipua_line_t* line = sipua_line_get(ua, reg->linedata.lid);
    if (s < 0 || s > 2) {
        sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] Register: server_id:%d\n", s);
        return;
    }
    if (!line)
        return;
    sipua_server_info_t& info = line->server_info[s];
    const int code = ev->response ? core_msg_status(ev->response) : 0;
    osip_header_t* exp = nullptr;
    const bool unregistering =
        info.status == SERVER_UNREG_SENT ||
        (ev->request && osip_message_get_expires(ev->request->sip, 0, &exp) >= 0 && exp && exp->hvalue &&
         atoi(exp->hvalue) == 0);
    if (unregistering) {
        if ((code == 401 || code == 407) && reg->r_retry < kRegChallengeAnswers)
            return;
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE,
                ev->response ? "[%03d] UnRegister: fail, server id:%d\n" : "[%03d] UnRegister: no responser, server id:%d\n",
                line->lid, s);
        register_close_sockinfo(line, core, reg);
        info.status = SERVER_UNREGISTERED;
        register_status_update(ua, core, line, LINE_UNREGISTERED, nullptr);
        return;
    }
    const bool wasRegistered = info.status == SERVER_REGISTERED;
    if (ev->response && ((code >= 301 && code <= 303) || code == 305) &&
        !(reg->linedata.server_type == 1 && ev->reason_code == -1)) {
        register_redirect(ua, core, ev);
        return;
    }
    if (ev->response) {
        if ((code == 401 || code == 407) && reg->r_retry < kRegChallengeAnswers) {
            adaptToCloudServer(line, reg, ev);
            return;  // the core answers the challenge
        }
        // Judged from the event's own REGISTER and 423: by the time the
        // event is read the core may have sent the retry already, and the
        // line's last transaction is then that retry, still unanswered.
        if (code == 423 && reg->r_retry < kRegChallengeAnswers &&
            (ev->request && ev->response ? eCore_register_423_can_retry(ev->request, ev->response)
                                         : eCore_register_423_can_retry(reg->r_last_tr)))
            return;  // the core retries with Min-Expires
        if (switchOn(code) && reg->r_last_tr && osip_list_size(&reg->r_last_tr->dest_list) > 1) {
            reg->r_last_tr->send_failed = 1;
            eCore_register_send_register(core, reg->r_id, nullptr);
            return;
        }
        if (info.force_reset) {
            info.force_reset = 0;
            info.force_addr = {};
            sip_log(SIP_LOG_REG, SIP_LOG_INFO, "[%03d] Register: reset force address\n", line->lid);
        }
        reg->secondary_dest = 0;
        releaseParked(reg);
        sip_log(SIP_LOG_REG, SIP_LOG_WARNING, "[%03d] Register: fail (%d, retry %d), server id:%d\n", line->lid, code,
                reg->r_retry, s);
        osip_header_t* retryAfter = nullptr;
        if (osip_message_header_get_byname(ev->response->sip, "Retry-After", 0, &retryAfter) >= 0 && retryAfter &&
            retryAfter->hvalue && atoi(retryAfter->hvalue) > 0) {
            const int v = atoi(retryAfter->hvalue);
            setPeriodAfter(reg, line, s, v);
            sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: retry it after (%d) second\n", line->lid, v);
            return;
        }
        const bool maySwitch = line->cfg->redundancy_with_reg_fail != 0 || switchOn(code);
        sip_reason_info reason;
        reasonFill(&reason, code, sipua_message_get_reason(ev->response->sip, code));
        info.status = SERVER_FAILED;
        register_fail_redundancy_handle(ua, core, ev, line, reg, wasRegistered, maySwitch, &reason);
    }
    else if (!retryRenewal(core, line, reg, ev))
    {
        reg->secondary_dest = 0;
        releaseParked(reg);
        register_no_response(ua, core, ev, reg, wasRegistered);
    }
    if (ev->reason_code == -1) {
        sip_log(SIP_LOG_REG, SIP_LOG_WARNING, "[%03d] register failed cause by ssl error reload account\n", line->lid);
        sipua_report(ua, line->lid, 0, SIP_CMD_RELOAD_ACCOUNT, nullptr, 0);
    }
}

namespace
{
int register_302_timer_handle(void* uap, void*, int, int reason, int, int lid, int server, void*)
{
    if (reason != SIPUA_TIMER_REASON_FIRED || server < 0 || server > 2)
        return 0;
    if (sipua_line_t* line = sipua_line_get(static_cast<sipua_t*>(uap), lid)) {
        line->server_info[server].redirect_list.clear();
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: 302 redirect address expired, reset it\n", lid);
    }
    return 0;
}

int transportOfParam(const char* value)
{
    if (!value)
        return 0;
    if (strcasecmp(value, "tcp") == 0)
        return 1;
    if (strcasecmp(value, "tls") == 0)
        return 2;
    return 0;
}
} // namespace

void register_redirect(sipua_t* ua, eCore_t* core, eCore_event_t* ev)
{
    eCore_reg_t* reg = regOfEvent(core, ev);
    sipua_line_t* line = reg ? sipua_line_get(ua, reg->linedata.lid) : nullptr;
    const int s = reg ? reg->linedata.server_idx : -1;
    if (!line || !line->cfg || s < 0 || s > 2 || !ev->response)
        return;
    sipua_server_info_t& info = line->server_info[s];
    const int code = core_msg_status(ev->response);
    sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: process %d redirect\n", line->lid, code);
    info.redirect_list.clear();
    int expires = -1;
    osip_header_t* h = nullptr;
    if (osip_message_get_expires(ev->response->sip, 0, &h) >= 0 && h && h->hvalue)
        expires = atoi(h->hvalue);
    osip_contact_t* target = nullptr;  // the first Contact we go to
    for (int i = 0;; ++i) {
        osip_contact_t* c = nullptr;
        if (osip_message_get_contact(ev->response->sip, i, &c) < 0 || !c)
            break;
        if (!c->url || !c->url->host || !*c->url->host)
            continue;
        bool blocked = false;
        for (const sipua_host_record_t& b : info.redirect_blocked)
            blocked = blocked || strcasecmp(b.host, c->url->host) == 0;
        if (blocked) {
            sip_log(SIP_LOG_REG, SIP_LOG_WARNING, "[%03d] Register: redirect to %s is bolcked addr\n", line->lid,
                    c->url->host);
            continue;
        }
        sipua_host_record_t rec{};
        snprintf(rec.host, sizeof rec.host, "%s", c->url->host);
        rec.port = c->url->port ? atoi(c->url->port) : 0;
        osip_uri_param_t* t = nullptr;
        if (osip_uri_uparam_get_byname(c->url, const_cast<char*>("transport"), &t) == 0 && t)
            rec.transport = transportOfParam(t->gvalue);
        info.redirect_list.push_back(rec);
        info.redirect_blocked.push_back(rec);
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] Register: redirect to %s:%d,transport=%d\n", line->lid, rec.host,
                rec.port, rec.transport);
        if (!target)
            target = c;
        if (expires < 0) {
            osip_generic_param_t* e = nullptr;
            if (osip_contact_param_get_byname(c, const_cast<char*>("expires"), &e) == 0 && e && e->gvalue) {
                expires = atoi(e->gvalue);
            } else {
                expires = 90;
                sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] SIP 302 moved temporarily set default expires:%d\n",
                        line->lid, expires);
            }
        }
    }
    if (info.redirect_list.empty()) {
        info.status = SERVER_FAILED;
        sip_reason_info reason;
        reasonFill(&reason, -1, "redirect register failed!");
        register_status_update(ua, core, line, LINE_FAILED, &reason);
        return;
    }
    if (code == 302) {
        if (expires < 1)
            info.redirect_list.clear();
        else
            sipua_timer_create(&line->timers[0], ua, core, SIPUA_TIMER_ONESHOT, expires * 1000, line->lid, s, nullptr,
                               register_302_timer_handle);
        sip_log(SIP_LOG_REG, SIP_LOG_NOTICE, "[%03d] SIP 302 moved temporarily expires:%d\n", line->lid, expires);
    }
    core_message_t* msg = nullptr;
    if (eCore_register_build_register(core, reg->r_id, line->cfg->server[s].expire, &msg) != 0 || !msg)
        return;
    if (code == 302 && target) {
        osip_uri_t* uri = nullptr;
        if (osip_uri_clone(target->url, &uri) == 0 && uri) {
            osip_free(uri->username);
            uri->username = nullptr;
            osip_uri_free(msg->sip->req_uri);
            msg->sip->req_uri = nullptr;
            osip_message_set_uri(msg->sip, uri);
        }
        osip_uri_param_t* t = nullptr;
        osip_via_t* via = nullptr;
        if (osip_uri_uparam_get_byname(target->url, const_cast<char*>("transport"), &t) == 0 && t && t->gvalue &&
            osip_message_get_via(msg->sip, 0, &via) >= 0 && via) {
            std::string upper = t->gvalue;
            for (char& ch : upper)
                ch = char(toupper(static_cast<unsigned char>(ch)));
            osip_free(via->protocol);
            via->protocol = osip_strdup(upper.c_str());
        }
        osip_message_force_update(msg->sip);
    }
    eCore_register_send_register(core, reg->r_id, msg);
}

void sipua_no_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* ev, eCore_reg_t* reg, bool wasRegistered)
{
    register_no_response(ua, core, ev, reg, wasRegistered);
}

void sipua_register_switch(sipua_t* ua, eCore_t* core, eCore_event_t* ev)
{
    (void)ua;
    sip_log(SIP_LOG_SIP, SIP_LOG_INFO, "[SIP] Take Switch Event\n");
    core_transaction_t* tr = ev->transaction;
    if (!tr)
        return;
    eCore_reg_t* reg = _eCore_reg_search_by_line_server(core, tr->linedata.lid, tr->linedata.server_idx);
    if (!reg || !reg->r_last_tr)
        return;
    auto first = [](core_transaction_t* t) {
        return osip_list_size(&t->dest_list) > 0 ? static_cast<core_addr_info_t*>(osip_list_get(&t->dest_list, 0))
                                                 : nullptr;
    };
    core_addr_info_t* a = first(tr);
    core_addr_info_t* b = first(reg->r_last_tr);
    const bool moved = a && b && (strncmp(a->host, b->host, 48) != 0 || a->port != b->port);
    // The request starts over: a fresh machine (no timers while it waits) and
    // a destination list built anew when it is woken.
    reset_transaction_context(core, tr);
    if (moved) {
        sip_log(SIP_LOG_SIP, SIP_LOG_INFO, "[SIP] Reg Already Failover\n");
        if (core->cb_transaction_wakeup)
            core->cb_transaction_wakeup(core, tr, tr->orig_request, 0);
        return;
    }
    sip_log(SIP_LOG_SIP, SIP_LOG_INFO, "[SIP] Store Transcation (%d)\n", tr->transactionid);
    osip_list_add(&reg->r_pending_trs, tr, -1);
    if (!reg->r_switching) {
        reg->r_retry = 0;
        reg->r_last_tr->send_failed = 1;
        core_transaction_set_state(reg->r_last_tr, NICT_TERMINATED);
        reg->r_switching = 1;
        eCore_register_send_register(core, reg->r_id, nullptr);
    }
}

int reset_transaction_context(eCore_t* core, core_transaction_t* tr)
{
    if (!core || !tr || !tr->orig_request || (tr->ctx_type != ICT && tr->ctx_type != NICT))
        return -2;
    core_addr_info_list_free(&tr->dest_list);
    tr->send_count = 0;
    tr->dest_switched = 0;
    tr->dest_used = 0;
    tr->send_failed = 0;
    return core_transaction_reset_ctx_content(tr, tr->ctx_type == ICT ? 0 : 2, core->j_core, tr->orig_request);
}

int sipua_register_get_next_registed_server_id(const sipua_line_t* line, int server)
{
    if (!line)
        return -1;
    const int last = server > 2 ? 1 : 2;
    for (int i = 0; i <= last; ++i)
        if (i != server && line->server_info[i].enable && line->server_info[i].status == SERVER_REGISTERED)
            return i;
    return -1;
}
