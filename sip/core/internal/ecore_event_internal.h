#pragma once
// The core's own helpers next to eCore_event.h; not part of the core's interface.
#include "eCore_event.h"

int _eCore_event_init(eCore_event_t** ev, int type);
eCore_event_t* _eCore_event_init_for_reg(eCore_t* core, int type, eCore_reg_t* reg, core_transaction_t* tr);
eCore_event_t* _eCore_event_init_for_call(eCore_t* core, int type, eCore_call_t* call, eCore_dialog_t* dialog,
                                          core_transaction_t* tr);
void _eCore_report_call_event(eCore_t* core, int type, eCore_call_t* call, eCore_dialog_t* dialog,
                              core_transaction_t* tr);
eCore_event_t* _eCore_event_init_for_message(eCore_t* core, int type, core_transaction_t* tr);
eCore_event_t* _eCore_event_init_for_user(eCore_t* core, int type, int lid, const char* text, int value,
                                          core_transaction_t* tr, int call_event);
void _eCore_event_fill_messages(eCore_event_t* ev, core_transaction_t* tr, int call_event);
void _eCore_report_event(eCore_t* core, eCore_event_t* ev);
int _eCore_event_add(eCore_t* core, eCore_event_t* ev);
