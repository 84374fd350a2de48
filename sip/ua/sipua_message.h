#pragma once
// Building the values and requests the features of the user agent send: the
// From and To values of a line, Allow, Allow-Events and the preferred
// identity, requests outside dialogs and inside a call's dialog, answers,
// RSeq numbers and the resend with credentials after a challenge; and the
// handlers of requests that arrive outside dialogs and of the answers to
// the requests sent outside dialogs.
#include "sipua.h"

#include <cstddef>

struct eCore_event_t;

// What a feature gives a request it sends: called with every answer event
// of that request (kept in the request's `on_response`).
using sipua_msg_response_cb = int (*)(sipua_t* ua, eCore_t* core, eCore_event_t* event);

// The line's own identity as a From value, with brackets. 0, or -1 for bad
// arguments.
int sipua_build_default_from_string(const sipua_line_t* line, char* out, size_t size);
// A To or Request-URI value for a dialled text on this line (`callee` null
// or empty: the line's own address); enclosed in "<" ">" when `brackets`.
// The result is cut to size - 1 characters. 0, or -1 for bad arguments.
int sipua_build_to_string(const sipua_line_t* line, const char* callee, char* out, size_t size, int brackets);
int sipua_build_default_to_string(const sipua_line_t* line, const char* callee, char* out, size_t size);
// "sip:user@server" of the line's current server, without display name,
// port or brackets.
int sipua_selvar_build_from_string(const sipua_line_t* line, char* out, size_t size);

// Replaces the Request-URI by `text` parsed as a URI; the old one stays when
// the text does not parse. -1 for a null argument, else 0 or the parser's error.
int sipua_message_replace_req_uri(core_message_t* message, const char* text);
// Allow / Allow-Events from the phone's settings; -1 when the setting is empty.
int sipua_message_set_allow(core_message_t* message);
int sipua_message_set_allow_event(core_message_t* message);
// Adds P-Preferred-Identity: the P-Called-Party-ID of `incoming`, else the
// line's associated URI, else for anonymous calls the line's address; a
// shared line of type 3 with a BLA number always uses that number. 0, or -1
// when there is no message or no value.
int sipua_message_set_preferred_id(sipua_t* ua, eCore_t* core, int lid, core_message_t* message,
                                   const core_message_t* incoming);

// Adds header lines "Name: value" (separated by CRLF or LF) to a message;
// malformed lines are skipped.
void sipua_message_add_header_lines(osip_message_t* message, const char* lines);
// Sends `method` outside any dialog from the line to `target`, with an
// optional content type, body of `length` bytes, extra header lines
// ("Name: value" separated by CRLF or LF) and answer handler. The core's send
// result, or -1 when the request cannot be built.
int sipua_message_send_request(sipua_line_t* line, eCore_t* core, const char* method, const char* target,
                               const char* content_type, const char* body, int length, const char* extra_headers,
                               sipua_msg_response_cb handler);
// The same inside the first dialog of call `cid`; 0 or -1.
int sipua_message_call_send_request(eCore_t* core, const char* method, int cid, const char* content_type,
                                    const char* body, int length, const char* extra_headers,
                                    sipua_msg_response_cb handler);
// Answers transaction `tid` with `code`, inside call `cid` when cid > 0;
// content type and body are set when given. 0 or -1.
int sipua_message_send_response(sipua_t* ua, eCore_t* core, int cid, int tid, int code, const char* content_type,
                                const char* body);
void sipua_a2s_send_response(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
// The SMS, PUBLISH or NOTIFY record of a queued request with its texts ended
// inside their fields, logged without the body itself; null without one.
c2s_message_info* sipua_message_api_record(const sipua_api_event_t* event);
// A queued PUBLISH: an RTCP-XR report goes out of dialog to the line's
// collector (or its own address); other bodies go inside call `cid` when
// one is given, else out of dialog to the receiver.
void sipua_a2s_msg_publish_send(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
// The next RSeq value (49 first, and again after 0xFFFFFF00).
unsigned sipua_message_generate_rseq();
// For tests: the counter's next starting point.
void sipua_message_set_rseq(unsigned value);
// Sends a copy of `request` again with credentials for the challenge in
// `answer` (new branch, CSeq raised by one). 0, or -1 when nothing was sent.
int sipua_message_retry_request(eCore_t* core, const core_message_t* request, const core_message_t* answer);

// A call-information record {type, data length + 16, data length, data}:
// malloc'ed, or null.
void* sipua_utils_gen_call_infomation(int type, const void* data, int length);
// Reports a call-information record of `type` for a call
// (SIP_CALL_INFORMATION_UPDATE); a record that cannot be made is skipped. 0.
int sipua_utils_send_call_infomation_to_ui(sipua_t* ua, eCore_t* core, int lid, int cid, int type, const void* data,
                                           int length);

// Dispatch handlers (rows of the core event table).
void sipua_new_message_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_message_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);

// The Allow list of a 405 answer.
extern const char* const SIPUA_ALLOW_ALL_METHODS;
