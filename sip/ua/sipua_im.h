#pragma once
// Text messages of a line: MESSAGE requests the service shell asks for
// (plain text, or a 3GPP2 SMS transport body for IMS lines), their results,
// and MESSAGE requests that arrive outside a call. Everything runs on the
// user-agent thread under the core's lock.
#include "sipua.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct eCore_event_t;
struct sipua_api_event_t;

// The payload of SIP_MSG_UPDATE_SMS.
struct sipua_sms_recv_t
{
    int32_t reserved;
    char caller[384];  // sipua_user_info_t of the sender
    char flash[128];   // P-Flash-SMS
    char text[4096];
};
static_assert(sizeof(sipua_sms_recv_t) == 4612, "the received-message record is 4612 bytes");

// The payload of SIP_MSG_SEND_SMS_RESULT.
struct sipua_sms_result_t
{
    int32_t uuid;
    int32_t code;  // 0 for a 2xx, 408 without an answer, else the status
    char reason[128];
};
static_assert(sizeof(sipua_sms_result_t) == 136, "the send-result record is 136 bytes");

// The automatic reply of a line whose device cannot take messages.
extern const char* const SIPUA_IM_NO_SMS_TEXT;

// The 3GPP2 SMS transport-layer body (point-to-point, teleservice 4098) for
// destination `number` ("+" first allowed; empty gives ten zeros) carrying
// `text` (UTF-8) with message id `message_id`. The text is coded as 7-bit
// ASCII when it is plain ASCII, else as UTF-16. False, with `out` empty, for
// a number with other characters than digits, one of more than 255 digits,
// invalid UTF-8 or a text longer than one bearer-data user-data field holds.
bool sipua_im_build_sms_body(const char* number, const char* text, unsigned message_id, std::string& out);

// The destination number of a 3GPP2 body: the text after ":" of a tel URI
// (up to its parameters), else the URI's user part; "" when there is none.
std::string sipua_im_destination_number(const osip_uri_t* uri);

int sipua_a2s_msg_im_send(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_msg_im_send_event(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
int sipua_im_send_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// 1 when the request's Content-Type is text/plain or text/html (any case).
int sipua_im_need_process(sipua_t* ua, eCore_t* core, eCore_event_t* event);

// 1 when a request came from a host the phone trusts: a configured server or
// outbound proxy of a line, a name of the DNS cache or a registrar the core
// talks to.
int sipua_request_from_known_server(sipua_t* ua, eCore_t* core, const core_message_t* request);
