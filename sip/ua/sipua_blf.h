#pragma once
// Busy-lamp-field keys: their subscriptions (kinds 49 and 63), the cache of
// the watched parties' dialogs per subscription, and the key statuses
// reported upward. Runs on the user-agent thread under the instance lock.
#include "sipua_blf_body.h"
#include "sipua_callerid.h"
#include "sipua_dsskey.h"
#include "sipua_sub.h"

// One dialog of a watched party, kept in the subscription's
// blf_status_cache_list (texts owned, freed by sipua_blf_cache_free).
struct sipua_blf_cache_t
{
    int state;
    int flag;
    int initiator;  // 1 once the watched party was seen calling out
    char* dialog_id;
    char* call_id;  // with the tags when strict Replaces values are asked for
    char* local_name;
    char* local_target_uri;
    char* remote_name;
    char* remote_target_uri;
    int not_rending;  // 1 when the dialog's rendering value begins with "no"
    int mode;         // '0' + the dialog's mode number, 0 without one
};

// The element of SIP_SUB_UPDATE_BLF_STATUS_EXT (1,304 bytes).
struct blf_dialog_detail_t
{
    int32_t index;
    int32_t status;
    int32_t flag;
    int32_t reserved[3];
    char local_name[128];
    char local_target[512];
    char remote_name[128];
    char remote_target[512];
};
static_assert(sizeof(blf_dialog_detail_t) == 1304, "detail records are 1,304 bytes");

extern "C" int sipua_blf_is_key_type_enable(int type);
extern "C" int sipua_blf_get_key_status(sipua_handle ua, int lid, int key);
extern "C" int sipua_dsskey_unsub(sipua_handle ua, const dsskey_item* item, int key);

// ---- the line's task list of keys waiting to be subscribed
void sipua_blf_task_add(sipua_t* ua, int lid, int key);
void sipua_blf_task_del(sipua_t* ua, int lid, int key);
void sipua_blf_task_del_all(sipua_t* ua, int lid);
void sipua_blf_task_schedule(sipua_t* ua, eCore_t* core, int lid);
int sipua_blf_task_cb(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam, int lparam,
                      void* arg);

// ---- subscriptions of keys
// 1: a SUBSCRIBE was sent; 0: a running subscription now serves the key too;
// -1: nothing was done.
int sipua_blf_add_subscribe(sipua_t* ua, eCore_t* core, sipua_dsskey_profile_t* entry, int key);
int sipua_blf_send_subscribe(sipua_t* ua, eCore_t* core, int lid, const char* uri, int expires,
                             eCore_subscribe_t** out, int msgtype);
int sipua_blf_send_unsubscribe(sipua_t* ua, eCore_t* core, int lid, const char* uri, int key, int msgtype);
int sipua_blf_del_subscribe(sipua_t* ua, eCore_t* core, const dsskey_item* item, int key);

// ---- the feature binding
void sipua_blf_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_blf_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int sipua_blf_sub_retry_handle(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                               int lparam, void* arg);
void sipua_blf_action_before_js_release(eCore_t* core, eCore_subscribe_t* sub);
int sipua_blf_out_dialog_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_blf_subscribe_retry_after_cb(sipua_t* ua, eCore_t* core, int lid, const osip_uri_t* uri);

// ---- the cache and the statuses
void sipua_blf_cache_free(eCore_subscribe_t* sub);
void sipua_blf_update_cache(const sipua_line_t* line, eCore_subscribe_t* sub, const sipua_blf_dialog_t& dialog);
// The subscription's status and flag; the entry that decides a key's status, or null.
const sipua_blf_cache_t* sipua_blf_read_key_status_from_cache(const eCore_subscribe_t* sub, int* status, int* flag);
void sipua_blf_key_status_fix(const sipua_line_t* line, int type, blf_key_status_t* out,
                              const sipua_blf_cache_t* entry);

// ---- reports
void sipua_blf_update_status_to_ui(sipua_t* ua, int lid, const int* keys, int count, const blf_key_status_t* record);
void sipua_blf_update_one_key_status(sipua_t* ua, int lid, int key, int status);
void sipua_blf_update_detail_info_to_ui(sipua_t* ua, int lid, const int* keys, int count,
                                        const eCore_subscribe_t* sub);
void sipua_blf_action_on_line_unregister(sipua_t* ua, int lid);

// The call id (owned by the cache) of the first dialog of the key's party
// that can be picked up (and whose peer is `name`, when given), with its
// target written into `target`; null when there is none.
const char* sipua_blf_get_call_id_for_pickup(sipua_t* ua, eCore_t* core, int lid, int key, const char* name,
                                             char* target, size_t size);

// ---- call completion rides on these subscriptions (key id 10000)
constexpr int SIPUA_CC_KEY_ID = 10000;
int sipua_cc_start(sipua_t* ua, eCore_t* core, int lid, int expires, const char* uri);
int sipua_cc_stop(sipua_t* ua, eCore_t* core, int lid, const char* uri);
int sipua_cc_get_status(const eCore_subscribe_t* sub);
void sipua_cc_update_status(sipua_t* ua, eCore_t* core, int lid, const eCore_subscribe_t* sub);
int sipua_cc_update_subscription_send_result(sipua_t* ua, eCore_t* core, int lid, const sipua_user_info_t* party,
                                             const eCore_subscribe_t* sub, int result);
