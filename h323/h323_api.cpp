// The service's flat functions: each packs its arguments into a numbered
// command and runs the dispatcher on the caller's thread.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "h323_app.h"
#include "h323_service.h"

namespace
{
std::atomic<int> g_ipcMethod{2};

int send(unsigned message, unsigned long wParam, unsigned long lParam, const void* data, int length,
         reply_info_t* reply = nullptr)
{
    if (g_ipcMethod == 4)
        return 0;
    return function_event(nullptr, reply, message, wParam, lParam, data, length);
}

unsigned long cid(int call)
{
    return static_cast<unsigned long>(static_cast<unsigned>(call));
}

int sendInt(unsigned message, int call, int value)
{
    return send(message, 0, cid(call), &value, sizeof(value));
}
} // namespace

extern "C" {

int h323_service_init(const void*)
{
    return send(H323_C2S_SERVICE_INIT, 0, 0, nullptr, 0);
}

int h323_service_init2(const void*, int argc, char** argv, h323_service_callback callback, void* user)
{
    return h323_app_thread_main(argc, argv, 1, callback, user);
}

int h323_service_init3(const void*, int argc, char** argv, h323_service_callback callback, void* user)
{
    return h323_app_thread_main(argc, argv, 0, callback, user);
}

int h323_service_start(const void*)
{
    send(H323_C2S_SERVICE_START, 0, 0, nullptr, 0);
    return 0;
}

int h323_service_stop(const void*)
{
    send(H323_C2S_SERVICE_STOP, 0, 0, nullptr, 0);
    return 0;
}

int h323_service_exit(const void*)
{
    return send(H323_C2S_SERVICE_EXIT, 0, 0, nullptr, 0);
}

int h323_service_set_option(const void*, int option, const void* value, int size)
{
    if (option < 0 || value == nullptr || size == 0)
        return -1;
    send(H323_C2S_SET_OPTION, static_cast<unsigned long>(option), 0, value, size);
    return 0;
}

int h323_service_get_option(const void*)
{
    return 0;
}

int h323_service_get_version(const void*, int selector, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return -1;
    if (selector == 0)
        snprintf(buffer, static_cast<size_t>(size), "%s", "1.0.0.0");
    else
        send(H323_C2S_GET_VERSION, static_cast<unsigned long>(selector), 0, nullptr, 0);
    return 0;
}

int h323_service_set_ipc_method(const void*, int method)
{
    g_ipcMethod = method;
    return 0;
}

int h323_request_notify(const void*)
{
    return 0;
}

int h323_cancel_notify(const void*)
{
    return 0;
}

int h323_query_reg_status(const void*)
{
    reply_info_t reply{};
    return send(H323_S2H_QUERY_REG_STATUS, 0, 0, nullptr, 0, &reply);
}

int h323_config_change(const void*, int item, unsigned long lParam)
{
    send(H323_CONFIG_MSG_BCAST_CHANGED, static_cast<unsigned long>(item), lParam, nullptr, 0);
    return 0;
}

int h323_config_load(const void*, int kind, const void* block, int length)
{
    send(H323_S2H_CONFIG_LOAD, static_cast<unsigned long>(kind), 0, block, length);
    return 0;
}

int h323_network_change(const void*, unsigned message, unsigned long wParam, unsigned long lParam)
{
    if (message == 0)
        send(H323_SYS_MSG_NOTIFY_NETWORK_STATUS, 1, 2, nullptr, 0);
    else
        send(message, wParam, lParam, nullptr, 0);
    return 0;
}

int h323_call_new_cid(const void*)
{
    reply_info_t reply{};
    return send(H323_S2H_NEW_CID, 0, 0, nullptr, 0, &reply);
}

int h323_call_invite(const void*, int call, int call_type, int bandwidth, const char* callee,
                     const h323_h264_param_t* h264)
{
    h323_make_call_info_t request{};
    // The callee keeps its terminator: at most 511 characters are copied.
    if (callee != nullptr)
        snprintf(request.callee, sizeof(request.callee), "%s", callee);
    request.call_type = static_cast<uint8_t>(call_type);
    request.bandwidth = bandwidth;
    if (h264 != nullptr)
        request.main_h264 = *h264;
    send(H323_C2S_CALL_INVITE, 0, cid(call), &request, sizeof(request));
    return 0;
}

int h323_call_invite2(const void*, int call, const h323_ext_params_t* params)
{
    if (params == nullptr)
        return -1;
    send(H323_C2S_CALL_INVITE2, 0, cid(call), params, params->size);
    return 0;
}

int h323_call_response(const void*, int call, int code)
{
    sendInt(H323_C2S_CALL_RESPONSE, call, code);
    return 0;
}

int h323_call_ringing(const void*, int call)
{
    send(H323_C2S_CALL_RINGING, 0, cid(call), nullptr, 0);
    return 0;
}

int h323_call_reject(const void*, int call)
{
    send(H323_C2S_CALL_REJECT, 0, cid(call), nullptr, 0);
    return 0;
}

int h323_call_accept(const void*, int call)
{
    return send(H323_C2S_CALL_ACCEPT, 0, cid(call), nullptr, 0);
}

int h323_call_hangup(const void*, int call)
{
    send(H323_C2S_CALL_HANGUP, 0, cid(call), nullptr, 0);
    return 0;
}

int h323_call_hangup2(const void*, int call, int reason)
{
    sendInt(H323_C2S_CALL_HANGUP, call, reason);
    return 0;
}

int h323_call_set_video_media(const void*, int call, int enable)
{
    sendInt(H323_C2S_CALL_SET_VIDEO, call, enable);
    return 0;
}

int h323_call_set_bandwidth(const void*, int call, int bandwidth)
{
    sendInt(H323_C2S_CALL_SET_BANDWIDTH, call, bandwidth);
    return 0;
}

int h323_call_set_h264_param(const void*, int call, const h323_h264_param_t* h264)
{
    h323_h264_param_t param{};
    if (h264 != nullptr)
        param = *h264;
    send(H323_C2S_CALL_SET_H264_PARAM, 0, cid(call), &param, sizeof(param));
    return 0;
}

int h323_call_set_call_param(const void*, int call, const h323_ext_params_t* params)
{
    if (params == nullptr)
        return -1;
    send(H323_C2S_CALL_SET_CALL_PARAM, 0, cid(call), params, params->size);
    return 0;
}

int h323_call_renegotiate(const void*, int call)
{
    send(H323_C2S_CALL_RENEGOTIATE, 0, cid(call), nullptr, 0);
    return 0;
}

int h323_call_send_dtmf(const void*, int call, const char* digits)
{
    if (digits == nullptr)
        return 0;
    send(H323_C2S_CALL_SEND_DTMF, 0, cid(call), digits, static_cast<int>(strlen(digits) + 1));
    return 0;
}

int h323_call_local_mute(const void*, int call)
{
    sendInt(H323_C2S_CALL_MUTE, call, 1);
    return 0;
}

int h323_call_local_un_mute(const void*, int call)
{
    sendInt(H323_C2S_CALL_MUTE, call, 0);
    return 0;
}

int h323_call_flow_ctrl_rate(const void*, int call, const void* record)
{
    send(H323_C2S_CALL_FLOW_CTRL_RATE, 0, cid(call), record, record != nullptr ? sizeof(h323_flow_ctrl_para_t) : 0);
    return 0;
}

int h323_call_open_ext_video(const void*, int call)
{
    send(H323_C2S_CALL_OPEN_EXT_VIDEO, 0, cid(call), nullptr, 0);
    return 0;
}

int h323_call_close_ext_video(const void*, int call)
{
    send(H323_C2S_CALL_CLOSE_EXT_VIDEO, 0, cid(call), nullptr, 0);
    return 0;
}

int h323_call_camera_action_start(const void*, int call, int action)
{
    return sendInt(H323_C2S_CALL_CAMERA_ACTION_START, call, action);
}

int h323_call_camera_action_stop(const void*, int call)
{
    return send(H323_C2S_CALL_CAMERA_ACTION_STOP, 0, cid(call), nullptr, 0);
}

int h323_call_camere_preset_store(const void*, int call, int preset)
{
    return sendInt(H323_C2S_CALL_CAMERA_PRESET_STORE, call, preset);
}

int h323_call_camera_preset_activate(const void*, int call, int preset)
{
    return sendInt(H323_C2S_CALL_CAMERA_PRESET_ACTIVATE, call, preset);
}

int h323_call_video_frame_sync(const void*, int call, int content)
{
    sendInt(H323_C2S_CALL_VIDEO_FRAME_SYNC, call, content);
    return 0;
}

int h323_call_get_remote_useragent(const void*, int call, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return -1;
    reply_info_t reply{};
    reply.buffer = buffer;
    reply.size = reply.size2 = static_cast<uint16_t>(std::min(size, 0xFFFF));
    send(H323_C2S_CALL_GET_USER_AGENT, 0, cid(call), nullptr, 0, &reply);
    return 0;
}

int h323_call_send_user_custom_info(const void*, int call, const char* body, int length)
{
    send(H323_C2S_CALL_SEND_CUSTOM_INFO, 0, cid(call), body, body != nullptr ? length : 0);
    return 0;
}
}
