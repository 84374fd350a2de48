// INFO requests and key-press monitoring: DTMF and free INFOs sent, INFOs
// received and dispatched by content type, KPML subscriptions of a call and
// their kpml-response NOTIFYs.
#include "sipua_info.h"

#include "eCore_call.h"
#include "eCore_event.h"
#include "eCore_notify.h"
#include "pgxml.h"
#include "sip_log.h"
#include "sip_msg_ids.h"
#include "sip_phone_ctx.h"
#include "sip_ua_api.h"
#include "sipua_api_event.h"
#include "sipua_callerid.h"
#include "sipua_callerid_text.h"
#include "sipua_features.h"
#include "sipua_message.h"
#include "sipua_uc.h"
#include "sipua_utils.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <memory>

namespace
{
constexpr int kLogModule = SIP_LOG_SUA;
constexpr const char* kDigits = "0123456789a#*";
constexpr const char* kKpmlAllow =
    "INVITE, INFO, PRACK, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REGISTER, SUBSCRIBE, REFER, PUBLISH, UPDATE, MESSAGE";

const char* headerValue(osip_message_t* sip, const char* name)
{
    osip_header_t* h = nullptr;
    if (sip && osip_message_header_get_byname(sip, name, 0, &h) >= 0 && h && h->hvalue)
        return h->hvalue;
    return "";
}

bool contentIs(osip_message_t* sip, const char* type, const char* subtype)
{
    const osip_content_type_t* ct = sip ? osip_message_get_content_type(sip) : nullptr;
    return ct && ct->type && ct->subtype && strcasecmp(ct->type, type) == 0 &&
           (!subtype || strcasecmp(ct->subtype, subtype) == 0);
}

std::string bodyOf(osip_message_t* sip)
{
    osip_body_t* body = nullptr;
    if (osip_message_get_body(sip, 0, &body) < 0 || !body || !body->body)
        return "";
    return std::string(body->body, body->length);
}

void report(sipua_t* ua, const eCore_event_t* event, unsigned message, const void* data, int size)
{
    sipua_report(ua, event->linedata.lid, event->cid, message, data, size);
}

// The caller identity a message/sipfrag body carries in its To line.
bool sipfragIdentity(const std::string& body, sipua_user_info_t* out)
{
    memset(out, 0, sizeof *out);
    const char* text = strcasestr(body.c_str(), "To");
    if (!text)
        return false;
    const char* value = strchr(text, ':');
    std::string line = value ? value + 1 : "";
    line = line.substr(0, line.find_first_of("\r\n"));
    osip_from_t* from = nullptr;
    bool parsed = false;
    if (!line.empty() && osip_from_init(&from) == 0) {
        parsed = osip_from_parse(from, line.c_str()) == 0 && sipua_get_user_info(from, out, 0) == 0;
        osip_from_free(from);
    }
    if (!parsed) {
        memset(out, 0, sizeof *out);
        // Widths bounded by the record's fields.
        if (sscanf(text, "To: \"%127[^\"]\" <%127[^>]>", out->display_name, out->user_name) < 1)
            return false;
    }
    return out->display_name[0] || out->user_name[0];
}

// The call whose own initial INVITE carries this Call-ID.
eCore_call_t* callByCallId(eCore_t* core, const char* callId)
{
    for (eCore_call_t* call = eCore_calls(core); call; call = call->next) {
        const core_transaction_t* tr = call->c_out_tr;
        if (!tr || !tr->orig_request || !tr->orig_request->sip || !tr->orig_request->sip->call_id)
            continue;
        char* text = nullptr;
        if (osip_call_id_to_str(tr->orig_request->sip->call_id, &text) != 0 || !text)
            continue;
        const bool same = strcasecmp(text, callId) == 0;
        osip_free(text);
        if (same)
            return call;
    }
    return nullptr;
}

bool sameUserHost(const osip_uri_t* a, const osip_uri_t* b)
{
    auto eq = [](const char* x, const char* y) { return strcasecmp(x ? x : "", y ? y : "") == 0; };
    return a && b && eq(a->username, b->username) && eq(a->host, b->host);
}

// A KPML subscription outside the call's dialog is served only for the
// call's own peer: the SUBSCRIBE names that party as its sender and comes
// from where the call's INVITE went.
bool fromCallPeer(const eCore_call_t* call, const core_message_t* subscribe)
{
    const core_transaction_t* tr = call->c_out_tr;
    const osip_message_t* invite = tr->orig_request->sip;
    const osip_message_t* sip = subscribe->sip;
    if (!invite->to || !sip->from || !sameUserHost(invite->to->url, sip->from->url))
        return false;
    return tr->dest_host && strcasecmp(tr->dest_host, subscribe->src_host) == 0;
}

void answerSubscribe(eCore_t* core, int tid, int code)
{
    core_message_t* answer = nullptr;
    if (eCore_insubscription_build_answer(core, tid, code, &answer) != 0 || !answer) {
        sip_log(kLogModule, SIP_LOG_WARNING, "[SIP] failed to build response! \n");
        return;
    }
    eCore_insubscription_send_answer(core, tid, code, answer);
}

const char* kpmlCodeText(int code)
{
    switch (code) {
    case 200: return "Success";
    case 402: return "User Terminated without Match";
    case 423: return "Timer Expired";
    case 481: return "Dialog Not Found";
    case 487: return "Subscription Expired";
    default: return "undefined code";
    }
}

} // namespace

bool sipua_info_dtmf_body(const line_cfg* cfg, int signal, std::string& body, const char** content_type)
{
    char text[64];
    switch (cfg->info_type) {
    case 1:
        if ((cfg->custom_type == 1 || cfg->custom_type == 2) && (signal == 11 || signal == 10))
            snprintf(text, sizeof text, "Signal=%c\r\nDuration=%d\r\n", signal == 11 ? '#' : '*', cfg->tone_len);
        else if (cfg->custom_type == 3 && signal == 16)
            snprintf(text, sizeof text, "Signal=hf\r\nDuration=%d\r\n", cfg->tone_len);
        else
            snprintf(text, sizeof text, "Signal=%d\r\nDuration=%d\r\n", signal, cfg->tone_len);
        body = text;
        *content_type = "application/dtmf-relay";
        return true;
    case 2:
        snprintf(text, sizeof text, "%d\r\n", signal);
        body = text;
        *content_type = "application/dtmf";
        return true;
    case 3:
        body.assign({char(signal), char(cfg->volume), char((cfg->tone_len >> 8) & 0xFF), char(cfg->tone_len & 0xFF)});
        *content_type = "audio/telephone-event";
        return true;
    default:
        return false;
    }
}

std::string sipua_kpml_response_body(int code, int digit_index, const char* tag)
{
    // The index picks one character of the table: anything outside it would
    // read past the table.
    if (digit_index < 0 || digit_index > 12)
        return "";
    const int length = code == 200 ? 1 : 0;
    char body[512];
    snprintf(body, sizeof body,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kpml-response xmlns=\"urn:ietf:params:xml:ns:kpml-response\" "
             "version=\"1.0\" code=\"%d\" text=\"%s\" suppressed=\"false\" forced_flush=\"false\" digits=\"%.*s\" "
             "tag=\"%s\"/>\n",
             code, kpmlCodeText(code), length, kDigits + digit_index, sipua_xml_escaped(tag).c_str());
    return body;
}

int sipua_kpml_request_tag(const char* body, char* out, size_t size)
{
    out[0] = '\0';
    std::unique_ptr<pgxml_doc, void (*)(pgxml_doc*)> doc(pgxml_load_buffer(body ? body : ""), pgxml_doc_close);
    pgxml_node regex = pgxml_node_child_by_name(
        pgxml_node_child_by_name(pgxml_doc_child_by_name(doc.get(), "kpml-request"), "pattern"), "regex");
    const char* tag = pgxml_node_attribute(regex, "tag");
    if (!tag || !*tag)
        return 0;
    if (strlen(tag) >= size)
        return -1;
    memcpy(out, tag, strlen(tag) + 1);
    return 1;
}

int info_out_dialog_send(sipua_line_t* line, eCore_t* core, const char* receiver, const char* content_type,
                         const char* body, int length, const char* ext_headers)
{
    return sipua_message_send_request(line, core, "INFO", receiver, content_type, body, length, ext_headers,
                                      info_send_response_handle);
}

void sipua_a2s_msg_info_send(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    if (!ua || !core || !event || !event->data)
        return;
    auto* r = static_cast<c2s_info_info*>(event->data);
    r->target[sizeof r->target - 1] = '\0';
    r->content_type[sizeof r->content_type - 1] = '\0';
    r->body[sizeof r->body - 1] = '\0';
    r->headers[sizeof r->headers - 1] = '\0';
    const int lid = event->lid;
    const int cid = event->cid;
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line || !line->cfg)
        return;
    // Digits are not logged: they may be a PIN.
    sip_log(kLogModule, SIP_LOG_INFO, "[%03d] cid: %d, type: %d, info_type:%d, uuid: %d, receiver: %s, content_type: %s\n",
            lid, cid, r->kind, line->cfg->info_type, r->value, r->target, r->content_type);
    sip_log(kLogModule, SIP_LOG_INFO, "[%03d] ext_headers: %s\n", lid, r->headers);
    if (r->kind == 1) {
        int signal = r->dtmf_code;
        if (sipua_get_phone_cfg()->platform == 23 && (signal == 15 || signal == 14))
            signal = signal == 15 ? 11 : 10;
        std::string body;
        const char* type = nullptr;
        if (!sipua_info_dtmf_body(line->cfg, signal, body, &type))
            return;
        sipua_message_call_send_request(core, "INFO", cid, type, body.data(), int(body.size()), nullptr,
                                        info_send_response_handle);
        return;
    }
    const int length = int(strlen(r->body));
    if (cid <= 0)
        info_out_dialog_send(line, core, r->target, r->content_type, r->body, length, r->headers);
    else
        sipua_message_call_send_request(core, "INFO", cid, r->content_type, r->body, length, r->headers,
                                        info_send_response_handle);
}

int info_send_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (!event || !event->request || !event->request->sip)
        return -1;
    osip_message_t* sip = event->request->sip;
    const char* record = headerValue(sip, "Record");
    if (*record) {
        const int status = event->response ? core_msg_status(event->response) : 0;
        const int code = !event->response ? 408 : (status == 200 || status == 202) ? 0 : status;
        sip_reason_info reason{};
        sip_reason_info_fill(&reason, 0, code,
                             event->response ? sipua_message_get_reason(event->response->sip, status) : "Request Timeout");
        report(ua, event, strcasecmp(record, "on") == 0 ? SIP_CALL_RECORD_ON_RESULT : SIP_CALL_RECORD_OFF_RESULT,
               &reason, int(sizeof reason));
    } else if (strcasecmp(headerValue(sip, "Event"), "call_record") == 0 &&
               contentIs(sip, "application", "ftnt-service-event+xml")) {
        sipua_info_fortinet_record_update_to_ui(ua, core, event);
    }
    return 0;
}

int sipua_info_call_recieve_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (!ua || !core || !event || !event->request || !event->request->sip)
        return -1;
    osip_message_t* sip = event->request->sip;
    const sipua_line_t* line = sipua_line_get(ua, event->linedata.lid);
    const int lid = event->linedata.lid;
    const int cid = event->cid;
    if (line && line->cfg && line->cfg->enable_security_classification) {
        const char* package = headerValue(sip, "Info-Package");
        if (*package)
            sipua_utils_send_call_infomation_to_ui(ua, core, lid, cid, 11, package, int(strlen(package) + 1));
    } else {
        const std::string body = bodyOf(sip);
        if (contentIs(sip, "message", "sipfrag")) {
            sipua_user_info_t who;
            if (sipfragIdentity(body, &who))
                report(ua, event, SIP_CALL_UPDATE_INFO, &who, int(sizeof who));
        } else if (contentIs(sip, "text", "plain") && !body.empty()) {
            sipua_utils_send_call_infomation_to_ui(ua, core, lid, cid, 8, body.c_str(), int(body.size() + 1));
        } else if (contentIs(sip, "application", nullptr) && !body.empty()) {
            const char* sub = osip_message_get_content_type(sip)->subtype;
            if (strcasecmp(sub, "media_control+xml") == 0 || strcasecmp(sub, "media_control_hw+xml") == 0 ||
                strcasecmp(sub, "floor-control+xml") == 0) {
                report(ua, event, SIP_CALL_RECV_FRAME_SYNC, body.c_str(), int(body.size() + 1));
            } else if (strcasecmp(sub, "vnd.etsi.aoc+xml") == 0) {
                sipua_utils_send_call_infomation_to_ui(ua, core, lid, cid, 7, body.c_str(), int(body.size() + 1));
            } else if (strcasecmp(sub, "csta+xml") == 0) {
                if (sipua_uacsta_msg_recv_handle(ua, event) == 0)
                    return 0;
            } else if (strcasecmp(sub, "remotecontrol+xml") == 0) {
                return sipua_uc_info_handle(ua, core, event);
            } else if (strcasecmp(sub, "ftnt-service-event+xml") == 0) {
                sipua_info_fortinet_record_update_to_ui(ua, core, event);
            } else if (strcasecmp(sub, "custom+xml") == 0) {
                report(ua, event, SIP_MSG_RECV_CUSTOM_INFO, body.c_str(), int(body.size() + 1));
            }
        }
    }
    return sipua_message_send_response(ua, core, cid, event->tid, 200, nullptr, nullptr);
}

namespace
{
// TalkD switches uaCSTA control on its own thread while this one reads it:
// both sides touch the word atomically.
bool uacstaAllowed()
{
    phone_cfg* phone = sipua_get_phone_cfg();
    return phone != nullptr && std::atomic_ref<int32_t>(phone->uacsta_supported).load() != 0;
}
} // namespace

int sipua_info_out_dialog_recieve_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    // Remote control by uaCSTA outside any call lets a server place, answer
    // and end calls on this phone: only when the phone allows it. Refused the
    // way a uaCSTA INVITE is, and nothing goes up.
    if (ua && core && event && event->request && event->request->sip &&
        contentIs(event->request->sip, "application", "csta+xml") && !uacstaAllowed()) {
        sip_log(kLogModule, SIP_LOG_WARNING, "[%03d] uaCSTA INFO refused: remote control is off\n", event->linedata.lid);
        return sipua_message_send_response(ua, core, event->cid, event->tid, 415, nullptr, nullptr);
    }
    return sipua_info_call_recieve_handle(ua, core, event);
}

namespace
{
// A KPML subscription inside a call's dialog is a request of that call: it
// is answered, and notified, through the call's dialog.
void answerCallSubscribe(eCore_t* core, int tid, int code)
{
    core_message_t* answer = nullptr;
    if (eCore_call_build_answer(core, tid, code, &answer) != 0 || !answer) {
        core_message_free(answer);
        return;
    }
    eCore_call_send_answer(core, tid, code, answer);
}

bool isUnsubscribe(osip_message_t* subscribe)
{
    osip_header_t* expires = nullptr;
    return osip_message_get_expires(subscribe, 0, &expires) >= 0 && expires && expires->hvalue &&
           strcmp(expires->hvalue, "0") == 0;
}

void notifyCallSubscriber(eCore_t* core, int did)
{
    core_message_t* notify = nullptr;
    if (eCore_call_build_notify(core, did, 2, &notify) != 0 || !notify) {
        core_message_free(notify);
        return;
    }
    osip_message_set_header(notify->sip, "Allow", kKpmlAllow);
    osip_message_set_header(notify->sip, "Event", "kpml");
    eCore_call_send_request(core, did, notify);
}
} // namespace

void sipua_insub_kpml_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event, int cid)
{
    if (!ua || !core || !event || !event->request || !event->request->sip)
        return;
    if (cid != 0) {
        eCore_call_t* call = nullptr;
        if (_eCore_call_find(core, cid, &call) != 0 || !call) {
            answerCallSubscribe(core, event->tid, 481);
            return;
        }
        answerCallSubscribe(core, event->tid, 200);
        if (!isUnsubscribe(event->request->sip))
            notifyCallSubscriber(core, event->did);
        return;
    }
    osip_message_t* sip = event->request->sip;
    eCore_call_t* call = nullptr;
    sipua_kpml_status_t status{};
    status.did = event->did;
    std::unique_ptr<char, void (*)(void*)> callId(
        sipua_get_param_by_name_from_header_value(sipua_get_event_header(sip), "call-id"), free);
    if (!callId || !*callId) {
        answerSubscribe(core, event->tid, 400);
        return;
    }
    std::string id = callId.get();
    if (id.size() >= 2 && id.front() == '"' && id.back() == '"')
        id = id.substr(1, id.size() - 2);
    call = callByCallId(core, id.c_str());
    if (call && !fromCallPeer(call, event->request)) {
        sip_log(kLogModule, SIP_LOG_WARNING, "[%03d] KPML subscription from %s is not the call's peer\n",
                event->linedata.lid, event->request->src_host);
        answerSubscribe(core, event->tid, 403);
        return;
    }
    const int found = sipua_kpml_request_tag(bodyOf(sip).c_str(), status.tag, sizeof status.tag);
    if (found < 0) {
        answerSubscribe(core, event->tid, 400);
        return;
    }
    if (found == 0)
        snprintf(status.tag, sizeof status.tag, "Backspace OK");
    const bool unsubscribe = isUnsubscribe(sip);
    if (!call) {
        answerSubscribe(core, event->tid, 481);
        return;
    }
    answerSubscribe(core, event->tid, 200);
    if (!unsubscribe)
        sipua_kpml_send_notify(core, event->did, 200, nullptr);
    if (unsubscribe)
        sipua_report(ua, event->linedata.lid, 0, SIP_MSG_UPDATE_KPML_STATUS, nullptr, 0);
    else
        sipua_report(ua, event->linedata.lid, 1, SIP_MSG_UPDATE_KPML_STATUS, &status, int(sizeof status));
}

void sipua_insub_kpml_outcall_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_insub_kpml_handle(ua, core, event, 0);
}

void sipua_insub_kpml_incall_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event, int cid)
{
    sipua_insub_kpml_handle(ua, core, event, cid);
}

void sipua_a2s_send_kpml_notify(sipua_t*, eCore_t* core, sipua_api_event_t* event)
{
    if (!core || !event || !event->data)
        return;
    auto* r = static_cast<sipua_kpml_notify_t*>(event->data);
    r->tag[sizeof r->tag - 1] = '\0';
    const std::string body = sipua_kpml_response_body(r->code, r->digit_index, r->tag);
    sipua_kpml_send_notify(core, r->did, r->code, body.empty() ? nullptr : body.c_str());
}

int sipua_kpml_send_notify(eCore_t* core, int did, int code, const char* body)
{
    core_message_t* notify = nullptr;
    const bool ends = code == 487;
    if (eCore_insubscription_build_notify(core, did, ends ? 3 : 2, ends ? 3 : 0, &notify) != 0 || !notify)
        return -1;
    osip_message_set_header(notify->sip, "Allow", kKpmlAllow);
    osip_message_set_header(notify->sip, "Event", "kpml");
    if (body) {
        osip_message_set_body(notify->sip, body, strlen(body));
        osip_message_set_content_type(notify->sip, "application/kpml-response+xml");
        osip_message_set_header(notify->sip, "Content-Disposition", "session;handling=required");
    }
    return eCore_insubscription_send_request(core, did, notify);
}
