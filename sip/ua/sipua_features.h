#pragma once
// The line features that run over outgoing subscriptions: what the line
// subscription sequence, the dispatch tables and the out-of-dialog NOTIFY
// handler call of each. Every function runs on the user-agent thread under
// the lock of the line's core instance.
#include "sipua_sub.h"

#include <cstdint>
#include <deque>
#include <string>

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

// ---- user-profile (GCS) keys
// The payload of SIP_SUB_GCS_NOTIFY.
struct sipua_gcs_notify_t
{
    char user[128];  // the user of the NOTIFY's From
    char body[4096];
};
static_assert(sizeof(sipua_gcs_notify_t) == 4224, "the profile record is 4,224 bytes");
extern "C" int sipua_gcs_key_type_is_enable(int type);
int sipua_gcs_start_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line);
int sipua_gcs_dsskey_subscribe(sipua_t* ua, eCore_t* core, int lid, int key, const char* uri);
int sipua_gcs_dsskey_unsubscribe(sipua_t* ua, eCore_t* core, int lid, int key, const char* uri);
eCore_subscribe_t* gcs_send_subscribe(sipua_line_t* line, eCore_t* core, const char* uri, int expires);
void gcs_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void gcs_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void gcs_re_subscribe_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event, int delay);
int gcs_re_subscribe_timer_handle(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                  int lparam, void* arg);

// ---- Fortinet do-not-disturb and call recording
int sipua_fortinet_dnd_start_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires);
void fortinet_dnd_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void fortinet_dnd_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void fortinet_dnd_re_subscribe(sipua_t* ua, eCore_t* core, eCore_event_t* event, int delay);
int fortinet_dnd_re_subscribe_timer_handle(void* ua, void* core, int timer_id, int reason, int timer_type,
                                           int wparam, int lparam, void* arg);
// 1 for a DNDSTATUS of "ON", 0 for another, -1 without one.
int sipua_fortinet_dnd_parse_body(const char* body);
// 0 recording stopped, 1 started, -1 neither.
int sipua_fortinet_record_parse_body(const char* body);
void sipua_info_fortinet_record_update_to_ui(sipua_t* ua, eCore_t* core, eCore_event_t* event);

// ---- the network address book
int sipua_address_book_start_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line);
void address_book_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void address_book_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int address_book_re_subscribe_timer_handle(void* ua, void* core, int timer_id, int reason, int timer_type,
                                           int wparam, int lparam, void* arg);

// ---- call centre, call park and feature-key synchronisation
int sipua_bsft_call_center_start_sub(sipua_t* ua, eCore_t* core, sipua_line_t* line);
void sipua_a2s_bsft_call_center_control(sipua_t* ua, eCore_t* core, sipua_api_event_t* request);
void sipua_subscribe_bsft_call_center_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_subscribe_bsft_call_center_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int sipua_bsft_call_center_sub_retry_cb(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                        int lparam, void* arg);
int sipua_bsft_callpark_send_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires);
void sipua_bsft_callpark_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_bsft_callpark_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int sipua_bsft_callpark_sub_retry_handle(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                         int lparam, void* arg);
int sipua_bsft_callpark_sub_retry_cb(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                     int lparam, void* arg);
int sipua_feature_key_sync_send_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires);
// 0 sent, -2 without a feature-key subscription, -1 for another failure.
int sipua_feature_key_sync_send_refresh(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires,
                                        const char* body, size_t length);
// A command from the service: sent at once when nothing is outstanding,
// else queued (the newest ten are kept); Expires 0 drops the queue and goes
// at once. -1 when synchronisation is off.
int sipua_feature_key_sync_refresh_cmd(sipua_t* ua, eCore_t* core, int lid, int expires, const char* body,
                                       size_t length);
int sipua_feature_key_sync_cmd_cache_insert(std::deque<std::string>* cache, const char* body, size_t length);
void sipua_a2s_msg_bsft_feature_key_sync_send(sipua_t* ua, eCore_t* core, sipua_api_event_t* request);
void sipua_feature_key_sync_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_feature_key_sync_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int sipua_feature_key_sync_sub_retry_handle(void* ua, void* core, int timer_id, int reason, int timer_type,
                                            int wparam, int lparam, void* arg);
int sipua_feature_key_sub_retry_cb(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                   int lparam, void* arg);
int sipua_feature_key_sync_retry_after_cb(void* ua, void* core, int timer_id, int reason, int timer_type,
                                          int wparam, int lparam, void* arg);

// ---- agents of a call distribution group
// The request of the service (1,032 bytes): action 0 login, 1 available,
// 2 unavailable, 3 logout, 4 detach.
struct sipua_acd_request_t
{
    int32_t action;
    int32_t key_index;
    char user[512];
    char password[512];
};
static_assert(sizeof(sipua_acd_request_t) == 1032, "the agent request is 1,032 bytes");
// One element of SIP_SUB_UPDATE_ACD_STATUS.
struct sipua_acd_status_t
{
    int32_t key_index;
    int32_t status;
    int32_t reserved;
};
const char* sip_acd_get_control_descript(int action);
void sipua_a2s_msg_acd_control(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
int sipua_acd_login(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires, const sipua_acd_request_t* request);
int sipua_acd_avail_or_unavail(sipua_t* ua, eCore_t* core, sipua_line_t* line, const sipua_acd_request_t* request);
int sipua_acd_logout(sipua_t* ua, eCore_t* core, sipua_line_t* line, const sipua_acd_request_t* request);
int sipua_acd_detach(sipua_t* ua, eCore_t* core, sipua_line_t* line, const sipua_acd_request_t* request);
int sipua_acd_send_notify(sipua_t* ua, eCore_t* core, sipua_line_t* line, int key, int state);
int sipua_acd_build_and_send_publish_out_dialog(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires, int state,
                                                const char* user);
void sipua_acd_send_status_to_ui(sipua_t* ua, int lid, const int* keys, int count, int key, int code);
void sipua_acd_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_acd_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_acd_action_before_js_release(eCore_t* core, eCore_subscribe_t* sub);
void sipua_acd_notify_answered_handler(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_msg_notification_answered(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_msg_notification_requestfailure(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// The agent state of a presence body: 4 "open", 5 "closed", else 0.
int sipua_acd_parse_body(const char* subtype, const char* body);
