#pragma once
// STUN message authentication (RFC 5389 sections 10 and 15.4): short-term and
// long-term credentials, MESSAGE-INTEGRITY, REALM and NONCE, and the Lync form
// of the integrity (header unchanged, input zero-padded to 64 bytes).
#include <pjnath/stun_msg.h>

enum pj_stun_auth_type { PJ_STUN_AUTH_NONE = 0, PJ_STUN_AUTH_SHORT_TERM = 1, PJ_STUN_AUTH_LONG_TERM = 2 };
enum pj_stun_auth_cred_type { PJ_STUN_AUTH_CRED_STATIC = 0, PJ_STUN_AUTH_CRED_DYNAMIC = 1 };
enum pj_stun_passwd_type { PJ_STUN_PASSWD_PLAIN = 0, PJ_STUN_PASSWD_HASHED = 1 };

struct pj_stun_auth_cred
{
    int type; // pj_stun_auth_cred_type; other values are refused
    struct
    {
        struct
        {
            pj_str_t realm;
            pj_str_t username;
            int data_type; // pj_stun_passwd_type
            pj_str_t data;
            pj_str_t nonce;
        } static_cred;
        struct
        {
            void* user_data;
            pj_status_t (*get_auth)(void* user_data, pj_pool_t* pool, pj_str_t* realm, pj_str_t* nonce);
            pj_status_t (*get_cred)(const pj_stun_msg* msg, void* user_data, pj_pool_t* pool, pj_str_t* realm,
                                    pj_str_t* username, pj_str_t* nonce, int* data_type, pj_str_t* data);
            pj_status_t (*get_password)(const pj_stun_msg* msg, void* user_data, const pj_str_t* realm,
                                        const pj_str_t* username, pj_pool_t* pool, int* data_type, pj_str_t* data);
            pj_bool_t (*verify_nonce)(const pj_stun_msg* msg, void* user_data, const pj_str_t* realm,
                                      const pj_str_t* username, const pj_str_t* nonce);
        } dyn_cred;
    } data;
};

// What verifying a request learnt, for signing the response.
struct pj_stun_req_cred_info
{
    pj_str_t realm;
    pj_str_t username;
    pj_str_t nonce;
    pj_str_t auth_key;
};

void pj_stun_auth_cred_dup(pj_pool_t* pool, pj_stun_auth_cred* dst, const pj_stun_auth_cred* src);
void pj_stun_req_cred_info_dup(pj_pool_t* pool, pj_stun_req_cred_info* dst, const pj_stun_req_cred_info* src);
// Long-term (realm given, plain password): MD5(user ":" realm ":" password),
// enclosing double quotes dropped from user and realm; else the password.
void pj_stun_create_key(pj_pool_t* pool, pj_str_t* key, const pj_str_t* realm, const pj_str_t* username,
                        int data_type, const pj_str_t* data);
pj_status_t pj_stun_authenticate_request(const pj_uint8_t* pkt, unsigned pkt_len, const pj_stun_msg* msg,
                                         pj_stun_auth_cred* cred, pj_pool_t* pool, pj_stun_req_cred_info* info,
                                         pj_stun_msg** response_out);
pj_bool_t pj_stun_auth_valid_for_msg(const pj_stun_msg* msg);
pj_status_t pj_stun_authenticate_response(const pj_uint8_t* pkt, unsigned pkt_len, const pj_stun_msg* msg,
                                          const pj_str_t* key);
