// Diagnostic dump: the state of the agent, a line, the core instances and
// their registrations, subscriptions and calls as "name=value" lines. No
// secret (password, key, digest) is ever written: credentials show only
// whether they are set.
#include "sipua.h"
#include "sipua_call_layer.h"

#include "eCore_auth.h"
#include "eCore_call.h"
#include "eCore_event.h"
#include "eCore_notify.h"
#include "eCore_pub.h"
#include "eCore_reg.h"
#include "eCore_sub.h"
#include "sip_ice.h"
#include "sip_phone_ctx.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// Appends formatted lines at the end of the caller's text while it is
// shorter than its size; a full buffer stops the output.
class dumpText
{
public:
    dumpText(char* buffer, int size) : m_buf(buffer), m_size(size)
    {
        m_len = m_buf && m_size > 0 ? int(strnlen(m_buf, size_t(m_size))) : m_size;
    }
    bool full() const { return !m_buf || m_len >= m_size - 1; }
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (full())
            return;
        va_list ap;
        va_start(ap, fmt);
        const int n = vsnprintf(m_buf + m_len, size_t(m_size - m_len), fmt, ap);
        va_end(ap);
        if (n > 0)
            m_len = std::min(m_size - 1, m_len + n);
    }
    void header(const char* text) { put("%-1s%s\n", "\n", text); }
    void group(const char* text, int indent = 2) { put(indent == 2 ? "%-2s%s\n" : "%-4s%s\n", "", text); }
    void num(const char* name, long long v, int indent = 4) { put("%-*s%-35s=%lld\n", indent, "", name, v); }
    void text(const char* name, const char* v, int indent = 4)
    {
        put("%-*s%-35s=%s\n", indent, "", name, v ? v : "null");
    }
    void ptr(const char* name, const void* v, int indent = 4)
    {
        if (v)
            put("%-*s%-35s=%p\n", indent, "", name, v);
    }
    // Appends text a helper wrote into the rest of the buffer itself.
    template <typename F> void raw(F write)
    {
        if (full())
            return;
        write(m_buf + m_len, m_size - m_len);
        m_len = std::min(m_size - 1, int(strnlen(m_buf, size_t(m_size))));
    }

private:
    char* m_buf;
    int m_size;
    int m_len = 0;
};

std::string addr4(const uint8_t* b) { return sipua_addr_text(AF_INET, b); }
std::string addr6(const uint8_t* b) { return sipua_addr_text(AF_INET6, b); }

void dumpPhone(dumpText& d)
{
    const sip_phone_ctx_t* ctx = sip_phone_ctx_get();
    d.header("SIP_DUMP_PHONE_INFO:");
    d.num("ctx->inited", ctx->inited, 2);
    d.num("ctx->eCore_active[0]", ctx->eCore_active[0], 2);
    d.num("ctx->eCore_active[1]", ctx->eCore_active[1], 2);
    d.group("network:");
    d.num("ctx->network.network_status", ctx->network.network_status);
    d.num("ctx->network.has_vpn", ctx->network.has_vpn);
    d.num("ctx->network.has6_vpn", ctx->network.has6_vpn);
    d.text("ip4", addr4(ctx->network.ip4).c_str());
    d.text("ip6", addr6(ctx->network.ip6).c_str());
    d.text("vpn", addr4(ctx->network.vpn).c_str());
}

void dumpAgent(dumpText& d, sipua_t* ua)
{
    d.header("SIP_DUMP_UA_INFO:");
    d.num("ua->magic_num", ua->magic_num, 2);
    d.num("ua->stop_ua", ua->stop_ua.load(), 2);
    d.num("ua->j_apictl", ua->api.j_apictl[0], 2);
    {
        std::lock_guard<std::mutex> guard(ua->api.lock);
        d.num("ua->j_apievents", (long long)ua->api.j_apievents.size(), 2);
    }
    d.num("ua->s_thread", (long long)ua->s_thread, 2);
    d.num("ua->eCore_active_cnt", ua->eCore_active_cnt, 2);
    d.ptr("ua->s_eCores[SIPUA_ECORE_IPV4]", ua->s_eCores[SIPUA_ECORE_IPV4], 2);
    d.ptr("ua->s_eCores[SIPUA_ECORE_IPV6]", ua->s_eCores[SIPUA_ECORE_IPV6], 2);
    d.num("ua->max_line_cnt", ua->max_line_cnt, 2);
    d.num("ua->default_registered_lid", ua->default_registered_lid, 2);
    d.ptr("ua->sip_lines", ua->sip_lines.get(), 2);
    d.group("ua->rtp_cfg:");
    d.num("min_port", ua->rtp_cfg.min_port);
    d.num("max_port", ua->rtp_cfg.max_port);
    d.num("next_port", ua->rtp_cfg.next_port);
    d.num("tab_size", ua->rtp_cfg.tab_size);
    d.ptr("bit_mask_tab", ua->rtp_cfg.bit_mask_tab.empty() ? nullptr : ua->rtp_cfg.bit_mask_tab.data());
    d.num("ua->tcp_cfg.min_port", ua->tcp_cfg.min_port, 2);
    d.num("ua->tcp_cfg.max_port", ua->tcp_cfg.max_port, 2);
    d.num("ua->tcp_cfg.next_port", ua->tcp_cfg.next_port, 2);
    // The call records belong to the call layer: only its table is shown.
    d.group("call info:");
    {
        CheckedLock guard(ua->calls_lock);
        int cids[64];
        const int n = ua->calls && ua->call_layer && ua->call_layer->list_calls
                          ? ua->call_layer->list_calls(ua->calls, cids, 64)
                          : 0;
        for (int i = 0; i < n; ++i)
            d.put("%-4s%-35s=%d\n", "", ("call[" + std::to_string(i) + "].cid").c_str(), cids[i]);
    }
    d.num("ua->bfcp_port", ua->bfcp_port, 2);
    d.num("ua->nat_bfcp_port", ua->nat_bfcp_port, 2);
    d.ptr("ua->fecc_mgr", ua->fecc_mgr, 2);
    d.group("ua->stun:");
    d.text("ua->stun_map[0].ip", ua->stun_map[0].ip);
    d.num("ua->stun_map[0].mapped_port", ua->stun_map[0].mapped_port);
    d.text("ua->stun_map[1].ip", ua->stun_map[1].ip);
    d.num("ua->stun_map[1].mapped_port", ua->stun_map[1].mapped_port);
    if (ua->dsskey_context) {
        d.group("ua->dsskey_context:");
        d.ptr("dsk_cxt", ua->dsskey_context);
    }
    d.raw([&](char* at, int left) { sipua_timer_dump(&ua->ua_timers, at, left); });
    d.ptr("ua->msg_private", ua->msg_private, 2);
    d.ptr("ua->msg_callbacks", reinterpret_cast<const void*>(ua->msg_callbacks.load()), 2);
    d.ptr("ua->ref", ua->ref, 2);
}

void dumpHostList(dumpText& d, const char* title, const std::vector<sipua_host_record_t>& list)
{
    d.group(title, 4);
    int pos = 0;
    for (const sipua_host_record_t& h : list) {
        d.num("it.pos", pos++, 6);
        d.text("host_info->host", h.host, 6);
        d.num("host_info->port", h.port, 6);
    }
}

void dumpLine(dumpText& d, sipua_t* ua, int lid)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line)
        return;
    d.header("SIP_DUMP_LINE_INFO:");
    d.num("line->lid", line->lid, 2);
    d.num("line->status", line->status, 2);
    d.num("line->server_type", line->server_type, 2);
    d.num("line->transport", line->transport, 2);
    d.num("line->family", line->family, 2);
    d.num("line->server_idx", line->server_idx, 2);
    d.num("line->master_idx", line->master_idx, 2);
    d.num("line->server_enable_cnt", line->server_enable_cnt, 2);
    d.num("line->server_active_cnt", line->server_active_cnt, 2);
    d.group("server_info:");
    for (int i = 0; i < 3; ++i) {
        const sipua_server_info_t& s = line->server_info[i];
        if (!s.enable)
            continue;
        d.num("idx", i);
        d.num("ser_info->enable", s.enable);
        d.num("ser_info->active", s.active);
        d.num("ser_info->reserved", s.reserved[0]);
        d.num("ser_info->rid", s.rid);
        d.num("ser_info->status", s.status);
        d.num("ser_info->transport", s.transport);
        d.text("ser_info->reg_line", s.reg_line);
        d.group("force_addr:", 4);
        d.text("addr", s.force_addr.addr, 6);
        d.num("port", s.force_addr.port, 6);
        d.num("transport", s.force_addr.transport, 6);
        d.num("ttl", s.force_addr.ttl, 6);
        dumpHostList(d, "Redirect list:", s.redirect_list);
        dumpHostList(d, "Redirect blocked list:", s.redirect_blocked);
    }
    d.group("Reg:");
    d.num("line->reg.have_bind_task", line->have_bind_task);
    d.raw([&](char* at, int left) { sipua_timer_dump(&line->timers[0], at, left); });
    d.raw([&](char* at, int left) { sipua_timer_dump(&line->timers[1], at, left); });
    d.group("Other:");
    d.num("line->keep_alive_period.tv_sec", line->keep_alive_next_ms / 1000);
    d.num("line->nat_type", line->nat_type);
    d.text("line->p_associated_uri", line->p_associated_uri);
    d.ptr("line->line_cfg", line->cfg);
    d.ptr("line->eXctx", line->eXctx);
}

// The instances of the agent that exist, in slot order.
template <typename F> void eachCore(sipua_t* ua, F f)
{
    for (int i = 0; i < ua->eCore_active_cnt && i < 2; ++i)
        if (eCore_t* core = ua->s_eCores[i])
            f(i, core);
}

void dumpCores(dumpText& d, sipua_t* ua)
{
    d.header("SIP_DUMP_ECORE_INFO:");
    eachCore(ua, [&](int i, eCore_t* x) {
        d.put("%-2ss_eCores[%d]:\n", "", i);
        for (int t = 0; t < 4; ++t) {
            d.ptr(("eXctx->eXtl[" + std::to_string(t) + "]").c_str(), x->eXtl[t]);
            d.num(("eXctx->eXtl_opened[" + std::to_string(t) + "]").c_str(), x->eXtl_opened[t]);
        }
        d.ptr("eXctx->eXtludp_reserved", x->eXtludp_reserved);
        d.ptr("eXctx->eXtltcp_reserved", x->eXtltcp_reserved);
        d.ptr("eXctx->eXtltls_reserved", x->eXtltls_reserved);
        d.ptr("eXctx->eXtldtls_reserved", x->eXtldtls_reserved);
        d.num("eXctx->proto_family", x->proto_family);
        d.text("eXctx->user_agent", x->user_agent);
        d.ptr("eXctx->j_reg", x->j_reg);
        d.ptr("eXctx->j_calls", x->j_calls);
        d.ptr("eXctx->j_subscribes", x->j_subscribes);
        d.ptr("eXctx->j_notifies", x->j_notifies);
        d.ptr("eXctx->j_pub", x->j_pub);
        d.num("eXctx->j_transactions.nb_elt", int(eCore_kept_transaction_count(x)));
        d.ptr("eXctx->j_core", x->j_core);
        if (core_t* c = x->j_core) {
            d.num("j_core->transactionid", core_last_transaction_id(c), 6);
            d.num("osip_list_size(&j_core->ict)", int(core_transaction_count(c, ICT)), 6);
            d.num("osip_list_size(&j_core->nict)", int(core_transaction_count(c, NICT)), 6);
            d.num("osip_list_size(&j_core->ist)", int(core_transaction_count(c, IST)), 6);
            d.num("osip_list_size(&j_core->nist)", int(core_transaction_count(c, NIST)), 6);
            d.num("j_core->user_events", (long long)core_user_event_count(c), 6);
        }
        d.num("eXctx->j_stop_ua", x->j_stop_ua.load());
        d.ptr("eXctx->j_cond", x->j_cond);
        d.ptr("eXctx->j_mutexlock", x->j_mutexlock);
        d.ptr("eXctx->j_thread", x->j_thread);
        d.ptr("eXctx->j_socketctl", x->j_socketctl);
        d.ptr("eXctx->j_socketctl_event", x->j_socketctl_event);
        d.ptr("eXctx->j_events", x->j_events);
        if (x->j_events)
            d.num("osip_fifo_size(eXctx->j_events)", osip_fifo_size(x->j_events), 6);
        d.ptr("eXctx->authinfos", x->authinfos);  // the address only, never its contents
        d.num("eXctx->keep_alive", x->keep_alive);
        d.num("eXctx->keep_alive_options", x->keep_alive_options);
        d.num("eXctx->learn_port", x->learn_port);
        d.num("eXctx->use_rport", x->use_rport);
        d.num("eXctx->dns_capabilities", x->dns_capabilities);
        d.num("eXctx->dscp", x->dscp);
        d.num("eXctx->tcp_contact_bind_port", x->tcp_contact_bind_port);
        d.num("eXctx->tls_contact_bind_port", x->tls_contact_bind_port);
        d.num("eXctx->send_response_by_request", x->send_response_by_request);
        d.num("eXctx->tls_check_ca", x->tls_check_ca);
        d.num("eXctx->listen_adaptive", x->listen_adaptive);
        d.text("eXctx->ipv4_for_gateway", x->ipv4_for_gateway);
        d.text("eXctx->ipv6_for_gateway", x->ipv6_for_gateway);
        d.num("eXctx->call_release_time_out", x->call_release_time_out);
        for (eCore_notify_t* n = eCore_notifies(x); n; n = n->next)
            for (eCore_dialog_t* dl = n->n_dialogs; dl; dl = dl->next)
                if (n->n_out_tr && n->n_out_tr->orig_request)
                    d.num("out_tr->transactionid", n->n_out_tr->transactionid, 6);
    });
}

void dumpRegs(dumpText& d, sipua_t* ua, bool detail)
{
    d.header(detail ? "SIP_DUMP_REG_DETAIL_INFO:" : "SIP_DUMP_REG_INFO:");
    if (!detail)
        d.group("j_reg:");
    eachCore(ua, [&](int i, eCore_t* x) {
        d.put("%-4ss_eCores[%d]:\n", "", i);
        for (eCore_reg_t* jr = x->j_reg; jr; jr = jr->next) {
            if (!detail) {
                d.put("%-4slid:%d rid:%d server_idx:%d\n", "", jr->linedata.lid, jr->r_id, jr->linedata.server_idx);
                const core_transaction_t* tr = jr->r_last_tr;
                d.put("%-4str_id:%d req:%p resp:%p\n", "", tr ? tr->transactionid : 0,
                      tr ? static_cast<void*>(tr->orig_request) : nullptr,
                      tr ? static_cast<void*>(tr->last_response) : nullptr);
                continue;
            }
            d.num("jr->r_id", jr->r_id);
            d.num("jr->linedata.lid", jr->linedata.lid);
            d.num("jr->linedata.server_idx", jr->linedata.server_idx);
            d.num("jr->linedata.server_type", jr->linedata.server_type);
            d.num("jr->linedata.transport", jr->linedata.transport);
            d.num("jr->linedata.use_compact", jr->linedata.use_compact);
            d.num("jr->refresh_before_expire", jr->refresh_before_expire);
            d.num("jr->keep_alive_period.tv_sec", jr->keep_alive_period);
            d.num("jr->r_retry", jr->r_retry);
            d.num("jr->r_reg_period", jr->r_reg_period);
            d.text("jr->r_aor", jr->r_aor);
            d.text("jr->r_registrar", jr->r_registrar);
            d.text("jr->r_contact", jr->r_contact);
            d.text("jr->r_line", jr->r_line);
            d.text("jr->r_qvalue", jr->r_qvalue);
            d.ptr("jr->r_last_tr", jr->r_last_tr);
        }
    });
}

const char* cseqOf(const core_transaction_t* tr)
{
    return tr && tr->orig_request && tr->orig_request->sip->cseq ? tr->orig_request->sip->cseq->number : "null";
}

const char* callIdOf(const core_transaction_t* tr)
{
    return tr && tr->orig_request && tr->orig_request->sip->call_id ? tr->orig_request->sip->call_id->number : "null";
}

void dumpSubs(dumpText& d, sipua_t* ua, bool detail)
{
    d.header(detail ? "SIP_DUMP_SUB_DETAIL_INFO:" : "SIP_DUMP_SUB_INFO:");
    if (detail)
        d.group("j_subscribes:");
    eachCore(ua, [&](int i, eCore_t* x) {
        int n = 0;
        for (eCore_subscribe_t* js = eCore_subscribes(x); js; js = js->next)
            ++n;
        if (!detail)
            d.put("%-4ss_eCores[%d] subscribers[%d]:\n", "", i, n);
        for (eCore_subscribe_t* js = eCore_subscribes(x); js; js = js->next) {
            const osip_uri_t* to = js->to_uri;
            if (!detail) {
                d.put("%-4sjs: [%d][%d] status=%d type=%d, user name=%s host:%s expire:%d\n", "", js->linedata.lid,
                      js->s_id, js->s_ss_status, js->msgtype, to && to->username ? to->username : "null",
                      to && to->host ? to->host : "null", js->s_reg_period);
                d.put("%-4ss_out_tr id:%d cseq:%s callid:%s\n", "", js->s_out_tr ? js->s_out_tr->transactionid : 0,
                      cseqOf(js->s_out_tr), callIdOf(js->s_out_tr));
                d.put("%-4ss_inc_tr id:%d cseq:%s callid:%s\n", "", js->s_inc_tr ? js->s_inc_tr->transactionid : 0,
                      cseqOf(js->s_inc_tr), callIdOf(js->s_inc_tr));
                continue;
            }
            d.num("js->s_id", js->s_id);
            d.num("js->s_ss_status", js->s_ss_status);
            d.num("js->s_ss_reason", js->s_ss_reason);
            d.num("js->s_reg_period", js->s_reg_period);
            d.ptr("js->s_dialogs", js->s_dialogs);
            if (js->s_dialogs && js->s_dialogs->d_dialog)
                d.text("js->s_dialogs->d_dialog->call_id", js->s_dialogs->d_dialog->call_id);
            d.num("js->linedata.lid", js->linedata.lid);
            d.num("js->linedata.server_idx", js->linedata.server_idx);
            d.num("js->linedata.server_type", js->linedata.server_type);
            d.num("js->msgtype", js->msgtype);
            d.num("js->refresh_before_expire", js->refresh_before_expire);
            char* uri = nullptr;
            if (to && osip_uri_to_str(to, &uri) == 0) {
                d.text("to_uri", uri);
                osip_free(uri);
            }
            d.num("js->appearance_index", js->appearance_index);
            d.num("js->acd_last_status", js->acd_last_status);
            d.num("js->deactive_by_ua", js->deactive_by_ua);
            d.num("js->s_retry", js->s_retry);
            d.num("dsk_list_size", osip_list_size(&js->dsskey_list));
            d.num("blf_cache_list_size", osip_list_size(&js->blf_status_cache_list));
        }
    });
}

void dumpInSubs(dumpText& d, sipua_t* ua, bool detail)
{
    d.header(detail ? "SIP_DUMP_IN_SUB_DETAIL_INFO:" : "SIP_DUMP_IN_SUB_INFO:");
    eachCore(ua, [&](int, eCore_t* x) {
        for (eCore_notify_t* jn = eCore_notifies(x); jn; jn = jn->next) {
            if (!detail) {
                d.num("jn->n_id", jn->n_id);
                d.num("jn->n_ss_status", jn->n_ss_status);
                d.num("jn->linedata.lid", jn->linedata.lid);
                continue;
            }
            const core_message_t* sub = jn->n_inc_tr ? jn->n_inc_tr->orig_request : nullptr;
            char* from = nullptr;
            if (sub && sub->sip->from && sub->sip->from->url && osip_uri_to_str(sub->sip->from->url, &from) == 0) {
                d.text("from", from);
                osip_free(from);
            }
            d.num("jn->linedata.server_idx", jn->linedata.server_idx);
            d.num("jn->linedata.server_type", jn->linedata.server_type);
            d.num("jn->linedata.transport", jn->linedata.transport);
            d.num("jn->linedata.use_compact", jn->linedata.use_compact);
            d.num("jn->n_online_status", jn->n_online_status);
            d.num("jn->n_ss_reason", jn->n_ss_reason);
            d.num("(int)(jn->n_ss_expires)", int(jn->n_ss_expires));
            d.ptr("jn->n_dialogs", jn->n_dialogs);
            d.ptr("jn->n_inc_tr", jn->n_inc_tr);
            d.ptr("jn->n_out_tr", jn->n_out_tr);
        }
    });
}

void dumpCalls(dumpText& d, sipua_t* ua, bool detail)
{
    d.header(detail ? "SIP_DUMP_CALL_DETAIL_INFO:" : "SIP_DUMP_CALL_INFO:");
    if (detail)
        d.group("j_calls:");
    eachCore(ua, [&](int, eCore_t* x) {
        for (eCore_call_t* jc = eCore_calls(x); jc; jc = jc->next) {
            d.num("jc->c_id", jc->c_id);
            if (!detail) {
                d.num("jc->linedata.lid", jc->linedata.lid);
                continue;
            }
            d.num("jc->linedata.server_idx", jc->linedata.server_idx);
            d.num("jc->linedata.server_type", jc->linedata.server_type);
            d.num("jc->linedata.transport", jc->linedata.transport);
            d.num("jc->linedata.use_compact", jc->linedata.use_compact);
            d.num("jc->c_retry", jc->c_retry);
            d.num("jc->expire_time", jc->expire_time);
            d.ptr("jc->c_dialogs", jc->c_dialogs);
            d.ptr("jc->c_inc_tr", jc->c_inc_tr);
            d.ptr("jc->c_out_tr", jc->c_out_tr);
            if (jc->c_reference && ua->call_layer && ua->call_layer->call_state) {
                int state = 0;
                int status = 0;
                ua->call_layer->call_state(jc->c_reference, &state, &status);
                d.group("call_info:", 4);
                d.num("call->call_state", state, 6);
                d.num("call->call_status", status, 6);
            }
        }
    });
}

void dumpStatistics(dumpText& d, int line)
{
    const sip_phone_st_info_t* st = sip_phone_st_info_get();
    d.header("SIP_DUMP_STATISTICAL_INFO:");
    if (line >= 0 && line <= 16) {
        d.put("%-2sLine(%d):\n", "", line);
        d.put("%-4sreg->succ  = %d\n", "", st->reg[line].succ.load());
        d.put("%-4sreg->fail  = %d\n", "", st->reg[line].fail.load());
        d.put("%-4ssub->succ  = %d\n", "", st->sub[line].succ.load());
        d.put("%-4ssub->fail  = %d\n", "", st->sub[line].fail.load());
        d.put("%-4scall->succ = %d\n", "", st->call[line].succ.load());
        d.put("%-4scall->fail = %d\n", "", st->call[line].fail.load());
        d.put("%-4scall->ice_create  = %d\n", "", st->call[line].ice_create.load());
        d.put("%-4scall->ice_destroy = %d\n", "", st->call[line].ice_destroy.load());
    } else if (line > 16) {
        d.put("%-2ssipua operation info:\n", "");
        d.put("%-4ssipua_create->succ = %d\n", "", st->sipua_create.succ.load());
        d.put("%-4ssipua_create->fail = %d\n", "", st->sipua_create.fail.load());
    }
}

void dumpSizes(dumpText& d)
{
    d.header("sizeof:");
#define SIZE_LINE(T) d.put("%-2s%-35s=%zu\n", "", "sizeof(" #T ")", sizeof(T))
    SIZE_LINE(eCore_t);
    SIZE_LINE(eCore_dialog_t);
    SIZE_LINE(eCore_call_t);
    SIZE_LINE(eCore_subscribe_t);
    SIZE_LINE(eCore_notify_t);
    SIZE_LINE(eCore_reg_t);
    SIZE_LINE(eCore_pub_t);
    SIZE_LINE(jauthinfo_t);
    SIZE_LINE(core_message_t);
    SIZE_LINE(core_transaction_t);
    SIZE_LINE(core_dialog_t);
#undef SIZE_LINE
}
} // namespace

int sipua_dump_info(sipua_handle handle, int section, int line, char* buffer, int size)
{
    if (!buffer || size < 1)
        return 0;
    dumpText d(buffer, size);
    // Both instance locks for the whole section: what it prints is one
    // consistent state of the agent thread and the instance threads.
    sipua_ref ua(handle);
    if (ua)
        sipua_lock(ua.get(), nullptr);
    switch (section) {
    case 0: dumpPhone(d); break;
    case 14: dumpStatistics(d, line); break;
    case 15: dumpSizes(d); break;
    case 16: d.raw([&](char* at, int left) { sice_dump(nullptr, line, at, left); }); break;
    default:
        if (!ua)
            break;
        switch (section) {
        case 1: dumpAgent(d, ua.get()); break;
        case 2:
            if (line >= 0 && line < ua->max_line_cnt)
                dumpLine(d, ua.get(), line);
            break;
        case 3: dumpCores(d, ua.get()); break;
        case 4: dumpRegs(d, ua.get(), false); break;
        case 5: dumpRegs(d, ua.get(), true); break;
        case 6: dumpSubs(d, ua.get(), false); break;
        case 7: dumpSubs(d, ua.get(), true); break;
        case 8: dumpInSubs(d, ua.get(), false); break;
        case 9: dumpInSubs(d, ua.get(), true); break;
        case 10: dumpCalls(d, ua.get(), false); break;
        case 11: dumpCalls(d, ua.get(), true); break;
        default: break;
        }
        break;
    }
    if (ua)
        sipua_unlock(ua.get(), nullptr);
    return 0;
}
