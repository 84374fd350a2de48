#pragma once
// The core's own helpers next to eCore_notify.h; not part of the core's interface.
#include "eCore_notify.h"

int _eCore_notify_init(eCore_notify_t** out, const core_message_t* subscribe);
void _eCore_notify_free(eCore_t* core, eCore_notify_t* n);
int _eCore_notify_set_refresh_interval(eCore_t* core, eCore_notify_t* n, const core_message_t* subscribe);
void _eCore_notify_add_expires_in_2XX_for_subscribe(eCore_t* core, eCore_notify_t* n, core_message_t* answer);
core_transaction_t* _eCore_find_last_inc_subscribe(eCore_notify_t* n, eCore_dialog_t* dialog);
core_transaction_t* _eCore_find_last_out_notify(eCore_notify_t* n, eCore_dialog_t* dialog);
int _eCore_insubscription_transaction_find(eCore_t* core, int tid, eCore_notify_t** n, eCore_dialog_t** dialog,
                                           core_transaction_t** tr);
int _eCore_insubscription_answer_1xx(eCore_t* core, eCore_notify_t* n, eCore_dialog_t* dialog, int status);
int _eCore_insubscription_answer_3456xx(eCore_t* core, eCore_notify_t* n, eCore_dialog_t* dialog, int status);
int _eCore_insubscription_send_request_with_credential(eCore_t* core, eCore_notify_t* n, eCore_dialog_t* dialog,
                                                       core_transaction_t* tr);
int _eCore_insubscription_build_dialog_info(char* buf, size_t size, const eCore_dialog_t* dialog, const char* entity);
eCore_event_t* _eCore_event_init_for_notify(eCore_t* core, int type, eCore_notify_t* n, eCore_dialog_t* dialog,
                                            core_transaction_t* tr);
void _eCore_release_terminated_in_subscriptions(eCore_t* core);
void _eCore_insubscriptions_automatic_action(eCore_t* core);
void _eCore_free_all_in_subscriptions(eCore_t* core);
