#pragma once
// Incoming subscriptions: the notifier side of SIP event subscriptions, and the
// dialog-state notifier that tells watchers of this phone's calls (RFC 4235).
#include "eCore_call.h"

struct eCore_notify_t
{
    int n_id = 0;
    int n_online_status = 0;
    int n_ss_status = 0;
    int n_ss_reason = 0;
    long n_ss_expires = 0; // absolute, seconds of the instance clock
    eCore_dialog_t* n_dialogs = nullptr;
    linedata_t linedata;
    core_transaction_t* n_inc_tr = nullptr;
    core_transaction_t* n_out_tr = nullptr;
    eCore_notify_t* next = nullptr;
    eCore_notify_t* parent = nullptr;
};

inline eCore_notify_t*& eCore_notifies(eCore_t* core) { return reinterpret_cast<eCore_notify_t*&>(core->j_notifies); }

// Unlinks an incoming subscription from the instance's list and frees it with
// its dialogs and transactions (instance lock held).
void eCore_notify_remove(eCore_t* core, eCore_notify_t* n);
// The incoming subscription owning the dialog with this id, and the dialog
// (instance lock held): 0; OSIP_BADPARAMETER for an id of 0 or below,
// OSIP_NOTFOUND when none has it (both out values null).
int _eCore_notify_dialog_find(eCore_t* core, int did, eCore_notify_t** n, eCore_dialog_t** dialog);
int eCore_insubscription_build_answer(eCore_t* core, int tid, int status, core_message_t** out);
int eCore_insubscription_send_answer(eCore_t* core, int tid, int status, core_message_t* answer);
int eCore_insubscription_build_request(eCore_t* core, int did, const char* method, core_message_t** out);
int eCore_insubscription_build_notify(eCore_t* core, int did, int state, int reason, core_message_t** out);
int eCore_insubscription_send_request(eCore_t* core, int did, core_message_t* request);
int eCore_insubscription_remove(eCore_t* core, int did);
int _eCore_insubscription_auto_send_notify(eCore_t* core, int lid, int did, int state, int reason,
                                           eCore_dialog_t* changed);
int eCore_insubscription_automatic(eCore_t* core, eCore_event_t* ev);
