// Placing a call: the call record, the INVITE with every header the call's
// options and settings ask for, and its SDP offer. Also the call layer's
// place in the user agent (its call table and handler table).
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <osipparser2/osip_port.h>

#include "cu_call_ctl.h"
#include "fecc_service.h"
#include "cu_conference.h"
#include "cu_dialog_requests.h"
#include "cu_ice.h"
#include "cu_selvar_calls.h"
#include "cu_transfer.h"
#include "cu_sdp.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sipua_bla.h"
#include "sipua_blf.h"
#include "sipua_message.h"
#include "sipua_utils.h"

// ---------------------------------------------------------------- the layer

namespace
{
cu_ua_t* asTable(void* calls) { return static_cast<cu_ua_t*>(calls); }

void* attachAgent(sipua_t* ua)
{
    auto* table = new (std::nothrow) cu_ua_t;
    if (!table)
        return nullptr;
    table->agent = ua;
    table->rtp_cfg = &ua->rtp_cfg;
    table->fecc_mgr = ua->fecc_mgr;
    table->phone = sipua_get_phone_cfg();
    table->line = [ua](int lid) -> const line_cfg* {
        const sipua_line_t* line = sipua_line_get(ua, lid);
        return line ? line->cfg : nullptr;
    };
    // A peer may answer, hold, resume or join our calls by NOTIFY only on a
    // line whose account allows remote control.
    table->remote_control = [ua](int lid) {
        const sipua_line_t* line = sipua_line_get(ua, lid);
        return line && line->cfg && line->cfg->remote_control != 0;
    };
    table->guess_localip = [ua](int lid) -> std::string {
        const sipua_line_t* line = sipua_line_get(ua, lid);
        eCore_t* core = line && line->eXctx ? line->eXctx : ua->s_eCores[0];
        if (!core)
            return {};
        int family = line && line->family == AF_INET6 ? AF_INET6 : AF_INET;
        char out[64] = {};
        size_t size = sizeof out;
        sipua_get_option(core, ECORE_OPT_LOCAL_ADDRESS, &family, out, &size);
        return out;
    };
    // The ICE worker's reports reach the agent's thread as internal events.
    table->post = [ua](int lid, int cid, int type, const void* data, int size) {
        return sipua_report_api_msg(ua, lid, cid, type, data, size, 0);
    };
    return table;
}

void releaseCalls(sipua_t* ua, void* calls)
{
    cu_ua_t* table = asTable(calls);
    for (int i = 1; i < CALL_INFO_CNT; ++i) {
        call_info_t* call = &table->call_info_array[i];
        if (call->cid == 0)
            continue;
        const sipua_line_t* line = sipua_line_get(ua, call->lid);
        eCore_t* core = line && line->eXctx ? line->eXctx : ua->s_eCores[0];
        ca_free_call_resources(ua, core, call);
    }
    delete table;
}

void freeCall(sipua_t* ua, eCore_t* core, void* reference)
{
    ca_free_call_resources(ua, core, static_cast<call_info_t*>(reference));
}

bool hasCall(void* calls, int cid) { return cu_find_call_info(asTable(calls), cid) != nullptr; }

int listCalls(void* calls, int* cids, int max)
{
    int n = 0;
    for (int i = 1; i < CALL_INFO_CNT && n < max; ++i)
        if (const int cid = asTable(calls)->call_info_array[i].cid)
            cids[n++] = cid;
    return n;
}

void callState(const void* reference, int* state, int* status)
{
    const auto* call = static_cast<const call_info_t*>(reference);
    *state = call->call_state;
    *status = call->call_status;
}

int callHold(void* calls, int cid)
{
    const call_info_t* call = cu_find_call_info(asTable(calls), cid);
    return call ? (call->neg.flag(neg_bit::local_hold) ? 1 : 0) : -1;
}

int blaIndex(const void* reference)
{
    const auto* call = static_cast<const call_info_t*>(reference);
    return call->call_opt.bla_index >= 0 ? call->call_opt.bla_index : -1;
}

int callerImage(const sipua_line_t* line, osip_message_t* message, char* buffer, size_t size)
{
    return sipua_message_parse_remote_caller_image(line, message, buffer, size);
}

sipua_call_layer_t buildLayer()
{
    sipua_call_layer_t l{};
    l.attach = attachAgent;
    l.release_calls = releaseCalls;
    l.free_call = freeCall;
    l.has_call = hasCall;
    l.list_calls = listCalls;
    l.call_state = callState;
    l.call_hold = callHold;
    l.bla_index = blaIndex;
    l.alloc_cid = ca_alloc_cid;
    l.caller_image = callerImage;
    l.ecore[ECORE_CALL_INVITE] = sipua_e2s_call_invite;
    l.ecore[ECORE_CALL_NOANSWER] = sipua_e2s_call_noanswer;
    l.ecore[ECORE_CALL_PROCEEDING] = sipua_e2s_call_proceeding;
    l.ecore[ECORE_CALL_RINGING] = sipua_e2s_call_ringing;
    l.ecore[ECORE_CALL_ANSWERED] = sipua_e2s_call_answered;
    l.ecore[ECORE_CALL_REDIRECTED] = sipua_e2s_call_redirected;
    l.ecore[ECORE_CALL_REQUESTFAILURE] = sipua_e2s_call_requestfailure;
    l.ecore[ECORE_CALL_SERVERFAILURE] = sipua_e2s_call_serverfailure;
    l.ecore[ECORE_CALL_GLOBALFAILURE] = sipua_e2s_call_golbalfailure;
    l.ecore[ECORE_CALL_ACK] = sipua_e2s_call_ack;
    l.ecore[ECORE_CALL_CANCELLED] = sipua_e2s_call_canceled;
    l.ecore[ECORE_CALL_TIMEOUT] = sipua_e2s_call_timeout;
    l.ecore[ECORE_CALL_CLOSED] = sipua_e2s_call_close;
    l.ecore[ECORE_CALL_RELEASED] = sipua_e2s_call_released;
    l.ecore[ECORE_CALL_MESSAGE_NEW] = sipua_e2s_call_message_new;
    l.ecore[ECORE_CALL_MESSAGE_ANSWERED] = sipua_e2s_call_message_answered;
    l.ecore[ECORE_CALL_MESSAGE_REQUESTFAILURE] = sipua_e2s_call_message_request_failure;
    l.ecore[ECORE_CALL_MESSAGE_SERVERFAILURE] = sipua_e2s_call_message_request_failure;
    l.ecore[ECORE_CALL_MESSAGE_GLOBALFAILURE] = sipua_e2s_call_message_request_failure;
    l.refer = ct_call_on_refer;
    l.api[SIPUA_EVENT_A2S_TRANSFERED] = sipua_a2s_request_transfer;
    l.api[SIPUA_EVENT_A2S_CONFERENCE] = sipua_a2s_call_conference;
    l.api[SIPUA_EVENT_A2S_CONF_ATS_ADD_RM_USER] = sipua_a2s_call_conf_ats_add_rm_user;
    l.api[SIPUA_EVENT_A2S_CONF_ADD_USER] = sipua_a2s_call_conf_add_user;
    l.api[SIPUA_EVENT_A2S_SELVAR_CONF] = sipua_a2s_selvar_create_conference;
    l.api[SIPUA_EVENT_A2S_SELVAR_CONF_ADD_USER] = sipua_a2s_selvar_conference_add_user;
    l.api[SIPUA_EVENT_A2S_SELVAR_CONF_DELETE_USER] = sipua_a2s_selvar_conference_delete_user;
    l.api[SIPUA_EVENT_A2S_SELVAR_CONF_HANGUP] = sipua_a2s_selvar_conference_hangup;
    l.internal[SIPUA_EVT_INTERNAL_REFER - 0x10000000] = sipua_internal_call_refer;
    l.api[SIPUA_EVENT_A2S_INVITE] = sipua_a2s_call_invite;
    l.api[SIPUA_EVENT_A2S_RESPONSE] = sipua_a2s_call_response;
    l.api[SIPUA_EVENT_A2S_REJECT] = sipua_a2s_call_reject;
    l.api[SIPUA_EVENT_A2S_ACCEPT] = sipua_a2s_answer_call;
    l.api[SIPUA_EVENT_A2S_HANGUP] = sipua_a2s_call_hangup;
    l.api[SIPUA_EVENT_A2S_FORWARD] = sipua_a2s_request_forward;
    l.internal[SIPUA_EVT_INTERNAL_INVITE - 0x10000000] = sipua_internal_call_invite;
    l.internal[SIPUA_EVT_INTERNAL_IN_PROGRESS - 0x10000000] = sipua_internal_call_in_progress;
    l.internal[SIPUA_EVT_INTERNAL_ICE_CALLBACK - 0x10000000] = sipua_internal_ice_callback;
    cu_install_reinvite_rows(&l);
    cu_install_media_rows(&l);
    return l;
}
} // namespace

const sipua_call_layer_t* cu_call_layer()
{
    static const sipua_call_layer_t layer = buildLayer();
    return &layer;
}

void cu_install_call_layer() { sipua_set_call_layer(cu_call_layer()); }

cu_ua_t* cu_ua_of(sipua_t* ua)
{
    return ua && ua->call_layer == cu_call_layer() ? asTable(ua->calls) : nullptr;
}

call_info_t* cu_call_of(sipua_t* ua, int cid) { return cu_find_call_info(cu_ua_of(ua), cid); }

call_info_t* cu_alloc_call(sipua_t* ua, int cid, int lid, int video)
{
    cu_ua_t* table = cu_ua_of(ua);
    if (!table)
        return nullptr;
    CheckedLock guard(ua->calls_lock);
    return cu_alloc_call_info(table, cid, lid, video);
}

void cu_free_call(sipua_t* ua, call_info_t* call)
{
    if (!call)
        return;
    // The call's camera control ends with it (the manager takes its own lock).
    CameraTransmitExit(ua->fecc_mgr, call->cid);
    CameraReceiveExit(ua->fecc_mgr, call->cid);
    CheckedLock guard(ua->calls_lock);
    cu_free_call_info_t(&ua->rtp_cfg, call);
}

int cu_first_did(eCore_t* core, int cid)
{
    eCore_call_t* call = nullptr;
    if (!core || _eCore_call_find(core, cid, &call) != 0 || !call)
        return -1;
    // The dialogs are kept newest first: the first dialog is the last one.
    eCore_dialog_t* first = nullptr;
    for (eCore_dialog_t* d = call->c_dialogs; d; d = d->next)
        if (d->d_id > 0)
            first = d;
    return first ? first->d_id : -1;
}

// ---------------------------------------------------------------- call ids

namespace
{
int g_cid_counter = 40000;
} // namespace

int ca_alloc_cid(void*)
{
    if (g_cid_counter >= 80000)
        g_cid_counter = 40000;
    return ++g_cid_counter;
}

void ca_reset_cid_for_tests(int value) { g_cid_counter = value; }

// ---------------------------------------------------------------- headers

namespace
{
void setHeader(osip_message_t* m, const char* name, const char* value)
{
    osip_message_set_header(m, name, value);
}

void addUriParam(osip_uri_t* uri, const char* name, const char* value)
{
    if (uri)
        osip_uri_uparam_add(uri, osip_strdup(name), value ? osip_strdup(value) : nullptr);
}

// Trimmed copy of [b, e).
std::string trimmed(const char* b, const char* e)
{
    while (b < e && (*b == ' ' || *b == '\t'))
        ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t'))
        --e;
    return std::string(b, e);
}

bool hasLetter(const char* s)
{
    for (; s && *s; ++s)
        if (isalpha(static_cast<unsigned char>(*s)))
            return true;
    return false;
}

const char* currentServerHost(const sipua_line_t* line, int* port)
{
    const int idx = line->server_idx >= 0 && line->server_idx < 3 ? line->server_idx : 0;
    if (port)
        *port = line->cfg->server[idx].port;
    return line->cfg->server[idx].server;
}
} // namespace

void ca_add_session_timer(osip_message_t* message, const line_cfg* line)
{
    setHeader(message, "Supported", "timer");
    char value[64];
    snprintf(value, sizeof value, "%d;refresher=%s", line->session_expire >= 90 ? line->session_expire : 90,
             line->sess_role ? "uas" : "uac");
    setHeader(message, "Session-Expires", value);
    if (line->min_se) {
        snprintf(value, sizeof value, "%d", line->min_se);
        setHeader(message, "Min-SE", value);
    }
}

void add_anonymous_header(osip_message_t* message)
{
    char tag[129] = {};
    osip_generic_param_t* param = nullptr;
    if (message->from && osip_from_get_tag(message->from, &param) == 0 && param && param->gvalue)
        snprintf(tag, sizeof tag, "%s", param->gvalue);
    osip_from_t* from = nullptr;
    if (osip_from_init(&from) != 0)
        return;
    if (osip_from_parse(from, "\"Anonymous\" <sip:anonymous@anonymous.invalid>") != 0) {
        osip_from_free(from);
        return;
    }
    if (tag[0])
        osip_from_set_tag(from, osip_strdup(tag));
    osip_from_free(message->from);
    message->from = from;
    setHeader(message, "Privacy", "id");
}

void ca_message_set_identity_header(osip_message_t* message, const sipua_line_t* line, int which)
{
    char from[512];
    if (sipua_build_default_from_string(line, from, sizeof from) != 0)
        return;
    setHeader(message, which == 0 ? "P-Preferred-Identity" : "P-Asserted-Identity", from);
}

void ca_message_set_pani_header(osip_message_t* message)
{
    char value[160];
    snprintf(value, sizeof value, "IEEE-802.3; eth-location=\"%s\"; local-time-zone=\"0800\"",
             sipua_get_phone_cfg()->mac);
    setHeader(message, "P-Access-Network-Info", value);
}

const char* ca_find_header(osip_message_t* message, const char* name, const char* token)
{
    if (!message || !name)
        return nullptr;
    osip_header_t* h = nullptr;
    for (int pos = 0; (pos = osip_message_header_get_byname(message, name, pos, &h)) >= 0; ++pos) {
        if (!h || !h->hvalue)
            continue;
        if (!token || strcasestr(h->hvalue, token))
            return h->hvalue;
    }
    return nullptr;
}

void ca_100rel_send_prack(eCore_t* core, int tid, osip_message_t*)
{
    core_message_t* prack = nullptr;
    if (eCore_call_build_prack(core, tid, &prack) != 0 || !prack) {
        core_message_free(prack);
        return;
    }
    setHeader(prack->sip, "Supported", "100rel");
    eCore_call_send_prack(core, tid, prack);
}

void cu_check_emergency_server_list(char* list, size_t size)
{
    bool ok = list[0] != 0;
    for (const char* p = list; ok && *p;) {
        if (*p < '1' || *p > '3') {
            ok = false;
            break;
        }
        ++p;
        if (*p == 0)
            break;
        if (*p != ',' || p[1] == 0) {
            ok = false;
            break;
        }
        ++p;
    }
    if (!ok)
        snprintf(list, size, "1,2,3");
}

int sipua_emergency_get_server_index(call_info_t* call)
{
    if (!call)
        return 0;
    char* list = call->call_opt.emergency_server_list;
    const phone_cfg* phone = sipua_get_phone_cfg();
    while (list[0]) {
        int number = 0;
        char rest[sizeof call->call_opt.emergency_server_list] = {};
        const int n = sscanf(list, "%d,%15s", &number, rest);
        if (n < 1 || number <= 0)
            return 0;
        snprintf(list, sizeof call->call_opt.emergency_server_list, "%s", n == 2 ? rest : "");
        if (number <= 3 && phone->emergency_server[number - 1].address[0])
            return number;
    }
    return 0;
}

void cu_add_extra_headers(osip_message_t* message, const char* text)
{
    if (!text)
        return;
    const std::string all(text, strnlen(text, 511));
    size_t start = 0;
    for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const char* b = all.c_str() + start;
        const char* e = all.c_str() + end;
        const char* colon = static_cast<const char*>(memchr(b, ':', size_t(e - b)));
        if (!colon)
            continue;
        const std::string name = trimmed(b, colon);
        const std::string value = trimmed(colon + 1, e);
        if (!name.empty() && !value.empty())
            setHeader(message, name.c_str(), value.c_str());
    }
}

// ---------------------------------------------------------------- the INVITE

namespace
{
int failBuild(sipua_t* ua, call_info_t* call, core_message_t** msg, int code, const char* text)
{
    const int lid = call->lid;
    const int cid = call->cid;
    core_message_free(*msg);
    *msg = nullptr;
    cu_free_call(ua, call);
    cu_report_reason(ua, lid, cid, SIP_CALL_FAIL, code, text);
    return code;
}

bool isEmergencyNumber(const char* user)
{
    const char* list = sipua_get_phone_cfg()->emergency_number;
    const size_t n = strlen(user);
    if (n == 0)
        return false;
    for (const char* p = list; *p;) {
        const char* comma = strchr(p, ',');
        const size_t len = comma ? size_t(comma - p) : strlen(p);
        if (len == n && strncasecmp(p, user, n) == 0)
            return true;
        if (!comma)
            break;
        p = comma + 1;
    }
    return false;
}

} // namespace

bool cu_is_public_address(const char* host)
{
    in_addr a{};
    if (!host || inet_pton(AF_INET, host, &a) != 1)
        return false;
    const uint32_t v = ntohl(a.s_addr);
    return !((v >> 24) == 10 || (v >> 24) == 127 || (v >> 20) == 0xAC1 || (v >> 16) == 0xC0A8 ||
             (v >> 16) == 0xA9FE || v == 0);
}

int ca_build_invite(sipua_t* ua, eCore_t* core, call_info_t* call, const char* callee_in, core_message_t** out)
{
    *out = nullptr;
    const int lid = call->lid;
    const int cid = call->cid;
    sipua_line_t* line = sipua_line_get(ua, lid);
    const phone_cfg* phone = sipua_get_phone_cfg();
    if (!line || !line->cfg)
        return failBuild(ua, call, out, -1, "No Line");
    const line_cfg* cfg = line->cfg;
    c2s_make_call_info& opt = call->call_opt;
    call_neg_t& neg = call->neg;

    // A failed gathering leaves the offer without ICE.
    if (neg.nat && neg.nat->common_data.ctx_type == 2 && neg.nat->ice_ctx.result < 0)
        ci_destroy_ice_instances(&neg.nat->ice_ctx);
    cu_check_emergency_server_list(opt.emergency_server_list, sizeof opt.emergency_server_list);
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO,
            "[%03d] pickup_index: %d, bla_index: %d, mask: 0x%x, enable pickup: %d, remote: %s on behalf: %s\n", lid,
            opt.pickup_index, opt.bla_index, unsigned(opt.call_mask), cfg->enable_call_pickup, opt.callee, opt.text142);

    std::string callee = callee_in ? callee_in : "";
    // A pickup takes over another phone's dialog: the INVITE names it in
    // Replaces and goes to where that dialog is.
    std::string replaces;
    char pickupUri[512] = {};
    // The dialog comes from another party's document: it must stay one header value.
    auto headerValue = [](const char* v) {
        for (const char* c = v; c && *c; ++c)
            if (static_cast<unsigned char>(*c) < 0x21 || static_cast<unsigned char>(*c) > 0x7e)
                return false;
        return v && *v;
    };
    if (opt.pickup_index >= 0 && cfg->enable_call_pickup) {
        if (const char* dialog = sipua_blf_get_call_id_for_pickup(ua, core, lid, opt.pickup_index, nullptr, pickupUri,
                                                                  sizeof pickupUri);
            headerValue(dialog)) {
            replaces = dialog;
            if (callee.empty() && pickupUri[0]) {
                osip_from_t* who = nullptr;
                if (osip_from_init(&who) == 0 && osip_from_parse(who, pickupUri) == 0) {
                    sip_call_display_t display;
                    cu_build_ua_call_display(who, &display);
                    sipua_report(ua, lid, cid, SIP_CALL_UPDATE_INFO, &display, int(sizeof display));
                }
                osip_from_free(who);
                callee = pickupUri;
            }
        }
        sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] pickup_relace: %s, uri: %s\n", lid, replaces.c_str(), pickupUri);
    } else if (opt.bla_index >= 0) {
        if (const char* dialog =
                sipua_draft_bla_get_info_for_pickup(ua, core, lid, opt.bla_index, pickupUri, sizeof pickupUri);
            headerValue(dialog)) {
            replaces = dialog;
            if (callee.empty())
                callee = pickupUri;
        }
        sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] pickup_relace: %s, uri: %s, bla_index=%d\n", lid,
                replaces.c_str(), pickupUri, opt.bla_index);
    }
    sip_reason_info reason{};
    if (sipua_utils_check_uri_valid(callee.c_str(), &reason) != 0)
        return failBuild(ua, call, out, -1, reason.text);

    char from[512];
    if (sipua_build_default_from_string(line, from, sizeof from) != 0)
        return failBuild(ua, call, out, -1, "Unknown Uri scheme");
    if (phone->enable_tel_mode && !strcasestr(callee.c_str(), "sip:") && !strcasestr(callee.c_str(), "sips:") &&
        callee.find('@') == std::string::npos)
        callee = "tel:" + callee;
    char to[1024];
    if (sipua_build_default_to_string(line, callee.c_str(), to, sizeof to) != 0)
        return failBuild(ua, call, out, -1, "Unknown Uri scheme");
    {
        osip_to_t* parsed = nullptr;
        const bool ok = osip_to_init(&parsed) == 0 && osip_to_parse(parsed, to) == 0 && parsed->url &&
                        parsed->url->scheme;
        osip_to_free(parsed);
        if (!ok)
            return failBuild(ua, call, out, -1, "Unknown Uri scheme");
    }
    eCore_call_t* existing = nullptr;
    if (_eCore_call_find(core, cid, &existing) == 0 && existing) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] wrong cid \n", lid);
        return failBuild(ua, call, out, -2, "Wrong Call id");
    }

    neg.lid = lid;
    neg.video_bandwidth = opt.bandwidth ? opt.bandwidth : phone->call_out_max_bandwidth;
    neg.main_video = opt.main_video;
    neg.content_video = opt.content_video;
    neg.set_flag(neg_bit::rfc2543_hold, phone->rfc2543_hold != 0);
    neg.set_flag(neg_bit::answer_multi_codecs, cfg->answer_multi_codecs != 0);
    neg.set_flag(neg_bit::remote_rtcp_equal_rtp, cfg->remote_rtcp_equal_rtp != 0);
    neg.set_flag(neg_bit::hold_use_inactive, cfg->hold_use_inactive != 0);
    neg.set_flag(neg_bit::bfcp_enable, opt.bfcp_disable == 0);

    linedata_t ld;
    sipua_line_fill_linedata(line, &ld);
    core_message_t* msg = nullptr;
    const int rc = ld.server_type == 13
                       ? eCore_call_build_initial_invite_ex(core, &msg, to, from, nullptr, nullptr, &ld)
                       : eCore_call_build_initial_invite(core, &msg, to, from, nullptr, nullptr, &ld);
    if (rc != 0 || !msg) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] build init invite error, code %d\n", lid, rc);
        *out = msg;
        return failBuild(ua, call, out, rc ? rc : -1, "Build Invite Error");
    }
    *out = msg;
    osip_message_t* m = msg->sip;
    if (ld.server_type == 13 && call->call_id) {
        // The Call-ID the record made at allocation names the call on a cloud line.
        osip_call_id_t* copy = nullptr;
        if (osip_call_id_clone(call->call_id, &copy) == 0) {
            osip_call_id_free(m->call_id);
            m->call_id = copy;
        }
    }
    osip_uri_t* toUri = m->to ? m->to->url : nullptr;
    osip_uri_t* reqUri = m->req_uri;
    const unsigned mask = unsigned(opt.call_mask);

    if (mask & 0x800) {
        addUriParam(toUri, "user", "ipcclinkage");
        addUriParam(reqUri, "user", "ipcclinkage");
    }
    if (cfg->enable_send_bsid) {
        const char* d = cfg->display_name;
        const size_t n = strlen(d);
        bool digits = n > 7;
        for (size_t i = 0; digits && i < n; ++i)
            digits = isdigit(static_cast<unsigned char>(d[i])) != 0;
        if (digits) {
            char v[96];
            snprintf(v, sizeof v, "IEEE-802.16;wimax-location=000040F%c%c%c%c%c",
                     (d[1] == '0' || d[1] == '1') ? 'A' : d[1], d[2], d[3], d[6], d[7]);
            setHeader(m, "P-Access-Network-Info", v);
        }
    }
    if (cfg->enable_100rel)
        setHeader(m, "Supported", "100rel");
    if (cfg->enable_earlymedia)
        setHeader(m, "P-Early-Media", "supported");
    if (cfg->enable_share_line == 3 && cfg->bla_num[0]) {
        osip_contact_t* contact = nullptr;
        if (osip_message_get_contact(m, 0, &contact) >= 0 && contact && contact->url) {
            osip_free(contact->url->username);
            contact->url->username = osip_strdup(cfg->bla_num);
        }
    }
    if (cfg->enable_user_equal_phone && m->from && m->from->url && !hasLetter(m->from->url->username)) {
        addUriParam(toUri, "user", "phone");
        addUriParam(reqUri, "user", "phone");
    }
    if (cfg->enable_session)
        ca_add_session_timer(m, cfg);
    if (cfg->anonymouse_call)
        add_anonymous_header(m);
    if (cfg->support_callerid)
        setHeader(m, "Supported", "callerid");
    if (!replaces.empty() && pickupUri[0] && sipua_message_replace_req_uri(msg, pickupUri) == 0)
        reqUri = m->req_uri;

    const char* calleeUser = toUri && toUri->username ? toUri->username : "";
    const bool emergency = isEmergencyNumber(calleeUser);
    if (mask & 0x1000)
        setHeader(m, "P-com.Transcoding-For-3pcc", "true");
    if ((emergency || (mask & 0x400)) && phone->p_com_emergency)
        setHeader(m, "P-com.ServiceType", "Static-Emergency");
    if (emergency && !(mask & 0x400)) {
        setHeader(m, "priority", "emergency");
        if (line->status != SIPUA_LINE_STATUS_REGISTERED)
            add_anonymous_header(m);
    }
    if (cfg->enable_security_classification)
        setHeader(m, "Recv-Info", "x-broadworks-security-class");
    if (!replaces.empty())
        setHeader(m, "Replaces", replaces.c_str());
    if (opt.text134[0])
        addUriParam(reqUri, "code", opt.text134);
    int serverPort = 0;
    const char* serverHost = currentServerHost(line, &serverPort);
    if (mask & 0x2) {
        addUriParam(toUri, "intercom", "true");
        addUriParam(reqUri, "intercom", "true");
        if (cfg->call_info_value[0]) {
            setHeader(m, "Call-Info", cfg->call_info_value);
        } else if (cfg->alert_info_value[0]) {
            setHeader(m, "Alert-Info", cfg->alert_info_value);
        } else {
            char v[256];
            snprintf(v, sizeof v, "<sip:%s>; answer-after=0", serverHost);
            setHeader(m, "Call-Info", v);
        }
    }
    if (opt.text135[0]) {
        char v[512];
        snprintf(v, sizeof v, "<sip:%s@%s:%d>;party=calling;privacy=off;screen=yes", opt.text135, serverHost,
                 serverPort);
        setHeader(m, "Remote-Party-ID", v);
    }
    if (opt.sca_index > 0 && cfg->enable_share_line == 1) {
        char v[256];
        snprintf(v, sizeof v, (mask & 0x200) ? "<sip:%s>;appearance-index=%d;silent-monitor" : "<sip:%s>;appearance-index=%d",
                 serverHost, opt.sca_index);
        setHeader(m, "Call-Info", v);
    }
    if ((mask & 0x4) && m->from && m->from->url && toUri) {
        osip_free(m->from->displayname);
        m->from->displayname = nullptr;
        osip_free(m->from->url->username);
        m->from->url->username = osip_strdup("emergency_call");
        osip_free(m->from->url->host);
        m->from->url->host = osip_strdup(toUri->host ? toUri->host : "");
        osip_free(m->from->url->port);
        m->from->url->port = toUri->port ? osip_strdup(toUri->port) : nullptr;
        char v[96];
        snprintf(v, sizeof v, "emergencycall;access-domain=%d", phone->access_domain);
        setHeader(m, "P-Access-Network-Info", v);
    }
    if (opt.text133[0])
        setHeader(m, "Event", opt.text133);
    cu_add_extra_headers(m, opt.text5);
    if (opt.value147 > 0)
        setHeader(m, "P-com.EnableTranscoding", "true");
    sipua_message_set_allow(msg);
    sipua_message_set_allow_event(msg);
    sipua_message_set_preferred_id(ua, core, lid, msg, nullptr);
    setHeader(m, "Supported", "replaces");

    if (reqUri && cu_is_public_address(reqUri->host))
        neg.set_flag(neg_bit::remote_is_public, true);
    if (lid == phone->ip_line_id && line->nat_type > 0 &&
        (neg.flag(neg_bit::remote_is_public) || phone->static_nat_effect_type) && m->from && m->from->url) {
        const char* host = nullptr;
        if (phone->static_nat)
            host = phone->static_nat_addr;
        else if (neg.nat && neg.nat->common_data.ctx_type == 1 && neg.nat->stun_ctx.peer.ip[0])
            host = neg.nat->stun_ctx.peer.ip;
        if (host && *host) {
            osip_free(m->from->url->host);
            m->from->url->host = osip_strdup(host);
        }
    }

    cu_ua_t* table = cu_ua_of(ua);
    cu_sdp_t* local = nullptr;
    if (cs_create_local_sdp(table, lid, cid, int(mask & 1), &neg, &local) != 0 || !local) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] create_local_sdp error!\n", lid);
        cu_sdp_free(local);
        return failBuild(ua, call, out, -1, "Build Invite Sdp Error");
    }
    // The connection address and ports are those of the default candidates.
    if (neg.nat && neg.nat->common_data.ctx_type == 2)
        cs_modify_sdp_by_ice(local, neg.nat);
    // The offer as made is kept; the negotiation works on its copy.
    cu_sdp_free(neg.offer_sdp);
    neg.offer_sdp = local;
    if (opt.hold)
        cn_set_local_sdp_hold(&neg, opt.hold, phone);
    else
        cn_set_local_sdp(&neg, cu_sdp_clone(local));

    if ((mask & (0x20 | 0x400)) && !cfg->invite_with_pani_header)
        ca_message_set_pani_header(m);
    if (mask & 0x400) {
        msg->emergency_mark = -1;
        if (lid == phone->ip_line_id) {
            msg->emergency_mark = sipua_emergency_get_server_index(call);
            if (msg->emergency_mark < 1) {
                sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] build invite error:no emergency server\n", lid);
                return failBuild(ua, call, out, -1, "build invite error:no emergency server");
            }
        }
    }
    sipua_utils_send_call_id_to_ui(ua, core, lid, cid, m);
    if (neg.local_sdp && neg.local_sdp->msg)
        cu_add_sdp_message(m, neg.local_sdp->msg);
    return 0;
}

int ca_send_invite(eCore_t* core, int cid, call_info_t* call, core_message_t* invite)
{
    call->call_state = CALL_STATE_CALLING;
    const int rc = eCore_call_send_initial_invite(core, invite, cid);
    if (rc < 0)
        return rc;
    return eCore_call_set_reference(core, cid, call);
}

namespace
{
void placeCall(sipua_t* ua, eCore_t* core, call_info_t* call)
{
    core_message_t* invite = nullptr;
    if (ca_build_invite(ua, core, call, call->call_opt.callee, &invite) != 0)
        return;  // the record is freed and the failure reported
    const int cid = call->cid;
    if (ca_send_invite(core, cid, call, invite) < 0) {
        const int lid = call->lid;
        cu_free_call(ua, call);
        cu_report_reason(ua, lid, cid, SIP_CALL_FAIL, -1, "Send Invite Error");
        return;
    }
    call_status_update(ua, core, call, CALL_STATUS_DIALING, 0);
}
} // namespace

void sipua_a2s_call_invite(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    const int lid = event->lid;
    const int cid = event->cid;
    if (!event->data) {
        cu_report_reason(ua, lid, cid, SIP_CALL_FAIL, -1, "No Callee");
        return;
    }
    c2s_make_call_info opt;
    memcpy(&opt, event->data, sizeof opt);
    call_info_t* call = cu_alloc_call(ua, cid, lid, opt.call_mask & 1);
    if (!call) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Alloc call info error!\n", lid);
        return;
    }
    // The heap text of the request stays with the event.
    free(call->call_opt.text146);
    call->call_opt = opt;
    call->call_opt.text146 = nullptr;
    call->role = CALL_ROLE_OUTGOING;
    // An ICE line gathers the candidates of the media ports first, a STUN
    // line asks their public addresses; the INVITE leaves when they come
    // (sipua_internal_call_invite). When ICE cannot start the call goes on
    // without it.
    const sipua_line_t* line = sipua_line_get(ua, lid);
    const int mode = sipua_get_phone_cfg()->ice_enable ? 2 : line ? line->nat_type : 0;
    if (mode == 2 && cu_start_outgoing_ice(ua, call) == 0)
        return;
    if (mode == 1 && cc_async_stun_request(ua, call) == 0)
        return;
    placeCall(ua, core, call);
}

int cu_start_outgoing_ice(sipua_t* ua, call_info_t* call)
{
    if (ci_create_ice_instances(cu_ua_of(ua), call) == 0)
        return 0;
    if (call->neg.nat)
        ci_destroy_ice_instances(&call->neg.nat->ice_ctx);
    return -1;
}

void sipua_internal_call_invite(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    if (call_info_t* call = cu_call_after_stun(ua, event))
        placeCall(ua, core, call);
}
