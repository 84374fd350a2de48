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

int _eCore_notify_init(eCore_notify_t** out, const core_message_t* subscribe);
void _eCore_notify_free(eCore_t* core, eCore_notify_t* n);
// Unlinks the record from the instance's list and frees it.
void _eCore_notify_remove(eCore_t* core, eCore_notify_t* n);
int _eCore_notify_set_refresh_interval(eCore_t* core, eCore_notify_t* n, const core_message_t* subscribe);
void _eCore_notify_add_expires_in_2XX_for_subscribe(eCore_t* core, eCore_notify_t* n, core_message_t* answer);
int _eCore_notify_dialog_find(eCore_t* core, int did, eCore_notify_t** n, eCore_dialog_t** dialog);
core_transaction_t* _eCore_find_last_inc_subscribe(eCore_notify_t* n, eCore_dialog_t* dialog);
core_transaction_t* _eCore_find_last_out_notify(eCore_notify_t* n, eCore_dialog_t* dialog);
int _eCore_insubscription_transaction_find(eCore_t* core, int tid, eCore_notify_t** n, eCore_dialog_t** dialog,
                                           core_transaction_t** tr);
int eCore_insubscription_build_answer(eCore_t* core, int tid, int status, core_message_t** out);
int eCore_insubscription_send_answer(eCore_t* core, int tid, int status, core_message_t* answer);
int _eCore_insubscription_answer_1xx(eCore_t* core, eCore_notify_t* n, eCore_dialog_t* dialog, int status);
int _eCore_insubscription_answer_3456xx(eCore_t* core, eCore_notify_t* n, eCore_dialog_t* dialog, int status);
int eCore_insubscription_build_request(eCore_t* core, int did, const char* method, core_message_t** out);
int eCore_insubscription_build_notify(eCore_t* core, int did, int state, int reason, core_message_t** out);
int eCore_insubscription_send_request(eCore_t* core, int did, core_message_t* request);
int _eCore_insubscription_send_request_with_credential(eCore_t* core, eCore_notify_t* n, eCore_dialog_t* dialog,
                                                       core_transaction_t* tr);
int eCore_insubscription_remove(eCore_t* core, int did);
int _eCore_insubscription_build_dialog_info(char* buf, size_t size, const eCore_dialog_t* dialog, const char* entity);
int _eCore_insubscription_auto_send_notify(eCore_t* core, int lid, int did, int state, int reason,
                                           eCore_dialog_t* changed);
int eCore_insubscription_automatic(eCore_t* core, eCore_event_t* ev);
eCore_event_t* _eCore_event_init_for_notify(eCore_t* core, int type, eCore_notify_t* n, eCore_dialog_t* dialog,
                                            core_transaction_t* tr);
void _eCore_release_terminated_in_subscriptions(eCore_t* core);
void _eCore_insubscriptions_automatic_action(eCore_t* core);
void _eCore_free_all_in_subscriptions(eCore_t* core);
