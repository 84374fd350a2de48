// Requests of the service: checked on the caller's thread, copied into an
// event and queued for the user-agent thread, which runs the handler.
#include "sipua.h"

#include "sip_log.h"
#include "sipua_neighbours.h"
#include "sipua_uc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The line check: a live agent and a loaded line with its instance. Any thread calls here (the
// shell's, and TalkD's through direct IPC) while the shell may load or unload the line, so only
// the line's ready flag is read; the handler on the agent's thread looks at the line itself.
bool lineReady(sipua_t* ua, int lid)
{
    if (!ua || ua->magic_num != SIPUA_MAGIC || lid < 0 || lid >= ua->max_line_cnt || !ua->line_ready)
        return false;
    return ua->line_ready[lid].load();
}
} // namespace

int sipua_report_api_msg(sipua_handle handle, int lid, int cid, int type, const void* data, int size, int64_t extra)
{
    sipua_ref ua(handle);
    if (!ua)
        return -2;
    if (!lineReady(ua.get(), lid))
        return -2;
    sipua_api_event_t* e = sipua_api_event_init(lid, cid, type);
    if (!e) {
        sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d] api event init error\n", lid);
        return -4;
    }
    if (data && size > 0) {
        e->data = calloc(1, size_t(size));
        if (!e->data) {
            sipua_api_event_free(e);
            sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d] api event init error\n", lid);
            return -4;
        }
        memcpy(e->data, data, size_t(size));
    }
    e->ext_val = extra;
    return sipua_report_api_event(ua.get(), e);
}

int sipua_register_open(sipua_handle ua, int lid)
{
    return sipua_report_api_msg(ua, lid, -1, SIPUA_EVENT_A2S_REGISTER_ON, nullptr, 0, 0);
}

int sipua_register_close(sipua_handle ua, int lid)
{
    return sipua_report_api_msg(ua, lid, -1, SIPUA_EVENT_A2S_REGISTER_OFF, nullptr, 0, 0);
}

// After the network came back: refresh at once the registration of every
// registered line, whatever its server.
int sipua_check_register_connect_active(sipua_handle handle)
{
    sipua_ref ua(handle);
    if (!ua)
        return 0;
    for (int i = 0; i < ua->cfg.max_line && i < ua->max_line_cnt; ++i) {
        sipua_line_t* line = sipua_line_get(ua.get(), i);
        if (line && line->status == SIPUA_LINE_STATUS_REGISTERED)
            sipua_report_api_msg(handle, i, 0, SIPUA_EVENT_A2S_CHECK_REGISTER_CONNECT_ACTIVE, nullptr, 0, 0);
    }
    return 0;
}

// ---------------------------------------------------------------- the rest of the request surface

namespace
{
enum a2s_type_t
{
    A2S_INVITE = 1,
    A2S_RESPONSE,
    A2S_REJECT,
    A2S_ACCEPT,
    A2S_HANGUP,
    A2S_REINVITE,
    A2S_FORWARD,
    A2S_TRANSFERED,
    A2S_CONFERENCE = 11,
    A2S_CONF_ATS_ADD_RM_USER,
    A2S_CONF_ADD_USER,
    A2S_SCA_HOLD,
    A2S_SCA_SEIZE_LINE,
    A2S_SCA_UNSEIZE_LINE,
    A2S_SCA_QUERY,
    A2S_BSFT_FEATURE_KEY_SYNC,
    A2S_SMS_SEND,
    A2S_HOTELING_ACTION,
    A2S_ACD_CONTROL,
    A2S_CC_CONTROL,
    A2S_INFO_SEND,
    A2S_BLF_LIST_GET_BODY,
    A2S_BSFT_CALL_CENTER,
    A2S_SET_H264_PARAM,
    A2S_SET_BANDWIDTH,
    A2S_SET_VIDEO_MEDIA,
    A2S_PUBLISH_SEND,
    A2S_SET_AUDIO_PARAM,
    A2S_SEND_RESPONSE,
    A2S_SEND_KPML_NOTIFY,
    A2S_PARK,
    A2S_DRAFT_BLA_SEIZE_LINE,
    A2S_DRAFT_BLA_UNSEIZE_LINE,
    A2S_DRAFT_BLA_HOLD,
    A2S_DRAFT_BLA_RESUME,
    A2S_BFCP_CONTROL,
    A2S_SET_BFCP_MEDIA,
    A2S_SET_EXT_H264_PARAM,
    A2S_SEND_UC_REQ,
    A2S_SEND_UC_RES,
    A2S_NOTIFY_SEND,
    A2S_SEND_UC_NOTIFY_RES,
    A2S_SELVAR_CONF = 47,
    A2S_SELVAR_CONF_ADD_USER,
    A2S_SELVAR_CONF_DELETE_USER,
    A2S_SELVAR_CONF_HANGUP,
    A2S_LIFETIME_REINVITE,
};

// Record sizes of the requests that carry one.
constexpr int kMakeCall = 2408;
constexpr int kForward = 516;
constexpr int kTransfer = 520;
constexpr int kConference = 572;
constexpr int kUserRecord = 516;
constexpr int kScaHold = 8;
constexpr int kMessage = 5252;
constexpr int kAcd = 1032;
constexpr int kInfo = 5260;
constexpr int kH264 = 12;
constexpr int kAudio = 392;
constexpr int kResponse = 4236;
constexpr int kKpml = 44;

static_assert(sizeof(c2s_make_call_info) == kMakeCall, "make-call record");
static_assert(sizeof(c2s_conf_info) == kConference, "conference record");
static_assert(sizeof(c2s_message_info) == kMessage, "message record");
static_assert(sizeof(c2s_info_info) == kInfo, "INFO record");
static_assert(sizeof(c2s_response_info) == kResponse, "response record");
static_assert(sizeof(c2s_ats_user) == kUserRecord, "user record");
static_assert(sizeof(_sip_h264_param) == kH264, "H.264 limits");

int queue(sipua_handle ua, int lid, int cid, int type, const void* data = nullptr, int size = 0, int64_t extra = 0)
{
    return sipua_report_api_msg(ua, lid, cid, type, data, size, extra);
}

int queueInt(sipua_handle ua, int lid, int cid, int type, int value)
{
    return queue(ua, lid, cid, type, &value, int(sizeof value));
}

// A record of the shell's own size, queued as the whole record the handler
// reads: zero-filled past what was given, cut where more was given.
template <typename Record>
int queueWhole(sipua_handle ua, int lid, int cid, int type, const void* data, int size)
{
    if (!data || size <= 0)
        return queue(ua, lid, cid, type);
    Record record{};
    memcpy(&record, data, std::min(size_t(size), sizeof record));
    return queue(ua, lid, cid, type, &record, int(sizeof record));
}

// A text with its terminator, or nothing for a null or empty text.
int queueText(sipua_handle ua, int lid, int cid, int type, const char* text, int64_t extra = 0)
{
    const int size = text && *text ? int(strlen(text) + 1) : 0;
    return queue(ua, lid, cid, type, size ? text : nullptr, size, extra);
}
} // namespace

int sipua_call_invite(sipua_handle ua, int lid, int cid, const c2s_make_call_info* r)
{
    return cid == 0 ? -2 : queue(ua, lid, cid, A2S_INVITE, r, kMakeCall);
}
int sipua_call_response(sipua_handle ua, int lid, int cid, int code, int index)
{
    if (cid <= 0)
        return -2;
    return queue(ua, lid, cid, A2S_RESPONSE, &code, int(sizeof code), index);
}
int sipua_call_reject(sipua_handle ua, int lid, int cid, int code, const char* reason)
{
    return cid <= 0 ? -2 : queueText(ua, lid, cid, A2S_REJECT, reason, code);
}
int sipua_call_answer(sipua_handle ua, int lid, int cid) { return cid <= 0 ? -2 : queue(ua, lid, cid, A2S_ACCEPT); }
int sipua_call_hangup(sipua_handle ua, int lid, int cid, const char* reason)
{
    return cid <= 0 ? -2 : queueText(ua, lid, cid, A2S_HANGUP, reason);
}
int sipua_call_reinvite(sipua_handle ua, int lid, int cid, int value)
{
    return cid <= 0 ? -2 : queueInt(ua, lid, cid, A2S_REINVITE, value);
}
int sipua_call_forward(sipua_handle ua, int lid, int cid, const void* r)
{
    return cid < 0 ? -2 : queue(ua, lid, cid, A2S_FORWARD, r, kForward);
}
int sipua_call_transfer(sipua_handle ua, int lid, int cid, const void* r)
{
    return cid <= 0 ? -2 : queue(ua, lid, cid, A2S_TRANSFERED, r, kTransfer);
}
int sipua_call_conference(sipua_handle ua, int lid, int cid, const c2s_conf_info* r)
{
    return cid <= 0 ? -2 : queue(ua, lid, cid, A2S_CONFERENCE, r, kConference);
}
int sipua_call_conf_ats_add_rm_user(sipua_handle ua, int lid, int cid, const c2s_ats_user* r)
{
    return cid <= 0 ? -2 : queue(ua, lid, cid, A2S_CONF_ATS_ADD_RM_USER, r, kUserRecord);
}
int sipua_call_conf_add_user(sipua_handle ua, int lid, int cid, int other)
{
    return cid <= 0 || other < 0 ? -2 : queueInt(ua, lid, cid, A2S_CONF_ADD_USER, other);
}
int sipua_call_sca_hold(sipua_handle ua, int lid, int cid, const void* r)
{
    return cid <= 0 ? -2 : queue(ua, lid, cid, A2S_SCA_HOLD, r, kScaHold);
}
int sipua_sca_seize_line(sipua_handle ua, int lid, int index) { return queue(ua, lid, index, A2S_SCA_SEIZE_LINE); }
int sipua_sca_unseize_line(sipua_handle ua, int lid, int index) { return queue(ua, lid, index, A2S_SCA_UNSEIZE_LINE); }
int sipua_sca_query(sipua_handle ua, int lid) { return queue(ua, lid, 0, A2S_SCA_QUERY); }
int sipua_bsft_feature_key_send(sipua_handle ua, int lid, int cid, const void* data, int size)
{
    // The handler reads the command as text: it always ends with a zero byte.
    const std::string text = data && size > 0 ? std::string(static_cast<const char*>(data), size_t(size)) : "";
    return queue(ua, lid, cid, A2S_BSFT_FEATURE_KEY_SYNC, text.empty() ? nullptr : text.c_str(),
                 text.empty() ? 0 : int(text.size() + 1));
}
int sipua_sms_send(sipua_handle ua, int lid, const c2s_message_info* r) { return queue(ua, lid, 0, A2S_SMS_SEND, r, kMessage); }
int sipua_hoteling_action(sipua_handle ua, int lid, int cid, const void* data, int size)
{
    // The handler reads a whole credential block (user, then password, 128
    // bytes each): a shorter one is padded with zeros, never read past.
    char block[256] = {};
    if (data && size > 0)
        memcpy(block, data, size_t(size) < sizeof block ? size_t(size) : sizeof block);
    const int rc = queue(ua, lid, cid, A2S_HOTELING_ACTION, data && size > 0 ? block : nullptr,
                         data && size > 0 ? int(sizeof block) : 0);
    explicit_bzero(block, sizeof block);
    return rc;
}
int sipua_acd_action(sipua_handle ua, int lid, const void* r) { return queue(ua, lid, -1, A2S_ACD_CONTROL, r, kAcd); }
int sipua_cc_control(sipua_handle ua, int lid, int cid, const void* text)
{
    return queueText(ua, lid, cid, A2S_CC_CONTROL, static_cast<const char*>(text));
}
int sipua_info_send(sipua_handle ua, int lid, int cid, const c2s_info_info* r)
{
    return queue(ua, lid, cid, A2S_INFO_SEND, r, kInfo);
}
int sipua_blf_list_get_body(sipua_handle ua, int lid) { return queue(ua, lid, -1, A2S_BLF_LIST_GET_BODY); }
int sipua_bsft_call_center(sipua_handle ua, int lid, int action) { return queue(ua, lid, action, A2S_BSFT_CALL_CENTER); }
int sipua_call_set_h264_param(sipua_handle ua, int lid, int cid, const _sip_h264_param* r)
{
    return queue(ua, lid, cid, A2S_SET_H264_PARAM, r, kH264);
}
int sipua_call_set_video_bandwidth(sipua_handle ua, int lid, int cid, int bandwidth)
{
    return queueInt(ua, lid, cid, A2S_SET_BANDWIDTH, bandwidth);
}
int sipua_call_set_video_media(sipua_handle ua, int lid, int cid, int on)
{
    return queueInt(ua, lid, cid, A2S_SET_VIDEO_MEDIA, on);
}
int sipua_publish_send(sipua_handle ua, int lid, int cid, const c2s_message_info* r)
{
    return queue(ua, lid, cid, A2S_PUBLISH_SEND, r, kMessage);
}
int sipua_call_set_audio_param(sipua_handle ua, int lid, int cid, const void* r)
{
    return queue(ua, lid, cid, A2S_SET_AUDIO_PARAM, r, kAudio);
}
int sipua_send_response(sipua_handle ua, int lid, int cid, const c2s_response_info* r)
{
    return queue(ua, lid, cid, A2S_SEND_RESPONSE, r, kResponse);
}
int sipua_send_kpml_notify(sipua_handle ua, int lid, const void* r) { return queue(ua, lid, 0, A2S_SEND_KPML_NOTIFY, r, kKpml); }
int sipua_call_park(sipua_handle ua, int lid, int cid, const void* r) { return queue(ua, lid, cid, A2S_PARK, r, kUserRecord); }
int sipua_draft_bla_seize_line(sipua_handle ua, int lid, int index) { return queue(ua, lid, index, A2S_DRAFT_BLA_SEIZE_LINE); }
int sipua_draft_bla_unseize_line(sipua_handle ua, int lid, int index)
{
    return queue(ua, lid, index, A2S_DRAFT_BLA_UNSEIZE_LINE);
}
int sipua_call_draft_bla_hold(sipua_handle ua, int lid, int cid) { return cid <= 0 ? -2 : queue(ua, lid, cid, A2S_DRAFT_BLA_HOLD); }
int sipua_call_draft_bla_resume(sipua_handle ua, int lid, int cid)
{
    return cid <= 0 ? -2 : queue(ua, lid, cid, A2S_DRAFT_BLA_RESUME);
}
int sipua_call_extern_video_start(sipua_handle ua, int lid, int cid) { return queueInt(ua, lid, cid, A2S_BFCP_CONTROL, 1); }
int sipua_call_extern_video_stop(sipua_handle ua, int lid, int cid) { return queueInt(ua, lid, cid, A2S_BFCP_CONTROL, 0); }
int sipua_call_set_bfcp_media(sipua_handle ua, int lid, int cid, int value)
{
    return queueInt(ua, lid, cid, A2S_SET_BFCP_MEDIA, value);
}
int sipua_call_set_ext_h264_param(sipua_handle ua, int lid, int cid, const _sip_h264_param* r)
{
    return queue(ua, lid, cid, A2S_SET_EXT_H264_PARAM, r, kH264);
}
int sipua_uc_send_req(sipua_handle ua, int lid, int cid, const void* data, int size)
{
    return queueWhole<sipua_uc_req_t>(ua, lid, cid, A2S_SEND_UC_REQ, data, size);
}
int sipua_uc_send_res(sipua_handle ua, int lid, int cid, const void* data, int size)
{
    return queueWhole<sipua_uc_res_t>(ua, lid, cid, A2S_SEND_UC_RES, data, size);
}
int sipua_notify_send(sipua_handle ua, int lid, int cid, const c2s_message_info* r)
{
    return queue(ua, lid, cid, A2S_NOTIFY_SEND, r, kMessage);
}
int sipua_uc_send_notify_res(sipua_handle ua, int lid, int cid, const void* data, int size)
{
    return queueWhole<sipua_uc_res_t>(ua, lid, cid, A2S_SEND_UC_NOTIFY_RES, data, size);
}
int sipua_register_with_no_auth(sipua_handle ua, int lid)
{
    return queue(ua, lid, -1, SIPUA_EVENT_A2S_REG_WITH_NO_AUTH);
}
int sipua_selvar_create_conference(sipua_handle ua, int lid, int cid, const void* r)
{
    return queue(ua, lid, cid, A2S_SELVAR_CONF, r, kUserRecord);
}
int sipua_selvar_conference_add_user(sipua_handle ua, int lid, int cid, const void* text)
{
    return queueText(ua, lid, cid, A2S_SELVAR_CONF_ADD_USER, static_cast<const char*>(text));
}
int sipua_selvar_conference_delete_user(sipua_handle ua, int lid, int cid, const void* text)
{
    return queueText(ua, lid, cid, A2S_SELVAR_CONF_DELETE_USER, static_cast<const char*>(text));
}
int sipua_selvar_conference_hangup(sipua_handle ua, int lid, int cid, const char* reason)
{
    return cid <= 0 ? -2 : queueText(ua, lid, cid, A2S_SELVAR_CONF_HANGUP, reason);
}
int sipua_srtp_lifetime_reinvite(sipua_handle ua, int lid, int cid) { return queue(ua, lid, cid, A2S_LIFETIME_REINVITE); }

int sipua_set_default_h264_param() { return 0; }
int sipua_set_default_video_bandwidth() { return 0; }

int sipua_init_c2s_make_call_info(c2s_make_call_info* r)
{
    if (!r)
        return -1;
    memset(r, 0, sizeof *r);
    // The record's unset markers.
    r->pickup_index = r->sca_index = r->bla_index = -1;
    return 0;
}

int sipua_init_c2s_conf_info(c2s_conf_info* r)
{
    if (!r)
        return -1;
    memset(r, 0, sizeof *r);
    r->value131 = -1;
    return 0;
}

// The camera requests go to the call layer's camera control directly, on the
// caller's thread.
int sipua_call_camera_action_start(sipua_handle handle, int cid, int action)
{
    sipua_ref ua(handle);
    return ua ? CameraStartAction(ua->fecc_mgr, cid, action) : -2;
}
int sipua_call_camera_action_stop(sipua_handle handle, int cid)
{
    sipua_ref ua(handle);
    return ua ? CameraStopAction(ua->fecc_mgr, cid) : -2;
}
int sipua_call_camera_preset_store(sipua_handle handle, int cid, int preset)
{
    sipua_ref ua(handle);
    return ua ? CameraStoreAsPreset(ua->fecc_mgr, cid, preset) : -2;
}
int sipua_call_camera_preset_active(sipua_handle handle, int cid, int preset)
{
    sipua_ref ua(handle);
    return ua ? CameraActivatePreset(ua->fecc_mgr, cid, preset) : -2;
}
