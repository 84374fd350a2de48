#include "sip_utils.h"

#include "eCore.h"
#include "eCore_tls.h"
#include "core_osip_internal.h"
#include "sip_log.h"

#include <openssl/evp.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

char* base64_encode_string(const unsigned char* data, size_t len, size_t* out_len)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char* out = static_cast<char*>(calloc(len / 3 * 4 + 8, 1));
    if (!out)
        return nullptr;
    size_t o = 0, i = 0;
    for (; i + 3 <= len; i += 3) {
        unsigned v = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8 | data[i + 2];
        for (int k = 18; k >= 0; k -= 6)
            out[o++] = alphabet[(v >> k) & 63];
    }
    if (len - i == 2) {
        unsigned v = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8;
        out[o++] = alphabet[(v >> 18) & 63];
        out[o++] = alphabet[(v >> 12) & 63];
        out[o++] = alphabet[(v >> 6) & 63];
        out[o++] = '=';
    } else if (len - i == 1) {
        unsigned v = unsigned(data[i]) << 16;
        out[o++] = alphabet[(v >> 18) & 63];
        out[o++] = alphabet[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    }
    if (out_len)
        *out_len = o;
    return out;
}

int sip_utils_get_uuid(const unsigned char* name, size_t len, char** out)
{
    if (!name || !len || !out)
        return -1;
    static const unsigned char ns[16] = {0x03, 0xFB, 0xAC, 0xFC, 0x73, 0x8A, 0xEF, 0x46,
                                         0x91, 0xB1, 0xE5, 0xEB, 0xEE, 0xAB, 0xA4, 0xFE};
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx)
        return -1;
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx, ns, sizeof ns);
    EVP_DigestUpdate(ctx, name, len);
    EVP_DigestFinal_ex(ctx, d, &n);
    EVP_MD_CTX_free(ctx);
    const unsigned time_low = unsigned(d[0]) | unsigned(d[1]) << 8 | unsigned(d[2]) << 16 | unsigned(d[3]) << 24;
    const unsigned time_mid = unsigned(d[4]) | unsigned(d[5]) << 8;
    const unsigned time_hi = ((unsigned(d[6]) | unsigned(d[7]) << 8) & 0x0FFF) | 0x5000;
    char* text = static_cast<char*>(calloc(64, 1));
    if (!text)
        return -1;
    snprintf(text, 64, "%8.8x-%4.4x-%4.4x-%2.2x%2.2x-%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x", time_low, time_mid, time_hi,
             (d[8] & 0x3F) | 0x80, d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
    *out = text;
    return 0;
}

int host_list_add(core_list_t* list, const char* host, int port, int transport, int position)
{
    if (!list || !host)
        return -1;
    for (int i = 0; i < osip_list_size(list); ++i) {
        auto* h = static_cast<host_item_t*>(osip_list_get(list, i));
        if (strcasecmp(h->host, host) == 0 && h->port == port && h->transport == transport)
            return 0;
    }
    auto* h = static_cast<host_item_t*>(calloc(1, sizeof(host_item_t)));
    if (!h) {
        sip_log(SIP_LOG_SUA, 3, "[%03d] host_item_new fail\n", 255);
        return -1;
    }
    snprintf(h->host, sizeof h->host, "%s", host);
    h->port = port;
    h->transport = transport;
    osip_list_add(list, h, position);
    return 0;
}

int core_list_swap(core_list_t* list, int i, int j)
{
    if (!list || i < 0 || j < 0 || i == j || i >= osip_list_size(list) || j >= osip_list_size(list))
        return OSIP_BADPARAMETER;
    __node_t* a = list->node;
    __node_t* ni = nullptr;
    __node_t* nj = nullptr;
    for (int k = 0; a; a = a->next, ++k) {
        if (k == i)
            ni = a;
        if (k == j)
            nj = a;
    }
    if (!ni || !nj)
        return OSIP_BADPARAMETER;
    std::swap(ni->element, nj->element);
    return 0;
}

const char* sip_get_name() { return "sua "; }
const char* sip_get_version() { return "8.8.0.1"; }
const char* sip_get_build_time() { return "(Oct  8 2016,11:08:59)"; }
void sip_mem_init() {}
void sip_mem_dump(int, int) {}
void sip_mem_exit() {}

namespace {
struct ssl_close_req_t
{
    char addr[48];
    int port;
    int transport; // 1 TCP, 2 TLS
    bool only_stalled;
};

void close_ssl_sock_callback(core_user_event_t* ev, int reason)
{
    auto* req = static_cast<ssl_close_req_t*>(ev->object);
    if (reason == 0) {
        auto* core = static_cast<eCore_t*>(ev->instance);
        if (req->only_stalled && req->transport == 2)
            eCore_tls_close_stalled_sock(core, req->addr, req->port);
        else if (req->only_stalled)
            _tcp_tl_close_stalled_socket(core, req->addr, req->port);
        else if (req->transport == 2)
            eCore_tls_close_ssl_sock(core, req->addr, req->port);
        else
            _tcp_tl_close_special_socket(core, req->addr, req->port);
    } else if (reason == 1) {
        delete req;
    }
}

void queue_close(eCore_t* core, int transport, const char* addr, int port, bool onlyStalled = false)
{
    auto* req = new (std::nothrow) ssl_close_req_t{};
    if (!req)
        return;
    snprintf(req->addr, sizeof req->addr, "%.47s", addr ? addr : "");
    req->port = port;
    req->transport = transport;
    req->only_stalled = onlyStalled;
    core_add_user_event(core->j_core, nullptr, core, 0, 0, req, close_ssl_sock_callback);
    _eCore_wakeup(core);
}
} // namespace

void _eCore_line_close_ssl_socket(eCore_t* core, const char* addr, int port) { queue_close(core, 2, addr, port); }

void _eCore_line_close_tcp_socket(eCore_t* core, const char* addr, int port) { queue_close(core, 1, addr, port); }

void eCore_close_stalled_connection(eCore_t* core, int transport, const char* addr, int port)
{
    if (transport == 1 || transport == 2)
        queue_close(core, transport, addr, port, true);
}

bool _eCore_off_core_thread(const eCore_t* core)
{
    return core && core->j_thread && core->j_stop_ua == 0 && !pthread_equal(*core->j_thread, pthread_self());
}

namespace {
std::string escape_user(const char* user)
{
    static const char hex[] = "0123456789ABCDEF";
    const bool keep_most = core_get_unescape_char() != 0;
    const bool keep_pound = core_get_escape_pound() != 0;
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(user); *p; ++p) {
        const unsigned char ch = *p;
        bool keep = (ch < 0x80 && isalnum(ch)) != 0;
        if (!keep && keep_most)
            keep = (ch != 0 && strchr("-_.!~*'()&=+$,;?/", ch)) || (ch == '#' && keep_pound);
        else if (!keep)
            keep = ch == '%'; // not unescaped when parsed: an escape stays as it came
        if (keep) {
            out += char(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}
} // namespace

int core_uri_to_str(const osip_uri_t* uri, char** dest)
{
    if (!uri || !dest)
        return OSIP_BADPARAMETER;
    *dest = nullptr;
    if (!uri->username || !uri->scheme)
        return osip_uri_to_str(uri, dest);
    // oSIP prints the rest; its user part is replaced by ours.
    osip_uri_t* copy = nullptr;
    int rc = osip_uri_clone(uri, &copy);
    if (rc != 0)
        return rc;
    osip_free(copy->username);
    copy->username = osip_strdup("u");
    char* text = nullptr;
    rc = osip_uri_to_str(copy, &text);
    osip_uri_free(copy);
    if (rc != 0)
        return rc;
    const size_t skip = strlen(uri->scheme) + 2; // "scheme:" and the placeholder
    const std::string out = std::string(uri->scheme) + ":" + escape_user(uri->username) + (text + skip);
    osip_free(text);
    *dest = osip_strdup(out.c_str());
    return *dest ? 0 : OSIP_NOMEM;
}

int core_to_parse(osip_to_t** to, const char* text)
{
    if (!to)
        return OSIP_BADPARAMETER;
    *to = nullptr;
    osip_to_t* parsed = nullptr;
    int rc = osip_to_init(&parsed);
    if (rc != 0)
        return rc;
    rc = osip_to_parse(parsed, text);
    if (rc != 0) {
        osip_to_free(parsed);
        return rc;
    }
    *to = parsed;
    return 0;
}

bool core_cseq_number_is_valid(const char* number)
{
    if (!number || !*number)
        return false;
    unsigned long long v = 0;
    for (const char* p = number; *p; ++p) {
        if (*p < '0' || *p > '9' || p - number >= 10)
            return false;
        v = v * 10 + unsigned(*p - '0');
    }
    return v < (1ULL << 31);
}
