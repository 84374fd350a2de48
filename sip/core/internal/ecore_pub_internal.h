#pragma once
// The core's own helpers next to eCore_pub.h; not part of the core's interface.
#include "eCore_pub.h"

void _eCore_publish_refresh(eCore_t* core, core_transaction_t** slot);
int _eCore_pub_init(eCore_pub_t** out, const char* resource, const char* expires);
void _eCore_pub_free(eCore_t* core, eCore_pub_t* pub);
int _eCore_pub_find_by_aor(eCore_t* core, eCore_pub_t** out, const char* resource);
int _eCore_pub_find_by_tid(eCore_t* core, eCore_pub_t** out, int tid);
int _eCore_pub_update(eCore_t* core, eCore_pub_t** out, core_transaction_t* tr, core_message_t* response);
// Publications: refresh and challenge retries (automatic action) and the release of ended ones.
void _eCore_publications_automatic_action(eCore_t* core);
// When a publication's refresh may fall due (core clock ms), INT64_MAX for none.
int64_t _eCore_publications_action_due_ms(eCore_t* core);
void _eCore_release_terminated_publications(eCore_t* core);
