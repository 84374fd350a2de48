// Call completion (waiting for a busy party to become free, over the busy
// lamp field's subscription with the reserved key id 10000) and the device
// list of a line, which decides how incoming text messages are answered.
#include "sipua_blf.h"
#include "sipua_features.h"

#include "pgxml.h"
#include "sip_log.h"
#include "sipua_utils.h"
#include "sipua_callerid.h"
#include "sipua_callerid_text.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
bool servesCompletion(const eCore_subscribe_t* sub)
{
    core_list_t* list = const_cast<core_list_t*>(&sub->dsskey_list);
    for (int i = 0; i < osip_list_size(list); ++i)
        if (*static_cast<int*>(osip_list_get(list, i)) == SIPUA_CC_KEY_ID)
            return true;
    return false;
}

sipua_user_info_t partyOf(const eCore_subscribe_t* sub)
{
    sipua_user_info_t party{};
    if (sub && sub->to_uri) {
        sipua_text_copy(party.user_name, sizeof party.user_name, sub->to_uri->username);
        sipua_text_copy(party.server_name, sizeof party.server_name, sub->to_uri->host);
    }
    return party;
}

void postResult(sipua_t* ua, int lid, const sipua_user_info_t& party, int result)
{
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Call completion sub result %s(%d)\n", lid, party.user_name, result);
    sipua_report(ua, lid, result, SIP_SUB_UPDATE_CC_SUBSCRIBE_RESULT, &party, int(sizeof party));
}

int restartDeviceList(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    auto* agent = static_cast<sipua_t*>(ua);
    if (reason == SIPUA_TIMER_REASON_FIRED)
        if (sipua_line_t* line = sipua_line_get(agent, wparam))
            sipua_device_list_start_subscribe(agent, static_cast<eCore_t*>(core), line, -1);
    return 0;
}
} // namespace

// ---------------------------------------------------------------- call completion

int sipua_cc_get_status(const eCore_subscribe_t* sub)
{
    if (!sub || !servesCompletion(sub))
        return -1;
    core_list_t* list = const_cast<core_list_t*>(&sub->blf_status_cache_list);
    for (int i = 0; i < osip_list_size(list); ++i)
        if (static_cast<const sipua_blf_cache_t*>(osip_list_get(list, i))->state > 1)
            return 0;
    return 1;
}

void sipua_cc_update_status(sipua_t* ua, eCore_t*, int lid, const eCore_subscribe_t* sub)
{
    if (sipua_cc_get_status(sub) != 1)
        return;
    const sipua_user_info_t party = partyOf(sub);
    sipua_report(ua, lid, 1, SIP_SUB_UPDATE_CC_STATUS, &party, int(sizeof party));
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Call completion %s(idle)\n", lid, party.user_name);
}

int sipua_cc_update_subscription_send_result(sipua_t* ua, eCore_t*, int lid, const sipua_user_info_t* party,
                                             const eCore_subscribe_t* sub, int result)
{
    if (!sub)
        return 0;
    if (!servesCompletion(sub) || !party)
        return 0;
    postResult(ua, lid, *party, result);
    return 0;
}

int sipua_cc_start(sipua_t* ua, eCore_t* core, int lid, int expires, const char* uri)
{
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Call completion active(%s)...\n", lid, uri ? uri : "");
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (lid < 0 || !line || !line->cfg || !uri || !*uri)
        return -1;
    if (expires < 1)
        expires = line->cfg->subscribe_cc_expire > 0 ? line->cfg->subscribe_cc_expire : 60;
    if (eCore_subscribe_t* sub = sipua_subscribe_find_by_remote_uri(ua, core, lid, SIPUA_SUB_BLF, uri)) {
        sipua_subscribe_add_dsskey_id(sub, SIPUA_CC_KEY_ID);
        postResult(ua, lid, partyOf(sub), 1);
        sipua_cc_update_status(ua, core, lid, sub);
        return 0;
    }
    eCore_subscribe_t* sub = nullptr;
    if (sipua_blf_send_subscribe(ua, core, lid, uri, expires, &sub, SIPUA_SUB_BLF) == 0 && sub) {
        sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Call completion send sub success\n", lid);
        sipua_subscribe_add_dsskey_id(sub, SIPUA_CC_KEY_ID);
        return 0;
    }
    sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Call completion send sub fail\n", lid);
    sipua_user_info_t party{};
    char to[512] = {};
    osip_from_t* parsed = nullptr;
    if (sipua_build_default_to_string(line, uri, to, sizeof to) == 0 && osip_from_init(&parsed) == 0) {
        if (osip_from_parse(parsed, to) == 0)
            sipua_get_user_info(parsed, &party, 0);
        osip_from_free(parsed);
    }
    postResult(ua, lid, party, 0);
    return -1;
}

int sipua_cc_stop(sipua_t* ua, eCore_t* core, int lid, const char* uri)
{
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Call completion stop(%s)...\n", lid, uri ? uri : "");
    return sipua_blf_send_unsubscribe(ua, core, lid, uri, SIPUA_CC_KEY_ID, SIPUA_SUB_BLF);
}

void sipua_a2s_msg_cc_control(sipua_t* ua, eCore_t* core, sipua_api_event_t* request)
{
    const char* uri = static_cast<const char*>(request->data);
    if (request->cid)
        sipua_cc_start(ua, core, request->lid, -1, uri);
    else
        sipua_cc_stop(ua, core, request->lid, uri);
}

// ---------------------------------------------------------------- device list

int sipua_device_list_parse_body(const char* body, int lid)
{
    if (!body || !*body) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Device list get body fail\n", lid);
        return -1;
    }
    std::unique_ptr<pgxml_doc, void (*)(pgxml_doc*)> doc(pgxml_load_buffer(body), pgxml_doc_close);
    if (pgxml_doc_empty(doc.get())) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Device list xml load buffer fail\n", lid);
        return -1;
    }
    pgxml_node root = pgxml_doc_child_by_name(doc.get(), "AccessDevices");
    if (!root) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Device list get AccessDevicesnode fail\n", lid);
        return -1;
    }
    bool smartphone = false;
    bool ott = false;
    for (pgxml_node d = pgxml_node_child_by_name(root, "accessDevice"); d;
         d = pgxml_node_next_sibling_by_name(d, "accessDevice")) {
        const char* type = pgxml_node_text(pgxml_node_child_by_name(d, "deviceType"));
        smartphone = smartphone || strcasecmp(type, "smartphone1") == 0;
        ott = ott || strcasecmp(type, "OTT") == 0;
    }
    return smartphone ? 1 : ott ? 2 : 3;
}

int sipua_device_list_start_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires)
{
    if (!ua || !core || !line || !line->cfg || line->status != SIPUA_LINE_STATUS_REGISTERED ||
        !line->cfg->enable_device_list_sub)
        return -1;
    // One device list per line: a second start while it runs opens nothing.
    if (sipua_subscribe_find_by_remote_uri(ua, core, line->lid, SIPUA_SUB_DEVICE_LIST, line->cfg->user_name))
        return -1;
    if (expires < 0)
        expires = line->cfg->subscribe_period > 0 ? line->cfg->subscribe_period : 1800;
    core_message_t* request = nullptr;
    if (sipua_build_own_subscribe(core, line, nullptr, "x-broadworks-device-list", expires, &request) != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Device list build sub fail\n", line->lid);
        return -1;
    }
    osip_message_set_accept(request->sip, "application/x-broadworks-device-list+xml");
    sipua_message_set_allow(request);
    sipua_subscribe_bind(request, SIPUA_SUB_DEVICE_LIST, device_list_subscribe_response_handle,
                         device_list_subscribe_notify_handle, nullptr);
    return eCore_subscribe_send_initial_request(core, request, nullptr, SIPUA_SUB_DEVICE_LIST) > 0 ? 0 : -1;
}

void device_list_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_subscribe_retry_failed(ua, core, event, "Device list", device_list_re_subscribe_timer_handle);
}

void device_list_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_line_t* line = sipua_line_get(ua, event->linedata.lid);
    if (!line || !event->request)
        return;
    sipua_notify_retry_when_terminated(ua, core, event, device_list_re_subscribe_timer_handle);
    const osip_content_type_t* type = event->request->sip->content_type;
    if (!type || !type->subtype || strcasecmp(type->subtype, "x-broadworks-device-list+xml") != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] content_type->subtype incorrect!\n", line->lid);
        return;
    }
    char* body = sipua_message_body_text(event->request, nullptr);
    const int mode = sipua_device_list_parse_body(body, line->lid);
    free(body);
    if (mode < 0)
        return;
    line->sms_reply_mode = mode;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] SMS reply mode=%d\n", line->lid, mode);
}

int device_list_re_subscribe_timer_handle(void* ua, void* core, int id, int reason, int type, int wparam, int lparam,
                                          void* arg)
{
    return restartDeviceList(ua, core, id, reason, type, wparam, lparam, arg);
}
