#pragma once
// Shared call appearances of a line of shared-line type 1: the "call-info"
// subscription to the line's own address that lists the appearances, and the
// short "line-seize" subscriptions that seize one. Runs on the user-agent
// thread under the lock of the line's core.
#include "eCore_event.h"
#include "eCore_sub.h"
#include "sipua.h"

// Appearance states reported upward.
enum sipua_sca_state
{
    SIPUA_SCA_UNKNOWN = 100,
    SIPUA_SCA_IDLE = 101,
    SIPUA_SCA_SEIZED = 102,
    SIPUA_SCA_PROGRESSING = 103,
    SIPUA_SCA_ALERTING = 104,
    SIPUA_SCA_ACTIVE = 105,
    SIPUA_SCA_HELD = 106,
    SIPUA_SCA_HELD_PRIVATE = 107,
    SIPUA_SCA_BRIDGE_ACTIVE = 108,
    SIPUA_SCA_BRIDGE_HELD = 109,
};

// The state of an appearance-state word (null or empty: unknown).
int sipua_sca_status_to_enum(const char* text);

int sipua_sca_send_subscribe_for_call_info(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires,
                                           eCore_subscribe_t** out);
int sipua_sca_send_unsubscribe_for_call_info(sipua_t* ua, eCore_t* core, sipua_line_t* line);
void sipua_sca_call_info_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_sca_call_info_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_sca_action_before_js_release(eCore_t* core, eCore_subscribe_t* sub);
int sipua_sca_sub_retry_handle(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam, int lparam,
                               void* arg);
int sipua_sca_call_info_sub_retry_cb(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                     int lparam, void* arg);

int sipua_sca_send_subscribe_for_seize_line(sipua_t* ua, eCore_t* core, int lid, int expires, int index,
                                            eCore_subscribe_t** out);
int sipua_sca_send_unsubscribe_for_seize_line(sipua_t* ua, eCore_t* core, int lid, int index);
void sipua_sca_seize_line_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_sca_seize_line_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// Posts the line's appearance list; -1 only when out of memory.
int sipua_sca_send_line_status_to_ui(sipua_t* ua, const sipua_line_t* line);

void sipua_a2s_msg_sca_seize_line(sipua_t* ua, eCore_t* core, sipua_api_event_t* request);
void sipua_a2s_msg_sca_unseize_line(sipua_t* ua, eCore_t* core, sipua_api_event_t* request);
void sipua_a2s_msg_sca_query(sipua_t* ua, eCore_t* core, sipua_api_event_t* request);
