#pragma once
// Requests inside a call's dialog (user agent's thread, instance lock held).
#include "cu_call_ctl.h"

// The core's command a remote-control NOTIFY asks for ("talk", "hold",
// "conference", tested as substrings in that order), or 0.
unsigned cu_remote_control_command(const char* event, int call_state);
void sipua_e2s_call_message_new(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// Final 2xx and failures of the requests we send in a call's dialog: the
// REFER's outcome for transfer and conference, the BYE's advice of charge,
// and otherwise the answer hook stored with the request.
void sipua_e2s_call_message_answered(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_call_message_request_failure(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// A REFER of a conference call (or of a participant referred into one) was
// accepted: the next pending participants are referred.
void cu_conference_refer_answered(sipua_t* ua, eCore_t* core, call_info_t* call);
