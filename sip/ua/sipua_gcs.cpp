// User-profile (GCS) subscriptions: one for the line's own user and one per
// user that GCS keys name, shared by the keys of one user; the service user
// profile documents the server sends are passed upward.
#include "sipua_features.h"

#include "sip_log.h"
#include "sipua_callerid_text.h"
#include "sipua_dsskey.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
constexpr const char* kEvent = "ua-profile;profile-type=user";
constexpr const char* kAccept = "application/service-user-profile+xml";

int gcsExpires(const sipua_line_t* line)
{
    return line->cfg->gcs_sub_expires > 0 ? line->cfg->gcs_sub_expires : 3600;
}

bool registered(const sipua_line_t* line)
{
    return line && line->cfg && line->status == SIPUA_LINE_STATUS_REGISTERED;
}

// A URI that names the line's own user is the line's own subscription.
bool namesOwnUser(const sipua_line_t* line, const char* uri)
{
    return uri && line->cfg->user_name[0] && strcasestr(uri, line->cfg->user_name);
}

std::vector<int> positionsOf(eCore_subscribe_t* sub)
{
    std::vector<int> out;
    for (int i = 0; i < osip_list_size(&sub->dsskey_list); ++i)
        out.push_back(*static_cast<int*>(osip_list_get(&sub->dsskey_list, i)));
    return out;
}
} // namespace

extern "C" int sipua_gcs_key_type_is_enable(int type)
{
    return type == 82 || type == 83 ? 1 : 0;
}

eCore_subscribe_t* gcs_send_subscribe(sipua_line_t* line, eCore_t* core, const char* uri, int expires)
{
    core_message_t* request = nullptr;
    if (sipua_build_own_subscribe(core, line, uri, kEvent, expires, &request) != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] GCS build sub fail\n", line->lid);
        return nullptr;
    }
    osip_message_set_accept(request->sip, kAccept);
    sipua_message_set_allow(request);
    sipua_subscribe_bind(request, SIPUA_SUB_GCS, gcs_subscribe_response_handle, gcs_subscribe_notify_handle, nullptr);
    eCore_subscribe_t* sub = nullptr;
    return eCore_subscribe_send_initial_request(core, request, &sub, SIPUA_SUB_GCS) > 0 ? sub : nullptr;
}

int sipua_gcs_start_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line)
{
    if (!registered(line) || !line->cfg->enable_gcs)
        return -1;
    if (sipua_subscribe_find_by_remote_uri(ua, core, line->lid, SIPUA_SUB_GCS, line->cfg->user_name))
        return -1;
    return gcs_send_subscribe(line, core, nullptr, gcsExpires(line)) ? 0 : -1;
}

int sipua_gcs_dsskey_subscribe(sipua_t* ua, eCore_t* core, int lid, int key, const char* uri)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!registered(line) || !uri || !*uri || namesOwnUser(line, uri))
        return -1;
    eCore_subscribe_t* sub = sipua_subscribe_find_by_remote_uri(ua, core, lid, SIPUA_SUB_GCS, uri);
    if (!sub)
        sub = gcs_send_subscribe(line, core, uri, gcsExpires(line));
    if (!sub)
        return -1;
    sipua_subscribe_add_dsskey_id(sub, key);
    return 0;
}

int sipua_gcs_dsskey_unsubscribe(sipua_t* ua, eCore_t* core, int lid, int key, const char* uri)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    eCore_subscribe_t* sub = line && uri ? sipua_subscribe_find_by_remote_uri(ua, core, lid, SIPUA_SUB_GCS, uri)
                                         : nullptr;
    if (!sub)
        return -1;
    sipua_subscribe_remove_dsskey_id(sub, key);
    if (osip_list_size(&sub->dsskey_list) > 0)
        return 0;
    const int did = sub->s_dialogs ? sub->s_dialogs->d_id : 0;
    core_message_t* request = nullptr;
    if (did <= 0 || sipua_build_subscribe(core, lid, nullptr, kEvent, did, nullptr, &request, 0) != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] GCS build refresh sub fail\n", lid);
        eCore_subscribe_remove(core, sub->s_id);
        return -1;
    }
    osip_message_set_accept(request->sip, kAccept);
    sipua_message_set_allow(request);
    return eCore_subscribe_send_refresh_request(core, did, request);
}

void gcs_re_subscribe_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event, int delay)
{
    sipua_line_t* line = sipua_line_get(ua, event->linedata.lid);
    eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event);
    if (!line || !sub)
        return;
    char* uri = nullptr;
    if (sub->to_uri)
        osip_uri_to_str(sub->to_uri, &uri);
    if (uri && namesOwnUser(line, uri)) {
        osip_free(uri);
        uri = nullptr;
    }
    if (delay != 0) {
        eCore_subscribe_remove(core, sub->s_id);
        char* carried = uri ? strdup(uri) : nullptr;
        if (sipua_subscribe_arm_retry(ua, core, line, delay < 0 ? sipua_sub_fail_retry_interval(line) : delay,
                                      gcs_re_subscribe_timer_handle, carried) < 0)
            free(carried);
    } else if (uri) {
        const std::vector<int> keys = positionsOf(sub);
        sub->deactive_by_ua = 1;  // not found again by the new subscription
        for (int key : keys)
            sipua_gcs_dsskey_subscribe(ua, core, line->lid, key, uri);
        eCore_subscribe_remove(core, sub->s_id);
    } else {
        eCore_subscribe_remove(core, sub->s_id);
        sipua_gcs_start_subscribe(ua, core, line);
    }
    osip_free(uri);
}

int gcs_re_subscribe_timer_handle(void* ua, void* core, int, int reason, int, int wparam, int, void* arg)
{
    char* uri = static_cast<char*>(arg);
    auto* agent = static_cast<sipua_t*>(ua);
    auto* instance = static_cast<eCore_t*>(core);
    sipua_line_t* line = sipua_line_get(agent, wparam);
    if (reason == SIPUA_TIMER_REASON_FIRED && line) {
        if (!uri) {
            sipua_gcs_start_subscribe(agent, instance, line);
        } else if (sipua_dsskey_context_t* keys = sipua_dsskey_context(agent->dsskey_context)) {
            for (int i = 0; keys->dsskey_profile_table && i < keys->max_key_count; ++i) {
                const dsskey_item& item = keys->dsskey_profile_table[i].item;
                if (item.line == wparam && sipua_gcs_key_type_is_enable(item.type) && item.value && *item.value &&
                    strcasestr(uri, item.value))
                    sipua_gcs_dsskey_subscribe(agent, instance, wparam, i, item.value);
            }
        }
    }
    free(uri);
    return 0;
}

void gcs_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (sipua_subscribe_request_is_unsub(event->request))
        return;
    if (event->response && core_msg_status(event->response) < 400)
        return;
    gcs_re_subscribe_handle(ua, core, event, -1);
}

void gcs_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    const core_message_t* notify = event->request;
    if (!notify)
        return;
    if (sipua_notify_is_terminated(notify)) {
        int retry = 0;
        int retryAfter = 0;
        sipua_notify_terminate_handler(ua, event, &retry, &retryAfter);
        sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] GCS retry(%d), retry_after(%d)\n", lid, retry, retryAfter);
        if (retry)
            gcs_re_subscribe_handle(ua, core, event, retryAfter);
        return;
    }
    const osip_content_type_t* type = notify->sip->content_type;
    if (!type || !type->subtype) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Gcs notify content NULL!\n", lid);
        return;
    }
    if (strcasecmp(type->subtype, "service-user-profile+xml") != 0)
        return;
    size_t length = 0;
    char* body = sipua_message_body_text(notify, &length);
    if (!body) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Gcs notify body NULL!\n", lid);
        return;
    }
    sipua_gcs_notify_t record{};
    const osip_uri_t* from = notify->sip->from ? notify->sip->from->url : nullptr;
    sipua_text_copy(record.user, sizeof record.user, from ? from->username : nullptr);
    // A profile document that was cut would not parse upstairs: it goes whole or not at all.
    const bool whole = sipua_text_copy_whole(record.body, sizeof record.body, std::string_view(body, length));
    free(body);
    if (!whole) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Gcs notify body too long (%zu)\n", lid, length);
        return;
    }
    sipua_report(ua, lid, 0, SIP_SUB_GCS_NOTIFY, &record, int(sizeof record));
}
