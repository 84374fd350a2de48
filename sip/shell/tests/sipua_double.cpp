// The recording user agent.
#include "sipua_double.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

sipuaDouble& sipuaDouble::get()
{
    static sipuaDouble d;
    return d;
}

void sipuaDouble::reset()
{
    free(last_invite.text146);
    log.clear();
    on_request = nullptr;
    create_fails = false;
    invite_result = 0;
    answer_result = 0;
    created_with_call_layer = 0;
    call_layer_installed = false;
    line_load_result = 0;
    phone_modify_result = 0;
    network_changed = 0;
    external = {};
    memset(&phone, 0, sizeof(phone));
    memset(lines, 0, sizeof(lines));
    memset(loaded, 0, sizeof(loaded));
    memset(&last_invite, 0, sizeof(last_invite));
    last_invite_text146.clear();
    callback = nullptr;
    app = nullptr;
}

// The service thread and the client's threads record at the same time.
static std::mutex& logLock()
{
    static std::mutex s_lock;
    return s_lock;
}

std::vector<std::string> sipuaDouble::calls(const std::string& prefix) const
{
    std::lock_guard<std::mutex> guard(logLock());
    std::vector<std::string> out;
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

namespace
{
void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void record(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> guard(logLock());
        sipuaDouble::get().log.push_back(text);
        hook = sipuaDouble::get().on_request;
    }
    if (hook)
        hook(text);
}

sipuaDouble& d()
{
    return sipuaDouble::get();
}
} // namespace

void cu_install_call_layer()
{
    d().call_layer_installed = true;
}

extern "C" {

void sip_mem_init(void) {}
void sip_mem_dump(int a, int b)
{
    record("mem_dump %d %d", a, b);
}
void sip_mem_exit(void) {}
const char* sip_get_name(void)
{
    return "sipua-double";
}
const char* sip_get_version(void)
{
    return "0";
}
const char* sip_get_build_time(void)
{
    return "now";
}

int sipua_set_opt(int option, const void* value, int size)
{
    record("set_opt %d %d", option, size);
    if (option == 2 && value != nullptr && size >= static_cast<int>(sizeof(sip_network_t)))
        memcpy(&d().external.network, value, sizeof(sip_network_t));
    if (option == 4 && value != nullptr && size >= 4)
        memcpy(&d().external.cfg_read_method, value, 4);
    return 0;
}

int sipua_create(void* app, sipua_handle* ua, const ua_cfg* cfg, int state)
{
    if (d().call_layer_installed)
        ++d().created_with_call_layer;
    record("create %d %d %d %d state=%d", cfg->sip_port, cfg->sips_port, cfg->bfcp_port, cfg->max_line, state);
    d().app = app;
    if (d().create_fails)
        return -4;
    *ua = &d().handle_storage;
    return 0;
}

int sipua_destroy(sipua_handle)
{
    record("destroy");
    return 0;
}

int sipua_set_callbacks(sipua_handle, sipua_evt_cb callback)
{
    d().callback = callback;
    return 0;
}

int sipua_set_alloc_cid_cb(sipua_handle, sipua_alloc_cid_cb) { return 0; }

phone_cfg* sipua_get_phone_cfg(void)
{
    return &d().phone;
}

int sip_load_phone_ctx(phone_cfg* phone, const sip_network_t* network)
{
    if (phone == nullptr || network == nullptr)
        return -1;
    d().phone = *phone;
    record("load_phone_ctx log_level=%d", phone->log_level);
    return 0;
}

int sip_phone_cfg_modify(phone_cfg* phone)
{
    record("phone_cfg_modify");
    if (d().phone_modify_result == 0 && phone != nullptr)
        d().phone = *phone;
    return d().phone_modify_result;
}

int sip_phone_cfg_copy(phone_cfg* out)
{
    if (out == nullptr)
        return -2;
    *out = d().phone;
    return 0;
}

int sip_network_modify(const sip_network_t*)
{
    record("network_modify");
    return d().network_changed;
}

sip_stack_external_info_t* sip_stack_external_info_get(void)
{
    return &d().external;
}

int sipua_line_load(sipua_handle, int line, const line_cfg* cfg, int)
{
    record("line_load %d enable=%d user=%s", line, cfg->enable, cfg->user_name);
    if (d().line_load_result == 0 && line >= 0 && line < SIP_MAX_LINE)
    {
        d().lines[line] = *cfg;
        d().loaded[line] = true;
    }
    return d().line_load_result;
}

int sipua_line_unload(sipua_handle, int line)
{
    record("line_unload %d", line);
    if (line >= 0 && line < SIP_MAX_LINE)
        d().loaded[line] = false;
    return 0;
}

int sipua_line_get_cfg(sipua_handle, int line, line_cfg* out)
{
    if (out == nullptr || line < 0 || line >= SIP_MAX_LINE || !d().loaded[line])
        return -1;
    *out = d().lines[line];
    return 0;
}

int sipua_modify_line_cfg(sipua_handle, int line, int what, const line_cfg* cfg)
{
    record("modify_line_cfg %d %d codec0=%s", line, what, cfg->audio_codecs[0].payload_type);
    return 0;
}

int sipua_dump_info(sipua_handle, int section, int, char* buffer, int size)
{
    snprintf(buffer, static_cast<size_t>(size), "ua dump %d", section);
    return 0;
}

void sip_eCore_msg_print(int on)
{
    record("msg_print %d", on);
}

int sipua_init_c2s_make_call_info(c2s_make_call_info* r)
{
    if (r == nullptr)
        return -1;
    memset(r, 0, sizeof(*r));
    r->pickup_index = r->sca_index = r->bla_index = -1;
    return 0;
}

int sipua_init_c2s_conf_info(c2s_conf_info* r)
{
    if (r == nullptr)
        return -1;
    memset(r, 0, sizeof(*r));
    r->value131 = -1;
    return 0;
}

void sipua_dns_config_empty_cache(void)
{
    record("dns_empty");
}
void sipua_dns_config_a(const char* name, const char* address, int ttl)
{
    record("dns_a %s %s %d", name, address, ttl);
}
void sipua_dns_config_srv(const char* name, const char* target, int port, int priority, int weight, int ttl)
{
    record("dns_srv %s %s %d %d %d %d", name, target, port, priority, weight, ttl);
}
void sipua_dns_config_naptr(const char* name, const char* replacement, const char* service, int order,
                            int preference, int ttl)
{
    record("dns_naptr %s %s %s %d %d %d", name, replacement, service, order, preference, ttl);
}
void sipua_dns_config_sort_cache(void)
{
    record("dns_sort");
}
int sipua_blf_is_key_type_enable(int type)
{
    return type == 16 || type == 48 || type == 76;
}
int sipua_gcs_key_type_is_enable(int type)
{
    return type == 82 || type == 83;
}
int sipua_dsskey_unsub(sipua_handle, const dsskey_item* key, int argument)
{
    record("dsskey_unsub %d %d %s %d", key->type, key->line, key->value != nullptr ? key->value : "", argument);
    return 0;
}
int sipua_dsskey_sync_context_from_config(sipua_handle, const dsskey_config* keys)
{
    record("dsskey_sync %d", keys->count);
    return 0;
}

#define REC_L(name)                                                                                          \
    int name(sipua_handle, int line)                                                                         \
    {                                                                                                        \
        record(#name " %d", line);                                                                           \
        return 0;                                                                                            \
    }
#define REC_LC(name)                                                                                         \
    int name(sipua_handle, int line, int call)                                                               \
    {                                                                                                        \
        record(#name " %d %d", line, call);                                                                  \
        return 0;                                                                                            \
    }
#define REC_LCI(name)                                                                                        \
    int name(sipua_handle, int line, int call, int value)                                                    \
    {                                                                                                        \
        record(#name " %d %d %d", line, call, value);                                                        \
        return 0;                                                                                            \
    }
#define REC_LCP(name, type)                                                                                  \
    int name(sipua_handle, int line, int call, type)                                                         \
    {                                                                                                        \
        record(#name " %d %d", line, call);                                                                  \
        return 0;                                                                                            \
    }
#define REC_LCDN(name)                                                                                       \
    int name(sipua_handle, int line, int call, const void*, int size)                                        \
    {                                                                                                        \
        record(#name " %d %d %d", line, call, size);                                                         \
        return 0;                                                                                            \
    }

int sipua_call_answer(sipua_handle, int line, int call)
{
    record("sipua_call_answer %d %d", line, call);
    return d().answer_result;
}

REC_L(sipua_register_open)
REC_L(sipua_register_close)
REC_L(sipua_sca_query)
REC_L(sipua_blf_list_get_body)
REC_LC(sipua_sca_seize_line)
REC_LC(sipua_sca_unseize_line)
REC_LC(sipua_call_draft_bla_hold)
REC_LC(sipua_call_draft_bla_resume)
REC_LC(sipua_draft_bla_seize_line)
REC_LC(sipua_draft_bla_unseize_line)
REC_LC(sipua_call_extern_video_start)
REC_LC(sipua_call_extern_video_stop)
REC_LC(sipua_srtp_lifetime_reinvite)
REC_LC(sipua_bsft_call_center)
REC_LC(sipua_blf_get_key_status)
REC_LCI(sipua_call_reinvite)
REC_LCI(sipua_call_conf_add_user)
REC_LCI(sipua_call_set_video_bandwidth)
REC_LCI(sipua_call_set_video_media)
REC_LCI(sipua_call_set_bfcp_media)
REC_LCP(sipua_call_forward, const void*)
REC_LCP(sipua_call_transfer, const void*)
REC_LCP(sipua_call_park, const void*)
REC_LCP(sipua_call_sca_hold, const void*)
REC_LCP(sipua_call_set_audio_param, const void*)
REC_LCP(sipua_cc_control, const void*)
REC_LCP(sipua_selvar_create_conference, const void*)
REC_LCP(sipua_selvar_conference_add_user, const void*)
REC_LCP(sipua_selvar_conference_delete_user, const void*)
REC_LCDN(sipua_bsft_feature_key_send)
REC_LCDN(sipua_hoteling_action)
REC_LCDN(sipua_uc_send_req)
REC_LCDN(sipua_uc_send_res)
REC_LCDN(sipua_uc_send_notify_res)

int sipua_check_register_connect_active(sipua_handle)
{
    record("check_register_connect_active");
    return 0;
}

int sipua_call_invite(sipua_handle, int line, int call, const c2s_make_call_info* request)
{
    free(d().last_invite.text146);
    d().last_invite = *request;
    d().last_invite.text146 = nullptr;
    d().last_invite_text146 = request->text146 != nullptr ? request->text146 : "";
    free(request->text146); // the request owns its copy; the user agent takes it over
    record("sipua_call_invite %d %d", line, call);
    return d().invite_result;
}

int sipua_call_response(sipua_handle, int line, int call, int code, int index)
{
    record("sipua_call_response %d %d %d %d", line, call, code, index);
    return 0;
}

int sipua_call_reject(sipua_handle, int line, int call, int code, const char* reason)
{
    record("sipua_call_reject %d %d %d %s", line, call, code, reason != nullptr ? reason : "(null)");
    return 0;
}

int sipua_call_hangup(sipua_handle, int line, int call, const char* reason)
{
    record("sipua_call_hangup %d %d %s", line, call, reason != nullptr ? reason : "(null)");
    return 0;
}

int sipua_call_conference(sipua_handle, int line, int call, const c2s_conf_info* r)
{
    record("sipua_call_conference %d %d mode=%d v131=%d v256=%d text=%s", line, call, r->mode, r->value131,
           r->value256, r->text258);
    return 0;
}

int sipua_call_conf_ats_add_rm_user(sipua_handle, int line, int call, const c2s_ats_user* r)
{
    record("sipua_call_conf_ats_add_rm_user %d %d %d %s", line, call, r->add, r->user);
    return 0;
}

int sipua_acd_action(sipua_handle, int line, const void*)
{
    record("sipua_acd_action %d", line);
    return 0;
}

int sipua_sms_send(sipua_handle, int line, const c2s_message_info* r)
{
    record("sipua_sms_send %d %d %s %s [%s]", line, r->value, r->target, r->body, r->content_type);
    return 0;
}

int sipua_info_send(sipua_handle, int line, int call, const c2s_info_info* r)
{
    record("sipua_info_send %d %d kind=%d key=%d id=%d ct=%s body=%s hdr=%s", line, call, r->kind, r->dtmf_code,
           r->value, r->content_type, r->body, r->headers);
    return 0;
}

int sipua_publish_send(sipua_handle, int line, int call, const c2s_message_info* r)
{
    record("sipua_publish_send %d %d %s", line, call, r->content_type);
    return 0;
}

int sipua_notify_send(sipua_handle, int line, int call, const c2s_message_info* r)
{
    record("sipua_notify_send %d %d %s", line, call, r->content_type);
    return 0;
}

int sipua_send_response(sipua_handle, int line, int call, const c2s_response_info* r)
{
    record("sipua_send_response %d %d tr=%d status=%d ct=%s", line, call, r->transaction, r->status,
           r->content_type);
    return 0;
}

int sipua_send_kpml_notify(sipua_handle, int line, const void*)
{
    record("sipua_send_kpml_notify %d", line);
    return 0;
}

int sipua_call_set_h264_param(sipua_handle, int line, int call, const _sip_h264_param* l)
{
    record("sipua_call_set_h264_param %d %d %d %u %u", line, call, l->level, l->max_mbps, l->max_fs);
    return 0;
}

int sipua_call_set_ext_h264_param(sipua_handle, int line, int call, const _sip_h264_param* l)
{
    record("sipua_call_set_ext_h264_param %d %d %d %u %u", line, call, l->level, l->max_mbps, l->max_fs);
    return 0;
}

int sipua_selvar_conference_hangup(sipua_handle, int line, int call, const char* reason)
{
    record("sipua_selvar_conference_hangup %d %d %s", line, call, reason != nullptr ? reason : "(null)");
    return 0;
}

int sipua_call_camera_action_start(sipua_handle, int call, int action)
{
    record("sipua_call_camera_action_start %d %d", call, action);
    return 0;
}

int sipua_call_camera_action_stop(sipua_handle, int call)
{
    record("sipua_call_camera_action_stop %d", call);
    return 0;
}

int sipua_call_camera_preset_store(sipua_handle, int call, int preset)
{
    record("sipua_call_camera_preset_store %d %d", call, preset);
    return 0;
}

int sipua_call_camera_preset_active(sipua_handle, int call, int preset)
{
    record("sipua_call_camera_preset_active %d %d", call, preset);
    return 0;
}

int sipua_call_get_remote_user_agent(sipua_handle, int line, int call, char* out, int size)
{
    record("sipua_call_get_remote_user_agent %d %d %d", line, call, size);
    // Fills all it was given, as a long User-Agent would.
    memset(out, 'U', static_cast<size_t>(size - 1));
    out[size - 1] = 0;
    return 0;
}

int sipua_call_get_proto_info(sipua_handle, int line, int call, void* out, int size)
{
    record("sipua_call_get_proto_info %d %d %d", line, call, size);
    memset(out, 'P', static_cast<size_t>(size));
    return 0;
}

int sipua_call_get_transport_info(sipua_handle, int line, int call, void* out, int size)
{
    record("sipua_call_get_transport_info %d %d %d", line, call, size);
    memset(out, 'T', static_cast<size_t>(size));
    return 0;
}

} // extern "C"
