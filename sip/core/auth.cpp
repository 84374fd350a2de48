// Credentials, HTTP Digest (RFC 2617) and the nonce store.
#include "eCore_auth.h"
#include "eCore_build.h"
#include "eCore_reg.h"
#include "ecore_internal.h"
#include "sip_log.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// A client nonce of 16 hexadecimal digits from the system's random source:
// one per answered challenge, kept with the stored challenge for the requests
// that answer it again before they are asked.
std::string new_cnonce()
{
    char text[17];
    snprintf(text, sizeof text, "%08x%08x", spc_build_random_number(), spc_build_random_number());
    return text;
}

void md5_hex(const std::string& in, char out[33])
{
    unsigned char d[16];
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), d, &n, _eCore_md5(), nullptr);
    CvtHex(d, out);
}

std::string unquote(const char* s)
{
    if (!s)
        return {};
    std::string v = s;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    return v;
}

bool realm_fits(const char* stored, const char* asked)
{
    if (!asked)
        return true;
    return strcasecmp(stored, asked) == 0 || strcasecmp(stored, unquote(asked).c_str()) == 0;
}

int lid_of(const core_message_t* m) { return m && m->linedata.lid >= 0 ? m->linedata.lid : 255; }

int build_header(osip_www_authenticate_t* ch, const char* uri, const char* auth_name, const char* password,
                 const char* ha1, osip_authorization_t** out, const char* method, const char* cnonce, int nc,
                 bool proxy)
{
    *out = nullptr;
    if (!ch || !password)
        return OSIP_BADPARAMETER;
    const char* scheme = osip_www_authenticate_get_auth_type(ch);
    const char* nonce = osip_www_authenticate_get_nonce(ch);
    if (!scheme || !nonce) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] www_authenticate header is not acceptable.\n", 255);
        return OSIP_SYNTAXERROR;
    }
    const char* realm = osip_www_authenticate_get_realm(ch);
    if (!realm)
        sip_log(SIP_LOG_DLG, 3, "[%03d] www_authenticate header contains an empty realm: contact your admin!\n", 255);
    if (strcasecmp(scheme, "Digest") != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] Authentication method not supported. (Digest only).\n", 255);
        return -1;
    }
    std::string algorithm = "MD5";
    bool aka = false;
    if (proxy) {
        std::string a = unquote(osip_www_authenticate_get_algorithm(ch));
        if (a.empty() || strcasecmp(a.c_str(), "MD5") == 0) {
            algorithm = "MD5";
        } else if (strcasecmp(a.c_str(), "AKAv1-MD5") == 0 || strcasecmp(a.c_str(), "AKAv2-MD5") == 0) {
            algorithm = a;
            aka = true;
        } else {
            sip_log(SIP_LOG_DLG, 3, "[%03d] Authentication method not supported. (MD5, AKAv1-MD5, AKAv2-MD5)\n", 255);
            return -1;
        }
    }
    osip_authorization_t* h = nullptr;
    if (osip_authorization_init(&h) != 0)
        return OSIP_NOMEM;
    osip_authorization_set_auth_type(h, osip_strdup("Digest"));
    osip_authorization_set_realm(h, osip_strdup(realm ? realm : "\"\""));
    osip_authorization_set_nonce(h, osip_strdup(nonce));
    if (osip_www_authenticate_get_opaque(ch))
        osip_authorization_set_opaque(h, osip_strdup(osip_www_authenticate_get_opaque(ch)));
    osip_authorization_set_username(h, osip_strdup(("\"" + std::string(auth_name) + "\"").c_str()));
    osip_authorization_set_uri(h, osip_strdup(("\"" + std::string(uri) + "\"").c_str()));
    osip_authorization_set_algorithm(h, osip_strdup(algorithm.c_str()));
    const char* qop_opts = osip_www_authenticate_get_qop_options(ch);
    const bool qop = qop_opts && strlen(qop_opts) > 3;
    char nc_text[9] = "";
    if (qop) {
        snprintf(nc_text, sizeof nc_text, "%08x", unsigned(nc));
        osip_authorization_set_message_qop(h, osip_strdup("auth"));
        osip_authorization_set_nonce_count(h, osip_strdup(nc_text));
        osip_authorization_set_cnonce(h, osip_strdup(("\"" + std::string(cnonce) + "\"").c_str()));
    }
    char response[33] = "";
    if (!aka) {
        char h1[33];
        const std::string n = unquote(nonce);
        const std::string r = unquote(realm);
        if (ha1 && *ha1)
            snprintf(h1, sizeof h1, "%s", ha1);
        else
            DigestCalcHA1(auth_name, r.c_str(), password, n.c_str(), cnonce, h1);
        DigestCalcResponse(h1, n.c_str(), qop ? nc_text : nullptr, qop ? cnonce : nullptr, qop ? "auth" : nullptr,
                           method, uri, "", response);
    }
    osip_authorization_set_response(h, osip_strdup(("\"" + std::string(response) + "\"").c_str()));
    *out = h;
    return 0;
}

jauthinfo_t* credential_for(eCore_t* core, const core_message_t* req, const char* user, const char* realm)
{
    if (req->msgtype == 54)
        return &core->acd_authinfo;
    return eCore_find_authentication_info(core, user, realm, req->linedata.lid);
}

} // namespace

const EVP_MD* _eCore_md5()
{
    // Kept for the program's life; without a provider that has it, the
    // looked-up-each-time form still answers (or fails) as before.
    static const EVP_MD* const md5 = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched ? fetched : EVP_md5();
    }();
    return md5;
}

void CvtHex(const unsigned char bin[16], char out[33])
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = hex[bin[i] >> 4];
        out[2 * i + 1] = hex[bin[i] & 15];
    }
    out[32] = '\0';
}

void DigestCalcHA1(const char* auth_name, const char* realm, const char* password, const char*, const char*,
                   char out[33])
{
    md5_hex(std::string(auth_name) + ":" + realm + ":" + password, out);
}

void DigestCalcResponse(const char* ha1, const char* nonce, const char* nc, const char* cnonce, const char* qop,
                        const char* method, const char* uri, const char*, char out[33])
{
    char ha2[33];
    md5_hex(std::string(method) + ":" + uri, ha2);
    if (qop && *qop)
        md5_hex(std::string(ha1) + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2, out);
    else
        md5_hex(std::string(ha1) + ":" + nonce + ":" + ha2, out);
}

int _eCore_simple_md5_authorization(const char* a, const char* b, char* out, int size)
{
    if (!a || !b || !out || size <= 0)
        return -1;
    char hex[33];
    md5_hex(std::string(a) + ":" + b, hex);
    snprintf(out, size_t(size), "%s", hex);
    return 0;
}

int _eCore_create_authorization_header(osip_www_authenticate_t* ch, const char* uri, const char* auth_name,
                                       const char* password, const char* ha1, osip_authorization_t** out,
                                       const char* method, const char* cnonce, int nc)
{
    return build_header(ch, uri, auth_name, password, ha1, out, method, cnonce, nc, false);
}

int _eCore_create_proxy_authorization_header(osip_www_authenticate_t* ch, const char* uri, const char* auth_name,
                                             const char* password, const char* ha1, osip_authorization_t** out,
                                             const char* method, const char* cnonce, int nc)
{
    return build_header(ch, uri, auth_name, password, ha1, out, method, cnonce, nc, true);
}

// ---------------------------------------------------------------- credentials

int eCore_add_authentication_info(eCore_t* core, const char* username, const char* auth_name, const char* password,
                                  const char* ha1, const char* realm, int lid)
{
    if (!username || !*username || !auth_name || !*auth_name)
        return OSIP_BADPARAMETER;
    const bool no_secret = (!password || !*password) && (!ha1 || !*ha1);
    if (no_secret && eCore_get_option_int(core, ECORE_OPT_EMPTY_PASSWORD_AUTH, nullptr, 0) == 0)
        return OSIP_BADPARAMETER;
    auto* a = static_cast<jauthinfo_t*>(calloc(1, sizeof(jauthinfo_t)));
    if (!a)
        return OSIP_NOMEM;
    snprintf(a->username, sizeof a->username, "%s", username);
    snprintf(a->auth_name, sizeof a->auth_name, "%s", auth_name);
    if (password && *password)
        snprintf(a->password, sizeof a->password, "%s", password);
    else if (ha1 && *ha1)
        snprintf(a->ha1, sizeof a->ha1, "%s", ha1);
    if (realm && *realm)
        snprintf(a->realm, sizeof a->realm, "%s", realm);
    a->lid = lid;
    a->next = core->authinfos;
    if (core->authinfos)
        core->authinfos->parent = a;
    core->authinfos = a;
    return 0;
}

// Credentials answer only for the line that sent the request: a realm-bound
// credential of that line wins, else the line's credential without realm.
// Credentials of other lines are never offered to a challenger.
jauthinfo_t* eCore_find_authentication_info(eCore_t* core, const char* user, const char* realm, int lid)
{
    jauthinfo_t* fallback = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        for (jauthinfo_t* a = core->authinfos; a; a = a->next) {
            if (a->lid != lid)
                continue;
            if (pass == 0 && !(user && (strcasecmp(a->username, user) == 0 || strcasecmp(a->auth_name, user) == 0)))
                continue;
            if (a->realm[0]) {
                if (realm_fits(a->realm, realm))
                    return a;
            } else if (!fallback) {
                fallback = a;
            }
        }
    }
    return fallback;
}

int eCore_remove_authentication_info(eCore_t* core, const char* username, const char* realm)
{
    if (!username || !*username)
        return OSIP_BADPARAMETER;
    for (jauthinfo_t* a = core->authinfos; a; a = a->next) {
        if (strcasecmp(a->username, username) != 0)
            continue;
        if (realm ? strcasecmp(a->realm, realm) != 0 : a->realm[0] != '\0')
            continue;
        if (a->parent)
            a->parent->next = a->next;
        else
            core->authinfos = a->next;
        if (a->next)
            a->next->parent = a->parent;
        OPENSSL_cleanse(a, sizeof *a);
        free(a);
        return 0;
    }
    return OSIP_NOTFOUND;
}

int eCore_clear_authentication_info(eCore_t* core)
{
    while (jauthinfo_t* a = core->authinfos) {
        core->authinfos = a->next;
        OPENSSL_cleanse(a, sizeof *a);
        free(a);
    }
    return 0;
}

void eCore_free_authentication_information(core_message_t* msg)
{
    if (!msg || !msg->sip)
        return;
    osip_list_special_free(&msg->sip->authorizations, (void (*)(void*))osip_authorization_free);
    osip_list_special_free(&msg->sip->proxy_authorizations, (void (*)(void*))osip_authorization_free);
    osip_header_t* h = nullptr;
    while (osip_message_header_get_byname(msg->sip, "proxy-authentication-info", 0, &h) >= 0 && h) {
        for (int i = 0; i < osip_list_size(&msg->sip->headers); ++i)
            if (osip_list_get(&msg->sip->headers, i) == h) {
                osip_list_remove(&msg->sip->headers, i);
                break;
            }
        osip_header_free(h);
        h = nullptr;
    }
    osip_message_force_update(msg->sip);
}

int _eCore_add_authentication_information(eCore_t* core, core_message_t* req, core_message_t* resp)
{
    if (!req || !req->sip || !req->sip->from || !req->sip->from->url || !req->sip->from->url->scheme)
        return OSIP_BADPARAMETER;
    const osip_uri_t* fu = req->sip->from->url;
    if ((strstr(fu->scheme, "sip") && !fu->username && !fu->host) || (strstr(fu->scheme, "tel") && !fu->string)) {
        sip_log(SIP_LOG_DLG, 4, "[%03d] authinfo: Invalid message\n", lid_of(req));
        return OSIP_BADPARAMETER;
    }
    char user[128] = "";
    if (fu->username)
        snprintf(user, sizeof user, "%s", fu->username);
    else if (fu->host)
        snprintf(user, sizeof user, "%s", fu->host);
    else {
        int lid = req->linedata.lid;
        snprintf(user, sizeof user, "%s", eCore_get_option_text(core, ECORE_OPT_AUTH_USER_NAME, &lid, 128).c_str());
    }
    std::string key;
    if (req->linedata.server_type == 13)
        key = std::to_string(req->linedata.lid) + "_" + std::to_string(req->linedata.server_idx);
    else if (req->sip->call_id && req->sip->call_id->number)
        key = req->sip->call_id->number;
    if (req->linedata.server_type == 1 || req->linedata.server_type == 13)
        eCore_free_authentication_information(req);
    char* uri_text = nullptr;
    if (osip_uri_to_str(req->sip->req_uri, &uri_text) != 0)
        return OSIP_SYNTAXERROR;
    std::string uri = uri_text;
    osip_free(uri_text);
    const char* method = req->sip->sip_method;

    if (!resp) {
        if (key.empty())
            return 0;
        auto* entry = static_cast<http_auth_t*>(core_hash_get(core->auth_nonce_table, key.c_str(), unsigned(key.size()), 1));
        if (!entry || !entry->challenge)
            return 0;
        const char* realm = osip_www_authenticate_get_realm(entry->challenge);
        jauthinfo_t* a = credential_for(core, req, user, realm);
        if (!a) {
            if (realm)
                sip_log(SIP_LOG_DLG, 6, "[%03d] authinfo: No authentication found for %s %s\n", lid_of(req), user, realm);
            return OSIP_NOTFOUND;
        }
        bool www;
        if (req->linedata.server_type == 1 || req->linedata.server_type == 13)
            www = core_msg_is_method(req, CORE_METHOD_REGISTER) || !core_msg_is_request(req);
        else
            www = entry->code == 401;
        entry->nc += 1;
        osip_authorization_t* h = nullptr;
        int rc = www ? _eCore_create_authorization_header(entry->challenge, uri.c_str(), a->auth_name, a->password,
                                                          a->ha1, &h, method, entry->cnonce, entry->nc)
                     : _eCore_create_proxy_authorization_header(entry->challenge, uri.c_str(), a->auth_name,
                                                                a->password, a->ha1, &h, method, entry->cnonce,
                                                                entry->nc);
        if (rc != 0)
            return rc;
        osip_list_add(www ? &req->sip->authorizations : &req->sip->proxy_authorizations, h, -1);
        osip_message_force_update(req->sip);
        return 0;
    }

    osip_www_authenticate_t* w = nullptr;
    osip_proxy_authenticate_t* p = nullptr;
    osip_message_get_www_authenticate(resp->sip, 0, &w);
    osip_message_get_proxy_authenticate(resp->sip, 0, &p);
    if (!w && !p) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] authinfo: No WWW-Authenticate or Proxy-Authenticate\n", lid_of(req));
        return OSIP_SYNTAXERROR;
    }
    osip_generic_param_t* totag = nullptr;
    if (req->sip->to)
        osip_to_get_tag(req->sip->to, &totag);
    const bool keep401 = core_msg_is_method(req, CORE_METHOD_REGISTER) || core_msg_is_method(req, CORE_METHOD_INVITE) ||
                         core_msg_is_method(req, CORE_METHOD_SUBSCRIBE) || totag;
    for (int kind = 0; kind < 2; ++kind) {
        core_list_t* list = kind == 0 ? &resp->sip->www_authenticates : &resp->sip->proxy_authenticates;
        for (int i = 0; i < osip_list_size(list); ++i) {
            auto* ch = static_cast<osip_www_authenticate_t*>(osip_list_get(list, i));
            const char* realm = osip_www_authenticate_get_realm(ch);
            jauthinfo_t* a = credential_for(core, req, user, realm);
            if (!a) {
                if (realm)
                    sip_log(SIP_LOG_DLG, 6, "[%03d] authinfo: No authentication found for %s %s\n", lid_of(req), user,
                            realm);
                return OSIP_NOTFOUND;
            }
            sip_log(SIP_LOG_DLG, 6,
                    kind == 0 ? "[%03d] have find the authentication info of <authinfo->username:%s> , <wwwauth->realm:%s> !\n"
                              : "[%03d] have find the authentication info of <authinfo->username:%s> , <proxyauth->realm:%s> !\n",
                    lid_of(req), a->username, realm ? realm : "");
            osip_authorization_t* h = nullptr;
            const std::string cnonce = new_cnonce();
            int rc = kind == 0 ? _eCore_create_authorization_header(ch, uri.c_str(), a->auth_name, a->password, a->ha1,
                                                                    &h, method, cnonce.c_str(), 1)
                               : _eCore_create_proxy_authorization_header(ch, uri.c_str(), a->auth_name, a->password,
                                                                          a->ha1, &h, method, cnonce.c_str(), 1);
            if (rc != 0)
                return rc;
            osip_list_add(kind == 0 ? &req->sip->authorizations : &req->sip->proxy_authorizations, h, -1);
            osip_message_force_update(req->sip);
            if (!key.empty() && keep401)
                _eCore_store_nonce(core, key.c_str(), ch, nullptr, kind == 0 ? 401 : 407, cnonce.c_str());
        }
    }
    return 0;
}

// ---------------------------------------------------------------- nonce store

void http_auth_free(void* p)
{
    auto* e = static_cast<http_auth_t*>(p);
    if (!e)
        return;
    if (e->challenge)
        osip_www_authenticate_free(e->challenge);
    free(reinterpret_cast<void*>(e->sec_context[5]));
    free(e);
}

int _eCore_store_nonce(eCore_t* core, const char* key, osip_www_authenticate_t* ch, const intptr_t* sec, int code,
                       const char* cnonce)
{
    auto* e = static_cast<http_auth_t*>(core_hash_get(core->auth_nonce_table, key, unsigned(strlen(key)), 1));
    if (e) {
        const char* a = e->challenge ? osip_www_authenticate_get_realm(e->challenge) : nullptr;
        const char* b = osip_www_authenticate_get_realm(ch);
        if ((!a && !b) || (a && b && strcasecmp(a, b) == 0))
            e->nc = 1;
        if (e->challenge)
            osip_www_authenticate_free(e->challenge);
        e->challenge = nullptr;
    } else {
        e = static_cast<http_auth_t*>(calloc(1, sizeof(http_auth_t)));
        if (!e)
            return OSIP_NOMEM;
        e->code = code;
        e->nc = 1;
        core_hash_set(core->auth_nonce_table, key, unsigned(strlen(key)), 0, e);
    }
    if (cnonce || !e->cnonce[0])
        snprintf(e->cnonce, sizeof e->cnonce, "%s", cnonce ? cnonce : new_cnonce().c_str());
    osip_www_authenticate_clone(ch, &e->challenge);
    if (sec) {
        // The last word is an owned buffer: a replaced one is freed.
        if (e->sec_context[5] && e->sec_context[5] != sec[5])
            free(reinterpret_cast<void*>(e->sec_context[5]));
        memcpy(e->sec_context, sec, sizeof e->sec_context);
    }
    return 0;
}

int _eCore_delete_nonce(eCore_t* core, const char* key)
{
    if (key)
        core_hash_set(core->auth_nonce_table, key, unsigned(strlen(key)), 0, nullptr);
    return OSIP_NOTFOUND;
}

void _eCore_delete_nonce2(eCore_t* core, eCore_reg_t* reg)
{
    if (reg && reg->r_last_tr && reg->r_last_tr->orig_request && reg->r_last_tr->orig_request->sip->call_id)
        _eCore_delete_nonce(core, reg->r_last_tr->orig_request->sip->call_id->number);
}

// ---------------------------------------------------------------- hash table

struct core_hash_elem_t
{
    char* name;
    unsigned len;
    unsigned hash;
    void* value;
};

core_hash_table_t* core_hash_table_create(unsigned size_hint, void (*free_value)(void*))
{
    auto* t = static_cast<core_hash_table_t*>(calloc(1, sizeof(core_hash_table_t)));
    if (!t)
        return nullptr;
    unsigned n = 16;
    while (n < size_hint)
        n *= 2;
    t->buckets = static_cast<core_list_t*>(calloc(n, sizeof(core_list_t)));
    if (!t->buckets) {
        free(t);
        return nullptr;
    }
    for (unsigned i = 0; i < n; ++i)
        osip_list_init(&t->buckets[i]);
    t->mask = n - 1;
    t->free_value = free_value;
    return t;
}

unsigned core_hash_calc(const char* key, unsigned len)
{
    unsigned h = 0;
    for (unsigned i = 0; i < len; ++i)
        h = h * 33 + unsigned(int(static_cast<signed char>(tolower(static_cast<unsigned char>(key[i])))));
    return h;
}

void* core_hash_get(core_hash_table_t* t, const char* key, unsigned len, int exact)
{
    if (!t || !key)
        return nullptr;
    unsigned h = core_hash_calc(key, len);
    core_list_t* b = &t->buckets[h & t->mask];
    for (int i = 0; i < osip_list_size(b); ++i) {
        auto* e = static_cast<core_hash_elem_t*>(osip_list_get(b, i));
        if (e->hash == h && e->len == len &&
            (exact ? memcmp(e->name, key, len) == 0 : strncasecmp(e->name, key, len) == 0))
            return e->value;
    }
    return nullptr;
}

void core_hash_set(core_hash_table_t* t, const char* key, unsigned len, int, void* value)
{
    if (!t || !key)
        return;
    unsigned h = core_hash_calc(key, len);
    core_list_t* b = &t->buckets[h & t->mask];
    for (int i = 0; i < osip_list_size(b); ++i) {
        auto* e = static_cast<core_hash_elem_t*>(osip_list_get(b, i));
        if (e->hash != h || e->len != len || memcmp(e->name, key, len) != 0)
            continue;
        if (t->free_value && e->value != value)
            t->free_value(e->value);
        if (value) {
            e->value = value;
        } else {
            osip_list_remove(b, i);
            free(e->name);
            free(e);
            t->count--;
        }
        return;
    }
    if (!value)
        return;
    auto* e = static_cast<core_hash_elem_t*>(calloc(1, sizeof(core_hash_elem_t)));
    if (!e)
        return;
    e->name = static_cast<char*>(malloc(len + 1));
    if (!e->name) {
        free(e);
        return;
    }
    memcpy(e->name, key, len);
    e->name[len] = '\0';
    e->len = len;
    e->hash = h;
    e->value = value;
    osip_list_add(b, e, -1);
    t->count++;
}

void core_hash_table_destroy(core_hash_table_t* t)
{
    if (!t)
        return;
    for (unsigned i = 0; i <= t->mask; ++i) {
        while (osip_list_size(&t->buckets[i]) > 0) {
            auto* e = static_cast<core_hash_elem_t*>(osip_list_get(&t->buckets[i], 0));
            osip_list_remove(&t->buckets[i], 0);
            if (t->free_value)
                t->free_value(e->value);
            free(e->name);
            free(e);
        }
    }
    free(t->buckets);
    free(t);
}

// ---------------------------------------------------------------- nonces we issue

struct eCore_nonce_issuer_t
{
    int lifetime_ms;
    struct state
    {
        int64_t issued_ms;
        unsigned long last_nc;
    };
    std::map<std::string, state> live;
};

eCore_nonce_issuer_t* eCore_nonce_issuer_new(int lifetime_ms) { return new eCore_nonce_issuer_t{lifetime_ms, {}}; }

void eCore_nonce_issuer_free(eCore_nonce_issuer_t* issuer) { delete issuer; }

std::string eCore_nonce_issue(eCore_nonce_issuer_t* issuer, int64_t now_ms)
{
    // Forget nonces that have expired.
    for (auto it = issuer->live.begin(); it != issuer->live.end();)
        it = now_ms - it->second.issued_ms > issuer->lifetime_ms ? issuer->live.erase(it) : std::next(it);
    char buf[40];
    snprintf(buf, sizeof buf, "%08x%08x%08x%08x", spc_build_random_number(), spc_build_random_number(),
             spc_build_random_number(), spc_build_random_number());
    issuer->live[buf] = {now_ms, 0};
    return buf;
}

int eCore_nonce_verify(eCore_nonce_issuer_t* issuer, int64_t now_ms, osip_authorization_t* auth, const char* method,
                       const char* password, const char* ha1_stored, const char* realm)
{
    if (!auth)
        return ECORE_NONCE_UNKNOWN;
    const std::string nonce = unquote(osip_authorization_get_nonce(auth));
    auto it = issuer->live.find(nonce);
    if (it == issuer->live.end() || now_ms - it->second.issued_ms > issuer->lifetime_ms)
        return ECORE_NONCE_UNKNOWN;
    const std::string user = unquote(osip_authorization_get_username(auth));
    const std::string uri = unquote(osip_authorization_get_uri(auth));
    const std::string cnonce = unquote(osip_authorization_get_cnonce(auth));
    const char* qop = osip_authorization_get_message_qop(auth);
    const char* nc = osip_authorization_get_nonce_count(auth);
    char ha1[33], expect[33];
    if ((!password || !*password) && ha1_stored && *ha1_stored)
        snprintf(ha1, sizeof ha1, "%s", ha1_stored);
    else
        DigestCalcHA1(user.c_str(), realm, password ? password : "", nonce.c_str(), cnonce.c_str(), ha1);
    unsigned long ncv = 0;
    if (qop) {
        if (!nc)
            return ECORE_NONCE_WRONG;
        char* end = nullptr;
        ncv = strtoul(nc, &end, 16);
        if (!end || *end)
            return ECORE_NONCE_WRONG;
        DigestCalcResponse(ha1, nonce.c_str(), nc, cnonce.c_str(), "auth", method, uri.c_str(), "", expect);
    } else {
        DigestCalcResponse(ha1, nonce.c_str(), nullptr, nullptr, nullptr, method, uri.c_str(), "", expect);
    }
    const std::string got = unquote(osip_authorization_get_response(auth));
    if (got.size() != 32 || CRYPTO_memcmp(got.data(), expect, 32) != 0)
        return ECORE_NONCE_WRONG;
    if (!qop) {
        // Without a nonce count a nonce answers one request only.
        issuer->live.erase(it);
        return 0;
    }
    if (ncv <= it->second.last_nc)
        return ECORE_NONCE_REPLAYED;
    it->second.last_nc = ncv;
    return 0;
}

// ---------------------------------------------------------------- incoming-request filter

namespace {
constexpr int kIssuedNonceLifetimeMs = 300000;
}

int eCore_is_request_allow(eCore_t* core, core_message_t* req, const char* host, int port)
{
    int lid = req->linedata.lid;
    if (lid < 0)
        return -1;
    if (!req->sip->to || !req->sip->to->url)
        return 0;
    eCore_account_check_t account{lid, req->sip->to->url};
    const int account_ok = eCore_get_option_int(core, ECORE_OPT_ASSOCIATED_URI_MATCH, &account, 1);
    if (!account_ok) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] Incoming Account not match any Tag Account.\n", 255);
        return -1;
    }
    struct
    {
        const char* host;
        int port;
        int lid;
        int server_idx;
    } force{host, port, lid, req->linedata.server_idx};
    if (eCore_get_option_int(core, ECORE_OPT_DEST_ALLOWED, &force, 1) == 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] Incoming Message Destination not match Force Address.\n", lid);
        return -1;
    }
    int switches[2] = {0, 0}; // digest validation, source check
    if (core->cb_get_option)
        core->cb_get_option(core, ECORE_OPT_REQUEST_FILTER, req, &switches[0], &switches[1]);
    if (switches[1]) {
        int trusted = 1;
        eCore_peer_source_t source{port, req->src_datagram};
        if (core->cb_get_option)
            core->cb_get_option(core, ECORE_OPT_TRUSTED_PEER, const_cast<char*>(host), &trusted, &source);
        if (!trusted) {
            sip_log(SIP_LOG_DLG, 5, "[%03d] Incoming %s is not the trust address, discard...\n", lid, host);
            return -1;
        }
    }
    if (!switches[0])
        return 0;
    if (!core->req_nonces)
        core->req_nonces = eCore_nonce_issuer_new(kIssuedNonceLifetimeMs);
    std::string realm = eCore_get_option_text(core, ECORE_OPT_FILTER_REALM, &lid, 129);
    osip_authorization_t* auth = nullptr;
    osip_message_get_authorization(req->sip, 0, &auth);
    if (auth) {
        const std::string user = unquote(osip_authorization_get_username(auth));
        jauthinfo_t* a = eCore_find_authentication_info(core, user.c_str(), osip_authorization_get_realm(auth), lid);
        if (a && eCore_nonce_verify(core->req_nonces, core_now_ms(core->j_core), auth, req->sip->sip_method, a->password,
                                    a->ha1, realm.c_str()) == 0)
            return 0;
        sip_log(SIP_LOG_DLG, 5, "[%03d] digest validation of the incoming request failed\n", lid);
    }
    // Challenge, sent straight back to where the request came from.
    const std::string nonce = eCore_nonce_issue(core->req_nonces, core_now_ms(core->j_core));
    core_message_t* resp = nullptr;
    if (_eCore_build_response_default(core, &resp, nullptr, 401, req) != 0)
        return -1;
    char value[1024];
    snprintf(value, sizeof value, "DIGEST nonce=\"%s\",realm=\"%s\",algorithm=MD5", nonce.c_str(), realm.c_str());
    osip_message_set_www_authenticate(resp->sip, value);
    char dest[48];
    snprintf(dest, sizeof dest, "%s", host);
    _eCore_snd_message(core, nullptr, resp, dest, port, -1);
    core_message_free(resp);
    return -1;
}
