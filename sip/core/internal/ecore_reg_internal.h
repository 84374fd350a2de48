#pragma once
// The core's own helpers next to eCore_reg.h; not part of the core's interface.
#include "eCore_reg.h"

int _eCore_register_build_register(eCore_t* core, eCore_reg_t* reg, core_message_t** out, const linedata_t* ld);
int _eCore_reg_find(eCore_t* core, eCore_reg_t** reg, core_transaction_t* tr);
int _eCore_reg_init(eCore_t* core, eCore_reg_t** reg, const char* aor, const char* registrar, const char* contact);
void _eCore_reg_free(eCore_t* core, eCore_reg_t* reg);
// Called by the transports on a REGISTER once its Contact is final: when the
// registration's accepted binding is another Contact, adds that one with
// expires 0 (once), so the registrar replaces the binding instead of adding one.
void _eCore_reg_unbind_stale_contact(eCore_t* core, core_transaction_t* tr, core_message_t* msg);
void _eCore_reg_set_keepalive_destination(eCore_t* core, core_transaction_t* tr, const char* host, int port);
// Called by the transports' reading side without the instance lock: takes it.
void _eCore_mark_all_registrations_expired(eCore_t* core, const char* host, int port);
// Requests parked while their line's registration moves to another server.
// Takes tr out of the pending list of the first registration of its line and server.
void _eCore_reg_clear_special_transaction(eCore_t* core, core_transaction_t* tr);
