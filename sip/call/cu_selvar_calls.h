#pragma once
// The cloud conference service over SIP: creating a conference (SERVICE),
// invitations (INVITE with a conference-invite body, only from the line's
// server), joining the focus, following the roster subscription and calling
// the audio/video MCU, adding and removing users (INFO in the focus dialog),
// hanging up and leaving. User agent's thread, instance lock held.
#include "cu_call_ctl.h"
#include "cu_selvar_conf.h"

// The cloud role of a call (0 none, 2 invitation, 4 add-user leg, 5 focus
// leg) and the partner an add-user leg stands in for.
inline int& selvar_role(call_info_t* call) { return call->conf_role; }
inline int& selvar_partner_cid(call_info_t* call) { return call->conf_word; }
// A call's answered hook (called instead of the 2xx handling) and ACK hook.
using cu_answered_hook_t = void (*)(sipua_t* ua, eCore_t* core, eCore_event_t* event);
using cu_ack_hook_t = void (*)(sipua_t* ua, eCore_t* core, int lid, int cid);
inline cu_answered_hook_t cu_answered_hook(const call_info_t* call)
{
    return reinterpret_cast<cu_answered_hook_t>(call->hooks[0]);
}
inline cu_ack_hook_t cu_ack_hook(const call_info_t* call) { return reinterpret_cast<cu_ack_hook_t>(call->hooks[1]); }

// The line's cloud conference list (kept in the agent's call table).
selvar_conf_list_t* cu_selvar_list(sipua_t* ua, int lid);

void sipua_a2s_selvar_create_conference(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_selvar_conference_add_user(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_selvar_conference_delete_user(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_selvar_conference_hangup(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
int create_selvar_conference_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// An INVITE carrying a conference invitation; every refusal is answered.
void sipua_process_selvar_conference_invitation(sipua_t* ua, eCore_t* core, eCore_event_t* event,
                                                call_info_t* call);
void selvar_join_conference(sipua_t* ua, eCore_t* core, int lid, int cid);
void selvar_conference_add_user(sipua_t* ua, eCore_t* core, int lid, int key, const char* user);
void subscribe_selvar_conference_roster(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void selvar_process_roster_response(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void selvar_process_roster_notification(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_leave_selvar_conference(sipua_t* ua, eCore_t* core, int lid, int cid, int flag);
