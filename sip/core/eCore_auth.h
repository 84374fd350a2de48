#pragma once
// Credentials, HTTP Digest (RFC 2617, MD5) and the nonce store that lets later
// requests of one Call-ID carry credentials before they are challenged.
#include "eCore.h"

#include <cstdint>
#include <string>

struct http_auth_t
{
    osip_www_authenticate_t* challenge;
    char cnonce[64];
    int nc;
    int code;
    intptr_t sec_context[6];
};

struct core_hash_table_t
{
    core_list_t* buckets;
    void (*free_value)(void*);
    unsigned count;
    unsigned mask;
};

core_hash_table_t* core_hash_table_create(unsigned size_hint, void (*free_value)(void*));
unsigned core_hash_calc(const char* key, unsigned len);
void* core_hash_get(core_hash_table_t* t, const char* key, unsigned len, int exact);
void core_hash_set(core_hash_table_t* t, const char* key, unsigned len, int ignored, void* value);
void core_hash_table_destroy(core_hash_table_t* t);
void http_auth_free(void* entry);

int eCore_add_authentication_info(eCore_t* core, const char* username, const char* auth_name, const char* password,
                                  const char* ha1, const char* realm, int lid);
jauthinfo_t* eCore_find_authentication_info(eCore_t* core, const char* user, const char* realm, int lid);
int eCore_remove_authentication_info(eCore_t* core, const char* username, const char* realm);
int eCore_clear_authentication_info(eCore_t* core);
void eCore_free_authentication_information(core_message_t* msg);
int _eCore_add_authentication_information(eCore_t* core, core_message_t* request, core_message_t* response);
void DigestCalcHA1(const char* auth_name, const char* realm, const char* password, const char* nonce,
                   const char* cnonce, char out[33]);
void DigestCalcResponse(const char* ha1, const char* nonce, const char* nc, const char* cnonce, const char* qop,
                        const char* method, const char* uri, const char* hentity, char out[33]);
void CvtHex(const unsigned char bin[16], char out[33]);
int _eCore_simple_md5_authorization(const char* a, const char* b, char* out, int size);

// Digest verification of requests we challenge ourselves: nonces expire and
// the nonce count must grow, so a captured Authorization cannot be replayed.
struct eCore_nonce_issuer_t;
eCore_nonce_issuer_t* eCore_nonce_issuer_new(int lifetime_ms);
void eCore_nonce_issuer_free(eCore_nonce_issuer_t* issuer);
std::string eCore_nonce_issue(eCore_nonce_issuer_t* issuer, int64_t now_ms);
// 0 valid, or one of the verdicts below. With an empty password the stored
// HA1 is used.
constexpr int ECORE_NONCE_UNKNOWN = -1;  // unknown or expired nonce
constexpr int ECORE_NONCE_REPLAYED = -2; // nonce count not above the last one
constexpr int ECORE_NONCE_WRONG = -3;    // wrong digest
int eCore_nonce_verify(eCore_nonce_issuer_t* issuer, int64_t now_ms, osip_authorization_t* auth, const char* method,
                       const char* password, const char* ha1, const char* realm);

// The incoming-request filter: 0 the request may be served, -1 refused (a
// request refused by digest validation is answered 401 here).
struct core_message_t;
int eCore_is_request_allow(eCore_t* core, core_message_t* request, const char* host, int port);
