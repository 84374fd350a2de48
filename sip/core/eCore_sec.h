#pragma once
// Authorization headers of the NTLM and TLS-DSK schemes, whose security data
// (the AUTHENTICATE message, TLS-DSK negotiation, signatures) the user agent
// supplies through get-option hooks:
//   50 (request, security context, char** out): gssapi-data answering an NTLM CHALLENGE
//   51 (request, security context, char** out): signature text of an NTLM association
//   56 (int* line id, security context, null):  advance the TLS-DSK negotiation (sets `assoc`)
//   57 (request, security context, char** out): TLS-DSK gssapi-data
//   58 (request, security context, char** out): signature text of a TLS-DSK association
// Texts handed back are allocated with osip_malloc; the header takes them.
#include "eCore.h"

#include <cstdint>

// Scheme names by index: 1 NTLM, 2 Kerberos, 4 TLS-DSK; 0 and 3 have none.
extern const char* const auth_type_to_protocol[5];

// A security association: six words, kept in a nonce-store entry.
struct sip_sec_context_t
{
    intptr_t state = 0;          // the scheme's state
    unsigned char keys[32] = {}; // signing keys; all zero until they exist
    void* assoc = nullptr;       // owned (malloc); null while TLS-DSK negotiates
};
static_assert(sizeof(sip_sec_context_t) == 6 * sizeof(intptr_t), "six words, as the nonce store keeps them");

// What a header is built for: the challenge answered and the request; the
// signature's cnum and crand are written back for the user agent.
struct sip_sec_request_t
{
    osip_www_authenticate_t* challenge = nullptr;
    core_message_t* request = nullptr;
    char cnum[16] = {};
    char crand[16] = {};
};

// Fields of the Lync schemes on oSIP's records; a setter takes the osip_malloc'd value.
void core_authorization_set_targetname(osip_authorization_t* a, char* value);
void core_authorization_set_gssapi_data(osip_authorization_t* a, char* value);
void core_authorization_set_version(osip_authorization_t* a, char* value);
void core_authorization_set_cnum(osip_authorization_t* a, char* value);
void core_authorization_set_crand(osip_authorization_t* a, char* value);
void core_authorization_set_signature(osip_authorization_t* a, char* value); // the response parameter
const char* core_www_authenticate_get_targetname(const osip_www_authenticate_t* w);
const char* core_www_authenticate_get_gssapi_data(const osip_www_authenticate_t* w);
const char* core_www_authenticate_get_version(const osip_www_authenticate_t* w);

// The header value: scheme, then username, realm ("" when shorter than three
// characters), nonce, uri, response, digest, algorithm, cnonce, opaque, qop,
// nc, cnum, crand, targetname, gssapi-data, version, each when set.
int core_authorization_to_str(const osip_authorization_t* a, char** out);

// Copies the security association kept for key; -1 when there is none.
int eCore_get_sip_sec_context(eCore_t* core, const char* key, sip_sec_context_t* out);
