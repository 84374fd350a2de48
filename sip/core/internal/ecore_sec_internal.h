#pragma once
// The core's own helpers next to eCore_sec.h; not part of the core's interface.
#include "eCore_sec.h"

// Skeleton: scheme and realm of the challenge, qop "auth" in quotes,
// targetname, opaque and version when the challenge has them.
int _eCore_build_basic_auth(const osip_www_authenticate_t* challenge, osip_authorization_t** out);
// The NTLM or TLS-DSK header for req->challenge; *out stays null for other
// schemes. -1 without a challenge scheme or realm, or when no skeleton can be built.
int _eCore_create_security_authorization_header(eCore_t* core, int lid, sip_sec_request_t* req,
                                                sip_sec_context_t* sec, osip_authorization_t** out);
int _eCore_create_signature_authorization_header(eCore_t* core, sip_sec_request_t* req, sip_sec_context_t* sec,
                                                 osip_authorization_t** out);
// cnum (a process-wide count), crand (random) and the user agent's signature.
void _eCore_build_signature(eCore_t* core, sip_sec_request_t* req, sip_sec_context_t* sec, osip_authorization_t* a);
