#pragma once
// INFO requests in both directions and key-press monitoring (KPML): DTMF and
// free INFOs the service shell asks for, INFOs that arrive in a call or
// outside dialogs dispatched by their content type, KPML subscriptions for a
// call and the kpml-response NOTIFYs. Everything runs on the user-agent
// thread under the core's lock.
#include "sipua.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct eCore_event_t;
struct sipua_api_event_t;

// The payload of SIP_MSG_UPDATE_KPML_STATUS.
struct sipua_kpml_status_t
{
    int32_t did;
    char tag[32];
};
static_assert(sizeof(sipua_kpml_status_t) == 36, "the KPML status record is 36 bytes");

// The payload of SIPUA_EVENT_A2S_SEND_KPML_NOTIFY.
struct sipua_kpml_notify_t
{
    int32_t did;
    int32_t code;
    int32_t digit_index;  // into "0123456789a#*"
    char tag[32];
};
static_assert(sizeof(sipua_kpml_notify_t) == 44, "the KPML result record is 44 bytes");

// The DTMF body of the line's DTMF-by-INFO setting for `signal` (after the
// platform's code mapping) and its content type; false when the setting
// sends nothing.
bool sipua_info_dtmf_body(const line_cfg* cfg, int signal, std::string& body, const char** content_type);
// The kpml-response document for a result, or "" when the digit index is
// outside the digit table (no body is sent then).
std::string sipua_kpml_response_body(int code, int digit_index, const char* tag);
// The tag of kpml-request/pattern/regex in a KPML request document: 1 found,
// 0 none, -1 longer than `size` - 1 (a cut tag would name another pattern).
int sipua_kpml_request_tag(const char* body, char* out, size_t size);

void sipua_a2s_msg_info_send(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
int info_out_dialog_send(sipua_line_t* line, eCore_t* core, const char* receiver, const char* content_type,
                         const char* body, int length, const char* ext_headers);
int info_send_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int sipua_info_call_recieve_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);

void sipua_insub_kpml_outcall_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_insub_kpml_incall_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event, int cid);
void sipua_insub_kpml_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event, int cid);
void sipua_a2s_send_kpml_notify(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
int sipua_kpml_send_notify(eCore_t* core, int did, int code, const char* body);
