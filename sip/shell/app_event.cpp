// The event path: every report of the user agent leaves the service here.
// Registration reports keep the shell's line records in step, internal
// reports come back to the dispatcher, and payloads with pointers or
// variable-length texts are repacked into flat records for the client.
// Every payload is read only within the size the user agent gave.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cfgInterface.h"
#include "sip_log.h"
#include "sip_msg_ids.h"
#include "sip_service.h"

namespace
{
constexpr int kIdentitySize = 3728;
constexpr int kChannelSize = 788;
constexpr int kMaxChannels = 6;
constexpr int kCodecArraySize = 2692;
constexpr int kMaxCodecArrays = 4;
constexpr int kRingbackSize = 1580;

int32_t intAt(const void* data, size_t offset)
{
    int32_t v;
    memcpy(&v, static_cast<const uint8_t*>(data) + offset, sizeof(v));
    return v;
}

// A failed registration's reason when the registrar refused the login (the
// final answer once the stack has stopped answering challenges): its code,
// else 0.
int32_t loginRefused(const void* data, int size)
{
    if (data == nullptr || size < static_cast<int>(sizeof(sip_reason_info)))
        return 0;
    const int32_t code = intAt(data, offsetof(sip_reason_info, code));
    return code == 401 || code == 403 || code == 407 ? code : 0;
}

// A text inside the payload: at most `width` bytes from `offset`, bounded by the payload.
std::string textAt(const void* data, int size, size_t offset, size_t width)
{
    if (data == nullptr || size < 0 || offset >= static_cast<size_t>(size))
        return {};
    const char* text = static_cast<const char*>(data) + offset;
    return std::string(text, strnlen(text, std::min(width, static_cast<size_t>(size) - offset)));
}

// Whether a call on this line may be answered on the caller's request. A call
// that did not come through a registered account's server (a direct IP call)
// may not, unless the user allowed it.
bool peerMayAutoAnswer(sip_app_t* app, int line)
{
    if (line >= 0 && line < SIP_MAX_LINE && line != 16)
    {
        sip_line_guard guard(app->line_lock);
        if (app->line_info[line].reg_state == 2)
            return true;
    }
    int allowed = 0;
    if (cfg_get_int(reinterpret_cast<void*>(static_cast<intptr_t>(use_cfg_server())),
                    "sip.direct_ip_auto_answer.enable", &allowed, 0) != 0)
        return false;
    return allowed != 0;
}

long incoming(sip_app_t* app, int line, int call, const void* data, int size)
{
    alignas(8) uint8_t record[2408];
    auto* map = reinterpret_cast<sip_map_info*>(record);
    sip_map_info_init(map, SIP_MAP_CALL_IDENTIFY);
    if (data != nullptr && size >= kIdentitySize)
    {
        const auto* id = static_cast<const uint8_t*>(data);
        int32_t answerAfter = intAt(id, 12);
        uint8_t force = id[1], pAuto = id[3];
        if ((force != 0 || pAuto != 0 || answerAfter >= 0) && !peerMayAutoAnswer(app, line))
        {
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[%03d] auto answer asked by a direct call, ignored\n", line);
            force = 0;
            pAuto = 0;
            answerAfter = -1;
        }
        memcpy(record + 4, &answerAfter, sizeof(answerAfter));
        record[8] = id[0];   // is_emergency
        record[9] = force;   // force_auto_answer
        record[10] = id[4];  // force_no_forward
        record[11] = id[2];  // auto_answer_dev
        record[12] = pAuto;  // p_auto_answer
        record[13] = id[5];  // enable_mic
        record[14] = id[6];  // enable_speaker
        record[15] = id[9];
        record[16] = id[8];
        record[17] = id[7];  // incoming_is_video
        record[18] = id[10]; // appearance_index
        const struct
        {
            int key;
            size_t offset;
        } texts[] = {{0x1000, 16},   {0x1001, 144},  {0x1002, 272},  {0x1003, 400},  {0x1004, 528},
                     {0x1005, 656},  {0x1006, 784},  {0x1007, 912},  {0x1008, 1040}, {0x1009, 1552},
                     {0x100A, 1680}, {0x100B, 1808}, {0x100C, 2320}, {0x100D, 2832}, {0x100E, 2960},
                     {0x1010, 3088}, {0x1011, 3600}};
        for (const auto& t : texts)
        {
            const size_t width = t.offset == 1808 || t.offset == 2320 || t.offset == 3088 ? 512 : 128;
            const std::string text = textAt(data, size, t.offset, width - 1);
            if (!text.empty())
                sip_map_info_fill(map, SIP_MAP_CALL_IDENTIFY, t.key, text.c_str(),
                                  static_cast<unsigned>(text.size() + 1));
            if (t.key == 0x100E && id[1296] != 0)
                sip_map_info_fill(map, SIP_MAP_CALL_IDENTIFY, 0x100F, id + 1168, 384);
        }
    }
    app_map_info_dump(map, 0);
    return appipc_notify_post(app, SIP_CALL_INCOMING, static_cast<unsigned long>(line),
                              static_cast<unsigned long>(call), map, map->size);
}

long channels(sip_app_t* app, unsigned message, int line, int call, const void* data, int size)
{
    alignas(8) uint8_t record[8304];
    auto* map = reinterpret_cast<sip_map_info*>(record);
    sip_map_info_init(map, SIP_MAP_CHANNELS);
    if (data == nullptr)
        return appipc_notify_post(app, message, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                                  map, 0);
    if (size >= 12)
    {
        memcpy(record + 4, data, 8); // hold_state, call_flag
        const int count = intAt(data, 8);
        int other = 0;
        for (int i = 0; i < count && i < kMaxChannels && 12 + (i + 1) * kChannelSize <= size; ++i)
        {
            const auto* channel = static_cast<const uint8_t*>(data) + 12 + i * kChannelSize;
            const int type = channel[0];
            const int key = type >= 1 && type <= 3 ? SIP_MAP_KEY_BASE + type - 1 : other++;
            sip_map_info_fill(map, SIP_MAP_CHANNELS, key, channel, kChannelSize);
        }
    }
    app_map_info_dump(map, 1);
    return appipc_notify_post(app, message, static_cast<unsigned long>(line), static_cast<unsigned long>(call), map,
                              map->size);
}

long uacstaInfo(sip_app_t* app, int line, int call, const void* data, int size)
{
    if (data == nullptr || size < 8)
        return 0;
    struct
    {
        int32_t first, second, length;
        char text[4096];
    } record{};
    record.first = intAt(data, 0);
    record.second = intAt(data, 4);
    const std::string text = textAt(data, size, 8, sizeof(record.text) - 1);
    memcpy(record.text, text.data(), text.size());
    record.length = static_cast<int32_t>(text.size() + 1);
    return appipc_notify_post(app, SIP_MSG_UACSTA_INFO, static_cast<unsigned long>(line),
                              static_cast<unsigned long>(call), &record, record.length + 12);
}

long ucRequest(sip_app_t* app, unsigned message, int line, int call, const void* data, int size)
{
    if (data == nullptr || size < 8)
        return 0;
    struct
    {
        int32_t second, length;
        char text[4096];
    } record{};
    record.second = intAt(data, 4);
    const std::string text = textAt(data, size, 8, 4095);
    memcpy(record.text, text.data(), text.size());
    record.length = static_cast<int32_t>(text.size() + (message == SIP_MSG_UC_REQ_INFO ? 1 : 0));
    return appipc_notify_post(app, message, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                              &record, record.length + 8);
}

void callOut(sip_app_t* app, int line, int call, const void* data, int size)
{
    if (data == nullptr || size < 4)
        return;
    sip_ext_params_t* block = nullptr;
    if (sip_ext_params_init(&block) != 0)
        return;
    const int32_t kind = intAt(data, 0);
    const std::string target = textAt(data, size, 4, 128);
    bool ok = sip_ext_params_add(&block, 141, &kind, 4) == 0;
    if (ok && !target.empty())
        ok = sip_ext_params_add(&block, 129, target.data(), static_cast<int>(target.size())) == 0;
    if (ok && kind == 2 && size >= 136)
    {
        const int32_t value = intAt(data, 132);
        ok = sip_ext_params_add(&block, 139, &value, 4) == 0;
        const std::string text = textAt(data, size, 136, 128);
        if (ok && value == 1 && !text.empty())
            ok = sip_ext_params_add(&block, 140, text.data(), static_cast<int>(text.size())) == 0;
    }
    if (ok)
        appipc_notify_post(app, SIP_CMD_CALL_OUT, static_cast<unsigned long>(line), static_cast<unsigned long>(call),
                           block, block->size);
    sip_ext_params_free(&block);
}
} // namespace

extern "C" int app_evt_cb(void* context, sipua_handle, int line, int lparam, unsigned message, const void* data,
                          int size)
{
    auto* app = static_cast<sip_app_t*>(context);
    if (app == nullptr)
        return -1;
    const unsigned long w = static_cast<unsigned long>(line);
    const unsigned long l = static_cast<unsigned long>(lparam);
    if (size < 0)
        size = 0;
    const bool lineOk = line >= 0 && line < SIP_MAX_LINE;

    switch (message)
    {
    case SIP_REG_UPDATE_REGISTER:
        if (lineOk)
        {
            sip_line_info_t copy;
            {
                sip_line_guard guard(app->line_lock);
                copy = app->line_info[line];
            }
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE,
                    "[SIP] linestatus lid:%d, enable=%d, tick=%d, old_status:%d, new_status:%d\n", line, copy.enable,
                    static_cast<int>(copy.failed_tick), copy.reg_state, lparam);
            copy.failed_tick = 0;
            copy.unreg_tick = 0;
            copy.reg_state = lparam;
            copy.auth_refused = lparam == 3 && copy.accepted == 0 ? loginRefused(data, size) : 0;
            appipc_post2myslf(app, SIP_S2S_M2M_REG_STATUS_CHANGE, w, 0, &copy, sizeof(copy));
        }
        appipc_broadcast(app, message, w, l, data, size);
        return 0;
    case SIP_REG_UPDATE_REGISTER_NOTIFY:
        appipc_post2myslf(app, SIP_S2S_M2M_UPDATE_REG_DEACTIVE, w, l, nullptr, 0);
        appipc_broadcast(app, message, w, l, data, size);
        return 0;
    case SIP_REG_UPDATE_SIP_SERVER:
        appipc_broadcast(app, message, w, l, data, size);
        return 0;
    case SIP_REG_UPDATE_RETRY_TIME:
        if (lineOk && lparam >= 0)
        {
            sip_line_guard guard(app->line_lock);
            app->line_info[line].retry_expire = static_cast<uint32_t>(lparam) * 2;
            // A failed line waiting to retry waits the new time.
            app_ask_round(app);
        }
        return 0;
    case SIP_CALL_START:
    case SIP_CALL_PROCEEDING:
    case SIP_CALL_REFUSE:
    case SIP_CALL_UPDATE:
    case SIP_CALL_CONFERENCE_NOTIFY:
    case SIP_MSG_GET_SYSLOG_INFO:
        return 0;
    case SIP_CALL_INCOMING:
        incoming(app, line, lparam, data, size);
        return 0;
    case SIP_CALL_RINGBACK:
        appipc_notify_post(app, message, w, l, data, data != nullptr ? std::min(size, kRingbackSize) : 0);
        return 0;
    case SIP_CALL_ESTABLISH:
    case SIP_CALL_CHANNEL_CHANGE:
        channels(app, message, line, lparam, data, size);
        return 0;
    case SIP_CALL_CODEC_LIST: {
        // The record's own count must agree with the payload: at most four arrays, all present.
        if (data == nullptr || size < 4)
            return 0;
        const int32_t count = intAt(data, 0);
        if (count < 0 || count > kMaxCodecArrays || count * kCodecArraySize + 4 > size)
        {
            sip_log(SIP_LOG_APP, SIP_LOG_ERROR, "[%03d] codec list of %d arrays in %d bytes refused\n", line, count,
                    size);
            return 0;
        }
        appipc_notify_post(app, message, w, l, data, count * kCodecArraySize + 4);
        return 0;
    }
    case SIP_MSG_UACSTA_INFO:
        return static_cast<int>(uacstaInfo(app, line, lparam, data, size));
    case SIP_MSG_UC_REQ_INFO:
    case SIP_MSG_UC_REQ_NOTIFY:
        return static_cast<int>(ucRequest(app, message, line, lparam, data, size));
    case SIP_CMD_CALL_OUT:
        callOut(app, line, lparam, data, size);
        return 0;
    case SIP_S2S_INTERNAL_DO_REG:
        appipc_post2myslf(app, SIP_S2S_M2M_RE_REGISTER, w, l, nullptr, 0);
        return 0;
    case SIP_S2S_INTERNAL_NAT_TRAVERSAL_INFO_VALID_TIME:
        if (data != nullptr && size >= 4)
            appipc_post2myslf(app, SIP_S2S_M2M_UPDATE_NAT_TRAVERSAL_INFO_TIMER, w,
                              static_cast<unsigned long>(intAt(data, 0)), nullptr, 0);
        return 0;
    default:
        break;
    }
    if (message >= 0x40005 && message <= 0x400FF)
        appipc_notify_post(app, message, w, l, data, size);
    else if ((message >= 0x40100 && message <= 0x401FF) || (message >= 0x40201 && message <= 0x402FF) ||
             (message >= 0x40300 && message <= 0x403FF) || (message >= 0x40400 && message <= 0x404FF))
        appipc_notify_post(app, message, w, l, data, size);
    else if (message >= 0x42001 && message <= 0x420FF)
        appipc_post2myslf(app, message, w, l, data, size);
    return 0;
}
