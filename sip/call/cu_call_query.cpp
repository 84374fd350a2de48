// Queries about a call from other threads (the service shell): the media
// transport kind, the dialog's identifiers and URIs, the peer's user agent
// and the hold state. They hold the agent's instance lock around the lookup,
// and the agent itself for the whole query: a reload that destroys the agent
// meanwhile waits for them, and a query after it finds no agent.
#include <cstring>

#include <osipparser2/osip_port.h>

#include "cu_call_ctl.h"
#include "cu_ice.h"
#include "sip_log.h"
#include "sip_ua_api.h"
#include "sipua_utils.h"

namespace
{
// The agent the query holds (through `ref`), or null when the handle names no
// live agent or the arguments are unusable.
sipua_t* checkedAgent(const sipua_ref& ref, int lid, const void* out)
{
    sipua_t* ua = ref.get();
    if (!ua || !out || ua->magic_num != SIPUA_MAGIC || lid < 0 || lid >= ua->max_line_cnt)
        return nullptr;
    return ua;
}

eCore_t* lineCore(sipua_t* ua, int lid)
{
    const sipua_line_t* line = sipua_line_get(ua, lid);
    return line && line->eXctx ? line->eXctx : ua->s_eCores[0];
}

// Runs `body` with the line's instance locked (or every instance when the
// line has none yet).
template <typename Body>
int locked(sipua_t* ua, int lid, Body body)
{
    eCore_t* core = lineCore(ua, lid);
    sipua_lock(ua, core);
    const int rc = body(core);
    sipua_unlock(ua, core);
    return rc;
}

void copyCut(char* out, const char* text, size_t size)
{
    snprintf(out, size, "%s", text ? text : "");
}

void buildUri(const sipua_line_t* line, const osip_from_t* who, char* out, size_t size)
{
    if (!who || !who->url)
        return;
    const osip_uri_t* u = who->url;
    const int port = u->port ? atoi(u->port) : 0;
    const int family = line && line->family == AF_INET6 ? 30 : 2;
    sipua_utils_build_sip_uri(who->displayname, u->username, u->host, port, nullptr, family, 0, out, size);
}
} // namespace

int sipua_get_call_information(sipua_handle handle, int lid, int cid, int out[2])
{
    const sipua_ref ref(handle);
    sipua_t* ua = checkedAgent(ref, lid, out);
    if (!ua)
        return -2;
    out[0] = 0;
    out[1] = 0;
    if (const call_info_t* call = cu_call_of(ua, cid)) {
        if (call->neg.flag(neg_bit::local_hold))
            out[1] = 1;
        else if (call->call_status == CALL_STATUS_LOCAL_HOLD || call->call_status == CALL_STATUS_BOTH_HOLD)
            out[1] = 2;
    }
    return 0;
}

int sipua_call_get_transport_info(sipua_handle handle, int lid, int cid, void* out, int size)
{
    const sipua_ref ref(handle);
    sipua_t* ua = checkedAgent(ref, lid, out);
    if (!ua || size < 0)
        return -2;
    memset(out, 0, size_t(size));
    return locked(ua, lid, [&](eCore_t*) {
        const call_info_t* call = cu_call_of(ua, cid);
        if (call && size >= 1)
            static_cast<uint8_t*>(out)[0] = uint8_t(ci_call_transport_kind(&call->neg));
        return 0;
    });
}

int sipua_call_get_proto_info(sipua_handle handle, int lid, int cid, void* out, int size)
{
    const sipua_ref ref(handle);
    sipua_t* ua = checkedAgent(ref, lid, out);
    if (!ua || size < 0)
        return -2;
    memset(out, 0, size_t(size));
    struct
    {
        char call_id[128];
        char remote_tag[128];
        char local_tag[128];
        char local_uri[512];
        char remote_uri[512];
    } info{};
    static_assert(sizeof info == 1408);
    const int rc = locked(ua, lid, [&](eCore_t* core) {
        if (!cu_call_of(ua, cid)) {
            sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Invalid cid\n", lid);
            return -1;
        }
        eCore_call_t* call = nullptr;
        eCore_dialog_t* dialog = nullptr;
        const int did = cu_first_did(core, cid);
        if (did <= 0 || _eCore_call_dialog_find(core, did, &call, &dialog) != 0 || !dialog || !dialog->d_dialog) {
            sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] VQSession: can't find last call dialog\n", lid);
            return -1;
        }
        const osip_dialog_t* d = dialog->d_dialog;
        copyCut(info.call_id, d->call_id, sizeof info.call_id);
        copyCut(info.remote_tag, d->remote_tag, sizeof info.remote_tag);
        copyCut(info.local_tag, d->local_tag, sizeof info.local_tag);
        const sipua_line_t* line = sipua_line_get(ua, lid);
        buildUri(line, d->local_uri, info.local_uri, sizeof info.local_uri);
        buildUri(line, d->remote_uri, info.remote_uri, sizeof info.remote_uri);
        return 0;
    });
    if (rc != 0)
        return rc;
    // The URIs only when the caller's record has room for them.
    const size_t n = size > 384 ? std::min(size_t(size), sizeof info) : std::min(size_t(size), size_t(384));
    memcpy(out, &info, n);
    return 0;
}

int sipua_call_get_remote_user_agent(sipua_handle handle, int lid, int cid, char* buffer, int size)
{
    const sipua_ref ref(handle);
    sipua_t* ua = checkedAgent(ref, lid, buffer);
    if (!ua || size <= 0)
        return -2;
    return locked(ua, lid, [&](eCore_t*) {
        const call_info_t* call = cu_call_of(ua, cid);
        if (!call) {
            sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Invalid cid\n", lid);
            return -1;
        }
        if (!call->remote_user_agent)
            return -1;
        snprintf(buffer, size_t(size), "%s", call->remote_user_agent);
        return 0;
    });
}
