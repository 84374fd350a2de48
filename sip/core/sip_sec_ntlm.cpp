#include "sip_sec_ntlm.h"

#include "core_osip.h"
#include "eCore.h"
#include "eCore_sec.h"

#include <openssl/evp.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------- MD4 (RFC 1320)

namespace {

uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

void md4_block(uint32_t h[4], const unsigned char* p)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 | uint32_t(p[4 * i + 3]) << 24;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    auto F = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
    auto G = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
    auto H = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
    static const int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = a + F(b, c, d) + x[i];
        a = d, d = c, c = b, b = rotl(t, r1[i % 4]);
    }
    static const int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = a + G(b, c, d) + x[o2[i]] + 0x5A827999u;
        a = d, d = c, c = b, b = rotl(t, r2[i % 4]);
    }
    static const int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = a + H(b, c, d) + x[o3[i]] + 0x6ED9EBA1u;
        a = d, d = c, c = b, b = rotl(t, r3[i % 4]);
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
}

void md5(const unsigned char* data, size_t len, unsigned char out[16])
{
    unsigned n = 0;
    EVP_Digest(data, len, out, &n, EVP_md5(), nullptr);
}

void put16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::vector<unsigned char> utf16(const char* s)
{
    const size_t n = s ? strlen(s) : 0;
    std::vector<unsigned char> out(n * 4 + 4);
    long got = ntlm_utf8_to_utf16le(s ? s : "", n, out.data(), out.size());
    out.resize(got < 0 ? 0 : size_t(got));
    return out;
}

const char kClientSign[] = "session key to client-to-server signing key magic constant";
const char kServerSign[] = "session key to server-to-client signing key magic constant";
const char kClientSeal[] = "session key to client-to-server sealing key magic constant";
const char kServerSeal[] = "session key to server-to-client sealing key magic constant";

void key_with_magic(const unsigned char* key, size_t key_len, const char* magic, unsigned char out[16])
{
    std::vector<unsigned char> buf(key, key + key_len);
    buf.insert(buf.end(), magic, magic + strlen(magic) + 1); // with its terminating zero
    md5(buf.data(), buf.size(), out);
}

} // namespace

void MD4(const unsigned char* data, size_t len, unsigned char out[16])
{
    uint32_t h[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    size_t i = 0;
    for (; i + 64 <= len; i += 64)
        md4_block(h, data + i);
    unsigned char tail[128] = {};
    const size_t rest = len - i;
    if (rest)
        memcpy(tail, data + i, rest);
    tail[rest] = 0x80;
    const size_t total = rest + 1 + 8 <= 64 ? 64 : 128;
    const uint64_t bits = uint64_t(len) * 8;
    for (int k = 0; k < 8; ++k)
        tail[total - 8 + k] = uint8_t(bits >> (8 * k));
    md4_block(h, tail);
    if (total == 128)
        md4_block(h, tail + 64);
    for (int k = 0; k < 4; ++k)
        put32(out + 4 * k, h[k]);
}

void HMAC_MD5(const unsigned char* key, size_t key_len, const unsigned char* data, size_t len, unsigned char out[16])
{
    unsigned char k[64] = {};
    if (key_len > 64)
        md5(key, key_len, k);
    else
        memcpy(k, key, key_len);
    std::vector<unsigned char> inner(64 + len);
    for (int i = 0; i < 64; ++i)
        inner[size_t(i)] = k[i] ^ 0x36;
    memcpy(inner.data() + 64, data, len);
    unsigned char ih[16];
    md5(inner.data(), inner.size(), ih);
    unsigned char outer[80];
    for (int i = 0; i < 64; ++i)
        outer[i] = k[i] ^ 0x5c;
    memcpy(outer + 64, ih, 16);
    md5(outer, sizeof outer, out);
}

void rc4_setup(rc4_state_t* st, const unsigned char* key, size_t key_len)
{
    for (int i = 0; i < 256; ++i)
        st->s[i] = uint8_t(i);
    unsigned char j = 0;
    for (int i = 0; i < 256; ++i) {
        j = uint8_t(j + st->s[i] + key[size_t(i) % key_len]);
        std::swap(st->s[i], st->s[j]);
    }
    st->i = st->j = 0;
}

void rc4_crypt(rc4_state_t* st, const unsigned char* in, size_t len, unsigned char* out)
{
    for (size_t n = 0; n < len; ++n) {
        st->i = uint8_t(st->i + 1);
        st->j = uint8_t(st->j + st->s[st->i]);
        std::swap(st->s[st->i], st->s[st->j]);
        out[n] = in[n] ^ st->s[uint8_t(st->s[st->i] + st->s[st->j])];
    }
}

void RC4K(const unsigned char* key, size_t key_len, const unsigned char* data, size_t len, unsigned char* out)
{
    rc4_state_t st;
    rc4_setup(&st, key, key_len);
    rc4_crypt(&st, data, len, out);
}

void NTOWFv2(const char* password, const char* user, const char* domain, unsigned char out[16])
{
    std::vector<unsigned char> pw = utf16(password);
    unsigned char key[16];
    MD4(pw.data(), pw.size(), key);
    std::string upper = user ? user : "";
    for (char& ch : upper)
        ch = ntlm_ascii_toupper(ch);
    std::vector<unsigned char> data = utf16(upper.c_str());
    std::vector<unsigned char> dom = utf16(domain);
    data.insert(data.end(), dom.begin(), dom.end());
    HMAC_MD5(key, 16, data.data(), data.size(), out);
}

void SEALKEY(uint32_t flags, const unsigned char key[16], int client, unsigned char out[16])
{
    if (flags & NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY) {
        const size_t n = (flags & NTLM_NEGOTIATE_128) ? 16 : ((flags & NTLM_NEGOTIATE_56) ? 7 : 5);
        key_with_magic(key, n, client ? kClientSeal : kServerSeal, out);
        return;
    }
    memset(out, 0, 16);
    if (flags & NTLM_NEGOTIATE_LM_KEY) {
        if (flags & NTLM_NEGOTIATE_56) {
            memcpy(out, key, 7);
            out[7] = 0xA0;
        } else {
            memcpy(out, key, 5);
            out[5] = 0xE5;
            out[6] = 0x38;
            out[7] = 0xB0;
        }
        return;
    }
    memcpy(out, key, 16);
}

void sip_sec_ntlm_parse_challenge(const unsigned char* msg, size_t len, uint32_t* flags, unsigned char server_challenge[8],
                                  uint64_t* timestamp, unsigned char** target_info, size_t* target_info_len)
{
    *target_info = nullptr;
    *target_info_len = 0;
    if (!msg || len < 48)
        return;
    *flags = get32(msg + 20);
    memcpy(server_challenge, msg + 24, 8);
    const uint16_t ti_len = get16(msg + 40);
    const uint32_t ti_off = get32(msg + 44);
    if (!ti_len || !ti_off || size_t(ti_off) + ti_len > len)
        return; // bounded: a target info outside the message is ignored
    const unsigned char* p = msg + ti_off;
    const unsigned char* end = p + ti_len;
    while (p + 4 <= end) {
        const uint16_t id = get16(p), n = get16(p + 2);
        if (id == 0 || p + 4 + n > end)
            break;
        if (id == 7 && n == 8) {
            uint64_t t = 0;
            for (int k = 7; k >= 0; --k)
                t = t << 8 | p[4 + k];
            *timestamp = t;
        }
        p += 4 + n;
    }
    *target_info = static_cast<unsigned char*>(malloc(ti_len));
    if (*target_info) {
        memcpy(*target_info, msg + ti_off, ti_len);
        *target_info_len = ti_len;
    }
}

int32_t sip_sec_ntlm_gen_authenticate_with(unsigned char client_sign_key[16], unsigned char server_sign_key[16],
                                           unsigned char client_seal_key[16], unsigned char server_seal_key[16],
                                           const char* user, const char* password, const char* workstation,
                                           const char* domain, const unsigned char server_challenge[8], uint64_t time,
                                           const unsigned char* target_info, size_t target_info_len,
                                           int connection_based, unsigned char** out, size_t* out_len,
                                           uint32_t* flags, const unsigned char client_challenge[8],
                                           const unsigned char exported_key_in[16])
{
    *out = nullptr;
    *out_len = 0;
    const uint32_t received = *flags;
    if ((received & 0x00888201u) != 0x00888201u || (!connection_based && (received & 0x40100050u) != 0x40100050u))
        return SEC_E_INVALID_TOKEN;
    uint32_t neg = (received & (connection_based ? 0xA2888201u : 0xE2988251u)) | NTLM_REQUEST_TARGET;
    if (received & NTLM_NEGOTIATE_128)
        neg &= 0x62988255u;
    *flags = neg;

    unsigned char key[16];
    NTOWFv2(password, user, domain, key);
    std::vector<unsigned char> temp = {1, 1, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 8; ++k)
        temp.push_back(uint8_t(time >> (8 * k)));
    temp.insert(temp.end(), client_challenge, client_challenge + 8);
    temp.insert(temp.end(), 4, 0);
    if (target_info && target_info_len)
        temp.insert(temp.end(), target_info, target_info + target_info_len);
    temp.insert(temp.end(), 4, 0);
    std::vector<unsigned char> buf(server_challenge, server_challenge + 8);
    buf.insert(buf.end(), temp.begin(), temp.end());
    unsigned char proof[16];
    HMAC_MD5(key, 16, buf.data(), buf.size(), proof);
    std::vector<unsigned char> nt(proof, proof + 16);
    nt.insert(nt.end(), temp.begin(), temp.end());
    unsigned char lm_in[16];
    memcpy(lm_in, server_challenge, 8);
    memcpy(lm_in + 8, client_challenge, 8);
    unsigned char lm[24];
    HMAC_MD5(key, 16, lm_in, 16, lm);
    memcpy(lm + 16, client_challenge, 8);
    unsigned char base[16];
    HMAC_MD5(key, 16, proof, 16, base);

    unsigned char exported[16];
    unsigned char encrypted[16];
    const bool kx = neg & NTLM_NEGOTIATE_KEY_EXCH;
    if (kx) {
        memcpy(exported, exported_key_in, 16);
        RC4K(base, 16, exported, 16, encrypted);
    } else {
        memcpy(exported, base, 16);
    }
    if (neg & NTLM_NEGOTIATE_SIGN) {
        key_with_magic(exported, 16, kClientSign, client_sign_key);
        key_with_magic(exported, 16, kServerSign, server_sign_key);
        SEALKEY(neg, exported, 1, client_seal_key);
        SEALKEY(neg, exported, 0, server_seal_key);
    }

    const std::vector<unsigned char> dom = utf16(domain), usr = utf16(user), ws = utf16(workstation);
    const size_t len = 72 + dom.size() + usr.size() + ws.size() + sizeof lm + nt.size() + (kx ? 16 : 0);
    unsigned char* m = static_cast<unsigned char*>(calloc(len, 1));
    if (!m)
        return -1;
    memcpy(m, "NTLMSSP", 8);
    put32(m + 8, 3);
    size_t off = 72;
    auto field = [&](size_t at, const unsigned char* data, size_t n) {
        put16(m + at, uint16_t(n));
        put16(m + at + 2, uint16_t(n));
        put32(m + at + 4, uint32_t(off));
        if (n)
            memcpy(m + off, data, n);
        off += n;
    };
    // Payload order: domain, user, workstation, LM, NT, key.
    field(28, dom.data(), dom.size());
    field(36, usr.data(), usr.size());
    field(44, ws.data(), ws.size());
    field(12, lm, sizeof lm);
    field(20, nt.data(), nt.size());
    if (kx)
        field(52, encrypted, 16);
    else
        put32(m + 56, uint32_t(off));
    put32(m + 60, neg);
    if (neg & NTLM_NEGOTIATE_VERSION) {
        m[64] = 5;
        m[65] = 1;
        put16(m + 66, 2600);
        m[71] = 15;
    }
    *out = m;
    *out_len = len;
    return 0;
}

int32_t sip_sec_ntlm_gen_authenticate(unsigned char client_sign_key[16], unsigned char server_sign_key[16],
                                      unsigned char client_seal_key[16], unsigned char server_seal_key[16],
                                      const char* user, const char* password, const char* workstation,
                                      const char* domain, const unsigned char server_challenge[8], uint64_t time,
                                      const unsigned char* target_info, size_t target_info_len, int connection_based,
                                      unsigned char** out, size_t* out_len, uint32_t* flags)
{
    unsigned char cc[8], key[16];
    for (int k = 0; k < 8; k += 4)
        put32(cc + k, spc_build_random_number());
    for (int k = 0; k < 16; k += 4)
        put32(key + k, spc_build_random_number());
    if (time == 0) // now, as a FILETIME
        time = uint64_t(::time(nullptr)) * 10000000ull + 116444736000000000ull;
    return sip_sec_ntlm_gen_authenticate_with(client_sign_key, server_sign_key, client_seal_key, server_seal_key, user,
                                              password, workstation, domain, server_challenge, time, target_info,
                                              target_info_len, connection_based, out, out_len, flags, cc, key);
}

namespace {
uint32_t crc32_ieee(const unsigned char* p, size_t n)
{
    static uint32_t table[256];
    static bool ready = [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)ready;
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}
} // namespace

void sip_sec_ntlm_sipe_signature_make(uint32_t flags, const char* text, uint32_t random_pad,
                                      const unsigned char sign_key[16], const unsigned char seal_key[16],
                                      unsigned char out[16])
{
    const uint32_t seq = 100;
    const size_t n = strlen(text);
    put32(out, 1);
    put32(out + 12, seq);
    if (flags & NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY) {
        std::vector<unsigned char> buf(4 + n);
        put32(buf.data(), seq);
        memcpy(buf.data() + 4, text, n);
        unsigned char mac[16];
        HMAC_MD5(sign_key, 16, buf.data(), buf.size(), mac);
        if (flags & NTLM_NEGOTIATE_KEY_EXCH) {
            unsigned char key[16];
            if (flags & NTLM_NEGOTIATE_DATAGRAM) {
                unsigned char kb[20];
                memcpy(kb, seal_key, 16);
                put32(kb + 16, seq);
                md5(kb, sizeof kb, key);
            } else {
                memcpy(key, seal_key, 16);
            }
            RC4K(key, 16, mac, 8, out + 4);
        } else {
            memcpy(out + 4, mac, 8);
        }
        return;
    }
    unsigned char plain[12];
    put32(plain, 0);
    put32(plain + 4, crc32_ieee(reinterpret_cast<const unsigned char*>(text), n));
    put32(plain + 8, seq);
    unsigned char enc[12];
    RC4K(seal_key, 16, plain, sizeof plain, enc);
    put32(out + 4, random_pad);
    memcpy(out + 8, enc + 4, 8);
}

osip_www_authenticate* eCore_match_lync_auth_type(const core_message_t* response, int index, int www)
{
    const char* name = index == 1 || index == 2 || index == 4 ? auth_type_to_protocol[index] : nullptr;
    if (!name || !response || !response->sip)
        return nullptr;
    const core_list_t* list = www ? &response->sip->www_authenticates : &response->sip->proxy_authenticates;
    osip_www_authenticate_t* last_ntlm = nullptr;
    for (int i = 0; i < osip_list_size(list); ++i) {
        auto* w = static_cast<osip_www_authenticate_t*>(osip_list_get(list, i));
        const char* scheme = osip_www_authenticate_get_auth_type(w);
        if (!scheme)
            continue;
        if (strcasecmp(scheme, name) == 0)
            return w;
        if (strcasecmp(scheme, "NTLM") == 0)
            last_ntlm = w;
    }
    return last_ntlm;
}
