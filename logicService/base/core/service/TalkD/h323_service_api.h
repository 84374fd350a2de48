#pragma once
// The H.323 call service as the call core calls it: the service's flat
// functions, its parameter blocks and the ids of its events. The service
// itself is a library of its own; every function takes a leading service
// handle, always null here.

#include <stdint.h>

extern "C" {

typedef long (*h323_service_callback)(void* user, unsigned msg, unsigned long wParam, unsigned long lParam,
                                      const void* data, int len);

typedef struct h323_ext_params_t
{
    int reserved;
    int size;
    int used;
} h323_ext_params_t;

typedef struct h323_h264_param_t
{
    uint8_t level;
    uint8_t pad[3];
    uint32_t max_mbps;
    uint32_t max_fs;
} h323_h264_param_t;

int h323_service_init2(const void* handle, int argc, char** argv, h323_service_callback callback, void* user);
int h323_service_start(const void* handle);
int h323_service_stop(const void* handle);
int h323_service_exit(const void* handle);
int h323_service_set_option(const void* handle, int option, const void* value, int size);
int h323_config_change(const void* handle, int group, unsigned long value);
int h323_network_change(const void* handle, unsigned id, unsigned long wparam, unsigned long lparam);

int h323_ext_params_init(h323_ext_params_t** handle);
int h323_ext_params_add(h323_ext_params_t** handle, int id, const void* value, int len);
int h323_ext_params_free(h323_ext_params_t** handle);

int h323_call_invite2(const void* handle, int call, const h323_ext_params_t* params);
int h323_call_set_call_param(const void* handle, int call, const h323_ext_params_t* params);
int h323_call_invite(const void* handle, int call, int a, int b, const char* callee, const h323_h264_param_t* h264);
int h323_call_response(const void* handle, int call, int code);
int h323_call_ringing(const void* handle, int call);
int h323_call_reject(const void* handle, int call);
int h323_call_accept(const void* handle, int call);
int h323_call_hangup(const void* handle, int call);
int h323_call_set_bandwidth(const void* handle, int call, int bandwidth);
int h323_call_send_dtmf(const void* handle, int call, const char* digits);
int h323_call_flow_ctrl_rate(const void* handle, int call, const void* record);
int h323_call_camera_action_start(const void* handle, int call, int action);
int h323_call_camera_action_stop(const void* handle, int call);
int h323_call_camera_preset_activate(const void* handle, int call, int preset);
int h323_call_video_frame_sync(const void* handle, int call, int stream);
int h323_call_local_mute(const void* handle, int call);
int h323_call_local_un_mute(const void* handle, int call);
int h323_call_open_ext_video(const void* handle, int call);
int h323_call_close_ext_video(const void* handle, int call);
}

// Commands (the dispatcher's ids) and events of the service.
enum
{
    H323_C2S_SERVICE_START = 0x81002,
    H323_C2S_SERVICE_STOP = 0x81003,
    H323_C2S_SERVICE_EXIT = 0x81004,
    H323_C2S_SET_OPTION = 0x81007,
    H323_C2S_CALL_INVITE = 0x81101,
    H323_C2S_CALL_RESPONSE = 0x81102,
    H323_C2S_CALL_RINGING = 0x81103,
    H323_C2S_CALL_REJECT = 0x81104,
    H323_C2S_CALL_ACCEPT = 0x81105,
    H323_C2S_CALL_HANGUP = 0x81106,
    H323_C2S_CALL_SET_BANDWIDTH = 0x8110C,
    H323_C2S_CALL_SEND_DTMF = 0x8110F,
    H323_C2S_CALL_FLOW_CTRL_RATE = 0x81111,
    H323_C2S_CALL_CAMERA_ACTION_START = 0x81114,
    H323_C2S_CALL_CAMERA_PRESET_ACTIVATE = 0x81117,
    H323_C2S_CALL_VIDEO_FRAME_SYNC = 0x81118,
    H323_C2S_CALL_INVITE2 = 0x8111A,
    H323_C2S_CALL_SET_CALL_PARAM = 0x8111B,

    H323_MSG_ACCOUNT_STATE = 0x80001,
    H323_MSG_SERVICE_STATUS = 0x80002,
    H323_MSG_CALL_INCOMING = 0x80101,
    H323_MSG_CALL_RINGBACK = 0x80103,
    H323_MSG_CALL_REFUSED = 0x80104,
    H323_MSG_CALL_ACCEPTED = 0x80105,
    H323_MSG_CALL_RELEASED = 0x80106,
    H323_MSG_CALL_RELEASED_EARLY = 0x80107,
    H323_MSG_FAR_MUTE_ON = 0x8010B,
    H323_MSG_FAR_MUTE_OFF = 0x8010C,
    H323_MSG_USER_INPUT = 0x8010D,
    H323_MSG_CHANNEL_OPENED = 0x8010E,
    H323_MSG_CONTENT_STATE = 0x80120,
    H323_MSG_FAST_UPDATE = 0x80121,
    H323_MSG_CAMERA_ACTION_START = 0x80122,
    H323_MSG_CAMERA_ACTION_STOP = 0x80123,
    H323_MSG_PRESET_STORE = 0x80124,
    H323_MSG_PRESET_ACTIVATE = 0x80125,
    H323_MSG_CODEC_REPORT = 0x80126,
    H323_MSG_USER_AGENT = 0x80127,
    H323_MSG_FLOW_CTRL_RATE = 0x80128,

    // The service's own labels of its events.
    H323_REG_UPDATE_STATUS = H323_MSG_ACCOUNT_STATE,
    H323EventNewIncomingCall = H323_MSG_CALL_INCOMING,
    H323EventCallRingBack = H323_MSG_CALL_RINGBACK,
    H323EventCallAccept = H323_MSG_CALL_ACCEPTED,
    H323EventCallEnded = H323_MSG_CALL_RELEASED,
    H323EventFarMute = H323_MSG_FAR_MUTE_ON,
    H323_CALL_OPEN_LOGIC_CHANNEL = H323_MSG_CHANNEL_OPENED,
    H323EventVideoFastUpdate = H323_MSG_FAST_UPDATE,
    H323EventCameraActionStart = H323_MSG_CAMERA_ACTION_START,
    H323EventCameraActionStop = H323_MSG_CAMERA_ACTION_STOP,
    H323EventCameraPresetStore = H323_MSG_PRESET_STORE,
    H323EventCameraPresetActive = H323_MSG_PRESET_ACTIVATE,
    H323EventCodecList = H323_MSG_CODEC_REPORT,
    H323_CALL_UPDATE_REMOTE_USER_AGENT = H323_MSG_USER_AGENT,
    H323EventFlowControlRate = H323_MSG_FLOW_CTRL_RATE,
};
