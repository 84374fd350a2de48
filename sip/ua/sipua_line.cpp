// Lines: loading a line from its configuration (with the repairs the
// configuration needs), unloading it, and finding the line of a message.
#include "sipua.h"

#include "eCore_auth.h"
#include "eCore_call.h"
#include "sip_log.h"
#include "sip_utils.h"
#include "sipua_dns.h"
#include "sipua_message.h"
#include "sipua_selvar.h"
#include "sipua_sub.h"
#include "sipua_call_layer.h"
#include "sipua_utils.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace
{
bool isLoopback(const char* host) { return strcmp(host, "127.0.0.1") == 0; }

int familyOfLiteral(const char* host)
{
    in6_addr a6{};
    in_addr a4{};
    if (inet_pton(AF_INET6, host, &a6) == 1)
        return AF_INET6;
    if (inet_pton(AF_INET, host, &a4) == 1)
        return AF_INET;
    return 0;
}

void chooseFamily(sipua_t* ua, sipua_line_t* line, const phone_cfg* phone)
{
    line_cfg* cfg = line->cfg;
    int family = 0;
    if (phone->local_addr_mode > 1) {
        for (const ser_cfg& s : cfg->server) {
            if (!s.server[0])
                continue;
            family = familyOfLiteral(s.server);
            if (!family) {
                const int wanted = cfg->server_addr_mode == 1 ? SIPUA_ECORE_IPV6 : SIPUA_ECORE_IPV4;
                if (ua->s_eCores[wanted])
                    family = wanted == SIPUA_ECORE_IPV6 ? AF_INET6 : AF_INET;
                else
                    family = ua->s_eCores[SIPUA_ECORE_IPV4] ? AF_INET : AF_INET6;
            }
            break;
        }
    } else {
        family = phone->local_addr_mode == 1 ? AF_INET6 : AF_INET;
    }
    if (family != AF_INET && family != AF_INET6)
        family = AF_INET;
    line->family = family;
    line->eXctx = ua->s_eCores[family == AF_INET6 ? SIPUA_ECORE_IPV6 : SIPUA_ECORE_IPV4];
}

void splitUserAtDomain(line_cfg* cfg)
{
    if (!strchr(cfg->user_name, '@'))
        return;
    char user[128] = {};
    char domain[128] = {};
    if (sscanf(cfg->user_name, "%127[^ @]@%127s", user, domain) < 1)
        return;
    snprintf(cfg->user_name, sizeof cfg->user_name, "%s", user);
    if (!domain[0])
        return;
    if (cfg->server[0].server[0] && (!cfg->outbound[0].server[0] || !cfg->use_outbound)) {
        snprintf(cfg->outbound[0].server, sizeof cfg->outbound[0].server, "%s", cfg->server[0].server);
        cfg->outbound[0].port = cfg->server[0].port;
        cfg->use_outbound = 1;
    }
    snprintf(cfg->server[0].server, sizeof cfg->server[0].server, "%s", domain);
}

void countServers(sipua_line_t* line)
{
    line_cfg* cfg = line->cfg;
    const int type = cfg->redundancy_type;
    if (type == 0 || type == 1) {
        for (int i = 0; i < 3; ++i) {
            const ser_cfg& s = cfg->server[i];
            if (!s.server[0] || isLoopback(s.server) || !cfg->user_name[0])
                continue;
            sipua_server_info_t& info = line->server_info[i];
            info.enable = 1;
            info.status = -1;
            info.transport = s.transport > 2 ? 0 : s.transport;
            ++line->server_enable_cnt;
            if (type == 0 || line->server_active_cnt == 0) {
                info.active = 1;
                ++line->server_active_cnt;
            }
            if (line->server_idx < 0) {
                line->server_idx = i;
                line->master_idx = i;
            }
        }
    }
    if (line->server_idx < 0)
        line->server_idx = 0;
    // The same server twice: the later entry is not used.
    sipua_server_info_t* si = line->server_info;
    if (si[0].enable && si[1].enable && strcasecmp(cfg->server[0].server, cfg->server[1].server) == 0)
        si[1].enable = 0;
    if (si[2].enable)
        for (int i = 0; i < 2; ++i)
            if (si[i].enable && strcasecmp(cfg->server[i].server, cfg->server[2].server) == 0) {
                si[2].enable = 0;
                break;
            }
    // Outbound proxies.
    if (cfg->outbound[0].server[0] && cfg->outbound[1].server[0] &&
        strcasecmp(cfg->outbound[0].server, cfg->outbound[1].server) == 0)
        cfg->outbound[1].server[0] = '\0';
    for (int i = 1; i >= 0; --i)
        if (cfg->outbound[i].server[0]) {
            line->outbound_idx = i;
            line->outbound_master_idx = i;
        }
    for (const outbound_cfg& o : cfg->outbound)
        if (o.server[0])
            ++line->outbound_cnt;
}

void repairSettings(sipua_t* ua, sipua_line_t* line, phone_cfg* phone)
{
    line_cfg* cfg = line->cfg;
    switch (cfg->nat_type) {
    case 3: line->nat_type = phone->static_nat ? 3 : 0; break;
    case 1: line->nat_type = phone->enableSTUN ? 1 : 0; break;
    case 2: line->nat_type = 2; break;
    default: line->nat_type = 0; break;
    }
    sip_log(SIP_LOG_SUA, SIP_LOG_NOTICE, "[%03d] line nat type:%d\n", line->lid, line->nat_type);
    if (cfg->use_outbound_in_dialog == -1)
        cfg->use_outbound_in_dialog = phone->use_outbound_in_dialog;
    if (cfg->bfcp_enable == -1)
        cfg->bfcp_enable = phone->h239enable;
    if (cfg->fecc_enable == -1)
        cfg->fecc_enable = phone->h224enable;
    if (cfg->unreg_timeout < cfg->delay_unreg_4_unsub)
        cfg->delay_unreg_4_unsub = 0;
    if (cfg->sub_refresh_before_expire == 0)
        cfg->sub_refresh_before_expire = 1;
    if (cfg->reg_refresh_before_expire == 0)
        cfg->reg_refresh_before_expire = 1;
    for (int i = 0; i < 16; ++i)
        cfg->key_map[i] = char(i);
    if (cfg->keepalive_time < 1)
        cfg->keepalive_time = 0;
    else if (cfg->keepalive_time < 15)
        cfg->keepalive_time = 15;
    cfg->keepalive_time *= 1000;
    for (ser_cfg& s : cfg->server) {
        s.reg_fail_retry = cfg->reg_fail_retry;
        s.retry_base_timeout = cfg->reg_failed_retry_min_time;
        s.retry_max_timeout = cfg->reg_failed_retry_max_time;
    }
    if (cfg->server_type == 13)
        sipua_line_selvar_server_fix(line, 0);
    if (cfg->server_type == 11)
        cfg->park_ignore_sip_rendering = 1;
    if (phone->disable_strp)
        cfg->srtp_neg_type = 0;
    // The account's SRTP setting (0 off, 1 offered, 2 required) is what the
    // call layer offers and accepts, unless the line was given its own.
    if (cfg->enable_srtp == 0)
        cfg->enable_srtp = cfg->srtp_neg_type;
    if (phone->disable_strp)
        cfg->enable_srtp = 0;
    if (cfg->enable && cfg->direct_ip)
        phone->ip_line_id = line->lid;
    if (cfg->bla_num[0] && cfg->enable_share_line == 2) {
        cfg->enable_share_line = 3;
        cfg->bla_notify_with_expire = 0;
        cfg->bla_subscribe_uri_build = 1;
    }
    (void)ua;
}

// The music-on-hold server becomes a SIP URI ("sip:music@" before a bare
// host), the conference URI a full To value without brackets.
void fixMediaServers(sipua_line_t* line)
{
    line_cfg* cfg = line->cfg;
    if (cfg->music_server[0]) {
        sip_log(SIP_LOG_SUA, SIP_LOG_INFO, "[%03d] music server before fix: %s\n", line->lid, cfg->music_server);
        std::string text = cfg->music_server;
        const size_t lt = text.find('<');
        const size_t gt = lt == std::string::npos ? std::string::npos : text.find('>', lt + 1);
        if (gt != std::string::npos)
            text = text.substr(lt + 1, gt - lt - 1);
        if (!strcasestr(text.c_str(), "sip:") && !strcasestr(text.c_str(), "sips:"))
            text = "sip:music@" + text;
        snprintf(cfg->music_server, 128, "%s", text.c_str());
        sip_log(SIP_LOG_SUA, SIP_LOG_INFO, "[%03d] music server after fix: %s\n", line->lid, cfg->music_server);
    }
    if (cfg->conf_uri[0]) {
        sip_log(SIP_LOG_SUA, SIP_LOG_INFO, "[%03d] conf_uri before fix: %s\n", line->lid, cfg->conf_uri);
        char fixed[128];
        if (sipua_build_to_string(line, cfg->conf_uri, fixed, sizeof fixed, 0) == 0)
            snprintf(cfg->conf_uri, sizeof cfg->conf_uri, "%s", fixed);
        sip_log(SIP_LOG_SUA, SIP_LOG_INFO, "[%03d] conf_uri after fix: %s\n", line->lid, cfg->conf_uri);
    }
}

// The name-based UUID of the phone's MAC and the line index.
int uuidInstanceId(sipua_line_t* line, const phone_cfg* phone)
{
    char name[64];
    const int n = snprintf(name, sizeof name, "%s%02x", phone->mac_no_colon, line->lid);
    char* uuid = nullptr;
    if (sip_utils_get_uuid(reinterpret_cast<const unsigned char*>(name), size_t(n), &uuid) != 0 || !uuid)
        return -1;
    free(line->instance_id);
    line->instance_id = strdup(uuid);
    free(uuid);
    return line->instance_id ? 0 : -1;
}

int makeInstanceId(sipua_line_t* line, const phone_cfg* phone)
{
    const line_cfg* cfg = line->cfg;
    if (cfg->instanceid) {
        char text[64];
        snprintf(text, sizeof text, "%8.8x-%4.4x-%4.4x-%4.4x-%.12s", 0xFFFFFFFFu, 0xFFFFu, 0xFFFFu, 0xFFF0u,
                 phone->mac_no_colon);
        free(line->instance_id);
        line->instance_id = strdup(text);
        if (!line->instance_id)
            return -1;
    }
    if (cfg->server_type == 13 || cfg->gruu_enable)
        return uuidInstanceId(line, phone);
    return 0;
}

// Loaded line of a message's own user and host, or the first user match.
struct match_t
{
    sipua_line_t* line = nullptr;
    int server = -1;
};

match_t matchUserHost(sipua_t* ua, const char* user, const char* host, match_t* candidate)
{
    for (int i = 0; i < ua->max_line_cnt; ++i) {
        sipua_line_t* line = &ua->sip_lines[i];
        if (line->lid < 0 || !line->cfg || strcasecmp(line->cfg->user_name, user) != 0)
            continue;
        // A shared line answers to its shared number only.
        if (line->cfg->enable_share_line == 3 && line->cfg->bla_num[0])
            continue;
        for (int s = 0; s < 3; ++s) {
            if (!line->server_info[s].enable)
                continue;
            const char* server = line->cfg->server[s].server;
            if (strcasecmp(server, host) == 0 || sipua_ip_addr_cmp(line->eXctx, server, host) == 0)
                return {line, s};
        }
        if (candidate && !candidate->line)
            *candidate = {line, line->server_idx};
    }
    return {};
}
} // namespace

sipua_line_t* sipua_line_get(sipua_t* ua, int lid)
{
    if (!ua || lid < 0 || lid >= ua->max_line_cnt || !ua->sip_lines)
        return nullptr;
    sipua_line_t* line = &ua->sip_lines[lid];
    return line->lid >= 0 ? line : nullptr;
}

void sipua_free_line(sipua_line_t* line)
{
    if (!line || line->lid < 0)
        return;
    sipua_timer_container_exit(&line->timers[0]);
    sipua_timer_container_exit(&line->timers[1]);
    sipua_selvar_line_release(line);
    if (line->cfg)
        explicit_bzero(line->cfg, sizeof *line->cfg);  // holds the password
    delete line->cfg;
    explicit_bzero(&line->hoteling, sizeof line->hoteling);  // a guest's password
    free(line->instance_id);
    free(line->gruu);
    line->~sipua_line_t();
    new (line) sipua_line_t;
}

int sipua_line_load(sipua_handle handle, int lid, const line_cfg* cfg, int /*flag*/)
{
    sipua_ref ua(handle);
    if (!ua || !cfg || lid < 0 || lid >= ua->max_line_cnt)
        return -2;
    sip_log(SIP_LOG_SUA, SIP_LOG_NOTICE, "[%03d] loading line cfg. lid %d.\n", lid, lid);
    sipua_lock(ua.get(), nullptr);
    ua->line_ready[lid].store(false);
    sipua_line_t* line = &ua->sip_lines[lid];
    sipua_free_line(line);
    line->lid = lid;
    sipua_timer_container_init(&line->timers[0]);
    sipua_timer_container_init(&line->timers[1]);
    line->cfg = new line_cfg(*cfg);
    line->server_idx = -1;
    line->outbound_idx = -1;
    line->server_type = cfg->server_type;
    if (line->cfg->server_addr_mode > 1)
        line->cfg->server_addr_mode = 0;
    splitUserAtDomain(line->cfg);
    countServers(line);
    phone_cfg* phone = sipua_get_phone_cfg();
    repairSettings(ua.get(), line, phone);
    chooseFamily(ua.get(), line, phone);
    fixMediaServers(line);
    // Configured servers and proxies are the peers we trust, whatever their
    // names resolve to.
    for (const ser_cfg& s : line->cfg->server)
        if (s.server[0])
            sipua_dns_trust_server(s.server);
    for (const outbound_cfg& o : line->cfg->outbound)
        if (o.server[0])
            sipua_dns_trust_server(o.server);
    if (line->eXctx)
        eCore_add_authentication_info(line->eXctx, line->cfg->user_name, line->cfg->auth_name, line->cfg->password,
                                      line->cfg->password[0] ? nullptr : line->cfg->ha1, nullptr, lid);
    const int rc = makeInstanceId(line, phone);
    ua->line_ready[lid].store(line->lid >= 0 && line->cfg && line->eXctx);
    sipua_unlock(ua.get(), nullptr);
    return rc == 0 ? 0 : -1;
}

int sipua_line_unload(sipua_handle handle, int lid)
{
    sipua_ref ua(handle);
    if (!ua || lid < 0 || lid >= ua->max_line_cnt)
        return -1;
    sipua_line_t* line = &ua->sip_lines[lid];
    if (line->lid < 0) {
        sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d] unloading line. but line lid=%d\n", lid, line->lid);
        return -3;
    }
    sip_log(SIP_LOG_SUA, SIP_LOG_NOTICE, "[%03d] unloading line. lid %d...\n", lid, lid);
    sipua_lock(ua.get(), nullptr);
    ua->line_ready[lid].store(false);
    sipua_timer_container_exit(&line->timers[0]);
    sipua_timer_container_exit(&line->timers[1]);
    if (line->eXctx) {
        sipua_register_remove(line->eXctx, line, -1);
        sipua_line_call_remove(ua.get(), line->eXctx, lid);
        sipua_line_subscribe_remove(line->eXctx, lid);
        if (line->cfg)
            eCore_remove_authentication_info(line->eXctx, line->cfg->user_name, nullptr);
    }
    sipua_free_line(line);
    sipua_unlock(ua.get(), nullptr);
    return 0;
}

namespace
{
// Copies the first `size` bytes of a loaded line's configuration.
int copyLineCfg(sipua_handle handle, int lid, void* dst, size_t size)
{
    sipua_ref ua(handle);
    if (!ua || !dst)
        return -1;
    sipua_lock(ua.get(), nullptr);
    sipua_line_t* line = sipua_line_get(ua.get(), lid);
    const int rc = line && line->cfg ? 0 : -1;
    if (rc == 0)
        memcpy(dst, line->cfg, size);
    sipua_unlock(ua.get(), nullptr);
    return rc;
}
} // namespace

int sipua_line_get_cfg(sipua_handle handle, int lid, line_cfg* out)
{
    return copyLineCfg(handle, lid, out, sizeof *out);
}

// The account part: everything before the DTMF settings.
int sipua_acc_get_cfg(sipua_handle handle, int lid, void* dst) { return copyLineCfg(handle, lid, dst, 4076); }

int sipua_modify_line_cfg(sipua_handle handle, int lid, int mode, const line_cfg* cfg)
{
    sipua_ref ua(handle);
    if (!ua || !cfg)
        return -1;
    sipua_line_t* line = sipua_line_get(ua.get(), lid);
    if (!line || !line->cfg)
        return -1;
    sipua_lock(ua.get(), line->eXctx);
    if (mode == 1) {
        memcpy(line->cfg->audio_codecs, cfg->audio_codecs, sizeof cfg->audio_codecs);
        memcpy(line->cfg->video_codecs, cfg->video_codecs, sizeof cfg->video_codecs);
    }
    sipua_unlock(ua.get(), line->eXctx);
    return 0;
}

bool sipua_line_call_ended(const sipua_t* ua, const eCore_call_t* call)
{
    const sipua_call_layer_t* layer = ua ? ua->call_layer : nullptr;
    int state = 0;
    int status = 0;
    if (call->c_reference && layer && layer->call_state)
        layer->call_state(call->c_reference, &state, &status);
    return state == CALL_STATE_ENDED;
}

void sipua_line_call_hangup(sipua_t* ua, eCore_t* core, int lid, int server_idx)
{
    constexpr int kHangupRequest = 5;  // the HANGUP row of the request table
    const sipua_call_layer_t* layer = ua ? ua->call_layer : nullptr;
    sipua_api_handler_t hangup = layer ? layer->api[kHangupRequest] : nullptr;
    if (!core || !hangup)
        return;
    // Ids first: a hang-up may change the instance's call list.
    std::vector<int> cids;
    for (eCore_call_t* call = eCore_calls(core); call; call = call->next) {
        if (call->linedata.lid != lid || (server_idx != -1 && call->linedata.server_idx != server_idx))
            continue;
        if (!sipua_line_call_ended(ua, call))
            cids.push_back(call->c_id);
    }
    for (int cid : cids) {
        sipua_api_event_t request{};
        request.type = kHangupRequest;
        request.lid = lid;
        request.cid = cid;
        hangup(ua, core, &request);
        sipua_report(ua, lid, cid, SIP_CALL_RELEASED, nullptr, 0);
    }
}

void sipua_line_call_remove(sipua_t* ua, eCore_t* core, int lid)
{
    if (!core)
        return;
    std::vector<eCore_call_t*> gone;
    for (eCore_call_t* call = eCore_calls(core); call;) {
        eCore_call_t* next = call->next;
        if (call->linedata.lid == lid) {
            eCore_call_unlink(core, call);
            gone.push_back(call);
        }
        call = next;
    }
    const sipua_call_layer_t* layer = ua ? ua->call_layer : nullptr;
    for (eCore_call_t* call : gone) {
        if (call->c_reference && layer && layer->free_call)
            layer->free_call(ua, core, call->c_reference);
        _eCore_call_free(core, call);
    }
}

int sipua_line_acc_change(sipua_t* ua, const void* data, int lid)
{
    if (!ua || !data || lid > 16)
        return -2;
    sipua_report(ua, lid, 0, SIP_MSG_SIP_CFG_CHANGE, data, 1152);
    return 0;
}

int sipua_line_selvar_server_fix(sipua_line_t* line, int srtp_on)
{
    if (!line || !line->cfg)
        return -1;
    line_cfg* cfg = line->cfg;
    line->nat_type = 2;
    cfg->refer_to_use_contact = 1;
    cfg->request_uri_with_transport = 1;
    cfg->use_outbound_in_dialog = 1;
    for (ser_cfg& s : cfg->server)
        s.failback_mode = 2;
    const phone_cfg* phone = sipua_get_phone_cfg();
    if (srtp_on && cfg->srtp_neg_type == 0)
        cfg->srtp_neg_type = 1;
    if (phone->disable_strp)
        cfg->srtp_neg_type = 0;
    if (!line->instance_id)
        return uuidInstanceId(line, phone);
    return 0;
}

void sipua_line_fill_linedata(const sipua_line_t* line, linedata_t* out)
{
    if (!line || !out)
        return;
    out->lid = line->lid;
    out->server_idx = line->server_idx;
    out->server_type = line->server_type;
    out->transport = line->server_idx >= 0 && line->server_idx < 3 ? line->server_info[line->server_idx].transport : 0;
    out->use_compact = line->cfg ? line->cfg->use_compact : 0;
}

sipua_line_t* sipua_bla_match_line(sipua_t* ua, const char* user, const char* host, int* out_server_idx)
{
    if (!ua || !user || !*user)
        return nullptr;
    for (int i = 0; i < ua->max_line_cnt; ++i) {
        sipua_line_t* line = &ua->sip_lines[i];
        if (line->lid < 0 || !line->cfg || !line->cfg->bla_num[0] || line->cfg->enable_share_line != 3 ||
            strcasecmp(line->cfg->bla_num, user) != 0)
            continue;
        int server = 0;
        for (int s = 0; s < 3; ++s)
            if (line->server_info[s].enable && host && strcasecmp(line->cfg->server[s].server, host) == 0) {
                server = s;
                break;
            }
        if (out_server_idx)
            *out_server_idx = server;
        return line;
    }
    return nullptr;
}

sipua_line_t* sipua_find_line(eCore_t* core, const core_message_t* msg, int* out_server_idx)
{
    if (out_server_idx)
        *out_server_idx = -1;
    sipua_t* ua = core ? static_cast<sipua_t*>(core->ua_ctx) : nullptr;
    if (!ua || !msg || !msg->sip)
        return nullptr;
    auto give = [&](sipua_line_t* line, int server) {
        if (out_server_idx)
            *out_server_idx = server;
        return line;
    };
    // 1. A line stamp.
    if (msg->linedata.lid >= 0 && msg->linedata.lid < ua->max_line_cnt)
        if (sipua_line_t* line = sipua_line_get(ua, msg->linedata.lid))
            return give(line, msg->linedata.server_idx);
    const bool request = MSG_IS_REQUEST(msg->sip);
    const bool received = msg->received != 0;
    // 2. The "line" parameter of a received request's Request-URI.
    if (request && received && msg->sip->req_uri) {
        osip_uri_param_t* param = nullptr;
        if (osip_uri_uparam_get_byname(msg->sip->req_uri, const_cast<char*>("line"), &param) == 0 && param &&
            param->gvalue && *param->gvalue) {
            const size_t n = strlen(param->gvalue);
            for (int i = 0; i < ua->max_line_cnt; ++i) {
                sipua_line_t* line = sipua_line_get(ua, i);
                if (!line || !line->cfg)
                    continue;
                for (int s = 0; s < 3; ++s)
                    if (line->server_info[s].enable && line->server_info[s].reg_line[0] &&
                        strncasecmp(line->server_info[s].reg_line, param->gvalue, n) == 0)
                        return give(line, s);
            }
        }
    }
    // The own side: To of a received request or a sent response, else From.
    const bool ownIsTo = request == received;
    const osip_from_t* own = ownIsTo ? msg->sip->to : msg->sip->from;
    const char* user = own && own->url && own->url->username ? own->url->username : "";
    const char* host = own && own->url && own->url->host ? own->url->host : "";
    // 3. User and host.
    if (*user && *host) {
        // Asked for every message: a debug line, or a flood's requests print it each.
        sip_log(SIP_LOG_SIP, SIP_LOG_DEBUG, "[SIP] match line:name:%s host:%s\n", user, host);
        // The shared-line server subscribes from the shared number.
        const osip_from_t* other = ownIsTo ? msg->sip->from : msg->sip->to;
        const char* event = request && core_msg_is_method(msg, "SUBSCRIBE") ? sipua_get_event_header(msg->sip) : nullptr;
        const bool sla = event && strcasestr(event, "dialog;sla");
        const char* blaUser = sla ? (other && other->url && other->url->username ? other->url->username : "") : user;
        const char* blaHost = sla ? (other && other->url && other->url->host ? other->url->host : "") : host;
        int blaServer = 0;
        if (sipua_line_t* line = sipua_bla_match_line(ua, blaUser, blaHost, &blaServer))
            return give(line, blaServer);
        match_t first;
        if (match_t m = matchUserHost(ua, user, host, &first); m.line)
            return give(m.line, m.server);
        match_t second;
        if (request && received && msg->sip->req_uri && msg->sip->req_uri->username && msg->sip->req_uri->host)
            if (match_t m = matchUserHost(ua, msg->sip->req_uri->username, msg->sip->req_uri->host, &second); m.line)
                return give(m.line, m.server);
        if (first.line)
            return give(first.line, first.server);
        if (second.line)
            return give(second.line, second.server);
    }
    // 4. Host only.
    if (*host) {
        sip_log(SIP_LOG_SIP, SIP_LOG_DEBUG, "[SIP] match line:host:%s\n", host);
        for (int i = 0; i < ua->max_line_cnt; ++i) {
            sipua_line_t* line = sipua_line_get(ua, i);
            if (!line || !line->cfg)
                continue;
            for (int s = 0; s < 3; ++s)
                if (line->server_info[s].enable && (strcasecmp(line->cfg->server[s].server, host) == 0 ||
                                                    sipua_ip_addr_cmp(core, line->cfg->server[s].server, host) == 0))
                    return give(line, s);
        }
    }
    // 5. The IP line.
    const phone_cfg* phone = sipua_get_phone_cfg();
    if (sipua_line_t* ip = sipua_line_get(ua, phone->ip_line_id); ip && ip->cfg && ip->cfg->enable) {
        char local[128] = {};
        size_t size = sizeof local;
        int family = core->proto_family;
        sipua_get_option(core, ECORE_OPT_LOCAL_ADDRESS, &family, local, &size);
        const bool localHost = *host && (strcasecmp(host, local) == 0 ||
                                         (phone->dynamic_nat_addr[0] && strcasecmp(host, phone->dynamic_nat_addr) == 0));
        if (localHost || phone->allow_default_line == 2) {
            sip_log(SIP_LOG_SIP, SIP_LOG_INFO, "[SIP] sipua fine line = IP line[%d]\n", ip->lid);
            if (!phone->enable_direct_ip) {
                sip_log(SIP_LOG_SIP, SIP_LOG_INFO, "[SIP] sip phone disable direct ip!\n");
                return nullptr;
            }
            return give(ip, ip->server_idx);
        }
    }
    // 6. The default line.
    if (sipua_line_t* def = sipua_line_get(ua, ua->default_registered_lid); def && def->cfg && def->cfg->enable) {
        sip_log(SIP_LOG_SIP, SIP_LOG_INFO, "[SIP] sipua fine line = default line[%d]\n", def->lid);
        return give(def, def->server_idx);
    }
    const char* callId = msg->sip->call_id && msg->sip->call_id->number ? msg->sip->call_id->number : "";
    const char* cseq = msg->sip->cseq && msg->sip->cseq->number ? msg->sip->cseq->number : "";
    sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] sipua find line fail. method:%s, call_id:%s, cseq:%s\n",
            request && msg->sip->sip_method ? msg->sip->sip_method : "response", callId, cseq);
    return nullptr;
}
