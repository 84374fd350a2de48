// Digest answers (RFC 2617), the choice of credentials, the nonce store and
// the verification of digests we ask for ourselves.
#include "eCore.h"
#include "eCore_auth.h"
#include "test_ua.h"
#include "ecore_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

osip_www_authenticate_t* challenge(const std::string& value)
{
    osip_www_authenticate_t* w = nullptr;
    osip_www_authenticate_init(&w);
    EXPECT_EQ(0, osip_www_authenticate_parse(w, value.c_str()));
    return w;
}

// A header parameter's text without its quotes ("" when absent).
std::string unquoted(const char* value)
{
    std::string v = value ? value : "";
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    return v;
}

std::string printed(osip_authorization_t* h)
{
    char* s = nullptr;
    osip_authorization_to_str(h, &s);
    std::string r = s ? s : "";
    osip_free(s);
    return r;
}

TEST(DigestAnswer, MatchesTheRfc2617Example)
{
    // RFC 2617 section 3.5 (qop auth, nc 00000001, cnonce 0a4f113b).
    char ha1[33], resp[33];
    DigestCalcHA1("Mufasa", "testrealm@host.com", "Circle Of Life", "", "", ha1);
    DigestCalcResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth", "GET",
                       "/dir/index.html", "", resp);
    EXPECT_STREQ("6629fae49393a05397450978507c4ef1", resp);
}

TEST(DigestAnswer, HeaderFormsForQopAndWithout)
{
    struct
    {
        const char* challenge;
        int nc;
        const char* expected;
    } cases[] = {
        {"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
         1,
         "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "uri=\"/dir/index.html\", response=\"6629fae49393a05397450978507c4ef1\", algorithm=MD5, cnonce=\"0a4f113b\", "
         "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001"},
        // Without qop: MD5(HA1:nonce:HA2), and no qop, nc or cnonce.
        {"Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"", 1,
         "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "uri=\"/dir/index.html\", response=\"670fd8c2df070c60b045671b8b24ff02\", algorithm=MD5"},
        // The eleventh use of a stored challenge counts in hexadecimal.
        {"Digest realm=\"r\", qop=\"auth\", nonce=\"n\"", 11, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.challenge);
        osip_www_authenticate_t* w = challenge(c.challenge);
        osip_authorization_t* h = nullptr;
        ASSERT_EQ(0, _eCore_create_authorization_header(w, "/dir/index.html", "Mufasa", "Circle Of Life", "", &h,
                                                        "GET", "0a4f113b", c.nc));
        if (c.expected)
            EXPECT_EQ(c.expected, printed(h));
        else
            EXPECT_STREQ("0000000b", osip_authorization_get_nonce_count(h));
        osip_authorization_free(h);
        osip_www_authenticate_free(w);
    }
}

TEST(DigestAnswer, StoredHa1IsUsedAsIs)
{
    char ha1[33];
    DigestCalcHA1("Mufasa", "testrealm@host.com", "Circle Of Life", "", "", ha1);
    osip_www_authenticate_t* w = challenge("Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"");
    osip_authorization_t* h = nullptr;
    ASSERT_EQ(0, _eCore_create_authorization_header(w, "/dir/index.html", "Mufasa", "", ha1, &h, "GET", "x", 1));
    EXPECT_STREQ("\"670fd8c2df070c60b045671b8b24ff02\"", osip_authorization_get_response(h));
    osip_authorization_free(h);
    osip_www_authenticate_free(w);
}

TEST(DigestAnswer, RefusesOtherSchemesAndAlgorithms)
{
    struct
    {
        const char* challenge;
        bool proxy;
        int rc;
    } cases[] = {
        {"Basic realm=\"x\", nonce=\"n\"", false, -1},
        {"Digest realm=\"x\"", false, -5},
        {"Digest realm=\"x\", nonce=\"n\", algorithm=SHA-256", true, -1},
        {"Digest realm=\"x\", nonce=\"n\", algorithm=AKAv1-MD5", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.challenge);
        osip_www_authenticate_t* w = challenge(c.challenge);
        osip_authorization_t* h = nullptr;
        int rc = c.proxy ? _eCore_create_proxy_authorization_header(w, "sip:x", "u", "p", "", &h, "INVITE", "c", 1)
                         : _eCore_create_authorization_header(w, "sip:x", "u", "p", "", &h, "INVITE", "c", 1);
        EXPECT_EQ(c.rc, rc);
        if (h)
            osip_authorization_free(h);
        osip_www_authenticate_free(w);
    }
}

class Credentials : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core = eCore_malloc();
        ASSERT_EQ(0, eCore_init(core));
        test_ua_install(core, &ua);
    }
    void TearDown() override
    {
        eCore_quit(core);
        delete core;
    }
    eCore_t* core = nullptr;
    test_ua_t ua;
};

TEST_F(Credentials, ChosenOnlyForTheRequestingLine)
{
    ASSERT_EQ(0, eCore_add_authentication_info(core, "alice", "alice-auth", "pw0", nullptr, nullptr, 0));
    ASSERT_EQ(0, eCore_add_authentication_info(core, "alice", "alice-office", "pw1", nullptr, "office", 0));
    ASSERT_EQ(0, eCore_add_authentication_info(core, "bob", "bob-auth", "pw2", nullptr, nullptr, 1));
    ASSERT_EQ(0, eCore_add_authentication_info(core, "carol", "carol-auth", "pw3", nullptr, "elsewhere", 2));
    struct
    {
        const char* user;
        const char* realm;
        int lid;
        const char* auth_name; // null: nothing may be offered
    } cases[] = {
        {"alice", "\"office\"", 0, "alice-office"}, // realm-bound credential, quotes ignored
        {"alice", "\"other\"", 0, "alice-auth"},    // the line's credential without realm
        {"bob", "\"office\"", 1, "bob-auth"},
        {"alice", "\"office\"", 1, "bob-auth"},     // line 1 answers with its own credential only
        {"carol", "\"office\"", 2, nullptr},        // carol's realm differs; no other line's credential
        {"alice", "\"office\"", 3, nullptr},        // a line without credentials gets none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.realm + " " + std::to_string(c.lid));
        jauthinfo_t* a = eCore_find_authentication_info(core, c.user, c.realm, c.lid);
        if (c.auth_name) {
            ASSERT_NE(nullptr, a);
            EXPECT_STREQ(c.auth_name, a->auth_name);
        } else {
            EXPECT_EQ(nullptr, a);
        }
    }
}

TEST_F(Credentials, EmptySecretRefusedUnlessAllowed)
{
    EXPECT_EQ(-2, eCore_add_authentication_info(core, "alice", "alice", "", "", nullptr, 0));
    EXPECT_EQ(-2, eCore_add_authentication_info(core, "", "alice", "pw", nullptr, nullptr, 0));
    EXPECT_EQ(-6, eCore_remove_authentication_info(core, "nobody", nullptr));
}

TEST_F(Credentials, PreemptiveRequestsCountNonces)
{
    ASSERT_EQ(0, eCore_add_authentication_info(core, "alice", "alice", "pw", nullptr, nullptr, 0));
    const std::string text = "REGISTER sip:192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9;branch=z9hG4bK1\r\n"
                             "To: <sip:alice@192.0.2.1>\r\nFrom: <sip:alice@192.0.2.1>;tag=1\r\nCall-ID: k1\r\n"
                             "CSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n";
    const std::string resp = "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 192.0.2.9;branch=z9hG4bK1\r\n"
                             "To: <sip:alice@192.0.2.1>;tag=2\r\nFrom: <sip:alice@192.0.2.1>;tag=1\r\nCall-ID: k1\r\n"
                             "CSeq: 1 REGISTER\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"\r\n"
                             "Content-Length: 0\r\n\r\n";
    core_message_t* req = nullptr;
    core_message_t* chal = nullptr;
    ASSERT_EQ(0, core_message_parse(&req, text.data(), text.size()));
    ASSERT_EQ(0, core_message_parse(&chal, resp.data(), resp.size()));
    req->linedata.lid = 0;
    // The answer's client nonce comes from the random source, and the digest
    // is computed with the client nonce the header carries.
    auto answer = [&](core_message_t* challenge) {
        eCore_free_authentication_information(req);
        EXPECT_EQ(0, _eCore_add_authentication_information(core, req, challenge));
        osip_authorization_t* h = nullptr;
        EXPECT_GE(osip_message_get_authorization(req->sip, 0, &h), 0);
        const std::string cnonce = h ? unquoted(osip_authorization_get_cnonce(h)) : "";
        const std::string nc = h && osip_authorization_get_nonce_count(h) ? osip_authorization_get_nonce_count(h) : "";
        char ha1[33], expected[33];
        DigestCalcHA1("alice", "r", "pw", "n1", cnonce.c_str(), ha1);
        DigestCalcResponse(ha1, "n1", nc.c_str(), cnonce.c_str(), "auth", "REGISTER", "sip:192.0.2.1", "", expected);
        EXPECT_EQ(std::string("\"") + expected + "\"", h ? osip_authorization_get_response(h) : "");
        return std::pair{cnonce, nc};
    };
    const auto first = answer(chal);
    EXPECT_EQ(16u, first.first.size());
    EXPECT_EQ(std::string::npos, first.first.find_first_not_of("0123456789abcdef")) << first.first;
    EXPECT_EQ("00000001", first.second);
    // Requests that answer the stored challenge again keep its client nonce and count up.
    for (const char* nc : {"00000002", "00000003"}) {
        SCOPED_TRACE(nc);
        EXPECT_EQ(std::pair(first.first, std::string(nc)), answer(nullptr));
    }
    // A new challenge gets a new client nonce.
    const auto again = answer(chal);
    EXPECT_NE(first.first, again.first);
    EXPECT_EQ("00000001", again.second);
    // A line without a credential gets nothing for the stored challenge.
    req->linedata.lid = 5;
    eCore_free_authentication_information(req);
    EXPECT_EQ(-6, _eCore_add_authentication_information(core, req, nullptr));
    core_message_free(req);
    core_message_free(chal);
}

TEST(NonceIssuer, RejectsForeignExpiredAndReplayedNonces)
{
    eCore_nonce_issuer_t* iss = eCore_nonce_issuer_new(30000);
    const std::string nonce = eCore_nonce_issue(iss, 0);
    auto answer = [&](const std::string& n, int nc, const char* password) {
        osip_www_authenticate_t* w = challenge("Digest realm=\"pbx\", qop=\"auth\", nonce=\"" + n + "\"");
        osip_authorization_t* h = nullptr;
        _eCore_create_authorization_header(w, "sip:me@192.0.2.9", "alice", password, "", &h, "INVITE", "abcd", nc);
        osip_www_authenticate_free(w);
        return h;
    };
    struct
    {
        const char* name;
        std::string nonce;
        int nc;
        const char* password;
        int64_t now;
        int rc;
    } cases[] = {
        {"fresh", nonce, 1, "pw", 100, 0},
        {"replayed nc", nonce, 1, "pw", 200, -2},
        {"next nc", nonce, 2, "pw", 300, 0},
        {"wrong password", nonce, 3, "bad", 400, -3},
        {"foreign nonce", "00112233445566778899aabbccddeeff", 1, "pw", 500, -1},
        {"expired", nonce, 9, "pw", 30001, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        osip_authorization_t* h = answer(c.nonce, c.nc, c.password);
        EXPECT_EQ(c.rc, eCore_nonce_verify(iss, c.now, h, "INVITE", "pw", "", "pbx"));
        osip_authorization_free(h);
    }
    eCore_nonce_issuer_free(iss);
}

TEST(HashTable, BucketsAndCaseBlindLookups)
{
    for (auto [hint, buckets] : {std::pair{5u, 16u}, {127u, 128u}, {200u, 256u}}) {
        core_hash_table_t* t = core_hash_table_create(hint, nullptr);
        EXPECT_EQ(buckets - 1, t->mask);
        core_hash_table_destroy(t);
    }
    core_hash_table_t* t = core_hash_table_create(16, nullptr);
    int a = 1, b = 2;
    core_hash_set(t, "CallID", 6, 0, &a);
    core_hash_set(t, "callid", 6, 0, &b);
    EXPECT_EQ(core_hash_calc("CallID", 6), core_hash_calc("callid", 6));
    EXPECT_EQ(&a, core_hash_get(t, "CALLID", 6, 0));
    EXPECT_EQ(&b, core_hash_get(t, "callid", 6, 1));
    EXPECT_EQ(nullptr, core_hash_get(t, "CALLID", 6, 1));
    core_hash_set(t, "CallID", 6, 0, nullptr);
    EXPECT_EQ(1u, t->count);
    core_hash_table_destroy(t);
}

} // namespace
