#pragma once
// TLS settings of the core.
#include "eCore.h"

#include <openssl/x509.h>

struct eCore_tls_ctx_t
{
    char reserved_file[1024];
    char dh_param_file[1024];
    char root_ca[1024];
    char client_key[1024];
    char client_key_password[1024];
    char client_cert[1024];
    char server_key[1024];
    char server_key_password[1024];
    char server_cert[1024];
};

// Copies the settings; -3 a side with certificate and key but no key password,
// -5 a key without certificate. Takes effect when the TLS transport opens.
int eCore_set_tls_ctx(eCore_t* core, const eCore_tls_ctx_t* cfg);
// 0 when the certificate names the host (DNS names with one-label wildcards,
// IP entries for address literals), -1 otherwise.
int eCore_tls_verify_cert_host(X509* cert, const char* host);
int eCore_tls_close_ssl_sock(eCore_t* core, const char* host, int port);
// Cipher list (empty: OpenSSL's default at its security level) and the least
// TLS version by method index: 0 TLS 1.2; 1 TLS 1.1 and 2 TLS 1.0 only when
// configured so; SSL 2 and SSL 3 are never offered.
void core_set_ssl_cipher_list(const char* list);
const char* core_get_ssl_cipher_list();
void core_set_ssl_version(int index);
int core_get_ssl_version();
int core_cfg_ssl_version_to_ssl_version(int configured);
