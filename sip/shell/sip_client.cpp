// The flat client interface: argument checks, payload packing and one call
// of the dispatcher per command.
#include "sip_client.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "sip_msg_ids.h"

int g_service_big_data_ipc_method = 0;

namespace
{
std::atomic<int> g_ipcMethod{2};

constexpr int kMethodDirect = 2;
constexpr int kMethodNone = 4;
constexpr unsigned kMaxPayload = 0xFFFF;

// The common tail of every command: by the IPC method, the dispatcher's
// answer (2), 0 (4) or -1 (any other).
int send(const void* handle, unsigned message, unsigned long wparam, unsigned long lparam, const void* data,
         unsigned size)
{
    const int method = g_ipcMethod.load();
    if (method == kMethodNone)
        return 0;
    if (method != kMethodDirect)
        return -1;
    if (size > kMaxPayload)
        return -1;
    return static_cast<int>(
        sip_call_ipc_event(handle, message, wparam, lparam, const_cast<void*>(data), static_cast<int>(size)));
}

// Commands whose answer is 0 with any method other than the direct call.
int sendQuery(const void* handle, unsigned message, unsigned long wparam, unsigned long lparam, void* data,
              unsigned size)
{
    if (g_ipcMethod.load() != kMethodDirect)
        return 0;
    return send(handle, message, wparam, lparam, data, size);
}

int sendText(const void* handle, unsigned message, unsigned long wparam, unsigned long lparam, const char* text)
{
    return send(handle, message, wparam, lparam, text, text != nullptr ? static_cast<unsigned>(strlen(text) + 1) : 0);
}

int sendReason(const void* handle, unsigned message, int line, int call, int kind, int code, const char* text)
{
    sip_reason_info reason;
    sip_reason_info_fill(&reason, kind, code, text);
    return send(handle, message, static_cast<unsigned long>(line), static_cast<unsigned long>(call), &reason,
                sizeof(reason));
}

int sendInt(const void* handle, unsigned message, int line, int call, int32_t value)
{
    return send(handle, message, static_cast<unsigned long>(line), static_cast<unsigned long>(call), &value,
                sizeof(value));
}

// A private block: a copy of the caller's params or a new one.
struct Block
{
    sip_ext_params_t* block = nullptr;
    explicit Block(const sip_ext_params_t* params)
    {
        if (params != nullptr)
            sip_ext_params_clone(&block, params);
        else
            sip_ext_params_init(&block);
    }
    ~Block() { sip_ext_params_free(&block); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    bool ok() const { return block != nullptr; }
    bool has(int id) const { return sip_ext_params_get(block, id, nullptr) != nullptr; }
    bool addIntWhenAbsent(int id, int32_t value) { return has(id) || sip_ext_params_add(&block, id, &value, 4) == 0; }
    bool addTextWhenAbsent(int id, const char* text)
    {
        if (text == nullptr || text[0] == 0 || has(id))
            return true;
        return sip_ext_params_add(&block, id, text, static_cast<int>(strlen(text) + 1)) == 0;
    }
    int sendTo(const void* handle, unsigned message, int line, int call)
    {
        return send(handle, message, static_cast<unsigned long>(line), static_cast<unsigned long>(call), block,
                    static_cast<unsigned>(block->size));
    }
};

int sendMessage(const void* handle, unsigned message, int line, int call, int msgid, int kind,
                const char* content_type, const char* body, const char* headers, const sip_ext_params_t* params)
{
    Block b(params);
    if (!b.ok())
        return -1;
    if ((msgid != 0 && !b.addIntWhenAbsent(1, msgid)) || (kind > 0 && !b.addIntWhenAbsent(3, kind)) ||
        !b.addTextWhenAbsent(6, content_type) || !b.addTextWhenAbsent(7, body) || !b.addTextWhenAbsent(5, headers))
        return -1;
    return b.sendTo(handle, message, line, call);
}

bool lineValid(int line)
{
    return line >= 0 && line < SIP_MAX_LINE;
}
} // namespace

extern "C" {

int sip_service_init2(const void*, int argc, char** argv, sip_service_callback callback, void* user)
{
    return app_thread_main(argc, argv, 1, callback, user);
}

int sip_service_init3(const void*, int argc, char** argv, sip_service_callback callback, void* user)
{
    return app_thread_main(argc, argv, 0, callback, user);
}

int sip_service_set_ipc_method(const void*, int method)
{
    g_ipcMethod.store(method);
    return 0;
}

int sip_service_init(const void* h)
{
    return send(h, SIP_C2S_SERVICE_INIT, 0, 0, nullptr, 0);
}

int sip_service_start(const void* h)
{
    return send(h, SIP_C2S_SERVICE_START, 0, 0, nullptr, 0);
}

int sip_service_stop(const void* h)
{
    return send(h, SIP_C2S_SERVICE_STOP, 0, 0, nullptr, 0);
}

int sip_service_exit(const void* h)
{
    return send(h, SIP_C2S_SERVICE_EXIT, 0, 0, nullptr, 0);
}

int sip_service_get_version(const void* h, char* buffer, unsigned size)
{
    if (buffer != nullptr && size > 0 && g_ipcMethod.load() == kMethodDirect)
        send(h, SIP_C2S_GET_VERSION, 0, 0, buffer, size);
    return -1;
}

int sip_service_get_option(const void* h, int option, void* buffer, int size)
{
    if (option < 0 || buffer == nullptr || size <= 0)
        return -1;
    if (g_ipcMethod.load() == kMethodDirect)
    {
        sip_reason_info record;
        sip_reason_info_fill(&record, 0, option, nullptr);
        send(h, SIP_C2S_GET_OPTION, 0, 0, &record, sizeof(record));
    }
    return -1;
}

int sip_service_set_option(const void* h, int option, const void* value, unsigned size)
{
    if (option < 0 || value == nullptr || size == 0)
        return -1;
    if (option == 3 && size >= 4)
        memcpy(&g_service_big_data_ipc_method, value, sizeof(int));
    send(h, SIP_C2S_SET_OPTION, static_cast<unsigned long>(option), 0, value, size);
    return 0;
}

int sip_config_change(const void* h, int group, unsigned long value)
{
    return send(h, CONFIG_MSG_BCAST_CHANGED, static_cast<unsigned long>(group), value, nullptr, 0);
}

int sip_network_change(const void* h, unsigned message, int wparam, int lparam)
{
    if (message != SYS_MSG_NOTIFY_PHY_STATUS && message != SYS_MSG_NOTIFY_NETWORK_STATUS &&
        message != SYS_MSG_NOTIFY_IP_ADDRESS_CHANGED && message != SYS_MSG_OPENVPN_STATUS)
        return -1;
    return send(h, message, static_cast<unsigned long>(wparam), static_cast<unsigned long>(lparam), nullptr, 0);
}

int sip_msg_post(const void* h, unsigned message, int wparam, int lparam, const void* data, unsigned size)
{
    return send(h, message, static_cast<unsigned long>(wparam), static_cast<unsigned long>(lparam), data, size);
}

int sip_service_set_config_path_prefix(const void*)
{
    return 0;
}

int sip_request_notify(const void*)
{
    return 0;
}

int sip_cancel_notify(const void*)
{
    return 0;
}

int sip_load_phone_config(const void* h, const void* record, int size)
{
    if (record == nullptr || size != static_cast<int>(sizeof(phone_cfg)))
        return -1;
    return send(h, SIP_C2S_CONFIG_LOAD, 0, 0, record, static_cast<unsigned>(size));
}

int sip_load_ua_config(const void* h, const void* record, int size)
{
    if (record == nullptr || size != static_cast<int>(sizeof(ua_cfg)))
        return -1;
    return send(h, SIP_C2S_CONFIG_LOAD, 1, 0, record, static_cast<unsigned>(size));
}

int sip_load_line_config(const void* h, int line, const void* record, int size)
{
    if (record == nullptr || size != static_cast<int>(sizeof(line_cfg)))
        return -1;
    const auto* bytes = static_cast<const uint8_t*>(record);
    constexpr unsigned kChunk = 8192;
    send(h, SIP_C2S_CONFIG_LOAD, 2, static_cast<unsigned long>(line), bytes, kChunk);
    send(h, SIP_C2S_CONFIG_LOAD + 1, 2, static_cast<unsigned long>(line), bytes + kChunk,
         static_cast<unsigned>(size) - kChunk);
    return 0;
}

int sip_load_dsskey_config(const void* h, const void* record, unsigned size)
{
    return send(h, SIP_C2S_CONFIG_LOAD, 3, 0, record, size);
}

int sip_load_dns_cache_config(const void* h, const void* record, unsigned size)
{
    return send(h, SIP_C2S_CONFIG_LOAD, 4, 0, record, size);
}

int sip_load_network_config(const void* h, const void* record, unsigned size)
{
    return send(h, SIP_C2S_CONFIG_LOAD, 5, 0, record, size);
}

int sip_line_get_q9_register_config(const void* h, const void* record, unsigned size)
{
    return send(h, SIP_C2S_ACCOUNT_REGISTER, 7, 0, record, size);
}

int sip_line_register(const void* h, int line)
{
    return send(h, SIP_C2S_REG_DO_REGISTER, static_cast<unsigned long>(line), 0, nullptr, 0);
}

int sip_line_unregister(const void* h, int line, const char* text)
{
    return sendText(h, SIP_C2S_REG_DO_UNREGISTER, static_cast<unsigned long>(line), 0, text);
}

int sip_line_get_state(const void* h, int line)
{
    return send(h, SIP_C2S_REG_GET_STATUS, static_cast<unsigned long>(line), 0, nullptr, 0);
}

int sip_device_pairing_signin(const void* h, int line, int value, const char* text)
{
    if (!lineValid(line))
        return -1;
    return sendText(h, SIP_C2S_REG_DEVICE_PAIRING, static_cast<unsigned long>(line), static_cast<unsigned long>(value),
                    text);
}

int sip_line_cancel_signin(const void* h, int line, int value)
{
    if (!lineValid(line))
        return -1;
    return send(h, SIP_C2S_REG_CANCEL_SIGNIN, static_cast<unsigned long>(line), static_cast<unsigned long>(value),
                nullptr, 0);
}

int sip_call_new_call_id(const void* h)
{
    return sendQuery(h, SIP_C2S_CALL_ALLOC_CID, 0, 0, nullptr, 0);
}

int sip_call_invite(const void* h, int line, int call, int callmask, const char* callee,
                    const sip_ext_params_t* params)
{
    Block b(params);
    if (!b.ok())
        return -1;
    if (callmask != 0)
    {
        int length = 0;
        if (auto* mask = const_cast<void*>(sip_ext_params_get(b.block, 128, &length)); mask != nullptr && length >= 4)
        {
            int32_t v;
            memcpy(&v, mask, sizeof(v));
            v |= callmask;
            memcpy(mask, &v, sizeof(v));
        }
        else if (sip_ext_params_add(&b.block, 128, &callmask, 4) != 0)
            return -1;
    }
    if (callee != nullptr && callee[0] != 0 && !b.has(129) &&
        sip_ext_params_add(&b.block, 129, callee, static_cast<int>(strlen(callee))) != 0)
        return -1;
    return b.sendTo(h, SIP_C2S_CALL_NEW_OUTGOING, line, call);
}

int sip_call_response(const void* h, int line, int call, int code)
{
    return sendReason(h, SIP_C2S_CALL_RESPONSE, line, call, 0, code, nullptr);
}

int sip_call_response_with_appearance_index(const void* h, int line, int call, int code, int index)
{
    sip_reason_info_ext reason;
    sip_reason_info_ext_fill(&reason, 0, code, nullptr, index);
    return send(h, SIP_C2S_CALL_RESPONSE, static_cast<unsigned long>(line), static_cast<unsigned long>(call), &reason,
                sizeof(reason));
}

int sip_call_accept(const void* h, int line, int call, int value)
{
    return sendReason(h, SIP_C2S_CALL_ACCEPT, line, call, 0, value, nullptr);
}

int sip_call_reject(const void* h, int line, int call, int code)
{
    return sendReason(h, SIP_C2S_CALL_REJECT, line, call, 0, code, nullptr);
}

int sip_call_reject_with_reason(const void* h, int line, int call, int code, const char* text)
{
    return sendReason(h, SIP_C2S_CALL_REJECT, line, call, 0, code, text);
}

int sip_call_release(const void* h, int line, int call, const char* text)
{
    return sendReason(h, SIP_C2S_CALL_RELEASE, line, call, 0, 0, text);
}

int sip_call_hold(const void* h, int line, int call)
{
    return sendReason(h, SIP_C2S_CALL_HOLD, line, call, 0, 0, nullptr);
}

int sip_call_resume(const void* h, int line, int call)
{
    return sendReason(h, SIP_C2S_CALL_RESUME, line, call, 0, 0, nullptr);
}

int sip_call_reinvite2(const void* h, int line, int call)
{
    return sip_call_resume(h, line, call);
}

int sip_call_forward(const void* h, int line, int call, int mode, const char* target)
{
    if (mode < 0 || target == nullptr)
        return -1;
    struct
    {
        int32_t mode;
        char target[512];
    } record{};
    record.mode = mode;
    snprintf(record.target, sizeof(record.target), "%s", target);
    return send(h, SIP_C2S_CALL_FORWARD, static_cast<unsigned long>(line), static_cast<unsigned long>(call), &record,
                sizeof(record));
}

int sip_call_park(const void* h, int line, int call, int mode, const char* target)
{
    if (mode < 0)
        return -1;
    struct
    {
        int32_t mode;
        char target[512];
    } record{};
    record.mode = mode;
    snprintf(record.target, sizeof(record.target), "%s", target != nullptr ? target : "");
    return send(h, SIP_C2S_CALL_PARK, static_cast<unsigned long>(line), static_cast<unsigned long>(call), &record,
                sizeof(record));
}

int sip_call_transfer(const void* h, int line, int call, int target_call, const char* target)
{
    if (target == nullptr)
        return -1;
    struct
    {
        int32_t mode;
        int32_t target_call;
        char target[512];
    } record{};
    record.target_call = target_call;
    snprintf(record.target, sizeof(record.target), "%s", target);
    return send(h, SIP_C2S_CALL_TRANSFER, static_cast<unsigned long>(line), static_cast<unsigned long>(call), &record,
                sizeof(record));
}

int sip_call_srtp_lifetime_reinvite(const void* h, int line, int call)
{
    return send(h, SIP_C2S_CALL_SRTP_LIFETIME_REINVITE, static_cast<unsigned long>(line),
                static_cast<unsigned long>(call), nullptr, 0);
}

int sip_call_get_info(const void* h, int line, int call, void* record)
{
    return sendQuery(h, SIP_C2S_CALL_GET_PROTO_INFO, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                     record, record != nullptr ? 384 : 0);
}

int sip_call_get_info2(const void* h, int line, int call, void* record)
{
    return sendQuery(h, SIP_C2S_CALL_GET_PROTO_INFO, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                     record, record != nullptr ? 1408 : 0);
}

int sip_call_get_transport_info(const void* h, int line, int call, void* record)
{
    return sendQuery(h, SIP_C2S_CALL_GET_TRANSPORT_INFO, static_cast<unsigned long>(line),
                     static_cast<unsigned long>(call), record, record != nullptr ? 136 : 0);
}

int sip_call_get_remote_user_agent(const void* h, int line, int call, char* buffer, unsigned size)
{
    return sendQuery(h, SIP_C2S_CALL_GET_REMOTE_USER_AGENT, static_cast<unsigned long>(line),
                     static_cast<unsigned long>(call), buffer, buffer != nullptr ? size : 0);
}

int sip_call_set_audio_param(const void* h, int line, int call, const void* record)
{
    return send(h, SIP_C2S_CALL_SET_AUDIO_PARAM, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                record, record != nullptr ? 392 : 0);
}

int sip_call_set_h264_param(const void* h, int line, int call, const _sip_h264_param* limits)
{
    return send(h, SIP_C2S_CALL_SET_H264_PARAM, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                limits, limits != nullptr ? sizeof(*limits) : 0);
}

int sip_call_set_ext_h264_param(const void* h, int line, int call, const _sip_h264_param* limits)
{
    return send(h, SIP_C2S_CALL_SET_EXT_H264_PARAM, static_cast<unsigned long>(line),
                static_cast<unsigned long>(call), limits, limits != nullptr ? sizeof(*limits) : 0);
}

int sip_call_set_call_param(const void* h, int line, int call, const sip_ext_params_t* params)
{
    if (params == nullptr || params->size < static_cast<int32_t>(sizeof(sip_ext_params_t)))
        return -1;
    return send(h, SIP_C2S_CALL_SET_CALL_PARAM, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                params, static_cast<unsigned>(params->size));
}

int sip_call_set_video_bandwidth(const void* h, int line, int call, int bandwidth)
{
    return sendInt(h, SIP_C2S_CALL_SET_VIEDO_BANDWIDTH, line, call, bandwidth);
}

int sip_call_set_video_media(const void* h, int line, int call, int enable)
{
    return sendInt(h, SIP_C2S_CALL_SET_VIDEO_MEDIA, line, call, enable);
}

int sip_call_set_bfcp_media(const void* h, int line, int call, int value)
{
    return sendInt(h, SIP_C2S_CALL_SET_BFCP_MEDIA, line, call, value);
}

int sip_call_camera_action_start(const void* h, int line, int call, int action)
{
    return sendInt(h, SIP_C2S_CALL_CAMERA_ACTION_START, line, call, action);
}

int sip_call_camera_action_stop(const void* h, int line, int call)
{
    return send(h, SIP_C2S_CALL_CAMERA_ACTION_STOP, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                nullptr, 0);
}

int sip_call_camera_preset_store(const void* h, int line, int call, int preset)
{
    return sendInt(h, SIP_C2S_CALL_CAMERA_PRESET_STORE, line, call, preset);
}

int sip_call_camera_preset_active(const void* h, int line, int call, int preset)
{
    return sendInt(h, SIP_C2S_CALL_CAMERA_PRESET_ACTIVE, line, call, preset);
}

int sip_call_extern_video_start(const void* h, int line, int call)
{
    return send(h, SIP_C2S_CALL_EXT_VIDEO_START, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                nullptr, 0);
}

int sip_call_extern_video_stop(const void* h, int line, int call)
{
    return send(h, SIP_C2S_CALL_EXT_VIDEO_STOP, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                nullptr, 0);
}

int sip_send_info(const void* h, int line, int call, int msgid, int kind, const char* content_type, const char* body,
                  const char* headers, const sip_ext_params_t* params)
{
    return sendMessage(h, SIP_C2S_INFO_SEND, line, call, msgid, kind, content_type, body, headers, params);
}

int sip_call_send_dtmf(const void* h, int line, int call, int key)
{
    Block b(nullptr);
    if (!b.ok() || sip_ext_params_add(&b.block, 2, &key, 4) != 0)
        return -1;
    return sip_send_info(h, line, call, 0, 1, nullptr, nullptr, nullptr, b.block);
}

int sip_call_send_info_frame_sync(const void* h, int line, int call, int msgid, const char* body)
{
    if (body == nullptr || body[0] == 0)
        return -1;
    return sip_send_info(h, line, call, msgid, 0, "application/media_control+xml", body, nullptr, nullptr);
}

int sip_send_publish(const void* h, int line, int call, int msgid, const char* content_type, const char* body,
                     const char* headers, const sip_ext_params_t* params)
{
    return sendMessage(h, SIP_C2S_PUBLISH_SEND, line, call, msgid, 0, content_type, body, headers, params);
}

int sip_send_notify(const void* h, int line, int call, int msgid, const char* content_type, const char* body,
                    const char* headers, const sip_ext_params_t* params)
{
    return sendMessage(h, SIP_C2S_NOTIFY_SEND, line, call, msgid, 0, content_type, body, headers, params);
}

int sip_message_send_response(const void* h, int line, int call, int transaction, int status,
                              const char* content_type, const char* body, const char* headers,
                              const sip_ext_params_t* params)
{
    Block b(params);
    if (!b.ok())
        return -1;
    if ((transaction != 0 && !b.addIntWhenAbsent(8, transaction)) || (status != 0 && !b.addIntWhenAbsent(9, status)) ||
        !b.addTextWhenAbsent(7, body) || !b.addTextWhenAbsent(5, headers) || !b.addTextWhenAbsent(6, content_type))
        return -1;
    return b.sendTo(h, SIP_C2S_SEND_RESPONSE, line, call);
}

int sip_uacsta_send_response(const void* h, int line, int call, int transaction, const char* body)
{
    return sip_message_send_response(h, line, call, transaction, 200, "application/csta+xml", body, nullptr,
                                     nullptr);
}

int sip_send_sms2(const void* h, int line, int msgid, const char* target, const char* text,
                  const sip_ext_params_t* params)
{
    if (target == nullptr || target[0] == 0 || text == nullptr)
        return -1;
    Block b(params);
    if (!b.ok() || !b.addTextWhenAbsent(4, target) || !b.addTextWhenAbsent(7, text) ||
        (msgid != 0 && !b.addIntWhenAbsent(1, msgid)))
        return -1;
    return b.sendTo(h, SIP_C2S_SMS_SEND, line, 0);
}

int sip_blf_dsskey_unsubscribe(const void* h, const void* record, unsigned size)
{
    return send(h, SIP_C2S_BLF_DSSKEY_UNSUBSCRIBE, 0, 0, record, size);
}

int sip_call_conference(const void* h, int line, int call, int callmask, int value, const void* block48,
                        const char* text, const sip_ext_params_t* params)
{
    Block b(params);
    if (!b.ok())
        return -1;
    int length = 0;
    if (auto* mask = const_cast<void*>(sip_ext_params_get(b.block, 128, &length)); mask != nullptr && length >= 4)
    {
        int32_t v;
        memcpy(&v, mask, sizeof(v));
        v |= callmask;
        memcpy(mask, &v, sizeof(v));
    }
    else if (sip_ext_params_add(&b.block, 128, &callmask, 4) != 0)
        return -1;
    // Added without looking for earlier entries: a caller's entry of the same id is the one found.
    if ((block48 != nullptr && sip_ext_params_add(&b.block, 257, block48, 48) != 0) ||
        (value >= 0 && sip_ext_params_add(&b.block, 256, &value, 4) != 0) ||
        (text != nullptr && text[0] != 0 && sip_ext_params_add(&b.block, 258, text, static_cast<int>(strlen(text) + 1)) != 0))
        return -1;
    return b.sendTo(h, SIP_C2S_CALL_CONFERENCE, line, call);
}

int sip_call_conference_ats_add_user(const void* h, int line, int call, const char* user)
{
    return sendText(h, SIP_C2S_CALL_CONF_ATS_ADDUSER, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                    user);
}

int sip_call_conference_ats_remove_user(const void* h, int line, int call, const char* user)
{
    return sendText(h, SIP_C2S_CALL_CONF_ATS_REMOVEUSER, static_cast<unsigned long>(line),
                    static_cast<unsigned long>(call), user);
}

int sip_call_conference_add_user(const void* h, int line, int value, int call)
{
    return sendInt(h, SIP_C2S_CALL_CONF_ADDUSER, line, call, value);
}

int sip_call_draft_bla_public_hold(const void* h, int line, int call)
{
    return send(h, SIP_C2S_CALL_DRAFT_BLA_HOLD, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                nullptr, 0);
}

int sip_call_draft_bla_public_resume(const void* h, int line, int call)
{
    return send(h, SIP_C2S_CALL_DRAFT_BLA_RESUME, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                nullptr, 0);
}

int sip_draft_bla_seize_line(const void* h, int line, int call)
{
    return send(h, SIP_C2S_CALL_DRAFT_BLA_SEIZE_LINE, static_cast<unsigned long>(line),
                static_cast<unsigned long>(call), nullptr, 0);
}

int sip_draft_bla_unseize_line(const void* h, int line, int call)
{
    return send(h, SIP_C2S_CALL_DRAFT_BLA_UNSEIZE_LINE, static_cast<unsigned long>(line),
                static_cast<unsigned long>(call), nullptr, 0);
}

int sip_call_sca_hold(const void* h, int line, int call, int first, int second)
{
    const int32_t record[2] = {first, second};
    return send(h, SIP_C2S_CALL_SCA_HOLD, static_cast<unsigned long>(line), static_cast<unsigned long>(call), record,
                sizeof(record));
}

int sip_sca_seize_line(const void* h, int line, int call)
{
    return send(h, SIP_C2S_CALL_SCA_SEIZE_LINE, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                nullptr, 0);
}

int sip_sca_unseize_line(const void* h, int line, int call)
{
    return send(h, SIP_C2S_CALL_SCA_UNSEIZE_LINE, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                nullptr, 0);
}

int sip_sca_line_query(const void* h, int line)
{
    return send(h, SIP_C2S_CALL_SCA_QUERY, static_cast<unsigned long>(line), static_cast<unsigned long>(-1), nullptr,
                0);
}

int sip_send_feature_key(const void* h, int line, const char* text)
{
    return sendText(h, SIP_C2S_CALL_BSFT_FEATURE_KEY_SEND, static_cast<unsigned long>(line),
                    static_cast<unsigned long>(-1), text);
}

int sip_acd_control(const void* h, int line, int action, int value, const char* text1, const char* text2)
{
    struct
    {
        int32_t action, value;
        char text1[512], text2[512];
    } record{};
    record.action = action;
    record.value = value;
    if (text1 != nullptr && text1[0] != 0)
    {
        snprintf(record.text1, sizeof(record.text1), "%s", text1);
        if (text2 != nullptr)
            snprintf(record.text2, sizeof(record.text2), "%s", text2);
    }
    return send(h, SIP_C2S_CALL_ACD_CONTROL, static_cast<unsigned long>(line), static_cast<unsigned long>(-1), &record,
                sizeof(record));
}

int sip_hoteling_login(const void* h, int line, const char* user, const char* password)
{
    if (user == nullptr || password == nullptr)
        return -1;
    struct
    {
        char user[128], password[128];
    } record{};
    snprintf(record.user, sizeof(record.user), "%s", user);
    snprintf(record.password, sizeof(record.password), "%s", password);
    const int result = send(h, SIP_C2S_HOTELING_ACTION, static_cast<unsigned long>(line), 0, &record, sizeof(record));
    // The password leaves no copy behind on the stack.
    explicit_bzero(&record, sizeof(record));
    return result;
}

int sip_hoteling_logout(const void* h, int line)
{
    return send(h, SIP_C2S_HOTELING_ACTION, static_cast<unsigned long>(line), 1, nullptr, 0);
}

int sip_broadsoft_call_center_subscribe(const void* h, int line)
{
    return send(h, SIP_C2S_SUB_BSFT_CALL_CENTER, static_cast<unsigned long>(line), 1, nullptr, 0);
}

int sip_broadsoft_call_center_unsubscribe(const void* h, int line)
{
    return send(h, SIP_C2S_SUB_BSFT_CALL_CENTER, static_cast<unsigned long>(line), 0, nullptr, 0);
}

int sip_call_completion_subscribe(const void* h, int line, const char* target)
{
    if (target == nullptr || target[0] == 0)
        return -1;
    return sendText(h, SIP_C2S_SUB_CC_CONTROL, static_cast<unsigned long>(line), 1, target);
}

int sip_call_completion_unsubscribe(const void* h, int line, const char* target)
{
    if (target == nullptr || target[0] == 0)
        return -1;
    return sendText(h, SIP_C2S_SUB_CC_CONTROL, static_cast<unsigned long>(line), 0, target);
}

int sip_blf_get_key_status(const void* h, int line, int value)
{
    return send(h, SIP_C2S_SUB_BLF_GET_KEY_STATUS, static_cast<unsigned long>(line), static_cast<unsigned long>(value),
                nullptr, 0);
}

int sip_blflist_get_body(const void* h, int line)
{
    return send(h, SIP_C2S_SUB_BLF_LIST_GET_BODY, static_cast<unsigned long>(line), 0, nullptr, 0);
}

int sip_call_send_info_broadsoft_flash(const void* h, int line, int call, int msgid)
{
    return sip_send_info(h, line, call, msgid, 0, "application/broadsoft", "event flashhook\r\n", nullptr, nullptr);
}

int sip_call_send_info_cmc(const void* h, int line, int call, int msgid, const char* code)
{
    if (code == nullptr || code[0] == 0)
        return -1;
    char header[160];
    snprintf(header, sizeof(header), "X-ClientCode: %s\r\n", code);
    return sip_send_info(h, line, call, msgid, 0, nullptr, nullptr, header, nullptr);
}

int sip_call_send_info_bw_service(const void* h, int line, int call, int msgid, const char* control)
{
    if (control == nullptr || control[0] == 0)
        return -1;
    char header[160];
    snprintf(header, sizeof(header), "X-BroadWorks-Service-Control: %s\r\n", control);
    return sip_send_info(h, line, call, msgid, 0, nullptr, nullptr, header, nullptr);
}

int sip_call_send_info_record_on(const void* h, int line, int call, int msgid)
{
    return sip_send_info(h, line, call, msgid, 0, nullptr, nullptr, "Record: on\r\n", nullptr);
}

int sip_call_send_info_record_off(const void* h, int line, int call, int msgid)
{
    return sip_send_info(h, line, call, msgid, 0, nullptr, nullptr, "Record: off\r\n", nullptr);
}

int sip_call_send_info_fortinet_record_on(const void* h, int line, int call, int msgid)
{
    return sip_send_info(h, line, call, msgid, 0, "application/ftnt-service-event+xml",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\t<call_record>start</call_record>\n",
                         "Event: call_record\r\n", nullptr);
}

int sip_call_send_info_fortinet_record_off(const void* h, int line, int call, int msgid)
{
    return sip_send_info(h, line, call, msgid, 0, "application/ftnt-service-event+xml",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\t<call_record>stop</call_record>\n",
                         "Event: call_record\r\n", nullptr);
}

int sip_uacsta_send_request(const void* h, int line, int call, int msgid, const char* body)
{
    return sip_send_info(h, line, call, msgid, 0, "application/csta+xml", body,
                         "Content-Disposition: signal;handling=required\r\n", nullptr);
}

int sip_call_send_rtcp_xr(const void* h, int line, int call, int msgid, const char* body)
{
    return sip_send_publish(h, line, call, msgid, "application/vq-rtcpxr", body, "Event: vq-rtcpxr\r\n", nullptr);
}

int sip_send_notify_tiptel_pbx_button(const void* h, int line, int call, int msgid, const char* body)
{
    return sip_send_notify(h, line, call, msgid, "message/control", body, "Event: button_control\r\n", nullptr);
}

int sip_uc_send_request(const void* h, int line, int call, const void* data, unsigned size)
{
    return send(h, SIP_C2S_UC_SEND_REQ, static_cast<unsigned long>(line), static_cast<unsigned long>(call), data, size);
}

int sip_uc_send_response(const void* h, int line, int call, int first, int second)
{
    const int32_t record[2] = {first, second};
    return send(h, SIP_C2S_UC_SEND_RES, static_cast<unsigned long>(line), static_cast<unsigned long>(call), record,
                sizeof(record));
}

int sip_uc_send_notify_response(const void* h, int line, int call, int first, int second)
{
    const int32_t record[2] = {first, second};
    return send(h, SIP_C2S_UC_SEND_NOTIFY_RES, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                record, sizeof(record));
}

int sip_kpml_send_notify(const void* h, int line, int first, int second, int third, const char* digits)
{
    struct
    {
        int32_t first, second, third;
        char digits[32];
    } record{};
    record.first = first;
    record.second = second;
    record.third = third;
    snprintf(record.digits, sizeof(record.digits), "%s", digits != nullptr ? digits : "");
    return send(h, SIP_C2S_KPML_NOTIFY, static_cast<unsigned long>(line), 0, &record, sizeof(record));
}

int sip_selvar_conference_add_user(const void* h, int line, int call, const char* user)
{
    return sendText(h, SIP_C2S_CALL_SELVAR_CONF_ADD_USER, static_cast<unsigned long>(line),
                    static_cast<unsigned long>(call), user);
}

int sip_selvar_conference_delete_user(const void* h, int line, int call, const char* user)
{
    return sendText(h, SIP_C2S_CALL_SELVAR_CONF_DELETE_USER, static_cast<unsigned long>(line),
                    static_cast<unsigned long>(call), user);
}

int sip_selvar_conference_hangup(const void* h, int line, int call, const char* text)
{
    return sendReason(h, SIP_C2S_CALL_SELVAR_CONF_HANGUP, line, call, 0, 0, text);
}

} // extern "C"
