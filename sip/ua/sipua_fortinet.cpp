// A Fortinet server's do-not-disturb state (a "dndstatus" subscription to
// its special user) and its call-recording notices in INFO bodies.
#include "sipua_features.h"

#include "pgxml.h"
#include "sip_log.h"
#include "sipua_utils.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
void postSubscribed(sipua_t* ua, int lid, int result)
{
    sipua_report(ua, lid, result, SIP_SUB_FORTINET_DND_SUBSCRIBED_RESULT, nullptr, 0);
}

using docPtr = std::unique_ptr<pgxml_doc, void (*)(pgxml_doc*)>;
} // namespace

int sipua_fortinet_dnd_start_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires)
{
    if (!ua || !core || !line || !line->cfg || line->status != SIPUA_LINE_STATUS_REGISTERED ||
        !sipua_get_phone_cfg()->fortinet_dnd)
        return -1;
    char to[512] = {};
    sipua_build_default_to_string(line, "DNDTGL", to, sizeof to);
    core_message_t* request = nullptr;
    if (sipua_build_subscribe(core, line->lid, to, "dndstatus", 0, nullptr, &request, expires < 0 ? 3600 : expires) !=
        0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Fortinet Dnd build sub fail\n", line->lid);
        return -1;
    }
    osip_message_set_accept(request->sip, "application/dialog-info+xml");
    osip_message_set_supported(request->sip, "replaces");
    sipua_subscribe_bind(request, SIPUA_SUB_FORTINET_DND, fortinet_dnd_subscribe_response_handle,
                         fortinet_dnd_subscribe_notify_handle, nullptr);
    return eCore_subscribe_send_initial_request(core, request, nullptr, SIPUA_SUB_FORTINET_DND) > 0 ? 0 : -1;
}

void fortinet_dnd_re_subscribe(sipua_t* ua, eCore_t* core, eCore_event_t* event, int delay)
{
    sipua_line_t* line = sipua_line_get(ua, event->linedata.lid);
    if (!line)
        return;
    if (delay == 0) {
        sipua_fortinet_dnd_start_subscribe(ua, core, line, -1);
        return;
    }
    postSubscribed(ua, line->lid, 0);
    sipua_subscribe_arm_retry(ua, core, line, delay < 0 ? sipua_sub_fail_retry_interval(line) : delay,
                              fortinet_dnd_re_subscribe_timer_handle, nullptr);
}

void fortinet_dnd_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    osip_header_t* exp = nullptr;
    if (!event->request || osip_message_get_expires(event->request->sip, 0, &exp) < 0 || !exp || !exp->hvalue) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] fortinet dnd subscribe response expires header is NULL\n", lid);
        return;
    }
    if (atoi(exp->hvalue) == 0) {
        postSubscribed(ua, lid, 0);
        return;
    }
    switch (event->response ? core_msg_status(event->response) : 0) {
    case 100:
    case 401:
    case 407:
    case 423:
        return;
    case 200:
    case 202:
        postSubscribed(ua, lid, 1);
        return;
    default:
        fortinet_dnd_re_subscribe(ua, core, event, -1);
    }
}

int sipua_fortinet_dnd_parse_body(const char* body)
{
    docPtr doc(pgxml_load_buffer(body ? body : ""), pgxml_doc_close);
    pgxml_node root = pgxml_doc_child_by_name(doc.get(), "DNDSTATUS");
    if (!root)
        return -1;
    return strcasecmp(pgxml_node_text(root), "ON") == 0 ? 1 : 0;
}

void fortinet_dnd_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    const core_message_t* notify = event->request;
    if (!notify)
        return;
    const int terminated = sipua_notify_is_terminated(notify);
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Fortinet Dnd NOTIFY ss_status: %d\n", lid,
            terminated ? 3 : event->ss_status);
    if (terminated) {
        int retry = 0;
        int retryAfter = 0;
        sipua_notify_terminate_handler(ua, event, &retry, &retryAfter);
        if (retry)
            fortinet_dnd_re_subscribe(ua, core, event, retryAfter);
        return;
    }
    const osip_content_type_t* type = notify->sip->content_type;
    if (!type || !type->type || !type->subtype || strcasecmp(type->type, "application") != 0 ||
        strcasecmp(type->subtype, "dndstatus-info+xml") != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Fortinet notify content NULL!\n", lid);
        return;
    }
    char* body = sipua_message_body_text(notify, nullptr);
    if (!body) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Fortinet dnd notify body NULL!\n", lid);
        return;
    }
    const int on = sipua_fortinet_dnd_parse_body(body);
    free(body);
    if (on >= 0)
        sipua_report(ua, lid, on, SIP_SUB_FORTINET_DND_NOTIFY_RESULT, nullptr, 0);
}

int fortinet_dnd_re_subscribe_timer_handle(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    auto* agent = static_cast<sipua_t*>(ua);
    if (reason == SIPUA_TIMER_REASON_FIRED)
        if (sipua_line_t* line = sipua_line_get(agent, wparam))
            sipua_fortinet_dnd_start_subscribe(agent, static_cast<eCore_t*>(core), line, -1);
    return 0;
}

int sipua_fortinet_record_parse_body(const char* body)
{
    docPtr doc(pgxml_load_buffer(body ? body : ""), pgxml_doc_close);
    const char* text = pgxml_node_text(pgxml_doc_child_by_name(doc.get(), "call_record"));
    if (strstr(text, "stop"))
        return 0;
    if (strstr(text, "start"))
        return 1;
    return -1;
}

void sipua_info_fortinet_record_update_to_ui(sipua_t* ua, eCore_t*, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    char* body = event->request ? sipua_message_body_text(event->request, nullptr) : nullptr;
    if (!body) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Fortinet record body is null\n", lid);
        return;
    }
    const int started = sipua_fortinet_record_parse_body(body);
    free(body);
    if (started < 0)
        return;
    sip_reason_info reason;
    if (event->type == ECORE_CALL_MESSAGE_NEW) {
        sip_reason_info_fill(&reason, 0, 0, nullptr);  // an INFO the peer sent
    } else {
        const int code = event->response ? core_msg_status(event->response) : 408;
        sip_reason_info_fill(&reason, 0, code >= 200 && code < 300 ? 0 : code,
                             event->response ? sipua_message_get_reason(event->response->sip, code) : nullptr);
    }
    sipua_report(ua, lid, event->cid, started ? SIP_CALL_RECORD_ON_RESULT : SIP_CALL_RECORD_OFF_RESULT, &reason,
                 int(sizeof reason));
}
