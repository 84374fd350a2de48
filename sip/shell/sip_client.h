#pragma once
// The flat client interface of the SIP service: the call core starts,
// configures and commands the service through these functions. Each packs
// its arguments into one command for the service's dispatcher, which acts
// on it at once on the calling thread. 0 is success, -1 a refused argument;
// the service's own refusals come back as events.
#include "sip_params.h"
#include "sip_service.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_service_big_data_ipc_method;

int sip_service_init2(const void* handle, int argc, char** argv, sip_service_callback callback, void* user);
int sip_service_init3(const void* handle, int argc, char** argv, sip_service_callback callback, void* user);
int sip_service_set_ipc_method(const void* handle, int method);
int sip_service_init(const void* handle);
int sip_service_start(const void* handle);
int sip_service_stop(const void* handle);
int sip_service_exit(const void* handle);
int sip_service_get_version(const void* handle, char* buffer, unsigned size);
int sip_service_get_option(const void* handle, int option, void* buffer, int size);
int sip_service_set_option(const void* handle, int option, const void* value, unsigned size);
int sip_config_change(const void* handle, int group, unsigned long value);
int sip_network_change(const void* handle, unsigned message, int wparam, int lparam);
int sip_msg_post(const void* handle, unsigned message, int wparam, int lparam, const void* data, unsigned size);
int sip_service_set_config_path_prefix(const void* handle);
int sip_request_notify(const void* handle);
int sip_cancel_notify(const void* handle);

int sip_load_phone_config(const void* handle, const void* record, int size);
int sip_load_ua_config(const void* handle, const void* record, int size);
int sip_load_line_config(const void* handle, int line, const void* record, int size);
int sip_load_dsskey_config(const void* handle, const void* record, unsigned size);
int sip_load_dns_cache_config(const void* handle, const void* record, unsigned size);
int sip_load_network_config(const void* handle, const void* record, unsigned size);
int sip_line_get_q9_register_config(const void* handle, const void* record, unsigned size);

int sip_line_register(const void* handle, int line);
int sip_line_unregister(const void* handle, int line, const char* text);
int sip_line_get_state(const void* handle, int line);
int sip_device_pairing_signin(const void* handle, int line, int value, const char* text);
int sip_line_cancel_signin(const void* handle, int line, int value);

int sip_call_new_call_id(const void* handle);
int sip_call_invite(const void* handle, int line, int call, int callmask, const char* callee,
                    const sip_ext_params_t* params);
int sip_call_response(const void* handle, int line, int call, int code);
int sip_call_response_with_appearance_index(const void* handle, int line, int call, int code, int index);
int sip_call_accept(const void* handle, int line, int call, int value);
int sip_call_reject(const void* handle, int line, int call, int code);
int sip_call_reject_with_reason(const void* handle, int line, int call, int code, const char* text);
int sip_call_release(const void* handle, int line, int call, const char* text);
int sip_call_hold(const void* handle, int line, int call);
int sip_call_resume(const void* handle, int line, int call);
int sip_call_reinvite2(const void* handle, int line, int call);
int sip_call_forward(const void* handle, int line, int call, int mode, const char* target);
int sip_call_park(const void* handle, int line, int call, int mode, const char* target);
int sip_call_transfer(const void* handle, int line, int call, int target_call, const char* target);
int sip_call_srtp_lifetime_reinvite(const void* handle, int line, int call);
int sip_call_get_info(const void* handle, int line, int call, void* record);
int sip_call_get_info2(const void* handle, int line, int call, void* record);
int sip_call_get_transport_info(const void* handle, int line, int call, void* record);
int sip_call_get_remote_user_agent(const void* handle, int line, int call, char* buffer, unsigned size);

int sip_call_set_audio_param(const void* handle, int line, int call, const void* record);
int sip_call_set_h264_param(const void* handle, int line, int call, const _sip_h264_param* limits);
int sip_call_set_ext_h264_param(const void* handle, int line, int call, const _sip_h264_param* limits);
int sip_call_set_call_param(const void* handle, int line, int call, const sip_ext_params_t* params);
int sip_call_set_video_bandwidth(const void* handle, int line, int call, int bandwidth);
int sip_call_set_video_media(const void* handle, int line, int call, int enable);
int sip_call_set_bfcp_media(const void* handle, int line, int call, int value);
int sip_call_camera_action_start(const void* handle, int line, int call, int action);
int sip_call_camera_action_stop(const void* handle, int line, int call);
int sip_call_camera_preset_store(const void* handle, int line, int call, int preset);
int sip_call_camera_preset_active(const void* handle, int line, int call, int preset);
int sip_call_extern_video_start(const void* handle, int line, int call);
int sip_call_extern_video_stop(const void* handle, int line, int call);

int sip_send_info(const void* handle, int line, int call, int msgid, int kind, const char* content_type,
                  const char* body, const char* headers, const sip_ext_params_t* params);
int sip_call_send_dtmf(const void* handle, int line, int call, int key);
int sip_call_send_info_frame_sync(const void* handle, int line, int call, int msgid, const char* body);
int sip_send_publish(const void* handle, int line, int call, int msgid, const char* content_type, const char* body,
                     const char* headers, const sip_ext_params_t* params);
int sip_send_notify(const void* handle, int line, int call, int msgid, const char* content_type, const char* body,
                    const char* headers, const sip_ext_params_t* params);
int sip_message_send_response(const void* handle, int line, int call, int transaction, int status,
                              const char* content_type, const char* body, const char* headers,
                              const sip_ext_params_t* params);
int sip_uacsta_send_response(const void* handle, int line, int call, int transaction, const char* body);
int sip_send_sms2(const void* handle, int line, int msgid, const char* target, const char* text,
                  const sip_ext_params_t* params);
int sip_blf_dsskey_unsubscribe(const void* handle, const void* record, unsigned size);

int sip_call_conference(const void* handle, int line, int call, int callmask, int value, const void* block48,
                        const char* text, const sip_ext_params_t* params);
int sip_call_conference_ats_add_user(const void* handle, int line, int call, const char* user);
int sip_call_conference_ats_remove_user(const void* handle, int line, int call, const char* user);
int sip_call_conference_add_user(const void* handle, int line, int value, int call);
int sip_call_draft_bla_public_hold(const void* handle, int line, int call);
int sip_call_draft_bla_public_resume(const void* handle, int line, int call);
int sip_draft_bla_seize_line(const void* handle, int line, int call);
int sip_draft_bla_unseize_line(const void* handle, int line, int call);
int sip_call_sca_hold(const void* handle, int line, int call, int first, int second);
int sip_sca_seize_line(const void* handle, int line, int call);
int sip_sca_unseize_line(const void* handle, int line, int call);
int sip_sca_line_query(const void* handle, int line);
int sip_send_feature_key(const void* handle, int line, const char* text);
int sip_acd_control(const void* handle, int line, int action, int value, const char* text1, const char* text2);
int sip_hoteling_login(const void* handle, int line, const char* user, const char* password);
int sip_hoteling_logout(const void* handle, int line);
int sip_broadsoft_call_center_subscribe(const void* handle, int line);
int sip_broadsoft_call_center_unsubscribe(const void* handle, int line);
int sip_call_completion_subscribe(const void* handle, int line, const char* target);
int sip_call_completion_unsubscribe(const void* handle, int line, const char* target);
int sip_blf_get_key_status(const void* handle, int line, int value);
int sip_blflist_get_body(const void* handle, int line);

int sip_call_send_info_broadsoft_flash(const void* handle, int line, int call, int msgid);
int sip_call_send_info_cmc(const void* handle, int line, int call, int msgid, const char* code);
int sip_call_send_info_bw_service(const void* handle, int line, int call, int msgid, const char* control);
int sip_call_send_info_record_on(const void* handle, int line, int call, int msgid);
int sip_call_send_info_record_off(const void* handle, int line, int call, int msgid);
int sip_call_send_info_fortinet_record_on(const void* handle, int line, int call, int msgid);
int sip_call_send_info_fortinet_record_off(const void* handle, int line, int call, int msgid);
int sip_uacsta_send_request(const void* handle, int line, int call, int msgid, const char* body);
int sip_call_send_rtcp_xr(const void* handle, int line, int call, int msgid, const char* body);
int sip_send_notify_tiptel_pbx_button(const void* handle, int line, int call, int msgid, const char* body);
int sip_uc_send_request(const void* handle, int line, int call, const void* data, unsigned size);
int sip_uc_send_response(const void* handle, int line, int call, int first, int second);
int sip_uc_send_notify_response(const void* handle, int line, int call, int first, int second);
int sip_kpml_send_notify(const void* handle, int line, int first, int second, int third, const char* digits);

// Lync features: the service accepts these commands and does not act on them yet.
int sip_get_lync_status(const void* handle, int line, void* buffer, unsigned size);
int sip_lync_create_conference(const void* handle, int line, int call, int value, const char* text);
int sip_lync_join_conference(const void* handle, int line, int call, const char* first, const char* second);
int sip_lync_conference_add_user(const void* handle, int line, int call, const char* user);
int sip_lync_conference_delete_user(const void* handle, int line, int call, const char* user);
int sip_lync_conference_mute_user(const void* handle, int line, int call, const char* a, const char* b,
                                  const char* c, int value);
int sip_lync_conference_mute_audience(const void* handle, int line, int call, int value);
int sip_lync_conference_announcements(const void* handle, int line, int call, int value);
int sip_lync_conference_lock(const void* handle, int line, int call, int value);
int sip_lync_conference_setlobby_access(const void* handle, int line, int call, const char* body);
int sip_lync_conference_modify_user_role(const void* handle, int line, int call, int role, const char* user);
int sip_lync_conference_merge_user(const void* handle, int line, int call, int second, int first, const char* text);
int sip_lync_call_send_qoe_report(const void* handle, int line, int call, const char* body);
int sip_lync_update_e911_location_info(const void* handle, int line, const char* text);
int sip_lync_publish_presence_state(const void* handle, int line, int state);
int sip_lync_publish_presence_note(const void* handle, int line, const char* note);
int sip_lync_publish_routing(const void* handle, int line, int mode, const char* text);
int sip_lync_publish_user_infomation(const void* handle, int line, int kind, const char* text);
int sip_lync_publish_privacy_mode(const void* handle, int line, int mode);
int sip_lync_subscribe_contacts_presence_presistent(const void* handle, int line, int value, const char* uri,
                                                    const char* list);
int sip_lync_subscribe_contacts_presence_polling(const void* handle, int line, int value, const char* uri,
                                                 const char* list);
int sip_lync_subscribe_contacts_presence_list_presistent(const void* handle, int line, int value, const char* list);
int sip_lync_subscribe_contacts_presence_list_polling(const void* handle, int line, int value, const char* list);
int sip_lync_ui_report_automation_operate_result(const void* handle, int line, int call, int result,
                                                 const char* text);
int sip_lync_btoe_help_login(const void* handle, int line);

int sip_selvar_create_conference(const void* handle, int line, int call, int value, const char* text);
int sip_selvar_conference_add_user(const void* handle, int line, int call, const char* user);
int sip_selvar_conference_delete_user(const void* handle, int line, int call, const char* user);
int sip_selvar_conference_hangup(const void* handle, int line, int call, const char* text);

#ifdef __cplusplus
}
#endif
