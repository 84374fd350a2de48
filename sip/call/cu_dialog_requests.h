#pragma once
// Requests inside a call's dialog (user agent's thread, instance lock held).
#include "cu_call_ctl.h"

// The core's command a remote-control NOTIFY asks for ("talk", "hold",
// "conference", tested as substrings in that order), or 0.
unsigned cu_remote_control_command(const char* event, int call_state);
void sipua_e2s_call_message_new(sipua_t* ua, eCore_t* core, eCore_event_t* event);
