// Outgoing subscriptions of the line features: the SUBSCRIBE builder, the
// routing of the core's subscription events to each feature's handlers, the
// failure and Retry-After rules every feature shares, and the start, restart
// and end of a line's subscriptions.
#include "sipua_sub.h"

#include "sip_log.h"
#include "sipua_blf.h"
#include "sipua_features.h"
#include "sipua_insub.h"
#include "sipua_sca.h"
#include "sipua_selvar.h"
#include "sipua_utils.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr size_t kUriText = 512;

sipua_t* agentOf(eCore_t* core)
{
    return core ? static_cast<sipua_t*>(core->ua_ctx) : nullptr;
}

int lidOf(const eCore_event_t* event)
{
    return event ? event->linedata.lid : -1;
}

bool sameText(const char* a, const char* b)
{
    return a && b && *a && *b && strcasecmp(a, b) == 0;
}

// Unlinks and frees every subscription of the line that `drop` selects; the
// next record is taken before a removal so a freed one is never touched.
template <class Drop>
void removeWhere(eCore_t* core, Drop drop)
{
    for (eCore_subscribe_t* sub = eCore_subscribes(core); sub;) {
        eCore_subscribe_t* next = sub->next;
        if (drop(sub))
            eCore_subscribe_remove(core, sub->s_id);
        sub = next;
    }
}
} // namespace

// ---------------------------------------------------------------- building

int sipua_build_subscribe(eCore_t* core, int lid, const char* to, const char* event, int did, const char* body,
                          core_message_t** out, int expires)
{
    if (out)
        *out = nullptr;
    sipua_line_t* line = sipua_line_get(agentOf(core), lid);
    if (!out || !line || !line->cfg || !event || !*event) {
        sip_log(SIP_LOG_SUB, SIP_LOG_ERROR, "[%03d] build sub fail!\n", lid);
        return -1;
    }
    char from[kUriText] = {};
    sipua_build_default_from_string(line, from, sizeof from);
    const char* target = to && *to ? to : from;
    // URI parameters must not be read as header parameters of To.
    char wrapped[kUriText];
    if (target[0] != '<' && strchr(target, ';')) {
        const int n = snprintf(wrapped, sizeof wrapped, "<%s>", target);
        if (n < 0 || size_t(n) >= sizeof wrapped) {
            sip_log(SIP_LOG_SUB, SIP_LOG_ERROR, "[%03d] build sub fail!\n", lid);
            return -1;
        }
        target = wrapped;
    }
    linedata_t ld;
    sipua_line_fill_linedata(line, &ld);
    if (expires == -1)
        expires = 3600;
    if (line->server_type == 1 && expires != 0)
        expires = -1; // no Expires header at all
    core_message_t* msg = nullptr;
    int rc;
    if (did > 0) {
        rc = eCore_subscribe_build_refresh_request(core, did, &msg, expires);
        if (rc == 0)
            osip_message_replace_header(msg->sip, "Event", event);
    } else {
        rc = eCore_subscribe_build_initial_request(core, &msg, target, from, nullptr, event, expires, &ld);
    }
    if (rc != 0 || !msg) {
        core_message_free(msg);
        sip_log(SIP_LOG_SUB, SIP_LOG_ERROR, "[%03d] build sub fail!\n", lid);
        return -1;
    }
    sipua_message_set_preferred_id(agentOf(core), core, lid, msg, nullptr);
    if (body && *body)
        osip_message_set_body(msg->sip, body, strlen(body));
    *out = msg;
    return 0;
}

void sipua_subscribe_bind(core_message_t* request, int msgtype, sipua_ecore_handler_t on_response,
                          sipua_ecore_handler_t on_notify, sipua_timer_cb on_retry)
{
    if (!request)
        return;
    request->msgtype = msgtype;
    request->on_response = reinterpret_cast<void*>(on_response);
    request->on_response_ex = reinterpret_cast<void*>(on_notify);
    request->on_retry = reinterpret_cast<void*>(on_retry);
}

int sipua_get_sub_msgdata(eCore_t* core, int did, sipua_sub_msgdata_t* out)
{
    if (!core || !out || did <= 0)
        return -2;
    eCore_subscribe_t* sub = nullptr;
    eCore_dialog_t* dialog = nullptr;
    if (_eCore_subscribe_dialog_find(core, did, &sub, &dialog) != 0 || !sub) {
        sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] No subscribe here? did=%d\n", did);
        return -6;
    }
    const core_message_t* request = sub->s_out_tr ? sub->s_out_tr->orig_request : nullptr;
    if (request) {
        out->msgtype = request->msgtype;
        out->on_response = request->on_response;
        out->on_response_ex = request->on_response_ex;
        out->on_retry = request->on_retry;
    }
    return 0;
}

// ---------------------------------------------------------------- helpers

eCore_subscribe_t* sipua_subscribe_of_event(eCore_t* core, const eCore_event_t* event)
{
    if (!core || !event || event->sid <= 0)
        return nullptr;
    for (eCore_subscribe_t* sub = eCore_subscribes(core); sub; sub = sub->next)
        if (sub->s_id == event->sid)
            return sub;
    return nullptr;
}

int sipua_subscribe_request_is_unsub(const core_message_t* request)
{
    osip_header_t* exp = nullptr;
    if (!request || !request->sip || osip_message_get_expires(request->sip, 0, &exp) < 0 || !exp || !exp->hvalue)
        return 0;
    return strcmp(exp->hvalue, "0") == 0 ? 1 : 0;
}

char* sipua_message_body_text(const core_message_t* message, size_t* length)
{
    if (length)
        *length = 0;
    osip_body_t* body = nullptr;
    if (!message || !message->sip || osip_message_get_body(message->sip, 0, &body) < 0 || !body || !body->body ||
        body->length == 0)
        return nullptr;
    char* text = static_cast<char*>(malloc(body->length + 1));
    if (!text)
        return nullptr;
    memcpy(text, body->body, body->length);
    text[body->length] = '\0';
    if (length)
        *length = body->length;
    return text;
}

int sipua_notify_is_terminated(const core_message_t* message)
{
    osip_header_t* state = nullptr;
    if (!message || !message->sip ||
        osip_message_header_get_byname(message->sip, "subscription-state", 0, &state) < 0 || !state ||
        !state->hvalue)
        return 0;
    return strncasecmp(state->hvalue, "terminated", 10) == 0 ? 1 : 0;
}

int sipua_sub_seconds_to_ms(long seconds)
{
    if (seconds <= 0)
        return 0;
    return seconds > INT_MAX / 1000 ? INT_MAX / 1000 * 1000 : int(seconds) * 1000;
}

int sipua_subscribe_failure_delay(const sipua_line_t* line, const eCore_event_t* event, long* delay)
{
    *delay = sipua_sub_fail_retry_interval(line);
    if (!event->response)
        return 1;
    switch (core_msg_status(event->response)) {
    case 100:
    case 200:
    case 202:
    case 401:
    case 407:
    case 423:
        return 0;
    default:
        break;
    }
    osip_header_t* h = nullptr;
    if (osip_message_header_get_byname(event->response->sip, "retry-after", 0, &h) >= 0 && h && h->hvalue &&
        sipua_utils_str_is_integer(h->hvalue))
        *delay = strtol(h->hvalue, nullptr, 10);
    return 1;
}

int sipua_sub_fail_retry_interval(const sipua_line_t* line)
{
    return line && line->cfg && line->cfg->sub_fail_retry_interval > 0 ? line->cfg->sub_fail_retry_interval : 30;
}

int sipua_subscribe_arm_retry(sipua_t* ua, eCore_t* core, sipua_line_t* line, long seconds, sipua_timer_cb handler,
                              void* arg)
{
    if (!line || !handler)
        return -1;
    return sipua_timer_create(&line->timers[1], ua, core, SIPUA_TIMER_ONESHOT, sipua_sub_seconds_to_ms(seconds),
                              line->lid, -1, arg, handler);
}

int sipua_subscribe_arm_fail_retry(sipua_t* ua, eCore_t* core, int lid, sipua_timer_cb handler, void* arg)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    return sipua_subscribe_arm_retry(ua, core, line, sipua_sub_fail_retry_interval(line), handler, arg);
}

void sipua_subscribe_retry_failed(sipua_t* ua, eCore_t* core, eCore_event_t* event, const char* feature,
                                  sipua_timer_cb handler)
{
    sipua_line_t* line = sipua_line_get(ua, event->linedata.lid);
    long delay = 0;
    if (!line || !sipua_subscribe_failure_delay(line, event, &delay))
        return;
    if (!event->response) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] %s: subscribe no response...\n", line->lid, feature);
    } else {
        if (eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event))
            eCore_subscribe_remove(core, sub->s_id);
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] %s: subscribe fail, retry after %ld\n", line->lid, feature,
                delay);
    }
    sipua_subscribe_arm_retry(ua, core, line, delay, handler, nullptr);
}

int sipua_notify_retry_when_terminated(sipua_t* ua, eCore_t* core, eCore_event_t* event, sipua_timer_cb handler)
{
    if (!event->request || !sipua_notify_is_terminated(event->request))
        return 0;
    int retry = 0;
    int retryAfter = 0;
    sipua_notify_terminate_handler(ua, event, &retry, &retryAfter);
    sipua_line_t* line = sipua_line_get(ua, event->linedata.lid);
    if (retry && line)
        sipua_subscribe_arm_retry(ua, core, line, retryAfter < 0 ? sipua_sub_fail_retry_interval(line) : retryAfter,
                                  handler, nullptr);
    return 1;
}

int sipua_build_own_subscribe(eCore_t* core, const sipua_line_t* line, const char* user, const char* event,
                              int expires, core_message_t** out)
{
    char from[kUriText] = {};
    char to[kUriText] = {};
    sipua_build_default_from_string(line, from, sizeof from);
    sipua_build_default_to_string(line, user, to, sizeof to);
    linedata_t ld;
    sipua_line_fill_linedata(line, &ld);
    *out = nullptr;
    return eCore_subscribe_build_initial_request(core, out, to, from, nullptr, event, expires, &ld) == 0 && *out ? 0
                                                                                                              : -1;
}

// ---------------------------------------------------------------- events

void sipua_e2s_msg_NULL_function(sipua_t*, eCore_t*, eCore_event_t*) {}

void sipua_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (!event || !event->request || event->sid <= 0)
        return;
    const int lid = lidOf(event);
    const int kind = event->request->msgtype;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] response receive sub_type=%d", lid, kind);
    eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event);
    if (!sub) {
        sip_log(SIP_LOG_SUB, SIP_LOG_ERROR, "[%03d] Can't find js by sid(%d)\n", lid, event->sid);
        return;
    }
    const phone_cfg* phone = sipua_get_phone_cfg();
    bool callFeature = true;
    if (event->response) {
        const int code = core_msg_status(event->response);
        switch (code) {
        case 401:
        case 407:
            if (sub->s_retry < 4)
                return; // the core resends with credentials
            break;
        case 423:
            return; // the core resends with the server's Min-Expires
        case 500:
        case 503:
            if ((code == 503 && phone->switch_server_on_503) || (code == 500 && phone->switch_server_on_500)) {
                eCore_subscribe_t* owner = nullptr;
                eCore_dialog_t* dialog = nullptr;
                _eCore_subscribe_dialog_find(core, event->did > 0 ? event->did : event->sid, &owner, &dialog);
                core_transaction_t* last = owner ? _eCore_find_last_out_subscribe(owner, dialog) : nullptr;
                if (last && osip_list_size(&last->dest_list) >= 2) {
                    last->send_failed = 1;
                    _eCore_subscribe_send_request_with_credential(core, owner, dialog, last);
                    return;
                }
            }
            break;
        case 403:
        case 489:
            if (code == 489 || !phone->resubscribe_with_403_response)
                callFeature = kind == SIPUA_SUB_SCA_LINE_SEIZE || kind == SIPUA_SUB_ACD || kind == SIPUA_SUB_HOTELING;
            break;
        case 301:
            if (event->linedata.server_type == 1) {
                sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Subscribe recived 3xx do reload account\n", lid);
                sipua_report(ua, lid, 0, SIP_CMD_RELOAD_ACCOUNT, nullptr, 0);
                callFeature = false;
            }
            break;
        default:
            break;
        }
    }
    if (callFeature && event->request->on_response)
        reinterpret_cast<sipua_ecore_handler_t>(event->request->on_response)(ua, core, event);
    // The feature may have removed the subscription.
    sub = sipua_subscribe_of_event(core, event);
    if (!sub)
        return;
    const int code = event->response ? core_msg_status(event->response) : 0;
    if (!sipua_subscribe_request_is_unsub(event->request) && event->response && code < 400) {
        if (sub->s_ss_status == 3) {
            sub->remove_dead_time = eCore_now_s(core) + 5;
            sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] set js:%d remove dead time:%ld\n", lid, sub->s_id,
                    sub->remove_dead_time);
        }
        return;
    }
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] sipua remove js:%d, js_status:%d\n", lid, sub->s_id,
            sub->s_ss_status);
    eCore_subscribe_remove(core, sub->s_id);
}

void sipua_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (!event || !event->request)
        return;
    sipua_sub_msgdata_t binding;
    if (sipua_get_sub_msgdata(core, event->sid, &binding) != 0)
        return;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] notify receive sub_type=%d", lidOf(event), binding.msgtype);
    if (binding.on_response_ex)
        reinterpret_cast<sipua_ecore_handler_t>(binding.on_response_ex)(ua, core, event);
    // Only the NOTIFY that terminates ends the subscription: the core may
    // already have marked it terminated by a later NOTIFY whose event is still
    // queued, and that one must still find it.
    eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event);
    if (sub && sub->s_ss_status == 3 && (event->ss_status == 3 || sipua_notify_is_terminated(event->request)))
        eCore_subscribe_remove(core, sub->s_id);
}

int sipua_subscribe_retry_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event, void* arg)
{
    if (!event || !event->request || !event->response || !event->request->on_retry)
        return -1;
    osip_header_t* header = nullptr;
    if (osip_message_header_get_byname(event->response->sip, "retry-after", 0, &header) < 0 || !header ||
        !header->hvalue)
        return -1;
    // A value that is not a positive number of seconds, or whose milliseconds
    // do not fit the timer, arms nothing.
    char* end = nullptr;
    const long seconds = strtol(header->hvalue, &end, 10);
    if (end == header->hvalue || seconds <= 0 || seconds > INT_MAX / 1000)
        return -1;
    const int lid = lidOf(event);
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line)
        return -1;
    const int id = sipua_timer_create(&line->timers[0], ua, core, SIPUA_TIMER_ONESHOT, int(seconds) * 1000, lid, -1, arg,
                                      reinterpret_cast<sipua_timer_cb>(event->request->on_retry));
    if (id < 0)
        return -1;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] sub_type:%d resubscribe after %dS\n", lid, event->request->msgtype,
            int(seconds));
    return 0;
}

std::string sipua_uri_text(const osip_uri_t* uri)
{
    char* text = nullptr;
    if (!uri || osip_uri_to_str(uri, &text) != 0 || !text)
        return "";
    std::string out = text;
    osip_free(text);
    return out;
}

// ---------------------------------------------------------------- ending

void sipua_do_unsub(eCore_t* core, eCore_subscribe_t* sub)
{
    if (!core || !sub)
        return;
    eCore_dialog_t* dialog = sub->s_dialogs;
    core_transaction_t* last = dialog && dialog->d_id > 0 ? _eCore_find_last_out_subscribe(sub, dialog) : nullptr;
    if (last && _eCore_subscribe_automatic_refresh(core, sub, dialog, last, 0) == 0)
        return;
    eCore_subscribe_remove(core, sub->s_id);
}

void sipua_line_subscribe_remove(eCore_t* core, int lid)
{
    if (!core)
        return;
    removeWhere(core, [lid](eCore_subscribe_t* sub) { return sub->linedata.lid == lid; });
}

// ---------------------------------------------------------------- a line as a whole

int sipua_subscribe_timer_check(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    if (reason == SIPUA_TIMER_REASON_FIRED)
        sipua_dsskey_action_on_line_register(static_cast<sipua_t*>(ua), static_cast<eCore_t*>(core), wparam);
    return 0;
}

void sipua_do_line_subscribe(sipua_t* ua, eCore_t* core, int lid)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line || !line->cfg)
        return;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Sipua do line sub called\n", lid);
    if (line->server_type == 13) {
        sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Server allow events flag=%d\n", lid,
                line->server_allow_events_flag);
        if (line->server_allow_events_flag & 1)
            sipua_selvar_control_start_subscribe(ua, core, line, -1);
        else
            sipua_subscirbe_nat_traversal_info(ua, core, line);
    }
    sipua_mwi_start_subscribe(ua, core, line, -1);
    sipua_register_start_subscribe(ua, core, lid);
    sipua_dsskey_action_on_line_register(ua, core, lid);
    sipua_blf_list_start_subscribe(ua, core, lid, -1);
    sipua_sca_send_subscribe_for_call_info(ua, core, line, -1, nullptr);
    sipua_feature_key_sync_send_subscribe(ua, core, line, -1);
    sipua_hoteling_start_subscribe(ua, core, line, -1);
    sipua_gcs_start_subscribe(ua, core, line);
    sipua_bsft_callpark_send_subscribe(ua, core, line, -1);
    sipua_fortinet_dnd_start_subscribe(ua, core, line, -1);
    sipua_address_book_start_subscribe(ua, core, line);
    sipua_device_list_start_subscribe(ua, core, line, -1);
    if (line->cfg->blf_sub_check) {
        if (line->subscribe_check_timer_id > 0)
            sipua_timer_destory(&line->timers[0], line->subscribe_check_timer_id);
        line->subscribe_check_timer_id = sipua_timer_create(&line->timers[0], ua, core, SIPUA_TIMER_PERIODIC, 120000,
                                                            lid, 0, nullptr, sipua_subscribe_timer_check);
    }
}

void sipua_do_line_resubscribe(sipua_t* ua, eCore_t* core, int lid)
{
    removeWhere(core, [lid](eCore_subscribe_t* sub) {
        return sub->linedata.lid == lid && sub->msgtype != SIPUA_SUB_DRAFT_BLA && sub->msgtype != SIPUA_SUB_ACD;
    });
    sipua_do_line_subscribe(ua, core, lid);
}

void sipua_do_line_unsubscribe(sipua_t* ua, eCore_t* core, eCore_event_t* event, int lid)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line || !core)
        return;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Sipua do line unsub called\n", lid);
    sipua_timer_container_exit(&line->timers[1]);
    sipua_timer_container_init(&line->timers[1]);
    sipua_blf_task_del_all(ua, lid);
    sipua_in_blf_notify_all_deactivate(ua, core, lid);
    sipua_blf_list_stop_subscribe(ua, core, lid);
    const int server = event ? event->linedata.server_idx : -1;
    const bool broken = event && line->server_type == 1 &&
                        ((server >= 0 && server < 3 && line->server_info[server].status == 3) ||
                         event->reason_code == -1);
    if (broken) {
        sipua_line_subscribe_remove(core, lid);
    } else {
        for (eCore_subscribe_t* sub = eCore_subscribes(core); sub;) {
            eCore_subscribe_t* next = sub->next;
            if (sub->linedata.lid == lid && !sub->deactive_by_ua && sub->s_ss_status != 3)
                sipua_do_unsub(core, sub);
            sub = next;
        }
    }
    if (line->subscribe_check_timer_id > 0)
        sipua_timer_destory(&line->timers[0], line->subscribe_check_timer_id);
    line->subscribe_check_timer_id = 0;
}

// ---------------------------------------------------------------- look-ups

namespace
{
// The URI the line would subscribe to for `text`, parsed (null when it cannot
// be built or parsed); the caller frees it.
osip_uri_t* watchedUri(const sipua_line_t* line, const char* text)
{
    char value[kUriText] = {};
    if (sipua_build_to_string(line, text, value, sizeof value, 0) != 0)
        return nullptr;
    char* start = value;
    const size_t n = strlen(start);
    if (n >= 2 && start[0] == '<' && start[n - 1] == '>') {
        start[n - 1] = '\0';
        ++start;
    }
    osip_uri_t* uri = nullptr;
    if (osip_uri_init(&uri) != 0)
        return nullptr;
    if (osip_uri_parse(uri, start) != 0)
    {
        osip_uri_free(uri);
        return nullptr;
    }
    return uri;
}
} // namespace

int sipua_is_same_subscribe(const sipua_line_t* line, const osip_uri_t* to_uri, const char* text)
{
    if (!line || !to_uri || !text)
        return 0;
    osip_uri_t* uri = watchedUri(line, text);
    if (!uri)
        return 0;
    const int same = sameText(uri->username, to_uri->username) && sameText(uri->host, to_uri->host) ? 1 : 0;
    osip_uri_free(uri);
    return same;
}

eCore_subscribe_t* sipua_subscribe_find_by_remote_uri(sipua_t* ua, eCore_t* core, int lid, int msgtype,
                                                      const char* text)
{
    const sipua_line_t* line = sipua_line_get(ua, lid);
    if (!core || !line || !text)
        return nullptr;
    osip_uri_t* uri = watchedUri(line, text);
    if (!uri)
        return nullptr;
    // The subscriptions watching that user and host come from the instance's
    // address file; the last linked of them is the first of its list.
    const eCore_subscribe_uri_file_t::holders_t* holders =
        core->j_subscribe_uris.find(eCore_subscribe_uri_file_t::key_of(uri->username, uri->host));
    osip_uri_free(uri);
    if (!holders)
        return nullptr;
    for (auto it = holders->rbegin(); it != holders->rend(); ++it)
    {
        eCore_subscribe_t* sub = *it;
        if (sub->s_ss_status != 3 && sub->linedata.lid == lid && sub->msgtype == msgtype &&
            !sub->deactive_by_ua)
            return sub;
    }
    return nullptr;
}

namespace
{
bool holdsKey(const eCore_subscribe_t* sub, int key)
{
    core_list_t* list = const_cast<core_list_t*>(&sub->dsskey_list);
    for (int i = 0; i < osip_list_size(list); ++i)
        if (*static_cast<int*>(osip_list_get(list, i)) == key)
            return true;
    return false;
}
} // namespace

eCore_subscribe_t* sipua_subscribe_find_js_by_dsskey(eCore_t* core, int lid, int msgtype, int key_id)
{
    if (!core || lid < 0 || key_id < 0)
        return nullptr;
    auto matches = [&](const eCore_subscribe_t* sub) {
        return sub->s_ss_status != 3 && sub->msgtype == msgtype && sub->linedata.lid == lid;
    };
    // The subscriptions holding the key come from the instance's key file;
    // when several match, the first of the instance's list is the one.
    const eCore_subscribe_key_file_t::holders_t* holders = core->j_subscribe_keys.find(key_id);
    if (!holders)
        return nullptr;
    eCore_subscribe_t* found = nullptr;
    for (eCore_subscribe_t* sub : *holders) {
        if (!matches(sub))
            continue;
        if (found) {
            for (sub = eCore_subscribes(core); sub; sub = sub->next)
                if (matches(sub) && holdsKey(sub, key_id))
                    return sub;
        }
        found = sub;
    }
    return found;
}

void sipua_subscribe_add_dsskey_id(eCore_subscribe_t* sub, int key_id)
{
    if (!sub || holdsKey(sub, key_id))
        return;
    // The core frees the entries with free().
    int* entry = static_cast<int*>(malloc(sizeof(int)));
    if (!entry)
        return;
    *entry = key_id;
    osip_list_add(&sub->dsskey_list, entry, -1);
    eCore_subscribe_file_key(sub, key_id);
}

void sipua_subscribe_remove_dsskey_id(eCore_subscribe_t* sub, int key_id)
{
    if (!sub)
        return;
    for (int i = 0; i < osip_list_size(&sub->dsskey_list);) {
        int* entry = static_cast<int*>(osip_list_get(&sub->dsskey_list, i));
        if (*entry == key_id) {
            osip_list_remove(&sub->dsskey_list, i);
            free(entry);
            eCore_subscribe_unfile_key(sub, key_id);
        } else {
            ++i;
        }
    }
}
