// Message waiting ("message-summary") of a line, and the rule that decides
// whether a subscription its notifier ended is tried again.
#include "sipua_features.h"

#include "sip_log.h"
#include "sipua_utils.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr int kBodyLines = 4;
constexpr int kBodyLineWidth = 128;

// Removes blanks (spaces, tabs, CR, LF) at both ends, in place.
char* trimBlanks(char* text)
{
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
        ++text;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n'))
        text[--n] = '\0';
    return text;
}

// The rest of `line` after `prefix` (ignoring case), or null.
char* after(char* line, const char* prefix)
{
    const size_t n = strlen(prefix);
    return strncasecmp(line, prefix, n) == 0 ? line + n : nullptr;
}

int restart(void* ua, void* core, int reason, int lid)
{
    if (reason != SIPUA_TIMER_REASON_FIRED)
        return 0;
    auto* agent = static_cast<sipua_t*>(ua);
    if (sipua_line_t* line = sipua_line_get(agent, lid))
        sipua_mwi_start_subscribe(agent, static_cast<eCore_t*>(core), line, -1);
    return 0;
}

// The Subscription-State value of a NOTIFY, or null.
const char* subscriptionState(const core_message_t* msg)
{
    osip_header_t* h = nullptr;
    if (!msg || !msg->sip || osip_message_header_get_byname(msg->sip, "subscription-state", 0, &h) < 0 || !h)
        return nullptr;
    return h->hvalue;
}
} // namespace

int sipua_mwi_start_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires)
{
    if (!ua || !core || !line || !line->cfg || line->status != SIPUA_LINE_STATUS_REGISTERED ||
        !line->cfg->subscribe_MWI)
        return -1;
    const line_cfg* cfg = line->cfg;
    const char* user = cfg->subscribe_MWI_to_VM && cfg->voice_num[0] ? cfg->voice_num : cfg->user_name;
    if (sipua_subscribe_find_by_remote_uri(ua, core, line->lid, SIPUA_SUB_MWI, user))
        return -1;
    char to[512] = {};
    sipua_build_default_to_string(line, user, to, sizeof to);
    if (expires < 0)
        // A configured 0 would make every subscription an unsubscribe.
        expires = cfg->subscribe_MWI_expire > 0 ? cfg->subscribe_MWI_expire : -1;
    core_message_t* request = nullptr;
    if (sipua_build_subscribe(core, line->lid, to, "message-summary", 0, nullptr, &request, expires) != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] MWI build sub fail\n", line->lid);
        return -1;
    }
    osip_message_set_accept(request->sip, "application/simple-message-summary");
    sipua_subscribe_bind(request, SIPUA_SUB_MWI, sipua_subscribe_mwi_response_handle,
                         sipua_subscribe_mwi_notify_handle, sipua_mwi_sub_retry_handle);
    return eCore_subscribe_send_initial_request(core, request, nullptr, SIPUA_SUB_MWI) > 0 ? 0 : -1;
}

void sipua_subscribe_mwi_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    if (!event->response) {
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] MWI sub response is NULL\n", lid);
    } else {
        const int code = core_msg_status(event->response);
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] MWI sub response status_code: %d\n", lid, code);
        if (sipua_subscribe_request_is_unsub(event->request) || code < 400)
            return;
    }
    if (eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event))
        eCore_subscribe_remove(core, sub->s_id);
    if (sipua_subscribe_retry_handle(ua, core, event, nullptr) != 0)
        sipua_subscribe_arm_fail_retry(ua, core, lid, sipua_mwi_sub_retry_cb, nullptr);
}

int sipua_mwi_parse_body(const core_message_t* notify, sipua_mwi_info_t* info)
{
    memset(info, 0, sizeof *info);
    const osip_content_type_t* type = notify && notify->sip ? notify->sip->content_type : nullptr;
    if (!type || !type->subtype) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] MWI NOTIFY content type NULL\n",
                notify ? notify->linedata.lid : -1);
        return -1;
    }
    if (strcasecmp(type->subtype, "simple-message-summary") != 0 &&
        strcasecmp(type->subtype, "simple-messages-summary") != 0 && strcasecmp(type->subtype, "plain") != 0)
        return -1;
    char* body = sipua_message_body_text(notify, nullptr);
    if (!body || !*body) {
        free(body);
        return -1;
    }
    char lines[kBodyLines][kBodyLineWidth] = {};
    const int count = sipua_utils_str_split(body, lines[0], kBodyLines, kBodyLineWidth, "\r\n");
    free(body);
    for (int i = 0; i < count; ++i) {
        char* line = trimBlanks(lines[i]);
        if (char* rest = after(line, "Messages-Waiting:")) {
            if (spc_strcasestr(rest, "yes"))
                info->msg_waiting = 1;
        } else if (char* rest = after(line, "Message-Account:")) {
            snprintf(info->msg_account, sizeof info->msg_account, "%s", trimBlanks(rest));
        } else if (char* rest = after(line, "voice-message:"); rest || (rest = after(line, "Voicemail:"))) {
            sscanf(trimBlanks(rest), "%d/%d (%d/%d)", &info->new_msgs, &info->old_msgs, &info->new_urgent_msgs,
                   &info->old_urgent_msgs);
        }
    }
    if (info->msg_waiting && info->new_msgs <= 0)
        info->new_msgs = 1;
    return 0;
}

void sipua_subscribe_mwi_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const core_message_t* notify = event->request;
    const int lid = event->linedata.lid;
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!notify || !line || !line->cfg)
        return;
    if (sipua_notify_is_terminated(notify)) {
        int retry = 0;
        int retryAfter = 0;
        sipua_notify_terminate_handler(ua, event, &retry, &retryAfter);
        sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] MWI sub retry[%d], retry_after[%d]\n", lid, retry, retryAfter);
        if (retry) {
            if (eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event))
                eCore_subscribe_remove(core, sub->s_id);
            if (retryAfter == 0)
                sipua_mwi_start_subscribe(ua, core, line, -1);
            else
                sipua_timer_create(&line->timers[1], ua, core, SIPUA_TIMER_ONESHOT,
                                   sipua_sub_seconds_to_ms(retryAfter < 0 ? sipua_sub_fail_retry_interval(line) : retryAfter), lid,
                                   -1, nullptr, mwi_re_subscribe_timer_handle);
        }
    }
    const char* state = subscriptionState(notify);
    if (line->cfg->MWI_parse_terminated && state && strncasecmp(state, "terminated", 10) == 0) {
        sipua_report(ua, lid, -1, SIP_MSG_UPDATE_MWI_INFO, nullptr, 0);
        return;
    }
    sipua_mwi_info_t info;
    if (sipua_mwi_parse_body(notify, &info) != 0)
        return;
    sipua_report(ua, lid, -1, SIP_MSG_UPDATE_MWI_INFO, &info, sizeof info);
}

int sipua_mwi_out_dialog_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_subscribe_mwi_notify_handle(ua, core, event);
    return 0;
}

int sipua_mwi_sub_retry_handle(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    // No data travels with the timer: reason 2 has nothing to free.
    return restart(ua, core, reason, wparam);
}

int sipua_mwi_sub_retry_cb(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    return restart(ua, core, reason, wparam);
}

int mwi_re_subscribe_timer_handle(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    return restart(ua, core, reason, wparam);
}

void sipua_notify_terminate_handler(sipua_t* ua, const eCore_event_t* event, int* retry, int* retry_after)
{
    *retry = 0;
    *retry_after = 0;
    const core_message_t* notify = event ? event->request : nullptr;
    const char* state = subscriptionState(notify);
    if (!state || strncasecmp(state, "terminated", 10) != 0)
        return;
    const sipua_line_t* line = sipua_line_get(ua, event->linedata.lid);
    const int reSubInterval = sipua_get_phone_cfg()->terminate_re_sub_interval;
    *retry = 1;
    *retry_after = -1;
    osip_header_t* header = nullptr;
    if (osip_message_header_get_byname(notify->sip, "retry-after", 0, &header) >= 0 && header && header->hvalue &&
        sipua_utils_str_is_integer(header->hvalue)) {
        *retry_after = atoi(header->hvalue);
    } else if (char* value = sipua_get_param_by_name_from_header_value(state, "retry-after")) {
        if (sipua_utils_str_is_integer(value))
            *retry_after = atoi(value);
        free(value);
    }
    if (char* reason = sipua_get_param_by_name_from_header_value(state, "reason")) {
        if (strcasecmp(reason, "deactivated") == 0 || strcasecmp(reason, "timeout") == 0) {
            *retry_after = reSubInterval;
            if (line && line->custom_server == 5)
                *retry = 0;
        } else if (strcasecmp(reason, "probation") == 0) {
            if (*retry_after < 0)
                *retry_after = sipua_sub_fail_retry_interval(line);
        } else if (strcasecmp(reason, "rejected") == 0 || strcasecmp(reason, "noresource") == 0 ||
                   strcasecmp(reason, "invariant") == 0) {
            *retry = 0;
        }
        free(reason);
    }
    if (*retry_after <= 0)
        *retry_after = reSubInterval;
}
