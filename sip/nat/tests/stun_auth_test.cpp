#include <pjnath/stun_auth.h>

#include "stun_test_util.h"
#include "stun_vectors.h"

namespace {
using StunAuth = PoolFixture;

pj_stun_auth_cred staticCred(const char* realm, const char* user, const char* password, const char* nonce)
{
    pj_stun_auth_cred c{};
    c.type = PJ_STUN_AUTH_CRED_STATIC;
    c.data.static_cred.realm = pj_str(realm);
    c.data.static_cred.username = pj_str(user);
    c.data.static_cred.data_type = PJ_STUN_PASSWD_PLAIN;
    c.data.static_cred.data = pj_str(password);
    c.data.static_cred.nonce = pj_str(nonce);
    return c;
}

int errorCodeOf(const pj_stun_msg* msg)
{
    auto* ec = reinterpret_cast<const pj_stun_errcode_attr*>(pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_ERROR_CODE, 0));
    return ec ? ec->err_code : 0;
}

std::string reasonOf(const pj_stun_msg* msg)
{
    auto* ec = reinterpret_cast<const pj_stun_errcode_attr*>(pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_ERROR_CODE, 0));
    return ec ? std::string(ec->reason.ptr, ec->reason.slen) : "";
}

TEST_F(StunAuth, Rfc5769VectorsVerify)
{
    // Short-term: MESSAGE-INTEGRITY followed by FINGERPRINT, so the HMAC was
    // computed with the shortened header length.
    auto req = fromHex(kRfc5769Request);
    pj_stun_msg* msg = decode(req);
    pj_stun_auth_cred shortTerm = staticCred("", "evtj:h6vY", "VOkJxbRl1RmTxUk/WvJxBt", "");
    pj_stun_req_cred_info info;
    EXPECT_EQ(pj_stun_authenticate_request(req.data(), (unsigned)req.size(), msg, &shortTerm, pool, &info, nullptr),
              PJ_SUCCESS);
    EXPECT_EQ(std::string(info.auth_key.ptr, info.auth_key.slen), "VOkJxbRl1RmTxUk/WvJxBt");

    auto longTerm = fromHex(kRfc5769LongTerm);
    msg = decode(longTerm);
    pj_stun_auth_cred lt = staticCred("example.org", kRfc5769LongTermUser, "TheMatrIX", "f//499k954d6OL34oL9FSTvy64sA");
    EXPECT_EQ(pj_stun_authenticate_request(longTerm.data(), (unsigned)longTerm.size(), msg, &lt, pool, &info, nullptr),
              PJ_SUCCESS);
    EXPECT_EQ(info.auth_key.slen, 16);
    EXPECT_EQ(std::string(info.realm.ptr, info.realm.slen), "example.org");

    for (const char* resp : {kRfc5769ResponseV4, kRfc5769ResponseV6}) {
        auto wire = fromHex(resp);
        pj_stun_msg* r = decode(wire);
        pj_str_t key = pj_str("VOkJxbRl1RmTxUk/WvJxBt");
        EXPECT_EQ(pj_stun_authenticate_response(wire.data(), (unsigned)wire.size(), r, &key), PJ_SUCCESS);
        pj_str_t wrong = pj_str("VOkJxbRl1RmTxUk/WvJxBu");
        EXPECT_EQ(pj_stun_authenticate_response(wire.data(), (unsigned)wire.size(), r, &wrong),
                  PJ_STATUS_FROM_STUN_CODE(401));
    }
}

// Builds a Binding request with the given attributes, signed with `key`.
std::vector<pj_uint8_t> request(PoolFixture& f, std::initializer_list<std::pair<int, const char*>> strings,
                                const char* key, pj_uint32_t magic = PJ_STUN_MAGIC)
{
    pj_stun_msg* msg;
    pj_stun_msg_create(f.pool, PJ_STUN_BINDING_REQUEST, magic, nullptr, &msg);
    for (auto& [type, text] : strings) {
        pj_str_t t = pj_str(text);
        pj_stun_msg_add_string_attr(f.pool, msg, type, &t);
    }
    if (key)
        pj_stun_msg_add_msgint_attr(f.pool, msg);
    return f.encode(msg, key);
}

TEST_F(StunAuth, RequestFailuresAnswerWithTheRightResponse)
{
    pj_stun_auth_cred cred = staticCred("realm", "alice", "pw", "abcd");
    pj_str_t realm = pj_str("realm"), user = pj_str("alice"), pw = pj_str("pw");
    pj_str_t key;
    pj_stun_create_key(pool, &key, &realm, &user, PJ_STUN_PASSWD_PLAIN, &pw);
    std::string k(key.ptr, key.slen);
    struct Case
    {
        const char* name;
        std::vector<pj_uint8_t> wire;
        pj_status_t status;
        int code;
        const char* reason;
        bool realmAndNonce;
    } cases[] = {
        {"valid", request(*this, {{6, "alice"}, {0x14, "realm"}, {0x15, "abcd"}}, k.c_str()), PJ_SUCCESS, 0, "", false},
        {"no integrity", request(*this, {{6, "alice"}}, nullptr), PJ_STATUS_FROM_STUN_CODE(401), 401, "Unauthorized",
         true},
        {"no user name", request(*this, {{0x14, "realm"}}, k.c_str()), PJ_STATUS_FROM_STUN_CODE(400), 400,
         "Missing USERNAME", false},
        {"no realm", request(*this, {{6, "alice"}}, k.c_str()), PJ_STATUS_FROM_STUN_CODE(400), 400, "Missing REALM",
         false},
        {"no nonce", request(*this, {{6, "alice"}, {0x14, "realm"}}, k.c_str()), PJ_STATUS_FROM_STUN_CODE(400), 400,
         "Missing NONCE", false},
        {"other realm", request(*this, {{6, "alice"}, {0x14, "elsewhere"}, {0x15, "abcd"}}, k.c_str()),
         PJ_STATUS_FROM_STUN_CODE(401), 401, "Invalid REALM", true},
        {"unknown user", request(*this, {{6, "mallory"}, {0x14, "realm"}, {0x15, "abcd"}}, k.c_str()),
         PJ_STATUS_FROM_STUN_CODE(401), 401, "Unauthorized", true},
        {"stale nonce", request(*this, {{6, "alice"}, {0x14, "realm"}, {0x15, "old"}}, k.c_str()),
         PJ_STATUS_FROM_STUN_CODE(438), 438, "Stale Nonce", true},
        {"wrong password", request(*this, {{6, "alice"}, {0x14, "realm"}, {0x15, "abcd"}}, "0123456789abcdef"),
         PJ_STATUS_FROM_STUN_CODE(401), 401, "MESSAGE-INTEGRITY mismatch", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        pj_stun_msg* msg = decode(c.wire);
        ASSERT_NE(msg, nullptr);
        pj_stun_req_cred_info info;
        pj_stun_msg* resp = nullptr;
        EXPECT_EQ(pj_stun_authenticate_request(c.wire.data(), (unsigned)c.wire.size(), msg, &cred, pool, &info, &resp),
                  c.status);
        if (!c.code) {
            EXPECT_EQ(resp, nullptr);
            continue;
        }
        ASSERT_NE(resp, nullptr);
        EXPECT_EQ(errorCodeOf(resp), c.code);
        EXPECT_EQ(reasonOf(resp), c.reason);
        EXPECT_EQ(pj_stun_msg_find_attr(resp, PJ_STUN_ATTR_REALM, 0) != nullptr, c.realmAndNonce);
        EXPECT_EQ(pj_stun_msg_find_attr(resp, PJ_STUN_ATTR_NONCE, 0) != nullptr, c.realmAndNonce);
    }
}

TEST_F(StunAuth, LegacyRequestWithoutUserNameGetsNoResponse)
{
    auto wire = request(*this, {}, "k", 0xEA6FA97E);
    pj_stun_msg* msg = decode(wire);
    pj_stun_auth_cred cred = staticCred("", "u", "k", "");
    pj_stun_req_cred_info info;
    pj_stun_msg* resp = nullptr;
    EXPECT_EQ(pj_stun_authenticate_request(wire.data(), (unsigned)wire.size(), msg, &cred, pool, &info, &resp),
              PJ_STATUS_FROM_STUN_CODE(400));
    EXPECT_EQ(resp, nullptr);
}

TEST_F(StunAuth, LyncIntegrityRoundTripsAndIsNotTheStandardOne)
{
    pj_stun_init(PJ_TRUE);
    pj_stun_msg* msg;
    pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &msg);
    pj_str_t user = pj_str("usr:frag");
    pj_stun_msg_add_string_attr(pool, msg, PJ_STUN_ATTR_USERNAME, &user);
    pj_stun_msg_add_msgint_attr(pool, msg);
    pj_stun_msg_add_uint_attr(pool, msg, PJ_STUN_ATTR_FINGERPRINT, 0);
    auto wire = encode(msg, "pw");
    pj_stun_msg* back = decode(wire);
    pj_stun_auth_cred cred = staticCred("", "usr:frag", "pw", "");
    pj_stun_req_cred_info info;
    EXPECT_EQ(pj_stun_authenticate_request(wire.data(), (unsigned)wire.size(), back, &cred, pool, &info, nullptr),
              PJ_SUCCESS);
    pj_stun_init(PJ_FALSE);
    EXPECT_EQ(pj_stun_authenticate_request(wire.data(), (unsigned)wire.size(), back, &cred, pool, &info, nullptr),
              PJ_STATUS_FROM_STUN_CODE(401));
}

TEST_F(StunAuth, KeysIgnoreEnclosingQuotes)
{
    pj_str_t realm = pj_str("example.org"), quotedRealm = pj_str("\"example.org\"");
    pj_str_t user = pj_str("bob"), quotedUser = pj_str("\"bob\""), pw = pj_str("pw");
    pj_str_t a, b, hashed;
    pj_stun_create_key(pool, &a, &realm, &user, PJ_STUN_PASSWD_PLAIN, &pw);
    pj_stun_create_key(pool, &b, &quotedRealm, &quotedUser, PJ_STUN_PASSWD_PLAIN, &pw);
    EXPECT_EQ(pj_strcmp(&a, &b), 0);
    EXPECT_EQ(a.slen, 16);
    pj_stun_create_key(pool, &hashed, &realm, &user, PJ_STUN_PASSWD_HASHED, &pw);
    EXPECT_EQ(std::string(hashed.ptr, hashed.slen), "pw");
}

TEST_F(StunAuth, WhichMessagesCarryIntegrity)
{
    struct Case
    {
        unsigned type;
        int code;
        bool valid;
    } cases[] = {
        {PJ_STUN_BINDING_REQUEST, 0, true},        {PJ_STUN_BINDING_RESPONSE, 0, true},
        {PJ_STUN_SEND_INDICATION, 0, false},       {PJ_STUN_BINDING_ERROR_RESPONSE, 401, false},
        {PJ_STUN_BINDING_ERROR_RESPONSE, 438, false}, {PJ_STUN_BINDING_ERROR_RESPONSE, 437, true},
        {PJ_STUN_BINDING_ERROR_RESPONSE, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type * 1000 + c.code);
        pj_stun_msg* msg;
        pj_stun_msg_create(pool, c.type, PJ_STUN_MAGIC, nullptr, &msg);
        if (c.code)
            pj_stun_msg_add_errcode_attr(pool, msg, c.code, nullptr);
        EXPECT_EQ(pj_stun_auth_valid_for_msg(msg), (pj_bool_t)c.valid);
    }
}
} // namespace
