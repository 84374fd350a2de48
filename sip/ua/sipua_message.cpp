// Request and answer building of the user agent's features, requests sent
// outside dialogs, and the handlers of what arrives outside dialogs.
#include "sipua_message.h"
#include "sipua_call_layer.h"
#include "sipua_notify.h"

#include "eCore_auth.h"
#include "eCore_build.h"
#include "eCore_call.h"
#include "eCore_event.h"
#include "eCore_pub.h"
#include "eCore_reg.h"
#include "sip_log.h"
#include "sipua_neighbours.h"
#include "sipua_utils.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

const char* const SIPUA_ALLOW_ALL_METHODS =
    "INVITE, INFO, PRACK, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REGISTER, SUBSCRIBE, REFER, PUBLISH, UPDATE, MESSAGE";

namespace
{
std::atomic<unsigned> g_rseq{48};

// The server the line talks to now: the registered one, else its master.
int currentServer(const sipua_line_t* line)
{
    if (line->server_idx >= 0 && line->server_idx < 3)
        return line->server_idx;
    if (line->master_idx >= 0 && line->master_idx < 3)
        return line->master_idx;
    return 0;
}

int uriFamily(const sipua_line_t* line) { return line->family == AF_INET6 ? 30 : 2; }

// ip_line_id -1 is "no IP line": a line without an id (-1) is not it.
bool isIpLine(const sipua_line_t* line) { return line->lid >= 0 && line->lid == sipua_get_phone_cfg()->ip_line_id; }

bool hasSipScheme(const char* text) { return strcasestr(text, "sip:") || strcasestr(text, "sips:"); }

bool isIpv6Literal(const char* text)
{
    in6_addr a{};
    return inet_pton(AF_INET6, text, &a) == 1;
}

void copyCut(char* out, size_t size, const std::string& text) { snprintf(out, size, "%s", text.c_str()); }

// The local address of the line's family as the core would put it in a Via.
std::string localAddressOf(const sipua_line_t* line)
{
    eCore_t* core = line->eXctx;
    if (!core || !core->cb_get_option)
        return {};
    int family = line->family == AF_INET6 ? AF_INET6 : AF_INET;
    char text[64] = {};
    size_t size = sizeof text;
    core->cb_get_option(core, ECORE_OPT_LOCAL_ADDRESS, &family, text, &size);
    text[sizeof text - 1] = 0;
    return text;
}

// Adds header lines "Name: value" (separated by CRLF or LF); malformed lines
// are skipped.
void addHeaderLines(osip_message_t* sip, const char* text)
{
    std::string all = text;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        auto trim = [](std::string& s) {
            const size_t a = s.find_first_not_of(" \t");
            const size_t b = s.find_last_not_of(" \t");
            s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        trim(name);
        trim(value);
        if (name.empty() || name.find_first_of(" \t") != std::string::npos)
            continue;
        osip_message_set_header(sip, name.c_str(), value.c_str());
    }
}

// Content type, body, extra headers, answer handler and Allow, shared by
// the requests outside and inside dialogs.
void fillRequest(core_message_t* msg, const char* contentType, const char* body, int length, const char* extra,
                 sipua_msg_response_cb handler)
{
    if (contentType && *contentType)
        osip_message_set_content_type(msg->sip, contentType);
    if (body && *body && length > 0)
        osip_message_set_body(msg->sip, body, size_t(length));
    if (extra && *extra)
        addHeaderLines(msg->sip, extra);
    msg->on_response = reinterpret_cast<void*>(handler);
}

int cseqNumber(const core_message_t* msg)
{
    if (!msg || !msg->sip || !msg->sip->cseq || !msg->sip->cseq->number)
        return -1;
    return atoi(msg->sip->cseq->number);
}

void answer(eCore_t* core, int tid, int code, const char* allow = nullptr)
{
    core_message_t* ans = nullptr;
    if (eCore_message_build_answer(core, tid, code, &ans) != 0 || !ans) {
        sip_log(SIP_LOG_SIP, SIP_LOG_WARNING, "[SIP] failed to build response! \n");
        return;
    }
    if (allow)
        osip_message_set_allow(ans->sip, allow);
    eCore_message_send_answer(core, tid, code, ans);
}

const char* eventOf(const core_message_t* msg)
{
    return msg && msg->sip ? sipua_get_event_header(msg->sip) : nullptr;
}
} // namespace

int sipua_build_default_from_string(const sipua_line_t* line, char* out, size_t size)
{
    if (!line || !line->cfg || !out || size == 0)
        return -1;
    out[0] = 0;
    const line_cfg* cfg = line->cfg;
    if (isIpLine(line)) {
        const phone_cfg* phone = sipua_get_phone_cfg();
        const std::string local = localAddressOf(line);
        return sipua_utils_build_sip_uri(phone->site_name, phone->ip_call_with_username ? local.c_str() : nullptr,
                                         local.c_str(), 0, nullptr, uriFamily(line), 1, out, size);
    }
    const ser_cfg& s = cfg->server[currentServer(line)];
    return sipua_utils_build_sip_uri(line->server_type == 1 ? nullptr : cfg->display_name, cfg->user_name, s.server,
                                     s.port, nullptr, uriFamily(line), 1, out, size);
}

int sipua_build_to_string(const sipua_line_t* line, const char* callee, char* out, size_t size, int brackets)
{
    if (!line || !line->cfg || !out || size == 0)
        return -1;
    out[0] = 0;
    const line_cfg* cfg = line->cfg;
    const ser_cfg& s = cfg->server[currentServer(line)];
    const bool hasCallee = callee && *callee;
    const bool hasAt = hasCallee && strchr(callee, '@');
    if (isIpLine(line) && hasCallee && !hasAt && sipua_get_phone_cfg()->ip_call_with_username) {
        if (hasSipScheme(callee)) {
            const std::string host = strchr(callee, ':') + 1;
            const bool wrap = brackets && !strcasestr(callee, "<sip");
            copyCut(out, size, (wrap ? "<" : "") + std::string(callee) + "@" + host + (wrap ? ">" : ""));
        } else {
            copyCut(out, size, std::string(brackets ? "<sip:" : "sip:") + callee + "@" + callee + (brackets ? ">" : ""));
        }
        return 0;
    }
    if (!hasCallee)
        return sipua_utils_build_sip_uri(nullptr, cfg->user_name, s.server, s.port, nullptr, uriFamily(line),
                                         brackets, out, size);
    if (hasSipScheme(callee) || strcasestr(callee, "tel:")) {
        const char* already = hasSipScheme(callee) ? "<sip" : "<tel:";
        if (brackets && !strcasestr(callee, already))
            copyCut(out, size, "<" + std::string(callee) + ">");
        else
            copyCut(out, size, callee);
        return 0;
    }
    if (!hasAt && !isIpLine(line))
        return sipua_utils_build_sip_uri(nullptr, callee, s.server, s.port, nullptr, uriFamily(line), brackets, out,
                                         size);
    const bool v6 = line->family == AF_INET6 && isIpv6Literal(callee);
    const std::string host = v6 ? "[" + std::string(callee) + "]" : std::string(callee);
    copyCut(out, size, brackets ? "<sip:" + host + ">" : "sip:" + host);
    return 0;
}

int sipua_build_default_to_string(const sipua_line_t* line, const char* callee, char* out, size_t size)
{
    return sipua_build_to_string(line, callee, out, size, 1);
}

int sipua_selvar_build_from_string(const sipua_line_t* line, char* out, size_t size)
{
    if (!line || !line->cfg || !out || size == 0)
        return -1;
    const ser_cfg& s = line->cfg->server[currentServer(line)];
    return sipua_utils_build_sip_uri(nullptr, line->cfg->user_name, s.server, 0, nullptr, uriFamily(line), 0, out,
                                     size);
}

int sipua_message_replace_req_uri(core_message_t* message, const char* text)
{
    if (!message || !message->sip || !text)
        return -1;
    osip_uri_t* uri = nullptr;
    int rc = osip_uri_init(&uri);
    if (rc != 0)
        return rc;
    rc = osip_uri_parse(uri, text);
    if (rc != 0) {
        osip_uri_free(uri);
        return rc;
    }
    osip_uri_free(message->sip->req_uri);
    message->sip->req_uri = nullptr;
    osip_message_set_uri(message->sip, uri);
    osip_message_force_update(message->sip);
    return 0;
}

int sipua_message_set_allow(core_message_t* message)
{
    const char* allow = sipua_get_phone_cfg()->sip_allow;
    if (!message || !message->sip || !allow[0])
        return -1;
    osip_message_set_allow(message->sip, allow);
    return 0;
}

int sipua_message_set_allow_event(core_message_t* message)
{
    const char* events = sipua_get_phone_cfg()->sip_allow_event;
    if (!message || !message->sip || !events[0])
        return -1;
    osip_message_set_header(message->sip, "Allow-Events", events);
    return 0;
}

int sipua_message_set_preferred_id(sipua_t* ua, eCore_t* core, int lid, core_message_t* message,
                                   const core_message_t* incoming)
{
    (void)core;
    if (!message || !message->sip)
        return -1;
    sipua_line_t* line = sipua_line_get(ua, lid);
    std::string value;
    if (incoming && incoming->sip) {
        osip_header_t* h = nullptr;
        if (osip_message_header_get_byname(incoming->sip, "P-Called-Party-ID", 0, &h) >= 0 && h && h->hvalue &&
            *h->hvalue)
            value = h->hvalue;
    }
    if (line && line->cfg) {
        const line_cfg* cfg = line->cfg;
        const ser_cfg& s = cfg->server[currentServer(line)];
        if (value.empty() && line->p_associated_uri[0]) {
            value = line->p_associated_uri;
        } else if (value.empty() && cfg->anonymouse_call) {
            value = ("<sip:" + std::string(cfg->user_name) + "@" + s.server + ">").substr(0, 127);
        }
        if (cfg->enable_share_line == 3 && cfg->bla_num[0]) {
            char text[128];
            sipua_utils_build_sip_uri(cfg->display_name, cfg->bla_num, s.server, s.port, nullptr, uriFamily(line), 1,
                                      text, sizeof text);
            value = text;
        }
    }
    if (value.empty())
        return -1;
    osip_message_set_header(message->sip, "P-Preferred-Identity", value.c_str());
    return 0;
}

void sipua_message_add_header_lines(osip_message_t* message, const char* lines)
{
    if (message && lines && *lines)
        addHeaderLines(message, lines);
}

int sipua_message_send_request(sipua_line_t* line, eCore_t* core, const char* method, const char* target,
                               const char* content_type, const char* body, int length, const char* extra_headers,
                               sipua_msg_response_cb handler)
{
    if (!line || !line->cfg || !core || !method || !*method)
        return -1;
    char from[512];
    char to[512];
    sipua_build_default_from_string(line, from, sizeof from);
    sipua_build_to_string(line, target, to, sizeof to, 1);
    linedata_t ld;
    sipua_line_fill_linedata(line, &ld);
    core_message_t* msg = nullptr;
    // The line's own transport: a line that only has TCP or TLS must not be
    // pushed to UDP.
    if (eCore_message_build_request(core, &msg, method, to, from, nullptr, &ld) != 0 || !msg) {
        sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] %s can not build out dialog\n", method);
        return -1;
    }
    fillRequest(msg, content_type, body, length, extra_headers, handler);
    osip_message_set_expires(msg->sip, "300");
    sipua_message_set_allow(msg);
    _eCore_dialog_add_contact(core, msg, nullptr, nullptr);
    return eCore_message_send_request(core, msg);
}

int sipua_message_call_send_request(eCore_t* core, const char* method, int cid, const char* content_type,
                                    const char* body, int length, const char* extra_headers,
                                    sipua_msg_response_cb handler)
{
    if (!core || !method || !*method)
        return -1;
    eCore_call_t* call = nullptr;
    if (_eCore_call_find(core, cid, &call) != 0 || !call || !call->c_dialogs) {
        sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] %s can not find call_id. call_id=%d\n", method, cid);
        return -1;
    }
    const int lid = call->linedata.lid;
    const int did = call->c_dialogs->d_id;
    core_message_t* msg = nullptr;
    if (eCore_call_build_request(core, did, method, &msg) != 0 || !msg) {
        sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d] %s can not build\n", lid, method);
        return -1;
    }
    fillRequest(msg, content_type, body, length, extra_headers, handler);
    sipua_message_set_allow(msg);
    if (eCore_call_send_request(core, did, msg) != 0) {
        sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d] %s can not send\n", lid, method);
        return -1;
    }
    return 0;
}

int sipua_message_send_response(sipua_t* ua, eCore_t* core, int cid, int tid, int code, const char* content_type,
                                const char* body)
{
    (void)ua;
    if (!core)
        return -1;
    core_message_t* ans = nullptr;
    const int rc = cid > 0 ? eCore_call_build_answer(core, tid, code, &ans) : eCore_message_build_answer(core, tid, code, &ans);
    if (rc != 0 || !ans) {
        sip_log(SIP_LOG_SIP, SIP_LOG_WARNING, "[SIP] failed to build response! \n");
        return -1;
    }
    if (content_type && *content_type)
        osip_message_set_content_type(ans->sip, content_type);
    if (body && *body)
        osip_message_set_body(ans->sip, body, strlen(body));
    const int sent = cid > 0 ? eCore_call_send_answer(core, tid, code, ans) : eCore_message_send_answer(core, tid, code, ans);
    return sent == 0 ? 0 : -1;
}

c2s_message_info* sipua_message_api_record(const sipua_api_event_t* event)
{
    if (!event || !event->data)
        return nullptr;
    auto* r = static_cast<c2s_message_info*>(event->data);
    r->target[sizeof r->target - 1] = '\0';
    r->content_type[sizeof r->content_type - 1] = '\0';
    r->body[sizeof r->body - 1] = '\0';
    r->headers[sizeof r->headers - 1] = '\0';
    // Bodies may carry credentials or personal data: only their size is logged.
    sip_log(SIP_LOG_SUA, SIP_LOG_INFO, "[%03d] cid: %d, uuid: %d, receiver: %s, content_type: %s, body: %zu bytes\n",
            event->lid, event->cid, r->value, r->target, r->content_type, strlen(r->body));
    sip_log(SIP_LOG_SUA, SIP_LOG_INFO, "[%03d] ext_headers: %s\n", event->lid, r->headers);
    return r;
}

void sipua_a2s_msg_publish_send(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    sipua_line_t* line = event ? sipua_line_get(ua, event->lid) : nullptr;
    c2s_message_info* r = line && line->cfg && core ? sipua_message_api_record(event) : nullptr;
    if (!r)
        return;
    const int length = int(strlen(r->body));
    if (strcasecmp(r->content_type, "application/vq-rtcpxr") == 0) {
        const line_cfg* cfg = line->cfg;
        if (cfg->rtcp_xr_server[0])
            sipua_utils_build_sip_uri(nullptr, cfg->rtcp_xr_user, cfg->rtcp_xr_server, cfg->rtcp_xr_port, nullptr,
                                      line->family, 0, r->target, sizeof r->target);
        else
            sipua_build_default_from_string(line, r->target, sizeof r->target);
    } else if (event->cid > 0) {
        sipua_message_call_send_request(core, "PUBLISH", event->cid, r->content_type, r->body, length, r->headers,
                                        nullptr);
        return;
    }
    if (r->target[0])
        sipua_message_send_request(line, core, "PUBLISH", r->target, r->content_type, r->body, length, r->headers,
                                   nullptr);
}

void sipua_a2s_send_response(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    if (!event || !event->data)
        return;
    auto* r = static_cast<c2s_response_info*>(event->data);
    r->content_type[sizeof r->content_type - 1] = 0;
    r->body[sizeof r->body - 1] = 0;
    sipua_message_send_response(ua, core, event->cid, r->transaction, r->status,
                                r->content_type[0] ? r->content_type : nullptr, r->body[0] ? r->body : nullptr);
}

unsigned sipua_message_generate_rseq()
{
    unsigned cur = g_rseq.load();
    unsigned next;
    do {
        next = (cur >= 0xFFFFFF00u ? 48u : cur) + 1;
    } while (!g_rseq.compare_exchange_weak(cur, next));
    return next;
}

void sipua_message_set_rseq(unsigned value) { g_rseq = value; }

int sipua_message_retry_request(eCore_t* core, const core_message_t* request, const core_message_t* answer)
{
    if (!core || !request || !answer)
        return -1;
    const int lid = request->linedata.lid;
    sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d] retry msg with auth info\n", lid);
    core_message_t* clone = nullptr;
    if (core_message_clone(request, &clone) != 0 || !clone)
        return -1;
    osip_via_t* via = nullptr;
    const int number = cseqNumber(clone);
    if (osip_message_get_via(clone->sip, 0, &via) < 0 || !via || number < 0) {
        core_message_free(clone);
        sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d] via/cseq null\n", lid);
        return -1;
    }
    _eCore_update_top_via(clone);
    osip_free(clone->sip->cseq->number);
    clone->sip->cseq->number = osip_strdup(std::to_string(number + 1).c_str());
    // The answer of an earlier round for the same challenger is replaced, not
    // sent beside the new one (other credentials stay).
    core_list_t* old = core_msg_status(answer) == 407 ? &clone->sip->proxy_authorizations : &clone->sip->authorizations;
    osip_list_special_free(old, (void (*)(void*))osip_authorization_free);
    _eCore_add_authentication_information(core, clone, const_cast<core_message_t*>(answer));
    osip_message_force_update(clone->sip);
    return eCore_message_send_request(core, clone) == 0 ? 0 : -1;
}

void sipua_new_message_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const core_message_t* req = event->request;
    if (!req || !req->sip || !MSG_IS_REQUEST(req->sip) || !req->sip->sip_method) {
        answer(core, event->tid, 405, SIPUA_ALLOW_ALL_METHODS);
        return;
    }
    const char* method = req->sip->sip_method;
    if (strcmp(method, "OPTIONS") == 0 || strcmp(method, "PUBLISH") == 0) {
        answer(core, event->tid, 200);
    } else if (strcmp(method, "NOTIFY") == 0) {
        if (!sipua_notify_out_dialog_allowed(ua, core, event)) {
            answer(core, event->tid, 403);
            return;
        }
        sipua_notify_out_dialog_handle(ua, core, event);
        const char* ev = eventOf(req);
        if (!(ev && strstr(ev, "ctrip-cti")))
            answer(core, event->tid, 200);
    } else if (strcmp(method, "MESSAGE") == 0) {
        sipua_im_recieve_handle(ua, core, event);
    } else if (strcmp(method, "REFER") == 0) {
        if (ua->call_layer && ua->call_layer->refer)
            ua->call_layer->refer(ua, core, event);
        else
            answer(core, event->tid, 405, SIPUA_ALLOW_ALL_METHODS);
    } else if (strcmp(method, "INFO") == 0) {
        sipua_info_out_dialog_recieve_handle(ua, core, event);
    } else if (strcmp(method, "UPDATE") == 0) {
        answer(core, event->tid, 481);
    } else {
        answer(core, event->tid, 405, SIPUA_ALLOW_ALL_METHODS);
    }
}

void sipua_message_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const core_message_t* req = event->request;
    const int lid = event->linedata.lid;
    const bool failure = event->type == ECORE_MESSAGE_REQUESTFAILURE || event->type == ECORE_MESSAGE_SERVERFAILURE ||
                         event->type == ECORE_MESSAGE_GLOBALFAILURE;
    if (failure && event->response) {
        const int number = cseqNumber(event->response);
        const int code = core_msg_status(event->response);
        if (number >= 0 && number <= 3) {
            if (code == 401 || code == 407) {
                sipua_message_retry_request(core, req, event->response);
                return;
            }
        } else if (req && req->msgtype == 1) {
            return;
        }
    } else if (failure && req && req->sip && req->sip->sip_method &&
               (strcmp(req->sip->sip_method, "OPTIONS") == 0 || strcmp(req->sip->sip_method, "NOTIFY") == 0)) {
        const char* ev = eventOf(req);
        if (ev && strcasecmp(ev, "keep-alive") == 0) {
            // A keep-alive without answer: the registration behind it is lost.
            if (eCore_reg_t* reg = _eCore_reg_search_by_line_server(core, req->linedata.lid, req->linedata.server_idx)) {
                const sipua_line_t* line = sipua_line_get(ua, req->linedata.lid);
                const int s = req->linedata.server_idx;
                const bool wasRegistered = line && s >= 0 && s < 3 &&
                                           line->server_info[s].status == SIPUA_LINE_STATUS_REGISTERED;
                sipua_no_response_handle(ua, core, event, reg, wasRegistered);
            }
            return;
        }
    }
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] response receive message_type= %d \n", lid, event->type);
    if (req && req->on_response)
        reinterpret_cast<sipua_msg_response_cb>(req->on_response)(ua, core, event);
}
