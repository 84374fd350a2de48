#pragma once
// A conference on a conference server: the call to the line's conference
// factory and the REFERs that bring our other calls into it, or take them
// out again (user agent's thread, instance lock held).
#include "cu_call_ctl.h"

// Conference request record (572 bytes).
struct cu_conf_request_t
{
    int32_t call_mask;
    int32_t appearance;
    int32_t count;
    int32_t cids[12];
    char uri[512];
};
static_assert(sizeof(cu_conf_request_t) == 572);

void sipua_a2s_call_conference(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_call_conf_ats_add_rm_user(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_call_conf_add_user(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
// Sends the conference call's pending REFERs (one, or all with the phone's
// `conf_send_all_refer`).
void cc_on_conf_answered(sipua_t* ua, eCore_t* core, int conf_type, call_info_t* call);
// The REFER bringing participant `participant_cid` into the conference; the
// core's send result, or -1 when a call or dialog is missing.
int conference_send_refer(sipua_t* ua, eCore_t* core, call_info_t* conference, int participant_cid, int conf_type);
// The URI of the first Contact with "isfocus", else of the first Contact
// (malloc'd), or null.
char* cc_copy_conf_id_str(osip_message_t* message);
// The answer hook of the conference REFERs.
int cc_conf_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
