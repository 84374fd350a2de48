#pragma once
// Call transfer by REFER in its three roles: the transferor sends the REFER
// (blind, or attended with Replaces naming another call of ours) and follows
// the transferee's progress NOTIFYs; the transferee accepts a REFER, places
// the new call and reports its progress back; the transfer target accepts an
// INVITE whose Replaces names one of its calls and ends that call. All of it
// runs on the user agent's thread with the instance lock held.
#include "cu_call_ctl.h"

// The Refer-To value for `target` (text) or, with `target_cid` above 0, for
// that call's remote party with Replaces naming its dialog. `conf_type` not 0
// builds a conference participant's address (method INVITE when `add`, BYE
// otherwise). 0; -2 when the call or its dialog is unknown, the address has
// no URI, or the value (or its Replaces) does not fit `out_len`; -4 when
// memory fails.
int ct_build_refer_to_header(eCore_t* core, const sipua_line_t* line, int target_cid, const char* target, char* out,
                             size_t out_len, int conf_type, int add);
// Sends the REFER for call `cid`; 0, -2 (call or dialog unknown), -4 (REFER
// not built) or the builder's error. `mode` is not used.
int ct_transfer(sipua_t* ua, eCore_t* core, const sipua_line_t* line, int cid, int target_cid, int mode,
                const char* target);
// The answer hook of our REFER: a final failure (no response counts as 408).
int ct_refer_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// Our REFER's implicit subscription (RFC 3515): a REFER sent in the call's
// dialog opens it; its failure, a NOTIFY that terminates it or the call's
// end closes it. Only a NOTIFY for a live one is heard.
void ct_refer_subscription_open(call_info_t* call, const osip_message_t* refer);
// Closes the subscription of the REFER with that CSeq number (every one of
// the call's for 0).
void ct_refer_subscription_close(call_info_t* call, int cseq);
// The CSeq number of the live REFER a NOTIFY with Event "refer" belongs to:
// the one its "id" names, or without an id the oldest live one; 0 for none.
int ct_refer_subscription_of(const call_info_t* call, osip_message_t* notify);
// A NOTIFY with Event "refer" in call `cid`'s dialog; 0, or -1 when ignored.
int ct_handle_refer_event(sipua_t* ua, eCore_t* core, osip_message_t* notify, int lid, int cid, int did);
// The status of a sipfrag body: the number after its first word, or -1.
int ct_sipfrag_status(const char* body, size_t length);
// A REFER inside a call (accepted, the new call placed) or outside any call
// (only from a server of the phone; the core is asked to call the target).
int ct_call_on_refer(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// The call a REFER in a call's dialog asks for is not placed at once: it is
// reported to the core as SIP_CALL_TRANSFERED_BY_REMOTE (on the transferred
// call, with the new call's id and the target) and waits for the user's
// decision, for at most CT_REFER_DECISION_MS.
int ct_refer_handle_send_invite(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// The user's decision on such a call: the core accepts it by answering the
// new call and declines it by rejecting or hanging it up. Accepted, the
// INVITE leaves (after ICE gathering or the STUN query on such lines);
// declined, the transferor gets a final NOTIFY with "603 Declined". True
// when `cid` was waiting for the decision, false for any other call.
bool ct_referred_call_decision(sipua_t* ua, eCore_t* core, int cid, bool accept);
// How long the decision may take: the transaction layer keeps the REFER
// 180 s, and the subscription our first NOTIFY announces lasts as long.
// Without a decision by then the transferor hears "480 Temporarily not
// available" and the core SIP_CALL_RELEASED for the new call.
constexpr int CT_REFER_DECISION_MS = 180000;
// Sends the INVITE of a call placed because of a REFER; 0 or -1.
int ct_handle_refer(sipua_t* ua, eCore_t* core, call_info_t* call);
// An incoming INVITE with Replaces: the replaced call's id, -1 when it is
// refused (answered here), or the negative result of the dialog search.
int ct_handle_replace(sipua_t* ua, eCore_t* core, eCore_event_t* event, const char* replaces);
// Whether a replacing INVITE waits for its ICE candidates before it is
// answered: its offer has ICE and the line uses ICE.
bool ct_replace_waits_for_ice(sipua_t* ua, const call_info_t* call);
// The call that `call` replaces ends, and the code the replacing INVITE
// gets: 200 when the replaced call was established, else `provisional`
// (180 when 0). -1 when the replaced call had ended already: the INVITE
// (transaction `tid`) is answered 603 here and `call` ends.
int ct_end_replaced_call(sipua_t* ua, eCore_t* core, call_info_t* call, int tid, int provisional);
// Answers a replacing INVITE with `code`: P-Preferred-Identity, for 200 the
// answer SDP (and the call established at once with
// sip.call_established_without_ack.enable), the account's Supported tokens.
void ct_answer_replacing(sipua_t* ua, eCore_t* core, call_info_t* call, int tid, int code, const cu_sdp_t* sdp);
int ct_handle_refered_by(sipua_t* ua, eCore_t* core, eCore_event_t* event, const char* referred_by);
// The NOTIFY to the transferor in dialog `did` (kind 2 active, 3 terminated);
// *notify stays null when it cannot be built.
void ct_build_transfer_notify(eCore_t* core, int did, int kind, const core_message_t* response,
                              core_message_t** notify);
// The final NOTIFY of a call placed because of a REFER (once).
void ct_send_notify_to_transferor(eCore_t* core, const core_message_t* response, call_info_t* call);
// The first provisional answer of a call placed because of a REFER: "100
// Trying" to the transferor, once.
void ct_notify_transferor_trying(eCore_t* core, call_info_t* call);
// The answer of a call placed because of a REFER: success to the
// transferor, and the transferred call ended when the line asks for it.
void ct_transferee_call_answered(sipua_t* ua, eCore_t* core, call_info_t* call, const core_message_t* response);
// Its failure (response null: no answer at all) to the transferor.
void ct_transferee_call_failed(eCore_t* core, call_info_t* call, const core_message_t* response);
// Whether an INVITE with Replaces comes from the replaced dialog's peer: its
// From, or its Referred-By, names that dialog's remote party.
bool ct_replacer_is_dialog_peer(const osip_dialog_t* dialog, osip_message_t* invite);

// The core's transfer command (520 bytes: int mode, int target call id,
// char target[512]).
void sipua_a2s_request_transfer(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
// A call placed because of a REFER continues here after its STUN query.
void sipua_internal_call_refer(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
