#pragma once
// The line features that run over outgoing subscriptions: what the line
// subscription sequence, the dispatch tables and the out-of-dialog NOTIFY
// handler call of each. Every function runs on the user-agent thread under
// the lock of the line's core instance.
#include "sipua_sub.h"

#include <cstdint>

// ---- message waiting
// The payload of SIP_MSG_UPDATE_MWI_INFO.
struct sipua_mwi_info_t
{
    int32_t new_msgs;
    int32_t old_msgs;
    int32_t new_urgent_msgs;
    int32_t old_urgent_msgs;
    int32_t reserved[2];
    int32_t msg_waiting;  // 1 when the server said "yes"
    char msg_account[512];
};
static_assert(sizeof(sipua_mwi_info_t) == 540, "the message-waiting record is 540 bytes");

int sipua_mwi_start_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires);
void sipua_subscribe_mwi_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_subscribe_mwi_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int sipua_mwi_out_dialog_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int sipua_mwi_sub_retry_handle(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam, int lparam,
                               void* arg);
int sipua_mwi_sub_retry_cb(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam, int lparam,
                           void* arg);
int mwi_re_subscribe_timer_handle(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                  int lparam, void* arg);
// Reads a message-waiting body into `info` (zeroed first): 0, or -1 when the
// content type is not a message summary or there is no body.
int sipua_mwi_parse_body(const core_message_t* notify, sipua_mwi_info_t* info);

// ---- the retry rule for a subscription ended by its notifier
// For a NOTIFY that terminates its subscription: whether to subscribe again
// and after how many seconds (0: at once).
void sipua_notify_terminate_handler(sipua_t* ua, const eCore_event_t* event, int* retry, int* retry_after);

// ---- the busy-lamp-field list
int sipua_blf_list_start_subscribe(sipua_t* ua, eCore_t* core, int lid, int expires);
int sipua_blf_list_send_subscribe(sipua_t* ua, eCore_t* core, int lid, int expires);
int sipua_blf_list_stop_subscribe(sipua_t* ua, eCore_t* core, int lid);
void sipua_blf_list_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_blf_list_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int sipua_blf_list_out_dialog_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_a2s_list_get_last_body(sipua_t* ua, eCore_t* core, sipua_api_event_t* request);
// Reports a body upward: through a file of a private folder when the IPC
// method asks for one (or, by default, for a large body), else directly.
int sipua_blf_list_send_msg_to_ui(sipua_t* ua, int lid, const char* body, size_t length);
int sipua_blf_list_sub_retry_handle(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                    int lparam, void* arg);
int sipua_blf_list_sub_retry_cb(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                int lparam, void* arg);
int sipua_blf_list_retry_after_cb(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                  int lparam, void* arg);
// The body of a message as it goes on the wire (multipart with its
// boundaries); owned (free()), or null.
char* core_message_body_to_str(const core_message_t* message, size_t* length);

// ---- call completion's request and the device list
void sipua_a2s_msg_cc_control(sipua_t* ua, eCore_t* core, sipua_api_event_t* request);
int sipua_device_list_start_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires);
void device_list_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void device_list_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int device_list_re_subscribe_timer_handle(void* ua, void* core, int timer_id, int reason, int timer_type,
                                          int wparam, int lparam, void* arg);
// The reply mode a device-list body gives (1 a "smartphone1" device, 2 an
// "OTT" one, 3 neither), or -1 when it cannot be read.
int sipua_device_list_parse_body(const char* body, int lid);

// ---- hoteling
int sipua_hoteling_start_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires);
void sipua_a2s_msg_hoteling_action(sipua_t* ua, eCore_t* core, sipua_api_event_t* request);
// One SetHoteling refresh (action 0 login, else logout; a nonce answers a
// challenge): the send result, -2 without a hoteling subscription, else -1.
int hoteling_subscribe_action(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires, int action,
                              const sipua_hoteling_user_t* credentials, const char* nonce);
void hoteling_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void hoteling_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int hoteling_re_subscribe_timer_handle(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                       int lparam, void* arg);
// The SetHoteling document into `out`: 0, or -1 when it does not fit.
int sipua_hoteling_build_document(const sipua_line_t* line, int server, int action, const char* guest,
                                  const char* nonce, const char* password, char* out, size_t size);
// A HotelingEvent body: 1 with the guest address, 2 with a nonce, 0 for no
// guest, -1 when a value does not fit its field.
int sipua_hoteling_parse_body(const char* body, char* guest, size_t guest_size, char* nonce, size_t nonce_size);
