// What the call layer tells the core: establishment with the codec list and
// the channel set, the call status that drives statistics, information
// updates and the remote party's identity.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <osipparser2/osip_port.h>

#include "cu_call_ctl.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sipua_bla.h"
#include "sipua_callerid.h"
#include "sipua_insub.h"
#include "sipua_utils.h"

void cu_report_reason(sipua_t* ua, int lid, int cid, unsigned message, int code, const char* text)
{
    sip_reason_info reason;
    sip_reason_info_fill(&reason, 0, code, text);
    sipua_report(ua, lid, cid, message, &reason, int(sizeof reason));
}

void cu_report_call_identity(sipua_t* ua, int lid, int lparam, unsigned message, int cid, const osip_from_t* who)
{
    struct
    {
        int32_t cid;
        sip_call_display_t who;
    } report{};
    static_assert(sizeof report == 388);
    report.cid = cid;
    cu_build_ua_call_display(who, &report.who);
    sipua_report(ua, lid, lparam, message, &report, int(sizeof report));
}

// ---------------------------------------------------------------- establishment

void process_establish(sipua_t* ua, eCore_t* core, call_info_t* call, int answered_side)
{
    const int cid = call->cid;
    const int lid = call->lid;
    const sipua_line_t* line = sipua_line_get(ua, lid);
    if (call->neg.neg_state == NEG_STATE_DONE) {
        call_neg_t& neg = call->neg;
        auto* codecs = static_cast<sip_media_codec_array_t*>(calloc(1, sizeof(sip_media_codec_array_t)));
        auto* channels = static_cast<sip_channels_t*>(calloc(1, sizeof(sip_channels_t)));
        if (codecs && channels) {
            const phone_cfg* phone = sipua_get_phone_cfg();
            cu_build_media_codec_array_t(&neg, codecs);
            cu_build_internal_channels_t(&neg, channels, phone);
            if (call->flags & call_flag::savp)
                channels->call_flag |= 0x200;
            if (neg.flag(neg_bit::remote_ice_known))
                channels->call_flag |= 0x400;
            if (call->flags & call_flag::is_conference)
                channels->call_flag |= 0x1000;
            const bool bfcp = ((neg.flags >> neg_bit::bfcp_transport) & 3u) != 0;
            const bool everyTime = line && line->cfg && line->cfg->media_report_every_time;
            if (!bfcp || channels->count == 3 || everyTime) {
                sipua_report(ua, lid, cid, SIP_CALL_CODEC_LIST, codecs, int(sizeof *codecs));
                if (bfcp)
                    channels->call_flag |= 0x100;
                if (call->call_status < CALL_STATUS_REINVITE_SENT)
                    channels->hold_state = 0;
                const int hold = channels->hold_state;
                // The core may call back into the stack while it takes the
                // call up: the instance lock is free meanwhile.
                eCore_unlock(core);
                sipua_report(ua, lid, cid, SIP_CALL_ESTABLISH, channels, int(sizeof *channels));
                eCore_lock(core);
                call = cu_call_of(ua, cid);
                if (call) {
                    if (call->call_status == CALL_STATUS_ESTABLISHED && hold == 0)
                        call_status_update(ua, core, call,
                                           answered_side ? CALL_STATUS_REESTABLISHED_ANSWERER : CALL_STATUS_REESTABLISHED_CALLER, 1);
                    else
                        call_status_update(ua, core, call, CALL_STATUS_ESTABLISHED + hold, 0);
                }
            }
        }
        free(codecs);
        free(channels);
        if (!call)
            return;
        if (!(call->neg.nat && call->neg.nat->common_data.ctx_type == 2))
            process_bfcp_reinvite(ua, core, call);
    }
    if (call->replaced_cid) {
        call_info_t* replaced = cu_call_of(ua, call->replaced_cid);
        if (replaced && replaced->call_status < CALL_STATUS_ENDED) {
            eCore_call_terminate(core, replaced->cid, cu_first_did(core, replaced->cid));
            call_status_update(ua, core, replaced, CALL_STATUS_ENDED, 0);
            replaced->call_state = CALL_STATE_ENDED;
        }
        call->replaced_cid = 0;
    }
    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] Call establish! cid %d, neg state %d\n", lid, cid,
            call->neg.neg_state);
    call->call_state = CALL_STATE_ESTABLISHED;
    cu_report_ice_result_on_establish(ua, call);
}

void call_status_update(sipua_t* ua, eCore_t* core, call_info_t* call, int status, int keep_stored)
{
    if (!call || status == call->call_status)
        return;
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] call status update [%d]==>[%d]\n", call->lid, call->call_status,
            status);
    const int old = call->call_status;
    if (!keep_stored)
        call->call_status = status;
    if (call->lid >= 0 && call->lid < 17) {
        sip_phone_call_counter_t& st = sip_phone_st_info_get()->call[call->lid];
        if (status == CALL_STATUS_ESTABLISHED && old < CALL_STATUS_ANSWERING)
            ++st.succ;
        if (status == CALL_STATUS_ENDED && old < CALL_STATUS_ANSWERING)
            ++st.fail;
    }
    sipua_line_t* line = sipua_line_get(ua, call->lid);
    if (!line || !core || line->server_type == 1)
        return;
    // The bridged line's watchers see the call on its appearance.
    const int did = cu_first_did(core, call->cid);
    const int index = call->call_opt.bla_index;
    if (sipua_draft_bla_is_enable(line) && did > 0 && index >= 0) {
        if (status == CALL_STATUS_PROVISIONAL_SENT)
            sipua_draft_bla_ui_status_update(ua, core, call->lid, index, SIPUA_BLA_PROCEEDING);
        const int appearance = status == CALL_STATUS_RINGBACK      ? SIPUA_BLA_STATUS_RINGBACK
                               : status == CALL_STATUS_ESTABLISHED ? SIPUA_BLA_STATUS_ACTIVE
                               : status == CALL_STATUS_LOCAL_HOLD  ? SIPUA_BLA_STATUS_HELD
                               : status == CALL_STATUS_ENDED       ? SIPUA_BLA_STATUS_RELEASED
                                                                   : SIPUA_BLA_STATUS_NONE;
        if (appearance != SIPUA_BLA_STATUS_NONE &&
            sipua_draft_bla_set_appearance_status(&line->bla_list, index, appearance) == 0) {
            sipua_draft_bla_dialog_send_notify(ua, core, index, 0, did, line, 2, 1);
            if (status == CALL_STATUS_ENDED)
                sipua_draft_bla_set_appearance_status(&line->bla_list, index, SIPUA_BLA_STATUS_NONE);
        }
    }
    // The line's dialog watchers see a call enter or leave hold.
    sipua_in_blf_call_status_update(core, line, old, status);
}

// ---------------------------------------------------------------- information updates

namespace
{
void sendText(sipua_t* ua, eCore_t* core, int lid, int cid, int type, const char* text)
{
    if (text && *text)
        sipua_utils_send_call_infomation_to_ui(ua, core, lid, cid, type, text, int(strlen(text) + 1));
}

bool contentIs(osip_message_t* m, const char* type, const char* subtype)
{
    const osip_content_type_t* ct = m ? osip_message_get_content_type(m) : nullptr;
    return ct && ct->type && ct->subtype && strcasecmp(ct->type, type) == 0 && strcasecmp(ct->subtype, subtype) == 0;
}

const line_cfg* cfgOf(sipua_t* ua, int lid)
{
    const sipua_line_t* line = sipua_line_get(ua, lid);
    return line ? line->cfg : nullptr;
}
} // namespace

int sipua_utils_send_call_id_to_ui(sipua_t* ua, eCore_t* core, int lid, int cid, osip_message_t* message)
{
    const line_cfg* cfg = cfgOf(ua, lid);
    if (!cfg || !cfg->update_sip_call_id || !message || !message->call_id)
        return 0;
    char* text = nullptr;
    if (osip_call_id_to_str(message->call_id, &text) == 0 && text && *text)
        sendText(ua, core, lid, cid, 5, text);
    osip_free(text);
    return 0;
}

int sipua_message_parse_remote_caller_image(const sipua_line_t* line, osip_message_t* message, char* buffer,
                                            size_t size)
{
    if (!line || !line->cfg || !line->cfg->enable_picture || !message || !buffer || size == 0)
        return 0;
    std::string candidate;
    if (const char* v = ca_find_header(message, "Caller-Image", nullptr))
        candidate = v;
    for (int i = 0; i < osip_list_size(&message->call_infos); ++i) {
        auto* info = static_cast<osip_call_info_t*>(osip_list_get(&message->call_infos, i));
        osip_generic_param_t* purpose = nullptr;
        if (info && info->element &&
            osip_generic_param_get_byname(&info->gen_params, const_cast<char*>("purpose"), &purpose) == 0 &&
            purpose && purpose->gvalue && strcasecmp(purpose->gvalue, "icon") == 0) {
            candidate = info->element;
            break;
        }
    }
    if (candidate.empty())
        return 0;
    if (candidate.size() >= 2 && candidate.front() == '<' && candidate.back() == '>')
        candidate = candidate.substr(1, candidate.size() - 2);
    snprintf(buffer, size, "%s", candidate.c_str());
    return 0;
}

void cc_update_aoc_info(sipua_t* ua, eCore_t* core, int lid, int cid, osip_message_t* message)
{
    if (!contentIs(message, "application", "vnd.etsi.aoc+xml"))
        return;
    osip_body_t* body = nullptr;
    if (osip_message_get_body(message, 0, &body) >= 0 && body && body->body && body->length > 0)
        sendText(ua, core, lid, cid, 7, std::string(body->body, body->length).c_str());
}

namespace
{
void reportPicture(sipua_t* ua, eCore_t* core, int lid, int cid, osip_message_t* m)
{
    char picture[512] = {};
    sipua_message_parse_remote_caller_image(sipua_line_get(ua, lid), m, picture, sizeof picture);
    sendText(ua, core, lid, cid, 3, picture);
}
} // namespace

void update_remote_by_request(sipua_t* ua, eCore_t* core, int lid, int cid, osip_message_t* request, int event_type,
                              int)
{
    if (!request)
        return;
    const sipua_line_t* line = sipua_line_get(ua, lid);
    const line_cfg* cfg = line ? line->cfg : nullptr;
    if (event_type == ECORE_CALL_INVITE) {
        osip_uri_param_t* skill = nullptr;
        if (request->req_uri && osip_uri_uparam_get_byname(request->req_uri, const_cast<char*>("skillname"), &skill) == 0 &&
            skill && skill->gvalue)
            sendText(ua, core, lid, cid, 1, skill->gvalue);
        sendText(ua, core, lid, cid, 7, ca_find_header(request, "PHONE_DISPLAY_TEXT", nullptr));
        if (contentIs(request, "application", "x-broadworks-call-center+xml")) {
            osip_body_t* body = nullptr;
            for (int i = 0; osip_message_get_body(request, i, &body) >= 0 && body; ++i)
                if (body->body && body->length)
                    sendText(ua, core, lid, cid, 2, std::string(body->body, body->length).c_str());
        }
        sipua_utils_send_call_id_to_ui(ua, core, lid, cid, request);
        return;
    }
    if (!cfg || !cfg->allow_caller_refresh_remote_id || !request->sip_method)
        return;
    sipua_user_info_t who{};
    int position = 0;
    sipua_message_get_caller_id(request, &who, line, &position);
    const char* method = request->sip_method;
    const bool show = strcasecmp(method, "INVITE") == 0 || strcasecmp(method, "UPDATE") == 0 ||
                      (strcasecmp(method, "ACK") == 0 &&
                       (cfg->update_ack_display == 1 || sipua_get_phone_cfg()->platform == 38));
    if (show)
        sipua_report(ua, lid, cid, SIP_CALL_UPDATE_INFO, &who, int(sizeof who));
    reportPicture(ua, core, lid, cid, request);
}

void update_remote_by_respone(sipua_t* ua, eCore_t* core, int lid, int cid, osip_message_t* response, int)
{
    if (!response)
        return;
    const sipua_line_t* line = sipua_line_get(ua, lid);
    sipua_user_info_t who{};
    int position = 0;
    if (sipua_message_get_callee_id(response, &who, line, &position) == 0) {
        sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] SIP_CALL_UPDATE_INFO: [%s][%s][%s]\n", lid, who.display_name,
                who.user_name, who.server_name);
        sipua_report(ua, lid, cid, SIP_CALL_UPDATE_INFO, &who, int(sizeof who));
    }
    if (const char* reason = ca_find_header(response, "Reason", nullptr)) {
        char* cause = sipua_get_param_by_name_from_header_value(reason, "cause");
        char* text = sipua_get_param_by_name_from_header_value(reason, "text");
        if (cause && atoi(cause) == 17 && text && *text) {
            char* bare = sipua_wipe_char_head_and_tail(text, '"', '"');
            sendText(ua, core, lid, cid, 4, bare ? bare : text);
            free(bare);
        }
        free(cause);
        free(text);
    }
    reportPicture(ua, core, lid, cid, response);
}
