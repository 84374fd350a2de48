// The user-agent thread: waits on the DNS sockets, the request pipe and the
// event pipes of the core instances, then runs timers, automatic actions,
// DNS work, core events and queued requests through the dispatch tables.
//
// It sleeps until the earliest thing it has to do by time (a timer, a
// refresh or keep-alive, a session timer, a DNS time-out or refresh) or until
// a socket or pipe wakes it; with nothing timed it sleeps until woken. A
// timer armed or a DNS query sent on another thread writes to its request
// pipe. While a test's clock stands in for the monotonic one (which the
// thread cannot sleep on) it looks every kPollMs instead.
#include "sipua.h"

#include "eCore_event.h"
#include "eCore_pub.h"
#include "eCore_reg.h"
#include "sip_log.h"
#include "sipua_call_layer.h"
#include "sipua_dns.h"
#include "sipua_message.h"
#include "sipua_neighbours.h"
#include "sipua_features.h"
#include "sipua_im.h"
#include "sipua_info.h"
#include "sipua_notify.h"
#include "sipua_uc.h"
#include "sipua_bla.h"
#include "sipua_insub.h"
#include "sipua_sca.h"

#include <pj/os.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace
{
void sipua_e2s_msg_ssl_error_handle(sipua_t* ua, eCore_t* core, eCore_event_t* ev);
// A request whose transaction ran out of destinations: the registration
// moves on (the switch itself needs no agent).
void sipua_e2s_register_switch(sipua_t*, eCore_t* core, eCore_event_t* ev) { sipua_register_switch(nullptr, core, ev); }
} // namespace

#define E_ROW(i, n, h) {i, #n, h}
constexpr sipua_ecore_row_t SIPUA_ECORE_MSG_TAB[] = {
    E_ROW(0, ECORE_REGISTRATION_NEW, nullptr),
    E_ROW(1, ECORE_REGISTRATION_SUCCESS, sipua_e2s_register_success),
    E_ROW(2, ECORE_REGISTRATION_FAILURE, sipua_e2s_register_failure),
    E_ROW(3, ECORE_REGISTRATION_REFRESHED, nullptr),
    E_ROW(4, ECORE_REGISTRATION_TERMINATED, nullptr),
    // Calls and in-call messages go to the call layer's handlers
    // (sipua_call_layer.h); subscriptions belong to the subscription
    // framework. Events nobody handles are logged and freed.
    E_ROW(5, ECORE_CALL_INVITE, nullptr),
    E_ROW(6, ECORE_CALL_REINVITE, nullptr),
    E_ROW(7, ECORE_CALL_SESSION_TIMER_UPDATE, nullptr),
    E_ROW(8, ECORE_CALL_SESSION_TIMER_FAILURE, nullptr),
    E_ROW(9, ECORE_CALL_NOANSWER, nullptr),
    E_ROW(10, ECORE_CALL_PROCEEDING, nullptr),
    E_ROW(11, ECORE_CALL_RINGING, nullptr),
    E_ROW(12, ECORE_CALL_ANSWERED, nullptr),
    E_ROW(13, ECORE_CALL_REDIRECTED, nullptr),
    E_ROW(14, ECORE_CALL_REQUESTFAILURE, nullptr),
    E_ROW(15, ECORE_CALL_SERVERFAILURE, nullptr),
    E_ROW(16, ECORE_CALL_GLOBALFAILURE, nullptr),
    E_ROW(17, ECORE_CALL_ACK, nullptr),
    E_ROW(18, ECORE_CALL_CANCELLED, nullptr),
    E_ROW(19, ECORE_CALL_TIMEOUT, nullptr),
    E_ROW(20, ECORE_CALL_MESSAGE_NEW, nullptr),
    E_ROW(21, ECORE_CALL_MESSAGE_PROCEEDING, nullptr),
    E_ROW(22, ECORE_CALL_MESSAGE_ANSWERED, nullptr),
    E_ROW(23, ECORE_CALL_MESSAGE_REDIRECTED, nullptr),
    E_ROW(24, ECORE_CALL_MESSAGE_REQUESTFAILURE, nullptr),
    E_ROW(25, ECORE_CALL_MESSAGE_SERVERFAILURE, nullptr),
    E_ROW(26, ECORE_CALL_MESSAGE_GLOBALFAILURE, nullptr),
    E_ROW(27, ECORE_CALL_CLOSED, nullptr),
    E_ROW(28, ECORE_CALL_RELEASED, nullptr),
    E_ROW(29, ECORE_MESSAGE_NEW, sipua_new_message_handle),
    E_ROW(30, ECORE_MESSAGE_PROCEEDING, sipua_message_response_handle),
    E_ROW(31, ECORE_MESSAGE_ANSWERED, sipua_message_response_handle),
    E_ROW(32, ECORE_MESSAGE_REDIRECTED, sipua_message_response_handle),
    E_ROW(33, ECORE_MESSAGE_REQUESTFAILURE, sipua_message_response_handle),
    E_ROW(34, ECORE_MESSAGE_SERVERFAILURE, sipua_message_response_handle),
    E_ROW(35, ECORE_MESSAGE_GLOBALFAILURE, sipua_message_response_handle),
    E_ROW(36, ECORE_SUBSCRIPTION_UPDATE, sipua_e2s_msg_NULL_function),
    E_ROW(37, ECORE_SUBSCRIPTION_CLOSED, sipua_e2s_msg_NULL_function),
    E_ROW(38, ECORE_SUBSCRIPTION_NOANSWER, sipua_subscribe_response_handle),
    E_ROW(39, ECORE_SUBSCRIPTION_PROCEEDING, sipua_subscribe_response_handle),
    E_ROW(40, ECORE_SUBSCRIPTION_ANSWERED, sipua_subscribe_response_handle),
    E_ROW(41, ECORE_SUBSCRIPTION_REDIRECTED, sipua_subscribe_response_handle),
    E_ROW(42, ECORE_SUBSCRIPTION_REQUESTFAILURE, sipua_subscribe_response_handle),
    E_ROW(43, ECORE_SUBSCRIPTION_SERVERFAILURE, sipua_subscribe_response_handle),
    E_ROW(44, ECORE_SUBSCRIPTION_GLOBALFAILURE, sipua_subscribe_response_handle),
    E_ROW(45, ECORE_SUBSCRIPTION_NOTIFY, sipua_subscribe_notify_handle),
    E_ROW(46, ECORE_SUBSCRIPTION_RELEASED, sipua_e2s_msg_NULL_function),
    E_ROW(47, ECORE_IN_SUBSCRIPTION_NEW, sipua_in_subscribe_handle),
    E_ROW(48, ECORE_IN_SUBSCRIPTION_RELEASED, sipua_in_subscribe_release_handle),
    E_ROW(49, ECORE_NOTIFICATION_NOANSWER, nullptr),
    E_ROW(50, ECORE_NOTIFICATION_PROCEEDING, nullptr),
    E_ROW(51, ECORE_NOTIFICATION_ANSWERED, sipua_e2s_msg_notification_answered),
    E_ROW(52, ECORE_NOTIFICATION_REDIRECTED, nullptr),
    E_ROW(53, ECORE_NOTIFICATION_REQUESTFAILURE, sipua_e2s_msg_notification_requestfailure),
    E_ROW(54, ECORE_NOTIFICATION_SERVERFAILURE, nullptr),
    E_ROW(55, ECORE_NOTIFICATION_GLOBALFAILURE, nullptr),
    E_ROW(56, ECORE_SSL_ERROR, sipua_e2s_msg_ssl_error_handle),
    E_ROW(57, ECORE_REGISTRATION_SWITCH, sipua_e2s_register_switch),
    E_ROW(62, ECORE_EVENT_COUNT, nullptr),
};
// A row for each eCore event, in the events' order, and the closing row: an
// event the table misses would otherwise read past it or another's row.
static_assert(std::size(SIPUA_ECORE_MSG_TAB) == ECORE_EVENT_COUNT_ROWS);
static_assert(ECORE_EVENT_COUNT_ROWS == ECORE_EVENT_COUNT + 1);
static_assert([] {
    for (int i = 0; i < ECORE_EVENT_COUNT; ++i)
        if (SIPUA_ECORE_MSG_TAB[i].id != uint32_t(i))
            return false;
    return true;
}());

#define A_ROW(i, n, h) {i, #n, h}
const sipua_api_row_t SIPUA_API_MSG_TAB[SIPUA_API_ROWS + 1] = {
    A_ROW(0, SIPUA_EVENT_A2S_NONE, nullptr),
    A_ROW(1, SIPUA_EVENT_A2S_INVITE, nullptr),
    A_ROW(2, SIPUA_EVENT_A2S_RESPONSE, nullptr),
    A_ROW(3, SIPUA_EVENT_A2S_REJECT, nullptr),
    A_ROW(4, SIPUA_EVENT_A2S_ACCEPT, nullptr),
    A_ROW(5, SIPUA_EVENT_A2S_HANGUP, nullptr),
    A_ROW(6, SIPUA_EVENT_A2S_REINVITE, nullptr),
    A_ROW(7, SIPUA_EVENT_A2S_FORWARD, nullptr),
    A_ROW(8, SIPUA_EVENT_A2S_TRANSFERED, nullptr),
    A_ROW(9, SIPUA_EVENT_A2S_REGISTER_ON, sipua_a2s_register_on),
    A_ROW(10, SIPUA_EVENT_A2S_REGISTER_OFF, sipua_a2s_register_off),
    A_ROW(11, SIPUA_EVENT_A2S_CONFERENCE, nullptr),
    A_ROW(12, SIPUA_EVENT_A2S_CONF_ATS_ADD_RM_USER, nullptr),
    A_ROW(13, SIPUA_EVENT_A2S_CONF_ADD_USER, nullptr),
    A_ROW(14, SIPUA_EVENT_A2S_SCA_HOLD, nullptr),
    A_ROW(15, SIPUA_EVENT_A2S_SCA_SEIZE_LINE, sipua_a2s_msg_sca_seize_line),
    A_ROW(16, SIPUA_EVENT_A2S_SCA_UNSEIZE_LINE, sipua_a2s_msg_sca_unseize_line),
    A_ROW(17, SIPUA_EVENT_A2S_SCA_QUERY, sipua_a2s_msg_sca_query),
    A_ROW(18, SIPUA_EVENT_A2S_BSFT_FEATURE_KEY_SYNC, sipua_a2s_msg_bsft_feature_key_sync_send),
    A_ROW(19, SIPUA_EVENT_A2S_SMS_SEND, sipua_a2s_msg_im_send_event),
    A_ROW(20, SIPUA_EVENT_A2S_HOTELING_ACTION, sipua_a2s_msg_hoteling_action),
    A_ROW(21, SIPUA_EVENT_A2S_ACD_CONTROL, sipua_a2s_msg_acd_control),
    A_ROW(22, SIPUA_EVENT_A2S_CC_CONTROL, sipua_a2s_msg_cc_control),
    A_ROW(23, SIPUA_EVENT_A2S_INFO_SEND, sipua_a2s_msg_info_send),
    A_ROW(24, SIPUA_EVENT_A2S_BLF_LIST_GET_BODY, sipua_a2s_list_get_last_body),
    A_ROW(25, SIPUA_EVENT_A2S_BSFT_CALL_CENTER, sipua_a2s_bsft_call_center_control),
    A_ROW(26, SIPUA_EVENT_A2S_SET_H264_PARAM, nullptr),
    A_ROW(27, SIPUA_EVENT_A2S_SET_BANDWIDTH, nullptr),
    A_ROW(28, SIPUA_EVENT_A2S_SET_VIDEO_MEDIA, nullptr),
    A_ROW(29, SIPUA_EVENT_A2S_PUBLISH_SEND, sipua_a2s_msg_publish_send),
    A_ROW(30, SIPUA_EVENT_A2S_SET_AUDIO_PARAM, nullptr),
    A_ROW(31, SIPUA_EVENT_A2S_SEND_RESPONSE, sipua_a2s_send_response),
    A_ROW(32, SIPUA_EVENT_A2S_SEND_KPML_NOTIFY, sipua_a2s_send_kpml_notify),
    A_ROW(33, SIPUA_EVENT_A2S_PARK, nullptr),
    A_ROW(34, SIPUA_EVENT_A2S_DRAFT_BLA_SEIZE_LINE, sipua_a2s_msg_draft_bla_seize_line),
    A_ROW(35, SIPUA_EVENT_A2S_DRAFT_BLA_UNSEIZE_LINE, sipua_a2s_msg_draft_bla_unseize_line),
    A_ROW(36, SIPUA_EVENT_A2S_DRAFT_BLA_HOLD, nullptr),
    A_ROW(37, SIPUA_EVENT_A2S_DRAFT_BLA_RESUME, nullptr),
    A_ROW(38, SIPUA_EVENT_A2S_BFCP_CONTROL, nullptr),
    A_ROW(39, SIPUA_EVENT_A2S_SET_BFCP_MEDIA, nullptr),
    A_ROW(40, SIPUA_EVENT_A2S_SET_EXT_H264_PARAM, nullptr),
    A_ROW(41, SIPUA_EVENT_A2S_SEND_UC_REQ, sipua_a2s_send_uc_req),
    A_ROW(42, SIPUA_EVENT_A2S_SEND_UC_RES, sipua_a2s_send_uc_res),
    A_ROW(43, SIPUA_EVENT_A2S_NOTIFY_SEND, sipua_a2s_msg_notify_send),
    A_ROW(44, SIPUA_EVENT_A2S_SEND_UC_NOTIFY_RES, sipua_a2s_send_uc_notify_res),
    A_ROW(45, SIPUA_EVENT_A2S_REG_WITH_NO_AUTH, sipua_a2s_reg_with_no_auth),
    A_ROW(46, SIPUA_EVENT_A2S_CHECK_REGISTER_CONNECT_ACTIVE, sipua_a2s_check_register_connect_active),
    A_ROW(47, SIPUA_EVENT_A2S_SELVAR_CONF, nullptr),
    A_ROW(48, SIPUA_EVENT_A2S_SELVAR_CONF_ADD_USER, nullptr),
    A_ROW(49, SIPUA_EVENT_A2S_SELVAR_CONF_DELETE_USER, nullptr),
    A_ROW(50, SIPUA_EVENT_A2S_SELVAR_CONF_HANGUP, nullptr),
    A_ROW(51, SIPUA_EVENT_A2S_LIFETIME_REINVITE, nullptr),
    A_ROW(0x10000, SIPUA_EVENT_A2S_LYNC_SUB, nullptr),
};

const sipua_api_row_t INTERNAL_MSG_TAB[SIPUA_INTERNAL_ROWS] = {
    A_ROW(0x10000000, SIPUA_EVT_INTERNAL_INVITE, nullptr),
    A_ROW(0x10000001, SIPUA_EVT_INTERNAL_IN_PROGRESS, nullptr),
    A_ROW(0x10000002, SIPUA_EVT_INTERNAL_REFER, nullptr),
    A_ROW(0x10000003, SIPUA_EVT_INTERNAL_ICE_CALLBACK, nullptr),
    A_ROW(0x10000004, SIPUA_EVT_INTERNAL_DTLS_SRTP_CALLBACK, nullptr),
};

namespace
{
void sipua_e2s_msg_ssl_error_handle(sipua_t* ua, eCore_t* core, eCore_event_t* ev)
{
    const int lid = ev->linedata.lid;
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line)
        return;
    sip_log(SIP_LOG_SUA, SIP_LOG_WARNING, "[%03d] SSL ERROR lid=[%d] remote=%s:%d, rid=%d reason_code=%d\n", lid, lid,
            ev->text, ev->ss_reason, ev->rid, ev->reason_code);
    if (line->server_type == 1 && line->status != SIPUA_LINE_STATUS_REGISTERED && ev->reason_code == -3 &&
        line->server_idx >= 0) {
        sip_log(SIP_LOG_SUA, SIP_LOG_WARNING, "[%03d] SSL error, mamager IP talbe for reregister\n", lid);
        eCore_reg_t* reg = nullptr;
        _eCore_reg_find_id(core, &reg, line->server_info[line->server_idx].rid);
        if (reg && reg->r_last_tr && osip_list_size(&reg->r_last_tr->dest_list) >= 2) {
            core_transaction_set_state(reg->r_last_tr, NICT_TERMINATED);
            reg->r_last_tr->send_failed = 1;
            eCore_register_send_register(core, reg->r_id, nullptr);
            return;
        }
        // With a single destination there is nowhere else to go: the failure
        // is reported below instead of being dropped.
    }
    if (line->server_type == 1 && ev->reason_code != -2 && ev->reason_code != -6)
        ev->reason_code = -1;
    ev->type = ECORE_REGISTRATION_FAILURE;
    sipua_e2s_register_failure(ua, core, ev);
}

// Where one raw keep-alive goes; owned by the instance's user event.
struct keep_alive_record_t
{
    char host[48];
    int port;
    bool stun; // a STUN binding request with this id, else the transport's own keep-alive
    unsigned char tid[12];
};

// Runs on the instance's thread: sends one raw keep-alive (reason 0) or
// frees its record (reason 1).
void sipua_default_keep_alive_callback(core_user_event_t* ev, int reason)
{
    auto* rec = static_cast<keep_alive_record_t*>(ev->object);
    auto* core = static_cast<eCore_t*>(ev->instance);
    if (reason == 0 && rec && core && rec->stun)
        eCore_udp_send_stun_binding(core, rec->host, rec->port, rec->tid);
    else if (reason == 0 && rec && core && ev->i1 >= 0 && ev->i1 <= 2 && core->eXtl[ev->i1] &&
             core->eXtl[ev->i1]->keepalive)
        core->eXtl[ev->i1]->keepalive(core, rec->host, rec->port);
    else if (reason == 1)
        delete rec;
}
// An OPTIONS (keep-alive type 2) or NOTIFY (type 3) with Event "keep-alive"
// to where the registration's REGISTER went; an unanswered one counts as a
// lost registration (sipua_message_response_handle).
void sendKeepAliveRequest(sipua_t* ua, eCore_t* core, sipua_line_t* line, eCore_reg_t* reg, int server)
{
    char from[512];
    char to[512];
    sipua_build_default_from_string(line, from, sizeof from);
    sipua_build_default_to_string(line, nullptr, to, sizeof to);
    linedata_t ld;
    sipua_line_fill_linedata(line, &ld);
    ld.server_idx = server;
    core_message_t* msg = nullptr;
    const int rc = line->cfg->keepalive_type == 2 ? eCore_options_build_request(core, &msg, to, from, nullptr, &ld)
                                                  : eCore_message_build_request(core, &msg, "NOTIFY", to, from, nullptr, &ld);
    if (rc != 0 || !msg)
        return;
    if (osip_uri_t* uri = msg->sip->req_uri) {
        osip_free(uri->host);
        uri->host = osip_strdup(reg->keepalive_host);
        if (reg->keepalive_port > 0) {
            osip_free(uri->port);
            uri->port = osip_strdup(std::to_string(reg->keepalive_port).c_str());
        }
    }
    osip_message_set_header(msg->sip, "Event", "keep-alive");
    sipua_message_set_allow(msg);
    sipua_message_set_preferred_id(ua, core, line->lid, msg, nullptr);
    osip_message_force_update(msg->sip);
    eCore_message_send_request(core, msg);
}
} // namespace

void sipua_process_eCore_event(sipua_t* ua, eCore_t* instance, eCore_event_t* ev)
{
    const int lid = ev->linedata.lid;
    if (lid < 0 || lid >= ua->max_line_cnt) {
        sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] eCore evnt invail line ID(type=%d)\n", ev->type);
    } else if (ev->type >= 0 && ev->type < ECORE_EVENT_COUNT_ROWS) {
        const sipua_ecore_row_t& row = SIPUA_ECORE_MSG_TAB[ev->type];
        sip_log(SIP_LOG_SUA, SIP_LOG_INFO, "[%03d] ****eCore event:(0x%04d)%-32s ****\n", lid, int(row.id), row.name);
        sipua_ecore_handler_t handler = row.handler;
        if (!handler && ua->call_layer)
            handler = ua->call_layer->ecore[ev->type];
        if (handler) {
            eCore_lock(instance);
            if (sipua_line_t* line = sipua_line_get(ua, lid); line && line->cfg)
                handler(ua, instance, ev);
            eCore_unlock(instance);
        }
    }
    eCore_event_free(ev);
}

void sipua_process_api_event(sipua_t* ua, sipua_api_event_t* e)
{
    if (e->lid < 0 || e->lid >= ua->max_line_cnt) {
        sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] API event invalid line ID(type=%d)\n", e->type);
        sipua_api_event_free(e);
        return;
    }
    const sipua_api_row_t* row = nullptr;
    sipua_api_handler_t layerHandler = nullptr;
    if (e->type >= 0 && e->type < SIPUA_API_ROWS) {
        row = &SIPUA_API_MSG_TAB[e->type];
        if (ua->call_layer)
            layerHandler = ua->call_layer->api[e->type];
    } else if (e->type >= 0x10000000 && e->type < 0x10000000 + SIPUA_INTERNAL_ROWS) {
        row = &INTERNAL_MSG_TAB[e->type - 0x10000000];
        if (ua->call_layer)
            layerHandler = ua->call_layer->internal[e->type - 0x10000000];
    }
    if (row) {
        sip_log(SIP_LOG_SUA, SIP_LOG_INFO, "[%03d] ****API Event:(0x%04x) %-32s ****\n", e->lid, row->id, row->name);
        sipua_line_t* line = &ua->sip_lines[e->lid];
        sipua_api_handler_t handler = row->handler ? row->handler : layerHandler;
        // The shell's thread loads and unloads lines holding every instance
        // lock: the line's instance is read under one of them, and the line
        // checked again under its own before the handler runs.
        eCore_t* instance = nullptr;
        if (eCore_t* any = ua->s_eCores[0] ? ua->s_eCores[0] : ua->s_eCores[1]; handler && any) {
            eCore_lock(any);
            if (line->lid >= 0 && line->cfg)
                instance = line->eXctx;
            eCore_unlock(any);
        }
        if (instance) {
            eCore_lock(instance);
            if (line->lid >= 0 && line->cfg && line->eXctx == instance)
                handler(ua, instance, e);
            eCore_unlock(instance);
        }
    }
    sipua_api_event_free(e);
}

void sipua_process_timer(sipua_t* ua, eCore_t* instance)
{
    eCore_lock(instance);
    for (int i = 0; i < ua->max_line_cnt; ++i) {
        sipua_line_t& line = ua->sip_lines[i];
        if (line.lid < 0 || !line.cfg || !line.cfg->enable)
            continue;
        sipua_timer_check_and_process(&line.timers[0]);
        sipua_timer_check_and_process(&line.timers[1]);
    }
    eCore_unlock(instance);
}

namespace
{
// The line a registration keeps alive (with its keep-alive due now or later),
// or null (instance lock held).
sipua_line_t* keepAliveLine(sipua_t* ua, eCore_reg_t* reg)
{
    sipua_line_t* line = sipua_line_get(ua, reg->linedata.lid);
    const int s = reg->linedata.server_idx;
    if (!line || !line->cfg || !line->cfg->keepalive_type || s < 0 || s > 2 ||
        line->server_info[s].status != SIPUA_LINE_STATUS_REGISTERED || !reg->r_last_tr ||
        !reg->keepalive_host)
        return nullptr;
    return line;
}

constexpr int kPollMs = 30;
// A timed action that was due when this round ran and did not go (it waits
// on something else) is looked at again a second later, not at once.
constexpr int64_t kPastDueMs = 1000;

// The agents whose threads run; a DNS query or a timer armed on another
// thread wakes them.
std::mutex g_agentsMutex;
std::vector<sipua_t*> g_agents;

void wakeAgents()
{
    if (sipua_on_agent_thread())
        return;
    std::lock_guard<std::mutex> lock(g_agentsMutex);
    for (sipua_t* ua : g_agents)
        sipua_wakeup_api_event(&ua->api);
}

void wakeForTimer(void* ua)
{
    if (ua && !sipua_on_agent_thread())
        sipua_wakeup_api_event(&static_cast<sipua_t*>(ua)->api);
}

// Milliseconds the thread may sleep (-1: until woken).
int agentWaitMs(sipua_t* ua)
{
    if (!sipua_timer_clock_is_real() || !sipua_dns_clock_is_real())
        return kPollMs;
    int64_t wait = -1;
    auto earlier = [&](int64_t ms) {
        if (ms >= 0)
            wait = wait < 0 ? ms : std::min(wait, ms);
    };
    // A deadline of the core clock; one already passed counts as kPastDueMs.
    auto until = [&](int64_t due, int64_t now) {
        if (due != INT64_MAX)
            earlier(due > now ? due - now : kPastDueMs);
    };
    earlier(sipua_timer_wait_ms(&ua->ua_timers));
    for (eCore_t* core : ua->s_eCores)
    {
        if (!core)
            continue;
        if (!eCore_clock_is_real(core))
            return kPollMs;
        eCore_lock(core);
        for (int i = 0; i < ua->max_line_cnt; ++i)
        {
            sipua_line_t& line = ua->sip_lines[i];
            if (line.lid < 0 || !line.cfg || !line.cfg->enable)
                continue;
            earlier(sipua_timer_wait_ms(&line.timers[0]));
            earlier(sipua_timer_wait_ms(&line.timers[1]));
        }
        const int64_t now = eCore_now_ms(core);
        until(eCore_automatic_action_due_ms(core), now);
        for (eCore_reg_t* reg = core->j_reg; reg; reg = reg->next)
        {
            sipua_line_t* line = keepAliveLine(ua, reg);
            // Keep-alives are timed in whole seconds of the core clock.
            if (line && line->keep_alive_next_ms != 0)
                until((line->keep_alive_next_ms + 999) / 1000 * 1000, now);
            if (line && eCore_keepalive_due_s(reg) != LONG_MAX)
                until(int64_t(eCore_keepalive_due_s(reg)) * 1000, now);
        }
        eCore_unlock(core);
    }
    const int dns = sipua_dns_wait_ms();
    earlier(dns == 0 ? kPastDueMs : dns);
    return wait < 0 ? -1 : int(std::min<int64_t>(wait, INT32_MAX));
}
} // namespace

void sipua_process_automatic_action(sipua_t* ua, eCore_t* instance)
{
    struct seen_t
    {
        char host[48];
        int port;
        int transport;
    };
    seen_t seen[51];
    int seenCount = 0;
    const phone_cfg* phone = sipua_get_phone_cfg();
    eCore_lock(instance);
    eCore_automatic_action(instance);
    const int64_t now = int64_t(eCore_now_s(instance)) * 1000;
    for (eCore_reg_t* reg = instance->j_reg; reg; reg = reg->next) {
        sipua_line_t* line = keepAliveLine(ua, reg);
        if (!line)
            continue;
        const int s = reg->linedata.server_idx;
        const int transport =
            reg->r_last_tr->orig_request ? eCore_transport_id(reg->r_last_tr->orig_request) : 0;
        eCore_keepalive_check(instance, reg);
        if (line->cfg->keepalive_type == 1 && phone->send_keepalive_by_socket)
        {
            bool dup = false;
            for (int i = 0; i < seenCount && !dup; ++i)
                dup = strcasecmp(seen[i].host, reg->keepalive_host) == 0 && seen[i].port == reg->keepalive_port &&
                      seen[i].transport == transport;
            if (dup)
                continue;
            if (seenCount < 51) {
                snprintf(seen[seenCount].host, sizeof seen[seenCount].host, "%s", reg->keepalive_host);
                seen[seenCount].port = reg->keepalive_port;
                seen[seenCount].transport = transport;
                ++seenCount;
            }
        }
        // keep_alive_period holds the time (ms) of the next keep-alive.
        int64_t& next = line->keep_alive_next_ms;
        auto gap = [&] {
            return eCore_keepalive_gap_ms(line->cfg->keepalive_time, transport, spc_build_random_number());
        };
        if (next == 0)
            next = now + gap();
        if (now < next)
            continue;
        next = now + gap();
        if (line->cfg->keepalive_type != 2 && line->cfg->keepalive_type != 3)
        {
            auto* rec = new (std::nothrow) keep_alive_record_t{};
            if (!rec)
                continue;
            snprintf(rec->host, sizeof rec->host, "%s", reg->keepalive_host);
            rec->port = reg->keepalive_port;
            rec->stun = eCore_keepalive_by_stun(reg, transport);
            if (rec->stun)
                eCore_keepalive_stun_sent(instance, reg, rec->tid);
            core_add_user_event(instance->j_core, nullptr, instance, transport, 0, rec,
                                sipua_default_keep_alive_callback);
            _eCore_wakeup(instance);
        }
        else
        {
            sendKeepAliveRequest(ua, instance, line, reg, s);
        }
    }
    eCore_unlock(instance);
}

void* sipua_thread_execute(void* arg)
{
    auto* ua = static_cast<sipua_t*>(arg);
    sipua_mark_agent_thread();
    void* thread = nullptr;
    static thread_local pj_thread_desc desc;
    sice_pj_thread_reg("sipua%p", desc, &thread);
    {
        std::lock_guard<std::mutex> lock(g_agentsMutex);
        g_agents.push_back(ua);
    }
    sipua_timer_set_armed_hook(&wakeForTimer);
    sipua_dns_set_query_hook(&wakeAgents);
    while (ua->stop_ua == 0) {
        fd_set rd;
        fd_set wr;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        int n = sipua_dns_get_fds(&rd, &wr);
        int max = n > 0 ? n - 1 : 0;
        const int apiFd = ua->api.j_apictl[0];
        FD_SET(apiFd, &rd);
        max = std::max(max, apiFd);
        for (eCore_t* core : ua->s_eCores) {
            if (!core)
                continue;
            sipua_process_timer(ua, core);
            sipua_process_automatic_action(ua, core);
            eCore_event_set_fdset(&rd, core->j_socketctl_event, &max);
        }
        // User-agent-wide timers (the STUN retry) run without an instance
        // lock: their handlers call into the STUN service, whose thread calls
        // back into us.
        sipua_timer_check_and_process(&ua->ua_timers);
        if (eCore_event_select_ms(&rd, max, agentWaitMs(ua)) < 0)
            continue;
        for (eCore_t* core : ua->s_eCores) {
            if (!core)
                continue;
            eCore_lock(core);
            sipua_dns_process(&rd, &wr);
            eCore_unlock(core);
        }
        sipua_stun_process_pending(ua);
        for (eCore_t* core : ua->s_eCores) {
            if (!core || core->j_stop_ua)
                continue;
            while (eCore_event_t* ev = eCore_event_try_get(&rd, core->j_socketctl_event, core->j_events))
                sipua_process_eCore_event(ua, core, ev);
        }
        if (FD_ISSET(apiFd, &rd))
            FD_CLR(apiFd, &rd);
        while (sipua_api_event_t* e = sipua_api_event_wait(&ua->api, 0, 0))
            sipua_process_api_event(ua, e);
        eCore_release_thread_memory();
    }
    std::lock_guard<std::mutex> lock(g_agentsMutex);
    g_agents.erase(std::remove(g_agents.begin(), g_agents.end(), ua), g_agents.end());
    return nullptr;
}
