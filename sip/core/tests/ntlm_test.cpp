// NTLMv2 against the published example of MS-NLMP (section 4.2.4), and our
// MD4, HMAC-MD5 and RC4 against OpenSSL.
#include "sip_sec_ntlm.h"

#include "core_osip.h"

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
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    const std::vector<std::string> inputs = {"", "abc", "message digest", std::string(200, 'x'), std::string(55, 'y'),
                                             std::string(56, 'z'), std::string(64, 'w')};
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.size());
        const auto* data = reinterpret_cast<const unsigned char*>(in.data());
        unsigned char ours[16], ref[16];
        unsigned n = 0;
        if (EVP_MD* md4 = EVP_MD_fetch(nullptr, "MD4", nullptr)) {
            MD4(data, in.size(), ours);
            EVP_Digest(data, in.size(), ref, &n, md4, nullptr);
            EXPECT_EQ(hex(ref, 16), hex(ours, 16));
            EVP_MD_free(md4);
        }
        HMAC_MD5(reinterpret_cast<const unsigned char*>("key"), 3, data, in.size(), ours);
        HMAC(EVP_md5(), "key", 3, data, in.size(), ref, &n);
        EXPECT_EQ(hex(ref, 16), hex(ours, 16));
        if (EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr)) {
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
    if (legacy)
        OSSL_PROVIDER_unload(legacy);
    if (deflt)
        OSSL_PROVIDER_unload(deflt);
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

} // namespace
