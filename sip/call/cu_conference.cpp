// Conferences on a conference server: the INVITE to the line's conference
// factory, then one REFER per call to join (to the focus, or to the
// participant for kind 2), their outcomes, and later additions or removals.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <osipparser2/osip_port.h>

#include "cu_conference.h"
#include "cu_dialog_requests.h"
#include "cu_transfer.h"
#include "sip_log.h"
#include "sip_msg_ids.h"
#include "sip_phone_ctx.h"
#include "sipua_utils.h"

namespace
{
const line_cfg* lineCfg(sipua_t* ua, int lid)
{
    const sipua_line_t* line = sipua_line_get(ua, lid);
    return line ? line->cfg : nullptr;
}

// Adds Referred-By (the line's From) and "Event: refer".
void addReferHeaders(const sipua_line_t* line, osip_message_t* m)
{
    char from[512];
    if (sipua_build_default_from_string(line, from, sizeof from) == 0)
        osip_message_set_header(m, "Referred-By", from);
    osip_message_set_header(m, "Event", "refer");
}
} // namespace

char* cc_copy_conf_id_str(osip_message_t* message)
{
    if (!message)
        return nullptr;
    osip_contact_t* chosen = nullptr;
    for (int i = 0; i < osip_list_size(&message->contacts); ++i) {
        auto* c = static_cast<osip_contact_t*>(osip_list_get(&message->contacts, i));
        osip_generic_param_t* focus = nullptr;
        if (c && c->url && osip_contact_param_get_byname(c, const_cast<char*>("isfocus"), &focus) == 0 && focus) {
            chosen = c;
            break;
        }
    }
    if (!chosen && osip_message_get_contact(message, 0, &chosen) < 0)
        chosen = nullptr;
    if (!chosen || !chosen->url)
        return nullptr;
    char* text = nullptr;
    if (osip_uri_to_str(chosen->url, &text) != 0 || !text)
        return nullptr;
    char* out = strdup(text);
    osip_free(text);
    return out;
}

int conference_send_refer(sipua_t* ua, eCore_t* core, call_info_t* conference, int participant_cid, int conf_type)
{
    call_info_t* participant = cu_call_of(ua, participant_cid);
    if (!participant || !conference)
        return -1;
    participant->conf_call_cid = conference->cid;
    const sipua_line_t* line = sipua_line_get(ua, conference->lid);
    if (!line || !line->cfg)
        return -1;
    const char* focus = conference->conf_id_str ? conference->conf_id_str : "";
    core_message_t* refer = nullptr;
    int did = -1;
    if (conf_type == 2) {
        // The participant is asked to join the focus itself.
        did = cu_first_did(core, participant_cid);
        char referTo[1024];
        if (did <= 0 || sipua_build_default_to_string(line, focus, referTo, sizeof referTo) != 0)
            return -1;
        if (eCore_call_build_refer(core, did, referTo, &refer) != 0 || !refer) {
            core_message_free(refer);
            return -1;
        }
    } else {
        did = cu_first_did(core, conference->cid);
        char referTo[512];
        if (did <= 0 ||
            ct_build_refer_to_header(core, line, participant_cid, nullptr, referTo, sizeof referTo, conf_type, 1) != 0)
            return -1;
        if (eCore_call_build_refer(core, did, referTo, &refer) != 0 || !refer) {
            core_message_free(refer);
            return -1;
        }
        if (*focus && sipua_message_replace_req_uri(refer, focus) != 0) {
            core_message_free(refer);
            return -1;
        }
    }
    if (conf_type == 3)
        osip_message_set_header(refer->sip, "P-Preferred-Service", "urn:3gpp:mmtel.3pty.version1");
    addReferHeaders(line, refer->sip);
    refer->on_response = reinterpret_cast<void*>(&cc_conf_response_handle);
    osip_message_force_update(refer->sip);
    call_info_t* referring = conf_type == 2 ? participant : conference;
    ct_refer_subscription_open(referring, refer->sip);
    return eCore_call_send_request(core, did, refer);
}

void cc_on_conf_answered(sipua_t* ua, eCore_t* core, int conf_type, call_info_t* call)
{
    if (!call)
        return;
    const int cid = call->cid;
    const bool all = sipua_get_phone_cfg()->conf_send_all_refer != 0;
    const int count = call->conf_cid_cnt < 13 ? call->conf_cid_cnt : 13;
    for (int i = 0; i < count; ++i) {
        if (!(call = cu_call_of(ua, cid)))
            return;
        const int participant = call->conf_cid[i];
        if (participant == 0)
            continue;
        if (conference_send_refer(ua, core, call, participant, conf_type) != 0)
            continue;
        if ((call = cu_call_of(ua, cid)))
            call->conf_cid[i] = 0;
        if (!all)
            return;
    }
}

void cu_conference_refer_answered(sipua_t* ua, eCore_t* core, call_info_t* call)
{
    call_info_t* conference = call->conf_call_cid ? cu_call_of(ua, call->conf_call_cid) : call;
    if (!conference)
        return;
    const line_cfg* cfg = lineCfg(ua, conference->lid);
    cc_on_conf_answered(ua, core, cfg ? cfg->conf_type : 0, conference);
}

int cc_conf_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call)
        return -1;
    call_info_t* conference = nullptr;
    if (call->conf_call_cid)
        conference = cu_call_of(ua, call->conf_call_cid);
    else if (call->flags & call_flag::is_conference)
        conference = call;
    if (!conference)
        return -1;
    const osip_message_t* response = event->response ? event->response->sip : nullptr;
    const int code = response ? response->status_code : 408;
    if (code >= 200 && code < 300) {
        cu_conference_refer_answered(ua, core, call);
        return 0;
    }
    // A refused or unanswered REFER ends the conference call.
    const int ended = call->conf_call_cid ? call->conf_call_cid : call->cid;
    const int lid = conference->lid;
    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] Conf: recv %d, terminated call %d\n", lid, code, ended);
    eCore_call_terminate(core, ended, cu_first_did(core, ended));
    if (call_info_t* c = cu_call_of(ua, ended)) {
        c->call_state = CALL_STATE_ENDED;
        call_status_update(ua, core, c, CALL_STATUS_ENDED, 0);
    }
    cu_report_reason(ua, lid, ended, SIP_CALL_RELEASED, code,
                     sipua_message_get_reason(const_cast<osip_message_t*>(response), code));
    return 0;
}

void sipua_a2s_call_conference(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    if (!event->data)
        return;
    cu_conf_request_t request;
    memcpy(&request, event->data, sizeof request);
    request.uri[sizeof request.uri - 1] = 0;
    const int lid = event->lid;
    const int cid = event->cid;
    call_info_t* call = cu_alloc_call(ua, cid, lid, request.call_mask & 1);
    if (!call) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Alloc call failed!\n", lid);
        return;
    }
    call->call_opt.call_mask = request.call_mask;
    call->call_opt.sca_index = request.appearance;
    call->role = CALL_ROLE_OUTGOING;
    const line_cfg* cfg = lineCfg(ua, lid);
    const char* uri = request.uri[0] ? request.uri : cfg ? cfg->conf_uri : "";
    core_message_t* invite = nullptr;
    if (ca_build_invite(ua, core, call, uri, &invite) != 0)
        return;  // the record is freed and the failure reported
    call->flags |= call_flag::is_conference;
    osip_message_set_header(invite->sip, "Supported", "replaces");
    const int count = request.count < 0 ? 0 : request.count > 12 ? 12 : request.count;
    call->conf_cid_cnt = count;
    for (int i = 0; i < count; ++i)
        call->conf_cid[i] = request.cids[i];
    if (ca_send_invite(core, cid, call, invite) < 0) {
        cu_free_call(ua, call);
        cu_report_reason(ua, lid, cid, SIP_CALL_FAIL, -1, "Send Invite Error");
        return;
    }
    call_status_update(ua, core, call, CALL_STATUS_DIALING, 0);
}

void sipua_a2s_call_conf_ats_add_rm_user(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    call_info_t* conference = cu_call_of(ua, event->cid);
    const sipua_line_t* line = conference ? sipua_line_get(ua, conference->lid) : nullptr;
    if (!event->data || !conference || !line || !line->cfg)
        return;
    struct
    {
        int32_t add;
        char user[512];
    } request;
    memcpy(&request, event->data, sizeof request);
    request.user[sizeof request.user - 1] = 0;
    char* end = nullptr;
    const long participant = strtol(request.user, &end, 10);
    if (end == request.user || *end != 0 || participant <= 0 || participant > INT32_MAX)
        return;
    char referTo[512];
    const int did = cu_first_did(core, conference->cid);
    if (did <= 0 || ct_build_refer_to_header(core, line, int(participant), nullptr, referTo, sizeof referTo,
                                             line->cfg->conf_type, request.add) != 0)
        return;
    core_message_t* refer = nullptr;
    if (eCore_call_build_refer(core, did, referTo, &refer) != 0 || !refer) {
        core_message_free(refer);
        return;
    }
    if (conference->conf_id_str && *conference->conf_id_str &&
        sipua_message_replace_req_uri(refer, conference->conf_id_str) != 0) {
        core_message_free(refer);
        return;
    }
    addReferHeaders(line, refer->sip);
    osip_message_force_update(refer->sip);
    ct_refer_subscription_open(conference, refer->sip);
    eCore_call_send_request(core, did, refer);
}

void sipua_a2s_call_conf_add_user(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call || !event->data || !(call->flags & call_flag::is_conference))
        return;
    int participant = 0;
    memcpy(&participant, event->data, sizeof participant);
    const line_cfg* cfg = lineCfg(ua, call->lid);
    conference_send_refer(ua, core, call, participant, cfg ? cfg->conf_type : 0);
}
