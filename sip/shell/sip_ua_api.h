#pragma once
// What the service shell calls of the SIP user agent and the layers beside
// it, and the request records it builds for the user agent. The user agent
// queues every request for its own thread; results of the request
// functions are 0, -2 for a bad handle, line or call, -4 without memory.
#include <stdint.h>

#include "sip_cfg.h"
#include "sip_params.h"
#include "sip_stack_info.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* sipua_handle;

// The event callback the user agent calls on its thread:
// (app, ua, line, lparam, message, data, size).
typedef int (*sipua_evt_cb)(void* app, sipua_handle ua, int line, int lparam, unsigned message, const void* data,
                            int size);
typedef int (*sipua_alloc_cid_cb)(int* out);

// The outgoing-call request.
typedef struct c2s_make_call_info
{
    int32_t call_mask;
    int32_t bandwidth;
    uint8_t bfcp_disable;
    uint8_t pad[3];
    _sip_h264_param main_video;
    _sip_h264_param content_video;
    int32_t value130; // -1 when unset
    int32_t value131; // -1 when unset
    int32_t value132;
    char text134[16];
    char callee[512];
    char text135[128];
    char text133[128];
    char text5[512];
    int32_t value138; // -1 when unset
    char text142[512];
    char text143[512];
    char* text146; // heap copy owned by the request
    int32_t value147;
    char text148[16];
} c2s_make_call_info;

typedef struct c2s_conf_info
{
    int32_t mode;
    int32_t value131; // -1 when unset
    int32_t value256;
    uint8_t block[48];
    char text258[512];
} c2s_conf_info;

typedef struct c2s_ats_user
{
    int32_t add;
    char user[512];
} c2s_ats_user;

// SMS, PUBLISH and NOTIFY.
typedef struct c2s_message_info
{
    int32_t value;
    char target[512];
    char content_type[128];
    char body[4096];
    char headers[512];
} c2s_message_info;

typedef struct c2s_info_info
{
    int32_t kind;
    int32_t dtmf_code;
    int32_t value;
    char target[512];
    char content_type[128];
    char body[4096];
    char headers[512];
} c2s_info_info;

typedef struct c2s_response_info
{
    int32_t value3;
    int32_t transaction;
    int32_t status;
    char content_type[128];
    char body[4096];
} c2s_response_info;

int sipua_set_opt(int option, const void* value, int size);
int sipua_create(void* app, sipua_handle* ua, const ua_cfg* cfg, int state);
int sipua_destroy(sipua_handle ua);
int sipua_set_callbacks(sipua_handle ua, sipua_evt_cb callback);
int sipua_set_alloc_cid_cb(sipua_handle ua, sipua_alloc_cid_cb function);
phone_cfg* sipua_get_phone_cfg(void);
int sip_load_phone_ctx(phone_cfg* phone, const sip_network_t* network);
int sip_phone_cfg_modify(phone_cfg* phone);
int sip_phone_cfg_copy(phone_cfg* out);
int sip_network_modify(const sip_network_t* network);
// The stack's external information: options set by the client.
typedef struct sip_stack_external_info_t
{
    int32_t video_capacity;
    int32_t ipc_method;
    int32_t cfg_read_method; // 0: the core's dotted keys
    sip_network_t network;
} sip_stack_external_info_t;
sip_stack_external_info_t* sip_stack_external_info_get(void);
int sipua_line_load(sipua_handle ua, int line, const line_cfg* cfg, int flag);
int sipua_line_unload(sipua_handle ua, int line);
int sipua_line_get_cfg(sipua_handle ua, int line, line_cfg* out);
int sipua_modify_line_cfg(sipua_handle ua, int line, int what, const line_cfg* cfg);
int sipua_dump_info(sipua_handle ua, int section, int lparam, char* buffer, int size);
void sip_eCore_msg_print(int on);
int sipua_init_c2s_make_call_info(c2s_make_call_info* request);
int sipua_init_c2s_conf_info(c2s_conf_info* request);

void sipua_dns_config_empty_cache(void);
void sipua_dns_config_a(const char* name, const char* address, int ttl);
void sipua_dns_config_srv(const char* name, const char* target, int port, int priority, int weight, int ttl);
void sipua_dns_config_naptr(const char* name, const char* replacement, const char* service, int order,
                            int preference, int ttl);
void sipua_dns_config_sort_cache(void);
int sipua_blf_is_key_type_enable(int type);
int sipua_gcs_key_type_is_enable(int type);
int sipua_dsskey_unsub(sipua_handle ua, const dsskey_item* key, int argument);
int sipua_dsskey_sync_context_from_config(sipua_handle ua, const dsskey_config* keys);

int sipua_register_open(sipua_handle ua, int line);
int sipua_register_close(sipua_handle ua, int line);
int sipua_check_register_connect_active(sipua_handle ua);
int sipua_call_invite(sipua_handle ua, int line, int call, const c2s_make_call_info* request);
int sipua_call_response(sipua_handle ua, int line, int call, int code, int appearance_index);
int sipua_call_reject(sipua_handle ua, int line, int call, int code, const char* reason);
int sipua_call_answer(sipua_handle ua, int line, int call);
int sipua_call_hangup(sipua_handle ua, int line, int call, const char* reason);
int sipua_call_reinvite(sipua_handle ua, int line, int call, int hold);
int sipua_call_forward(sipua_handle ua, int line, int call, const void* record);
int sipua_call_transfer(sipua_handle ua, int line, int call, const void* record);
int sipua_call_park(sipua_handle ua, int line, int call, const void* record);
int sipua_call_conference(sipua_handle ua, int line, int call, const c2s_conf_info* request);
int sipua_call_conf_ats_add_rm_user(sipua_handle ua, int line, int call, const c2s_ats_user* record);
int sipua_call_conf_add_user(sipua_handle ua, int line, int call, int other);
int sipua_call_sca_hold(sipua_handle ua, int line, int call, const void* record);
int sipua_sca_seize_line(sipua_handle ua, int line, int call);
int sipua_sca_unseize_line(sipua_handle ua, int line, int call);
int sipua_sca_query(sipua_handle ua, int line);
int sipua_call_draft_bla_hold(sipua_handle ua, int line, int call);
int sipua_call_draft_bla_resume(sipua_handle ua, int line, int call);
int sipua_draft_bla_seize_line(sipua_handle ua, int line, int call);
int sipua_draft_bla_unseize_line(sipua_handle ua, int line, int call);
int sipua_bsft_feature_key_send(sipua_handle ua, int line, int call, const void* data, int size);
int sipua_acd_action(sipua_handle ua, int line, const void* data);
int sipua_hoteling_action(sipua_handle ua, int line, int call, const void* data, int size);
int sipua_cc_control(sipua_handle ua, int line, int subscribe, const void* data);
int sipua_bsft_call_center(sipua_handle ua, int line, int subscribe);
int sipua_blf_list_get_body(sipua_handle ua, int line);
int sipua_blf_get_key_status(sipua_handle ua, int line, int key);
int sipua_sms_send(sipua_handle ua, int line, const c2s_message_info* record);
int sipua_info_send(sipua_handle ua, int line, int call, const c2s_info_info* record);
int sipua_publish_send(sipua_handle ua, int line, int call, const c2s_message_info* record);
int sipua_notify_send(sipua_handle ua, int line, int call, const c2s_message_info* record);
int sipua_send_response(sipua_handle ua, int line, int call, const c2s_response_info* record);
int sipua_send_kpml_notify(sipua_handle ua, int line, const void* data);
int sipua_uc_send_req(sipua_handle ua, int line, int call, const void* data, int size);
int sipua_uc_send_res(sipua_handle ua, int line, int call, const void* data, int size);
int sipua_uc_send_notify_res(sipua_handle ua, int line, int call, const void* data, int size);
int sipua_call_set_audio_param(sipua_handle ua, int line, int call, const void* data);
int sipua_call_set_h264_param(sipua_handle ua, int line, int call, const _sip_h264_param* limits);
int sipua_call_set_ext_h264_param(sipua_handle ua, int line, int call, const _sip_h264_param* limits);
int sipua_call_set_video_bandwidth(sipua_handle ua, int line, int call, int bandwidth);
int sipua_call_set_video_media(sipua_handle ua, int line, int call, int on);
int sipua_call_set_bfcp_media(sipua_handle ua, int line, int call, int on);
int sipua_call_extern_video_start(sipua_handle ua, int line, int call);
int sipua_call_extern_video_stop(sipua_handle ua, int line, int call);
int sipua_srtp_lifetime_reinvite(sipua_handle ua, int line, int call);
int sipua_selvar_create_conference(sipua_handle ua, int line, int call, const void* data);
int sipua_selvar_conference_add_user(sipua_handle ua, int line, int call, const void* data);
int sipua_selvar_conference_delete_user(sipua_handle ua, int line, int call, const void* data);
int sipua_selvar_conference_hangup(sipua_handle ua, int line, int call, const char* reason);
int sipua_call_camera_action_start(sipua_handle ua, int call, int action);
int sipua_call_camera_action_stop(sipua_handle ua, int call);
int sipua_call_camera_preset_store(sipua_handle ua, int call, int preset);
int sipua_call_camera_preset_active(sipua_handle ua, int call, int preset);
// Synchronous answers of the call layer, written into `out` (at most size bytes).
int sipua_call_get_remote_user_agent(sipua_handle ua, int line, int call, char* out, int size);
int sipua_call_get_proto_info(sipua_handle ua, int line, int call, void* out, int size);
int sipua_call_get_transport_info(sipua_handle ua, int line, int call, void* out, int size);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The call layer (it sits above the agent and keeps the agent's calls): the
// shell installs it before it creates an agent, so that the agent can place
// and take calls.
void cu_install_call_layer();
#endif
