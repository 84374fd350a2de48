#pragma once
// The core's own helpers next to eCore_auth.h; not part of the core's interface.
#include "eCore_auth.h"

int _eCore_create_authorization_header(osip_www_authenticate_t* challenge, const char* uri, const char* auth_name,
                                       const char* password, const char* ha1, osip_authorization_t** out,
                                       const char* method, const char* cnonce, int nc);
int _eCore_create_proxy_authorization_header(osip_www_authenticate_t* challenge, const char* uri,
                                             const char* auth_name, const char* password, const char* ha1,
                                             osip_authorization_t** out, const char* method, const char* cnonce,
                                             int nc);
// Stores (or replaces) the challenge of a key. `cnonce` is the client nonce
// the challenge was answered with; without one a new entry gets a random one.
int _eCore_store_nonce(eCore_t* core, const char* key, osip_www_authenticate_t* challenge, const intptr_t* sec, int code,
                       const char* cnonce = nullptr);
int _eCore_delete_nonce(eCore_t* core, const char* key);
void _eCore_delete_nonce2(eCore_t* core, eCore_reg_t* reg);
