// uaCSTA and UC remote control: bodies a call-control server sends in INFOs
// and NOTIFYs go up to the service shell with their transaction, the shell
// answers them later, and the phone reports its status with INFOs.
#include "sipua_uc.h"

#include "eCore.h"
#include "eCore_call.h"
#include "eCore_event.h"
#include "sip_log.h"
#include "sip_msg_ids.h"
#include "sipua_api_event.h"
#include "sipua_callerid_text.h"
#include "sipua_info.h"
#include "sipua_message.h"
#include "sipua_utils.h"

#include <strings.h>

#include <cstring>
#include <memory>

namespace
{
constexpr int kLogModule = SIP_LOG_SUA;
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The body of a request, or null when it has none or an empty one.
const osip_body_t* bodyOf(const eCore_event_t* event)
{
    osip_body_t* body = nullptr;
    if (!event || !event->request || !event->request->sip ||
        osip_message_get_body(event->request->sip, 0, &body) < 0 || !body || !body->body || body->length == 0)
        return nullptr;
    return body;
}

int reportBody(sipua_t* ua, const eCore_event_t* event, unsigned message, int lparam, const osip_body_t* body)
{
    auto record = std::make_unique<sip_msg_recv_info>();
    const std::string text = body ? std::string(body->body, body->length) : std::string();
    sip_msg_recv_info_fill(record.get(), 0, event->tid, text.c_str());
    return sipua_report(ua, event->linedata.lid, lparam, message, record.get(), int(sizeof *record));
}

void element(std::string& out, const char* open, const char* close, const char* text)
{
    if (!*text)
        return;
    out += std::string(open) + "\r\n" + sipua_xml_escaped(text) + "\r\n" + close + "\r\n";
}

std::string callIdOf(eCore_t* core, int cid)
{
    eCore_call_t* call = nullptr;
    if (_eCore_call_find(core, cid, &call) != 0 || !call) {
        sip_log(kLogModule, SIP_LOG_ERROR, "[%03d] Cid (%d) Not Found!\n", 255, cid);
        return "";
    }
    const core_transaction_t* tr = call->c_inc_tr ? call->c_inc_tr : call->c_out_tr;
    char* text = nullptr;
    if (!tr || !tr->orig_request || !tr->orig_request->sip || !tr->orig_request->sip->call_id ||
        osip_call_id_to_str(tr->orig_request->sip->call_id, &text) != 0 || !text)
        return "";
    std::string id = text;
    osip_free(text);
    return id;
}

// The request of a transaction that still waits for its answer.
core_message_t* pendingRequest(eCore_t* core, int tid)
{
    core_transaction_t* tr = nullptr;
    if (tid <= 0 || _eCore_transaction_find(core, tid, &tr) != 0 || !tr)
        return nullptr;
    return tr->orig_request;
}
} // namespace

std::string sipua_uc_status_body(const sipua_uc_req_t* r, const std::string& call_id)
{
    std::string body = std::string(kDeclaration) + "\r\n";
    element(body, "<status>", "</status>", r->status);
    element(body, "<cmd>", "</cmd>", r->cmd);
    element(body, "<cause>", "</cause>", r->cause);
    element(body, "<calltag >", "</calltag >", r->calltag);
    if (!call_id.empty())
        body += "<callID>\r\ncallid=" + sipua_xml_escaped(call_id.c_str()) + "\r\n</callID>\r\n";
    return body;
}

int sipua_uc_notify_answer(int index, std::string& body)
{
    struct answer
    {
        int code;
        const char* blanks;
        const char* text;
    };
    static const answer table[] = {
        {200, nullptr, nullptr},
        {400, nullptr, nullptr},
        {403, "  ", "-ERR UNKNOWN ERROR"},
        {403, "  ", "-ERR SESSION NOT EXIST"},
        {486, " ", "-ERR ALREADY IN SESSION"},
    };
    body.clear();
    if (index < 0 || index >= int(sizeof table / sizeof table[0]))
        return 200;
    const answer& a = table[index];
    if (a.text)
        body = std::string(kDeclaration) + a.blanks + "\r\n<respond>\r\n" + a.text + "\r\n</respond>\r\n";
    return a.code;
}

int sipua_uacsta_msg_recv_handle(sipua_t* ua, eCore_event_t* event)
{
    const osip_body_t* body = bodyOf(event);
    if (!ua || !body)
        return -1;
    return reportBody(ua, event, SIP_MSG_UACSTA_INFO, event->cid, body);
}

int sipua_uc_info_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (!ua || !core || !event)
        return -1;
    const osip_body_t* body = bodyOf(event);
    if (!body)
        return sipua_message_send_response(ua, core, event->cid, event->tid, 400, nullptr, nullptr);
    return reportBody(ua, event, SIP_MSG_UC_REQ_INFO, 0, body);
}

int sipua_uc_notify_handle(sipua_t* ua, eCore_t*, eCore_event_t* event)
{
    if (!ua || !event || !event->request || !event->request->sip)
        return -1;
    const osip_body_t* body = bodyOf(event);
    if (body) {
        const osip_content_type_t* type = osip_message_get_content_type(event->request->sip);
        if (!type || !type->type || !type->subtype || strcasecmp(type->type, "application") != 0 ||
            strcasecmp(type->subtype, "xml") != 0) {
            sip_log(kLogModule, SIP_LOG_ERROR, "[%03d] Ctrip Cti Content Type Invalid!\n", event->linedata.lid);
            return -1;
        }
    }
    return reportBody(ua, event, SIP_MSG_UC_REQ_NOTIFY, 0, body);
}

void sipua_a2s_send_uc_req(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    if (!event || !event->data) {
        sip_log(kLogModule, SIP_LOG_ERROR, "[%03d] Param Invalid!\n", event ? event->lid : 255);
        return;
    }
    sipua_line_t* line = sipua_line_get(ua, event->lid);
    if (!line || !line->cfg)
        return;
    auto* r = static_cast<sipua_uc_req_t*>(event->data);
    r->status[sizeof r->status - 1] = r->cmd[sizeof r->cmd - 1] = '\0';
    r->cause[sizeof r->cause - 1] = r->calltag[sizeof r->calltag - 1] = '\0';
    std::string body = sipua_uc_status_body(r, event->cid > 0 ? callIdOf(core, event->cid) : std::string());
    if (body.size() > 4095)
        body.resize(4095);
    info_out_dialog_send(line, core, "HWCTI", "application/remotecontrol+xml", body.c_str(), int(body.size() + 1),
                         nullptr);
}

void sipua_a2s_send_uc_res(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    if (!event || !event->data)
        return;
    const auto* r = static_cast<const sipua_uc_res_t*>(event->data);
    if (!pendingRequest(core, r->tid)) {
        sip_log(kLogModule, SIP_LOG_ERROR, "[%03d] Tran %d Not Found!\n", event->lid, r->tid);
        return;
    }
    sipua_message_send_response(ua, core, 0, r->tid, r->value, nullptr, nullptr);
}

void sipua_a2s_send_uc_notify_res(sipua_t*, eCore_t* core, sipua_api_event_t* event)
{
    if (!event || !event->data)
        return;
    const auto* r = static_cast<const sipua_uc_res_t*>(event->data);
    core_message_t* notify = pendingRequest(core, r->tid);
    if (!notify) {
        sip_log(kLogModule, SIP_LOG_ERROR, "[%03d] Tran %d Not Found!\n", event->lid, r->tid);
        return;
    }
    std::string body;
    const int code = sipua_uc_notify_answer(r->value, body);
    core_message_t* answer = nullptr;
    if (eCore_message_build_answer(core, r->tid, code, &answer) != 0 || !answer)
        return;
    osip_message_set_content_type(answer->sip, "application/xml");
    osip_header_t* token = nullptr;
    if (osip_message_header_get_byname(notify->sip, "token", 0, &token) >= 0 && token && token->hvalue)
        osip_message_set_header(answer->sip, "token", token->hvalue);
    if (!body.empty())
        osip_message_set_body(answer->sip, body.data(), body.size());
    eCore_message_send_answer(core, r->tid, code, answer);
}
