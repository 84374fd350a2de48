// The STUN step of a call on a STUN line: the public addresses of the call's
// media ports are asked before the INVITE or the offer to the core. The STUN
// client answers on its own thread: it never touches a call record, it only
// posts the results to the agent, whose thread takes them up when the call
// still waits for exactly this query. A query that never answers is given up
// by a timer of the line.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "cu_call_ctl.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sip_stun_client.h"

namespace
{
struct stunJob
{
    sipua_t* ua;  // checked for life before use
    int lid;
    int cid;
    int role;
};

std::mutex g_jobs_lock;
std::map<unsigned, stunJob> g_jobs;
unsigned g_next_job = 1;

// What the STUN thread hands the agent thread.
struct stunResult
{
    unsigned job;
    int status;
    int count;
    sip_stun_result_entry results[SIP_STUN_MAX_PORTS];
};

int internalEventFor(int role)
{
    return role == CALL_ROLE_INCOMING   ? SIPUA_EVT_INTERNAL_IN_PROGRESS
           : role == CALL_ROLE_REFERRED ? SIPUA_EVT_INTERNAL_REFER
                                        : SIPUA_EVT_INTERNAL_INVITE;
}

bool takeJob(unsigned job, stunJob* out)
{
    std::lock_guard<std::mutex> guard(g_jobs_lock);
    auto it = g_jobs.find(job);
    if (it == g_jobs.end())
        return false;
    *out = it->second;
    g_jobs.erase(it);
    return true;
}

void post(const stunJob& job, const stunResult& result)
{
    sipua_ref ref(job.ua);  // the agent may be gone
    if (!ref)
        return;
    sipua_api_event_t* ev = sipua_api_event_init(job.lid, job.cid, internalEventFor(job.role));
    if (!ev)
        return;
    ev->data = malloc(sizeof result);
    if (!ev->data) {
        sipua_api_event_free(ev);
        return;
    }
    memcpy(ev->data, &result, sizeof result);
    sipua_report_api_event(ref.get(), ev);
}

// The line's timer: a query still unanswered is given up, the call goes on
// with its local addresses.
int giveUp(void*, void*, int, int reason, int, int, int, void* arg)
{
    if (reason != SIPUA_TIMER_REASON_FIRED)
        return 0;
    const unsigned job = unsigned(reinterpret_cast<uintptr_t>(arg));
    stunJob j{};
    if (!takeJob(job, &j))
        return 0;
    stunResult r{};
    r.job = job;
    r.status = -1;
    post(j, r);
    return 0;
}
} // namespace

void stun_cb(void* user, int count, const sip_stun_result_entry* results, int status, int)
{
    const unsigned job = unsigned(reinterpret_cast<uintptr_t>(user));
    stunJob j{};
    if (!takeJob(job, &j))
        return;  // given up already, or answered before
    stunResult r{};
    r.job = job;
    r.status = status;
    r.count = count < 0 ? 0 : (count > SIP_STUN_MAX_PORTS ? SIP_STUN_MAX_PORTS : count);
    if (results)
        memcpy(r.results, results, sizeof r.results[0] * size_t(r.count));
    post(j, r);
}

int cc_async_stun_request(sipua_t* ua, call_info_t* call)
{
    const phone_cfg* phone = sipua_get_phone_cfg();
    nat_ctx_t* nat = call->neg.nat;
    if (!nat || !phone->stun_server[0])
        return -1;
    nat->common_data.ctx_type = 1;
    nat->stun_ctx.status = -1;
    const uint16_t* port = call->neg.local_port;
    unsigned short ports[SIP_STUN_MAX_PORTS] = {};
    const int order[] = {LOCAL_AUDIO_PORT, LOCAL_VIDEO_PORT, LOCAL_CONTENT_PORT, LOCAL_H224_PORT, LOCAL_BFCP_PORT};
    for (int k = 0; k < 5; ++k)
        if (port[order[k]]) {
            ports[2 * k] = port[order[k]];
            ports[2 * k + 1] = uint16_t(port[order[k]] + 1);
        }
    unsigned job = 0;
    {
        std::lock_guard<std::mutex> guard(g_jobs_lock);
        job = g_next_job++;
        if (g_next_job == 0)
            g_next_job = 1;
        g_jobs[job] = stunJob{ua, call->lid, call->cid, call->role};
    }
    nat->stun_ctx.mapped_cnt = 0;
    call->stun_job = job;
    void* token = reinterpret_cast<void*>(uintptr_t(job));
    sipua_line_t* line = sipua_line_get(ua, call->lid);
    if (line)
        sipua_timer_create(&line->timers[0], ua, line->eXctx, SIPUA_TIMER_ONESHOT, kStunWaitMs, call->lid,
                           call->cid, token, giveUp);
    const int port_ = phone->stun_port > 0 ? phone->stun_port : SIP_STUN_DEFAULT_PORT;
    if (sip_stun_get_mapped_addr(ports, SIP_STUN_MAX_PORTS, phone->stun_server, port_, stun_cb, token, nullptr) != 0) {
        // The query did not start: the timer goes on the local addresses.
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] stun query of call %d did not start\n", call->lid, call->cid);
    }
    return 0;
}

bool cu_take_stun_result(sipua_t* ua, sipua_api_event_t* event, call_info_t** out)
{
    *out = nullptr;
    if (!event->data)
        return false;
    stunResult r;
    memcpy(&r, event->data, sizeof r);
    call_info_t* call = cu_call_of(ua, event->cid);
    // Only the query the call waits for: not one of an earlier call with
    // the same id, nor one the call no longer waits for.
    if (!call || call->stun_job != r.job || !call->neg.nat || call->neg.nat->common_data.ctx_type != 1)
        return true;
    call->stun_job = 0;
    nat_stun_ctx_t& stun = call->neg.nat->stun_ctx;
    stun.status = r.status;
    stun.mapped_cnt = r.count;
    for (int i = 0; i < r.count && i < CU_STUN_ENTRY_CNT; ++i) {
        stun.entry[i].status = r.status;
        stun.entry[i].orig_port = r.results[i].local_port;
        stun.entry[i].mapped_port = r.results[i].mapped_port;
        snprintf(stun.entry[i].addr, sizeof stun.entry[i].addr, "%.47s", r.results[i].mapped_addr);
    }
    if (r.status != 0 || r.count == 0 || !r.results[0].mapped_addr[0]) {
        call->neg.nat->common_data.ctx_type = 0;  // on with the local addresses
    } else {
        snprintf(stun.peer.ip, sizeof stun.peer.ip, "%.47s", r.results[0].mapped_addr);
        snprintf(call->neg.sdp_ip, sizeof call->neg.sdp_ip, "%.47s", r.results[0].mapped_addr);
    }
    *out = call;
    return true;
}

call_info_t* cu_call_after_stun(sipua_t* ua, sipua_api_event_t* event)
{
    call_info_t* call = nullptr;
    if (!cu_take_stun_result(ua, event, &call))
        call = cu_call_of(ua, event->cid);
    if (!call)
        return nullptr;
    if (call->call_state == CALL_STATE_ENDED) {
        cu_free_call(ua, call);
        return nullptr;
    }
    return call->call_state == CALL_STATE_IDLE ? call : nullptr;
}
