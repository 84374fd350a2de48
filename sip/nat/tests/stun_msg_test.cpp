#include <pj/util.h>
#include <pjnath/stun_msg.h>

#include "stun_test_util.h"
#include "stun_vectors.h"

#include <arpa/inet.h>

namespace {
using StunCodec = PoolFixture;

pj_sockaddr addr(const char* text)
{
    pj_sockaddr a;
    pj_str_t t = pj_str(text);
    EXPECT_EQ(pj_sockaddr_parse(AF_UNSPEC, 0, &t, &a), PJ_SUCCESS);
    return a;
}

std::string print(const pj_sockaddr& a)
{
    char buf[64];
    return pj_sockaddr_print(&a, buf, sizeof buf, 3);
}

template <class T>
T* attrOf(pj_stun_msg* msg, int type)
{
    return reinterpret_cast<T*>(pj_stun_msg_find_attr(msg, type, 0));
}

// --- RFC 5769 ------------------------------------------------------------------
TEST_F(StunCodec, Rfc5769RequestDecodesAndReencodesByteForByte)
{
    auto wire = fromHex(kRfc5769Request);
    pj_stun_msg* msg = decode(wire);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->attr_count, 6u);
    EXPECT_EQ(attrOf<pj_stun_uint_attr>(msg, PJ_STUN_ATTR_PRIORITY)->value, 0x6e0001ffu);
    EXPECT_EQ(attrOf<pj_stun_uint64_attr>(msg, PJ_STUN_ATTR_ICE_CONTROLLED)->value, 0x932ff9b151263b36ull);
    auto* user = attrOf<pj_stun_string_attr>(msg, PJ_STUN_ATTR_USERNAME);
    EXPECT_EQ(std::string(user->value.ptr, user->value.slen), "evtj:h6vY");
    // The vector pads with spaces; with the same padding the HMAC and the
    // fingerprint come out identical.
    pj_stun_set_padding_char(' ');
    EXPECT_EQ(encode(msg, "VOkJxbRl1RmTxUk/WvJxBt"), wire);
}

TEST_F(StunCodec, Rfc5769ResponsesCarryTheMappedAddress)
{
    struct Case
    {
        const char* wire;
        const char* mapped;
    } cases[] = {
        {kRfc5769ResponseV4, "192.0.2.1:32853"},
        {kRfc5769ResponseV6, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mapped);
        pj_stun_msg* msg = decode(fromHex(c.wire));
        ASSERT_NE(msg, nullptr);
        auto* m = attrOf<pj_stun_sockaddr_attr>(msg, PJ_STUN_ATTR_XOR_MAPPED_ADDR);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->xor_ed);
        EXPECT_EQ(print(m->sockaddr), c.mapped);
        auto* sw = attrOf<pj_stun_string_attr>(msg, PJ_STUN_ATTR_SOFTWARE);
        EXPECT_EQ(std::string(sw->value.ptr, sw->value.slen), "test vector");
    }
}

TEST_F(StunCodec, Rfc5769LongTermRequestReencodesWithTheDerivedKey)
{
    auto wire = fromHex(kRfc5769LongTerm);
    pj_stun_msg* msg = decode(wire);
    ASSERT_NE(msg, nullptr);
    auto* realm = attrOf<pj_stun_string_attr>(msg, PJ_STUN_ATTR_REALM);
    EXPECT_EQ(std::string(realm->value.ptr, realm->value.slen), "example.org");
    // Key: MD5(user ":" realm ":" password).
    std::string input = std::string(kRfc5769LongTermUser) + ":example.org:TheMatrIX";
    pj_md5_context md5;
    pj_md5_init(&md5);
    pj_md5_update(&md5, (const pj_uint8_t*)input.data(), (unsigned)input.size());
    char key[17] = {};
    pj_md5_final(&md5, (pj_uint8_t*)key);
    std::vector<pj_uint8_t> buf(512);
    pj_size_t len;
    pj_str_t k{key, 16};
    ASSERT_EQ(pj_stun_msg_encode(msg, buf.data(), buf.size(), 0, &k, &len), PJ_SUCCESS);
    buf.resize(len);
    EXPECT_EQ(buf, wire);
}

// --- checking and decoding -------------------------------------------------------
TEST_F(StunCodec, CheckTable)
{
    auto header = fromHex("000100002112a442000000000000000000000000");
    auto oddBody = fromHex("000100052112a4420000000000000000000000000102030405");
    auto fp = fromHex(kRfc5769Request);
    auto badFp = fp;
    badFp.back() ^= 1;
    auto fpLen = fp;
    fpLen[fpLen.size() - 5] = 5;
    struct Case
    {
        const char* name;
        std::vector<pj_uint8_t> pdu;
        pj_size_t len;
        unsigned options;
        pj_status_t status;
    } cases[] = {
        {"header only", header, header.size(), PJ_STUN_IS_DATAGRAM, PJ_SUCCESS},
        {"short", header, 19, 0, PJNATH_EINSTUNMSGLEN},
        {"odd body length", oddBody, oddBody.size(), PJ_STUN_IS_DATAGRAM, PJ_SUCCESS},
        {"datagram longer than the message", oddBody, oddBody.size(), PJ_STUN_IS_DATAGRAM, PJ_SUCCESS},
        {"body past the packet", oddBody, oddBody.size() - 1, 0, PJNATH_EINSTUNMSGLEN},
        {"fingerprint off by one bit", badFp, badFp.size(), PJ_STUN_IS_DATAGRAM, PJNATH_ESTUNFINGERPRINT},
        {"fingerprint not checked", badFp, badFp.size(), PJ_STUN_NO_FINGERPRINT_CHECK, PJ_SUCCESS},
        {"fingerprint length", fpLen, fpLen.size(), 0, PJNATH_ESTUNINATTRLEN},
    };
    cases[3].pdu.push_back(0);
    cases[3].len = cases[3].pdu.size();
    cases[3].status = PJNATH_EINSTUNMSGLEN;
    auto rtp = header;
    rtp[0] = 0x80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pj_stun_msg_check(c.pdu.data(), c.len, c.options), c.status);
    }
    EXPECT_EQ(pj_stun_msg_check(rtp.data(), rtp.size(), 0), PJNATH_EINSTUNMSGTYPE);
}

TEST_F(StunCodec, EmptyMessageDecodesWithParsedLength20)
{
    auto wire = fromHex("000100002112a442000000000000000000000001");
    pj_stun_msg* msg = nullptr;
    pj_size_t parsed = 0;
    ASSERT_EQ(pj_stun_msg_decode(pool, wire.data(), wire.size(), 0, &msg, &parsed, nullptr), PJ_SUCCESS);
    EXPECT_EQ(msg->attr_count, 0u);
    EXPECT_EQ(parsed, 20u);
}

struct DecodeError
{
    const char* name;
    const char* body;    // attributes after a Binding request header
    pj_status_t status;
    int responseCode;    // 0: no response prepared
    const char* reason;  // expected reason text, or null
};

TEST_F(StunCodec, DecodeErrorsPrepareTheRightResponse)
{
    const DecodeError cases[] = {
        {"unknown comprehension-required", "7fff000400000000", PJ_STATUS_FROM_STUN_CODE(420), 420, nullptr},
        {"length past the end", "0006000c61626364", PJNATH_ESTUNINATTRLEN, 400, "Attribute USERNAME has invalid length"},
        {"uint of wrong length", "002400020000 0000", PJNATH_ESTUNINATTRLEN, 400, nullptr},
        {"address family 3", "0001000800030000c0000201", PJNATH_ESTUNIPV6NOTSUPP, 400, nullptr},
        {"address family and length disagree", "000100080002 0000c0000201", PJNATH_ESTUNINATTRLEN, 400, nullptr},
        {"second fingerprint", "8028000400000000 8028000400000000", PJNATH_ESTUNDUPATTR, 400, nullptr},
        {"second message integrity",
         "0008001400000000000000000000000000000000000000000008001400000000000000000000000000000000000000000",
         PJNATH_ESTUNDUPATTR, 400, nullptr},
        {"attribute after fingerprint", "8028000400000000 0024000400000001", PJNATH_ESTUNFINGERPOS, 400, nullptr},
        {"error code too short", "000900020000", PJNATH_ESTUNINATTRLEN, 400, nullptr},
        {"trailing bytes", "00240004000000010000", PJNATH_EINSTUNMSGLEN, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = fromHex(c.body);
        auto wire = fromHex("00010000 2112a442 0102030405060708090a0b0c");
        wire[2] = (pj_uint8_t)(body.size() >> 8);
        wire[3] = (pj_uint8_t)body.size();
        wire.insert(wire.end(), body.begin(), body.end());
        pj_stun_msg* msg = nullptr;
        pj_stun_msg* resp = nullptr;
        EXPECT_EQ(pj_stun_msg_decode(pool, wire.data(), wire.size(), PJ_STUN_NO_FINGERPRINT_CHECK, &msg, nullptr, &resp),
                  c.status);
        EXPECT_EQ(msg, nullptr);
        if (!c.responseCode) {
            EXPECT_EQ(resp, nullptr);
            continue;
        }
        ASSERT_NE(resp, nullptr);
        EXPECT_EQ(resp->hdr.type, PJ_STUN_BINDING_ERROR_RESPONSE);
        EXPECT_EQ(std::memcmp(resp->hdr.tsx_id, wire.data() + 8, 12), 0);
        auto* ec = attrOf<pj_stun_errcode_attr>(resp, PJ_STUN_ATTR_ERROR_CODE);
        ASSERT_NE(ec, nullptr);
        EXPECT_EQ(ec->err_code, c.responseCode);
        if (c.reason) {
            EXPECT_EQ(std::string(ec->reason.ptr, ec->reason.slen), c.reason);
        }
        if (c.responseCode == 420) {
            auto* u = attrOf<pj_stun_unknown_attr>(resp, PJ_STUN_ATTR_UNKNOWN_ATTRIBUTES);
            ASSERT_NE(u, nullptr);
            ASSERT_EQ(u->attr_count, 1u);
            EXPECT_EQ(u->attrs[0], 0x7fff);
        }
    }
}

TEST_F(StunCodec, DataIsPaddedSoTheNextAttributeStaysAligned)
{
    struct Case
    {
        bool lync;
        const char* wire;
    } cases[] = {
        {false, "00130005616263646500000080280004"},
        {true, "00130005616263646580280004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lync);
        pj_stun_init(c.lync);
        pj_stun_msg* msg;
        pj_stun_msg_create(pool, PJ_STUN_SEND_INDICATION, PJ_STUN_MAGIC, nullptr, &msg);
        pj_stun_msg_add_binary_attr(pool, msg, PJ_STUN_ATTR_DATA, (const pj_uint8_t*)"abcde", 5);
        pj_stun_msg_add_uint_attr(pool, msg, PJ_STUN_ATTR_FINGERPRINT, 0);
        auto wire = encode(msg);
        auto want = fromHex(c.wire);
        ASSERT_EQ(wire.size(), 20 + want.size() + 4);
        EXPECT_EQ(std::vector<pj_uint8_t>(wire.begin() + 20, wire.end() - 4), want);
        pj_stun_msg* back = decode(wire);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->attr_count, 2u);
    }
}

TEST_F(StunCodec, UnknownOptionalAttributeIsKeptAsGenericAndReencoded)
{
    pj_stun_msg* msg;
    ASSERT_EQ(pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &msg), PJ_SUCCESS);
    pj_stun_msg_add_binary_attr(pool, msg, 0xF000, (const pj_uint8_t*)"xyz", 3);
    auto wire = encode(msg);
    pj_stun_msg* back = decode(wire);
    ASSERT_NE(back, nullptr);
    auto* g = attrOf<pj_stun_binary_attr>(back, 0xF000);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::string((char*)g->data, g->length), "xyz");
    EXPECT_EQ(std::string(pj_stun_get_attr_name(0xF000)), "???");
}

TEST_F(StunCodec, SeventeenAttributesAreRefusedWith500)
{
    std::string body;
    for (int i = 0; i < 17; ++i)
        body += "0024000400000001";
    auto wire = fromHex("00010088 2112a442 0102030405060708090a0b0c" + body);
    pj_stun_msg* resp = nullptr;
    decode(wire, PJNATH_ESTUNTOOMANYATTR, &resp);
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(attrOf<pj_stun_errcode_attr>(resp, PJ_STUN_ATTR_ERROR_CODE)->err_code, 500);
    // And a 17th cannot be added to a message either.
    pj_stun_msg* msg;
    pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &msg);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(pj_stun_msg_add_uint_attr(pool, msg, PJ_STUN_ATTR_PRIORITY, 1), PJ_SUCCESS);
    EXPECT_EQ(pj_stun_msg_add_uint_attr(pool, msg, PJ_STUN_ATTR_PRIORITY, 1), PJ_ETOOMANY);
}

// --- Lync mode -----------------------------------------------------------------
TEST_F(StunCodec, LyncModeWalksUnroundedLengths)
{
    // USERNAME of 5 bytes, then PRIORITY: 12 bytes on in normal mode, 9 in Lync mode.
    auto normal = fromHex("00010014 2112a442 0102030405060708090a0b0c 00060005 6162636465000000 00240004 00000007");
    pj_stun_msg* msg = decode(normal);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(attrOf<pj_stun_uint_attr>(msg, PJ_STUN_ATTR_PRIORITY)->value, 7u);

    pj_stun_init(PJ_TRUE);
    auto lync = fromHex("00010011 2112a442 0102030405060708090a0b0c 00060005 6162636465 00240004 00000007");
    msg = decode(lync);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(attrOf<pj_stun_uint_attr>(msg, PJ_STUN_ATTR_PRIORITY)->value, 7u);
}

TEST_F(StunCodec, LyncModeSwapsRealmAndNonceAndReadsPeerAddressPlain)
{
    EXPECT_EQ(pj_attr_realm.load(), PJ_STUN_ATTR_REALM);
    pj_stun_init(PJ_TRUE);
    EXPECT_EQ(pj_stun_get_use_lync(), 1);
    EXPECT_EQ(pj_attr_realm.load(), 0x0015);
    EXPECT_EQ(pj_attr_nonce.load(), 0x0014);
    EXPECT_STREQ(pj_stun_get_attr_name(0x0014), "REALM");

    // XOR-PEER-ADDRESS with the bytes of 192.0.2.1:32853 unxored.
    auto wire = fromHex("0003000c 2112a442 0102030405060708090a0b0c 00120008 00018055c0000201");
    pj_stun_msg* msg = decode(wire);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(print(attrOf<pj_stun_sockaddr_attr>(msg, PJ_STUN_ATTR_XOR_PEER_ADDR)->sockaddr), "192.0.2.1:32853");
    pj_stun_init(PJ_FALSE);
    msg = decode(wire);
    EXPECT_EQ(print(attrOf<pj_stun_sockaddr_attr>(msg, PJ_STUN_ATTR_XOR_PEER_ADDR)->sockaddr), "225.18.166.67:41287");
}

TEST_F(StunCodec, StringPaddingAndLengthRules)
{
    struct Case
    {
        const char* name;
        bool lync;
        int type;
        const char* text;
        const char* wire;
    } cases[] = {
        {"username padded", false, PJ_STUN_ATTR_USERNAME, "abc", "0006000361626300"},
        {"software length rounded", false, PJ_STUN_ATTR_SOFTWARE, "abcde", "802200086162636465000000"},
        {"lync realm unpadded", true, 0x0015, "abc", "00150003616263"},
        {"lync username still padded", true, PJ_STUN_ATTR_USERNAME, "abc", "0006000361626300"},
        {"empty text", false, PJ_STUN_ATTR_USERNAME, "", "00060000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pj_stun_init(c.lync);
        pj_stun_msg* msg;
        pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &msg);
        pj_str_t t = pj_str(c.text);
        pj_stun_msg_add_string_attr(pool, msg, c.type, &t);
        auto wire = encode(msg);
        EXPECT_EQ(std::vector<pj_uint8_t>(wire.begin() + 20, wire.end()), fromHex(c.wire));
    }
}

TEST_F(StunCodec, LyncIntegrityCoversWholeMessageAndPadsTo64)
{
    pj_stun_init(PJ_TRUE);
    pj_stun_msg* msg;
    pj_stun_msg_create(pool, PJ_STUN_ALLOCATE_REQUEST, PJ_STUN_MAGIC, nullptr, &msg);
    pj_str_t user = pj_str("user");
    pj_stun_msg_add_string_attr(pool, msg, PJ_STUN_ATTR_USERNAME, &user);
    pj_stun_msg_add_msgint_attr(pool, msg);
    pj_stun_msg_add_uint_attr(pool, msg, PJ_STUN_ATTR_FINGERPRINT, 0);
    auto wire = encode(msg, "key", PJ_STUN_ENCODE_TCP_FRAME);
    ASSERT_EQ(wire.size(), 4u + 20 + 8 + 24 + 8);
    EXPECT_EQ(wire[0], 0x02);
    EXPECT_EQ((wire[2] << 8 | wire[3]), (int)wire.size() - 4);
    // The header length is the final body length already before hashing.
    EXPECT_EQ((wire[6] << 8 | wire[7]), 8 + 24 + 8);
    std::vector<pj_uint8_t> input(wire.begin() + 4, wire.begin() + 4 + 28);
    input.resize(64, 0);
    pj_uint8_t hmac[20];
    pj_hmac_sha1(input.data(), 64, (const pj_uint8_t*)"key", 3, hmac);
    EXPECT_EQ(std::memcmp(hmac, wire.data() + 4 + 28 + 4, 20), 0);
    EXPECT_EQ(pj_stun_msg_check(wire.data() + 4, wire.size() - 4, PJ_STUN_IS_DATAGRAM), PJ_SUCCESS);
}

TEST_F(StunCodec, NormalTcpFrameCoversIntegrityAndFingerprint)
{
    pj_stun_msg* msg;
    pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &msg);
    pj_stun_msg_add_msgint_attr(pool, msg);
    pj_stun_msg_add_uint_attr(pool, msg, PJ_STUN_ATTR_FINGERPRINT, 0);
    auto wire = encode(msg, "k", PJ_STUN_ENCODE_TCP_FRAME);
    EXPECT_EQ((wire[2] << 8 | wire[3]), 20 + 32);
    EXPECT_EQ(msg->hdr.length, 32);
    // Integrity over the header with length 24 (the fingerprint not yet counted).
    std::vector<pj_uint8_t> input(wire.begin() + 4, wire.begin() + 24);
    input[3] = 24;
    pj_uint8_t hmac[20];
    pj_hmac_sha1(input.data(), 20, (const pj_uint8_t*)"k", 1, hmac);
    EXPECT_EQ(std::memcmp(hmac, wire.data() + 28, 20), 0);
}

TEST_F(StunCodec, LegacyBindingRequestHasZeroIntegrityWithoutKey)
{
    pj_stun_msg* msg;
    pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, 0xEA6FA97E, nullptr, &msg);
    pj_stun_msg_add_msgint_attr(pool, msg);
    auto wire = encode(msg);
    ASSERT_EQ(wire.size(), 44u);
    EXPECT_EQ(std::vector<pj_uint8_t>(wire.begin() + 24, wire.end()), std::vector<pj_uint8_t>(20, 0));
}

TEST_F(StunCodec, EncodeErrors)
{
    auto make = [&](std::initializer_list<int> types) {
        pj_stun_msg* msg;
        pj_stun_msg_create(pool, PJ_STUN_ALLOCATE_REQUEST, PJ_STUN_MAGIC, nullptr, &msg);
        for (int t : types) {
            if (t == PJ_STUN_ATTR_MESSAGE_INTEGRITY)
                pj_stun_msg_add_msgint_attr(pool, msg);
            else
                pj_stun_msg_add_uint_attr(pool, msg, t, 1);
        }
        return msg;
    };
    pj_str_t key = pj_str("k");
    pj_uint8_t buf[256];
    pj_size_t len;
    struct Case
    {
        const char* name;
        pj_stun_msg* msg;
        const pj_str_t* key;
        pj_size_t size;
        pj_status_t status;
    } cases[] = {
        {"integrity not last", make({PJ_STUN_ATTR_MESSAGE_INTEGRITY, PJ_STUN_ATTR_PRIORITY}), &key, 256,
         PJNATH_ESTUNMSGINTPOS},
        {"fingerprint not last", make({PJ_STUN_ATTR_FINGERPRINT, PJ_STUN_ATTR_PRIORITY}), &key, 256,
         PJNATH_ESTUNFINGERPOS},
        {"integrity without key", make({PJ_STUN_ATTR_MESSAGE_INTEGRITY}), nullptr, 256, PJ_EINVALIDOP},
        {"buffer for header only", make({PJ_STUN_ATTR_PRIORITY}), nullptr, 27, PJ_ETOOSMALL},
        {"no room for header", make({}), nullptr, 19, PJ_ETOOSMALL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pj_stun_msg_encode(c.msg, buf, c.size, 0, c.key, &len), c.status);
    }
    // A record of an unknown code that is not a generic one cannot be written.
    pj_stun_msg* msg = make({});
    pj_stun_binary_attr odd;
    pj_stun_binary_attr_init(&odd, pool, 0xF000, nullptr, 0);
    odd.magic = 0;
    pj_stun_msg_add_attr(msg, &odd.hdr);
    EXPECT_EQ(pj_stun_msg_encode(msg, buf, sizeof buf, 0, nullptr, &len), PJ_EBUG);
    EXPECT_EQ(pj_stun_attr_clone(pool, &odd.hdr), nullptr);
}

// --- attribute kinds round trip ----------------------------------------------------
TEST_F(StunCodec, EveryRecordKindSurvivesEncodeDecodeAndClone)
{
    pj_stun_msg* msg;
    pj_stun_msg_create(pool, PJ_STUN_ALLOCATE_REQUEST | PJ_STUN_SUCCESS_CLASS, PJ_STUN_MAGIC, nullptr, &msg);
    pj_sockaddr v6 = addr("[2001:db8::5]:3478");
    pj_sockaddr v4 = addr("198.51.100.7:5000");
    pj_stun_msg_add_sockaddr_attr(pool, msg, PJ_STUN_ATTR_XOR_RELAYED_ADDR, PJ_TRUE, &v6, sizeof(sockaddr_in6));
    pj_stun_msg_add_sockaddr_attr(pool, msg, PJ_STUN_ATTR_MS_BWM_LOCAL_SITE_ADDR, PJ_FALSE, &v4, sizeof(sockaddr_in));
    pj_uint64_t token = 0x0102030405060708ull;
    pj_stun_msg_add_uint64_attr(pool, msg, PJ_STUN_ATTR_RESERVATION_TOKEN, &token);
    pj_stun_msg_add_errcode_attr(pool, msg, 438, nullptr);
    const pj_uint16_t unknown[] = {0x0031, 0x7000, 0x0032};
    pj_stun_msg_add_unknown_attr(pool, msg, 3, unknown);
    pj_stun_msg_add_empty_attr(pool, msg, PJ_STUN_ATTR_DONT_FRAGMENT);
    pj_stun_msg_add_ms_bwm_admission_ctrl_msg_attr(pool, msg, 0x0102);
    const pj_uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    pj_stun_msg_add_ms_bwm_reservation_identifier_attr(pool, msg, id);
    pj_stun_msg_add_ms_bwm_reservation_amount_attr(pool, msg, 64, 256, 32, 512);
    pj_stun_msg_add_ms_bwm_location_profile_attr(pool, msg, 1, 2, 3);
    pj_stun_msg_add_binary_attr(pool, msg, PJ_STUN_ATTR_DATA, (const pj_uint8_t*)"\x00\x01\x02\x03\x04", 5);
    // Only read from responses: a site-address response and a sequence number.
    auto site = fromHex("805d000c c0000000 00000100 00000200 8050001800000000000000000000000000000000000000000000002a");

    auto wire = encode(msg);
    auto padded = wire;
    padded.insert(padded.end(), site.begin(), site.end());
    unsigned len = (unsigned)padded.size() - 20;
    padded[2] = (pj_uint8_t)(len >> 8);
    padded[3] = (pj_uint8_t)len;
    pj_stun_msg* back = decode(padded);
    ASSERT_NE(back, nullptr);
    pj_stun_msg* clone = pj_stun_msg_clone(pool, back);
    ASSERT_EQ(clone->attr_count, back->attr_count);
    for (pj_stun_msg* m : {back, clone}) {
        EXPECT_EQ(print(attrOf<pj_stun_sockaddr_attr>(m, PJ_STUN_ATTR_XOR_RELAYED_ADDR)->sockaddr), "[2001:db8::5]:3478");
        EXPECT_EQ(print(attrOf<pj_stun_sockaddr_attr>(m, PJ_STUN_ATTR_MS_BWM_LOCAL_SITE_ADDR)->sockaddr),
                  "198.51.100.7:5000");
        EXPECT_EQ(attrOf<pj_stun_uint64_attr>(m, PJ_STUN_ATTR_RESERVATION_TOKEN)->value, token);
        auto* ec = attrOf<pj_stun_errcode_attr>(m, PJ_STUN_ATTR_ERROR_CODE);
        EXPECT_EQ(ec->err_code, 438);
        EXPECT_EQ(std::string(ec->reason.ptr, ec->reason.slen), "Stale Nonce");
        auto* u = attrOf<pj_stun_unknown_attr>(m, PJ_STUN_ATTR_UNKNOWN_ATTRIBUTES);
        ASSERT_EQ(u->attr_count, 3u);
        EXPECT_EQ(u->attrs[1], 0x7000);
        EXPECT_NE(attrOf<pj_stun_empty_attr>(m, PJ_STUN_ATTR_DONT_FRAGMENT), nullptr);
        EXPECT_EQ(attrOf<pj_stun_ms_bwm_admission_ctrl_msg_attr>(m, PJ_STUN_ATTR_MS_BWM_ADMISSION_CTRL_MSG)->msg_type,
                  0x0102);
        EXPECT_EQ(std::memcmp(attrOf<pj_stun_ms_bwm_reservation_identifier_attr>(
                                  m, PJ_STUN_ATTR_MS_BWM_RESERVATION_IDENTIFIER)->id,
                              id, 16),
                  0);
        auto* amount = attrOf<pj_stun_ms_bwm_reservation_amount_attr>(m, PJ_STUN_ATTR_MS_BWM_RESERVATION_AMOUNT);
        EXPECT_EQ(amount->max_send_bw, 256u);
        EXPECT_EQ(amount->max_recv_bw, 512u);
        // The location profile's three bytes come back as the upper bytes of a number.
        EXPECT_EQ(attrOf<pj_stun_uint_attr>(m, PJ_STUN_ATTR_MS_BWM_LOCATION_PROFILE)->value, 0x01020300u);
        auto* data = attrOf<pj_stun_binary_attr>(m, PJ_STUN_ATTR_DATA);
        EXPECT_EQ(std::string((char*)data->data, data->length), std::string("\x00\x01\x02\x03\x04", 5));
        auto* s = attrOf<pj_stun_ms_bwm_site_address_response_attr>(m, PJ_STUN_ATTR_MS_BWM_REMOTE_SITE_ADDR_RESPONSE);
        EXPECT_TRUE(s->valid);
        EXPECT_TRUE(s->flag_b);
        EXPECT_EQ(s->max_recv_bw, 0x200u);
        EXPECT_EQ(attrOf<pj_stun_ms_sequence_number_attr>(m, PJ_STUN_ATTR_MS_SEQUENCE_NUMBER)->sequence_number, 42u);
    }
    // The clone owns its bytes.
    EXPECT_NE(attrOf<pj_stun_binary_attr>(clone, PJ_STUN_ATTR_DATA)->data,
              attrOf<pj_stun_binary_attr>(back, PJ_STUN_ATTR_DATA)->data);
}

// --- names and responses -----------------------------------------------------------
TEST_F(StunCodec, NamesAndReasons)
{
    EXPECT_STREQ(pj_stun_get_method_name(0x0113), "Allocate");
    EXPECT_STREQ(pj_stun_get_method_name(0x0005), "???");
    EXPECT_STREQ(pj_stun_get_method_name(0x000A), "???");
    EXPECT_STREQ(pj_stun_get_class_name(0x0111), "error response");
    EXPECT_STREQ(pj_stun_get_class_name(0x0017), "indication");
    EXPECT_STREQ(pj_stun_get_attr_name(0x8058), "MS_BWM_RESERVATION_AMOUNT");
    EXPECT_STREQ(pj_stun_get_attr_name(0x0026), "???");
    pj_str_t r = pj_stun_get_err_reason(600);
    EXPECT_EQ(std::string(r.ptr, r.slen), "Global Failure");
    EXPECT_EQ(pj_stun_get_err_reason(499).slen, 0);
    pj_stun_errcode_attr* ec;
    ASSERT_EQ(pj_stun_errcode_attr_create(pool, 499, nullptr, &ec), PJ_SUCCESS);
    EXPECT_EQ(std::string(ec->reason.ptr, ec->reason.slen), "Unknown error 499");
    EXPECT_EQ(pj_stun_errcode_attr_create(pool, 0, nullptr, &ec), PJ_EINVAL);
}

TEST_F(StunCodec, ResponsesOnlyToRequestsAndTransactionIdsAreRandom)
{
    pj_stun_msg *req, *ind, *resp;
    pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &req);
    pj_stun_msg_create(pool, PJ_STUN_BINDING_INDICATION, PJ_STUN_MAGIC, nullptr, &ind);
    EXPECT_EQ(pj_stun_msg_create_response(pool, ind, 0, nullptr, &resp), PJNATH_EINSTUNMSGTYPE);
    ASSERT_EQ(pj_stun_msg_create_response(pool, req, 0, nullptr, &resp), PJ_SUCCESS);
    EXPECT_EQ(resp->hdr.type, PJ_STUN_BINDING_RESPONSE);
    EXPECT_EQ(std::memcmp(resp->hdr.tsx_id, req->hdr.tsx_id, 12), 0);
    EXPECT_NE(std::memcmp(req->hdr.tsx_id, ind->hdr.tsx_id, 12), 0);
}
} // namespace
