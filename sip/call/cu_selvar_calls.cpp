// The cloud conference service's SIP side: the create request and its
// answer, invitations, the focus leg, the roster subscription and the MCU
// call, users added and removed, hang-up and leave.
#include <cstdlib>
#include <cstring>
#include <random>
#include <strings.h>

#include <osipparser2/osip_port.h>

#include "cu_selvar_calls.h"
#include "eCore_pub.h"
#include "eCore_sub.h"
#include "sip_log.h"
#include "sip_msg_ids.h"
#include "sip_phone_ctx.h"
#include "sipua_callerid.h"
#include "sipua_sub.h"
#include "sipua_utils.h"

namespace
{
constexpr const char* kCtrlType = "application/conference-ctrl+xml";
constexpr int kServiceMsgType = 68;
constexpr int kRosterMsgType = 69;

int randomNumber()
{
    static thread_local std::mt19937 gen{std::random_device{}()};
    return int(gen() & 0x7fffffff);
}

sipua_line_t* lineOf(sipua_t* ua, int lid) { return sipua_line_get(ua, lid); }

std::string fromValue(const sipua_line_t* line)
{
    char from[512];
    return sipua_selvar_build_from_string(line, from, sizeof from) == 0 ? std::string(from) : std::string();
}

selvar_conf_data_t* findRecord(sipua_t* ua, int lid, int key, int* position = nullptr)
{
    selvar_conf_list_t* list = cu_selvar_list(ua, lid);
    selvar_conf_data_t* record = nullptr;
    const int at = list ? get_selvar_conference_data(*list, key, &record) : -1;
    if (position)
        *position = at;
    return record;
}

void removeRecord(sipua_t* ua, int lid, const selvar_conf_data_t* record)
{
    selvar_conf_list_t* list = cu_selvar_list(ua, lid);
    if (!list)
        return;
    list->remove_if([record](const std::unique_ptr<selvar_conf_data_t>& r) { return r.get() == record; });
}

std::string bodyOf(osip_message_t* m)
{
    osip_body_t* body = nullptr;
    if (!m || osip_message_get_body(m, 0, &body) < 0 || !body || !body->body)
        return {};
    return std::string(body->body, body->length);
}

bool unsubscribing(osip_message_t* m)
{
    const char* v = ca_find_header(m, "expires", nullptr);
    return v && strcmp(v, "0") == 0;
}

void reportFail(sipua_t* ua, int lid, int lparam, int kind, int code, const char* text)
{
    sip_reason_info reason;
    sip_reason_info_fill(&reason, kind, code, text);
    sipua_report(ua, lid, lparam, SIP_CALL_SELVAR_CONF_FAIL, &reason, int(sizeof reason));
}

// An INVITE without SDP with a body, to `to`, sent as call `cid`.
int sendBodyInvite(sipua_t* ua, eCore_t* core, sipua_line_t* line, call_info_t* call, const std::string& to,
                   const char* type, const std::string& body)
{
    linedata_t ld;
    sipua_line_fill_linedata(line, &ld);
    const std::string from = fromValue(line);
    core_message_t* invite = nullptr;
    const int rc = eCore_call_build_initial_invite(core, &invite, to.c_str(), from.c_str(), nullptr, nullptr, &ld);
    if (rc != 0 || !invite) {
        core_message_free(invite);
        return rc ? rc : -1;
    }
    if (line->cfg && line->cfg->enable_session)
        ca_add_session_timer(invite->sip, line->cfg);
    osip_message_set_content_type(invite->sip, type);
    osip_message_set_body(invite->sip, body.c_str(), body.size());
    const int sent = ca_send_invite(core, call->cid, call, invite);
    (void)ua;
    return sent < 0 ? sent : 0;
}
} // namespace

selvar_conf_list_t* cu_selvar_list(sipua_t* ua, int lid)
{
    cu_ua_t* table = cu_ua_of(ua);
    return table && lid >= 0 ? &table->selvar_conf[lid] : nullptr;
}

// ---------------------------------------------------------------- create

void sipua_a2s_selvar_create_conference(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    const int lid = event->lid;
    const int cid = event->cid;
    sipua_line_t* line = lineOf(ua, lid);
    if (!line || !line->cfg || !line->conference_factory_uri[0])
        return;
    std::string user;
    if (event->data) {
        struct
        {
            int32_t unused;
            char user[512];
        } request;
        memcpy(&request, event->data, sizeof request);
        request.user[sizeof request.user - 1] = 0;
        user = request.user;
    }
    call_info_t* origin = cu_call_of(ua, cid);
    if (!origin)
        sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] |SELVAR CONFERENCE| Meet now confernece\n", lid);
    const std::string from = fromValue(line);
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] |SELVAR CONFERENCE|line:%d call:%d start create conference\n", lid,
            lid, cid);
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] |SELVAR CONFERENCE| create conference and add user:%s\n", lid,
            user.c_str());
    const std::string factory = std::string("<") + line->conference_factory_uri + ">";
    core_message_t* service = nullptr;
    if (sipua_selvar_service_build_request(core, line, factory.c_str(), &service, kServiceMsgType,
                                           reinterpret_cast<void*>(&create_selvar_conference_response_handle),
                                           nullptr) != 0 ||
        !service) {
        core_message_free(service);
        return;
    }
    const std::string body = selvar_create_body(line->conference_factory_uri, from, randomNumber(), randomNumber());
    osip_message_set_content_type(service->sip, kCtrlType);
    osip_message_set_body(service->sip, body.c_str(), body.size());
    service->user_value = cid;
    eCore_message_send_request(core, service);

    auto record = std::make_unique<selvar_conf_data_t>();
    record->conf_id = randomNumber() | 1;
    record->origin_cid = cid;
    if ((origin = cu_call_of(ua, cid))) {
        record->origin_callee = origin->call_opt.callee;
        record->from_call = 1;
    }
    selvar_conf_list_t* list = cu_selvar_list(ua, lid);
    record->conv_id = ca_selvar_alloc_conversation_id(*list, cid, unsigned(randomNumber()));
    record->self_entity = from;
    record->user_uri = user;
    selvar_conf_insert(*list, std::move(record));
}

int create_selvar_conference_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int code = event->response && event->response->sip ? event->response->sip->status_code : 0;
    if (code == 0 || code == 401 || code == 407 || !event->request)
        return 0;
    const int lid = event->linedata.lid;
    const int key = event->request->user_value;
    selvar_conf_data_t* record = findRecord(ua, lid, key);
    if (!record)
        return 0;
    const std::string body = bodyOf(event->response->sip);
    if (event->type == ECORE_MESSAGE_ANSWERED && !body.empty()) {
        selvar_create_result_t result;
        if (selvar_parse_create_response(body, &result) && result.success) {
            record->focus_uri = result.focus_uri;
            // A record whose id is 0 answers no lookup: without a usable id
            // in the answer the conference keeps the one it was created with.
            if (result.conf_id != 0)
                record->conf_id = result.conf_id;
            const int origin = record->origin_cid;
            sip_reason_info zero{};
            sipua_report(ua, lid, origin, SIP_CALL_SELVAR_CONF_CREATE_RESULT, &zero, int(sizeof zero));
            selvar_join_conference(ua, core, lid, origin);
            return 0;
        }
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] |SELVAR CONFERENCE|selvar conference create fail\n", lid);
    }
    sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] |SELVAR CONFERENCE|Lync conference create fail %d\n", lid, -1);
    const int origin = record->origin_cid;
    removeRecord(ua, lid, record);
    sip_reason_info failed;
    sip_reason_info_fill(&failed, 0, -1, nullptr);
    sipua_report(ua, lid, origin, SIP_CALL_SELVAR_CONF_CREATE_RESULT, &failed, int(sizeof failed));
    return 0;
}

// ---------------------------------------------------------------- invitations

void sipua_process_selvar_conference_invitation(sipua_t* ua, eCore_t* core, eCore_event_t* event, call_info_t* call)
{
    const int lid = call->lid;
    const int cid = call->cid;
    selvar_role(call) = 2;
    osip_message_t* request = event->request->sip;
    const sipua_line_t* line = lineOf(ua, lid);
    selvar_invite_context_t ctx{};
    const std::string body = bodyOf(request);
    ctx.has_body = !body.empty();
    ctx.from_server = cu_peer_is_line_server(line, event->request->src_host);
    for (eCore_call_t* c = eCore_calls(core); c && !ctx.established_call; c = c->next) {
        call_info_t* other = c->c_id != cid ? cu_call_of(ua, c->c_id) : nullptr;
        ctx.established_call = other && selvar_role(other) == 0 && other->call_state == CALL_STATE_ESTABLISHED;
    }
    if (request->from && request->from->url) {
        ctx.from_user = request->from->url->username ? request->from->url->username : "";
        ctx.from_host = request->from->url->host ? request->from->url->host : "";
    }
    if (line && line->cfg) {
        ctx.line_user = line->cfg->user_name;
        const int idx = line->server_idx >= 0 && line->server_idx < 3 ? line->server_idx : 0;
        ctx.line_server = line->cfg->server[idx].server;
    }
    selvar_invitation_t invitation;
    const selvar_invite_action_t action = selvar_invitation_action(ctx, body, &invitation);
    auto refuse = [&](int code) {
        call->call_state = CALL_STATE_ENDED;
        cu_answer_in_call(core, event->tid, code);
        call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
    };
    int origin = cid;
    switch (action) {
    case SELVAR_INVITE_ANSWER_488:
        refuse(488);
        return;
    case SELVAR_INVITE_ANSWER_403:
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] |SELVAR CONFERENCE|invitation from %s refused\n", lid,
                event->request->src_host);
        refuse(403);
        return;
    case SELVAR_INVITE_ESCALATE:
        for (eCore_call_t* c = eCore_calls(core); c; c = c->next) {
            call_info_t* other = c->c_id != cid ? cu_call_of(ua, c->c_id) : nullptr;
            if (other && selvar_role(other) == 0 && other->call_state == CALL_STATE_ESTABLISHED) {
                origin = other->cid;
                break;
            }
        }
        sipua_report_api_msg(ua, lid, cid, SIPUA_EVENT_A2S_ACCEPT, nullptr, 0, 0);
        sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] |SELVAR CONFERENCE| Call escalate to lync conference cid:%d\n",
                lid, origin);
        break;
    case SELVAR_INVITE_OWN_ACCOUNT:
        origin = 0;
        break;
    case SELVAR_INVITE_NEW: {
        auto* info = static_cast<sip_call_identify_info*>(calloc(1, sizeof(sip_call_identify_info)));
        if (info) {
            int position = 0;
            sipua_get_call_info(request, 0, info, line, &position);
            info->line_flags = 0x40;  // a cloud conference invitation
            sipua_report(ua, lid, cid, SIP_CALL_INCOMING, info, int(sizeof *info));
            free(info);
        }
        if ((call = cu_call_of(ua, cid)))
            call_status_update(ua, core, call, CALL_STATUS_OFFERED, 0);
        sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] |SELVAR CONFERENCE|New conference invitation id:%s\n", lid,
                invitation.conv_id.c_str());
        break;
    }
    }
    selvar_conf_list_t* list = cu_selvar_list(ua, lid);
    if (!list)
        return;
    selvar_conf_insert(*list, selvar_conf_from_invitation(invitation, cid, origin, randomNumber() | 1));
    if ((call = cu_call_of(ua, cid)))
        call->hooks[1] = reinterpret_cast<void*>(&selvar_join_conference);
}

// ---------------------------------------------------------------- the focus leg and the roster

void selvar_join_conference(sipua_t* ua, eCore_t* core, int lid, int cid)
{
    selvar_conf_data_t* record = findRecord(ua, lid, cid);
    sipua_line_t* line = lineOf(ua, lid);
    if (!record || !line)
        return;
    const int reportCid = record->mcu_cid ? record->mcu_cid : record->origin_cid;
    if (record->focus_cid)
        sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] |SELVAR CONFERENCE|Actively join %d\n", lid, record->focus_cid);
    else
        record->focus_cid = ca_alloc_cid(nullptr);
    const int focus = record->focus_cid;
    sip_reason_info reason{};
    call_info_t* leg = cu_alloc_call(ua, focus, lid, 0);
    if (leg) {
        selvar_role(leg) = 5;
        leg->role = CALL_ROLE_OUTGOING;
        const std::string body = selvar_join_body(record->focus_uri, fromValue(line), randomNumber());
        const int rc = sendBodyInvite(ua, core, line, leg, "<" + record->focus_uri + ">", kCtrlType, body);
        if (rc == 0) {
            leg->hooks[0] = reinterpret_cast<void*>(&subscribe_selvar_conference_roster);
            return;
        }
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Selvar join conference build init invite error\n", lid);
        sip_reason_info_fill(&reason, 0, rc, "Build Join Invite Error");
        cu_free_call(ua, leg);
    } else {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] |SELVAR CONFERENCE|alloc focus call error\n", lid);
    }
    sipua_report(ua, lid, reportCid, SIP_CALL_SELVAR_CONF_FAIL, &reason, int(sizeof reason));
    removeRecord(ua, lid, record);
}

void subscribe_selvar_conference_roster(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int code = event->response && event->response->sip ? event->response->sip->status_code : 0;
    if (code == 0 || code == 401 || code == 407)
        return;
    const int lid = event->linedata.lid;
    selvar_conf_data_t* record = findRecord(ua, lid, event->cid);
    sipua_line_t* line = lineOf(ua, lid);
    if (!record || !line)
        return;
    char from[512];
    if (sipua_build_default_from_string(line, from, sizeof from) != 0)
        return;
    linedata_t ld;
    sipua_line_fill_linedata(line, &ld);
    const std::string to = "<" + record->focus_uri + ">";
    core_message_t* subscribe = nullptr;
    if (eCore_subscribe_build_initial_request(core, &subscribe, to.c_str(), from, nullptr, "conference", 3600, &ld) !=
            0 ||
        !subscribe) {
        core_message_free(subscribe);
        return;
    }
    osip_message_set_header(subscribe->sip, "Accept", "application/conference-info+xml");
    sipua_subscribe_bind(subscribe, kRosterMsgType, selvar_process_roster_response, selvar_process_roster_notification,
                         nullptr);
    // The core answers with the new subscription's id.
    const int sid = eCore_subscribe_send_initial_request(core, subscribe, nullptr, kRosterMsgType);
    if (sid > 0)
        record->roster_sid = sid;
}

void selvar_process_roster_response(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    selvar_conf_data_t* record = findRecord(ua, lid, event->sid);
    if (!record || (event->request && unsubscribing(event->request->sip)) ||
        event->type == ECORE_SUBSCRIPTION_ANSWERED)
        return;
    const int code = event->response && event->response->sip ? event->response->sip->status_code : -1;
    sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] |SELVAR CONFERENCE| process roster response fail\n", lid);
    const osip_message_t* request = event->request ? event->request->sip : nullptr;
    const char* user = request && request->to && request->to->url ? request->to->url->username : nullptr;
    reportFail(ua, lid, record->origin_cid, 0, code, user);
    sipua_leave_selvar_conference(ua, core, lid, record->focus_cid, 1);
}

void selvar_process_roster_notification(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    selvar_conf_data_t* record = findRecord(ua, lid, event->sid);
    osip_message_t* notify = event->request ? event->request->sip : nullptr;
    if (!record || !notify || unsubscribing(notify))
        return;
    const std::string body = bodyOf(notify);
    if (!body.empty()) {
        selvar_roster_t roster;
        if (selvar_parse_roster(body, record->self_entity, &roster)) {
            if (!roster.av_mcu_uri.empty())
                record->av_mcu_uri = roster.av_mcu_uri;
            for (const sip_selvar_conf_user_t& user : roster.users) {
                sipua_report(ua, lid, record->mcu_cid ? record->mcu_cid : record->origin_cid,
                             SIP_MSG_SELVAR_CONF_USER_UPDATE, &user, int(sizeof user));
                if (!(record = findRecord(ua, lid, event->sid)))
                    return;
            }
        }
    }
    if (record->mcu_cid)
        return;
    const int mcu = ca_alloc_cid(nullptr);
    if (record->av_mcu_uri.empty()) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] |SELVAR CONFERENCE| av mcu null\n", lid);
        return;
    }
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] |SELVAR CONFERENCE| av mcu %s\n", lid, record->av_mcu_uri.c_str());
    c2s_make_call_info options;
    sipua_init_c2s_make_call_info(&options);
    const std::string callee = "<" + record->av_mcu_uri + ">";
    if (callee.size() >= sizeof options.callee)
        return;
    memcpy(options.callee, callee.c_str(), callee.size() + 1);
    sipua_call_invite(ua, lid, mcu, &options);
    record->mcu_cid = mcu;
    if (record->origin_cid && !record->from_call) {
        cu_report_call_identity(ua, lid, record->origin_cid, SIP_CALL_REPLACED_BY_REMOTE, mcu, notify->from);
        sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] |SELVAR CONFERENCE| mcu call %d replace call %d\n", lid, mcu,
                record->origin_cid);
    } else if (record->from_call) {
        const int origin = record->origin_cid;
        const std::string originCallee = record->origin_callee;
        selvar_conference_add_user(ua, core, lid, mcu, originCallee.c_str());
        cu_report_call_identity(ua, lid, origin, SIP_CALL_SELVAR_CONF_CALL_REPLACED, mcu, notify->from);
    }
}

// ---------------------------------------------------------------- users, hang-up, leave

void selvar_conference_add_user(sipua_t* ua, eCore_t* core, int lid, int key, const char* user)
{
    sipua_line_t* line = lineOf(ua, lid);
    char to[1024];
    if (!line || !user || sipua_build_to_string(line, user, to, sizeof to, 0) != 0)
        return;
    if (strstr(to, "user=phone")) {
        selvar_conf_data_t* record = findRecord(ua, lid, key);
        if (!record)
            return;
        const std::string uuid = line->instance_id ? line->instance_id : "";
        const std::string body = selvar_add_user_body(*record, fromValue(line), randomNumber(), to, uuid);
        sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] |SELVAR CONFERENCE|adduser dial-out (%s) to conference\n", lid, to);
        sipua_message_call_send_request(core, "INFO", record->focus_cid, kCtrlType, body.c_str(), int(body.size()),
                                        nullptr, nullptr);
        return;
    }
    const int cid = ca_alloc_cid(nullptr);
    selvar_conf_data_t* record = findRecord(ua, lid, key);
    if (!record)
        return;
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] |SELVAR CONFERENCE|adduser dial-in (%s) to conference\n", lid, user);
    const int origin = record->origin_cid;
    call_info_t* leg = cu_alloc_call(ua, cid, lid, 0);
    if (!leg) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Alloc add user info error\n", lid);
        reportFail(ua, lid, origin, 0, 0, nullptr);
        return;
    }
    selvar_role(leg) = 4;
    selvar_partner_cid(leg) = record->from_call ? origin : 0;
    leg->role = CALL_ROLE_OUTGOING;
    char target[1024];
    const int rc = sipua_build_to_string(line, user, target, sizeof target, 1) == 0
                       ? sendBodyInvite(ua, core, line, leg, target, "application/conference-invite+xml",
                                        selvar_invite_body(record->focus_uri, record->conv_id))
                       : -1;
    if (rc != 0) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] dial in add user build init invite error\n", lid);
        cu_free_call(ua, leg);
        reportFail(ua, lid, origin, 1, rc, "Build Add User Invite Error");
    }
}

void sipua_a2s_selvar_conference_add_user(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    if (event->data)
        selvar_conference_add_user(ua, core, event->lid, event->cid, static_cast<const char*>(event->data));
}

void sipua_a2s_selvar_conference_delete_user(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    const int lid = event->lid;
    const char* user = static_cast<const char*>(event->data);
    selvar_conf_data_t* record = findRecord(ua, lid, event->cid);
    sipua_line_t* line = lineOf(ua, lid);
    if (!record || !line || !user)
        return;
    std::string entity = user;
    if (!strcasestr(user, "@anonymous.invalid")) {
        char to[1024];
        if (sipua_build_to_string(line, user, to, sizeof to, 0) != 0)
            return;
        entity = to;
    }
    const std::string body = selvar_delete_user_body(record->focus_uri, fromValue(line), randomNumber(), entity);
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] |SELVAR CONFERENCE|delete user (%s) from conference\n", lid, user);
    sipua_message_call_send_request(core, "INFO", record->focus_cid, kCtrlType, body.c_str(), int(body.size()),
                                    nullptr, nullptr);
}

void sipua_a2s_selvar_conference_hangup(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    const int lid = event->lid;
    selvar_conf_data_t* record = findRecord(ua, lid, event->cid);
    if (!record)
        return;
    const int mcu = record->mcu_cid;
    const int focus = record->focus_cid;
    const char* reason = static_cast<const char*>(event->data);
    if (mcu)
        sipua_call_terminate(ua, core, lid, mcu, reason);
    if (focus)
        sipua_call_terminate(ua, core, lid, focus, reason);
}

void sipua_leave_selvar_conference(sipua_t* ua, eCore_t* core, int lid, int cid, int)
{
    int position = -1;
    selvar_conf_data_t* record = findRecord(ua, lid, cid, &position);
    if (!record)
        return;
    if (cid == record->invite_cid && !record->focus_cid && !record->mcu_cid) {
        removeRecord(ua, lid, record);
        return;
    }
    if (cid != record->mcu_cid && cid != record->focus_cid)
        return;
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] |SELVAR CONFERENCE|leave conference unsub:%d end call:%d delete pos:%d\n",
            lid, record->roster_sid, record->focus_cid, position);
    eCore_subscribe_t* sub = nullptr;
    eCore_dialog_t* dialog = nullptr;
    if (record->roster_sid > 0 && _eCore_subscribe_dialog_find(core, record->roster_sid, &sub, &dialog) == 0 && sub)
        sipua_do_unsub(core, sub);
    if (record->focus_cid)
        sipua_report_api_msg(ua, lid, record->focus_cid, SIPUA_EVENT_A2S_HANGUP, nullptr, 0, 0);
    removeRecord(ua, lid, record);
}
