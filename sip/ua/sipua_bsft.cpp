// Three subscriptions a line keeps with its server, each to its own address
// of record: the call centre's agent state, parked calls, and feature-key
// synchronisation, whose commands go one at a time as bodies of refresh
// SUBSCRIBEs and wait in a small queue while one is outstanding.
#include "sipua_features.h"

#include "sip_log.h"
#include "sipua_utils.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
constexpr size_t kCommandCache = 10;
constexpr const char* kCallCenterEvent = "x-broadworks-call-center-status";
constexpr const char* kFeatureEvent = "as-feature-event";
constexpr const char* kFeatureType = "application/x-as-feature-event+xml";
constexpr const char* kAllow = "INVITE, INFO, PRACK, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REGISTER, SUBSCRIBE, REFER, "
                               "PUBLISH, UPDATE, MESSAGE";

bool registered(const sipua_line_t* line)
{
    return line && line->cfg && line->status == SIPUA_LINE_STATUS_REGISTERED;
}

int featureExpires(const sipua_line_t* line)
{
    return line->cfg->expire > 0 ? line->cfg->expire : 3600;
}

// Builds an initial SUBSCRIBE to the line's own address; 0 with *out.
int ownSubscribe(eCore_t* core, sipua_line_t* line, const char* event, int expires, core_message_t** out)
{
    char to[512] = {};
    sipua_build_default_to_string(line, line->cfg->user_name, to, sizeof to);
    return sipua_build_subscribe(core, line->lid, to, event, 0, nullptr, out, expires);
}

eCore_subscribe_t* ownSubscription(sipua_t* ua, eCore_t* core, const sipua_line_t* line, int kind)
{
    return sipua_subscribe_find_by_remote_uri(ua, core, line->lid, kind, line->cfg->user_name);
}

void postFeatureResult(sipua_t* ua, sipua_line_t* line, int failed)
{
    sip_reason_info reason;
    sip_reason_info_fill(&reason, 0, failed, nullptr);
    sipua_report(ua, line->lid, -1, SIP_SUB_FEATURE_KEY_SUBSCRIBED_RESULT, &reason, int(sizeof reason));
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Feature key sync result: %d\n", line->lid, failed);
    line->feature_key.sync_sub_result = failed;
}

void postFeatureStatus(sipua_t* ua, int lid, const char* body, size_t length)
{
    if (!body) {
        sipua_report(ua, lid, -1, SIP_SUB_UPDATE_FEATURE_KEY_STATUS, nullptr, 0);
        return;
    }
    const std::string text(body, length);
    sipua_report(ua, lid, -1, SIP_SUB_UPDATE_FEATURE_KEY_STATUS, text.c_str(), int(text.size() + 1));
}

int restartTimer(void* ua, void* core, int reason, int lid, int (*start)(sipua_t*, eCore_t*, sipua_line_t*))
{
    auto* agent = static_cast<sipua_t*>(ua);
    if (reason == SIPUA_TIMER_REASON_FIRED)
        if (sipua_line_t* line = sipua_line_get(agent, lid))
            start(agent, static_cast<eCore_t*>(core), line);
    return 0;
}

int startCallPark(sipua_t* ua, eCore_t* core, sipua_line_t* line)
{
    return sipua_bsft_callpark_send_subscribe(ua, core, line, -1);
}

int startFeatureKeys(sipua_t* ua, eCore_t* core, sipua_line_t* line)
{
    return sipua_feature_key_sync_send_subscribe(ua, core, line, -1);
}
} // namespace

// ---------------------------------------------------------------- call centre

int sipua_bsft_call_center_start_sub(sipua_t* ua, eCore_t* core, sipua_line_t* line)
{
    if (!registered(line) || line->server_type != 2 || ownSubscription(ua, core, line, SIPUA_SUB_CALL_CENTER))
        return -1;
    core_message_t* request = nullptr;
    if (ownSubscribe(core, line, kCallCenterEvent, 3600, &request) != 0)
        return -1;
    osip_message_set_accept(request->sip,
                            "application/x-broadworks-call-center-status+xml,application/rlmi+xml,multipart/related");
    sipua_message_set_allow(request);
    sipua_subscribe_bind(request, SIPUA_SUB_CALL_CENTER, sipua_subscribe_bsft_call_center_response_handle,
                         sipua_subscribe_bsft_call_center_notify_handle, nullptr);
    return eCore_subscribe_send_initial_request(core, request, nullptr, SIPUA_SUB_CALL_CENTER) > 0 ? 0 : -1;
}

void sipua_a2s_bsft_call_center_control(sipua_t* ua, eCore_t* core, sipua_api_event_t* request)
{
    sipua_line_t* line = sipua_line_get(ua, request->lid);
    if (!line)
        return;
    if (request->cid) {
        sipua_bsft_call_center_start_sub(ua, core, line);
        return;
    }
    if (!registered(line))
        return;
    eCore_subscribe_t* sub = ownSubscription(ua, core, line, SIPUA_SUB_CALL_CENTER);
    if (!sub) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] call center js no exist\n", line->lid);
        return;
    }
    const int did = sub->s_dialogs ? sub->s_dialogs->d_id : 0;
    core_message_t* unsub = nullptr;
    if (did > 0 && sipua_build_subscribe(core, line->lid, nullptr, kCallCenterEvent, did, nullptr, &unsub, 0) == 0) {
        eCore_subscribe_send_refresh_request(core, did, unsub);
        return;
    }
    sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] call center build sub fail\n", line->lid);
    eCore_subscribe_remove(core, sub->s_id);
}

void sipua_subscribe_bsft_call_center_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_line_t* line = sipua_line_get(ua, event->linedata.lid);
    if (!line)
        return;
    if (!event->response) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BSFT call center response is NULL\n", line->lid);
        return;
    }
    const int code = core_msg_status(event->response);
    if (code == 200 || code == 401 || code == 407 || code == 423)
        return;
    osip_header_t* exp = nullptr;
    if (osip_message_get_expires(event->request->sip, 0, &exp) < 0 || !exp || !exp->hvalue || !*exp->hvalue) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Expires header is NULL\n", line->lid);
        return;
    }
    if (atoi(exp->hvalue) == 0 || (code != 400 && code != 481))
        return;
    if (eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event))
        eCore_subscribe_remove(core, sub->s_id);
    sipua_subscribe_arm_fail_retry(ua, core, line->lid, sipua_bsft_call_center_sub_retry_cb, nullptr);
}

void sipua_subscribe_bsft_call_center_notify_handle(sipua_t* ua, eCore_t*, eCore_event_t* event)
{
    const core_message_t* notify = event->request;
    if (!notify || sipua_notify_is_terminated(notify))
        return;
    const int lid = event->linedata.lid;
    if (!notify->sip->content_type || !notify->sip->content_type->subtype) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] content_type or subtype is NULL\n", lid);
        return;
    }
    size_t length = 0;
    char* body = core_message_body_to_str(notify, &length);
    if (body && length > 0)
        sipua_report(ua, lid, 0, SIP_SUB_UPDATE_CALL_CENTER_STATUS, body, int(length + 1));
    free(body);
}

int sipua_bsft_call_center_sub_retry_cb(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    return restartTimer(ua, core, reason, wparam, sipua_bsft_call_center_start_sub);
}

// ---------------------------------------------------------------- call park

int sipua_bsft_callpark_send_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires)
{
    if (!registered(line) || line->server_type != 2 || !line->cfg->enable_bsft_callpark ||
        ownSubscription(ua, core, line, SIPUA_SUB_CALLPARK))
        return -1;
    core_message_t* request = nullptr;
    if (ownSubscribe(core, line, "x-broadworks-callpark", expires < 0 ? 3600 : expires, &request) != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BSFT call park build sub fail\n", line->lid);
        return -1;
    }
    osip_message_set_accept(request->sip, "application/x-broadworks-callpark-info+xml");
    osip_message_set_allow(request->sip, kAllow);
    sipua_subscribe_bind(request, SIPUA_SUB_CALLPARK, sipua_bsft_callpark_subscribe_response_handle,
                         sipua_bsft_callpark_subscribe_notify_handle, sipua_bsft_callpark_sub_retry_handle);
    if (eCore_subscribe_send_initial_request(core, request, nullptr, SIPUA_SUB_CALLPARK) > 0)
        return 0;
    sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BSFT call park send sub fail\n", line->lid);
    return -1;
}

void sipua_bsft_callpark_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (sipua_subscribe_request_is_unsub(event->request))
        return;
    if (event->response && core_msg_status(event->response) < 400)
        return;
    if (eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event))
        eCore_subscribe_remove(core, sub->s_id);
    if (sipua_subscribe_retry_handle(ua, core, event, nullptr) != 0)
        sipua_subscribe_arm_fail_retry(ua, core, event->linedata.lid, sipua_bsft_callpark_sub_retry_cb, nullptr);
}

void sipua_bsft_callpark_subscribe_notify_handle(sipua_t* ua, eCore_t*, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    const core_message_t* notify = event->request;
    if (!notify) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BSFT call park request is NULL\n", lid);
        return;
    }
    if (sipua_notify_is_terminated(notify))
        return;
    const osip_content_type_t* type = notify->sip->content_type;
    size_t length = 0;
    char* body = sipua_message_body_text(notify, &length);
    if (!type || !type->type || !type->subtype || !body) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BSFT call park content type or body is NULL\n", lid);
    } else if (strcasecmp(type->type, "application") == 0 &&
               strcasecmp(type->subtype, "x-broadworks-callpark-info+xml") == 0) {
        sipua_report(ua, lid, 0, SIP_SUB_BSFT_CALLPARK_UPDATE, body, int(length + 1));
    }
    free(body);
}

int sipua_bsft_callpark_sub_retry_handle(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    return restartTimer(ua, core, reason, wparam, startCallPark);
}

int sipua_bsft_callpark_sub_retry_cb(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    return restartTimer(ua, core, reason, wparam, startCallPark);
}

// ---------------------------------------------------------------- feature keys

int sipua_feature_key_sync_cmd_cache_insert(std::deque<std::string>* cache, const char* body, size_t length)
{
    if (!cache || !body)
        return -1;
    while (cache->size() >= kCommandCache)
        cache->pop_front();
    cache->emplace_back(body, length);
    return 0;
}

int sipua_feature_key_sync_send_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires)
{
    if (!registered(line) || !sipua_get_phone_cfg()->bsft_features_key_sync ||
        ownSubscription(ua, core, line, SIPUA_SUB_FEATURE_KEY))
        return -1;
    core_message_t* request = nullptr;
    if (ownSubscribe(core, line, kFeatureEvent, expires < 0 ? featureExpires(line) : expires, &request) != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Feature key sync build sub fail\n", line->lid);
        return -1;
    }
    osip_message_set_accept(request->sip, kFeatureType);
    sipua_subscribe_bind(request, SIPUA_SUB_FEATURE_KEY, sipua_feature_key_sync_subscribe_response_handle,
                         sipua_feature_key_sync_subscribe_notify_handle, sipua_feature_key_sync_sub_retry_handle);
    if (eCore_subscribe_send_initial_request(core, request, nullptr, SIPUA_SUB_FEATURE_KEY) > 0)
        return 0;
    sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Feature key sync send initial request fail\n", line->lid);
    return -1;
}

int sipua_feature_key_sync_send_refresh(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires,
                                        const char* body, size_t length)
{
    eCore_subscribe_t* sub = ownSubscription(ua, core, line, SIPUA_SUB_FEATURE_KEY);
    if (!sub)
        return -2;
    const int did = sub->s_dialogs ? sub->s_dialogs->d_id : 0;
    core_message_t* request = nullptr;
    if (did <= 0 ||
        sipua_build_subscribe(core, line->lid, nullptr, kFeatureEvent, did, nullptr, &request,
                              expires < 0 ? featureExpires(line) : expires) != 0)
        return -1;
    if (body && *body && length > 0) {
        osip_message_set_content_type(request->sip, kFeatureType);
        osip_message_set_body(request->sip, body, length);
    }
    osip_message_set_accept(request->sip, kFeatureType);
    eCore_subscribe_send_refresh_request(core, did, request);
    return 0;
}

int sipua_feature_key_sync_refresh_cmd(sipua_t* ua, eCore_t* core, int lid, int expires, const char* body,
                                       size_t length)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    const int enabled = sipua_get_phone_cfg()->bsft_features_key_sync;
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Feature key sync lid[%d], sync enable[%d], server_type[%d]:\n%s\n",
            lid, lid, enabled, line ? line->server_type : -1, body ? body : "");
    if (!line || !line->cfg || !enabled)
        return -1;
    // The text length without its terminator.
    if (body)
        length = strnlen(body, length);
    auto& fk = line->feature_key;
    if (expires != 0 && (fk.sync_pending || !line->fk_list.empty())) {
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Feature key sync request insert to cache\n", lid);
        return sipua_feature_key_sync_cmd_cache_insert(&line->fk_list, body ? body : "", length);
    }
    if (expires == 0)
        line->fk_list.clear();
    const int rc = sipua_feature_key_sync_send_refresh(ua, core, line, expires, body, length);
    if (rc == 0) {
        fk.sync_pending = 1;
        return 0;
    }
    if (rc == -2)
        sipua_feature_key_sync_send_subscribe(ua, core, line, -1);
    return sipua_feature_key_sync_cmd_cache_insert(&line->fk_list, body ? body : "", length);
}

void sipua_a2s_msg_bsft_feature_key_sync_send(sipua_t* ua, eCore_t* core, sipua_api_event_t* request)
{
    const char* text = static_cast<const char*>(request->data);
    sipua_feature_key_sync_refresh_cmd(ua, core, request->lid, request->cid, text, text ? strlen(text) + 1 : 0);
}

void sipua_feature_key_sync_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_line_t* line = sipua_line_get(ua, event->linedata.lid);
    if (!line || sipua_subscribe_request_is_unsub(event->request))
        return;
    const int code = event->response ? core_msg_status(event->response) : 0;
    if (code == 200 || code == 202) {
        postFeatureResult(ua, line, 0);
        if (line->fk_list.empty()) {
            line->feature_key.sync_pending = 0;
            return;
        }
        const std::string next = line->fk_list.front();
        const int rc = sipua_feature_key_sync_send_refresh(ua, core, line, -1, next.c_str(), next.size());
        if (rc == 0)
            line->fk_list.pop_front();
        else if (rc == -2)
            sipua_feature_key_sync_send_subscribe(ua, core, line, -1);
        return;
    }
    if (event->response && code < 400)
        return;
    line->feature_key.sync_pending = 1;
    postFeatureResult(ua, line, 1);
    if (eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event))
        eCore_subscribe_remove(core, sub->s_id);
    if (code == 481)
        sipua_feature_key_sync_send_subscribe(ua, core, line, -1);
    else if (sipua_subscribe_retry_handle(ua, core, event, nullptr) != 0)
        sipua_subscribe_arm_fail_retry(ua, core, line->lid, sipua_feature_key_sub_retry_cb, nullptr);
}

void sipua_feature_key_sync_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    sipua_line_t* line = sipua_line_get(ua, lid);
    const core_message_t* notify = event->request;
    if (!notify) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Feature key sync NOTIFY is NULL\n", lid);
        return;
    }
    if (!line)
        return;
    if (sipua_notify_is_terminated(notify)) {
        int retry = 0;
        int retryAfter = 0;
        sipua_notify_terminate_handler(ua, event, &retry, &retryAfter);
        sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Feature key sync retry[%d], retry_after[%d]\n", lid, retry,
                retryAfter);
        if (!retry)
            return;
        if (retryAfter != 0) {
            sipua_subscribe_arm_retry(ua, core, line, retryAfter < 0 ? sipua_sub_fail_retry_interval(line) : retryAfter,
                                      sipua_feature_key_sync_retry_after_cb, nullptr);
        } else {
            // The ending one is removed after this handler: it must not be found again.
            if (eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event))
                sub->deactive_by_ua = 1;
            sipua_feature_key_sync_send_subscribe(ua, core, line, -1);
            postFeatureResult(ua, line, 1);
        }
        return;
    }
    const osip_content_type_t* type = notify->sip->content_type;
    if (!type || !type->type || osip_list_size(&notify->sip->bodies) == 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Feature key sync NOTIFY body or content is NULL\n", lid);
        postFeatureStatus(ua, lid, nullptr, 0);
        return;
    }
    if (strcasecmp(type->type, "multipart") == 0) {
        for (int i = 0; i < osip_list_size(&notify->sip->bodies); ++i) {
            const auto* part = static_cast<const osip_body_t*>(osip_list_get(&notify->sip->bodies, i));
            if (part && part->body)
                postFeatureStatus(ua, lid, part->body, part->length);
        }
        return;
    }
    if (strcasecmp(type->type, "application") != 0 || !type->subtype ||
        strcasecmp(type->subtype, "x-as-feature-event+xml") != 0)
        return;
    size_t length = 0;
    char* body = sipua_message_body_text(notify, &length);
    postFeatureStatus(ua, lid, body, length);
    free(body);
}

int sipua_feature_key_sync_sub_retry_handle(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    return restartTimer(ua, core, reason, wparam, startFeatureKeys);
}

int sipua_feature_key_sub_retry_cb(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    return restartTimer(ua, core, reason, wparam, startFeatureKeys);
}

int sipua_feature_key_sync_retry_after_cb(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    return restartTimer(ua, core, reason, wparam, startFeatureKeys);
}
