#pragma once
// The core's own helpers next to eCore_sub.h; not part of the core's interface.
#include "eCore_sub.h"

int _eCore_subscribe_init(eCore_subscribe_t** sub);
// Puts a subscription at the head of the instance's list, its key ids filed
// by key; takes it out again (its keys with it).
void _eCore_subscribe_link(eCore_t* core, eCore_subscribe_t* sub);
void _eCore_subscribe_unlink(eCore_t* core, eCore_subscribe_t* sub);
void _eCore_subscribe_free(eCore_t* core, eCore_subscribe_t* sub);
// Takes the subscription's SUBSCRIBE transactions out of the pending list of their registration.
void _eCore_subscribe_remove_unprocess_tr(eCore_t* core, eCore_subscribe_t* sub);
int _eCore_subscribe_transaction_find(eCore_t* core, int tid, eCore_subscribe_t** sub, eCore_dialog_t** dialog,
                                      core_transaction_t** tr);
int _eCore_subscribe_set_refresh_interval(eCore_subscribe_t* sub, core_message_t* msg);
core_transaction_t* _eCore_find_last_inc_notify(void* unused, eCore_dialog_t* dialog);
// Release of ended subscriptions and their automatic refresh and retries (core lock held).
void _eCore_release_terminated_subscriptions(eCore_t* core);
void _eCore_subscriptions_automatic_action(eCore_t* core);
// When a subscription's refresh may fall due (core clock ms), INT64_MAX for none.
int64_t _eCore_subscriptions_action_due_ms(eCore_t* core);
eCore_event_t* _eCore_event_init_for_subscribe(eCore_t* core, int type, eCore_subscribe_t* sub,
                                               eCore_dialog_t* dialog, core_transaction_t* tr);
void _eCore_release_finished_transactions_for_subscription(eCore_t* core, eCore_dialog_t* dialog, int kind);
