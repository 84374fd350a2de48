// The TLS transport over OpenSSL 3: the common stream part (stream_conn.h)
// over SSL_read and SSL_write, with non-blocking handshakes driven by the core
// thread's select, peer certificates verified against the trusted CAs and
// bound to the host we contacted.
#include "eCore.h"
#include "sip_utils.h"
#include "eCore_build.h"
#include "eCore_event.h"
#include "eCore_reg.h"
#include "eCore_tls.h"
#include "ecore_internal.h"
#include "sip_log.h"
#include "stream_conn.h"
#include "stream_frame.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

int tls_tl_init(eCore_t* core);

namespace {

std::mutex g_settings_lock;
int core_ssl_version = CORE_SSL_DEFAULT; // method index of connections without a per-peer entry
std::string core_cipher_list;            // empty: OpenSSL's default list at its security level
std::vector<core_tcp_remote_t> tcp_remote_lst;

struct tls_reserved_t
{
    stream_transport_t stream;
    eCore_tls_ctx_t settings{};
    char server_cert_name[128] = {};
    char client_cert_name[128] = {};
    int tls_verify_client_certificate = 0;
    SSL_CTX* server_ctx = nullptr;
    SSL_CTX* client_ctx = nullptr;
    // Without certificates the client context is made with the first
    // connection we open (client_ctx_of): until then OpenSSL is neither
    // initialised nor configured, about 2 MB of it that a program not using
    // TLS does not keep resident. A cipher list OpenSSL refuses then fails
    // that connection, once, instead of the open.
    bool client_ctx_deferred = false;
    std::mutex client_ctx_lock;
};

tls_reserved_t* tls(eCore_t* core) { return static_cast<tls_reserved_t*>(core->eXtltls_reserved); }
eXtl_table_t* table(eCore_t* core) { return &core->eXtl_tables[2]; }
int lid_of(const core_message_t* m) { return m && m->linedata.lid >= 0 ? m->linedata.lid : 255; }

// Logs an OpenSSL error kind and the reasons queued with it.
void print_ssl_error(int kind)
{
    switch (kind) {
    case SSL_ERROR_NONE: sip_log(SIP_LOG_NET, 3, "[%03d] SSL ERROR NONE - OK\n", 255); break;
    case SSL_ERROR_SSL: sip_log(SIP_LOG_NET, 3, "[%03d] SSL ERROR\n", 255); break;
    case SSL_ERROR_WANT_READ: sip_log(SIP_LOG_NET, 3, "[%03d] SSL want read\n", 255); break;
    case SSL_ERROR_WANT_WRITE: sip_log(SIP_LOG_NET, 3, "[%03d] SSL want write\n", 255); break;
    case SSL_ERROR_SYSCALL: sip_log(SIP_LOG_NET, 3, "[%03d] SSL ERROR SYSCALL %s\n", 255, strerror(errno)); break;
    case SSL_ERROR_ZERO_RETURN: sip_log(SIP_LOG_NET, 3, "[%03d] SSL ERROR ZERO RETURN - SHUTDOWN\n", 255); break;
    default: sip_log(SIP_LOG_NET, 3, "[%03d] SSL problem\n", 255); break;
    }
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        const char* reason = ERR_reason_error_string(e);
        const char* lib = ERR_lib_error_string(e);
        sip_log(SIP_LOG_NET, 3, "[%03d] %s in %s %s\n", 255, reason ? reason : "unknown reason", lib ? lib : "?", "");
    }
}

// Frees a connection's session; the per-peer version list is configuration
// and is left as it is. A connection without a session leaves OpenSSL's error
// queue alone: its first use loads the library's error strings.
void tls_end_session(stream_conn_t& c)
{
    if (c.ssl) {
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
        c.ssl = nullptr;
        ERR_clear_error();
    }
}

int password_cb(char* buf, int size, int, void* userdata)
{
    const char* pw = static_cast<const char*>(userdata);
    if (!pw || !*pw || size <= 0)
        return 0;
    int n = int(strnlen(pw, size_t(size - 1)));
    memcpy(buf, pw, size_t(n));
    buf[n] = '\0';
    return n;
}

// Logs each certificate of the peer's chain and returns the library's verdict
// unchanged, so the session's verification result keeps every failure.
int verify_cb(int ok, X509_STORE_CTX* store)
{
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    const int depth = X509_STORE_CTX_get_error_depth(store);
    char subject[256] = "";
    if (cert)
        X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    if (depth > 10) {
        ok = 0;
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_CHAIN_TOO_LONG);
    }
    if (ok) {
        sip_log(SIP_LOG_NET, 6, "[%03d] depth=%d:%s\n", 255, depth, subject);
        return ok;
    }
    const int err = X509_STORE_CTX_get_error(store);
    sip_log(SIP_LOG_NET, 3, "[%03d] verify error:num=%d:%s:depth=%d:%s\n", 255, err, X509_verify_cert_error_string(err),
            depth, subject);
    char issuer[256] = "";
    if (cert)
        X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof issuer);
    const char* name = nullptr;
    switch (err) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT: name = "X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT"; break;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: name = "X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN"; break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: name = "X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT"; break;
    case X509_V_ERR_CERT_HAS_EXPIRED: name = "X509_V_ERR_CERT_HAS_EXPIRED"; break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY: name = "X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY"; break;
    case X509_V_ERR_CERT_UNTRUSTED: name = "X509_V_ERR_CERT_UNTRUSTED"; break;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: name = "X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE"; break;
    default: break;
    }
    if (name)
        sip_log(SIP_LOG_NET, 3, "[%03d] %s issuer= %s\n", 255, name, issuer);
    return ok;
}

// OpenSSL 3 picks the version inside one flexible method per side; the
// index's versions are set on the context and the session (below).
const SSL_METHOD* get_ssl_method_by_version(int, int side)
{
    return side == 1 ? TLS_server_method() : side == 0 ? TLS_client_method() : TLS_method();
}

// The versions of a method index on a context; each session sets its own
// (set_session_version), so a lowered security level never outlives the
// session that was configured for an old version.
void set_ctx_version(SSL_CTX* ctx, int index)
{
    const core_ssl_version_range_t v = core_ssl_version_range(index);
    SSL_CTX_set_min_proto_version(ctx, v.min_version);
    SSL_CTX_set_max_proto_version(ctx, v.max_version);
}

void set_session_version(SSL* ssl, int index)
{
    const core_ssl_version_range_t v = core_ssl_version_range(index);
    SSL_set_min_proto_version(ssl, v.min_version);
    SSL_set_max_proto_version(ssl, v.max_version);
    if (v.legacy)
        SSL_set_security_level(ssl, 0);
}

// What both sides' contexts share: versions, cipher list, key password,
// certificate and key of the side. Null on failure.
SSL_CTX* new_ctx(tls_reserved_t* r, int side)
{
    SSL_CTX* ctx = SSL_CTX_new(get_ssl_method_by_version(core_get_ssl_version(), side));
    if (!ctx) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Couldn't create SSL_CTX!\n", 255);
        return nullptr;
    }
    set_ctx_version(ctx, core_get_ssl_version());
    // OpenSSL's default list at security level 2 or above, whatever level the
    // system's configuration sets; only a configured cipher list may say otherwise.
    if (SSL_CTX_get_security_level(ctx) < 2)
        SSL_CTX_set_security_level(ctx, 2);
    std::string ciphers;
    {
        std::lock_guard<std::mutex> lock(g_settings_lock);
        ciphers = core_cipher_list;
    }
    // Anonymous and null ciphers are never offered, whatever the list says.
    if (!ciphers.empty() && SSL_CTX_set_cipher_list(ctx, (ciphers + ":!aNULL:!eNULL").c_str()) != 1) {
        sip_log(SIP_LOG_NET, 3, "[%03d] set_cipher_list: cannot set the configured cipher list\n", 255);
        SSL_CTX_free(ctx);
        return nullptr;
    }
    const bool server = side == 1;
    const eCore_tls_ctx_t& cfg = r->settings;
    const char* cert = server ? cfg.server_cert : cfg.client_cert;
    const char* key = server ? cfg.server_key : cfg.client_key;
    const char* pw = server ? cfg.server_key_password : cfg.client_key_password;
    if (*pw) {
        SSL_CTX_set_default_passwd_cb(ctx, password_cb);
        SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char*>(pw));
    }
    if (*cert) {
        if (SSL_CTX_use_certificate_chain_file(ctx, cert) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, *key ? key : cert, SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1) {
            sip_log(SIP_LOG_NET, 3, "[%03d] Couldn't read certificate or key file %s!\n", 255, cert);
            print_ssl_error(SSL_ERROR_SSL);
            SSL_CTX_free(ctx);
            return nullptr;
        }
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, verify_cb);
    SSL_CTX_set_verify_depth(ctx, 11);
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    return ctx;
}

// The client side: our certificate when configured and the trusted CAs. The
// handshake runs to its end; the verification result is checked after it so
// that a wrong host and an unknown issuer are told apart.
SSL_CTX* initialize_client_ctx(tls_reserved_t* r)
{
    SSL_CTX* ctx = new_ctx(r, 0);
    if (!ctx)
        return nullptr;
    // The system's trusted CAs (what a provider's publicly signed server
    // passes with), and beside them the profile's own: a folder of hashed
    // certificates ("openssl rehash") or one PEM file.
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
        sip_log(SIP_LOG_NET, 3, "[%03d] Couldn't read the system's CA list\n", 255);
    const char* ca = r->settings.root_ca;
    struct stat st
    {
    };
    if (*ca && stat(ca, &st) == 0)
    {
        const int ok =
            S_ISDIR(st.st_mode) ? SSL_CTX_load_verify_dir(ctx, ca) : SSL_CTX_load_verify_file(ctx, ca);
        if (ok != 1)
            sip_log(SIP_LOG_NET, 3, "[%03d] Couldn't read CA list ('%s')\n", 255, ca);
    }
    ERR_clear_error();
    return ctx;
}

// The server side; without a server certificate incoming TLS is refused.
SSL_CTX* initialize_server_ctx(tls_reserved_t* r)
{
    if (!*r->settings.server_cert)
        return nullptr;
    SSL_CTX* ctx = new_ctx(r, 1);
    if (ctx) {
        static const int kSessionIdContext = 1;
        SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char*>(&kSessionIdContext),
                                       sizeof kSessionIdContext);
    }
    return ctx;
}

int tls_tl_free(eCore_t* core)
{
    tls_reserved_t* r = tls(core);
    if (!r)
        return 0;
    _stream_free(r->stream);
    SSL_CTX_free(r->server_ctx);
    SSL_CTX_free(r->client_ctx);
    OPENSSL_cleanse(&r->settings, sizeof r->settings);
    delete r;
    core->eXtltls_reserved = nullptr;
    return 0;
}

// The client context, made now when its making was deferred at the open;
// null when it cannot be made.
SSL_CTX* client_ctx_of(tls_reserved_t* r)
{
    std::lock_guard<std::mutex> lock(r->client_ctx_lock);
    if (!r->client_ctx && r->client_ctx_deferred)
    {
        r->client_ctx = initialize_client_ctx(r);
        r->client_ctx_deferred = false;
    }
    return r->client_ctx;
}

int tls_tl_open(eCore_t* core)
{
    eXtl_table_t* tl = table(core);
    tls_reserved_t* r = tls(core);
    if (tl->port < 0)
        tl->port = 5061;
    signal(SIGPIPE, SIG_IGN); // OpenSSL writes with plain send()
    r->tls_verify_client_certificate = 0;
    bool configured = *r->settings.client_cert || *r->settings.server_cert;
    if (configured)
    {
        r->client_ctx = initialize_client_ctx(r);
        r->server_ctx = initialize_server_ctx(r);
        if (!r->client_ctx || (*r->settings.server_cert && !r->server_ctx))
        {
            // Our certificate cannot be used: TLS goes on without it (the
            // connections we open still verify the server), and the other
            // transports are not held up by it.
            sip_log(SIP_LOG_NET, 3, "[%03d] TLS runs without the certificate %s\n", 255,
                    *r->settings.server_cert ? r->settings.server_cert : r->settings.client_cert);
            SSL_CTX_free(r->server_ctx);
            SSL_CTX_free(r->client_ctx);
            r->server_ctx = r->client_ctx = nullptr;
            OPENSSL_cleanse(r->settings.client_key_password, sizeof r->settings.client_key_password);
            OPENSSL_cleanse(r->settings.server_key_password, sizeof r->settings.server_key_password);
            r->settings.client_cert[0] = r->settings.client_key[0] = '\0';
            r->settings.server_cert[0] = r->settings.server_key[0] = '\0';
            configured = false;
        }
    }
    r->client_ctx_deferred = !configured;
    // Without a server certificate nothing listens for TLS: the registrar
    // reaches us over the connection the registration opened, which our
    // Contact names.
    r->stream.contact_on_connection = !r->server_ctx;
    if (r->server_ctx && _stream_listen(core, r->stream) != 0)
    {
        SSL_CTX_free(r->server_ctx);
        SSL_CTX_free(r->client_ctx);
        r->server_ctx = r->client_ctx = nullptr;
        r->client_ctx_deferred = false;
        return -1;
    }
    return 0;
}

int tls_tl_set_fdset(eCore_t* core, fd_set* rd, fd_set*, int* max)
{
    tls_reserved_t* r = tls(core);
    return r ? _stream_set_fdset(r->stream, rd, max) : -1;
}

int tls_tl_read_message(eCore_t* core, fd_set* rd, fd_set*)
{
    tls_reserved_t* r = tls(core);
    return r ? _stream_read(core, r->stream, rd) : -1;
}

constexpr int kTlsNameMismatch = ECORE_TLS_NAME_MISMATCH;
constexpr int kTlsCertUnverified = ECORE_TLS_CERT_UNVERIFIED;

// A TLS failure of a connection: reported to the registrations that used it on
// the core thread; their REGISTER gives up without a second failure event.
struct socket_error_t
{
    char host[64];
    int port;
    int code;
    char names[128]; // of a certificate for other hosts
};

void _eCore_report_socket_error_callback(core_user_event_t* ev, int reason)
{
    auto* err = static_cast<socket_error_t*>(ev->object);
    auto* core = static_cast<eCore_t*>(ev->instance);
    if (reason == 1) {
        delete err;
        return;
    }
    for (eCore_reg_t* reg = core->j_reg; reg; reg = reg->next) {
        core_transaction_t* tr = reg->r_last_tr;
        if (reg->r_id <= 0 || !tr || !tr->dest_host || strcasecmp(tr->dest_host, err->host) != 0 ||
            tr->dest_port != err->port)
            continue;
        eCore_event_t* e = _eCore_event_init_for_user(core, ECORE_SSL_ERROR, reg->linedata.lid, err->host, err->port,
                                                      nullptr, 0);
        if (!e)
            continue;
        e->rid = reg->r_id;
        e->reason_code = err->code;
        snprintf(e->detail, sizeof e->detail, "%s", err->names);
        _eCore_report_event(core, e);
        if (!core_transaction_is_terminated(tr)) {
            tr->tls_failed = 1;
            core_transaction_add_event(tr, CORE_KILL, nullptr);
        }
    }
}

void queue_socket_error(eCore_t* core, const stream_conn_t& s, int code,
                        const std::string& names = std::string())
{
    auto* err = new socket_error_t{};
    snprintf(err->names, sizeof err->names, "%s", names.c_str());
    snprintf(err->host, sizeof err->host, "%s", s.remote_ip);
    err->port = s.remote_port;
    err->code = code;
    core_add_user_event(core->j_core, nullptr, core, code, 0, err, _eCore_report_socket_error_callback);
    _eCore_wakeup(core);
}

// A failed read (STREAM_FAIL_READ), write or keep-alive of an established
// connection, with OpenSSL's error kind in `fault`. The connection is closed
// in every case: after a fatal error OpenSSL allows no more I/O on the
// session. On the reading side the peer closing the session (or dropping the
// connection) expires the registrations bound to it; any other failure is
// reported to them. A write or keep-alive runs with the instance lock held
// and never expires registrations (that takes the lock): a session the peer
// closed is just closed, any other failure reported.
void tls_failed(eCore_t* core, stream_transport_t& t, stream_conn_t& c, int code)
{
    print_ssl_error(c.fault);
    if (code != STREAM_FAIL_READ) {
        if (c.fault != SSL_ERROR_ZERO_RETURN)
            queue_socket_error(core, c, code);
        _stream_close_sending(core, t, c);
        return;
    }
    sip_log(SIP_LOG_NET, 4, "[%03d] TLS closed\n", 255);
    sip_log(SIP_LOG_SIP, 3, "[SIP] tl_recv fail, socket:%d remote_ip:%s, remote_port:%d\n", c.socket, c.remote_ip,
            c.remote_port);
    if (c.fault == SSL_ERROR_ZERO_RETURN || c.fault == SSL_ERROR_SYSCALL) {
        _stream_lost(core, t, c);
        return;
    }
    queue_socket_error(core, c, code);
    _stream_close_reading(core, t, c);
}

int tls_recv(stream_conn_t& c, char* buf, size_t len)
{
    const int n = SSL_read(c.ssl, buf, int(std::min(len, size_t(INT_MAX))));
    if (n > 0)
        return n;
    const int err = SSL_get_error(c.ssl, n);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
        return 0;
    c.fault = err;
#ifdef SSL_R_UNEXPECTED_EOF_WHILE_READING
    // A peer that closes the connection without ending the session (a
    // registrar that stops or restarts): the connection is gone as when it
    // was reset, not a fault of the session.
    if (err == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        c.fault = SSL_ERROR_SYSCALL;
#endif
    return -1;
}

// The hosts a certificate is for: its DNS and IP alternative names, else its
// subject's common name; comma-separated, "?" when it names none.
std::string certificate_names(X509* cert)
{
    std::string names;
    auto add = [&](const std::string& name) {
        if (!name.empty())
            names += (names.empty() ? "" : ", ") + name;
    };
    if (auto* sans =
            static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)))
    {
        for (int i = 0; i < sk_GENERAL_NAME_num(sans); ++i)
        {
            const GENERAL_NAME* g = sk_GENERAL_NAME_value(sans, i);
            if (g->type == GEN_DNS)
            {
                add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                                size_t(ASN1_STRING_length(g->d.dNSName))));
            }
            else if (g->type == GEN_IPADD)
            {
                const int n = ASN1_STRING_length(g->d.iPAddress);
                char text[INET6_ADDRSTRLEN] = {};
                if ((n == 4 || n == 16) &&
                    inet_ntop(n == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(g->d.iPAddress), text,
                              sizeof text))
                    add(text);
            }
        }
        GENERAL_NAMES_free(sans);
    }
    char cn[128] = {};
    if (names.empty() &&
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0)
        add(cn);
    // Printable text only: the names end up on the screen.
    for (char& c : names)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            c = '?';
    return names.empty() ? "?" : names;
}

// One step of the client handshake: 0 established, 1 in progress, -1 failed,
// STREAM_CERT_REFUSED the peer's certificate was refused.
int client_handshake(eCore_t* core, tls_reserved_t* r, stream_conn_t& s)
{
    if (!s.ssl) {
        SSL_CTX* ctx = client_ctx_of(r);
        s.ssl = ctx ? SSL_new(ctx) : nullptr;
        if (!s.ssl || SSL_set_fd(s.ssl, s.socket) != 1) {
            sip_log(SIP_LOG_NET, 3, "[%03d] SSL_new error\n", 255);
            if (!s.ssl)
                ERR_clear_error(); // nothing for tls_end_session to end
            return -1;
        }
        set_session_version(s.ssl, s.ssl_version);
        const char* host = s.expected_host.c_str();
        if (spc_is_ip_address(host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.ssl), host);
        } else {
            SSL_set_tlsext_host_name(s.ssl, host);
            SSL_set_hostflags(s.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            SSL_set1_host(s.ssl, host);
        }
        SSL_set_connect_state(s.ssl);
    }
    int rc = SSL_do_handshake(s.ssl);
    if (rc != 1) {
        int err = SSL_get_error(s.ssl, rc);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
            return 1; // the core thread's select brings us back
        print_ssl_error(err);
        sip_log(SIP_LOG_NET, 3, "[%03d] SSL_connect error\n", 255);
        return -1;
    }
    X509* peer = SSL_get1_peer_certificate(s.ssl);
    if (!peer) {
        sip_log(SIP_LOG_NET, 3, "[%03d] No certificate received\n", 255);
        queue_socket_error(core, s, kTlsCertUnverified);
        return STREAM_CERT_REFUSED;
    }
    long v = SSL_get_verify_result(s.ssl);
    const std::string names = v == X509_V_OK ? std::string() : certificate_names(peer);
    X509_free(peer);
    if (v != X509_V_OK) {
        sip_log(SIP_LOG_NET, 3, "[%03d] verification failure: %s\n", 255, X509_verify_cert_error_string(v));
        if (v == X509_V_ERR_HOSTNAME_MISMATCH || v == X509_V_ERR_IP_ADDRESS_MISMATCH) {
            sip_log(SIP_LOG_NET, 3,
                    "[%03d] Failed to verify remote common name (the certificate is for %s)\n", 255,
                    names.c_str());
            queue_socket_error(core, s, kTlsNameMismatch, names);
        } else {
            sip_log(SIP_LOG_NET, 3, "[%03d] Failed to verify remote certificate%s\n", 255, "");
            queue_socket_error(core, s, kTlsCertUnverified);
        }
        return STREAM_CERT_REFUSED;
    }
    sip_log(SIP_LOG_NET, 6, "[%03d] SSL_connect succeeded (%s)\n", 255, SSL_get_version(s.ssl));
    return 0;
}

// A connection just accepted (instance lock held): its server session, or a
// refusal when no server certificate is configured.
int tls_accepted(eCore_t* core, stream_transport_t&, stream_conn_t& c)
{
    tls_reserved_t* r = tls(core);
    if (!r->server_ctx)
        return -1;
    c.ssl = SSL_new(r->server_ctx);
    if (!c.ssl || SSL_set_fd(c.ssl, c.socket) != 1) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot create ssl connection context\n", 255);
        if (!c.ssl)
            ERR_clear_error(); // nothing for tls_end_session to end
        return -1;
    }
    set_session_version(c.ssl, core_get_ssl_version());
    SSL_set_accept_state(c.ssl);
    c.state = STREAM_SERVER_HANDSHAKE;
    return 0;
}

// One step of either side's handshake: 0 done, 1 in progress, -1 failed, -2
// the peer's certificate was refused (our side only).
int tls_handshake(eCore_t* core, stream_transport_t&, stream_conn_t& c)
{
    if (c.state == STREAM_CLIENT_HANDSHAKE)
        return client_handshake(core, tls(core), c);
    const int rc = SSL_do_handshake(c.ssl);
    if (rc == 1)
        return 0;
    const int err = SSL_get_error(c.ssl, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
        return 1;
    sip_log(SIP_LOG_NET, 3, "[%03d] SSL_accept error: %s\n", 255, "handshake failed");
    print_ssl_error(err);
    return -1;
}

// The host the certificate must name: the destination, or, when that is an
// address the user agent resolved, the name the request was sent to.
std::string expected_host(const core_message_t* msg, const char* host)
{
    if (!spc_is_ip_address(host) || !core_msg_is_request(msg))
        return host;
    char* name = nullptr;
    int port = 0;
    core_guess_request_host(msg, &name, &port);
    if (name && !spc_is_ip_address(name))
        return name;
    return host;
}

void make_sips(core_message_t* msg)
{
    auto fix = [](osip_uri_t* u) {
        if (u && u->scheme && strcasecmp(u->scheme, "sip") == 0) {
            osip_free(u->scheme);
            u->scheme = osip_strdup("sips");
        }
    };
    fix(msg->sip->req_uri);
    if (msg->sip->from)
        fix(msg->sip->from->url);
    if (msg->sip->to)
        fix(msg->sip->to->url);
    for (int i = 0; i < osip_list_size(&msg->sip->contacts); ++i)
        fix(static_cast<osip_contact_t*>(osip_list_get(&msg->sip->contacts, i))->url);
    osip_message_force_update(msg->sip);
}

// Writes everything, waiting for the peer at most 2 s in total; 0, or -1
// with OpenSSL's error kind of the failure in `fault`.
int tls_send(stream_conn_t& s, const char* data, size_t len)
{
    int waited = 0;
    while (len > 0) {
        int n = SSL_write(s.ssl, data, int(len));
        if (n > 0) {
            data += n;
            len -= size_t(n);
            continue;
        }
        int err = SSL_get_error(s.ssl, n);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            s.fault = err;
            return -1;
        }
        if (waited >= 2000) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] tl_send_message write fail and re try fail.\n", 255);
            s.fault = err;
            return -1;
        }
        pollfd p{s.socket, short(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        poll(&p, 1, 10);
        waited += 10;
    }
    return 0;
}

const stream_ops_t kTlsOps = {2, "TLS", tls_recv, tls_send, tls_accepted, tls_handshake, tls_failed, tls_end_session};

int tls_tl_send_message(eCore_t* core, core_transaction_t* tr, core_message_t* msg, char* host, int port, int socket)
{
    tls_reserved_t* r = tls(core);
    if (!r || !client_ctx_of(r))
        return -1;
    const int lid = lid_of(msg);
    if (!host) {
        if (!msg->sip->req_uri || !msg->sip->req_uri->host)
            return -1;
        host = msg->sip->req_uri->host;
        port = msg->sip->req_uri->port ? atoi(msg->sip->req_uri->port) : 5061;
    }
    if (eCore_get_option_int(core, ECORE_OPT_TLS_DEFAULT_PORT, nullptr, 1) != 0 && port == 5060)
        port = 5061;
    if (port == 0)
        port = 5061;
    int l = msg->linedata.lid;
    if (eCore_get_option_int(core, ECORE_OPT_TLS_SIPS, &l, 0) != 0)
        make_sips(msg);
    // Set before the handshake: a refused certificate is reported to the
    // registrations whose transaction went to this destination.
    core_ict_set_destination(tr, host, port);
    core_nict_set_destination(tr, host, port);
    bool fresh = false;
    stream_conn_t* c = _stream_conn_for(core, r->stream, host, port, socket, lid, &fresh);
    if (!c)
        return -1;
    if (fresh) {
        c->expected_host = expected_host(msg, host);
        // A per-peer entry may name the peer by its address or by the name we were given.
        core_tcp_remote_t entry;
        c->ssl_version = core_get_tcp_remote(c->remote_ip, port, &entry) ? entry.ssl_version
                                                                          : core_get_tcp_remote_ssl_version(host, port);
    }
    const int ready = _stream_ready(core, r->stream, *c, tr, lid);
    if (ready != 0)
        return ready;
    return _stream_send_message(core, r->stream, *c, tr, msg, host, port, lid);
}

int tls_tl_keepalive(eCore_t* core, char* host, int port)
{
    tls_reserved_t* r = tls(core);
    return r ? _stream_keepalive(core, r->stream, host, port) : -1;
}

int tls_tl_set_socket(eCore_t* core, int socket)
{
    tls(core)->stream.socket = socket;
    return 0;
}
int tls_tl_get_socket(eCore_t* core) { return tls(core) ? tls(core)->stream.socket : -1; }

int tls_tl_masquerade_contact(eCore_t* core, const char* addr, int port)
{
    tls(core)->stream.masquerade.set(addr, port, table(core)->port);
    return 0;
}

int tls_tl_get_masquerade_contact(eCore_t* core, char* addr, int addr_size, char* port, int port_size)
{
    tls(core)->stream.masquerade.get(addr, addr_size, port, port_size);
    return 0;
}

} // namespace

const eXtl_table_t eXtl_tls = {
    1, 5061, "TLS", "0.0.0.0", IPPROTO_TCP, AF_INET, 1, 1,
    tls_tl_init, tls_tl_free, tls_tl_open, tls_tl_set_fdset, tls_tl_read_message, tls_tl_send_message,
    tls_tl_keepalive, tls_tl_set_socket, tls_tl_get_socket, tls_tl_masquerade_contact, tls_tl_get_masquerade_contact,
};

int tls_tl_init(eCore_t* core)
{
    core->eXtl_tables[2] = eXtl_tls;
    auto* r = new (std::nothrow) tls_reserved_t;
    if (r)
        r->stream.ops = &kTlsOps;
    core->eXtltls_reserved = r;
    return r ? 0 : OSIP_NOMEM;
}

int eCore_set_tls_ctx(eCore_t* core, const eCore_tls_ctx_t* cfg)
{
    tls_reserved_t* r = tls(core);
    if (!r || !cfg)
        return OSIP_BADPARAMETER;
    for (int side = 0; side < 2; ++side) {
        const char* cert = side ? cfg->server_cert : cfg->client_cert;
        const char* key = side ? cfg->server_key : cfg->client_key;
        const char* pw = side ? cfg->server_key_password : cfg->client_key_password;
        if (*cert && *key && !*pw)
            return OSIP_WRONG_STATE;
        if (*key && !*cert)
            return OSIP_SYNTAXERROR;
    }
    r->settings = eCore_tls_ctx_t{};
    if (*cfg->client_cert) {
        memcpy(r->settings.client_cert, cfg->client_cert, sizeof r->settings.client_cert);
        memcpy(r->settings.client_key, cfg->client_key, sizeof r->settings.client_key);
        memcpy(r->settings.client_key_password, cfg->client_key_password, sizeof r->settings.client_key_password);
    }
    if (*cfg->server_cert) {
        memcpy(r->settings.server_cert, cfg->server_cert, sizeof r->settings.server_cert);
        memcpy(r->settings.server_key, cfg->server_key, sizeof r->settings.server_key);
        memcpy(r->settings.server_key_password, cfg->server_key_password, sizeof r->settings.server_key_password);
    }
    memcpy(r->settings.reserved_file, cfg->reserved_file, sizeof r->settings.reserved_file);
    memcpy(r->settings.dh_param_file, cfg->dh_param_file, sizeof r->settings.dh_param_file);
    memcpy(r->settings.root_ca, cfg->root_ca, sizeof r->settings.root_ca);
    return 0;
}

int eCore_tls_verify_cert_host(X509* cert, const char* host)
{
    if (!cert || !host)
        return -1;
    if (spc_is_ip_address(host))
        return X509_check_ip_asc(cert, host, 0) == 1 ? 0 : -1;
    return X509_check_host(cert, host, strlen(host), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1 ? 0 : -1;
}

int eCore_tls_close_ssl_sock(eCore_t* core, const char* host, int port)
{
    if (tls_reserved_t* r = tls(core))
        _stream_close_peer(core, r->stream, host, port);
    return 0;
}

int eCore_tls_close_stalled_sock(eCore_t* core, const char* host, int port)
{
    tls_reserved_t* r = tls(core);
    return r ? _stream_close_peer_if_stalled(r->stream, host, port) : 0;
}

int eCore_tls_use_server_certificate(eCore_t* core, const char* name)
{
    if (tls_reserved_t* r = tls(core))
        snprintf(r->server_cert_name, sizeof r->server_cert_name, "%s", name ? name : "");
    return 0;
}

int eCore_tls_use_client_certificate(eCore_t* core, const char* name)
{
    if (tls_reserved_t* r = tls(core))
        snprintf(r->client_cert_name, sizeof r->client_cert_name, "%s", name ? name : "");
    return 0;
}

int eCore_tls_verify_certificate(eCore_t* core, int on)
{
    if (tls_reserved_t* r = tls(core))
        r->tls_verify_client_certificate = on;
    return 0;
}

int eCore_tls_get_verify_certificate(eCore_t* core)
{
    tls_reserved_t* r = tls(core);
    return r ? r->tls_verify_client_certificate : 0;
}

core_ssl_version_range_t core_ssl_version_range(int index)
{
    switch (index) {
    case CORE_SSL_TLS1_2: return {TLS1_2_VERSION, TLS1_2_VERSION, false};
    case CORE_SSL_TLS1_3: return {TLS1_3_VERSION, TLS1_3_VERSION, false};
    case CORE_SSL_TLS1_1: return {TLS1_1_VERSION, TLS1_1_VERSION, true};
    case CORE_SSL_SSLV3:
    case CORE_SSL_SSLV2:
        sip_log(SIP_LOG_NET, 4, "[%03d] SSL 2 and SSL 3 are never offered; TLS 1.2 or newer is used\n", 255);
        return {TLS1_2_VERSION, TLS1_3_VERSION, false};
    default: return {TLS1_2_VERSION, TLS1_3_VERSION, false};
    }
}

void core_set_ssl_cipher_list(const char* list)
{
    if (!list || !*list)
        return;
    std::lock_guard<std::mutex> lock(g_settings_lock);
    core_cipher_list.assign(list, strnlen(list, 127));
}

const char* core_get_ssl_cipher_list()
{
    std::lock_guard<std::mutex> lock(g_settings_lock);
    return core_cipher_list.c_str();
}

void core_set_ssl_version(int index)
{
    std::lock_guard<std::mutex> lock(g_settings_lock);
    core_ssl_version = index;
}

int core_get_ssl_version()
{
    std::lock_guard<std::mutex> lock(g_settings_lock);
    return core_ssl_version;
}

int core_cfg_ssl_version_to_ssl_version(int configured)
{
    switch (configured) {
    case 0: return CORE_SSL_DEFAULT;
    case 1: return CORE_SSL_SSLV2;
    case 2: return CORE_SSL_SSLV3;
    case 3: return CORE_SSL_SSLV23;
    case 4: return CORE_SSL_TLS1_1;
    case 5: return CORE_SSL_TLS1_2;
    default: return CORE_SSL_DEFAULT;
    }
}

namespace {
std::vector<core_tcp_remote_t>::iterator find_remote(const char* host, int port)
{
    return std::find_if(tcp_remote_lst.begin(), tcp_remote_lst.end(), [&](const core_tcp_remote_t& e) {
        return e.port == port && strcasecmp(e.host, host) == 0;
    });
}
} // namespace

void core_add_tcp_remote(const char* host, int port, int ssl_version)
{
    if (!host || port <= 0)
        return;
    std::lock_guard<std::mutex> lock(g_settings_lock);
    auto it = find_remote(host, port);
    if (it == tcp_remote_lst.end()) {
        core_tcp_remote_t e{};
        snprintf(e.host, sizeof e.host, "%s", host);
        e.port = port;
        it = tcp_remote_lst.insert(tcp_remote_lst.end(), e);
    }
    it->ssl_version = ssl_version;
}

bool core_get_tcp_remote(const char* host, int port, core_tcp_remote_t* out)
{
    if (!host)
        return false;
    std::lock_guard<std::mutex> lock(g_settings_lock);
    auto it = find_remote(host, port);
    if (it == tcp_remote_lst.end())
        return false;
    if (out)
        *out = *it;
    return true;
}

int core_get_tcp_remote_ssl_version(const char* host, int port)
{
    core_tcp_remote_t e;
    return core_get_tcp_remote(host, port, &e) ? e.ssl_version : core_get_ssl_version();
}

void core_remove_tcp_remote(const char* host, int port)
{
    if (!host)
        return;
    std::lock_guard<std::mutex> lock(g_settings_lock);
    auto it = find_remote(host, port);
    if (it != tcp_remote_lst.end())
        tcp_remote_lst.erase(it);
}

void core_remove_tcp_remote_all()
{
    std::lock_guard<std::mutex> lock(g_settings_lock);
    tcp_remote_lst.clear();
}
