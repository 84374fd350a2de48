// Requests of the service: checked on the caller's thread, copied into an
// event and queued for the user-agent thread, which runs the handler.
#include "sipua.h"

#include "sip_log.h"

#include <cstdlib>
#include <cstring>

namespace
{
// The line check: a live agent and a loaded line with its instance.
bool lineReady(sipua_t* ua, int lid)
{
    if (!ua || ua->magic_num != SIPUA_MAGIC || lid < 0 || lid >= ua->max_line_cnt)
        return false;
    const sipua_line_t& line = ua->sip_lines[lid];
    return line.lid >= 0 && line.cfg && line.eXctx;
}
} // namespace

int sipua_report_api_msg(sipua_handle handle, int lid, int cid, int type, const void* data, int size, int64_t extra)
{
    sipua_ref ua(handle);
    if (!ua)
        return -2;
    // Lines are loaded and unloaded under the instance locks.
    sipua_lock(ua.get(), nullptr);
    const bool ready = lineReady(ua.get(), lid);
    sipua_unlock(ua.get(), nullptr);
    if (!ready)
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
// registered line of server type 1 or 13.
int sipua_check_register_connect_active(sipua_handle handle)
{
    sipua_ref ua(handle);
    if (!ua)
        return 0;
    for (int i = 0; i < ua->cfg.max_line && i < ua->max_line_cnt; ++i) {
        sipua_line_t* line = sipua_line_get(ua.get(), i);
        if (line && (line->server_type == 1 || line->server_type == 13) && line->status == SIPUA_LINE_STATUS_REGISTERED)
            sipua_report_api_msg(handle, i, 0, SIPUA_EVENT_A2S_CHECK_REGISTER_CONNECT_ACTIVE, nullptr, 0, 0);
    }
    return 0;
}
