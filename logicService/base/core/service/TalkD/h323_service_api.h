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

// ---------------------------------------------------------------- media records
// The service's reports of negotiated media: packed as listed, little-endian,
// zero-filled before they are built.

enum
{
    H323_VIDEO_CODEC_TYPE_NONE = 0,
    H323_VIDEO_CODEC_TYPE_H263 = 1,
    H323_VIDEO_CODEC_TYPE_H264 = 2,
    H323_VIDEO_CODEC_TYPE_H265 = 3,
    // The address families of a socket address block, whatever the host's are.
    H323_ADDR_FAMILY_IPV4 = 2,
    H323_ADDR_FAMILY_IPV6 = 30,
};

typedef struct h323_video_param_t
{
    uint32_t video_codec_type;
    union
    {
        struct
        {
            uint8_t sqcif_mpi, qcif_mpi, cif_mpi, cif4_mpi;
        } h263;
        struct
        {
            uint8_t profile, reserved, level_id, pack_mode;
            uint32_t max_mbps, max_fs;
            uint32_t max_cpb, max_dpb, max_br; // left 0 by the service
        } h264;
        struct
        {
            uint8_t profile, level, reserved[2];
            uint32_t max_fps;
        } h265;
    };
} h323_video_param_t;

// A codec entry (also the data of the codec report 0x80126).
typedef struct h323_codec_t
{
    uint8_t payload_type;
    uint8_t reserved[3];
    int32_t clock_rate;
    char codec_name[32];
    union
    {
        uint32_t bitrate; // audio
        h323_video_param_t video_param;
        char text[128]; // the private codec's capability text
    } ext_param;
} h323_codec_t;

typedef struct h323_sockaddr_t
{
    uint16_t family;
    uint16_t port; // network byte order
    uint8_t ipv4[4];
    uint8_t ipv6[16];
    uint8_t reserved[4];
} h323_sockaddr_t;

// One side of a logical channel.
typedef struct h323_media_t
{
    h323_sockaddr_t rtp_addr;
    h323_sockaddr_t rtcp_addr;
    uint8_t ptime; // the packet time: not written by this service, reads 0
    uint8_t dtmf_payload; // audio: 0 in-band, 1-127 RFC 2833 payload type, 128 out-of-band
    uint8_t reserved[2];
    uint32_t bandwidth;
    h323_codec_t codec;
    char srtp_key[80];
    char rtcp_fb[48];
    uint32_t multiplex_id;
    uint8_t reserved2[28];
} h323_media_t;

// An opened logical channel (data of 0x8010E).
typedef struct h323_channel_t
{
    uint8_t channel_type; // 1 audio, 2 main video, 4 far-end camera control, 5 content
    uint8_t reserved;
    uint16_t h460_ttl; // keep-alive interval of the RTP session, seconds
    h323_media_t local;
    h323_media_t remote;
} h323_channel_t;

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

#include <cstddef>
static_assert(sizeof(h323_codec_t) == 168 && offsetof(h323_codec_t, codec_name) == 8 &&
              offsetof(h323_codec_t, ext_param) == 40);
static_assert(sizeof(h323_sockaddr_t) == 28 && offsetof(h323_sockaddr_t, ipv6) == 8);
static_assert(sizeof(h323_media_t) == 392 && offsetof(h323_media_t, ptime) == 56 &&
              offsetof(h323_media_t, dtmf_payload) == 57 && offsetof(h323_media_t, bandwidth) == 60 &&
              offsetof(h323_media_t, codec) == 64 && offsetof(h323_media_t, srtp_key) == 232 &&
              offsetof(h323_media_t, rtcp_fb) == 312 && offsetof(h323_media_t, multiplex_id) == 360);
static_assert(sizeof(h323_channel_t) == 788 && offsetof(h323_channel_t, local) == 4 &&
              offsetof(h323_channel_t, remote) == 396 && offsetof(h323_channel_t, remote.codec) == 460);
