#pragma once
// The line features' outgoing subscriptions: building their SUBSCRIBE
// requests, binding each feature's handlers to its subscription, routing the
// core's subscription events to them, the failure and retry rules they share,
// and starting or ending every subscription of a line when its registration
// changes. Everything here runs on the user-agent thread under the lock of
// the line's core instance.
#include "eCore_event.h"
#include "eCore_sub.h"
#include "sipua.h"
#include "sipua_message.h"

#include <cstddef>
#include <string>

// Kinds of subscription (the `msgtype` of the request and the subscription).
enum sipua_sub_kind
{
    SIPUA_SUB_MWI = 48,
    SIPUA_SUB_BLF = 49,
    SIPUA_SUB_BLF_LIST = 50,
    SIPUA_SUB_SCA_CALL_INFO = 51,
    SIPUA_SUB_SCA_LINE_SEIZE = 52,
    SIPUA_SUB_DRAFT_BLA = 53,
    SIPUA_SUB_ACD = 54,
    SIPUA_SUB_REG = 55,
    SIPUA_SUB_FEATURE_KEY = 56,
    SIPUA_SUB_CALLPARK = 57,
    SIPUA_SUB_HOTELING = 58,
    SIPUA_SUB_HOTELING_AUTH = 59,
    SIPUA_SUB_GCS = 60,
    SIPUA_SUB_CALL_CENTER = 61,
    SIPUA_SUB_BLF_GROUP = 63,
    SIPUA_SUB_FORTINET_DND = 64,
    SIPUA_SUB_NAT_INFO = 65,
    SIPUA_SUB_SELVAR_CONTROL = 66,
    SIPUA_SUB_SELVAR_PROVISIONING = 67,
    SIPUA_SUB_CONFERENCE = 69,
    SIPUA_SUB_ADDRESS_BOOK = 70,
    SIPUA_SUB_DEVICE_LIST = 71,
};

// A feature's handlers, as the request that opened the subscription carries them.
struct sipua_sub_msgdata_t
{
    int msgtype = 0;
    void* on_response = nullptr;
    void* on_response_ex = nullptr;
    void* on_retry = nullptr;
};

// ---- building and binding
// 0 with *out set, or -1 (nothing built). `to` null or empty: the line's own
// address; `did` 0: an initial request, else a refresh in that dialog;
// `expires` -1: the default (3600, or none at all on server type 1).
int sipua_build_subscribe(eCore_t* core, int lid, const char* to, const char* event, int did, const char* body,
                          core_message_t** out, int expires);
// Writes the feature's kind and handlers into an initial request.
void sipua_subscribe_bind(core_message_t* request, int msgtype, sipua_ecore_handler_t on_response,
                          sipua_ecore_handler_t on_notify, sipua_timer_cb on_retry);
// The binding of the subscription (or of its dialog) `did`: -2 for bad
// arguments, -6 when there is none, else 0 (out unchanged without a request).
int sipua_get_sub_msgdata(eCore_t* core, int did, sipua_sub_msgdata_t* out);

// ---- the dispatch rows
void sipua_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_msg_NULL_function(sipua_t* ua, eCore_t* core, eCore_event_t* event);

// Arms the request's own retry handler after the answer's Retry-After: 0
// when armed (the handler then owns `arg`), else -1 (the caller keeps it).
int sipua_subscribe_retry_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event, void* arg);
// A feature's retry timer on the line's timer list 1 (wparam the line,
// lparam -1): after `seconds`, or after `sub_fail_retry_interval` (30 when
// unset) for the second form. The timer id, or -1.
int sipua_subscribe_arm_retry(sipua_t* ua, eCore_t* core, sipua_line_t* line, long seconds, sipua_timer_cb handler,
                              void* arg);
int sipua_subscribe_arm_fail_retry(sipua_t* ua, eCore_t* core, int lid, sipua_timer_cb handler, void* arg);
// The answer handler of the features that retry every failure: for no answer
// or a failure, removes the subscription and arms `handler` after the
// answer's Retry-After (else the line's interval).
void sipua_subscribe_retry_failed(sipua_t* ua, eCore_t* core, eCore_event_t* event, const char* feature,
                                  sipua_timer_cb handler);
// For a terminating NOTIFY: applies the retry rule and arms `handler` when it
// asks for a retry (a negative delay is the line's interval). 1 when the
// NOTIFY was terminating, else 0.
int sipua_notify_retry_when_terminated(sipua_t* ua, eCore_t* core, eCore_event_t* event, sipua_timer_cb handler);
// An initial SUBSCRIBE from the line's own From to its To for `user` (null:
// its own address), with the line's data: 0 with *out, else -1.
int sipua_build_own_subscribe(eCore_t* core, const sipua_line_t* line, const char* user, const char* event,
                              int expires, core_message_t** out);
// Milliseconds of a delay in seconds, held within what a timer takes.
int sipua_sub_seconds_to_ms(long seconds);
// For the features that retry every failed answer: 1 with the delay (the
// answer's Retry-After, else the line's interval) when the answer (or its
// absence) asks for a retry; 0 for 100, 2xx, challenges and 423.
int sipua_subscribe_failure_delay(const sipua_line_t* line, const eCore_event_t* event, long* delay);
// Seconds a line waits before it retries a failed subscription.
int sipua_sub_fail_retry_interval(const sipua_line_t* line);

// ---- ending
void sipua_do_unsub(eCore_t* core, eCore_subscribe_t* sub);
// Drops every subscription of the line without a message (line unload).
void sipua_line_subscribe_remove(eCore_t* core, int lid);

// ---- a line's subscriptions as a whole (registration's bind task)
void sipua_do_line_subscribe(sipua_t* ua, eCore_t* core, int lid);
void sipua_do_line_resubscribe(sipua_t* ua, eCore_t* core, int lid);
void sipua_do_line_unsubscribe(sipua_t* ua, eCore_t* core, eCore_event_t* event, int lid);
int sipua_subscribe_timer_check(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                int lparam, void* arg);

// ---- look-ups
int sipua_is_same_subscribe(const sipua_line_t* line, const osip_uri_t* to_uri, const char* text);
eCore_subscribe_t* sipua_subscribe_find_by_remote_uri(sipua_t* ua, eCore_t* core, int lid, int msgtype,
                                                      const char* text);
eCore_subscribe_t* sipua_subscribe_find_js_by_dsskey(eCore_t* core, int lid, int msgtype, int key_id);
void sipua_subscribe_add_dsskey_id(eCore_subscribe_t* sub, int key_id);
void sipua_subscribe_remove_dsskey_id(eCore_subscribe_t* sub, int key_id);

// ---- helpers the features share
// The subscription of the event (by its sid), or null.
eCore_subscribe_t* sipua_subscribe_of_event(eCore_t* core, const eCore_event_t* event);
// 1 when the request carries "Expires: 0" (an unsubscribe).
int sipua_subscribe_request_is_unsub(const core_message_t* request);
// The NOTIFY's body as text (owned, free()), or null; its length in *length.
char* sipua_message_body_text(const core_message_t* message, size_t* length);
// 1 when the message's Subscription-State starts with "terminated".
int sipua_notify_is_terminated(const core_message_t* message);
// A URI as text, "" without one.
std::string sipua_uri_text(const osip_uri_t* uri);

// ---- neighbours: programmable keys
void sipua_dsskey_action_on_line_register(sipua_t* ua, eCore_t* core, int lid);
