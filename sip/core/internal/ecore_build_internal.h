#pragma once
// The core's own helpers next to eCore_build.h; not part of the core's interface.
#include "eCore_build.h"

int _eCore_generating_request_out_of_dialog(eCore_t* core, core_message_t** out, const char* method, const char* to,
                                            const char* transport, const char* from, const char* route,
                                            const linedata_t* ld);
int _eCore_generating_request_out_of_dialog_ex(eCore_t* core, core_message_t** out, const char* method,
                                               const char* to, const char* transport, const char* from,
                                               const char* route, const linedata_t* ld, const char* callid);
// A PUBLISH outside any dialog; -2 without To, an empty route counts as none.
int _eCore_generating_publish(eCore_t* core, core_message_t** out, const char* to, const char* from, const char* route,
                              const linedata_t* ld);
int _eCore_generating_register(eCore_t* core, eCore_reg_t* reg, core_message_t** out, const char* aor,
                               const char* registrar, const char* contact, int expires, const linedata_t* ld);
int _eCore_generating_cancel(eCore_t* core, core_message_t** out, const core_message_t* invite);
int _eCore_build_response_default(eCore_t* core, core_message_t** out, void* dialog, int status,
                                  const core_message_t* request);
int _eCore_request_add_via(eCore_t* core, core_message_t* request, const char* transport, const char* host);
// The user agent's local address of a family (AF_INET or AF_INET6) into buf; -1 when it has none.
int _eCore_guess_ip_for_via(eCore_t* core, int family, char* buf, size_t size);
// Before a message leaves: its Contact (and, for a request, its Via) take the
// given local port (0: none) and the address and port the line learned from
// the server. 3xx answers are left alone. -1 without a top Via host.
int _eCore_message_update_local_port(eCore_t* core, core_message_t* msg, int port);
char* _eCore_build_callid(eCore_t* core, int lid);
char* _eCore_malloc_new_random();
char* _eCore_malloc_new_random2(int flag, int value);
// Inside a dialog (RFC 3261 12.2.1.1): request URI and routes from the route set,
// To/From/Call-ID of the dialog, CSeq raised by one except for ACK.
int _eCore_build_request_within_dialog(eCore_t* core, core_message_t** out, const char* method, core_dialog_t* dialog,
                                       const char* transport, const linedata_t* ld);
int _eCore_generating_bye(eCore_t* core, core_message_t** out, core_dialog_t* dialog, const linedata_t* ld,
                          const char* transport);
// Adds the request's Record-Routes and our Contact to a 101-299 answer.
int _eCore_complete_answer_that_establish_a_dialog(eCore_t* core, core_message_t* response,
                                                   const core_message_t* request);
// An out-of-dialog request that starts a dialog (INVITE, SUBSCRIBE): the To is
// checked first, the Contact added.
int _eCore_build_dialog_starting_request(eCore_t* core, core_message_t** out, const char* method, const char* to,
                                         const char* from, const char* route, const linedata_t* ld);
