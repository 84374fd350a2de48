// Agents of an automatic call distribution group: login, availability and
// logout as presence documents, either through a presence subscription with
// the agent's own credentials and NOTIFYs inside it (server type 10), or as
// PUBLISH requests outside dialogs (server type 8). Every change is reported
// for each key that serves the agent.
#include "sipua_features.h"
#include "sipua_bla.h"

#include "pgxml.h"
#include "eCore_build.h"
#include "eCore_pub.h"
#include "sip_log.h"
#include "sipua_utils.h"
#include "sipua_callerid_text.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
std::atomic<int> g_notifyTuple{1};
std::atomic<int> g_publishTuple{1000};

constexpr const char* kAllow = "INVITE, INFO, PRACK, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REGISTER, SUBSCRIBE, REFER, "
                               "PUBLISH, UPDATE, MESSAGE";

int acdExpires(const sipua_line_t* line, int expires)
{
    if (expires >= 0)
        return expires;
    return line->cfg->subscriber_acd_expire > 0 ? line->cfg->subscriber_acd_expire : 1800;
}

std::vector<int> keysOf(const eCore_subscribe_t* sub)
{
    std::vector<int> out;
    core_list_t* list = const_cast<core_list_t*>(&sub->dsskey_list);
    for (int i = 0; i < osip_list_size(list); ++i)
        out.push_back(*static_cast<int*>(osip_list_get(list, i)));
    return out;
}

void reportAll(sipua_t* ua, int lid, const eCore_subscribe_t* sub, int code)
{
    const std::vector<int> keys = keysOf(sub);
    sipua_acd_send_status_to_ui(ua, lid, keys.data(), int(keys.size()), -1, code);
}

void reportKey(sipua_t* ua, int lid, int key, int code)
{
    sipua_acd_send_status_to_ui(ua, lid, nullptr, 0, key, code);
}

std::string userOf(const sipua_acd_request_t* request)
{
    return request ? std::string(request->user, strnlen(request->user, sizeof request->user)) : std::string();
}

eCore_subscribe_t* subscriptionWithKey(eCore_t* core, int lid, int key)
{
    return sipua_subscribe_find_js_by_dsskey(core, lid, SIPUA_SUB_ACD, key);
}

// The To value for the subscription's remote user.
std::string entityOf(const sipua_line_t* line, const eCore_subscribe_t* sub)
{
    char to[512] = {};
    sipua_build_default_to_string(line, sub->to_uri ? sub->to_uri->username : nullptr, to, sizeof to);
    return to;
}
} // namespace

const char* sip_acd_get_control_descript(int action)
{
    switch (action) {
    case 0: return "SIP_ACD_ACTION_LOGIN";
    case 1: return "SIP_ACD_ACTION_AVAIL";
    case 2: return "SIP_ACD_ACTION_UNAVAIL";
    case 3: return "SIP_ACD_ACTION_LOGOUT";
    case 4: return "SIP_ACD_ACTION_DETACH";
    default: return "SIP_ACD_ACTION_UNKNOWN";
    }
}

void sipua_acd_send_status_to_ui(sipua_t* ua, int lid, const int* keys, int count, int key, int code)
{
    std::vector<sipua_acd_status_t> records;
    for (int i = 0; i < count; ++i)
        records.push_back({keys[i], code, 0});
    if (records.empty() && key >= 0)
        records.push_back({key, code, 0});
    if (records.empty())
        return;
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Update ACD status to ui: \n", lid);
    for (const sipua_acd_status_t& r : records)
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] key: %d\n", lid, r.key_index);
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] status: 0x%x\n", lid, unsigned(code));
    sipua_report(ua, lid, int(records.size()), SIP_SUB_UPDATE_ACD_STATUS, records.data(),
                 int(records.size() * sizeof(sipua_acd_status_t)));
}

void sipua_acd_action_before_js_release(eCore_t*, eCore_subscribe_t* sub)
{
    osip_list_special_free(&sub->dsskey_list, free);
}

int sipua_acd_build_and_send_publish_out_dialog(sipua_t*, eCore_t* core, sipua_line_t* line, int expires, int state,
                                                const char* user)
{
    char entity[512] = {};
    char from[512] = {};
    sipua_build_default_to_string(line, user, entity, sizeof entity);
    sipua_build_default_from_string(line, from, sizeof from);
    char body[2048];
    snprintf(body, sizeof body,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
             "xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\"\r\nxmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" "
             "entity=\"%s\">\r\n<tuple id=\"%d\">\r\n<status>\r\n<basic>%s</basic>\r\n</status>\r\n</tuple>\r\n"
             "<dm:person id=\"***\">\r\n<rpid:activities>\r\n<rpid:%s/>\r\n</rpid:activities>\r\n</dm:person>\r\n"
             "</presence>\r\n",
             entity, g_publishTuple++, state <= 2 ? "open" : "closed", state == 2 ? "busy" : "unknown");
    const std::string expiresText = std::to_string(acdExpires(line, expires));
    linedata_t ld;
    sipua_line_fill_linedata(line, &ld);
    core_message_t* publish = nullptr;
    if (eCore_build_publish(core, &publish, entity, from, nullptr, "presence", expiresText.c_str(),
                            "application/pidf+xml", body, &ld) != 0 ||
        !publish)
        return -1;
    osip_contact_t* contact = nullptr;
    if (osip_message_get_contact(publish->sip, 0, &contact) < 0 || !contact)
        _eCore_dialog_add_contact(core, publish, nullptr, nullptr);
    osip_message_set_allow(publish->sip, kAllow);
    return eCore_message_send_request(core, publish);
}

int sipua_acd_send_notify(sipua_t*, eCore_t* core, sipua_line_t* line, int key, int state)
{
    eCore_subscribe_t* sub = subscriptionWithKey(core, line->lid, key);
    const int did = sub && sub->s_dialogs ? sub->s_dialogs->d_id : 0;
    if (did <= 0)
        return -1;
    core_message_t* notify = nullptr;
    if (eCore_subscribe_build_notify(core, did, 2, 1, &notify) != 0 || !notify) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Build notify fail\n", line->lid);
        return -1;
    }
    char body[1024];
    snprintf(body, sizeof body,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
             "entity=\"%s\">\r\n<tuple id=\"%d\">\r\n<status>\r\n<basic>%s</basic>\r\n</status>\r\n</tuple>\r\n"
             "</presence>",
             entityOf(line, sub).c_str(), g_notifyTuple++, state == 1 ? "open" : state == 2 ? "closed" : "unknown");
    osip_message_set_content_type(notify->sip, "application/pidf+xml");
    osip_message_set_body(notify->sip, body, strlen(body));
    osip_message_replace_header(notify->sip, "Event", "presence");
    sipua_message_set_allow(notify);
    sipua_message_set_allow_event(notify);
    osip_message_set_supported(notify->sip, "gruu, path");
    const int rc = eCore_subscribe_send_notify(core, did, notify);
    if (rc != 0)
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Send notify fail (0x%x)\n", line->lid, unsigned(rc));
    return rc;
}

int sipua_acd_login(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires, const sipua_acd_request_t* request)
{
    const std::string user = userOf(request);
    const int key = request ? request->key_index : -1;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] acd login: username[%s], key_index[%d], server_type[%d]\n",
            line->lid, user.c_str(), key, line->server_type);
    if (key < 0 || user.empty()) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Maybe login fail\n", line->lid);
        return -1;
    }
    if (line->server_type == 8) {
        sipua_acd_build_and_send_publish_out_dialog(ua, core, line, expires, 0, user.c_str());
        reportKey(ua, line->lid, key, 4);
        return 0;
    }
    if (line->server_type != 10) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Maybe login fail\n", line->lid);
        return -1;
    }
    if (eCore_subscribe_t* sub = sipua_subscribe_find_by_remote_uri(ua, core, line->lid, SIPUA_SUB_ACD, user.c_str())) {
        sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] ACD username[%s] already login\n", line->lid, user.c_str());
        sipua_subscribe_add_dsskey_id(sub, key);
        reportKey(ua, line->lid, key, sub->acd_last_status);
        return 0;
    }
    jauthinfo_t& auth = core->acd_authinfo;
    explicit_bzero(&auth, sizeof auth);
    sipua_text_copy(auth.username, sizeof auth.username, user.c_str());
    sipua_text_copy(auth.auth_name, sizeof auth.auth_name, user.c_str());
    sipua_text_copy_view(auth.password, sizeof auth.password,
                         std::string_view(request->password, strnlen(request->password, sizeof request->password)));
    char to[512] = {};
    sipua_build_default_to_string(line, user.c_str(), to, sizeof to);
    core_message_t* subscribe = nullptr;
    if (sipua_build_subscribe(core, line->lid, to, "presence", 0, nullptr, &subscribe, acdExpires(line, expires)) != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Build subscribe fail\n", line->lid);
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Maybe login fail\n", line->lid);
        return -1;
    }
    osip_message_set_accept(subscribe->sip, "application/pidf+xml");
    sipua_message_set_allow(subscribe);
    sipua_message_set_allow_event(subscribe);
    sipua_subscribe_bind(subscribe, SIPUA_SUB_ACD, sipua_acd_subscribe_response_handle,
                         sipua_acd_subscribe_notify_handle, nullptr);
    eCore_subscribe_t* sub = nullptr;
    if (eCore_subscribe_send_initial_request(core, subscribe, &sub, SIPUA_SUB_ACD) <= 0 || !sub) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Maybe login fail\n", line->lid);
        return -1;
    }
    sipua_subscribe_add_dsskey_id(sub, key);
    sub->acd_last_status = 1;
    reportKey(ua, line->lid, key, 1);
    sub->callback = sipua_acd_action_before_js_release;
    return 0;
}

int sipua_acd_avail_or_unavail(sipua_t* ua, eCore_t* core, sipua_line_t* line, const sipua_acd_request_t* request)
{
    const int state = request->action;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] ACD change status(%d)...\n", line->lid, state);
    if (line->server_type == 10)
        return sipua_acd_send_notify(ua, core, line, request->key_index, state);
    if (line->server_type == 8) {
        sipua_acd_build_and_send_publish_out_dialog(ua, core, line, -1, state, userOf(request).c_str());
        reportKey(ua, line->lid, request->key_index, state == 1 ? 4 : 5);
        return 0;
    }
    return -1;
}

int sipua_acd_logout(sipua_t* ua, eCore_t* core, sipua_line_t* line, const sipua_acd_request_t* request)
{
    const std::string user = userOf(request);
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] ACD logout[%s]...\n", line->lid, user.empty() ? "NULL" : user.c_str());
    if (line->server_type == 8) {
        sipua_acd_build_and_send_publish_out_dialog(ua, core, line, -1, 3, user.c_str());
        reportKey(ua, line->lid, request->key_index, 6);
        return 0;
    }
    if (line->server_type != 10)
        return -1;
    eCore_subscribe_t* sub = subscriptionWithKey(core, line->lid, request->key_index);
    if (!sub) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] ACD find js fail, please check whether login before\n",
                line->lid);
        return -1;
    }
    sipua_acd_send_notify(ua, core, line, request->key_index, 3);
    reportAll(ua, line->lid, sub, 6);
    sub->acd_last_status = 6;
    const int did = sub->s_dialogs ? sub->s_dialogs->d_id : 0;
    core_message_t* unsub = nullptr;
    if (did > 0 && sipua_build_subscribe(core, line->lid, nullptr, "presence", did, nullptr, &unsub, 0) == 0) {
        eCore_subscribe_send_refresh_request(core, did, unsub);
        return 0;
    }
    sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Build subscribe fail\n", line->lid);
    eCore_subscribe_remove(core, sub->s_id);
    return 0;
}

int sipua_acd_detach(sipua_t* ua, eCore_t* core, sipua_line_t* line, const sipua_acd_request_t* request)
{
    if (line->server_type != 10)
        return -1;
    const int key = request->key_index;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] ACD key detach (%d)\n", line->lid, key);
    for (eCore_subscribe_t* sub = eCore_subscribes(core); sub; sub = sub->next) {
        if (sub->msgtype != SIPUA_SUB_ACD || sub->linedata.lid != line->lid || sub->s_ss_status == 3)
            continue;
        const std::vector<int> keys = keysOf(sub);
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            continue;
        if (keys.size() == 1) {
            sipua_acd_logout(ua, core, line, request);
            reportKey(ua, line->lid, key, 0);
            return 0;
        }
        sipua_subscribe_remove_dsskey_id(sub, key);
        reportKey(ua, line->lid, key, 0);
    }
    return 0;
}

void sipua_a2s_msg_acd_control(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    auto* request = static_cast<const sipua_acd_request_t*>(event->data);
    sipua_line_t* line = sipua_line_get(ua, event->lid);
    if (!request || !line)
        return;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] acd control: <action:%s> <lid:%d>", event->lid,
            sip_acd_get_control_descript(request->action), event->lid);
    switch (request->action) {
    case 0: sipua_acd_login(ua, core, line, -1, request); break;
    case 1:
    case 2: sipua_acd_avail_or_unavail(ua, core, line, request); break;
    case 3: sipua_acd_logout(ua, core, line, request); break;
    case 4: sipua_acd_detach(ua, core, line, request); break;
    default: break;
    }
}

void sipua_acd_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event);
    if (!event->response) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] ACD SUB no response\n", lid);
        return;
    }
    if (!sub)
        return;
    const int code = core_msg_status(event->response);
    if (code == 200 || code == 202) {
        if (!sipua_request_message_is_refresh(event->request->sip)) {
            sub->acd_last_status = 2;
            reportAll(ua, lid, sub, 2);
        }
        return;
    }
    if (code < 200)
        return;
    if ((code == 401 || code == 407) && sub->s_retry <= 3) {
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] AUTHENTICATION: %d < MAX_RETRY_WITH_CRED, and retry later\n", lid,
                sub->s_retry);
        return;
    }
    sub->acd_last_status = 3;
    reportAll(ua, lid, sub, 3);
}

int sipua_acd_parse_body(const char* subtype, const char* body)
{
    if (!subtype || strcasecmp(subtype, "pidf+xml") != 0)
        return 0;
    std::unique_ptr<pgxml_doc, void (*)(pgxml_doc*)> doc(pgxml_load_buffer(body ? body : ""), pgxml_doc_close);
    pgxml_node basic = pgxml_node_child_by_name(
        pgxml_node_child_by_name(pgxml_node_child_by_name(pgxml_doc_child_by_name(doc.get(), "presence"), "tuple"),
                                 "status"),
        "basic");
    const char* text = pgxml_node_text(basic);
    return strcmp(text, "open") == 0 ? 4 : strcmp(text, "closed") == 0 ? 5 : 0;
}

void sipua_acd_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    const core_message_t* notify = event->request;
    if (!notify) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] ACD NOTIFY request is NULL\n", lid);
        return;
    }
    eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event);
    if (!sub) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] ACD find Subscribe by sid(0x%x) fail\n", lid,
                unsigned(event->sid));
        return;
    }
    if (sipua_notify_is_terminated(notify)) {
        sub->acd_last_status = 6;
        reportAll(ua, lid, sub, 6);
        return;
    }
    const osip_content_type_t* type = notify->sip->content_type;
    if (!type || !type->type || strcasecmp(type->type, "application") != 0)
        return;
    char* body = sipua_message_body_text(notify, nullptr);
    if (!body) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] ACD get body fail\n", lid);
        return;
    }
    const int code = sipua_acd_parse_body(type->subtype, body);
    free(body);
    sub->acd_last_status = code;
    reportAll(ua, lid, sub, code);
}

void sipua_acd_notify_answered_handler(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    const int code = event->response ? core_msg_status(event->response) : 0;
    if (code > 0 && code < 200) {
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] No deal 1xx response!\n", lid);
        return;
    }
    eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event);
    if (!sub) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] acd find js failed!\n", lid);
        return;
    }
    if (code >= 200 && code < 300)
        reportAll(ua, lid, sub, 7);
}

void sipua_e2s_msg_notification_answered(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const char* name = event->request ? sipua_get_event_header(event->request->sip) : nullptr;
    if (name && strcasestr(name, "dialog;sla"))
        sipua_draft_bla_notify_answered_handler(ua, core, event);
    else if (name && strcasecmp(name, "presence") == 0)
        sipua_acd_notify_answered_handler(ua, core, event);
}

void sipua_e2s_msg_notification_requestfailure(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const char* name = event->request ? sipua_get_event_header(event->request->sip) : nullptr;
    if (name && strcasestr(name, "dialog;sla"))
        sipua_draft_bla_notify_answered_handler(ua, core, event);
}
