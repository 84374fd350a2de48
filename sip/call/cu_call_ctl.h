#pragma once
// Call control: placing a call, its progress and answer, incoming calls, the
// reports to the core and every way a call ends. The handlers run on the
// user agent's thread with the instance lock held; the call layer installs
// them into the agent with cu_install_call_layer().
#include "cu_call.h"
#include "eCore_call.h"
#include "eCore_event.h"
#include "sipua_api_event.h"
#include "sipua_call_layer.h"
#include "sipua_message.h"

// Bits of call_info_t::flags.
namespace call_flag
{
enum : unsigned
{
    moh_hold = 1u << 0,
    is_moh_call = 1u << 1,
    is_conference = 1u << 2,
    uacsta = 1u << 3,
    savp = 1u << 4,
    cancelled = 1u << 5,
};
} // namespace call_flag

// Events the call layer posts to its own agent.
enum
{
    SIPUA_EVENT_A2S_INVITE = 1,
    SIPUA_EVENT_A2S_RESPONSE = 2,
    SIPUA_EVENT_A2S_REJECT = 3,
    SIPUA_EVENT_A2S_ACCEPT = 4,
    SIPUA_EVENT_A2S_HANGUP = 5,
    SIPUA_EVENT_A2S_REINVITE = 6,
    SIPUA_EVENT_A2S_FORWARD = 7,
    SIPUA_EVENT_A2S_SCA_HOLD = 0xe,
    SIPUA_EVENT_A2S_DRAFT_BLA_HOLD = 0x24,
    SIPUA_EVENT_A2S_DRAFT_BLA_RESUME = 0x25,
    SIPUA_EVENT_A2S_LIFETIME_REINVITE = 0x33,
    SIPUA_EVENT_A2S_TRANSFERED = 8,
    SIPUA_EVENT_A2S_CONFERENCE = 11,
    SIPUA_EVENT_A2S_CONF_ATS_ADD_RM_USER = 12,
    SIPUA_EVENT_A2S_CONF_ADD_USER = 13,
    SIPUA_EVENT_A2S_SELVAR_CONF = 47,
    SIPUA_EVENT_A2S_SELVAR_CONF_ADD_USER = 48,
    SIPUA_EVENT_A2S_SELVAR_CONF_DELETE_USER = 49,
    SIPUA_EVENT_A2S_SELVAR_CONF_HANGUP = 50,
    SIPUA_EVT_INTERNAL_INVITE = 0x10000000,
    SIPUA_EVT_INTERNAL_IN_PROGRESS = 0x10000001,
    SIPUA_EVT_INTERNAL_REFER = 0x10000002,
};

// Bits of the value a re-INVITE is asked for with (call_send_reinvite).
constexpr int CU_REINVITE_KEY_REFRESH = 0x1000000;  // new SDES keys, hold state kept
constexpr int CU_REINVITE_SKIP_ICE = 0x10000000;    // sent even while ICE checks run

// Installs the call layer into the user agent: agents created afterwards
// keep their calls here and run the handlers below.
void cu_install_call_layer();
const sipua_call_layer_t* cu_call_layer();
// The agent's call table (null for an agent without the call layer).
cu_ua_t* cu_ua_of(sipua_t* ua);
// The call of the agent with this id, or null.
call_info_t* cu_call_of(sipua_t* ua, int cid);
// Allocates and frees call records under the agent's `calls_lock`.
call_info_t* cu_alloc_call(sipua_t* ua, int cid, int lid, int video);
void cu_free_call(sipua_t* ua, call_info_t* call);
// The SDP body of a message, parsed (owned by the caller), or null.
cu_sdp_t* cu_message_sdp(osip_message_t* message);
// Whether the message carries a body that is not SDP.
bool cu_message_has_other_body(osip_message_t* message);
// Whether the text is an IPv4 address outside the private, loopback and
// link-local ranges.
bool cu_is_public_address(const char* host);
// Answers request `tid` of a call with a bare `code`; 0 or -1.
int cu_answer_in_call(eCore_t* core, int tid, int code);
// The first dialog id of the core's call, or -1.
int cu_first_did(eCore_t* core, int cid);

// ---- queries from other threads: out[0] 0, out[1] 0 not held, 1 held here,
// 2 held by the peer; 0, or -2 for a bad agent, line or output
int sipua_get_call_information(sipua_handle ua, int lid, int cid, int out[2]);

// ---- placing a call
void sipua_a2s_call_invite(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_internal_call_invite(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
// Starts gathering for a call this side places; 0 when the call waits for
// it, -1 when it goes on without ICE (what was made is destroyed).
int cu_start_outgoing_ice(sipua_t* ua, call_info_t* call);
int ca_build_invite(sipua_t* ua, eCore_t* core, call_info_t* call, const char* callee, core_message_t** out);
int ca_send_invite(eCore_t* core, int cid, call_info_t* call, core_message_t* invite);
// Call ids of the calls the stack places by itself: 40001 to 80000, wrapping.
int ca_alloc_cid(void* core_call);
void ca_reset_cid_for_tests(int value);
void ca_add_session_timer(osip_message_t* message, const line_cfg* line);
void add_anonymous_header(osip_message_t* message);
void ca_message_set_identity_header(osip_message_t* message, const sipua_line_t* line, int which);
void ca_message_set_pani_header(osip_message_t* message);
// The first value of the headers named `name` (containing `token` when given), or null.
const char* ca_find_header(osip_message_t* message, const char* name, const char* token);
void ca_100rel_send_prack(eCore_t* core, int tid, osip_message_t* response);
// The next configured emergency server of the call's list (1 to 3), or 0.
int sipua_emergency_get_server_index(call_info_t* call);
// "1,2,3" unless the list is digits 1 to 3 separated by commas.
void cu_check_emergency_server_list(char* list, size_t size);
// Adds the "Name: value" lines of `text`, each closed by CR LF.
void cu_add_extra_headers(osip_message_t* message, const char* text);

// ---- the STUN step of calls on STUN lines
// How long a call waits for the STUN answer before it goes on without.
constexpr int kStunWaitMs = 4000;
// Starts the query of the call's media ports; 0, or -1 when the phone has no
// STUN server (the call goes on at once).
int cc_async_stun_request(sipua_t* ua, call_info_t* call);
// The STUN client's report (its thread): posted to the agent by call id.
void stun_cb(void* user, int count, const sip_stun_result_entry* results, int status, int op);
// Takes a posted STUN result into the call waiting for it. False when the
// event carries none; true otherwise, with *call null when no call waits
// for this query any more.
bool cu_take_stun_result(sipua_t* ua, sipua_api_event_t* event, call_info_t** call);
// The call an internal event after the STUN step continues: the call when it
// still waits to go out (state 0), else null (a call hung up meanwhile is
// freed here).
call_info_t* cu_call_after_stun(sipua_t* ua, sipua_api_event_t* event);
// Reports `message` with lparam `lparam` and the 388-byte record {call id,
// identity of `who`}.
void cu_report_call_identity(sipua_t* ua, int lid, int lparam, unsigned message, int cid, const osip_from_t* who);

// ---- ICE results and the BFCP content re-INVITE
// SIPUA_EVT_INTERNAL_ICE_CALLBACK: an instance of the call gathered or
// finished its checks (a ci_complete_t).
void sipua_internal_ice_callback(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_internal_call_ice_neg_comp(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_internal_call_ice_error(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
// The answer of a placed ICE call: the checks start on the media the answer
// kept, or ICE ends when the peer answered without it.
void cu_ice_on_answer(call_neg_t* neg);
// At establishment: a placed ICE call whose checks completed announces the
// selected pairs by re-INVITE, once.
void cu_report_ice_result_on_establish(sipua_t* ua, call_info_t* call);
// 1 when a re-INVITE was posted, else 0.
int process_bfcp_reinvite(sipua_t* ua, eCore_t* core, call_info_t* call);
// The client side's timer: posts the content re-INVITE unless destroyed.
int bfcp_client_reinvite(sipua_t* ua, eCore_t* core, int timer, int reason, void* data, int lid, int cid);

// ---- the core's media commands (they change the local SDP)
void sipua_a2s_call_set_audio_param(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_call_set_h264_param(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_call_set_ext_h264_param(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_call_set_bandwidth(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_call_set_video_media(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_call_set_bfcp_media(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_call_bfcp_control(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_call_park(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void cu_install_media_rows(sipua_call_layer_t* layer);

// ---- re-INVITE, hold and the session timer
// Sends a re-INVITE in the call's first dialog: `value` is the hold kind (0
// resume), with CU_REINVITE_KEY_REFRESH / CU_REINVITE_SKIP_ICE. 0 when sent.
int call_send_reinvite(sipua_t* ua, eCore_t* core, sipua_api_event_t* event, int value);
// New SDES keys in every medium's first "crypto" line: the tag goes up by
// one, the suite and the lifetime/MKI part stay. false when the random
// source fails.
bool cu_refresh_sdes_keys(cu_sdp_t* sdp);
void sipua_a2s_call_reinvite(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_sca_hold(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_draft_bla_hold(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_draft_bla_resume(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_lifetime_reinvite(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
int sipua_e2s_call_reinvite(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// The held-back 200 OK of a re-INVITE (line timer): sent when fired, freed otherwise.
int sipua_reinvite_response_send(sipua_t* ua, eCore_t* core, int timer, int reason, void* data, int lid, int tid,
                                 core_message_t* answer);
void sipua_e2s_call_session_timer_update(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// The answer to the session-refresh UPDATE (the in-dialog answer handler calls it).
void sipua_session_timer_update_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_call_session_timer_hangup(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// The 2xx of a held call on a line with a music server, and of the music
// leg itself: true when handled here (the answered handler stops).
bool cu_moh_on_answered(sipua_t* ua, eCore_t* core, eCore_event_t* event, call_info_t* call);
// Fills the layer's rows of the re-INVITE and session-timer handlers.
void cu_install_reinvite_rows(sipua_call_layer_t* layer);

// ---- reports to the core
void process_establish(sipua_t* ua, eCore_t* core, call_info_t* call, int answered_side);
void call_status_update(sipua_t* ua, eCore_t* core, call_info_t* call, int status, int keep_stored);
int sipua_utils_send_call_id_to_ui(sipua_t* ua, eCore_t* core, int lid, int cid, osip_message_t* message);
int sipua_message_parse_remote_caller_image(const sipua_line_t* line, osip_message_t* message, char* buffer,
                                            size_t size);
void update_remote_by_request(sipua_t* ua, eCore_t* core, int lid, int cid, osip_message_t* request, int event_type,
                              int caller_id_state);
void update_remote_by_respone(sipua_t* ua, eCore_t* core, int lid, int cid, osip_message_t* response,
                              int caller_id_state);
void cc_update_aoc_info(sipua_t* ua, eCore_t* core, int lid, int cid, osip_message_t* message);
// Reports a reason record (kind 0) with this code and text.
void cu_report_reason(sipua_t* ua, int lid, int cid, unsigned message, int code, const char* text);

// ---- progress and answer of a placed call
void sipua_e2s_call_proceeding(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_call_ringing(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_call_answered(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_call_redirected(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int sipua_ack_send(sipua_t* ua, eCore_t* core, int reason, int lid, int did);

// ---- incoming calls
void sipua_e2s_call_invite(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_call_ack(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_call_canceled(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_a2s_call_response(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_call_reject(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_answer_call(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_request_forward(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_internal_call_in_progress(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_internal_call_not_accept(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
// Starts gathering for an incoming ICE call (the media the answer keeps);
// 0 when the call waits for it, -1 when it goes on without ICE.
int cu_start_incoming_ice(sipua_t* ua, call_info_t* call);
// The session bandwidth of an offer in bit/s (TIAS as given, AS and CT in
// kbit/s), or -1 without a usable one.
int64_t cu_offer_session_bandwidth(const sdp_message_t* sdp);
// `src_host`: where the INVITE came from.
void notify_new_incoming_call(sipua_t* ua, eCore_t* core, call_info_t* call, osip_message_t* request,
                              const char* src_host);
// Whether the address is one of the line's registrars or outbound proxies.
bool cu_peer_is_line_server(const sipua_line_t* line, const char* src_host);
// Keeps of the caller's auto-answer and URL requests what the sender may ask.
void cu_gate_caller_requests(const sipua_line_t* line, const char* src_host, struct sip_call_identify_info* info);
// The answer SDP for a 180 or 200 (owned by the negotiation), or null; may
// set *code to 488, and then *negotiated (when given) to cn_negotiate_sdp's result.
cu_sdp_t* sipua_media_negotiate(call_neg_t* neg, int* code, int* negotiated = nullptr);

// Why an offer or a request is refused: every 488 and 606 says it in a
// Warning (RFC 3261 20.43).
enum class cu_refusal
{
    unreadable,   // the body is no session description
    no_key,       // secured lines without a key the media run
    key_dropped,  // a line that has run encrypted offered without a usable key
    srtp_off,     // only secured lines, and SRTP is off here
    no_format,    // no audio or video format in common
    no_path,      // the media path could not be agreed (ICE)
    not_accepted, // the request cannot be taken as it came
};
// The refusal that a negotiation's result (cn_negotiate_sdp) names.
cu_refusal cu_refusal_of(const call_neg_t* neg, int negotiated);
// Adds the Warning; `agent` names this side (our media address), or null.
void cu_set_refusal_warning(osip_message_t* message, const char* agent, cu_refusal why);
void ca_answer_add_account_setting(osip_message_t* message, const line_cfg* line);
int sipua_check_ack_duplicate(call_info_t* call, const char* branch, int cseq, int* is_duplicate);
int sipua_check_remote_sdp(sipua_t* ua, eCore_t* core, call_neg_t* neg, osip_message_t* ack, eCore_event_t* event);

// ---- ending calls
void sipua_a2s_call_hangup(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
int sipua_call_terminate(sipua_t* ua, eCore_t* core, int lid, int cid, const char* reason);
void ca_free_call_resources(sipua_t* ua, eCore_t* core, call_info_t* call);
void sipua_e2s_call_close(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_call_released(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_call_noanswer(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_call_requestfailure(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// Answer hook of the UPDATE that recovers a dialog whose route failed (430
// with "Dialog-Route-Set-Update"): a 2xx sends the re-INVITE again.
int invite_route_update_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// Marks the re-INVITE answered 491 for the core's retry; the wait in ms, or -1.
int64_t cu_mark_491_retry(eCore_t* core, int tid);
void sipua_e2s_call_serverfailure(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_call_golbalfailure(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_call_timeout(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_e2s_call_no_response(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int sipua_emergency_try_next_server(eCore_t* core, eCore_event_t* event, call_info_t* call);
int sipua_modify_emergency_request(osip_message_t* request, int server_number);
int sipua_modify_emergency_uri(const emergency_server_cfg* server, osip_uri_t* uri);
int sipua_modify_PAI_header(osip_message_t* request, const char* host);
