// The network address book of the one account allowed to use it: an
// "address-book" subscription whose NOTIFY bodies go upward unchanged.
#include "sipua_features.h"

#include "sip_log.h"
#include "sipua_utils.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr const char* kAccept = "application/com.nortelnetworks.applications.address-book-notify+xml";
} // namespace

int sipua_address_book_start_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line)
{
    const phone_cfg* phone = sipua_get_phone_cfg();
    if (!ua || !core || !line || !line->cfg || line->status != SIPUA_LINE_STATUS_REGISTERED ||
        !phone->genband_pab_book_enable)
        return -1;
    const int s = line->server_idx >= 0 && line->server_idx < 3 ? line->server_idx : 0;
    char account[512];
    snprintf(account, sizeof account, "%s@%s", line->cfg->user_name, line->cfg->server[s].server);
    if (strcasecmp(account, phone->genband_soupuser) != 0)
        return -1;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Address Book: start subscribe\n", line->lid);
    if (sipua_subscribe_find_by_remote_uri(ua, core, line->lid, SIPUA_SUB_ADDRESS_BOOK, line->cfg->user_name))
        return -1;
    char to[512] = {};
    sipua_build_default_to_string(line, nullptr, to, sizeof to);
    core_message_t* request = nullptr;
    const int period = line->cfg->subscribe_period > 0 ? line->cfg->subscribe_period : 1800;
    if (sipua_build_subscribe(core, line->lid, to, "address-book", 0, nullptr, &request, period) != 0)
        return -1;
    osip_message_set_accept(request->sip, kAccept);
    sipua_subscribe_bind(request, SIPUA_SUB_ADDRESS_BOOK, address_book_subscribe_response_handle,
                         address_book_subscribe_notify_handle, nullptr);
    return eCore_subscribe_send_initial_request(core, request, nullptr, SIPUA_SUB_ADDRESS_BOOK) > 0 ? 0 : -1;
}

void address_book_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_subscribe_retry_failed(ua, core, event, "Address Book", address_book_re_subscribe_timer_handle);
}

void address_book_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_line_t* line = sipua_line_get(ua, event->linedata.lid);
    if (!line || !event->request)
        return;
    sipua_notify_retry_when_terminated(ua, core, event, address_book_re_subscribe_timer_handle);
    size_t length = 0;
    char* body = sipua_message_body_text(event->request, &length);
    if (body)
        sipua_report(ua, line->lid, 0, SIP_SUB_ADDRESS_BOOK_NOTIFY, body, int(length + 1));
    free(body);
}

int address_book_re_subscribe_timer_handle(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    auto* agent = static_cast<sipua_t*>(ua);
    if (reason == SIPUA_TIMER_REASON_FIRED)
        if (sipua_line_t* line = sipua_line_get(agent, wparam))
            sipua_address_book_start_subscribe(agent, static_cast<eCore_t*>(core), line);
    return 0;
}
