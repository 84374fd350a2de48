#pragma once
// The core's own helpers for calls and dialogs: records, numbering, the
// transaction lookups of the dialog machinery and the automatic retries.
// Not part of the core's interface (eCore_call.h).
#include "eCore_call.h"

void _eCore_call_renew_expire_time(eCore_call_t* call, eCore_t* core);
void _eCore_call_remove_dialog_reference_in_call(eCore_call_t* call, eCore_dialog_t* dialog);
void _eCore_update(eCore_t* core);
// Takes a transaction out of its machine, marks it terminated and hands it to
// the instance's release list.
void _eCore_retire_transaction(eCore_t* core, core_transaction_t* tr);
// Sets the shared numbering counter (tests and diagnostics).
void _eCore_set_id_counter(int value);
int _eCore_dialog_init_as_uac(eCore_t* core, eCore_dialog_t** dialog, core_message_t* msg, int call_dialog);
int _eCore_dialog_init_as_uas(eCore_dialog_t** dialog, core_message_t* request, core_message_t* response,
                              int call_dialog);
void _eCore_dialog_free(eCore_t* core, eCore_dialog_t* dialog);
// Where a dialog's requests may come from (dialog_source.cpp). A new dialog
// notes the host of the message that set it up and its first remote target;
// every remote target a dialog has had is remembered (a few, newest first).
void _eCore_dialog_note_source(eCore_dialog_t* dialog, const core_message_t* msg);
void _eCore_dialog_remember_target(eCore_dialog_t* dialog);
// Whether a request matched to the dialog may be served: it comes from the
// host of the route set's first hop (of the remote target, or one it had,
// without a route set), from the host that set the dialog up, or from a
// configured server. Hosts only: a peer behind a NAT that moved its port is
// still heard; over TCP and TLS the host is the connection's own. A refusal
// is logged; the caller drops the request without an answer.
bool _eCore_dialog_accepts_source(eCore_t* core, eCore_dialog_t* dialog, const core_message_t* msg);
int _eCore_dialog_set_200ok(eCore_dialog_t* dialog, core_message_t* answer);
void _eCore_dialog_set_200ok_retransmit_destination(eCore_dialog_t* dialog, core_transaction_t* tr);
void _eCore_dialog_state_changed_cb(eCore_t* core, eCore_dialog_t* dialog);
int _eCore_remove_transaction_from_call(core_transaction_t* tr, eCore_call_t* call);
core_transaction_t* _eCore_find_last_out_transaction(eCore_call_t* call, eCore_dialog_t* dialog, const char* method);
core_transaction_t* _eCore_find_last_transaction(eCore_call_t* call, eCore_dialog_t* dialog, const char* method);
core_transaction_t* _eCore_find_last_out_invite(eCore_call_t* call, eCore_dialog_t* dialog);
core_transaction_t* _eCore_find_last_invite(eCore_call_t* call, eCore_dialog_t* dialog);
core_transaction_t* _eCore_find_last_invite_with_dir(eCore_call_t* call, eCore_dialog_t* dialog, int* incoming);
core_transaction_t* _eCore_find_previous_invite(eCore_call_t* call, eCore_dialog_t* dialog, core_transaction_t* tr);
const char* _eCore_find_transport(eCore_call_t* call, eCore_dialog_t* dialog);
core_message_t* _eCore_find_last_inc_invite_response(eCore_t* core, int cid);
core_message_t* _eCore_find_last_out_invite_response(eCore_t* core, int cid);
core_message_t* _eCore_find_last_invite_response(eCore_t* core, int cid);
int _eCore_answer_invite_123456xx(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d, int status,
                                  core_message_t** out, int send);
int _eCore_call_retry_request_ex(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d, core_transaction_t* tr,
                                 const char* cseq);
// Challenge, session-interval and redirection retries, the 491 re-INVITE and the session timer of calls.
void _eCore_calls_automatic_action(eCore_t* core);
// The core clock's millisecond at which a timed action of the calls above may
// fall due (the 491 re-INVITE, the session timer), INT64_MAX for none.
int64_t _eCore_calls_action_due_ms(eCore_t* core);
// The core clock's second at which the earliest incoming INVITE still
// unanswered reaches the ring time (call_release_time_out) and is refused,
// LONG_MAX for none.
long _eCore_calls_ring_end_s(eCore_t* core);
void _eCore_call_unlink_dialog(eCore_call_t* call, eCore_dialog_t* d);
// A client transaction for a request sent again after `old` failed; with
// keep_destinations it starts from old's destination list. Null (the request
// freed, *rc set) on failure.
core_transaction_t* _eCore_transaction_for_retry(eCore_t* core, core_fsm_type_t kind, core_message_t* msg,
                                                 const core_transaction_t* old, bool keep_destinations, int* rc,
                                                 bool* copied);

int _eCore_call_init(eCore_call_t** call);
