// NTLMv2 against the published example of MS-NLMP (section 4.2.4), and our
// MD4, HMAC-MD5 and RC4 against OpenSSL.
#include "sip_sec_ntlm.h"

#include "core_osip_internal.h"
#include "eCore_auth.h"
#include "eCore_sec.h"
#include "sip_utils.h"
#include "ecore_internal.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hex(const unsigned char* p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// A library context of the test's own with the legacy and default providers, for the
// reference computations: loading and unloading providers in the process's default context
// would change what the code under test gets from it (a later test then reads garbage digests).
struct ReferenceLib
{
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* legacy = ctx ? OSSL_PROVIDER_load(ctx, "legacy") : nullptr;
    OSSL_PROVIDER* deflt = ctx ? OSSL_PROVIDER_load(ctx, "default") : nullptr;
    ~ReferenceLib()
    {
        if (legacy)
            OSSL_PROVIDER_unload(legacy);
        if (deflt)
            OSSL_PROVIDER_unload(deflt);
        OSSL_LIB_CTX_free(ctx);
    }
};

uint32_t get32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// MS-NLMP 4.2.4: user "User", domain "Domain", password "Password",
// workstation "COMPUTER", server challenge 0123456789abcdef, client challenge
// aa * 8, time 0, random session key 55 * 16, target info Domain/Server.
const unsigned char kServerChallenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const unsigned char kClientChallenge[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
const unsigned char kSessionKey[16] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55,
                                       0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
const unsigned char kTargetInfo[] = {0x02, 0x00, 0x0c, 0x00, 'D', 0, 'o', 0, 'm', 0, 'a', 0, 'i', 0, 'n', 0,
                                     0x01, 0x00, 0x0c, 0x00, 'S', 0, 'e', 0, 'r', 0, 'v', 0, 'e', 0, 'r', 0,
                                     0x00, 0x00, 0x00, 0x00};

TEST(Ntlmv2, PublishedExample)
{
    unsigned char key[16];
    NTOWFv2("Password", "User", "Domain", key);
    EXPECT_EQ("0c868a403bfd7a93a3001ef22ef02e3f", hex(key, 16));

    unsigned char cs[16], ss[16], cl[16], sl[16];
    unsigned char* msg = nullptr;
    size_t len = 0;
    // The example's flags plus what connectionless use needs, so that the key
    // exchange of the example takes place (connection-based use drops it).
    uint32_t flags = 0xe28a8233 | NTLM_NEGOTIATE_DATAGRAM | NTLM_NEGOTIATE_IDENTIFY;
    ASSERT_EQ(0, sip_sec_ntlm_gen_authenticate_with(cs, ss, cl, sl, "User", "Password", "COMPUTER", "Domain",
                                                    kServerChallenge, 0, kTargetInfo, sizeof kTargetInfo, 0, &msg, &len,
                                                    &flags, kClientChallenge, kSessionKey));
    ASSERT_GE(len, 72u);
    EXPECT_EQ(0, memcmp(msg, "NTLMSSP", 8));
    EXPECT_EQ(3u, get32(msg + 8));
    // LMv2 response
    ASSERT_EQ(24, get16(msg + 12));
    EXPECT_EQ("86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa", hex(msg + get32(msg + 16), 24));
    // NTProofStr starts the NTLMv2 response, which is target info + 48 bytes long.
    ASSERT_EQ(sizeof kTargetInfo + 48, get16(msg + 20));
    EXPECT_EQ("68cd0ab851e51c96aabc927bebef6a1c", hex(msg + get32(msg + 24), 16));
    // The session key encrypted with the key-exchange key.
    ASSERT_EQ(16, get16(msg + 52));
    EXPECT_EQ("c5dad2544fc9799094ce1ce90bc9d03e", hex(msg + get32(msg + 56), 16));
    // Names in UTF-16LE, domain first.
    EXPECT_EQ(12, get16(msg + 28));
    EXPECT_EQ(72u, get32(msg + 32));
    EXPECT_EQ(0, memcmp(msg + 72, "D\0o\0m\0a\0i\0n\0", 12));
    // Version: 5.1 build 2600, NTLM revision 15.
    EXPECT_EQ("0501280a0000000f", hex(msg + 64, 8));
    EXPECT_EQ(flags, get32(msg + 60));
    free(msg);
}

TEST(Ntlmv2, RefusesChallengesWithoutTheNeededFlags)
{
    unsigned char k[4][16];
    unsigned char* msg = nullptr;
    size_t len = 0;
    for (auto [flags, connection] : {std::pair<uint32_t, int>{0x00008201u, 1}, {0xe28a8233u, 0}}) {
        SCOPED_TRACE(flags);
        uint32_t f = flags;
        EXPECT_EQ(SEC_E_INVALID_TOKEN, sip_sec_ntlm_gen_authenticate(k[0], k[1], k[2], k[3], "u", "p", "w", "d",
                                                                     kServerChallenge, 0, nullptr, 0, connection, &msg,
                                                                     &len, &f));
        EXPECT_EQ(nullptr, msg);
    }
}

TEST(Ntlmv2, ParsesTheChallengeAndItsTimestamp)
{
    std::vector<unsigned char> m(48, 0);
    memcpy(m.data(), "NTLMSSP", 8);
    m[8] = 2;
    m[20] = 0x33, m[21] = 0x82, m[22] = 0x8a, m[23] = 0xe2;
    memcpy(m.data() + 24, kServerChallenge, 8);
    const unsigned char ti[] = {0x07, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
    m[40] = sizeof ti;
    m[44] = 48;
    m.insert(m.end(), ti, ti + sizeof ti);
    uint32_t flags = 0;
    unsigned char sc[8];
    uint64_t ts = 0;
    unsigned char* info = nullptr;
    size_t info_len = 0;
    sip_sec_ntlm_parse_challenge(m.data(), m.size(), &flags, sc, &ts, &info, &info_len);
    EXPECT_EQ(0xe28a8233u, flags);
    EXPECT_EQ(0, memcmp(sc, kServerChallenge, 8));
    EXPECT_EQ(0x0807060504030201ull, ts);
    ASSERT_EQ(sizeof ti, info_len);
    free(info);
    // A target info pointing outside the message is ignored.
    m[44] = 200;
    sip_sec_ntlm_parse_challenge(m.data(), m.size(), &flags, sc, &ts, &info, &info_len);
    EXPECT_EQ(nullptr, info);
}

TEST(Primitives, AgreeWithOpenSsl)
{
    ReferenceLib lib;
    ASSERT_NE(nullptr, lib.ctx);
    const std::vector<std::string> inputs = {"", "abc", "message digest", std::string(200, 'x'), std::string(55, 'y'),
                                             std::string(56, 'z'), std::string(64, 'w')};
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.size());
        const auto* data = reinterpret_cast<const unsigned char*>(in.data());
        unsigned char ours[16], ref[16];
        unsigned n = 0;
        if (EVP_MD* md4 = EVP_MD_fetch(lib.ctx, "MD4", nullptr)) {
            MD4(data, in.size(), ours);
            EVP_Digest(data, in.size(), ref, &n, md4, nullptr);
            EXPECT_EQ(hex(ref, 16), hex(ours, 16));
            EVP_MD_free(md4);
        }
        HMAC_MD5(reinterpret_cast<const unsigned char*>("key"), 3, data, in.size(), ours);
        HMAC(EVP_md5(), "key", 3, data, in.size(), ref, &n);
        EXPECT_EQ(hex(ref, 16), hex(ours, 16));
        if (EVP_CIPHER* rc4 = EVP_CIPHER_fetch(lib.ctx, "RC4", nullptr)) {
            std::vector<unsigned char> a(in.size() + 1), b(in.size() + 16);
            RC4K(kSessionKey, 16, data, in.size(), a.data());
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            int outl = 0;
            EVP_EncryptInit_ex(ctx, rc4, nullptr, kSessionKey, nullptr);
            EVP_EncryptUpdate(ctx, b.data(), &outl, data, int(in.size()));
            EVP_CIPHER_CTX_free(ctx);
            EVP_CIPHER_free(rc4);
            EXPECT_EQ(hex(b.data(), in.size()), hex(a.data(), in.size()));
        }
    }
    // RFC 1320's own vectors, whatever OpenSSL offers.
    unsigned char d[16];
    MD4(reinterpret_cast<const unsigned char*>("abc"), 3, d);
    EXPECT_EQ("a448017aaf21d8525fc10ae87aa6729d", hex(d, 16));
    MD4(nullptr, 0, d);
    EXPECT_EQ("31d6cfe0d16ae931b73c59d7e0c089c0", hex(d, 16));
    unsigned char rc4[9];
    RC4K(reinterpret_cast<const unsigned char*>("Key"), 3, reinterpret_cast<const unsigned char*>("Plaintext"), 9, rc4);
    EXPECT_EQ("bbf316e8d940af0ad3", hex(rc4, 9));
}

TEST(Ntlmv2, Utf16AndSignatureLayout)
{
    unsigned char out[16];
    EXPECT_EQ(6, ntlm_utf8_to_utf16le("\xc3\xa9\xe2\x82\xac" "a", 6, out, sizeof out)); // é € a
    EXPECT_EQ("e900ac206100", hex(out, 6));
    EXPECT_EQ(4, ntlm_utf8_to_utf16le("\xf0\x9f\x98\x80", 4, out, sizeof out)); // a surrogate pair
    EXPECT_EQ("3dd800de", hex(out, 4));
    EXPECT_EQ(-1, ntlm_utf8_to_utf16le("\xff", 1, out, sizeof out));
    unsigned char sig[16];
    sip_sec_ntlm_sipe_signature_make(0xe28a8233u, "<a><b>", 0, kSessionKey, kSessionKey, sig);
    EXPECT_EQ("01000000", hex(sig, 4));
    EXPECT_EQ("64000000", hex(sig + 12, 4));
}

TEST(LyncChallenge, PickedByScheme)
{
    auto response = [](const std::string& challenges) {
        const std::string t = "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/TLS 192.0.2.9;branch=z9hG4bK1\r\n"
                              "To: <sip:a@x>;tag=2\r\nFrom: <sip:a@x>;tag=1\r\nCall-ID: c\r\nCSeq: 1 REGISTER\r\n" +
                              challenges + "Content-Length: 0\r\n\r\n";
        core_message_t* m = nullptr;
        EXPECT_EQ(0, core_message_parse(&m, t.data(), t.size()));
        return m;
    };
    core_message_t* all = response("WWW-Authenticate: Kerberos realm=\"r\", targetname=\"sip/x\"\r\n"
                                   "WWW-Authenticate: NTLM realm=\"r\", targetname=\"x\"\r\n"
                                   "WWW-Authenticate: TLS-DSK realm=\"r\", targetname=\"x\"\r\n");
    ASSERT_NE(nullptr, all);
    struct
    {
        int index;
        const char* scheme;
    } cases[] = {{4, "TLS-DSK"}, {2, "Kerberos"}, {1, "NTLM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        osip_www_authenticate_t* w = eCore_match_lync_auth_type(all, c.index, 1);
        ASSERT_NE(nullptr, w);
        EXPECT_STREQ(c.scheme, osip_www_authenticate_get_auth_type(w));
    }
    EXPECT_EQ(nullptr, eCore_match_lync_auth_type(all, 3, 1));
    core_message_free(all);
    core_message_t* ntlm = response("WWW-Authenticate: NTLM realm=\"r\", targetname=\"x\"\r\n");
    for (int index : {1, 2, 4})
        EXPECT_STREQ("NTLM", osip_www_authenticate_get_auth_type(eCore_match_lync_auth_type(ntlm, index, 1)));
    core_message_free(ntlm);
}

// The user agent's side of the Lync schemes, as the header builders ask it.
struct lync_ua_t
{
    std::vector<int> asked;
    const char* gss50 = nullptr; // null: the NTLM AUTHENTICATE of the published example
    const char* sig = "\"0100000000000000000000064000000\"";
    bool assoc_on_56 = false;
    const char* gss57 = nullptr;
    std::string signed_text = "<sip-message>";
    uint32_t flags = 0;
};

int lync_option(eCore_t* core, int id, void* req, void* sec_arg, void* out)
{
    auto* ua = static_cast<lync_ua_t*>(core->ua_ctx);
    ua->asked.push_back(id);
    auto* sec = static_cast<sip_sec_context_t*>(sec_arg);
    auto give = [&](const std::string& text) { *static_cast<char**>(out) = osip_strdup(text.c_str()); };
    switch (id) {
    case ECORE_OPT_NTLM_GSSAPI_DATA: {
        if (ua->gss50) {
            give(ua->gss50);
            return 0;
        }
        unsigned char cs[16], ss[16], cl[16], sl[16];
        unsigned char* msg = nullptr;
        size_t len = 0;
        ua->flags = 0xe28a8233 | NTLM_NEGOTIATE_DATAGRAM | NTLM_NEGOTIATE_IDENTIFY;
        if (sip_sec_ntlm_gen_authenticate_with(cs, ss, cl, sl, "User", "Password", "COMPUTER", "Domain",
                                               kServerChallenge, 0, kTargetInfo, sizeof kTargetInfo, 0, &msg, &len,
                                               &ua->flags, kClientChallenge, kSessionKey) != 0)
            return -1;
        memcpy(sec->keys, cs, 16);
        memcpy(sec->keys + 16, cl, 16);
        size_t n = 0;
        char* b64 = base64_encode_string(msg, len, &n);
        give("\"" + std::string(b64) + "\"");
        free(b64);
        free(msg);
        return 0;
    }
    case ECORE_OPT_NTLM_SIGNATURE: {
        unsigned char signature[16];
        sip_sec_ntlm_sipe_signature_make(ua->flags, ua->signed_text.c_str(), 0, sec->keys, sec->keys + 16, signature);
        give("\"" + hex(signature, 16) + "\"");
        return 0;
    }
    case ECORE_OPT_TLS_DSK_NEGOTIATE:
        if (ua->assoc_on_56)
            sec->assoc = malloc(8);
        return 0;
    case ECORE_OPT_TLS_DSK_GSSAPI_DATA:
        if (ua->gss57)
            give(ua->gss57);
        return 0;
    case ECORE_OPT_TLS_DSK_SIGNATURE: give(ua->sig); return 0;
    default: (void)req; return 0;
    }
}

osip_www_authenticate_t* challenge(const char* text)
{
    osip_www_authenticate_t* w = nullptr;
    osip_www_authenticate_init(&w);
    EXPECT_EQ(0, osip_www_authenticate_parse(w, text));
    return w;
}

std::string printed(const osip_authorization_t* a)
{
    char* text = nullptr;
    EXPECT_EQ(0, core_authorization_to_str(a, &text));
    std::string s = text ? text : "";
    osip_free(text);
    return s;
}

class LyncHeaders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core = eCore_malloc();
        ASSERT_EQ(0, eCore_init(core));
        eCore_set_cbsipua_option(core, lync_option, nullptr, &ua);
    }
    void TearDown() override
    {
        free(sec.assoc);
        eCore_quit(core);
        delete core;
    }
    // The header for one challenge, printed ("" when none was built).
    std::string header_for(const char* text, int* rc_out = nullptr)
    {
        osip_www_authenticate_t* ch = challenge(text);
        sip_sec_request_t req;
        req.challenge = ch;
        osip_authorization_t* a = nullptr;
        const int rc = _eCore_create_security_authorization_header(core, 0, &req, &sec, &a);
        if (rc_out)
            *rc_out = rc;
        std::string s = a ? printed(a) : "";
        if (a) {
            EXPECT_EQ(std::string(req.cnum), a->cnum ? a->cnum : "") << "cnum is handed to the user agent";
            EXPECT_EQ(std::string(req.crand), a->crand ? a->crand : "");
        }
        osip_authorization_free(a);
        osip_www_authenticate_free(ch);
        return s;
    }
    eCore_t* core = nullptr;
    lync_ua_t ua;
    sip_sec_context_t sec;
};

TEST_F(LyncHeaders, StepsOfEachSchemeAskTheUserAgentForWhatTheyCarry)
{
    const struct
    {
        const char* name;
        const char* challenge;
        bool keys;       // signing keys exist already
        bool assoc_on_56; // the user agent completes the TLS-DSK association when asked
        const char* gss57;
        std::vector<int> asked;
        const char* expected; // the printed header after the scheme, cnum/crand values aside
    } cases[] = {
        {"NTLM first step", "NTLM realm=\"SIP Communications Service\", targetname=\"srv.test\", version=4", false,
         false, nullptr, {},
         "NTLM realm=\"SIP Communications Service\", qop=\"auth\", targetname=\"srv.test\", gssapi-data=\"\", "
         "version=4"},
        {"NTLM second step, version 3: no signature",
         "NTLM realm=\"r.test\", opaque=\"AB\", gssapi-data=\"TlRMTVNTUAACAAAA\", version=3", false, false, nullptr,
         {50}, "NTLM realm=\"r.test\", opaque=\"AB\", qop=\"auth\", gssapi-data=\"answer\", version=3"},
        {"TLS-DSK while negotiating, no keys yet", "TLS-DSK realm=\"r.test\", version=4", false, false, nullptr, {56},
         "TLS-DSK realm=\"r.test\", qop=\"auth\", version=4"},
        {"TLS-DSK association made, gssapi-data given", "TLS-DSK realm=\"r.test\", version=4", false, true, "\"g\"",
         {56, 57}, "TLS-DSK realm=\"r.test\", qop=\"auth\", gssapi-data=\"g\", version=4"},
        {"TLS-DSK association with keys and no data: signed", "TLS-DSK realm=\"r.test\", version=4", true, true,
         nullptr, {56, 57, 58},
         "TLS-DSK realm=\"r.test\", response=\"0100000000000000000000064000000\", qop=\"auth\", cnum=, crand=, "
         "version=4"},
        {"TLS-DSK with keys, still negotiating: signed", "TLS-DSK realm=\"r.test\", version=4", true, false, nullptr,
         {56, 58},
         "TLS-DSK realm=\"r.test\", response=\"0100000000000000000000064000000\", qop=\"auth\", cnum=, crand=, "
         "version=4"},
        {"other schemes get no header", "Kerberos realm=\"r.test\"", false, false, nullptr, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ua = lync_ua_t{};
        ua.gss50 = "\"answer\"";
        ua.assoc_on_56 = c.assoc_on_56;
        ua.gss57 = c.gss57;
        free(sec.assoc);
        sec = sip_sec_context_t{};
        sec.keys[31] = c.keys ? 1 : 0;
        std::string h = header_for(c.challenge);
        // cnum and crand change with every signature: check their form, then blank them.
        for (const char* name : {"cnum=", "crand="}) {
            const size_t at = h.find(name);
            if (at == std::string::npos)
                continue;
            const size_t end = h.find(',', at);
            const std::string value = h.substr(at + strlen(name), end - at - strlen(name));
            EXPECT_EQ('"', value.front()) << value;
            if (std::string(name) == "crand=") {
                EXPECT_EQ(10u, value.size()) << value;
            }
            h.erase(at + strlen(name), end - at - strlen(name));
        }
        EXPECT_EQ(c.expected, h);
        EXPECT_EQ(c.asked, ua.asked);
    }
    int rc = 0;
    EXPECT_EQ("", header_for("NTLM targetname=\"x\"", &rc)); // no realm
    EXPECT_EQ(-1, rc);
}

TEST_F(LyncHeaders, NtlmSecondStepCarriesThePublishedAuthenticateAndItsSignature)
{
    ReferenceLib lib;
    ASSERT_NE(nullptr, lib.ctx);
    osip_www_authenticate_t* ch = challenge("NTLM realm=\"SIP Communications Service\", targetname=\"srv.test\", "
                                            "gssapi-data=\"TlRMTVNTUAACAAAA\", version=4");
    sip_sec_request_t req;
    req.challenge = ch;
    osip_authorization_t* a = nullptr;
    ASSERT_EQ(0, _eCore_create_security_authorization_header(core, 0, &req, &sec, &a));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ((std::vector<int>{50, 51}), ua.asked);

    // gssapi-data: the AUTHENTICATE message whose NTProofStr MS-NLMP publishes.
    ASSERT_NE(nullptr, a->gssapi_data);
    std::string b64(a->gssapi_data + 1, strlen(a->gssapi_data) - 2);
    std::vector<unsigned char> msg(b64.size());
    const int n = EVP_DecodeBlock(msg.data(), reinterpret_cast<const unsigned char*>(b64.data()), int(b64.size()));
    ASSERT_GT(n, 72);
    EXPECT_EQ("68cd0ab851e51c96aabc927bebef6a1c", hex(msg.data() + get32(msg.data() + 24), 16));

    // The signature, computed again with OpenSSL: HMAC-MD5 over the sequence
    // number 100 and the text, its first 8 bytes RC4-encrypted with
    // MD5(sealing key, sequence number) since the association is connectionless.
    const unsigned char seq[4] = {100, 0, 0, 0};
    std::vector<unsigned char> data(seq, seq + 4);
    data.insert(data.end(), ua.signed_text.begin(), ua.signed_text.end());
    unsigned char mac[16], rc4_key[16];
    unsigned len = 0;
    HMAC(EVP_md5(), sec.keys, 16, data.data(), data.size(), mac, &len);
    std::vector<unsigned char> seal(sec.keys + 16, sec.keys + 32);
    seal.insert(seal.end(), seq, seq + 4);
    EVP_Digest(seal.data(), seal.size(), rc4_key, &len, EVP_md5(), nullptr);
    unsigned char checksum[8];
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(lib.ctx, "RC4", nullptr);
    ASSERT_NE(nullptr, rc4);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int outl = 0;
    EVP_EncryptInit_ex(ctx, rc4, nullptr, rc4_key, nullptr);
    EVP_EncryptUpdate(ctx, checksum, &outl, mac, 8);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(rc4);
    EXPECT_EQ("\"01000000" + hex(checksum, 8) + "64000000\"", std::string(a->response ? a->response : ""));
    EXPECT_NE(nullptr, a->cnum);
    EXPECT_NE(nullptr, a->crand);

    osip_authorization_free(a);
    osip_www_authenticate_free(ch);
}

TEST_F(LyncHeaders, AssociationIsKeptWithTheNonceOfItsCall)
{
    osip_www_authenticate_t* ch = challenge("TLS-DSK realm=\"r.test\", version=4");
    sip_sec_context_t first;
    first.state = 7;
    first.keys[0] = 0x42;
    first.assoc = malloc(4);
    ASSERT_EQ(0, _eCore_store_nonce(core, "call-1", ch, reinterpret_cast<intptr_t*>(&first), 401));
    sip_sec_context_t got;
    ASSERT_EQ(0, eCore_get_sip_sec_context(core, "call-1", &got));
    EXPECT_EQ(7, got.state);
    EXPECT_EQ(0x42, got.keys[0]);
    EXPECT_EQ(first.assoc, got.assoc);
    // A new association replaces the old one, whose buffer is freed (the leak check sees it).
    sip_sec_context_t second;
    second.assoc = malloc(4);
    ASSERT_EQ(0, _eCore_store_nonce(core, "call-1", ch, reinterpret_cast<intptr_t*>(&second), 401));
    ASSERT_EQ(0, eCore_get_sip_sec_context(core, "call-1", &got));
    EXPECT_EQ(second.assoc, got.assoc);
    EXPECT_EQ(-1, eCore_get_sip_sec_context(core, "call-2", &got));
    osip_www_authenticate_free(ch);
}

TEST(AuthorizationText, DigestOrderAndShortRealm)
{
    osip_authorization_t* a = nullptr;
    ASSERT_EQ(0, osip_authorization_init(&a));
    a->auth_type = osip_strdup("Digest");
    a->username = osip_strdup("\"alice\"");
    a->realm = osip_strdup("r");
    a->nonce = osip_strdup("\"n\"");
    a->uri = osip_strdup("\"sip:x\"");
    a->response = osip_strdup("\"abc\"");
    a->algorithm = osip_strdup("MD5");
    a->cnonce = osip_strdup("\"c\"");
    a->opaque = osip_strdup("\"o\"");
    a->message_qop = osip_strdup("auth");
    a->nonce_count = osip_strdup("00000001");
    EXPECT_EQ("Digest username=\"alice\", realm=\"\", nonce=\"n\", uri=\"sip:x\", response=\"abc\", algorithm=MD5, "
              "cnonce=\"c\", opaque=\"o\", qop=auth, nc=00000001",
              printed(a));
    osip_authorization_free(a);
}

TEST(Converter, NamedEncodingsRoundTripAndReportWhatTheyCannotHold)
{
    EXPECT_EQ(reinterpret_cast<ntlm_iconv_t>(-1), ntlm_iconv_open("UTF-16LE", "EBCDIC"));
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"; // a é € 😀
    const struct
    {
        const char* to;
        std::string expected_hex;
        size_t replaced;
    } cases[] = {
        {"utf-16le", "6100e900ac203dd800de", 0},
        {"UTF-16BE", "006100e920acd83dde00", 0},
        {"UCS-2LE", "6100e900ac20fdff", 1},
        {"UTF-32LE", "61000000e9000000ac20000000f60100", 0},
        {"ASCII", "613f3f3f", 3},
        {"UTF-8", "61c3a9e282acf09f9880", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        ntlm_iconv_t cd = ntlm_iconv_open(c.to, "UTF-8");
        ASSERT_NE(reinterpret_cast<ntlm_iconv_t>(-1), cd);
        const char* in = text.data();
        size_t in_left = text.size();
        char buf[64];
        char* out = buf;
        size_t out_left = sizeof buf;
        EXPECT_EQ(c.replaced, ntlm_iconv(cd, &in, &in_left, &out, &out_left));
        EXPECT_EQ(0u, in_left);
        EXPECT_EQ(c.expected_hex, hex(reinterpret_cast<unsigned char*>(buf), sizeof buf - out_left));
        EXPECT_EQ(0, ntlm_iconv_close(cd));
    }
    // Back from UTF-16 with a little-endian byte-order mark.
    ntlm_iconv_t back = ntlm_iconv_open("UTF-8", "UTF-16");
    const char le[] = "\xff\xfe" "a\0" "\x3d\xd8\x00\xde";
    const char* in = le;
    size_t in_left = sizeof le - 1;
    char buf[16];
    char* out = buf;
    size_t out_left = sizeof buf;
    EXPECT_EQ(0u, ntlm_iconv(back, &in, &in_left, &out, &out_left));
    EXPECT_EQ("61f09f9880", hex(reinterpret_cast<unsigned char*>(buf), sizeof buf - out_left));
    ntlm_iconv_close(back);
    // Invalid input and a full output stop where they are.
    ntlm_iconv_t cd = ntlm_iconv_open("UTF-16LE", "UTF-8");
    const char bad[] = "ab\xc0\x80";
    in = bad;
    in_left = 4;
    out = buf;
    out_left = sizeof buf;
    EXPECT_EQ(size_t(-1), ntlm_iconv(cd, &in, &in_left, &out, &out_left));
    EXPECT_EQ(EILSEQ, errno);
    EXPECT_EQ(2u, in_left); // the over-long form of NUL is refused
    in = text.data();
    in_left = text.size();
    out = buf;
    out_left = 3;
    EXPECT_EQ(size_t(-1), ntlm_iconv(cd, &in, &in_left, &out, &out_left));
    EXPECT_EQ(E2BIG, errno);
    EXPECT_EQ(text.size() - 1, in_left);
    ntlm_iconv_close(cd);
}

TEST(NtlmHelpers, CopiesUpperCaseAndHex)
{
    const unsigned char bytes[] = {0x00, 0xab, 0x7f};
    char* h = ntlm_buff_to_hex_str(bytes, 3);
    EXPECT_STREQ("00AB7F", h);
    free(h);
    char* up = ntlm_ascii_strup("user\xc3\xa9x", -1);
    EXPECT_STREQ("USER\xc3\xa9X", up); // only ASCII letters change
    free(up);
    unsigned char* copy = ntlm_memdup(bytes, 3);
    EXPECT_EQ(0, memcmp(copy, bytes, 3));
    free(copy);
}

} // namespace
