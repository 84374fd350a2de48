// The command dispatcher: every command of the client, and the service's own
// follow-up messages, enter here on the caller's thread. Payloads are read
// only within the size the caller gave; what does not fit is refused.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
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
} // namespace

extern "C" long sip_call_ipc_event(const void*, unsigned message, unsigned long wparam, unsigned long lparam,
                                   void* data, int size)
{
    sip_app_t* app = app_get_context();
    // Payloads travel with 16-bit lengths; a larger or negative one is refused whole.
    if (size < 0 || size > 0xFFFF)
        return 0;
    const Payload p{static_cast<const uint8_t*>(data), data != nullptr ? static_cast<size_t>(size) : 0};
    const int line = static_cast<int>(wparam);
    const int call = static_cast<int>(lparam);
    sipua_handle ua = app->ua_h;

    switch (message)
    {
    case VEXO_MSG_SYSLOG: {
        const std::string path = p.textAt(0, 256);
        sip_log_open(static_cast<int>((wparam >> 24) & 0xFF), path.empty() ? nullptr : path.c_str());
        sip_log_set(static_cast<int>((wparam >> 16) & 0xFF), static_cast<int>((wparam >> 8) & 0xFF));
        return 0;
    }
    case CONFIG_MSG_BCAST_CHANGED:
        configChanged(app, wparam, lparam);
        return 0;
    case SYS_MSG_NOTIFY_NETWORK_STATUS:
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SYS_MSG_NOTIFY_NETWORK_STATUS, wparam %d, lparam %d\n", line,
                call);
        if ((wparam & 3) != 0 && lparam == 2 && app_cfg_change(app, 5, 0) == 0)
        {
            sip_log(SIP_LOG_APP, SIP_LOG_INFO, "[SIP] network recover check register active\n");
            sipua_check_register_connect_active(app->ua_h);
        }
        return 0;
    case SYS_MSG_NOTIFY_IP_ADDRESS_CHANGED:
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SYS_MSG_NOTIFY_IP_ADDRESS_CHANGED, wparam %d, lparam %d\n", line,
                call);
        if ((wparam & 3) != 0 && (lparam & 9) != 0)
            app_cfg_change(app, 5, 0);
        return 0;
    case SYS_MSG_OPENVPN_STATUS:
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SYS_MSG_OPENVPN_STATUS, wparam %d \n", line);
        app_cfg_change(app, 5, 0);
        return 0;
    case SIP_C2S_REG_GET_STATUS: {
        int state = 0;
        if (lineValid(wparam))
        {
            sip_line_guard guard(app->line_lock);
            state = app->line_info[line].reg_state;
        }
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] sip_line_get_state: lid=%d, reg_status=%d\n", line, state);
        return state;
    }
    case SIP_C2S_REG_DO_REGISTER: {
        if (!lineValid(wparam))
            return 0;
        sip_line_guard guard(app->line_lock);
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_REG_DO_REGISTER: lid=%d state:%d\n", line,
                app->line_info[line].reg_state);
        if (app->line_info[line].reg_state != 2)
            app->line_info[line].cfg_dirty = 1;
        return 0;
    }
    case SIP_C2S_REG_DO_UNREGISTER:
        if (!lineValid(wparam))
            return 0;
        {
            sip_line_guard guard(app->line_lock);
            app->line_info[line].unreg_req = 1;
        }
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_REG_DO_UNREGISTER: lid=%d\n", line);
        return 0;
    case SIP_C2S_ACCOUNT_REGISTER:
        app_cfg_get_register_account(app, message, line, call, data, size);
        return 0;
    case SIP_C2S_CALL_ALLOC_CID:
        return app_alloc_cid(nullptr);
    case SIP_C2S_CALL_NEW_OUTGOING: {
        c2s_make_call_info request;
        memset(&request, 0, sizeof(request));
        if (p.data != nullptr)
        {
            sipua_init_c2s_make_call_info(&request);
            if (const sip_ext_params_t* block = paramsOf(p))
                buildCallRequest(block, &request);
        }
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE,
                "[SIP] SIP_C2S_CALL_NEW_OUTGOING, lid:%d, cid:%d,callmask:0x%08x,callee:%s\n", line, call,
                static_cast<unsigned>(request.call_mask), request.callee);
        if (const int rc = sipua_call_invite(ua, line, call, &request); rc != 0)
        {
            // Nothing will ever answer this call (no agent yet, or the request
            // was refused): the client hears of it at once instead of waiting.
            sip_log(SIP_LOG_APP, SIP_LOG_WARNING, "[SIP] call %d on line %d not placed (%d)\n", call, line, rc);
            sip_reason_info reason;
            sip_reason_info_fill(&reason, 0, -1, "SIP service not ready");
            app_evt_cb(app, ua, line, call, SIP_CALL_FAIL, &reason, int(sizeof reason));
        }
        return 0;
    }
    case SIP_C2S_CALL_RESPONSE: {
        if (!p.has(8) || p.intAt(4) == 0)
            return 0;
        const int code = p.intAt(4);
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_RESPONSEE, lid:%d cid:%d, response_code:%d\n", line,
                call, code);
        const int index = p.size == sizeof(sip_reason_info_ext) ? p.intAt(136) : 0;
        sipua_call_response(ua, line, call, code, index);
        return 0;
    }
    case SIP_C2S_CALL_REJECT: {
        if (!p.has(8) || p.intAt(4) == 0)
            return 0;
        const int code = p.intAt(4);
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_REJECT, lid:%d cid:%d, reject_code:%d\n", line, call,
                code);
        sipua_call_reject(ua, line, call, code, reasonText(p).c_str());
        return 0;
    }
    case SIP_C2S_CALL_ACCEPT:
        if (!p.has(8))
            return 0;
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_ACCEPT, lid:%d cid:%d, accept_code:%d\n", line, call,
                p.intAt(4));
        sipua_call_answer(ua, line, call);
        return 0;
    case SIP_C2S_CALL_RELEASE: {
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_RELEASE, lid:%d cid:%d\n", line, call);
        const std::string reason = reasonText(p);
        sipua_call_hangup(ua, line, call, p.data != nullptr ? reason.c_str() : nullptr);
        return 0;
    }
    case SIP_C2S_CALL_HOLD:
    case SIP_C2S_CALL_RESUME: {
        const bool hold = message == SIP_C2S_CALL_HOLD;
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE,
                hold ? "[SIP] SIP_C2S_CALL_HOLD, lid:%d cid:%d\n" : "[SIP] SIP_C2S_CALL_RESUME, lid:%d cid:%d\n", line,
                call);
        sipua_call_reinvite(ua, line, call, hold ? 1 : 0);
        return 0;
    }
    case SIP_C2S_CALL_FORWARD: {
        const std::string target = p.textAt(4, 512);
        if (!p.has(5) || target.empty())
            return 0;
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_FORWARD, lid:%d cid:%d mode %x forward_to:%s\n", line,
                call, static_cast<unsigned>(p.intAt(0)), target.c_str());
        sipua_call_forward(ua, line, call, data);
        return 0;
    }
    case SIP_C2S_CALL_TRANSFER: {
        const std::string target = p.textAt(8, 512);
        if (!p.has(9) || target.empty())
            return 0;
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE,
                "[SIP] SIP_C2S_CALL_TRANSFER, lid:%d cid:%d target id %d mode %x, transfer_to:%s\n", line, call,
                p.intAt(4), static_cast<unsigned>(p.intAt(0)), target.c_str());
        sipua_call_transfer(ua, line, call, data);
        return 0;
    }
    case SIP_C2S_CALL_CONFERENCE: {
        if (p.data == nullptr)
            return 0;
        c2s_conf_info request;
        sipua_init_c2s_conf_info(&request);
        if (const sip_ext_params_t* block = paramsOf(p))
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
        sipua_call_conference(ua, line, call, &request);
        return 0;
    }
    case SIP_C2S_CALL_CONF_ATS_ADDUSER:
    case SIP_C2S_CALL_CONF_ATS_REMOVEUSER: {
        if (p.data == nullptr)
            return 0;
        c2s_ats_user record{};
        record.add = message == SIP_C2S_CALL_CONF_ATS_ADDUSER;
        snprintf(record.user, sizeof(record.user), "%s", p.textAt(0, sizeof(record.user)).c_str());
        sipua_call_conf_ats_add_rm_user(ua, line, call, &record);
        return 0;
    }
    case SIP_C2S_CALL_CONF_ADDUSER:
        if (p.has(4))
            sipua_call_conf_add_user(ua, line, call, p.intAt(0));
        return 0;
    case SIP_C2S_CALL_SCA_HOLD:
        if (p.data != nullptr)
            sipua_call_sca_hold(ua, line, call, data);
        return 0;
    case SIP_C2S_CALL_SCA_SEIZE_LINE:
        sipua_sca_seize_line(ua, line, call);
        return 0;
    case SIP_C2S_CALL_SCA_UNSEIZE_LINE:
        sipua_sca_unseize_line(ua, line, call);
        return 0;
    case SIP_C2S_CALL_SCA_QUERY:
        sipua_sca_query(ua, line);
        return 0;
    case SIP_C2S_CALL_BSFT_FEATURE_KEY_SEND:
        sipua_bsft_feature_key_send(ua, line, call, data, size);
        return 0;
    case SIP_C2S_CALL_ACD_CONTROL:
        sipua_acd_action(ua, line, data);
        return 0;
    case SIP_C2S_CALL_SET_H264_PARAM:
    case SIP_C2S_CALL_SET_EXT_H264_PARAM: {
        if (!p.has(sizeof(_sip_h264_param)))
            return 0;
        _sip_h264_param limits;
        memcpy(&limits, data, sizeof(limits));
        if (message == SIP_C2S_CALL_SET_H264_PARAM)
            sipua_call_set_h264_param(ua, line, call, &limits);
        else
            sipua_call_set_ext_h264_param(ua, line, call, &limits);
        return 0;
    }
    case SIP_C2S_CALL_SET_AUDIO_PARAM:
        if (p.data != nullptr)
            sipua_call_set_audio_param(ua, line, call, data);
        return 0;
    case SIP_C2S_CALL_SET_BFCP_MEDIA:
        if (p.has(4))
            sipua_call_set_bfcp_media(ua, line, call, p.intAt(0));
        return 0;
    case SIP_C2S_CALL_SET_VIEDO_BANDWIDTH:
        if (p.has(4) && p.intAt(0) > 0)
        {
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_SET_VIEDO_BANDWIDTH, lid:%d cid:%d band:%d\n",
                    line, call, p.intAt(0));
            sipua_call_set_video_bandwidth(ua, line, call, p.intAt(0));
        }
        return 0;
    case SIP_C2S_CALL_SET_VIDEO_MEDIA:
        if (p.has(4))
        {
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_SET_VIDEO_MEDIA, lid:%d cid:%d enable:%d\n", line,
                    call, p.intAt(0));
            sipua_call_set_video_media(ua, line, call, p.intAt(0));
        }
        return 0;
    case SIP_C2S_CALL_GET_PROTO_INFO:
    case SIP_C2S_CALL_GET_TRANSPORT_INFO: {
        const bool proto = message == SIP_C2S_CALL_GET_PROTO_INFO;
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE,
                proto ? "[SIP] SIP_C2S_CALL_GET_PROTO_INFO, cid=%d\n" : "[SIP] SIP_C2S_CALL_GET_TRANSPORT_INFO, cid=%d\n",
                call);
        if (p.data == nullptr || p.size == 0)
            return 0;
        auto scratch = std::make_unique<uint8_t[]>(p.size);
        memset(scratch.get(), 0, p.size);
        if (proto)
            sipua_call_get_proto_info(ua, line, call, scratch.get(), size);
        else
            sipua_call_get_transport_info(ua, line, call, scratch.get(), size);
        answer(p, scratch.get(), p.size);
        return 0;
    }
    case SIP_C2S_CALL_SRTP_LIFETIME_REINVITE:
        sipua_srtp_lifetime_reinvite(ua, line, call);
        return 0;
    case SIP_C2S_CALL_CAMERA_ACTION_START:
        if (p.has(4))
        {
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_CAMERA_ACTION_START, lid:%d cid:%d act:%d\n", line,
                    call, p.intAt(0));
            sipua_call_camera_action_start(ua, call, p.intAt(0));
        }
        return 0;
    case SIP_C2S_CALL_CAMERA_ACTION_STOP:
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_CAMERA_ACTION_STOP, lid:%d cid:%d\n", line, call);
        sipua_call_camera_action_stop(ua, call);
        return 0;
    case SIP_C2S_CALL_CAMERA_PRESET_STORE:
    case SIP_C2S_CALL_CAMERA_PRESET_ACTIVE: {
        if (!p.has(4))
            return 0;
        const bool store = message == SIP_C2S_CALL_CAMERA_PRESET_STORE;
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE,
                store ? "[SIP] SIP_C2S_CALL_CAMERA_PRESET_STORE, lid:%d cid:%d pret:%d\n"
                      : "[SIP] SIP_C2S_CALL_CAMERA_PRESET_ACTIVE, lid:%d cid:%d pret:%d\n",
                line, call, p.intAt(0));
        if (store)
            sipua_call_camera_preset_store(ua, call, p.intAt(0));
        else
            sipua_call_camera_preset_active(ua, call, p.intAt(0));
        return 0;
    }
    case SIP_C2S_CALL_EXT_VIDEO_START:
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_EXT_VIDEO_START, lid:%d cid:%d\n", line, call);
        sipua_call_extern_video_start(ua, line, call);
        return 0;
    case SIP_C2S_CALL_EXT_VIDEO_STOP:
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_EXT_VIDEO_STOP, lid:%d cid:%d\n", line, call);
        sipua_call_extern_video_stop(ua, line, call);
        return 0;
    case SIP_C2S_CALL_DRAFT_BLA_HOLD:
        sipua_call_draft_bla_hold(ua, line, call);
        return 0;
    case SIP_C2S_CALL_DRAFT_BLA_RESUME:
        sipua_call_draft_bla_resume(ua, line, call);
        return 0;
    case SIP_C2S_CALL_DRAFT_BLA_SEIZE_LINE:
        sipua_draft_bla_seize_line(ua, line, call);
        return 0;
    case SIP_C2S_CALL_DRAFT_BLA_UNSEIZE_LINE:
        sipua_draft_bla_unseize_line(ua, line, call);
        return 0;
    case SIP_C2S_CALL_PARK:
        if (p.has(4))
        {
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_PARK, lid:%d cid:%d mode %x \n", line, call,
                    static_cast<unsigned>(p.intAt(0)));
            sipua_call_park(ua, line, call, data);
        }
        return 0;
    case SIP_C2S_CALL_GET_REMOTE_USER_AGENT: {
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_CALL_GET_REMOTE_USER_AGENT, lid:%d cid:%d\n", line, call);
        char scratch[128] = {};
        sipua_call_get_remote_user_agent(ua, line, call, scratch, static_cast<int>(sizeof(scratch)));
        scratch[sizeof(scratch) - 1] = 0;
        answer(p, scratch, sizeof(scratch));
        return 0;
    }
    case SIP_C2S_CALL_SET_CALL_PARAM: {
        const sip_ext_params_t* block = paramsOf(p);
        if (block == nullptr)
            return 0;
        int32_t v;
        if (paramInt(block, 128, &v))
        {
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] sip c2s call set call params:video meida enable:%d\n", v & 1);
            sipua_call_set_video_media(ua, line, call, v & 1);
        }
        if (paramInt(block, 136, &v) && v > 0)
        {
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] sip c2s call set call params:bandwidth:%d\n", v);
            sipua_call_set_video_bandwidth(ua, line, call, v);
        }
        if (paramInt(block, 145, &v))
        {
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] sip c2s call set call params:bfcp disable:%d\n", v);
            sipua_call_set_bfcp_media(ua, line, call, v == 0 ? 1 : 0);
        }
        _sip_h264_param limits;
        if (paramH264(block, 137, &limits))
        {
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] sip c2s call set call params:[codec] level:%d, mbps:%d mfs:%d\n",
                    limits.level, limits.max_mbps, limits.max_fs);
            sipua_call_set_h264_param(ua, line, call, &limits);
        }
        if (paramH264(block, 144, &limits))
        {
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE,
                    "[SIP] sip c2s call set call params:[ext codec] level:%d, mbps:%d mfs:%d\n", limits.level,
                    limits.max_mbps, limits.max_fs);
            sipua_call_set_ext_h264_param(ua, line, call, &limits);
        }
        return 0;
    }
    case SIP_C2S_CALL_SELVAR_CREATE_CONF:
        sipua_selvar_create_conference(ua, line, call, data);
        return 0;
    case SIP_C2S_CALL_SELVAR_CONF_ADD_USER:
        sipua_selvar_conference_add_user(ua, line, call, data);
        return 0;
    case SIP_C2S_CALL_SELVAR_CONF_DELETE_USER:
        sipua_selvar_conference_delete_user(ua, line, call, data);
        return 0;
    case SIP_C2S_CALL_SELVAR_CONF_HANGUP: {
        const std::string reason = reasonText(p);
        sipua_selvar_conference_hangup(ua, line, call, p.data != nullptr ? reason.c_str() : nullptr);
        return 0;
    }
    case SIP_C2S_SUB_CC_CONTROL:
        sipua_cc_control(ua, line, call, data);
        return 0;
    case SIP_C2S_SUB_BLF_LIST_GET_BODY:
        sipua_blf_list_get_body(ua, line);
        return 0;
    case SIP_C2S_SUB_BSFT_CALL_CENTER:
        sipua_bsft_call_center(ua, line, call);
        return 0;
    case SIP_C2S_SUB_BLF_GET_KEY_STATUS:
        sipua_blf_get_key_status(ua, line, call);
        return 0;
    case SIP_C2S_BLF_DSSKEY_UNSUBSCRIBE: {
        if (!p.has(148))
            return 0;
        std::string uri = p.textAt(8, 128);
        dsskey_item key{16, p.intAt(136), uri.data(), 0};
        cfg_dsskey_unsub(ua, &key, p.intAt(144));
        return 0;
    }
    case SIP_C2S_GET_VERSION: {
        char scratch[128] = {};
        snprintf(scratch, sizeof(scratch), "Interface:%s\r\nsipServer:%s\r\n", "1.0.0.2", "8.8.0.1");
        answer(p, scratch, sizeof(scratch));
        return 0;
    }
    case SIP_C2S_SMS_SEND:
    case SIP_C2S_PUBLISH_SEND:
    case SIP_C2S_NOTIFY_SEND: {
        if (p.data == nullptr)
            return 0;
        auto record = std::make_unique<c2s_message_info>();
        memset(record.get(), 0, sizeof(c2s_message_info));
        if (const sip_ext_params_t* block = paramsOf(p))
            buildMessage(block, record.get(), message != SIP_C2S_SMS_SEND);
        if (message == SIP_C2S_SMS_SEND)
            sipua_sms_send(ua, line, record.get());
        else if (message == SIP_C2S_PUBLISH_SEND)
            sipua_publish_send(ua, line, call, record.get());
        else
            sipua_notify_send(ua, line, call, record.get());
        return 0;
    }
    case SIP_C2S_INFO_SEND: {
        auto record = std::make_unique<c2s_info_info>();
        memset(record.get(), 0, sizeof(c2s_info_info));
        if (const sip_ext_params_t* block = paramsOf(p))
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
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_INFO_SEND, wparam:%d lparam:%d\n", line, call);
        sipua_info_send(ua, line, call, record.get());
        return 0;
    }
    case SIP_C2S_SEND_RESPONSE: {
        auto record = std::make_unique<c2s_response_info>();
        memset(record.get(), 0, sizeof(c2s_response_info));
        if (const sip_ext_params_t* block = paramsOf(p))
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
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP_C2S_SEND_RESPONSE, wparam:%d lparam:%d\n", line, call);
        sipua_send_response(ua, line, call, record.get());
        return 0;
    }
    case SIP_C2S_HOTELING_ACTION:
        sipua_hoteling_action(ua, line, call, data, size);
        return 0;
    case SIP_C2S_CONFIG_CHANGE:
        app_cfg_change(app, line, call);
        return 0;
    case SIP_C2S_SERVICE_START:
        app_start_service(app);
        return 0;
    case SIP_C2S_SERVICE_STOP:
        app_stop_service(app);
        return 0;
    case SIP_C2S_SERVICE_EXIT: {
        {
            std::lock_guard<std::mutex> guard(app->wake_lock);
            app->running.store(0);
        }
        app->wake.notify_all();
        return app_wait_exit(app);
    }
    case SIP_C2S_SET_OPTION:
        sipua_set_opt(line, data, size);
        return 0;
    case SIP_C2S_CONFIG_LOAD:
    case SIP_C2S_CONFIG_LOAD + 1:
    case SIP_C2S_CONFIG_LOAD + 2:
    case SIP_C2S_CONFIG_LOAD + 3:
        app_cfg_load(app, message, line, call, data, size);
        return 0;
    case SIP_C2S_KPML_NOTIFY:
        sipua_send_kpml_notify(ua, line, data);
        return 0;
    case SIP_C2S_UC_SEND_REQ:
        sipua_uc_send_req(ua, line, call, data, size);
        return 0;
    case SIP_C2S_UC_SEND_RES:
        sipua_uc_send_res(ua, line, call, data, size);
        return 0;
    case SIP_C2S_UC_SEND_NOTIFY_RES:
        sipua_uc_send_notify_res(ua, line, call, data, size);
        return 0;
    case SIP_C2S_DBG_PRINTF:
        sip_eCore_msg_print(line);
        return 0;
    case SIP_C2S_DBG_DUMP_CFG:
    case SIP_C2S_DBG_DUMP_INFO:
    case SIP_C2S_REQ_DUMP_CFG:
    case SIP_C2S_REQ_DUMP_INFO:
        dumpBuffer(app, message, wparam, lparam);
        return 0;
    case SIP_C2S_DBG_MEM:
        sip_mem_dump(line, call);
        return 0;
    case SIP_S2S_M2M_REG_STATUS_CHANGE:
        if (lineValid(wparam) && p.has(sizeof(sip_line_info_t)))
        {
            sip_line_info_t copy;
            memcpy(&copy, data, sizeof(copy));
            // Only what the report changes is taken: the rest of the copy may be older than a
            // reload or unregister request that arrived since it was made.
            sip_line_guard guard(app->line_lock);
            sip_line_info_t& info = app->line_info[line];
            if (copy.enable && copy.magic == info.magic)
            {
                info.reg_state = copy.reg_state;
                info.failed_tick = copy.failed_tick;
                info.unreg_tick = copy.unreg_tick;
            }
        }
        return 0;
    case SIP_S2S_M2M_RE_REGISTER:
        if (lineValid(wparam))
            app_do_register(app, line, call);
        return 0;
    case SIP_S2S_M2M_UPDATE_NAT_TRAVERSAL_INFO_TIMER:
        if (lineValid(wparam))
        {
            sip_line_guard guard(app->line_lock);
            app->line_info[line].nat_info_timeout = static_cast<uint32_t>(call / 2);
            app->line_info[line].nat_info_tick = 0;
        }
        return 0;
    case SIP_S2S_M2M_UPDATE_REG_DEACTIVE:
        if (lineValid(wparam) && lparam == 6)
        {
            sip_line_guard guard(app->line_lock);
            if (app->line_info[line].cfg_dirty == 0)
                app->line_info[line].unreg_req = 1;
        }
        return 0;
    default:
        return 0;
    }
}
