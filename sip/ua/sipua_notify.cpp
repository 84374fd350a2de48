// NOTIFY requests outside dialogs, dispatched by their Event value, and the
// NOTIFYs the upper layer sends.
#include "sipua_notify.h"

#include "eCore_event.h"
#include "pgxml.h"
#include "sip_log.h"
#include "sip_msg_ids.h"
#include "sip_phone_ctx.h"
#include "sip_ua_api.h"
#include "sipua_api_event.h"
#include "sipua_blf.h"
#include "sipua_callerid_text.h"
#include "sipua_features.h"
#include "sipua_im.h"
#include "sipua_message.h"
#include "sipua_neighbours.h"
#include "sipua_uc.h"
#include "sipua_utils.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
constexpr int kLogModule = SIP_LOG_SUB;

bool has(const char* text, const char* word) { return strcasestr(text, word) != nullptr; }
bool is(const char* text, const char* word) { return strcasecmp(text, word) == 0; }

bool contentIs(osip_message_t* sip, const char* type, const char* subtype)
{
    const osip_content_type_t* ct = osip_message_get_content_type(sip);
    return ct && ct->type && ct->subtype && (!type || strcasecmp(ct->type, type) == 0) &&
           strcasecmp(ct->subtype, subtype) == 0;
}

std::string bodyOf(osip_message_t* sip)
{
    osip_body_t* body = nullptr;
    if (osip_message_get_body(sip, 0, &body) < 0 || !body || !body->body)
        return "";
    return std::string(body->body, body->length);
}

void postText(sipua_t* ua, int lid, int lparam, unsigned message, const std::string& text)
{
    sipua_report(ua, lid, lparam, message, text.c_str(), int(text.size() + 1));
}

// Event values that make the phone act; the rest only feed the line's
// features.
bool actsOnPhone(const char* event)
{
    static const char* const words[] = {"check-sync", "resync", "reload-accout", "resubscribe-all", "aastra-xml",
                                        "tarnvik-xml", "alcatel-xml", "led_control", "call_invoke", "answer=true"};
    for (const char* w : words)
        if (has(event, w))
            return true;
    // A registration event can end or shorten the line's registration.
    return is(event, "ACTION-URI") || is(event, "trace") || is(event, "reg");
}

// The dial tone a simservs document asks for, -1 when it names none.
int dialToneOf(const std::string& body)
{
    std::unique_ptr<pgxml_doc, void (*)(pgxml_doc*)> doc(pgxml_load_buffer(body.c_str()), pgxml_doc_close);
    pgxml_node management = pgxml_doc_child_by_name(doc.get(), "dial-tone-management");
    if (!management)
        management = pgxml_node_child_by_name(pgxml_doc_child_by_name(doc.get(), "simservs"), "dial-tone-management");
    const char* pattern = pgxml_node_text(pgxml_node_child_by_name(management, "dial-tone-pattern"));
    if (!pattern || !*pattern)
        return -1;
    if (is(pattern, "special-condition-tone"))
        return 1;
    if (is(pattern, "message-waiting-tone"))
        return 2;
    return 0;
}

void remoteTrace(sipua_t* ua, const eCore_event_t* event, osip_message_t* sip)
{
    if (!contentIs(sip, "application", "dialog-info+xml"))
        return;
    auto record = std::make_unique<sipua_pcap_info_t>();
    const int what = sipua_notify_parse_trace(bodyOf(sip).c_str(), record.get());
    if (what == 1 && !sipua_get_phone_cfg()->remote_pcap_enable)
        sip_log(kLogModule, SIP_LOG_WARNING, "[%03d] remote packet capture is off, trace request ignored\n",
                event->linedata.lid);
    else if (what == 1)
        sipua_report(ua, event->linedata.lid, 0, SIP_CMD_SET_PCAP_START, record.get(), int(sizeof *record));
    else if (what == 2)
        sipua_report(ua, event->linedata.lid, 0, SIP_CMD_SET_PCAP_STOP, nullptr, 0);
    else if (what < 0)
        sip_log(kLogModule, SIP_LOG_WARNING, "[%03d] trace request with a value too long, ignored\n",
                event->linedata.lid);
    explicit_bzero(record->login_password, sizeof record->login_password);
}
} // namespace

int sipua_notify_parse_trace(const char* body, sipua_pcap_info_t* out)
{
    memset(out, 0, sizeof *out);
    std::unique_ptr<pgxml_doc, void (*)(pgxml_doc*)> doc(pgxml_load_buffer(body ? body : ""), pgxml_doc_close);
    pgxml_node root = pgxml_doc_child_by_name(doc.get(), "trace-info");
    const char* event = pgxml_node_text(pgxml_node_child_by_name(root, "event"));
    if (is(event, "stop"))
        return 2;
    if (!is(event, "start"))
        return 0;
    pgxml_node remote = pgxml_node_child_by_name(root, "remote");
    auto attribute = [&](const char* element, const char* name) {
        const char* v = pgxml_node_attribute(pgxml_node_child_by_name(remote, element), name);
        return v ? v : "";
    };
    // A cut server name or credential would point elsewhere: whole or not at all.
    if (!sipua_text_copy_whole(out->server, sizeof out->server, attribute("server", "server")) ||
        !sipua_text_copy_whole(out->login_username, sizeof out->login_username,
                               attribute("login-username", "username")) ||
        !sipua_text_copy_whole(out->login_password, sizeof out->login_password,
                               attribute("login-password", "password"))) {
        explicit_bzero(out, sizeof *out);
        return -1;
    }
    const long size = atol(attribute("limit-size", "size"));
    out->limit_size = size > 0 && size < 0x7fffffff ? int32_t(size) : 0;
    return 1;
}

bool sipua_notify_out_dialog_allowed(sipua_t* ua, eCore_t* core, const eCore_event_t* event)
{
    if (!event || !event->request || !event->request->sip)
        return false;
    const char* ev = sipua_get_event_header(event->request->sip);
    if (!ev || !*ev || !actsOnPhone(ev))
        return true;
    if (sipua_request_from_known_server(ua, core, event->request))
        return true;
    sip_log(kLogModule, SIP_LOG_WARNING, "[%03d] NOTIFY %s from %s, not a configured server: refused\n",
            event->linedata.lid, ev, event->request->src_host);
    return false;
}

void notify_tiptel_pbx_control_handle(sipua_t* ua, eCore_event_t* event, int mode)
{
    osip_message_t* sip = event->request->sip;
    if (!contentIs(sip, "message", "control"))
        return;
    postText(ua, event->linedata.lid, mode, SIP_SUB_TIPTEL_PBX_CONTROL_NOTIFY, bodyOf(sip));
}

void sipua_notify_out_dialog_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (!ua || !core || !event || !event->request || !event->request->sip)
        return;
    osip_message_t* sip = event->request->sip;
    const int lid = event->linedata.lid;
    const char* ev = sipua_get_event_header(sip);
    if (!ev || !*ev) {
        sipua_mwi_out_dialog_notify_handle(ua, core, event);
        return;
    }
    sip_log(kLogModule, SIP_LOG_INFO, "[%03d] Process out dialog notify: %s\n", lid, ev);
    const phone_cfg* phone = sipua_get_phone_cfg();
    if (has(ev, "check-sync") || has(ev, "resync")) {
        if (phone->check_sync == 2)
            return;
        const int reboot = has(ev, "reboot=true") || (phone->check_sync == 1 && !has(ev, "reboot=false")) ? 2 : 0;
        sip_log(kLogModule, SIP_LOG_INFO, "[%03d] Recv notify to check sync, reboot=%d...\n", lid, reboot);
        sipua_report(ua, lid, reboot, SIP_CMD_CHECK_SYNC, nullptr, 0);
    } else if (has(ev, "reload-accout")) {
        sipua_report(ua, lid, 0, SIP_CMD_RELOAD_ACCOUNT, nullptr, 0);
    } else if (has(ev, "resubscribe-all")) {
        if (has(ev, "reboot=true")) {
            sip_log(kLogModule, SIP_LOG_INFO, "[%03d] Recv notify to reboot...\n", lid);
            sipua_report(ua, lid, 0, SIP_CMD_REBOOT_PHONE, nullptr, 0);
        } else {
            sip_log(kLogModule, SIP_LOG_INFO, "[%03d] Recv notify to resubscribe-all...\n", lid);
            sipua_do_line_unsubscribe(ua, core, event, lid);
            sipua_do_line_subscribe(ua, core, lid);
        }
    } else if (has(ev, "aastra-xml") || has(ev, "tarnvik-xml") || has(ev, "alcatel-xml")) {
        if (contentIs(sip, nullptr, "xml"))
            postText(ua, lid, 0, SIP_SUB_HOT_DESKING_NOTIFY, bodyOf(sip));
    } else if (has(ev, "led_control")) {
        notify_tiptel_pbx_control_handle(ua, event, 0);
    } else if (has(ev, "call_invoke")) {
        notify_tiptel_pbx_control_handle(ua, event, 1);
    } else if (has(ev, "answer=true")) {
        char zero[136] = {};
        sipua_report(ua, lid, 0, SIP_CMD_CALL_ACCEPT, zero, int(sizeof zero));
    } else if (has(ev, "image")) {
        osip_header_t* image = nullptr;
        if (osip_message_header_get_byname(sip, "Image-Info", 0, &image) >= 0 && image && image->hvalue)
            sipua_utils_send_call_infomation_to_ui(ua, core, lid, event->cid, 6, image->hvalue,
                                                   int(strlen(image->hvalue) + 1));
    } else if (has(ev, "ua-profile")) {
        if (has(ev, "effective-by=0") && contentIs(sip, "application", "simservs+xml")) {
            const int tone = dialToneOf(bodyOf(sip));
            if (tone >= 0)
                sipua_report(ua, lid, tone, SIP_SUB_UPDATE_DIAL_TONE, nullptr, 0);
        }
    } else if (is(ev, "dialog") || is(ev, "presence")) {
        sipua_blf_out_dialog_notify_handle(ua, core, event);
        sipua_blf_list_out_dialog_notify_handle(ua, core, event);
    } else if (is(ev, "message-summary")) {
        sipua_mwi_out_dialog_notify_handle(ua, core, event);
    } else if (is(ev, "ACTION-URI")) {
        const std::string body = bodyOf(sip);
        sip_log(kLogModule, SIP_LOG_INFO, "[%03d] Action uri info: %s\n", lid, body.c_str());
        postText(ua, lid, 0, SIP_CMD_PASS_ACTION_URI, body);
    } else if (is(ev, "reg")) {
        register_subscribe_notify_handle(ua, core, event);
    } else if (is(ev, "trace")) {
        remoteTrace(ua, event, sip);
    } else if (has(ev, "ctrip-cti")) {
        sipua_uc_notify_handle(ua, core, event);
    }
}

void sipua_a2s_msg_notify_send(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    sipua_line_t* line = ua && core && event ? sipua_line_get(ua, event->lid) : nullptr;
    c2s_message_info* r = line && line->cfg ? sipua_message_api_record(event) : nullptr;
    if (!r)
        return;
    if (!r->target[0])
        sipua_build_default_from_string(line, r->target, sizeof r->target);
    const int length = int(strlen(r->body));
    if (event->cid > 0)
        sipua_message_call_send_request(core, "NOTIFY", event->cid, r->content_type, r->body, length, r->headers,
                                        notify_send_response_handle);
    else
        sipua_message_send_request(line, core, "NOTIFY", r->target, r->content_type, r->body, length, r->headers,
                                   notify_send_response_handle);
}

int notify_send_response_handle(sipua_t*, eCore_t*, eCore_event_t*) { return 0; }
