// The "reg" event package (RFC 3680) of a line's own address of record: the
// registrar tells the line that its registration was shortened, deactivated
// or rejected.
#include "sipua.h"

#include "eCore_event.h"
#include "eCore_reg.h"
#include "eCore_sub.h"
#include "pgxml.h"
#include "sip_log.h"
#include "sipua_message.h"
#include "sipua_sub.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace
{
enum
{
    REG_EVENT_SHORTENED = 4,
    REG_EVENT_DEACTIVATED = 6,
    REG_EVENT_REJECTED = 9,
};

int eventCode(const char* word)
{
    static const char* const names[] = {"REGISTERED", "CREATED",   "REFRESHED",    "shortened", "expired",
                                        "deactivated", "PROBATION", "UNREGISTERED", "REJECTED"};
    for (int i = 0; i < 9; ++i)
        if (strcasecmp(word, names[i]) == 0)
            return i + 1;
    return 0;
}

int register_re_subscribe_timer_handle(void* ua, void* core, int, int reason, int, int lid, int, void*)
{
    if (reason == SIPUA_TIMER_REASON_FIRED)
        sipua_register_start_subscribe(static_cast<sipua_t*>(ua), static_cast<eCore_t*>(core), lid);
    return 0;
}

std::string uriText(const osip_uri_t* uri)
{
    char* text = nullptr;
    if (!uri || osip_uri_to_str(uri, &text) != 0 || !text)
        return {};
    std::string s = text;
    osip_free(text);
    return s;
}

// Our address of record and Contact: from the subscription's last request,
// or before it has a dialog, from the current server's last REGISTER.
bool ownIdentity(sipua_t* ua, eCore_t* core, const eCore_event_t* ev, std::string& aor, std::string& contact)
{
    eCore_subscribe_t* sub = sipua_subscribe_of_event(core, ev);
    const core_message_t* req = nullptr;
    if (sub && sub->s_dialogs && sub->s_out_tr)
        req = sub->s_out_tr->orig_request;
    if (!req) {
        const sipua_line_t* line = sipua_line_get(ua, ev->linedata.lid);
        const int s = line ? line->server_idx : -1;
        eCore_reg_t* reg = s >= 0 && s < 3 ? eCore_reg_find(core, line->server_info[s].rid) : nullptr;
        req = reg && reg->r_last_tr ? reg->r_last_tr->orig_request : nullptr;
    }
    if (!req || !req->sip->from)
        return false;
    aor = uriText(req->sip->from->url);
    osip_contact_t* c = nullptr;
    if (osip_message_get_contact(req->sip, 0, &c) >= 0 && c)
        contact = uriText(c->url);
    return !aor.empty() && !contact.empty();
}
} // namespace

void sipua_reigster_update_rereg_time_to_shorttime(eCore_reg_t* reg, int seconds)
{
    if (!reg || !reg->r_last_tr)
        return;
    reg->r_last_tr->short_reg_period = seconds;
    reg->r_last_tr->birth_time = eCore_now_s(static_cast<eCore_t*>(reg->r_last_tr->your_instance));
}

int sipua_register_start_subscribe(sipua_t* ua, eCore_t* core, int lid)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line || !line->cfg || !core || !line->cfg->subscribe_register ||
        line->status != SIPUA_LINE_STATUS_REGISTERED)
        return -1;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Register: start subscribe\n", lid);
    char to[512];
    sipua_build_default_to_string(line, nullptr, to, sizeof to);
    if (sipua_subscribe_find_by_remote_uri(ua, core, lid, SIPUA_SUB_REG, to))
        return -1;
    const int s = line->server_idx >= 0 && line->server_idx < 3 ? line->server_idx : 0;
    core_message_t* request = nullptr;
    if (sipua_build_subscribe(core, lid, to, "reg", 0, nullptr, &request, line->cfg->server[s].expire + 30) != 0)
        return -1;
    osip_message_set_accept(request->sip, "application/reginfo+xml");
    sipua_subscribe_bind(request, SIPUA_SUB_REG, register_subscribe_response_handle,
                         register_subscribe_notify_handle, nullptr);
    return eCore_subscribe_send_initial_request(core, request, nullptr, SIPUA_SUB_REG) > 0 ? 0 : -1;
}

void register_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* ev)
{
    const int lid = ev->linedata.lid;
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line)
        return;
    int retry = -1;
    if (ev->response) {
        const int code = core_msg_status(ev->response);
        if (code == 100 || code == 200 || code == 202 || code == 401 || code == 407 || code == 423)
            return;
        osip_header_t* h = nullptr;
        if (osip_message_header_get_byname(ev->response->sip, "Retry-After", 0, &h) >= 0 && h && h->hvalue)
            retry = atoi(h->hvalue);
        if (eCore_subscribe_t* sub = sipua_subscribe_of_event(core, ev))
            eCore_subscribe_remove(core, sub->s_id);
    } else {
        sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Register: subscribe no response...\n", lid);
    }
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Register: subscribe fail, retry after %d\n", lid, retry);
    if (retry < 0)
        retry = line->cfg->sub_fail_retry_interval;
    sipua_timer_create(&line->timers[1], ua, core, SIPUA_TIMER_ONESHOT, sipua_sub_seconds_to_ms(retry), lid, 0,
                       nullptr, register_re_subscribe_timer_handle);
}

void register_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* ev)
{
    const int lid = ev->linedata.lid;
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line || !line->cfg || !ev->request)
        return;
    size_t length = 0;
    std::unique_ptr<char, void (*)(void*)> body(sipua_message_body_text(ev->request, &length), free);
    if (!body || length == 0)
        return;
    std::string aor;
    std::string contact;
    if (!ownIdentity(ua, core, ev, aor, contact))
        return;
    std::unique_ptr<pgxml_doc, void (*)(pgxml_doc*)> doc(pgxml_load_buffer(body.get()), pgxml_doc_close);
    pgxml_node info = pgxml_doc_child_by_name(doc.get(), "reginfo");
    if (pgxml_node_empty(info))
        return;
    int code = 0;
    int expires = 0;
    for (pgxml_node reg = pgxml_node_child_by_name(info, "registration"); !pgxml_node_empty(reg) && !code;
         reg = pgxml_node_next_sibling_by_name(reg, "registration")) {
        const char* a = pgxml_node_attribute(reg, "aor");
        if (!a || !*a || !strcasestr(aor.c_str(), a))
            continue;
        for (pgxml_node c = pgxml_node_child_by_name(reg, "contact"); !pgxml_node_empty(c) && !code;
             c = pgxml_node_next_sibling_by_name(c, "contact")) {
            const char* uri = pgxml_node_text(pgxml_node_child_by_name(c, "uri"));
            const char* event = pgxml_node_attribute(c, "event");
            if (!uri || !*uri || !strstr(contact.c_str(), uri) || !event || !*event)
                continue;
            code = eventCode(event);
            const char* e = pgxml_node_attribute(c, "expires");
            expires = e && *e ? atoi(e) : 0;
            if (!code)
                code = -1;  // decided by this contact, with a state we do not act on
        }
    }
    if (code == REG_EVENT_SHORTENED && expires >= 1) {
        for (int i = 0; i < 2; ++i)
            if (eCore_t* x = ua->s_eCores[i])
                for (eCore_reg_t* r = x->j_reg; r; r = r->next)
                    if (r->linedata.lid == lid && r->r_aor && strstr(r->r_aor, aor.c_str())) {
                        sipua_reigster_update_rereg_time_to_shorttime(r, expires);
                        sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Register notify event shortend, expire set to %d\n",
                                lid, expires);
                    }
    } else if (code == REG_EVENT_DEACTIVATED) {
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Register notify event deactived\n", lid);
        if (line->cfg->deactive_retry_register)
            sipua_report(ua, lid, 0, SIP_CMD_RELOAD_ACCOUNT, nullptr, 0);
        else
            sipua_report(ua, lid, REG_EVENT_DEACTIVATED, SIP_REG_UPDATE_REGISTER_NOTIFY, body.get(),
                         int(strlen(body.get()) + 1));
    } else if (code == REG_EVENT_REJECTED && line->cfg->rejected_retry_register) {
        sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Register notify event rejected\n", lid);
        sipua_report(ua, lid, 0, SIP_CMD_RELOAD_ACCOUNT, nullptr, 0);
    }
}
