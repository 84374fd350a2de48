// The command dispatcher: every command of the client, and the service's own
// follow-up messages, enter here on the caller's thread. Payloads are read
// only within the size the caller gave; what does not fit is refused.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <iterator>
#include <atomic>
#include <memory>
#include <string>

#include "sip_log.h"
#include "sip_msg_ids.h"
#include "sip_service.h"

namespace
{
// The payload as the caller gave it; every read is bounded by its size.
struct Payload
{
    const uint8_t* data;
    size_t size;

    bool has(size_t bytes) const { return data != nullptr && size >= bytes; }
    int32_t intAt(size_t offset) const
    {
        int32_t v = 0;
        memcpy(&v, data + offset, sizeof(v));
        return v;
    }
    // The text at offset, up to the payload's end and at most `width` - 1 characters.
    std::string textAt(size_t offset, size_t width) const
    {
        if (!has(offset + 1))
            return {};
        const size_t room = std::min(size - offset, width - 1);
        return std::string(reinterpret_cast<const char*>(data + offset),
                           strnlen(reinterpret_cast<const char*>(data + offset), room));
    }
};

// A parameter block whose header agrees with the payload's size, else none.
const sip_ext_params_t* paramsOf(const Payload& p)
{
    if (!p.has(sizeof(sip_ext_params_t)))
        return nullptr;
    const auto* block = reinterpret_cast<const sip_ext_params_t*>(p.data);
    if (block->size < static_cast<int32_t>(sizeof(sip_ext_params_t)) || static_cast<size_t>(block->size) > p.size ||
        block->used < 0 || block->used > block->size - static_cast<int32_t>(sizeof(sip_ext_params_t)))
        return nullptr;
    return block;
}

bool paramInt(const sip_ext_params_t* block, int id, int32_t* out)
{
    int length = 0;
    const void* value = sip_ext_params_get(block, id, &length);
    if (value == nullptr || length < 4)
        return false;
    memcpy(out, value, sizeof(*out));
    return true;
}

// Copies a text parameter into a field of `width` bytes when present and not empty.
void paramText(const sip_ext_params_t* block, int id, char* field, size_t width)
{
    int length = 0;
    const auto* value = static_cast<const char*>(sip_ext_params_get(block, id, &length));
    if (value == nullptr || length <= 0 || value[0] == 0)
        return;
    const size_t n = std::min(strnlen(value, static_cast<size_t>(length)), width - 1);
    memcpy(field, value, n);
    field[n] = 0;
}

bool paramH264(const sip_ext_params_t* block, int id, _sip_h264_param* out)
{
    int length = 0;
    const void* value = sip_ext_params_get(block, id, &length);
    if (value == nullptr || length < static_cast<int>(sizeof(*out)))
        return false;
    memcpy(out, value, sizeof(*out));
    return true;
}

bool lineValid(unsigned long line)
{
    return line < SIP_MAX_LINE;
}

void buildCallRequest(const sip_ext_params_t* block, c2s_make_call_info* r)
{
    int32_t v;
    if (paramInt(block, 128, &v))
        r->call_mask = v;
    if (paramInt(block, 136, &v))
        r->bandwidth = v;
    if (paramInt(block, 145, &v))
    {
        r->bfcp_disable = static_cast<uint8_t>(v);
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] sip ext params to call info, bfcp disable:%d\n", v);
    }
    if (paramH264(block, 137, &r->main_video))
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] sip ext params to call info, [codec:] level:%d mbps:%d mfs:%d\n",
                r->main_video.level, r->main_video.max_mbps, r->main_video.max_fs);
    if (paramH264(block, 144, &r->content_video))
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE,
                "[SIP] sip ext params to call info, [bfcp codec:] level:%d mbps:%d mfs:%d\n", r->content_video.level,
                r->content_video.max_mbps, r->content_video.max_fs);
    if (paramInt(block, 130, &v))
        r->pickup_index = v;
    if (paramInt(block, 131, &v))
        r->sca_index = v;
    if (paramInt(block, 132, &v))
        r->hold = v;
    paramText(block, 134, r->text134, sizeof(r->text134));
    paramText(block, 129, r->callee, sizeof(r->callee));
    paramText(block, 135, r->text135, sizeof(r->text135));
    paramText(block, 133, r->text133, sizeof(r->text133));
    paramText(block, 5, r->text5, sizeof(r->text5));
    if (paramInt(block, 138, &v))
        r->bla_index = v;
    paramText(block, 142, r->text142, sizeof(r->text142));
    paramText(block, 143, r->text143, sizeof(r->text143));
    int length = 0;
    if (const auto* text = static_cast<const char*>(sip_ext_params_get(block, 146, &length)))
        if (length > 0 && text[0] != 0)
            r->text146 = strndup(text, static_cast<size_t>(length));
    if (paramInt(block, 147, &v))
        r->value147 = v;
    paramText(block, 148, r->emergency_server_list, sizeof(r->emergency_server_list));
}

void buildMessage(const sip_ext_params_t* block, c2s_message_info* r, bool withContentType)
{
    int32_t v;
    if (paramInt(block, 1, &v))
        r->value = v;
    paramText(block, 4, r->target, sizeof(r->target));
    if (withContentType)
        paramText(block, 6, r->content_type, sizeof(r->content_type));
    paramText(block, 7, r->body, sizeof(r->body));
    paramText(block, 5, r->headers, sizeof(r->headers));
}

// A reason record's text, when the payload holds one.
std::string reasonText(const Payload& p)
{
    return p.textAt(offsetof(sip_reason_info, text), sizeof(sip_reason_info::text));
}

// Copies a synchronous answer into the caller's buffer, never more than the scratch holds.
void answer(const Payload& p, const void* scratch, size_t scratchSize)
{
    if (p.data != nullptr && p.size > 0)
        memcpy(const_cast<uint8_t*>(p.data), scratch, std::min(p.size, scratchSize));
}

void dumpBuffer(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam)
{
    auto buffer = std::make_unique<char[]>(8192);
    memset(buffer.get(), 0, 8192);
    const bool cfg = message == SIP_C2S_DBG_DUMP_CFG || message == SIP_C2S_REQ_DUMP_CFG;
    if (cfg)
        app_dump_cfg(app, static_cast<int>(wparam), static_cast<int>(lparam), buffer.get(), 8192);
    else if (wparam < 20)
        sipua_dump_info(app->ua_h, static_cast<int>(wparam), static_cast<int>(lparam), buffer.get(), 8192);
    else
        app_dump_info(app, static_cast<int>(wparam), static_cast<int>(lparam), buffer.get(), 8192);
    if (message == SIP_C2S_DBG_DUMP_CFG || message == SIP_C2S_DBG_DUMP_INFO)
        sip_log(SIP_LOG_SIP, SIP_LOG_INFO, cfg ? "[SIP] %s\ncfg_dump_len=%d\n" : "[SIP] %s\ninfo_dump_len=%d\n",
                buffer.get(), static_cast<int>(strlen(buffer.get())) + 1);
}

void configChanged(sip_app_t* app, unsigned long group, unsigned long value)
{
    switch (group)
    {
    case 2:
    case 16:
    case 17:
    case 28:
    case 37:
    case 57:
    case 202:
    case 205:
        app_cfg_change(app, 0, 0);
        break;
    case 3:
        app_cfg_change(app, 2, static_cast<int>(value));
        break;
    case 10:
    case 25:
        app_cfg_change(app, 3, 0);
        break;
    case 44:
        app_cfg_change(app, 4, 0);
        break;
    case 106:
    case 201:
        app_cfg_change(app, 1, 0);
        break;
    case 207:
        app_cfg_change(app, 6, static_cast<int>(value));
        break;
    case 101:
        // TalkD's thread (direct IPC) while the agent's thread reads it for
        // each incoming uaCSTA INFO: one atomic word on both sides.
        if (phone_cfg* phone = sipua_get_phone_cfg())
            std::atomic_ref<int32_t>(phone->uacsta_supported).store(static_cast<int32_t>(value));
        break;
    case 102: {
        int level = app->log_info.default_level;
        if (app->rw_cfg != nullptr && app->rw_cfg(5, 0, &level) == 0)
            app->log_info.default_level = level;
        sip_log_set(0, app->log_info.default_level);
        break;
    }
    default:
        break;
    }
}
// One command as it arrived.
struct Event
{
    sip_app_t* app;
    unsigned message;
    unsigned long wparam;
    unsigned long lparam;
    void* data;
    int size;
    Payload p;
    int line; // wparam as the line index
    int call; // lparam as the call id
    sipua_handle ua;
};

// Commands that only hand the line, the call and the payload (as far as they
// carry them) to the user agent, with nothing to check or answer.
template <auto Fn> long lineOnly(const Event& e)
{
    Fn(e.ua, e.line);
    return 0;
}

template <auto Fn> long lineAndData(const Event& e)
{
    Fn(e.ua, e.line, e.data);
    return 0;
}

template <auto Fn> long lineAndCall(const Event& e)
{
    Fn(e.ua, e.line, e.call);
    return 0;
}

template <auto Fn> long lineCallAndData(const Event& e)
{
    Fn(e.ua, e.line, e.call, e.data);
    return 0;
}

template <auto Fn> long lineCallAndPayload(const Event& e)
{
    Fn(e.ua, e.line, e.call, e.data, e.size);
    return 0;
}

long onVexoMsgSyslog(const Event& e)
{
    const std::string path = e.p.textAt(0, 256);
    sip_log_open(static_cast<int>((e.wparam >> 24) & 0xFF), path.empty() ? nullptr : path.c_str());
    sip_log_set(static_cast<int>((e.wparam >> 16) & 0xFF), static_cast<int>((e.wparam >> 8) & 0xFF));
    return 0;
}

long onConfigMsgBcastChanged(const Event& e)
{
    configChanged(e.app, e.wparam, e.lparam);
    return 0;
}

long onSysMsgNotifyNetworkStatus(const Event& e)
{
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SYS_MSG_NOTIFY_NETWORK_STATUS, wparam %d, lparam %d\n", e.line,
            e.call);
    if ((e.wparam & 3) != 0 && e.lparam == 2 && app_cfg_change(e.app, 5, 0) == 0)
    {
        sip_log(SIP_LOG_APP, SIP_LOG_INFO, "[SIP] network recover check register active\n");
        sipua_check_register_connect_active(e.app->ua_h);
        // A line that failed meanwhile does not wait for its retry time.
        {
            sip_line_guard guard(e.app->line_lock);
            for (sip_line_info_t& info : e.app->line_info)
                if (info.enable && info.reg_state == 3)
                    info.retry_now = 1;
        }
        app_ask_round(e.app);
    }
    return 0;
}

long onSysMsgNotifyIpAddressChanged(const Event& e)
{
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SYS_MSG_NOTIFY_IP_ADDRESS_CHANGED, wparam %d, lparam %d\n", e.line,
            e.call);
    if ((e.wparam & 3) != 0 && (e.lparam & 9) != 0)
        app_cfg_change(e.app, 5, 0);
    return 0;
}

long onSysMsgOpenvpnStatus(const Event& e)
{
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SYS_MSG_OPENVPN_STATUS, wparam %d \n", e.line);
    app_cfg_change(e.app, 5, 0);
    return 0;
}

long onRegGetStatus(const Event& e)
{
    int state = 0;
    if (lineValid(e.wparam))
    {
        sip_line_guard guard(e.app->line_lock);
        state = e.app->line_info[e.line].reg_state;
    }
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] sip_line_get_state: lid=%d, reg_status=%d\n", e.line, state);
    return state;
}

long onRegDoRegister(const Event& e)
{
    if (!lineValid(e.wparam))
        return 0;
    sip_line_guard guard(e.app->line_lock);
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_REG_DO_REGISTER: lid=%d state:%d\n", e.line,
            e.app->line_info[e.line].reg_state);
    if (e.app->line_info[e.line].reg_state != 2)
    {
        e.app->line_info[e.line].cfg_dirty = 1;
        app_ask_round(e.app);
    }
    return 0;
}

long onRegDoUnregister(const Event& e)
{
    if (!lineValid(e.wparam))
        return 0;
    {
        sip_line_guard guard(e.app->line_lock);
        e.app->line_info[e.line].unreg_req = 1;
    }
    app_ask_round(e.app);
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_REG_DO_UNREGISTER: lid=%d\n", e.line);
    return 0;
}

long onAccountRegister(const Event& e)
{
    app_cfg_get_register_account(e.app, e.message, e.line, e.call, e.data, e.size);
    return 0;
}

long onCallAllocCid(const Event&)
{
    return app_alloc_cid(nullptr);
}

long onCallNewOutgoing(const Event& e)
{
    c2s_make_call_info request;
    memset(&request, 0, sizeof(request));
    if (e.p.data != nullptr)
    {
        sipua_init_c2s_make_call_info(&request);
        if (const sip_ext_params_t* block = paramsOf(e.p))
            buildCallRequest(block, &request);
    }
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE,
            "[SIP] SIP_C2S_CALL_NEW_OUTGOING, lid:%d, cid:%d,callmask:0x%08x,callee:%s\n", e.line, e.call,
            static_cast<unsigned>(request.call_mask), request.callee);
    if (const int rc = sipua_call_invite(e.ua, e.line, e.call, &request); rc != 0)
    {
        // Nothing will ever answer this call (no agent yet, or the request
        // was refused): the client hears of it at once instead of waiting.
        sip_log(SIP_LOG_APP, SIP_LOG_WARNING, "[SIP] call %d on line %d not placed (%d)\n", e.call, e.line, rc);
        sip_reason_info reason;
        sip_reason_info_fill(&reason, 0, -1, "SIP service not ready");
        app_evt_cb(e.app, e.ua, e.line, e.call, SIP_CALL_FAIL, &reason, int(sizeof reason));
    }
    return 0;
}

long onCallResponse(const Event& e)
{
    if (!e.p.has(8) || e.p.intAt(4) == 0)
        return 0;
    const int code = e.p.intAt(4);
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_RESPONSEE, lid:%d cid:%d, response_code:%d\n", e.line,
            e.call, code);
    const int index = e.p.size == sizeof(sip_reason_info_ext) ? e.p.intAt(136) : 0;
    sipua_call_response(e.ua, e.line, e.call, code, index);
    return 0;
}

long onCallReject(const Event& e)
{
    if (!e.p.has(8) || e.p.intAt(4) == 0)
        return 0;
    const int code = e.p.intAt(4);
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_REJECT, lid:%d cid:%d, reject_code:%d\n", e.line, e.call,
            code);
    sipua_call_reject(e.ua, e.line, e.call, code, reasonText(e.p).c_str());
    return 0;
}

// The answer is the agent's: 0 once the accept is queued for the call,
// its error when there is no agent, no ready line or no such call. The
// record's value (the client's video flag) is not read: the answer's media
// follow the offer and what sip_call_set_call_param set for the call.
long onCallAccept(const Event& e)
{
    if (!e.p.has(8))
    {
        sip_log(SIP_LOG_APP, SIP_LOG_WARNING, "[SIP] SIP_C2S_CALL_ACCEPT, lid:%d cid:%d without its record\n",
                e.line, e.call);
        return -1;
    }
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_ACCEPT, lid:%d cid:%d\n", e.line, e.call);
    const int rc = sipua_call_answer(e.ua, e.line, e.call);
    if (rc != 0)
        sip_log(SIP_LOG_APP, SIP_LOG_WARNING, "[SIP] call %d on line %d not answered (%d)\n", e.call, e.line,
                rc);
    return rc;
}

long onCallRelease(const Event& e)
{
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_RELEASE, lid:%d cid:%d\n", e.line, e.call);
    const std::string reason = reasonText(e.p);
    sipua_call_hangup(e.ua, e.line, e.call, e.p.data != nullptr ? reason.c_str() : nullptr);
    return 0;
}

long onCallHoldOrResume(const Event& e)
{
    const bool hold = e.message == SIP_C2S_CALL_HOLD;
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE,
            hold ? "[SIP] SIP_C2S_CALL_HOLD, lid:%d cid:%d\n" : "[SIP] SIP_C2S_CALL_RESUME, lid:%d cid:%d\n", e.line,
            e.call);
    sipua_call_reinvite(e.ua, e.line, e.call, hold ? 1 : 0);
    return 0;
}

long onCallForward(const Event& e)
{
    const std::string target = e.p.textAt(4, 512);
    if (!e.p.has(5) || target.empty())
        return 0;
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_FORWARD, lid:%d cid:%d mode %x forward_to:%s\n", e.line,
            e.call, static_cast<unsigned>(e.p.intAt(0)), target.c_str());
    sipua_call_forward(e.ua, e.line, e.call, e.data);
    return 0;
}

long onCallTransfer(const Event& e)
{
    const std::string target = e.p.textAt(8, 512);
    if (!e.p.has(9) || target.empty())
        return 0;
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE,
            "[SIP] SIP_C2S_CALL_TRANSFER, lid:%d cid:%d target id %d mode %x, transfer_to:%s\n", e.line, e.call,
            e.p.intAt(4), static_cast<unsigned>(e.p.intAt(0)), target.c_str());
    sipua_call_transfer(e.ua, e.line, e.call, e.data);
    return 0;
}

long onCallConference(const Event& e)
{
    if (e.p.data == nullptr)
        return 0;
    c2s_conf_info request;
    sipua_init_c2s_conf_info(&request);
    if (const sip_ext_params_t* block = paramsOf(e.p))
    {
        int32_t v;
        if (paramInt(block, 128, &v))
            request.mode |= v;
        if (paramInt(block, 131, &v))
            request.value131 = v;
        if (paramInt(block, 256, &v))
            request.value256 = v;
        int length = 0;
        if (const void* b = sip_ext_params_get(block, 257, &length); b != nullptr && length >= 48)
            memcpy(request.block, b, sizeof(request.block));
        paramText(block, 258, request.text258, sizeof(request.text258));
    }
    sipua_call_conference(e.ua, e.line, e.call, &request);
    return 0;
}

long onCallConfAtsUser(const Event& e)
{
    if (e.p.data == nullptr)
        return 0;
    c2s_ats_user record{};
    record.add = e.message == SIP_C2S_CALL_CONF_ATS_ADDUSER;
    snprintf(record.user, sizeof(record.user), "%s", e.p.textAt(0, sizeof(record.user)).c_str());
    sipua_call_conf_ats_add_rm_user(e.ua, e.line, e.call, &record);
    return 0;
}

long onCallConfAdduser(const Event& e)
{
    if (e.p.has(4))
        sipua_call_conf_add_user(e.ua, e.line, e.call, e.p.intAt(0));
    return 0;
}

long onCallScaHold(const Event& e)
{
    if (e.p.data != nullptr)
        sipua_call_sca_hold(e.ua, e.line, e.call, e.data);
    return 0;
}

long onCallSetH264Param(const Event& e)
{
    if (!e.p.has(sizeof(_sip_h264_param)))
        return 0;
    _sip_h264_param limits;
    memcpy(&limits, e.data, sizeof(limits));
    if (e.message == SIP_C2S_CALL_SET_H264_PARAM)
        sipua_call_set_h264_param(e.ua, e.line, e.call, &limits);
    else
        sipua_call_set_ext_h264_param(e.ua, e.line, e.call, &limits);
    return 0;
}

long onCallSetAudioParam(const Event& e)
{
    if (e.p.data != nullptr)
        sipua_call_set_audio_param(e.ua, e.line, e.call, e.data);
    return 0;
}

long onCallSetBfcpMedia(const Event& e)
{
    if (e.p.has(4))
        sipua_call_set_bfcp_media(e.ua, e.line, e.call, e.p.intAt(0));
    return 0;
}

long onCallSetViedoBandwidth(const Event& e)
{
    if (e.p.has(4) && e.p.intAt(0) > 0)
    {
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_SET_VIEDO_BANDWIDTH, lid:%d cid:%d band:%d\n",
                e.line, e.call, e.p.intAt(0));
        sipua_call_set_video_bandwidth(e.ua, e.line, e.call, e.p.intAt(0));
    }
    return 0;
}

long onCallSetVideoMedia(const Event& e)
{
    if (e.p.has(4))
    {
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_SET_VIDEO_MEDIA, lid:%d cid:%d enable:%d\n", e.line,
                e.call, e.p.intAt(0));
        sipua_call_set_video_media(e.ua, e.line, e.call, e.p.intAt(0));
    }
    return 0;
}

long onCallGetProtoOrTransportInfo(const Event& e)
{
    const bool proto = e.message == SIP_C2S_CALL_GET_PROTO_INFO;
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE,
            proto ? "[SIP] SIP_C2S_CALL_GET_PROTO_INFO, cid=%d\n" : "[SIP] SIP_C2S_CALL_GET_TRANSPORT_INFO, cid=%d\n",
            e.call);
    if (e.p.data == nullptr || e.p.size == 0)
        return 0;
    auto scratch = std::make_unique<uint8_t[]>(e.p.size);
    memset(scratch.get(), 0, e.p.size);
    if (proto)
        sipua_call_get_proto_info(e.ua, e.line, e.call, scratch.get(), e.size);
    else
        sipua_call_get_transport_info(e.ua, e.line, e.call, scratch.get(), e.size);
    answer(e.p, scratch.get(), e.p.size);
    return 0;
}

long onCallCameraActionStart(const Event& e)
{
    if (e.p.has(4))
    {
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_CAMERA_ACTION_START, lid:%d cid:%d act:%d\n", e.line,
                e.call, e.p.intAt(0));
        sipua_call_camera_action_start(e.ua, e.call, e.p.intAt(0));
    }
    return 0;
}

long onCallCameraActionStop(const Event& e)
{
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_CAMERA_ACTION_STOP, lid:%d cid:%d\n", e.line, e.call);
    sipua_call_camera_action_stop(e.ua, e.call);
    return 0;
}

long onCallCameraPreset(const Event& e)
{
    if (!e.p.has(4))
        return 0;
    const bool store = e.message == SIP_C2S_CALL_CAMERA_PRESET_STORE;
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE,
            store ? "[SIP] SIP_C2S_CALL_CAMERA_PRESET_STORE, lid:%d cid:%d pret:%d\n"
                  : "[SIP] SIP_C2S_CALL_CAMERA_PRESET_ACTIVE, lid:%d cid:%d pret:%d\n",
            e.line, e.call, e.p.intAt(0));
    if (store)
        sipua_call_camera_preset_store(e.ua, e.call, e.p.intAt(0));
    else
        sipua_call_camera_preset_active(e.ua, e.call, e.p.intAt(0));
    return 0;
}

long onCallExtVideoStart(const Event& e)
{
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_EXT_VIDEO_START, lid:%d cid:%d\n", e.line, e.call);
    sipua_call_extern_video_start(e.ua, e.line, e.call);
    return 0;
}

long onCallExtVideoStop(const Event& e)
{
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_EXT_VIDEO_STOP, lid:%d cid:%d\n", e.line, e.call);
    sipua_call_extern_video_stop(e.ua, e.line, e.call);
    return 0;
}

long onCallPark(const Event& e)
{
    if (e.p.has(4))
    {
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_PARK, lid:%d cid:%d mode %x \n", e.line, e.call,
                static_cast<unsigned>(e.p.intAt(0)));
        sipua_call_park(e.ua, e.line, e.call, e.data);
    }
    return 0;
}

long onCallGetRemoteUserAgent(const Event& e)
{
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_GET_REMOTE_USER_AGENT, lid:%d cid:%d\n", e.line, e.call);
    char scratch[128] = {};
    sipua_call_get_remote_user_agent(e.ua, e.line, e.call, scratch, static_cast<int>(sizeof(scratch)));
    scratch[sizeof(scratch) - 1] = 0;
    answer(e.p, scratch, sizeof(scratch));
    return 0;
}

long onCallSetCallParam(const Event& e)
{
    const sip_ext_params_t* block = paramsOf(e.p);
    if (block == nullptr)
        return 0;
    int32_t v;
    if (paramInt(block, 128, &v))
    {
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] sip c2s call set call params:video meida enable:%d\n", v & 1);
        sipua_call_set_video_media(e.ua, e.line, e.call, v & 1);
    }
    if (paramInt(block, 136, &v) && v > 0)
    {
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] sip c2s call set call params:bandwidth:%d\n", v);
        sipua_call_set_video_bandwidth(e.ua, e.line, e.call, v);
    }
    if (paramInt(block, 145, &v))
    {
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] sip c2s call set call params:bfcp disable:%d\n", v);
        sipua_call_set_bfcp_media(e.ua, e.line, e.call, v == 0 ? 1 : 0);
    }
    _sip_h264_param limits;
    if (paramH264(block, 137, &limits))
    {
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] sip c2s call set call params:[codec] level:%d, mbps:%d mfs:%d\n",
                limits.level, limits.max_mbps, limits.max_fs);
        sipua_call_set_h264_param(e.ua, e.line, e.call, &limits);
    }
    if (paramH264(block, 144, &limits))
    {
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE,
                "[SIP] sip c2s call set call params:[ext codec] level:%d, mbps:%d mfs:%d\n", limits.level,
                limits.max_mbps, limits.max_fs);
        sipua_call_set_ext_h264_param(e.ua, e.line, e.call, &limits);
    }
    return 0;
}

long onCallSelvarConfHangup(const Event& e)
{
    const std::string reason = reasonText(e.p);
    sipua_selvar_conference_hangup(e.ua, e.line, e.call, e.p.data != nullptr ? reason.c_str() : nullptr);
    return 0;
}

long onBlfDsskeyUnsubscribe(const Event& e)
{
    if (!e.p.has(148))
        return 0;
    std::string uri = e.p.textAt(8, 128);
    dsskey_item key{16, e.p.intAt(136), uri.data(), 0};
    cfg_dsskey_unsub(e.ua, &key, e.p.intAt(144));
    return 0;
}

long onGetVersion(const Event& e)
{
    char scratch[128] = {};
    snprintf(scratch, sizeof(scratch), "Interface:%s\r\nsipServer:%s\r\n", "1.0.0.2", "8.8.0.1");
    answer(e.p, scratch, sizeof(scratch));
    return 0;
}

long onMessageSend(const Event& e)
{
    if (e.p.data == nullptr)
        return 0;
    auto record = std::make_unique<c2s_message_info>();
    memset(record.get(), 0, sizeof(c2s_message_info));
    if (const sip_ext_params_t* block = paramsOf(e.p))
        buildMessage(block, record.get(), e.message != SIP_C2S_SMS_SEND);
    if (e.message == SIP_C2S_SMS_SEND)
        sipua_sms_send(e.ua, e.line, record.get());
    else if (e.message == SIP_C2S_PUBLISH_SEND)
        sipua_publish_send(e.ua, e.line, e.call, record.get());
    else
        sipua_notify_send(e.ua, e.line, e.call, record.get());
    return 0;
}

long onInfoSend(const Event& e)
{
    auto record = std::make_unique<c2s_info_info>();
    memset(record.get(), 0, sizeof(c2s_info_info));
    if (const sip_ext_params_t* block = paramsOf(e.p))
    {
        int32_t v;
        if (paramInt(block, 3, &v))
            record->kind = v;
        if (paramInt(block, 2, &v))
            record->dtmf_code = v;
        if (paramInt(block, 1, &v))
            record->value = v;
        paramText(block, 4, record->target, sizeof(record->target));
        paramText(block, 6, record->content_type, sizeof(record->content_type));
        paramText(block, 7, record->body, sizeof(record->body));
        paramText(block, 5, record->headers, sizeof(record->headers));
    }
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_INFO_SEND, wparam:%d lparam:%d\n", e.line, e.call);
    sipua_info_send(e.ua, e.line, e.call, record.get());
    return 0;
}

long onSendResponse(const Event& e)
{
    auto record = std::make_unique<c2s_response_info>();
    memset(record.get(), 0, sizeof(c2s_response_info));
    if (const sip_ext_params_t* block = paramsOf(e.p))
    {
        int32_t v;
        if (paramInt(block, 3, &v))
            record->value3 = v;
        if (paramInt(block, 8, &v))
            record->transaction = v;
        if (paramInt(block, 9, &v))
            record->status = v;
        paramText(block, 6, record->content_type, sizeof(record->content_type));
        paramText(block, 7, record->body, sizeof(record->body));
    }
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_SEND_RESPONSE, wparam:%d lparam:%d\n", e.line, e.call);
    sipua_send_response(e.ua, e.line, e.call, record.get());
    return 0;
}

long onConfigChange(const Event& e)
{
    app_cfg_change(e.app, e.line, e.call);
    return 0;
}

long onServiceStart(const Event& e)
{
    app_start_service(e.app);
    return 0;
}

long onServiceStop(const Event& e)
{
    app_stop_service(e.app);
    return 0;
}

long onServiceExit(const Event& e)
{
    {
        std::lock_guard<std::mutex> guard(e.app->wake_lock);
        e.app->running.store(0);
    }
    e.app->wake.notify_all();
    return app_wait_exit(e.app);
}

long onSetOption(const Event& e)
{
    sipua_set_opt(e.line, e.data, e.size);
    return 0;
}

long onConfigLoad(const Event& e)
{
    app_cfg_load(e.app, e.message, e.line, e.call, e.data, e.size);
    return 0;
}

long onDbgPrintf(const Event& e)
{
    sip_eCore_msg_print(e.line);
    return 0;
}

long onDump(const Event& e)
{
    dumpBuffer(e.app, e.message, e.wparam, e.lparam);
    return 0;
}

long onDbgMem(const Event& e)
{
    sip_mem_dump(e.line, e.call);
    return 0;
}

long onS2sRegStatusChange(const Event& e)
{
    if (lineValid(e.wparam) && e.p.has(sizeof(sip_line_info_t)))
    {
        sip_line_info_t copy;
        memcpy(&copy, e.data, sizeof(copy));
        // Only what the report changes is taken: the rest of the copy may be older than a
        // reload or unregister request that arrived since it was made.
        sip_line_guard guard(e.app->line_lock);
        sip_line_info_t& info = e.app->line_info[e.line];
        if (copy.enable && copy.magic == info.magic)
        {
            info.reg_state = copy.reg_state;
            info.failed_tick = copy.failed_tick;
            info.unreg_tick = copy.unreg_tick;
            info.auth_refused = copy.auth_refused;
            if (copy.reg_state == 2)
                info.accepted = 1;
            if (copy.auth_refused != 0)
                info.refused_login = info.login_digest;
            else if (copy.reg_state == 2)
                info.refused_login = 0;
            app_ask_round(e.app);
        }
    }
    return 0;
}

long onS2sReRegister(const Event& e)
{
    if (lineValid(e.wparam))
        app_do_register(e.app, e.line, e.call);
    return 0;
}

long onS2sUpdateNatTraversalInfoTimer(const Event& e)
{
    if (lineValid(e.wparam))
    {
        sip_line_guard guard(e.app->line_lock);
        e.app->line_info[e.line].nat_info_timeout = static_cast<uint32_t>(e.call / 2);
        e.app->line_info[e.line].nat_info_tick = 0;
    }
    return 0;
}

long onS2sUpdateRegDeactive(const Event& e)
{
    if (lineValid(e.wparam) && e.lparam == 6)
    {
        sip_line_guard guard(e.app->line_lock);
        if (e.app->line_info[e.line].cfg_dirty == 0)
        {
            e.app->line_info[e.line].unreg_req = 1;
            app_ask_round(e.app);
        }
    }
    return 0;
}

struct Row
{
    unsigned message;
    long (*handler)(const Event&);
};

// Every command the service handles, with its handler; any other is ignored.
constexpr Row kRows[] = {
    {VEXO_MSG_SYSLOG, onVexoMsgSyslog},
    {CONFIG_MSG_BCAST_CHANGED, onConfigMsgBcastChanged},
    {SYS_MSG_NOTIFY_NETWORK_STATUS, onSysMsgNotifyNetworkStatus},
    {SYS_MSG_NOTIFY_IP_ADDRESS_CHANGED, onSysMsgNotifyIpAddressChanged},
    {SYS_MSG_OPENVPN_STATUS, onSysMsgOpenvpnStatus},
    {SIP_C2S_REG_GET_STATUS, onRegGetStatus},
    {SIP_C2S_REG_DO_REGISTER, onRegDoRegister},
    {SIP_C2S_REG_DO_UNREGISTER, onRegDoUnregister},
    {SIP_C2S_ACCOUNT_REGISTER, onAccountRegister},
    {SIP_C2S_CALL_ALLOC_CID, onCallAllocCid},
    {SIP_C2S_CALL_NEW_OUTGOING, onCallNewOutgoing},
    {SIP_C2S_CALL_RESPONSE, onCallResponse},
    {SIP_C2S_CALL_REJECT, onCallReject},
    {SIP_C2S_CALL_ACCEPT, onCallAccept},
    {SIP_C2S_CALL_RELEASE, onCallRelease},
    {SIP_C2S_CALL_HOLD, onCallHoldOrResume},
    {SIP_C2S_CALL_RESUME, onCallHoldOrResume},
    {SIP_C2S_CALL_FORWARD, onCallForward},
    {SIP_C2S_CALL_TRANSFER, onCallTransfer},
    {SIP_C2S_CALL_CONFERENCE, onCallConference},
    {SIP_C2S_CALL_CONF_ATS_ADDUSER, onCallConfAtsUser},
    {SIP_C2S_CALL_CONF_ATS_REMOVEUSER, onCallConfAtsUser},
    {SIP_C2S_CALL_CONF_ADDUSER, onCallConfAdduser},
    {SIP_C2S_CALL_SCA_HOLD, onCallScaHold},
    {SIP_C2S_CALL_SCA_SEIZE_LINE, lineAndCall<sipua_sca_seize_line>},
    {SIP_C2S_CALL_SCA_UNSEIZE_LINE, lineAndCall<sipua_sca_unseize_line>},
    {SIP_C2S_CALL_SCA_QUERY, lineOnly<sipua_sca_query>},
    {SIP_C2S_CALL_BSFT_FEATURE_KEY_SEND, lineCallAndPayload<sipua_bsft_feature_key_send>},
    {SIP_C2S_CALL_ACD_CONTROL, lineAndData<sipua_acd_action>},
    {SIP_C2S_CALL_SET_H264_PARAM, onCallSetH264Param},
    {SIP_C2S_CALL_SET_EXT_H264_PARAM, onCallSetH264Param},
    {SIP_C2S_CALL_SET_AUDIO_PARAM, onCallSetAudioParam},
    {SIP_C2S_CALL_SET_BFCP_MEDIA, onCallSetBfcpMedia},
    {SIP_C2S_CALL_SET_VIEDO_BANDWIDTH, onCallSetViedoBandwidth},
    {SIP_C2S_CALL_SET_VIDEO_MEDIA, onCallSetVideoMedia},
    {SIP_C2S_CALL_GET_PROTO_INFO, onCallGetProtoOrTransportInfo},
    {SIP_C2S_CALL_GET_TRANSPORT_INFO, onCallGetProtoOrTransportInfo},
    {SIP_C2S_CALL_SRTP_LIFETIME_REINVITE, lineAndCall<sipua_srtp_lifetime_reinvite>},
    {SIP_C2S_CALL_CAMERA_ACTION_START, onCallCameraActionStart},
    {SIP_C2S_CALL_CAMERA_ACTION_STOP, onCallCameraActionStop},
    {SIP_C2S_CALL_CAMERA_PRESET_STORE, onCallCameraPreset},
    {SIP_C2S_CALL_CAMERA_PRESET_ACTIVE, onCallCameraPreset},
    {SIP_C2S_CALL_EXT_VIDEO_START, onCallExtVideoStart},
    {SIP_C2S_CALL_EXT_VIDEO_STOP, onCallExtVideoStop},
    {SIP_C2S_CALL_DRAFT_BLA_HOLD, lineAndCall<sipua_call_draft_bla_hold>},
    {SIP_C2S_CALL_DRAFT_BLA_RESUME, lineAndCall<sipua_call_draft_bla_resume>},
    {SIP_C2S_CALL_DRAFT_BLA_SEIZE_LINE, lineAndCall<sipua_draft_bla_seize_line>},
    {SIP_C2S_CALL_DRAFT_BLA_UNSEIZE_LINE, lineAndCall<sipua_draft_bla_unseize_line>},
    {SIP_C2S_CALL_PARK, onCallPark},
    {SIP_C2S_CALL_GET_REMOTE_USER_AGENT, onCallGetRemoteUserAgent},
    {SIP_C2S_CALL_SET_CALL_PARAM, onCallSetCallParam},
    {SIP_C2S_CALL_SELVAR_CREATE_CONF, lineCallAndData<sipua_selvar_create_conference>},
    {SIP_C2S_CALL_SELVAR_CONF_ADD_USER, lineCallAndData<sipua_selvar_conference_add_user>},
    {SIP_C2S_CALL_SELVAR_CONF_DELETE_USER, lineCallAndData<sipua_selvar_conference_delete_user>},
    {SIP_C2S_CALL_SELVAR_CONF_HANGUP, onCallSelvarConfHangup},
    {SIP_C2S_SUB_CC_CONTROL, lineCallAndData<sipua_cc_control>},
    {SIP_C2S_SUB_BLF_LIST_GET_BODY, lineOnly<sipua_blf_list_get_body>},
    {SIP_C2S_SUB_BSFT_CALL_CENTER, lineAndCall<sipua_bsft_call_center>},
    {SIP_C2S_SUB_BLF_GET_KEY_STATUS, lineAndCall<sipua_blf_get_key_status>},
    {SIP_C2S_BLF_DSSKEY_UNSUBSCRIBE, onBlfDsskeyUnsubscribe},
    {SIP_C2S_GET_VERSION, onGetVersion},
    {SIP_C2S_SMS_SEND, onMessageSend},
    {SIP_C2S_PUBLISH_SEND, onMessageSend},
    {SIP_C2S_NOTIFY_SEND, onMessageSend},
    {SIP_C2S_INFO_SEND, onInfoSend},
    {SIP_C2S_SEND_RESPONSE, onSendResponse},
    {SIP_C2S_HOTELING_ACTION, lineCallAndPayload<sipua_hoteling_action>},
    {SIP_C2S_CONFIG_CHANGE, onConfigChange},
    {SIP_C2S_SERVICE_START, onServiceStart},
    {SIP_C2S_SERVICE_STOP, onServiceStop},
    {SIP_C2S_SERVICE_EXIT, onServiceExit},
    {SIP_C2S_SET_OPTION, onSetOption},
    {SIP_C2S_CONFIG_LOAD, onConfigLoad},
    {SIP_C2S_CONFIG_LOAD + 1, onConfigLoad},
    {SIP_C2S_CONFIG_LOAD + 2, onConfigLoad},
    {SIP_C2S_CONFIG_LOAD + 3, onConfigLoad},
    {SIP_C2S_KPML_NOTIFY, lineAndData<sipua_send_kpml_notify>},
    {SIP_C2S_UC_SEND_REQ, lineCallAndPayload<sipua_uc_send_req>},
    {SIP_C2S_UC_SEND_RES, lineCallAndPayload<sipua_uc_send_res>},
    {SIP_C2S_UC_SEND_NOTIFY_RES, lineCallAndPayload<sipua_uc_send_notify_res>},
    {SIP_C2S_DBG_PRINTF, onDbgPrintf},
    {SIP_C2S_DBG_DUMP_CFG, onDump},
    {SIP_C2S_DBG_DUMP_INFO, onDump},
    {SIP_C2S_REQ_DUMP_CFG, onDump},
    {SIP_C2S_REQ_DUMP_INFO, onDump},
    {SIP_C2S_DBG_MEM, onDbgMem},
    {SIP_S2S_M2M_REG_STATUS_CHANGE, onS2sRegStatusChange},
    {SIP_S2S_M2M_RE_REGISTER, onS2sReRegister},
    {SIP_S2S_M2M_UPDATE_NAT_TRAVERSAL_INFO_TIMER, onS2sUpdateNatTraversalInfoTimer},
    {SIP_S2S_M2M_UPDATE_REG_DEACTIVE, onS2sUpdateRegDeactive},
};

// The rows by message id, for the look-up; one row per id.
constexpr auto sortedRows()
{
    std::array<Row, std::size(kRows)> rows{};
    std::copy(std::begin(kRows), std::end(kRows), rows.begin());
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.message < b.message; });
    return rows;
}
constexpr auto kSortedRows = sortedRows();
constexpr bool uniqueIds()
{
    for (size_t i = 1; i < kSortedRows.size(); ++i)
        if (kSortedRows[i - 1].message == kSortedRows[i].message)
            return false;
    return true;
}
static_assert(uniqueIds(), "a message id has two rows");

// The command ids of the list that the service takes and does nothing with
// (they return 0 as an unknown id does). Every command id of the list is
// either here or has a row, so a new id cannot be left out of the table unseen.
constexpr unsigned kIgnored[] = {
    VEXO_MSG_IDLE, VEXO_MSG_QUIT, VEXO_MSG_TIMER, VEXO_MSG_REGISTER, VEXO_MSG_INIT, VEXO_MSG_TERM, VEXO_MSG_STATS,
    VEXO_MSG_MEMCHECK, VEXO_MSG_REBOOT, VEXO_MSG_SRVREG, VEXO_MSG_SRVUNREG, VEXO_MSG_SRVDATA, VEXO_MSG_REQ_NOTIFY,
    VEXO_MSG_DEL_NOTIFY, CONFIG_MSG_BCAST_RESET, SYS_MSG_NOTIFY_PHY_STATUS, SYS_MSG_NOTIFY_TIME_CHANGED,
    SYS_MSG_WIFI_SCAN_RESULT, SYS_MSG_WIFI_WPS_RESULT, SYS_MSG_NOTIFY_SYSENV_CHANGED, SYS_MSG_UPDATE_FIRWARE,
    SYS_MSG_DEVICE_REBOOT, SYS_MSG_UPDATE_CONFIG, SYS_MSG_RESET_FACTORY, SIP_C2S_REG_DEVICE_PAIRING,
    SIP_C2S_REG_CANCEL_SIGNIN, SIP_C2S_CALL_LYNC_CREATE_CONF, SIP_C2S_CALL_LYNC_CONF_ADD_USER,
    SIP_C2S_CALL_LYNC_CONF_DELETE_USER, SIP_C2S_CALL_LYNC_CONF_MUTE_USER, SIP_C2S_CALL_LYNC_CONF_MUTE_AUDIENCE,
    SIP_C2S_CALL_LYNC_CONF_ANNOUNCEMENTS, SIP_C2S_CALL_LYNC_CONF_LOCK, SIP_C2S_CALL_LYNC_JOIN_CONF,
    SIP_C2S_CALL_LYNC_SETLOBBY_ACCESS, SIP_C2S_CALL_LYNC_MODIFY_USER_ROLE, SIP_C2S_CALL_LYNC_CONF_MERGE_USER,
    SIP_C2S_SERVICE_INIT, SIP_C2S_GET_OPTION, SIP_C2S_GCS_ACTION, SIP_C2S_DBG_FUNCTION, SIP_C2S_DBG_EXIT,
    SIP_C2S_DBG_DEBUG, SIP_C2S_REQ_DUMP_MEM, SIP_C2S_LYNC_E911_LOCATION_INFO, SIP_C2S_LYNC_PUBLISH_PRESENCE_STATE,
    SIP_C2S_LYNC_PUBLISH_ROUTING, SIP_C2S_LYNC_PUBLISH_USER_INFOMATION, SIP_C2S_LYNC_PUBLISH_CONTACT_LIST_MODIFY,
    SIP_C2S_LYNC_PUBLISH_PRIVACY_MODE, SIP_C2S_LYNC_PUBLISH_PRESENCE_NOTE, SIP_C2S_LYNC_BTOE_HELP_LOGIN,
    SIP_C2S_LYNC_SUB_CONTACTS_PRESENCE, SIP_C2S_LYNC_QOE_REPORT_SEND, SIP_C2S_LYNC_UI_AUTOMATION_OPERATE_RESULT,
    SIP_C2S_LYNC_PROVISION_RESUBSCRIBE, SIP_C2S_LYNC_GET_LYNC_STATUS, SIP_S2S_INTERNAL_LYNC_ROUTED_TO_PSTN,
    SIP_S2S_INTERNAL_SAVE_STS_URL, SIP_S2S_INTERNAL_UPDATE_INT_URL, SIP_S2S_INTERNAL_UPDATE_EXT_URL,
    SIP_S2S_INTERNAL_READ_STS_URL, SIP_S2S_INTERNAL_DO_REG, SIP_S2S_INTERNAL_UPDATE_ICE_CRED_TIME,
    SIP_S2S_INTERNAL_BTOE_HANGUP_PAIR, SIP_S2S_INTERNAL_CERT_IS_FROM_CACHE,
    SIP_S2S_INTERNAL_NAT_TRAVERSAL_INFO_VALID_TIME, SIP_S2S_INTERNAL_SAVE_IS_EXT_USER,
    SIP_S2S_INTERNAL_UPDATE_LIBD_STS_URL, SIP_S2S_INTERNAL_UPDATE_REG_STATE, SIP_S2S_M2H_INSTALL_AUTH_CERT,
    SIP_S2S_H2M_INSTALL_AUTH_CERT_RST, SIP_S2S_M2M_UPDATE_ICE_CRED_TIMER, SIP_S2S_M2M_RELOAD_ACCOUNT,
    SIP_S2S_M2H_DEVICE_PAIRING, SIP_S2S_M2H_ACC_SIGN_OUT, SIP_S2S_H2M_REG_WITH_NO_AUTH, SIP_S2S_H2M_DO_UNREGISTER,
    SIP_S2S_M2H_UPDATE_LIBD_STS_URL, SIP_S2S_TMR_SIP_TIMER_START, SIP_S2S_TMR_REFRESH_CERT_TICK,
    SIP_S2S_TMR_WEB_CERT_EXPIRE_TICK, SIP_S2S_TMR_SIP_TIMER_END, SIP_S2S_TMR_AUTO_ACTION, SIP_S2S_TMR_ICE_REFRESH,
};
constexpr unsigned kCommandIds[] = {
#define SIP_COMMAND_ID(name, value) name,
#include "sip_msg_ids.def"
};
constexpr bool hasRow(unsigned id)
{
    return std::binary_search(kSortedRows.begin(), kSortedRows.end(), Row{id, nullptr},
                              [](const Row& a, const Row& b) { return a.message < b.message; });
}
constexpr bool isIgnored(unsigned id)
{
    return std::find(std::begin(kIgnored), std::end(kIgnored), id) != std::end(kIgnored);
}
constexpr bool everyCommandHasOneWay()
{
    for (unsigned id : kCommandIds)
        if (hasRow(id) == isIgnored(id))
            return false;
    for (unsigned id : kIgnored)
        if (std::find(std::begin(kCommandIds), std::end(kCommandIds), id) == std::end(kCommandIds))
            return false;
    return true;
}
static_assert(everyCommandHasOneWay(),
              "a command id of sip_msg_ids.def has neither a row nor a place in kIgnored, or both");
} // namespace

extern "C" long sip_call_ipc_event(const void*, unsigned message, unsigned long wparam, unsigned long lparam,
                                   void* data, int size)
{
    sip_app_t* app = app_get_context();
    // Payloads travel with 16-bit lengths; a larger or negative one is refused whole.
    if (size < 0 || size > 0xFFFF)
        return 0;
    const auto row = std::lower_bound(kSortedRows.begin(), kSortedRows.end(), message,
                                      [](const Row& r, unsigned id) { return r.message < id; });
    if (row == kSortedRows.end() || row->message != message)
        return 0;
    const Event e{app,
                  message,
                  wparam,
                  lparam,
                  data,
                  size,
                  Payload{static_cast<const uint8_t*>(data), data != nullptr ? static_cast<size_t>(size) : 0},
                  static_cast<int>(wparam),
                  static_cast<int>(lparam),
                  app->ua_h};
    return row->handler(e);
}
