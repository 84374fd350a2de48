// Signalling STUN: learns the public address of the two SIP ports and makes
// the IPv4 instance advertise it. The STUN service calls back on its own
// thread; the results are handed to the user-agent thread, which applies
// them under the instance lock, so the STUN thread never waits for a lock the
// user-agent thread may hold while it calls into the STUN service.
#include "sipua.h"

#include "eCore_reg.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sip_stun_client.h"
#include "sipua_neighbours.h"

#include <pj/os.h>

#include <arpa/inet.h>

#include <cstring>
#include <strings.h>

namespace
{
std::string dnsText(int i) { return sipua_addr_text(AF_INET, sip_network_get()->dns[i]); }

int sipua_stun_retry_handle(void* user, void*, int, int reason, int, int index, int, void*)
{
    auto* ua = static_cast<sipua_t*>(user);
    if (reason != SIPUA_TIMER_REASON_FIRED || index < 0 || index > 1)
        return 0;
    eCore_t* core = ua->s_eCores[SIPUA_ECORE_IPV4];
    if (!core)
        return 0;
    const phone_cfg* phone = sipua_get_phone_cfg();
    sip_log(SIP_LOG_SIP, SIP_LOG_INFO, "[SIP] STUN query timer action idx=%d\n", index);
    sip_stun_stun_sock_restart(core->stun_query[index], phone->stun_server, phone->stun_port);
    return 0;
}

bool lastRegisterOverUdp(eCore_t* core, int lid)
{
    for (eCore_reg_t* reg = core->j_reg; reg; reg = reg->next) {
        if (reg->linedata.lid != lid || !reg->r_last_tr || !reg->r_last_tr->orig_request)
            continue;
        osip_via_t* via = nullptr;
        if (osip_message_get_via(reg->r_last_tr->orig_request->sip, 0, &via) >= 0 && via && via->protocol &&
            strcasecmp(via->protocol, "UDP") == 0)
            return true;
    }
    return false;
}

void applyResult(sipua_t* ua, eCore_t* core, const sip_stun_result_entry& r, int status, int op)
{
    const phone_cfg* phone = sipua_get_phone_cfg();
    const uint16_t sipPort = ua->cfg.sip_port ? ua->cfg.sip_port : 5060;
    const uint16_t sipsPort = ua->cfg.sips_port ? ua->cfg.sips_port : 5061;
    const int idx = r.local_port == sipPort ? 0 : (r.local_port == sipsPort ? 1 : -1);
    bool changed = false;
    if (status == 0 && idx >= 0) {
        sipua_stun_map_t& m = ua->stun_map[idx];
        if (strncmp(m.ip, r.mapped_addr, sizeof m.ip) != 0 || m.mapped_port != r.mapped_port) {
            snprintf(m.ip, sizeof m.ip, "%s", r.mapped_addr);
            m.orig_port = r.local_port;
            m.mapped_port = r.mapped_port;
            if (idx == 0) {
                eCore_masquerade_contact(core, 0, m.ip, m.mapped_port);
                eCore_masquerade_contact(core, 1, m.ip, m.mapped_port);
                changed = m.ip[0] != '\0';
            } else {
                eCore_masquerade_contact(core, 2, m.ip, m.mapped_port);
            }
            sip_log(SIP_LOG_SIP, SIP_LOG_NOTICE, "[SIP] STUN: local %d, mapped: %s:%d\n", r.local_port, m.ip,
                    m.mapped_port);
        }
    } else if (status != 0 && op == 1 && phone->stun_ka_interval > 0 && idx >= 0) {
        sipua_timer_create(&ua->ua_timers, ua, core, SIPUA_TIMER_ONESHOT, phone->stun_ka_interval * 1000, idx, 0,
                           nullptr, sipua_stun_retry_handle);
    }
    if (idx >= 0)
        ua->stun_map[idx].status = 2;
    if (ua->stun_map[0].status == 2 && ua->stun_map[1].status == 2 && ua->stun_status != 2) {
        ua->stun_status = 2;
        sip_log(SIP_LOG_SIP, SIP_LOG_NOTICE, "[SIP] STUN: status=done\n");
        for (int i = 0; i < ua->max_line_cnt; ++i)
            if (sipua_line_t* line = sipua_line_get(ua, i); line && line->nat_type)
                sipua_report(ua, i, 0, SIP_CMD_RELOAD_ACCOUNT, nullptr, 0);
    }
    if (changed)
        for (int i = 0; i < ua->max_line_cnt; ++i)
            if (sipua_line_t* line = sipua_line_get(ua, i); line && line->nat_type && lastRegisterOverUdp(core, i))
                sipua_report(ua, i, 0, SIP_CMD_RELOAD_ACCOUNT, nullptr, 0);
}
} // namespace

void sipua_start_stun_query(eCore_t* instance)
{
    void* thread = nullptr;
    static thread_local pj_thread_desc desc;
    sice_pj_thread_reg("ecore%p", desc, &thread);
    auto* ua = instance ? static_cast<sipua_t*>(instance->ua_ctx) : nullptr;
    const phone_cfg* phone = sipua_get_phone_cfg();
    if (!ua || !phone->enableSTUN)
        return;
    const std::string dns[2] = {dnsText(0), dnsText(1)};
    sip_stun_cfg_t cfg{{dns[0].c_str(), dns[1].c_str()}};
    sip_stun_load_cfg(&cfg);
    sip_log(SIP_LOG_SIP, SIP_LOG_INFO, "[SIP] stun query start...\n");
    // Runs on the instance's thread, which holds no lock here.
    eCore_lock(instance);
    ua->stun_status = 1;
    const int sock = instance->eXtl[0] && instance->eXtl[0]->get_socket ? instance->eXtl[0]->get_socket(instance) : -1;
    eCore_unlock(instance);
    const uint16_t sipPort = ua->cfg.sip_port ? ua->cfg.sip_port : 5060;
    const unsigned short sipsPort = ua->cfg.sips_port ? ua->cfg.sips_port : 5061;
    // The handles are published under the instance lock: the agent's
    // destruction takes them from there.
    void* handles[2] = {};
    sip_stun_get_reuse_mapped_addr(sock, sipPort, phone->stun_server, phone->stun_port, sipua_stun_callback, ua,
                                   &handles[0]);
    sip_stun_get_mapped_addr(&sipsPort, 1, phone->stun_server, phone->stun_port, sipua_stun_callback, ua, &handles[1]);
    eCore_lock(instance);
    instance->stun_query[0] = handles[0];
    instance->stun_query[1] = handles[1];
    eCore_unlock(instance);
}

void sipua_stun_callback(void* user, int count, const sip_stun_result_entry* results, int status, int op)
{
    sipua_ref ua(user);
    if (!ua || !results || count <= 0)
        return;
    {
        std::lock_guard<std::mutex> guard(ua->stun_lock);
        for (int i = 0; i < count && i < SIP_STUN_MAX_PORTS; ++i)
            if (results[i].local_port)
                ua->stun_pending.push_back({results[i], status, op});
    }
    sipua_wakeup_api_event(&ua->api);
}

void sipua_stun_process_pending(sipua_t* ua)
{
    std::vector<sipua_stun_pending_t> pending;
    {
        std::lock_guard<std::mutex> guard(ua->stun_lock);
        pending.swap(ua->stun_pending);
    }
    eCore_t* core = ua->s_eCores[SIPUA_ECORE_IPV4];
    if (pending.empty() || !core)
        return;
    eCore_lock(core);
    for (const sipua_stun_pending_t& p : pending)
        applyResult(ua, core, p.result, p.status, p.op);
    eCore_unlock(core);
}
