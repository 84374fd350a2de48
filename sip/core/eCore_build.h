#pragma once
// Building requests and responses: Via, Contact, Call-ID, tags and CSeq.
#include "eCore.h"

// A fresh branch in the request's top Via, for a request sent again as a new
// transaction: 0, or OSIP_SYNTAXERROR without a top Via or its branch.
int _eCore_update_top_via(core_message_t* request);
int eCore_generate_random(char* buf, int size);

// Sets the Contact of a request (the third argument is unused).
int _eCore_dialog_add_contact(eCore_t* core, core_message_t* request, void* unused, core_dialog_t* dialog);
