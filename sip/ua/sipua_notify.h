#pragma once
// NOTIFY requests that arrive outside any dialog, dispatched by their Event
// value (configuration resync, reload, reboot, hot-desking, PBX control,
// answer, caller image, dial tone, action URIs, remote trace, and the
// line features' own packages), and NOTIFYs the upper layer sends.
#include "sipua.h"

#include <cstdint>

struct eCore_event_t;
struct sipua_api_event_t;

// The payload of SIP_CMD_SET_PCAP_START.
struct sipua_pcap_info_t
{
    char server[512];
    char login_username[256];
    char login_password[160];
    int32_t limit_size;  // 0 when not given
};

// The remote trace document: 1 start (record filled), 2 stop, 0 nothing to
// do, -1 a value that does not fit its field.
int sipua_notify_parse_trace(const char* body, sipua_pcap_info_t* out);

// Whether a NOTIFY outside dialogs may act on the phone: requests that
// resync, reload, reboot, answer, push documents, drive calls, pass action
// URIs or start traces are taken only from a server the phone is configured
// for; others are refused (403) before they are handled.
bool sipua_notify_out_dialog_allowed(sipua_t* ua, eCore_t* core, const eCore_event_t* event);

void notify_tiptel_pbx_control_handle(sipua_t* ua, eCore_event_t* event, int mode);
void sipua_a2s_msg_notify_send(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
int notify_send_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
