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
// Reason codes of an ECORE_SSL_ERROR for a refused server certificate
// (beside the transport's failure codes).
constexpr int ECORE_TLS_NAME_MISMATCH = -2;   // it does not name the host we contacted
constexpr int ECORE_TLS_CERT_UNVERIFIED = -6; // none, or not from a trusted issuer

int eCore_set_tls_ctx(eCore_t* core, const eCore_tls_ctx_t* cfg);
// 0 when the certificate names the host (DNS names with one-label wildcards,
// IP entries for address literals), -1 otherwise.
int eCore_tls_verify_cert_host(X509* cert, const char* host);
int eCore_tls_close_ssl_sock(eCore_t* core, const char* host, int port);
// On the instance's thread: the connection's unacknowledged bytes close it
// (_stream_close_peer_if_stalled); 1 when closed.
int eCore_tls_close_stalled_sock(eCore_t* core, const char* host, int port);
// Store a certificate name (at most 127 characters) or clear it with null;
// the TLS contexts do not use the names.
int eCore_tls_use_server_certificate(eCore_t* core, const char* name);
int eCore_tls_use_client_certificate(eCore_t* core, const char* name);
// Records whether client certificates are wanted; opening and freeing the
// transport reset it. Peer verification of our outgoing connections is always on.
int eCore_tls_verify_certificate(eCore_t* core, int on);
int eCore_tls_get_verify_certificate(eCore_t* core);

// TLS method index, as the configuration and the per-peer list name them.
enum
{
    CORE_SSL_TLS1_2 = 0, // TLS 1.2 only
    CORE_SSL_TLS1_1 = 1, // TLS 1.1 only, honoured because configured so
    CORE_SSL_DEFAULT = 2, // TLS 1.2 or newer (the shipped default of the setting)
    CORE_SSL_SSLV23 = 3, // the highest common version, never below TLS 1.2
    CORE_SSL_SSLV3 = 4,  // never offered: the default is used
    CORE_SSL_SSLV2 = 5,  // never offered: the default is used
    CORE_SSL_TLS1_3 = 6, // TLS 1.3 only
};

// The versions one method index allows. `legacy` is set for an explicitly
// configured version older than TLS 1.2, which OpenSSL only speaks with its
// security level lowered on that session.
struct core_ssl_version_range_t
{
    int min_version;
    int max_version;
    bool legacy;
};
core_ssl_version_range_t core_ssl_version_range(int index);

// Cipher list for TLS 1.2 and older (empty: OpenSSL's default at its security
// level; anonymous and null ciphers are always taken out of a configured list)
// and the process-wide method index (CORE_SSL_DEFAULT at start).
void core_set_ssl_cipher_list(const char* list);
const char* core_get_ssl_cipher_list();
void core_set_ssl_version(int index);
int core_get_ssl_version();
int core_cfg_ssl_version_to_ssl_version(int configured);

// Per-peer method index, set only by configuration: a connection to host and
// port uses the entry's index instead of the process-wide one. Nothing in the
// transport adds, changes or removes entries by itself (a peer refusing our
// versions is never retried with an older one).
struct core_tcp_remote_t
{
    char host[64];
    int port;
    int ssl_version;
};
// Updates the entry of host and port or appends one; nothing for a null host
// or a port <= 0.
void core_add_tcp_remote(const char* host, int port, int ssl_version);
// Copies the entry of host (compared case-insensitively) and port into *out;
// false when there is none.
bool core_get_tcp_remote(const char* host, int port, core_tcp_remote_t* out);
// The entry's index, else the process-wide one.
int core_get_tcp_remote_ssl_version(const char* host, int port);
void core_remove_tcp_remote(const char* host, int port);
void core_remove_tcp_remote_all();
