// Shared call appearances: the call-info subscription that mirrors every
// appearance of the shared line, and seizing one appearance with a short
// line-seize subscription before an outgoing call uses it.
#include "sipua_sca.h"

#include "sip_log.h"
#include "sipua_message.h"
#include "sipua_sub.h"
#include "sipua_utils.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr int kDefaultSeizeExpires = 15;
constexpr size_t kCallInfoLimit = 512;

int currentServer(const sipua_line_t* line)
{
    return line->server_idx >= 0 && line->server_idx < 3 ? line->server_idx : 0;
}

bool usable(const sipua_line_t* line)
{
    return line && line->lid >= 0 && line->cfg && line->cfg->enable_share_line == 1 &&
           line->status == SIPUA_LINE_STATUS_REGISTERED;
}

// The value of a Call-Info parameter (quotes removed), or null when absent;
// `present` tells a parameter without value from an absent one.
const char* callInfoParam(osip_call_info_t* info, const char* name, bool* present)
{
    osip_generic_param_t* p = nullptr;
    *present = osip_generic_param_get_byname(&info->gen_params, const_cast<char*>(name), &p) == 0 && p;
    return *present ? p->gvalue : nullptr;
}

// A quoted-string's content with its escapes resolved; other text as it is.
std::string unquoted(const char* text)
{
    std::string s = text ? text : "";
    if (s.size() < 2 || s.front() != '"' || s.back() != '"')
        return s;
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == '\\' && i + 2 < s.size())
            ++i;
        out += s[i];
    }
    return out;
}

void copyField(char* out, size_t size, const char* text)
{
    snprintf(out, size, "%s", text ? text : "");
}

// Fills the remote party of an appearance from an appearance-uri value.
void readAppearanceUri(const char* value, sca_remote_user_t* user)
{
    osip_from_t* from = nullptr;
    if (osip_from_init(&from) != 0)
        return;
    const std::string text = unquoted(value);
    if (osip_from_parse(from, text.c_str()) == 0) {
        copyField(user->display_name, sizeof user->display_name, unquoted(from->displayname).c_str());
        if (from->url) {
            copyField(user->user_name, sizeof user->user_name, from->url->username);
            copyField(user->server_name, sizeof user->server_name, from->url->host);
        }
    }
    osip_from_free(from);
}

const char* subscriptionState(const core_message_t* msg)
{
    osip_header_t* h = nullptr;
    if (!msg || !msg->sip || osip_message_header_get_byname(msg->sip, "subscription-state", 0, &h) < 0 || !h)
        return nullptr;
    return h->hvalue;
}

bool stateEnds(const char* state)
{
    return state && *state && (strcasecmp(state, "terminated") == 0 || strcasestr(state, "expires=0"));
}

// The line's seize subscription of an appearance that still stands.
eCore_subscribe_t* seizeOf(eCore_t* core, int lid, int index)
{
    for (eCore_subscribe_t* sub = eCore_subscribes(core); sub; sub = sub->next)
        if (sub->linedata.lid == lid && sub->msgtype == SIPUA_SUB_SCA_LINE_SEIZE && sub->appearance_index == index &&
            sub->s_ss_status != 3 && !sub->deactive_by_ua)
            return sub;
    return nullptr;
}

// The Call-Info header naming an appearance at the line's current server.
bool seizeHeader(const sipua_line_t* line, int index, char* out, size_t size)
{
    const int n = snprintf(out, size, "<sip:%s>;appearance-index=%d", line->cfg->server[currentServer(line)].server,
                           index);
    return n > 0 && size_t(n) < size;
}

void reportSeize(sipua_t* ua, int lid, int index, int32_t result)
{
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] SCA seize line result: %d\n", lid, result);
    sipua_report(ua, lid, index, SIP_SUB_UPDATE_BROADSOFT_SCA_SEIZE_RESULT, &result, int(sizeof result));
}

int resubscribe(void* ua, void* core, int reason, int lid)
{
    auto* agent = static_cast<sipua_t*>(ua);
    if (reason == SIPUA_TIMER_REASON_FIRED)
        if (sipua_line_t* line = sipua_line_get(agent, lid))
            sipua_sca_send_subscribe_for_call_info(agent, static_cast<eCore_t*>(core), line, -1, nullptr);
    return 0;
}
} // namespace

int sipua_sca_status_to_enum(const char* text)
{
    static const struct
    {
        const char* word;
        int state;
    } table[] = {{"idle", SIPUA_SCA_IDLE},
                 {"seized", SIPUA_SCA_SEIZED},
                 {"progressing", SIPUA_SCA_PROGRESSING},
                 {"alerting", SIPUA_SCA_ALERTING},
                 {"active", SIPUA_SCA_ACTIVE},
                 {"held", SIPUA_SCA_HELD},
                 {"held-private", SIPUA_SCA_HELD_PRIVATE},
                 {"bridge-active", SIPUA_SCA_BRIDGE_ACTIVE},
                 {"bridge-held", SIPUA_SCA_BRIDGE_HELD}};
    if (text && *text)
        for (const auto& row : table)
            if (strcasecmp(text, row.word) == 0)
                return row.state;
    return SIPUA_SCA_UNKNOWN;
}

// ---------------------------------------------------------------- call-info

int sipua_sca_send_subscribe_for_call_info(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires,
                                           eCore_subscribe_t** out)
{
    if (out)
        *out = nullptr;
    if (!ua || !core || !usable(line))
        return -1;
    const line_cfg* cfg = line->cfg;
    if (sipua_subscribe_find_by_remote_uri(ua, core, line->lid, SIPUA_SUB_SCA_CALL_INFO, cfg->user_name))
        return -1;
    if (expires <= 0)
        expires = cfg->subscribe_period > 0 ? cfg->subscribe_period : 1800;
    char to[512] = {};
    sipua_build_default_to_string(line, cfg->user_name, to, sizeof to);
    core_message_t* request = nullptr;
    if (sipua_build_subscribe(core, line->lid, to, "call-info", 0, nullptr, &request, expires) != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] SCA call info build sub fail\n", line->lid);
        return -1;
    }
    sipua_subscribe_bind(request, SIPUA_SUB_SCA_CALL_INFO, sipua_sca_call_info_subscribe_response_handle,
                         sipua_sca_call_info_subscribe_notify_handle, sipua_sca_sub_retry_handle);
    eCore_subscribe_t* sub = nullptr;
    if (eCore_subscribe_send_initial_request(core, request, &sub, SIPUA_SUB_SCA_CALL_INFO) <= 0 || !sub) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] SCA call info send initial request fail\n", line->lid);
        return -1;
    }
    sub->callback = sipua_sca_action_before_js_release;
    if (out)
        *out = sub;
    return 0;
}

int sipua_sca_send_unsubscribe_for_call_info(sipua_t* ua, eCore_t* core, sipua_line_t* line)
{
    if (!ua || !core || !line || !line->cfg)
        return -1;
    eCore_subscribe_t* sub =
        sipua_subscribe_find_by_remote_uri(ua, core, line->lid, SIPUA_SUB_SCA_CALL_INFO, line->cfg->user_name);
    if (!sub) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] SCA (unsub) find call info js fail\n", line->lid);
        return -1;
    }
    const int did = sub->s_dialogs ? sub->s_dialogs->d_id : 0;
    core_message_t* request = nullptr;
    if (did <= 0 || sipua_build_subscribe(core, line->lid, nullptr, "call-info", did, nullptr, &request, 0) != 0) {
        eCore_subscribe_remove(core, sub->s_id);
        return -1;
    }
    sub->deactive_by_ua = 1;
    return eCore_subscribe_send_refresh_request(core, did, request);
}

void sipua_sca_call_info_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    const int code = event->response ? core_msg_status(event->response) : 0;
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] SCA call info sub response status_code: %d\n", lid, code);
    if (sipua_subscribe_request_is_unsub(event->request))
        return;
    if (event->response && code < 400)
        return;
    if (eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event))
        eCore_subscribe_remove(core, sub->s_id);
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (code == 481) {
        sipua_sca_send_subscribe_for_call_info(ua, core, line, -1, nullptr);
        return;
    }
    if (sipua_subscribe_retry_handle(ua, core, event, nullptr) != 0)
        sipua_subscribe_arm_fail_retry(ua, core, lid, sipua_sca_call_info_sub_retry_cb, nullptr);
}

void sipua_sca_call_info_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!event->request || !event->request->sip) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] SCA call info NOTIFY is NULL\n", lid);
        return;
    }
    if (!line)
        return;
    if (event->ss_status == 3 || stateEnds(subscriptionState(event->request))) {
        if (eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event))
            eCore_subscribe_remove(core, sub->s_id);
        sipua_sca_send_subscribe_for_call_info(ua, core, line, -1, nullptr);
        return;
    }
    size_t n = 0;
    osip_call_info_t* info = nullptr;
    for (int pos = 0; osip_message_get_call_info(event->request->sip, pos, &info) >= 0 && info; ++pos) {
        bool hasIndex = false;
        bool hasState = false;
        bool hasUri = false;
        const char* index = callInfoParam(info, "appearance-index", &hasIndex);
        const char* state = callInfoParam(info, "appearance-state", &hasState);
        const char* uri = callInfoParam(info, "appearance-uri", &hasUri);
        if (!hasIndex || !hasState || (index && strcmp(index, "*") == 0))
            continue;
        if (n >= line->sca_list.size())
            line->sca_list.push_back({});
        sca_status_t& record = line->sca_list[n];
        memset(&record, 0, sizeof record);
        record.appearance_index = index ? atoi(index) : 0;
        record.appearance_state = sipua_sca_status_to_enum(state);
        if (hasUri && uri)
            readAppearanceUri(uri, &record.remote_user);
        ++n;
    }
    line->sca_list.resize(n);
    sipua_sca_send_line_status_to_ui(ua, line);
}

void sipua_sca_action_before_js_release(eCore_t* core, eCore_subscribe_t* sub)
{
    sipua_t* ua = core ? static_cast<sipua_t*>(core->ua_ctx) : nullptr;
    if (sipua_line_t* line = sub ? sipua_line_get(ua, sub->linedata.lid) : nullptr)
        line->sca_list.clear();
}

int sipua_sca_sub_retry_handle(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    // No data travels with the retry: the destroy reason has nothing to free.
    return resubscribe(ua, core, reason, wparam);
}

int sipua_sca_call_info_sub_retry_cb(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    return resubscribe(ua, core, reason, wparam);
}

int sipua_sca_send_line_status_to_ui(sipua_t* ua, const sipua_line_t* line)
{
    if (!ua || !line)
        return -1;
    for (const sca_status_t& r : line->sca_list)
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] SCA seize appearance_index: %d, appearance_status: %d\n", line->lid,
                r.appearance_index, r.appearance_state);
    const int count = int(line->sca_list.size());
    sipua_report(ua, line->lid, count, SIP_SUB_UPDATE_BROADSOFT_SCA_STATUS, count ? line->sca_list.data() : nullptr,
                 count * int(sizeof(sca_status_t)));
    return 0;
}

// ---------------------------------------------------------------- seizing

int sipua_sca_send_subscribe_for_seize_line(sipua_t* ua, eCore_t* core, int lid, int expires, int index,
                                            eCore_subscribe_t** out)
{
    if (out)
        *out = nullptr;
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] SCA seize line appearance_index: %d\n", lid, index);
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!core || index <= 0 || !usable(line))
        return -1;
    if (seizeOf(core, lid, index))
        return -1;
    if (expires <= 0)
        expires = line->cfg->line_seize_expires > 0 ? line->cfg->line_seize_expires : kDefaultSeizeExpires;
    char header[kCallInfoLimit];
    if (!seizeHeader(line, index, header, sizeof header))
        return -1;
    char to[512] = {};
    sipua_build_default_to_string(line, line->cfg->user_name, to, sizeof to);
    core_message_t* request = nullptr;
    if (sipua_build_subscribe(core, lid, to, "line-seize", 0, nullptr, &request, expires) != 0)
        return -1;
    osip_message_set_call_info(request->sip, header);
    sipua_subscribe_bind(request, SIPUA_SUB_SCA_LINE_SEIZE, sipua_sca_seize_line_subscribe_response_handle,
                         sipua_sca_seize_line_subscribe_notify_handle, nullptr);
    eCore_subscribe_t* sub = nullptr;
    if (eCore_subscribe_send_initial_request(core, request, &sub, SIPUA_SUB_SCA_LINE_SEIZE) <= 0 || !sub)
        return -1;
    sub->appearance_index = index;
    if (out)
        *out = sub;
    return 0;
}

int sipua_sca_send_unsubscribe_for_seize_line(sipua_t* ua, eCore_t* core, int lid, int index)
{
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] SCA seize line release: %d\n", lid, index);
    const sipua_line_t* line = sipua_line_get(ua, lid);
    if (!core || !line || !line->cfg || index <= 0)
        return -1;
    eCore_subscribe_t* sub = seizeOf(core, lid, index);
    if (!sub) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] js no exist\n", lid);
        return -1;
    }
    const int did = sub->s_dialogs ? sub->s_dialogs->d_id : 0;
    if (did <= 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] js's dialog is NULL\n", lid);
        eCore_subscribe_remove(core, sub->s_id);
        return -1;
    }
    char header[kCallInfoLimit];
    core_message_t* request = nullptr;
    if (!seizeHeader(line, index, header, sizeof header) ||
        sipua_build_subscribe(core, lid, nullptr, "line-seize", did, nullptr, &request, 0) != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Build unseize line fail\n", lid);
        return -1;
    }
    osip_message_set_call_info(request->sip, header);
    sub->deactive_by_ua = 1;
    const int rc = eCore_subscribe_send_refresh_request(core, did, request);
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Send refresh request ret(%d)\n", lid, rc);
    return rc;
}

void sipua_sca_seize_line_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    const int code = event->response ? core_msg_status(event->response) : 0;
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] SCA seize line response status_code: %d\n", lid, code);
    if (event->response && (code < 300 || code == 401 || code == 407 || code == 423))
        return;
    eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event);
    if (code == 481) {
        if (sub)
            eCore_subscribe_remove(core, sub->s_id);
        return;
    }
    reportSeize(ua, lid, sub ? sub->appearance_index : 0, 0);
}

void sipua_sca_seize_line_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    if (!event->request || !event->request->sip || stateEnds(subscriptionState(event->request)))
        return;
    int index = 0;
    osip_call_info_t* info = nullptr;
    for (int pos = 0; index <= 0 && osip_message_get_call_info(event->request->sip, pos, &info) >= 0 && info; ++pos) {
        bool present = false;
        const char* value = callInfoParam(info, "appearance-index", &present);
        if (value)
            index = atoi(value);
    }
    if (index <= 0)
        if (const eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event))
            index = sub->appearance_index;
    if (index > 0)
        reportSeize(ua, lid, index, 1);
}

// ---------------------------------------------------------------- requests of the service

void sipua_a2s_msg_sca_seize_line(sipua_t* ua, eCore_t* core, sipua_api_event_t* request)
{
    if (request)
        sipua_sca_send_subscribe_for_seize_line(ua, core, request->lid, -1, request->cid, nullptr);
}

void sipua_a2s_msg_sca_unseize_line(sipua_t* ua, eCore_t* core, sipua_api_event_t* request)
{
    if (request)
        sipua_sca_send_unsubscribe_for_seize_line(ua, core, request->lid, request->cid);
}

void sipua_a2s_msg_sca_query(sipua_t* ua, eCore_t*, sipua_api_event_t* request)
{
    if (request)
        sipua_sca_send_line_status_to_ui(ua, sipua_line_get(ua, request->lid));
}
