// Authorization headers of the NTLM and TLS-DSK schemes and the printer of
// authorization records with the parameters those schemes add.
#include "eCore_auth.h"
#include "eCore_sec.h"
#include "sip_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

const char* const auth_type_to_protocol[5] = {nullptr, "NTLM", "Kerberos", nullptr, "TLS-DSK"};

namespace {

std::atomic<unsigned> g_cnum{0};

void replace(char*& field, char* value)
{
    osip_free(field);
    field = value;
}

char* dup(const char* s) { return s ? osip_strdup(s) : nullptr; }

// A text the user agent hands back for a request: owned by the caller.
char* ask_text(eCore_t* core, eCore_option_t id, sip_sec_request_t* req, sip_sec_context_t* sec)
{
    char* text = nullptr;
    if (core->cb_get_option)
        core->cb_get_option(core, id, req, sec, &text);
    return text;
}

bool has_keys(const sip_sec_context_t* sec)
{
    for (unsigned char b : sec->keys)
        if (b)
            return true;
    return false;
}

int version_of(const osip_www_authenticate_t* w)
{
    const char* v = core_www_authenticate_get_version(w);
    return v ? atoi(v) : 0;
}

bool usable(const sip_sec_request_t* req)
{
    return req && req->challenge && req->challenge->auth_type && req->challenge->realm;
}

} // namespace

void core_authorization_set_targetname(osip_authorization_t* a, char* v) { replace(a->targetname, v); }
void core_authorization_set_gssapi_data(osip_authorization_t* a, char* v) { replace(a->gssapi_data, v); }
void core_authorization_set_version(osip_authorization_t* a, char* v) { replace(a->version, v); }
void core_authorization_set_cnum(osip_authorization_t* a, char* v) { replace(a->cnum, v); }
void core_authorization_set_crand(osip_authorization_t* a, char* v) { replace(a->crand, v); }
void core_authorization_set_signature(osip_authorization_t* a, char* v) { replace(a->response, v); }
const char* core_www_authenticate_get_targetname(const osip_www_authenticate_t* w) { return w ? w->targetname : nullptr; }
const char* core_www_authenticate_get_gssapi_data(const osip_www_authenticate_t* w) { return w ? w->gssapi_data : nullptr; }
const char* core_www_authenticate_get_version(const osip_www_authenticate_t* w) { return w ? w->version : nullptr; }

int core_authorization_to_str(const osip_authorization_t* a, char** out)
{
    *out = nullptr;
    if (!a || !a->auth_type)
        return OSIP_BADPARAMETER;
    std::string s = a->auth_type;
    bool first = true;
    auto add = [&](const char* name, const char* value) {
        if (!value)
            return;
        s += first ? " " : ", ";
        first = false;
        s += name;
        s += '=';
        s += value;
    };
    add("username", a->username);
    add("realm", a->realm && strlen(a->realm) >= 3 ? a->realm : "\"\"");
    add("nonce", a->nonce);
    add("uri", a->uri);
    add("response", a->response);
    add("digest", a->digest);
    add("algorithm", a->algorithm);
    add("cnonce", a->cnonce);
    add("opaque", a->opaque);
    add("qop", a->message_qop);
    add("nc", a->nonce_count);
    add("cnum", a->cnum);
    add("crand", a->crand);
    add("targetname", a->targetname);
    add("gssapi-data", a->gssapi_data);
    add("version", a->version);
    *out = osip_strdup(s.c_str());
    return *out ? 0 : OSIP_NOMEM;
}

int _eCore_build_basic_auth(const osip_www_authenticate_t* ch, osip_authorization_t** out)
{
    *out = nullptr;
    osip_authorization_t* a = nullptr;
    int rc = osip_authorization_init(&a);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] allocation with authorization_init failed.\n", 255);
        return rc;
    }
    a->auth_type = dup(ch->auth_type);
    a->realm = dup(ch->realm);
    a->message_qop = osip_strdup("\"auth\"");
    a->targetname = dup(ch->targetname);
    a->opaque = dup(ch->opaque);
    a->version = dup(ch->version);
    if (!a->auth_type || !a->message_qop || (ch->realm && !a->realm)) {
        osip_authorization_free(a);
        sip_log(SIP_LOG_DLG, 3, "[%03d] allocation with authorization_init failed.\n", 255);
        return OSIP_NOMEM;
    }
    *out = a;
    return 0;
}

void _eCore_build_signature(eCore_t* core, sip_sec_request_t* req, sip_sec_context_t* sec, osip_authorization_t* a)
{
    snprintf(req->cnum, sizeof req->cnum, "\"%u\"", ++g_cnum);
    snprintf(req->crand, sizeof req->crand, "\"%08x\"", spc_build_random_number());
    core_authorization_set_cnum(a, osip_strdup(req->cnum));
    core_authorization_set_crand(a, osip_strdup(req->crand));
    const char* scheme = a->auth_type ? a->auth_type : "";
    eCore_option_t id;
    if (strncasecmp(scheme, "NTLM", 4) == 0)
        id = ECORE_OPT_NTLM_SIGNATURE;
    else if (strncasecmp(scheme, "TLS-DSK", 7) == 0)
        id = ECORE_OPT_TLS_DSK_SIGNATURE;
    else
        return;
    if (char* signature = ask_text(core, id, req, sec))
        core_authorization_set_signature(a, signature);
}

int _eCore_create_signature_authorization_header(eCore_t* core, sip_sec_request_t* req, sip_sec_context_t* sec,
                                                 osip_authorization_t** out)
{
    *out = nullptr;
    if (!usable(req) || _eCore_build_basic_auth(req->challenge, out) != 0)
        return -1;
    _eCore_build_signature(core, req, sec, *out);
    return 0;
}

int _eCore_create_security_authorization_header(eCore_t* core, int lid, sip_sec_request_t* req,
                                                sip_sec_context_t* sec, osip_authorization_t** out)
{
    *out = nullptr;
    if (!usable(req) || !sec)
        return -1;
    const osip_www_authenticate_t* ch = req->challenge;
    const int v = version_of(ch);
    const int line = lid >= 0 ? lid : 255;
    if (strcasecmp(ch->auth_type, "NTLM") == 0) {
        if (_eCore_build_basic_auth(ch, out) != 0)
            return -1;
        if (core_www_authenticate_get_gssapi_data(ch)) {
            sip_log(SIP_LOG_DLG, 6, "[%03d] NTLM auth step second \n", line);
            if (char* data = ask_text(core, ECORE_OPT_NTLM_GSSAPI_DATA, req, sec))
                core_authorization_set_gssapi_data(*out, data);
            if (v > 3)
                _eCore_build_signature(core, req, sec, *out);
        } else {
            sip_log(SIP_LOG_DLG, 6, "[%03d] NTLM auth step one \n", line);
            core_authorization_set_gssapi_data(*out, osip_strdup("\"\""));
        }
        return 0;
    }
    if (strcasecmp(ch->auth_type, "TLS-DSK") == 0) {
        if (_eCore_build_basic_auth(ch, out) != 0)
            return -1;
        if (!sec->assoc && core->cb_get_option) {
            int l = lid;
            core->cb_get_option(core, ECORE_OPT_TLS_DSK_NEGOTIATE, &l, sec, nullptr);
        }
        const bool sign = v > 3 && has_keys(sec);
        if (!sec->assoc) {
            if (sign)
                _eCore_build_signature(core, req, sec, *out);
            return 0;
        }
        if (char* data = ask_text(core, ECORE_OPT_TLS_DSK_GSSAPI_DATA, req, sec))
            core_authorization_set_gssapi_data(*out, data);
        else if (sign)
            _eCore_build_signature(core, req, sec, *out);
        return 0;
    }
    return 0;
}

int eCore_get_sip_sec_context(eCore_t* core, const char* key, sip_sec_context_t* out)
{
    if (!core || !key || !out)
        return -1;
    auto* e = static_cast<http_auth_t*>(core_hash_get(core->auth_nonce_table, key, unsigned(strlen(key)), 1));
    if (!e)
        return -1;
    memcpy(static_cast<void*>(out), e->sec_context, sizeof *out);
    return 0;
}
