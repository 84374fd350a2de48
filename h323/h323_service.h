#pragma once
// The H.323 call service as its client (the call core) sees it: the flat
// command functions, their records and the numbers of the commands and
// events. Every function takes a leading handle that the service ignores.
// Records cross between the service and the core with fixed layouts.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The client's event callback. The data is valid only during the call: the
// client copies what it keeps and never calls back into the service from it.
typedef long (*h323_service_callback)(void* user, unsigned msg, unsigned long wParam, unsigned long lParam,
                                      const void* data, int len);

// ---------------------------------------------------------------- records

// A typed parameter list: this header, then entries {id, entry length, value
// length, value padded to 4 bytes} ended by an id of 0. The block is one heap
// allocation whose size is a multiple of 128.
typedef struct h323_ext_params_t
{
    int reserved;
    int size;
    int used;
} h323_ext_params_t;

enum
{
    H323_EXT_PARAM_VIDEO = 128,
    H323_EXT_PARAM_CALLEE = 129,
    H323_EXT_PARAM_BANDWIDTH = 130,
    H323_EXT_PARAM_MAIN_H264 = 131,
    H323_EXT_PARAM_EXT_H264 = 132,
    H323_EXT_PARAM_DISABLE_H239 = 133,
};

typedef struct h323_h264_param_t
{
    uint8_t level; // H.264 level_idc
    uint8_t pad[3];
    int32_t max_mbps;
    int32_t max_fs;
} h323_h264_param_t;

typedef struct h323_flow_ctrl_para_t
{
    int32_t session_id;
    int32_t bitrate;
} h323_flow_ctrl_para_t;

// The make-call request (548 bytes).
typedef struct _h323_make_call_info
{
    char callee[512];
    uint8_t call_type; // 1 with video
    uint8_t pad0[3];
    int32_t bandwidth;
    uint8_t disable_h239;
    uint8_t pad1[3];
    h323_h264_param_t main_h264;
    h323_h264_param_t ext_h264;
} h323_make_call_info_t;

// How a command answers with text.
typedef struct _reply_info
{
    int32_t result;
    char* buffer;
    uint16_t size;
    uint16_t size2;
} reply_info_t;

// Network information (option 2 of h323_service_set_option; the first 96
// bytes of what the client hands over are kept).
typedef struct h323_network_t
{
    int32_t status; // 1 or more: the block holds network information
    int32_t is4vpn;
    int32_t is6vpn;
    uint8_t ip4[4]; // network byte order
    uint8_t spare[4];
    uint8_t ip6[16];
    uint8_t vpn4[4];
    uint8_t vpn6[16];
    uint8_t dns[2][4];
    uint8_t reserved[32];
} h323_network_t;

// Data of the new-call event 0x80101.
typedef struct h323_incoming_call_info
{
    char display_name[128];
    char user_name[128];
    char remote_address[128];
    char dialed_digits[128];
} h323_incoming_call_info_t;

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

// A codec (also the data of the codec report 0x80126).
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
    uint8_t ptime;        // not written by the service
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
    uint16_t h460_ttl;
    h323_media_t local;
    h323_media_t remote;
} h323_channel_t;

// Data of the diagnose events 0x8012A and 0x8012B.
typedef struct h323_diagnose_signal_info
{
    int32_t route_type;
    uint16_t local_port;
    uint16_t sig_port;
    uint16_t peer_port;
    char local_ip[48];
    char sig_ip[48];
    char peer_ip[50];
} h323_diagnose_signal_info_t;

typedef struct h323_diagnose_media_info
{
    int32_t media_kind; // 1 audio, 2 video
    uint16_t rtp_port;
    uint16_t rtcp_port;
    char ip[48];
} h323_diagnose_media_info_t;

// ---------------------------------------------------------------- service control

int h323_service_init(const void* handle);
int h323_service_init2(const void* handle, int argc, char** argv, h323_service_callback callback, void* user);
int h323_service_init3(const void* handle, int argc, char** argv, h323_service_callback callback, void* user);
int h323_service_start(const void* handle);
int h323_service_stop(const void* handle);
int h323_service_exit(const void* handle);
int h323_service_set_option(const void* handle, int option, const void* value, int size);
int h323_service_get_option(const void* handle);
int h323_service_get_version(const void* handle, int selector, char* buffer, int size);
int h323_service_set_ipc_method(const void* handle, int method);
int h323_request_notify(const void* handle);
int h323_cancel_notify(const void* handle);
int h323_query_reg_status(const void* handle);
// item: an h323_config_item, as its number.
int h323_config_change(const void* handle, int item, unsigned long lParam);
int h323_config_load(const void* handle, int kind, const void* block, int length);
int h323_network_change(const void* handle, unsigned message, unsigned long wParam, unsigned long lParam);

// ---------------------------------------------------------------- parameter lists

int h323_ext_params_init(h323_ext_params_t** list);
int h323_ext_params_add(h323_ext_params_t** list, int id, const void* value, int length);
const void* h323_ext_params_get(const h323_ext_params_t* list, int id, int* length);
int h323_ext_params_del(h323_ext_params_t* list, int id);
int h323_ext_params_clone(h323_ext_params_t** copy, const h323_ext_params_t* list);
int h323_ext_params_free(h323_ext_params_t** list);

// ---------------------------------------------------------------- call control

int h323_call_new_cid(const void* handle);
int h323_call_invite(const void* handle, int call, int call_type, int bandwidth, const char* callee,
                     const h323_h264_param_t* h264);
int h323_call_invite2(const void* handle, int call, const h323_ext_params_t* params);
int h323_call_response(const void* handle, int call, int code);
int h323_call_ringing(const void* handle, int call);
int h323_call_reject(const void* handle, int call);
int h323_call_accept(const void* handle, int call);
int h323_call_hangup(const void* handle, int call);
int h323_call_hangup2(const void* handle, int call, int reason);
int h323_call_set_video_media(const void* handle, int call, int enable);
int h323_call_set_bandwidth(const void* handle, int call, int bandwidth);
int h323_call_set_h264_param(const void* handle, int call, const h323_h264_param_t* h264);
int h323_call_set_call_param(const void* handle, int call, const h323_ext_params_t* params);
int h323_call_renegotiate(const void* handle, int call);
int h323_call_send_dtmf(const void* handle, int call, const char* digits);
int h323_call_local_mute(const void* handle, int call);
int h323_call_local_un_mute(const void* handle, int call);
int h323_call_flow_ctrl_rate(const void* handle, int call, const void* record);
int h323_call_open_ext_video(const void* handle, int call);
int h323_call_close_ext_video(const void* handle, int call);
int h323_call_camera_action_start(const void* handle, int call, int action);
int h323_call_camera_action_stop(const void* handle, int call);
int h323_call_camere_preset_store(const void* handle, int call, int preset);
int h323_call_camera_preset_activate(const void* handle, int call, int preset);
int h323_call_video_frame_sync(const void* handle, int call, int content);
int h323_call_get_remote_useragent(const void* handle, int call, char* buffer, int size);
int h323_call_send_user_custom_info(const void* handle, int call, const char* body, int length);

#ifdef __cplusplus
}
#endif

// ---------------------------------------------------------------- numbers

// The configuration items a change is announced for (h323_config_change);
// the numbers are the configuration store's and cross the call as they are.
enum class h323_config_item : int
{
    // The global settings: the running service restarts.
    global_settings = 28,
    // The H.323 line (account): it is read again once no registration is
    // under way, after unregistering a registered one.
    line = 300,
};

enum
{
    // Commands of the dispatcher.
    H323_CONFIG_MSG_BCAST_CHANGED = 0x10000,
    H323_SYS_MSG_NOTIFY_NETWORK_STATUS = 0x20001,
    H323_SYS_MSG_NOTIFY_IP_ADDRESS_CHANGED = 0x20002,
    H323_SYS_MSG_NET_WOULD_CHANGED = 0x20008,
    H323_SYS_MSG_OPENVPN_STATUS = 0x20104,
    H323_C2S_SERVICE_INIT = 0x81001,
    H323_C2S_SERVICE_START = 0x81002,
    H323_C2S_SERVICE_STOP = 0x81003,
    H323_C2S_SERVICE_EXIT = 0x81004,
    H323_C2S_GET_VERSION = 0x81005,
    H323_C2S_SET_OPTION = 0x81007,
    H323_S2H_QUERY_REG_STATUS = 0x81010,
    H323_S2H_CONFIG_LOAD = 0x81011,
    H323_S2H_UNREGISTER = 0x81012,
    H323_S2H_NEW_CID = 0x81100,
    H323_C2S_CALL_INVITE = 0x81101,
    H323_C2S_CALL_RESPONSE = 0x81102,
    H323_C2S_CALL_RINGING = 0x81103,
    H323_C2S_CALL_REJECT = 0x81104,
    H323_C2S_CALL_ACCEPT = 0x81105,
    H323_C2S_CALL_HANGUP = 0x81106,
    H323_C2S_CALL_SET_VIDEO = 0x8110B,
    H323_C2S_CALL_SET_BANDWIDTH = 0x8110C,
    H323_C2S_CALL_SET_H264_PARAM = 0x8110D,
    H323_C2S_CALL_RENEGOTIATE = 0x8110E,
    H323_C2S_CALL_SEND_DTMF = 0x8110F,
    H323_C2S_CALL_MUTE = 0x81110,
    H323_C2S_CALL_FLOW_CTRL_RATE = 0x81111,
    H323_C2S_CALL_OPEN_EXT_VIDEO = 0x81112,
    H323_C2S_CALL_CLOSE_EXT_VIDEO = 0x81113,
    H323_C2S_CALL_CAMERA_ACTION_START = 0x81114,
    H323_C2S_CALL_CAMERA_ACTION_STOP = 0x81115,
    H323_C2S_CALL_CAMERA_PRESET_STORE = 0x81116,
    H323_C2S_CALL_CAMERA_PRESET_ACTIVATE = 0x81117,
    H323_C2S_CALL_VIDEO_FRAME_SYNC = 0x81118,
    H323_C2S_CALL_GET_USER_AGENT = 0x81119,
    H323_C2S_CALL_INVITE2 = 0x8111A,
    H323_C2S_CALL_SET_CALL_PARAM = 0x8111B,
    H323_C2S_CALL_SEND_CUSTOM_INFO = 0x8111C,

    // Events to the client. An account state of "failed" carries an int32
    // (H323_REG_FAIL_*) as its data: why the registration failed.
    H323_MSG_ACCOUNT_STATE = 0x80001,
    H323_MSG_SERVICE_STATUS = 0x80002,
    H323_MSG_CALL_INCOMING = 0x80101,
    H323_MSG_CALL_RINGBACK = 0x80103,
    H323_MSG_CALL_REFUSED = 0x80104,
    H323_MSG_CALL_ACCEPTED = 0x80105,
    H323_MSG_CALL_RELEASED = 0x80106,
    H323_MSG_CALL_RELEASED_EARLY = 0x80107,
    // A caller whose call was refused or released before it was offered (no
    // room, or silent after its SETUP): an h323_incoming_call_info_t, at most
    // once a minute for a caller's address; lparam 0.
    H323_MSG_CALL_NOT_OFFERED = 0x80108,
    H323_MSG_CALL_HELD = 0x80109,
    H323_MSG_CALL_RESUMED = 0x8010A,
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
    H323_MSG_DIAGNOSE_PORT = 0x80129,
    H323_MSG_DIAGNOSE_SIGNAL = 0x8012A,
    H323_MSG_DIAGNOSE_MEDIA = 0x8012B,
    H323_MSG_USER_CUSTOM_INFO = 0x8012C,
};

// Why a gatekeeper registration failed (the data of a failed account state).
enum
{
    H323_REG_FAIL_NONE = 0,
    H323_REG_FAIL_NO_RESPONSE = 1, // the gatekeeper did not answer
    H323_REG_FAIL_REFUSED = 2,     // it rejected the discovery or the registration
    H323_REG_FAIL_AUTH = 3,        // it rejected our credentials (security denial)
    H323_REG_FAIL_DNS = 4,         // its name resolved to no address
};

#ifdef __cplusplus
static_assert(sizeof(h323_make_call_info_t) == 548 && offsetof(h323_make_call_info_t, call_type) == 512 &&
              offsetof(h323_make_call_info_t, bandwidth) == 516 && offsetof(h323_make_call_info_t, disable_h239) == 520 &&
              offsetof(h323_make_call_info_t, main_h264) == 524 && offsetof(h323_make_call_info_t, ext_h264) == 536);
static_assert(sizeof(h323_h264_param_t) == 12 && sizeof(h323_flow_ctrl_para_t) == 8);
static_assert(sizeof(h323_network_t) == 96 && offsetof(h323_network_t, ip6) == 20 &&
              offsetof(h323_network_t, vpn4) == 36 && offsetof(h323_network_t, vpn6) == 40 &&
              offsetof(h323_network_t, dns) == 56);
static_assert(sizeof(h323_incoming_call_info_t) == 512);
static_assert(sizeof(h323_codec_t) == 168 && offsetof(h323_codec_t, codec_name) == 8 &&
              offsetof(h323_codec_t, ext_param) == 40);
static_assert(sizeof(h323_sockaddr_t) == 28 && offsetof(h323_sockaddr_t, ipv6) == 8);
static_assert(sizeof(h323_media_t) == 392 && offsetof(h323_media_t, dtmf_payload) == 57 &&
              offsetof(h323_media_t, bandwidth) == 60 && offsetof(h323_media_t, codec) == 64 &&
              offsetof(h323_media_t, srtp_key) == 232 && offsetof(h323_media_t, rtcp_fb) == 312 &&
              offsetof(h323_media_t, multiplex_id) == 360);
static_assert(sizeof(h323_channel_t) == 788 && offsetof(h323_channel_t, local) == 4 &&
              offsetof(h323_channel_t, remote) == 396);
static_assert(sizeof(h323_diagnose_signal_info_t) == 156 && offsetof(h323_diagnose_signal_info_t, local_ip) == 10 &&
              offsetof(h323_diagnose_signal_info_t, sig_ip) == 58 && offsetof(h323_diagnose_signal_info_t, peer_ip) == 106);
static_assert(sizeof(h323_diagnose_media_info_t) == 56);
#endif
