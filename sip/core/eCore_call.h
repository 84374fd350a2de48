#pragma once
// Calls and dialogs: one record per INVITE session with one dialog record per
// dialog the INVITE created (several when forked early dialogs arrive), their
// numbering, and the lookups by which the rest of the core finds a call, a
// dialog or a transaction.
#include "eCore.h"

// The core's own helpers for calls and dialogs are in internal/ecore_call_internal.h.
// Everything below is called with the instance lock held (eCore_lock), on the
// user agent's thread or the core thread; records found stay valid only while
// the lock is held. The lookups and the retry keep the names the call layer
// and the agent know them by.

struct eCore_dialog_t
{
    int d_id = -1;          // -1 while there is no dialog state
    int d_call_dialog = 0;  // 1: belongs to an INVITE session
    linedata_t linedata;
    core_dialog_t* d_dialog = nullptr; // owned
    long d_session_timer_start = 0;
    int d_session_timer_length = 0;
    int d_refresher = -1; // -1 none, 0 this side, 1 the peer
    int64_t d_200ok_time = 0;    // ms of the transaction clock: the 2xx's next re-sending
    int64_t d_200ok_give_up = 0; // ms of the transaction clock: no ACK by then ends the call
    int d_200ok_count = 0;
    core_message_t* d_200ok = nullptr; // owned: the 2xx kept until its ACK arrives
    char d_200ok_host[48] = {};
    int d_200ok_port = 0;
    bool d_bye_on_ack = false;       // ended while the 2xx waits for its ACK: the BYE follows the ACK
    core_message_t* d_ack = nullptr; // owned: the last ACK sent
    core_list_t d_inc_trs{};         // owned, newest first
    core_list_t d_out_trs{};         // owned, newest first
    int d_retry = 0;
    int d_prack_count = 0;
    // Where the dialog's requests may come from besides its route set's first
    // hop and the configured servers: the host the message that set the
    // dialog up came from, and each host the remote target has named.
    char d_source_host[48] = {};
    char d_targets[4][48] = {};
    eCore_dialog_t* next = nullptr;
    eCore_dialog_t* parent = nullptr;
};

struct eCore_call_t
{
    int c_id = -1;
    eCore_dialog_t* c_dialogs = nullptr; // newest first
    core_transaction_t* c_inc_tr = nullptr;
    core_transaction_t* c_out_tr = nullptr;
    int c_retry = 0;
    void* c_reference = nullptr; // the user agent's call-info record; not owned
    long expire_time = 0;
    linedata_t linedata;
    eCore_call_t* next = nullptr;
    eCore_call_t* parent = nullptr;
};

inline eCore_call_t*& eCore_calls(eCore_t* core) { return reinterpret_cast<eCore_call_t*&>(core->j_calls); }

// Frees a call that is in no list: the nonce kept for its Call-ID, its
// dialogs, and its two transactions (retired, freed by the release step).
// Null is ignored.
void _eCore_call_free(eCore_t* core, eCore_call_t* call);
// Takes a call out of the instance's call list; the caller frees it
// (_eCore_call_free) or links it again.
void eCore_call_unlink(eCore_t* core, eCore_call_t* call);
// The call with this id: 0 and *call; OSIP_BADPARAMETER for an id of 0 or
// below, OSIP_NOTFOUND when none has it (*call null).
int _eCore_call_find(eCore_t* core, int cid, eCore_call_t** call);
// The dialog with this id and its call: 0; OSIP_BADPARAMETER for an id of 0
// or below, OSIP_NOTFOUND when none has it (both out values null).
int _eCore_call_dialog_find(eCore_t* core, int did, eCore_call_t** call, eCore_dialog_t** dialog);
// The transaction with this id with its call and dialog (the call's first
// dialog for the call's own INVITE transactions, which may be none): 0, or
// OSIP_NOTFOUND (all out values null).
int _eCore_call_transaction_find(eCore_t* core, int tid, eCore_call_t** call, eCore_dialog_t** dialog,
                                 core_transaction_t** tr);
int eCore_call_set_reference(eCore_t* core, int id, void* reference);
void* eCore_call_get_reference(eCore_t* core, int cid);

// The newest incoming transaction of the dialog with this method (case-blind);
// null without a dialog or a method, or when there is none. The call is not read.
core_transaction_t* _eCore_find_last_inc_transaction(eCore_call_t* call, eCore_dialog_t* dialog, const char* method);
// The newest incoming INVITE of the dialog; with no dialog, or none in it, the
// call's own incoming INVITE transaction (null when it has none).
core_transaction_t* _eCore_find_last_inc_invite(eCore_call_t* call, eCore_dialog_t* dialog);

// Reports a changed call dialog to the watchers of this phone's dialogs (incoming
// "dialog" subscriptions of its line); -1 for a dialog that is not reported.
int eCore_insubscription_in_blf_refresh_dialog_status(eCore_t* core, int state, int reason, eCore_dialog_t* dialog);

// ---- the call API
int eCore_call_build_initial_invite_ex(eCore_t* core, core_message_t** out, const char* to, const char* from,
                                       const char* route, const char* subject, const linedata_t* ld);
int eCore_call_build_initial_invite(eCore_t* core, core_message_t** out, const char* to, const char* from,
                                    const char* route, const char* subject, const linedata_t* ld);
// Starts a call with this id (0: numbered by the core); returns the call id or an error.
int eCore_call_send_initial_invite(eCore_t* core, core_message_t* invite, int cid);
int eCore_call_build_ack(eCore_t* core, int did, core_message_t** out);
int eCore_call_send_ack(eCore_t* core, int did, core_message_t* ack);
int eCore_call_build_request(eCore_t* core, int did, const char* method, core_message_t** out);
int eCore_call_build_options(eCore_t* core, int did, core_message_t** out);
int eCore_call_build_info(eCore_t* core, int did, core_message_t** out);
int eCore_call_build_update(eCore_t* core, int did, core_message_t** out);
int eCore_call_build_refer(eCore_t* core, int did, const char* refer_to, core_message_t** out);
int eCore_call_build_notify(eCore_t* core, int did, int subscription_state, core_message_t** out);
int eCore_call_send_request(eCore_t* core, int did, core_message_t* msg);
int eCore_call_build_answer(eCore_t* core, int tid, int status, core_message_t** out);
int eCore_call_send_answer(eCore_t* core, int tid, int status, core_message_t* answer);
// 0 BYE sent or the call ended locally, 1 CANCEL sent, or an error.
int eCore_call_terminate2(eCore_t* core, int cid, int did, const char* reason);
int eCore_call_terminate(eCore_t* core, int cid, int did);
// Sends the request of tr again in a new transaction after its failure answer,
// following the redirection, session interval or challenge the answer carries:
// the result of handing it to the machines, or OSIP_BADPARAMETER without a
// call, the transaction's request or its answer, OSIP_SYNTAXERROR for a request
// without Via or CSeq or an answer the retry cannot follow, or the clone's or
// the build's error.
int _eCore_call_retry_request(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d, core_transaction_t* tr);
// PRACK for the last reliable provisional answer of an INVITE client transaction.
int eCore_call_build_prack(eCore_t* core, int tid, core_message_t** out);
int eCore_call_send_prack(eCore_t* core, int tid, core_message_t* prack);
// The peer's URI of the dialog with a Replaces header naming the dialog (for REFER).
int eCore_call_get_referto(eCore_t* core, int did, char* buf, int size);
// The call whose dialog a Replaces value names; -3 for early-only and a confirmed dialog.
int eCore_call_find_by_replaces(eCore_t* core, const char* replaces);
// Sends a call request that got no answer again (new CSeq and branch) so the user agent tries the next server.
int eCore_call_retry_no_response_request(eCore_t* core, eCore_call_t* call, eCore_dialog_t* d, core_transaction_t* tr,
                                         const char* cseq);
