// Hoteling and flexible seating: a subscription to the line's own address
// of record through which guests log in and out (SetHoteling documents in
// refresh SUBSCRIBEs); the server's NOTIFYs name the guest or challenge the
// login with a nonce, answered once with a digest of the guest's password.
#include "sipua_features.h"

#include "eCore_auth.h"
#include "pgxml.h"
#include "sip_log.h"
#include "sipua_callerid_text.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
constexpr const char* kHotelingNamespace = "http://schema.broadsoft.com/hoteling";
constexpr const char* kContentType = "application/x-broadworks-hoteling+xml";
constexpr const char* kEvent = "x-broadworks-hoteling";

int expiresOf(const sipua_line_t* line)
{
    return line->cfg->hoteling_expires > 0 ? line->cfg->hoteling_expires : 3600;
}

void setStatus(sipua_t* ua, sipua_line_t* line, int status)
{
    if (line->hoteling.sub_status == status)
        return;
    line->hoteling.sub_status = status;
    sipua_report(ua, line->lid, status, SIP_SUB_UPDATE_HOTELING_STATUS, nullptr, 0);
}

void armRetry(sipua_t* ua, eCore_t* core, sipua_line_t* line, long seconds)
{
    sipua_subscribe_arm_retry(ua, core, line, seconds, hoteling_re_subscribe_timer_handle, nullptr);
}

void removeOf(eCore_t* core, const eCore_event_t* event)
{
    if (eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event))
        eCore_subscribe_remove(core, sub->s_id);
}
} // namespace

int sipua_hoteling_build_document(const sipua_line_t* line, int server, int action, const char* guest,
                                  const char* nonce, const char* password, char* out, size_t size)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<SetHoteling xmlns=\"" +
                      std::string(kHotelingNamespace) + "\">\r\n";
    if (action != 0) {
        doc += "<guestAddress/>\r\n";
    } else {
        const ser_cfg& s = line->cfg->server[server >= 0 && server < 3 ? server : 0];
        doc += "<guestAddress>" + sipua_xml_escaped(guest) + "@" + sipua_xml_escaped(s.server);
        if (s.port > 0)
            doc += ":" + std::to_string(s.port);
        doc += "</guestAddress>\r\n";
        if (nonce) {
            char response[33] = {};
            _eCore_simple_md5_authorization(nonce, password ? password : "", response, sizeof response);
            doc += "<authenticationData>\r\n<nonce>" + sipua_xml_escaped(nonce) + "</nonce>\r\n<algorithm>MD5</algorithm>\r\n"
                   "<response>" + std::string(response) + "</response>\r\n</authenticationData>\r\n";
        }
    }
    doc += "</SetHoteling>\r\n";
    // The document goes whole or not at all.
    return sipua_text_copy_whole(out, size, doc) ? 0 : -1;
}

int sipua_hoteling_parse_body(const char* body, char* guest, size_t guest_size, char* nonce, size_t nonce_size)
{
    guest[0] = '\0';
    nonce[0] = '\0';
    std::unique_ptr<pgxml_doc, void (*)(pgxml_doc*)> doc(pgxml_load_buffer(body ? body : ""), pgxml_doc_close);
    pgxml_node event = pgxml_doc_child_by_name(doc.get(), "HotelingEvent");
    pgxml_node address = pgxml_node_child_by_name(event, "guestAddress");
    if (!address)
        return 0;
    const char* text = pgxml_node_text(address);
    if (*text)
        return sipua_text_copy_whole(guest, guest_size, text) ? 1 : -1;
    const char* value = pgxml_node_text(pgxml_node_child_by_name(pgxml_node_child_by_name(event, "authenticationData"),
                                                                  "nonce"));
    if (!*value)
        return 0;
    // A cut nonce could only give a wrong answer.
    return sipua_text_copy_whole(nonce, nonce_size, value) ? 2 : -1;
}

int sipua_hoteling_start_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires)
{
    if (!ua || !core || !line || !line->cfg || line->status != SIPUA_LINE_STATUS_REGISTERED ||
        !(line->cfg->enable_hoteling || line->cfg->flexible_seating) || line->cfg->server_type != 2)
        return -1;
    if (expires < 0)
        expires = expiresOf(line);
    core_message_t* request = nullptr;
    if (sipua_build_own_subscribe(core, line, nullptr, kEvent, expires, &request) != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Hoteling build sub fail\n", line->lid);
        return -1;
    }
    osip_message_set_accept(request->sip, kContentType);
    sipua_message_set_allow(request);
    sipua_subscribe_bind(request, SIPUA_SUB_HOTELING, hoteling_subscribe_response_handle,
                         hoteling_subscribe_notify_handle, nullptr);
    return eCore_subscribe_send_initial_request(core, request, nullptr, SIPUA_SUB_HOTELING) > 0 ? 0 : -1;
}

int hoteling_subscribe_action(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires, int action,
                              const sipua_hoteling_user_t* credentials, const char* nonce)
{
    eCore_subscribe_t* sub =
        sipua_subscribe_find_by_remote_uri(ua, core, line->lid, SIPUA_SUB_HOTELING, line->cfg->user_name);
    if (!sub)
        return -2;
    const int did = sub->s_dialogs ? sub->s_dialogs->d_id : 0;
    if (did <= 0)
        return -1;
    core_message_t* request = nullptr;
    if (eCore_subscribe_build_refresh_request(core, did, &request, expires) != 0 || !request)
        return -1;
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Hoteling action: %d\n", line->lid, action);
    char document[4096];
    if (sipua_hoteling_build_document(line, sub->linedata.server_idx, action, credentials ? credentials->user : "",
                                      nonce, credentials ? credentials->passwd : "", document, sizeof document) != 0) {
        core_message_free(request);
        return -1;
    }
    if (nonce)
        request->msgtype = SIPUA_SUB_HOTELING_AUTH;
    osip_message_replace_header(request->sip, "Event", kEvent);
    osip_message_set_content_type(request->sip, kContentType);
    osip_message_set_body(request->sip, document, strlen(document));
    explicit_bzero(document, sizeof document);
    return eCore_subscribe_send_refresh_request(core, did, request);
}

void sipua_a2s_msg_hoteling_action(sipua_t* ua, eCore_t* core, sipua_api_event_t* request)
{
    sipua_line_t* line = sipua_line_get(ua, request->lid);
    if (!line || !line->cfg)
        return;
    auto* credentials = static_cast<sipua_hoteling_user_t*>(request->data);
    if (request->cid != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Hoteling start Logout...\n", line->lid);
        hoteling_subscribe_action(ua, core, line, expiresOf(line), 1, credentials, nullptr);
    } else if (credentials) {
        line->hoteling.user_info = *credentials;
        line->hoteling.user_info.user[sizeof line->hoteling.user_info.user - 1] = '\0';
        line->hoteling.user_info.passwd[sizeof line->hoteling.user_info.passwd - 1] = '\0';
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Hoteling start Login...\n", line->lid);
        hoteling_subscribe_action(ua, core, line, expiresOf(line), 0, &line->hoteling.user_info, nullptr);
    }
    if (credentials)
        explicit_bzero(credentials, sizeof *credentials);
}

void hoteling_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_line_t* line = sipua_line_get(ua, event->linedata.lid);
    if (!line || !line->cfg || !event->request)
        return;
    osip_header_t* exp = nullptr;
    if (osip_message_get_expires(event->request->sip, 0, &exp) < 0 || !exp || !exp->hvalue) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Hoteling response expires header is NULL\n", line->lid);
        return;
    }
    const int code = event->response ? core_msg_status(event->response) : 0;
    if (atoi(exp->hvalue) == 0) {
        if (code != 401 && code != 407)
            setStatus(ua, line, 4);
        return;
    }
    switch (code) {
    case 100:
    case 401:
    case 407:
    case 423:
        return;
    case 200:
    case 202:
        setStatus(ua, line, 3);
        return;
    case 403:
        if (!sipua_get_phone_cfg()->resubscribe_with_403_response) {
            setStatus(ua, line, 4);
            return;
        }
        break;
    case 489:
        setStatus(ua, line, 4);
        return;
    default:
        break;
    }
    removeOf(core, event);
    setStatus(ua, line, 4);
    armRetry(ua, core, line, sipua_sub_fail_retry_interval(line));
}

void hoteling_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_line_t* line = sipua_line_get(ua, event->linedata.lid);
    const core_message_t* notify = event->request;
    if (!line || !line->cfg || !notify)
        return;
    const int terminated = sipua_notify_is_terminated(notify);
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Hoteling NOTIFY ss_status: %d\n", line->lid,
            terminated ? 3 : event->ss_status);
    if (terminated) {
        int retry = 0;
        int retryAfter = 0;
        sipua_notify_terminate_handler(ua, event, &retry, &retryAfter);
        if (!retry)
            return;
        removeOf(core, event);
        if (retryAfter == 0) {
            sipua_hoteling_start_subscribe(ua, core, line, -1);
        } else {
            setStatus(ua, line, 4);
            armRetry(ua, core, line, retryAfter < 0 ? sipua_sub_fail_retry_interval(line) : retryAfter);
        }
        return;
    }
    const osip_content_type_t* type = notify->sip->content_type;
    if (!type || !type->type || !type->subtype || strcasecmp(type->type, "application") != 0 ||
        strcasecmp(type->subtype, "x-broadworks-hoteling+xml") != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Hoteling notify content NULL!\n", line->lid);
        return;
    }
    char* body = sipua_message_body_text(notify, nullptr);
    if (!body) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Hoteling notify body NULL!\n", line->lid);
        return;
    }
    char guest[128];
    char nonce[128];
    const int kind = sipua_hoteling_parse_body(body, guest, sizeof guest, nonce, sizeof nonce);
    free(body);
    if (kind < 0)
        return;
    if (kind == 1) {
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Hoteling notify guest address:%s\n", line->lid, guest);
        sipua_report(ua, line->lid, 1, SIP_SUB_UPDATE_HOTELING_STATUS, guest, int(strlen(guest) + 1));
        return;
    }
    if (kind == 0) {
        sipua_report(ua, line->lid, 0, SIP_SUB_UPDATE_HOTELING_STATUS, nullptr, 0);
        return;
    }
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Hoteling notify nonce:%s\n", line->lid, nonce);
    eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event);
    core_transaction_t* last = sub && sub->s_dialogs ? _eCore_find_last_out_subscribe(sub, sub->s_dialogs) : nullptr;
    if (last && last->orig_request && last->orig_request->msgtype == SIPUA_SUB_HOTELING_AUTH) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Hoteling last request has auth, so it is fail now!\n",
                line->lid);
        sipua_report(ua, line->lid, 2, SIP_SUB_UPDATE_HOTELING_STATUS, nullptr, 0);
        return;
    }
    if (hoteling_subscribe_action(ua, core, line, expiresOf(line), 0, &line->hoteling.user_info, nonce) == -2) {
        removeOf(core, event);
        setStatus(ua, line, 4);
        armRetry(ua, core, line, sipua_sub_fail_retry_interval(line));
    }
}

int hoteling_re_subscribe_timer_handle(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    auto* agent = static_cast<sipua_t*>(ua);
    if (reason == SIPUA_TIMER_REASON_FIRED)
        if (sipua_line_t* line = sipua_line_get(agent, wparam))
            sipua_hoteling_start_subscribe(agent, static_cast<eCore_t*>(core), line, -1);
    return 0;
}
