#include <pj/grp_lock.h>
#include <pjnath/stun_session.h>

#include "fake_clock.h"
#include "stun_test_util.h"

#include <deque>
#include <functional>

namespace {

// A client and a server session on a fake clock, wired by an in-memory
// network: what a session sends is queued with its destination and
// delivered by pump() from the sender's address.
struct StunSession : PoolFixture
{
    FakeTimerHeap clock;
    pj_stun_config cfg;
    pj_stun_session* client = nullptr;
    pj_stun_session* server = nullptr;
    pj_sockaddr clientAddr = addrOf("192.0.2.10:4000");
    pj_sockaddr serverAddr = addrOf("192.0.2.20:3478");
    struct Packet
    {
        pj_stun_session* from;
        std::vector<pj_uint8_t> bytes;
        pj_sockaddr to;
    };
    std::deque<Packet> wire;
    std::vector<Packet> sentByClient, sentByServer;
    std::vector<pj_status_t> completions;
    std::vector<int> completionCodes;
    std::vector<std::vector<pj_uint8_t>> indications;
    int requestsSeen = 0;
    // How the server answers a request: an error code, or 0 for success.
    std::function<int(const pj_stun_rx_data*)> answer = [](const pj_stun_rx_data*) { return 0; };

    static StunSession* self(pj_stun_session* s) { return static_cast<StunSession*>(pj_stun_session_get_user_data(s)); }

    void SetUp() override
    {
        PoolFixture::SetUp();
        pj_stun_config_init(&cfg, &cp.factory, 0, nullptr, clock.heap);
        pj_stun_session_cb cb{};
        cb.on_send_msg = [](pj_stun_session* s, void*, const void* pkt, pj_size_t size, const pj_sockaddr_t* dst,
                            unsigned len) -> pj_status_t {
            Packet p{s, std::vector<pj_uint8_t>((const pj_uint8_t*)pkt, (const pj_uint8_t*)pkt + size), {}};
            std::memcpy(&p.to, dst, len);
            self(s)->wire.push_back(p);
            (s == self(s)->client ? self(s)->sentByClient : self(s)->sentByServer).push_back(p);
            return PJ_SUCCESS;
        };
        cb.on_rx_request = [](pj_stun_session* s, const pj_uint8_t*, unsigned, const pj_stun_rx_data* rdata, void* token,
                              const pj_sockaddr_t* src, unsigned len) -> pj_status_t {
            ++self(s)->requestsSeen;
            int code = self(s)->answer(rdata);
            return pj_stun_session_respond(s, rdata, (unsigned)code, nullptr, token, PJ_TRUE, src, len);
        };
        cb.on_request_complete = [](pj_stun_session* s, pj_status_t st, void*, pj_stun_tx_data*,
                                    const pj_stun_msg* resp, const pj_sockaddr_t*, unsigned) {
            self(s)->completions.push_back(st);
            auto* ec = resp ? reinterpret_cast<const pj_stun_errcode_attr*>(
                                  pj_stun_msg_find_attr(resp, PJ_STUN_ATTR_ERROR_CODE, 0))
                            : nullptr;
            self(s)->completionCodes.push_back(ec ? ec->err_code : 0);
        };
        cb.on_rx_indication = [](pj_stun_session* s, const pj_uint8_t* pkt, unsigned len, const pj_stun_msg*, void*,
                                 const pj_sockaddr_t*, unsigned) -> pj_status_t {
            self(s)->indications.emplace_back(pkt, pkt + len);
            return PJ_SUCCESS;
        };
        ASSERT_EQ(pj_stun_session_create(&cfg, "client", &cb, PJ_TRUE, nullptr, &client), PJ_SUCCESS);
        ASSERT_EQ(pj_stun_session_create(&cfg, "server", &cb, PJ_TRUE, nullptr, &server), PJ_SUCCESS);
        pj_stun_session_set_user_data(client, this);
        pj_stun_session_set_user_data(server, this);
        pj_stun_session_set_conn_type(client, PJ_STUN_CONN_UDP);
    }
    void TearDown() override
    {
        pj_stun_session_destroy(client);
        pj_stun_session_destroy(server);
        clock.advance(1000);
        PoolFixture::TearDown();
    }
    void pump()
    {
        while (!wire.empty()) {
            Packet p = wire.front();
            wire.pop_front();
            pj_stun_session* to = p.from == client ? server : client;
            const pj_sockaddr& src = p.from == client ? clientAddr : serverAddr;
            pj_stun_session_on_rx_pkt(to, p.bytes.data(), p.bytes.size(), PJ_STUN_IS_DATAGRAM, nullptr, nullptr, &src,
                                      sizeof(sockaddr_in));
        }
    }
    pj_status_t sendRequest(int type = PJ_STUN_ALLOCATE_REQUEST)
    {
        pj_stun_tx_data* tdata;
        pj_status_t st = pj_stun_session_create_req(client, PJ_FALSE, type, PJ_STUN_MAGIC, nullptr, &tdata);
        if (st != PJ_SUCCESS)
            return st;
        return pj_stun_session_send_msg(client, nullptr, PJ_FALSE, PJ_TRUE, &serverAddr, sizeof(sockaddr_in), tdata);
    }
    pj_stun_msg* decodeSent(const Packet& p) { return decode(p.bytes); }
    void useLongTerm(const char* serverNonce)
    {
        pj_stun_auth_cred c{};
        c.type = PJ_STUN_AUTH_CRED_STATIC;
        c.data.static_cred.username = pj_str("alice");
        c.data.static_cred.data = pj_str("secret");
        pj_stun_session_set_credential(client, PJ_STUN_AUTH_LONG_TERM, &c);
        c.data.static_cred.realm = pj_str("example.org");
        c.data.static_cred.nonce = pj_str(serverNonce);
        pj_stun_session_set_credential(server, PJ_STUN_AUTH_LONG_TERM, &c);
    }
};

TEST_F(StunSession, LongTermChallengeIsAnsweredOnceWithCredentials)
{
    useLongTerm("n1");
    ASSERT_EQ(sendRequest(), PJ_SUCCESS);
    pump();
    ASSERT_EQ(sentByClient.size(), 2u);
    pj_stun_msg* first = decodeSent(sentByClient[0]);
    EXPECT_EQ(pj_stun_msg_find_attr(first, PJ_STUN_ATTR_MESSAGE_INTEGRITY, 0), nullptr);
    EXPECT_EQ(pj_stun_msg_find_attr(first, PJ_STUN_ATTR_REALM, 0), nullptr);
    pj_stun_msg* retry = decodeSent(sentByClient[1]);
    EXPECT_NE(pj_stun_msg_find_attr(retry, PJ_STUN_ATTR_MESSAGE_INTEGRITY, 0), nullptr);
    EXPECT_NE(pj_stun_msg_find_attr(retry, PJ_STUN_ATTR_NONCE, 0), nullptr);
    EXPECT_EQ(requestsSeen, 1);
    EXPECT_EQ(completions, std::vector<pj_status_t>{PJ_SUCCESS});
}

TEST_F(StunSession, NonceRetriesStopAfterThreeAndARepeatedNonceIsReported)
{
    useLongTerm("unused");
    // A server that challenges every time with a fresh nonce.
    pj_stun_auth_cred dyn{};
    dyn.type = PJ_STUN_AUTH_CRED_DYNAMIC;
    static int nonceCounter;
    nonceCounter = 0;
    dyn.data.dyn_cred.get_auth = [](void*, pj_pool_t* pool, pj_str_t* realm, pj_str_t* nonce) -> pj_status_t {
        *realm = pj_str("example.org");
        std::string n = "nonce" + std::to_string(++nonceCounter);
        pj_strdup2(pool, nonce, n.c_str());
        return PJ_SUCCESS;
    };
    dyn.data.dyn_cred.get_password = [](const pj_stun_msg*, void*, const pj_str_t*, const pj_str_t*, pj_pool_t*,
                                        int*, pj_str_t*) -> pj_status_t { return PJ_ENOTFOUND; };
    pj_stun_session_set_credential(server, PJ_STUN_AUTH_LONG_TERM, &dyn);
    ASSERT_EQ(sendRequest(), PJ_SUCCESS);
    pump();
    EXPECT_EQ(sentByClient.size(), 4u);
    EXPECT_EQ(completionCodes, std::vector<int>{401});

    // The same nonce again: reported at once, no retry.
    sentByClient.clear();
    completionCodes.clear();
    nonceCounter = 3;
    ASSERT_EQ(sendRequest(), PJ_SUCCESS);
    pump();
    EXPECT_EQ(sentByClient.size(), 1u);
    EXPECT_EQ(completionCodes, std::vector<int>{401});
}

TEST_F(StunSession, RetransmittedRequestGetsTheCachedResponseUntilItExpires)
{
    pj_stun_tx_data* tdata;
    ASSERT_EQ(pj_stun_session_create_req(client, PJ_FALSE, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &tdata),
              PJ_SUCCESS);
    ASSERT_EQ(pj_stun_session_send_msg(client, nullptr, PJ_FALSE, PJ_TRUE, &serverAddr, sizeof(sockaddr_in), tdata),
              PJ_SUCCESS);
    Packet request = wire.front();
    pump();
    ASSERT_EQ(sentByServer.size(), 1u);
    // The same request again (a retransmission crossing the response).
    wire.push_back(request);
    pump();
    ASSERT_EQ(sentByServer.size(), 2u);
    EXPECT_EQ(sentByServer[1].bytes, sentByServer[0].bytes);
    EXPECT_EQ(requestsSeen, 1);
    clock.advance(10000);
    wire.push_back(request);
    pump();
    EXPECT_EQ(requestsSeen, 2);
}

TEST_F(StunSession, ResponseFromAnotherAddressIsDiscarded)
{
    ASSERT_EQ(sendRequest(PJ_STUN_BINDING_REQUEST), PJ_SUCCESS);
    Packet req = wire.front();
    wire.clear();
    // A forged response with the right transaction id from elsewhere.
    pj_stun_msg* reqMsg = decode(req.bytes);
    pj_stun_msg* resp;
    pj_stun_msg_create_response(pool, reqMsg, 0, nullptr, &resp);
    auto bytes = encode(resp);
    pj_sockaddr attacker = addrOf("203.0.113.66:3478");
    pj_stun_session_on_rx_pkt(client, bytes.data(), bytes.size(), PJ_STUN_IS_DATAGRAM, nullptr, nullptr, &attacker,
                              sizeof(sockaddr_in));
    EXPECT_TRUE(completions.empty());
    pj_stun_session_on_rx_pkt(client, bytes.data(), bytes.size(), PJ_STUN_IS_DATAGRAM, nullptr, nullptr, &serverAddr,
                              sizeof(sockaddr_in));
    EXPECT_EQ(completions, std::vector<pj_status_t>{PJ_SUCCESS});
}

TEST_F(StunSession, AlternateServerOfAnUnauthenticated401DoesNotRedirectTheRetry)
{
    useLongTerm("n1");
    pj_sockaddr alternate = addrOf("198.51.100.99:3478");
    // The server's challenge carries MS-ALTERNATE-SERVER.
    ASSERT_EQ(sendRequest(), PJ_SUCCESS);
    Packet req = wire.front();
    wire.clear();
    pj_stun_msg* reqMsg = decode(req.bytes);
    pj_stun_msg* challenge;
    pj_stun_msg_create_response(pool, reqMsg, 401, nullptr, &challenge);
    pj_str_t realm = pj_str("example.org"), nonce = pj_str("n1");
    pj_stun_msg_add_string_attr(pool, challenge, PJ_STUN_ATTR_REALM, &realm);
    pj_stun_msg_add_string_attr(pool, challenge, PJ_STUN_ATTR_NONCE, &nonce);
    pj_stun_msg_add_sockaddr_attr(pool, challenge, PJ_STUN_ATTR_MS_ALTERNATE_SERVER, PJ_FALSE, &alternate,
                                  sizeof(sockaddr_in));
    auto bytes = encode(challenge);
    pj_stun_session_on_rx_pkt(client, bytes.data(), bytes.size(), PJ_STUN_IS_DATAGRAM, nullptr, nullptr, &serverAddr,
                              sizeof(sockaddr_in));
    ASSERT_EQ(sentByClient.size(), 2u);
    EXPECT_EQ(pj_sockaddr_cmp(&sentByClient[1].to, &serverAddr), 0);
}

TEST_F(StunSession, LegacyBindingIndicationAndMicrosoftDataIndication)
{
    pj_stun_session_use_fingerprint(client, PJ_FALSE);
    pj_stun_tx_data* tdata;
    ASSERT_EQ(pj_stun_session_create_ind(client, PJ_STUN_BINDING_METHOD, &tdata), PJ_SUCCESS);
    EXPECT_EQ(tdata->msg->hdr.type, PJ_STUN_BINDING_REQUEST);
    EXPECT_EQ(tdata->msg->hdr.magic, 0xEA6FA97Eu);
    ASSERT_EQ(pj_stun_session_send_msg(client, nullptr, PJ_FALSE, PJ_TRUE, &serverAddr, sizeof(sockaddr_in), tdata),
              PJ_SUCCESS);
    ASSERT_EQ(sentByClient.size(), 1u);
    pj_stun_msg* sent = decodeSent(sentByClient[0]);
    auto* mi = reinterpret_cast<pj_stun_msgint_attr*>(pj_stun_msg_find_attr(sent, PJ_STUN_ATTR_MESSAGE_INTEGRITY, 0));
    ASSERT_NE(mi, nullptr);
    EXPECT_EQ(std::vector<pj_uint8_t>(mi->hmac, mi->hmac + 20), std::vector<pj_uint8_t>(20, 0));
    // No transaction: nothing is retransmitted.
    wire.clear();
    clock.advance(2000);
    EXPECT_EQ(sentByClient.size(), 1u);

    auto data = fromHex("01150000 2112a442 0102030405060708090a0b0c");
    EXPECT_EQ(pj_stun_session_on_rx_pkt(client, data.data(), data.size(), PJ_STUN_IS_DATAGRAM, nullptr, nullptr,
                                        &serverAddr, sizeof(sockaddr_in)),
              PJ_SUCCESS);
    EXPECT_EQ(indications.size(), 1u);
}

TEST_F(StunSession, LyncResponsesCarryUserNameAndVersion)
{
    struct Case
    {
        bool lync;
        bool expectAuth;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lync);
        cfg.use_lync = c.lync;
        pj_stun_msg* req;
        pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &req);
        pj_stun_rx_data rdata{};
        rdata.msg = req;
        rdata.info.username = pj_str("frag:frag");
        rdata.info.auth_key = pj_str("key");
        sentByServer.clear();
        ASSERT_EQ(pj_stun_session_respond(server, &rdata, 0, nullptr, nullptr, PJ_FALSE, &clientAddr,
                                          sizeof(sockaddr_in)),
                  PJ_SUCCESS);
        ASSERT_EQ(sentByServer.size(), 1u);
        pj_stun_msg* resp = decodeSent(sentByServer[0]);
        EXPECT_EQ(pj_stun_msg_find_attr(resp, PJ_STUN_ATTR_USERNAME, 0) != nullptr, c.expectAuth);
        // Signed in both modes: the peer checks the integrity of the response.
        EXPECT_NE(pj_stun_msg_find_attr(resp, PJ_STUN_ATTR_MESSAGE_INTEGRITY, 0), nullptr);
        auto* version =
            reinterpret_cast<pj_stun_uint_attr*>(pj_stun_msg_find_attr(resp, PJ_STUN_ATTR_IMPLEMENTATION_VERSION, 0));
        EXPECT_EQ(version != nullptr, c.lync);
        if (version) {
            EXPECT_EQ(version->value, 2u);
        }
    }
    cfg.use_lync = PJ_FALSE;
}

TEST_F(StunSession, TimeoutIsReportedAndDestroyTwiceIsRefused)
{
    ASSERT_EQ(sendRequest(), PJ_SUCCESS);
    wire.clear();
    clock.advance(9650);
    EXPECT_EQ(completions, std::vector<pj_status_t>{PJNATH_ESTUNTIMEDOUT});
    EXPECT_EQ(sentByClient.size(), 9u);

    pj_grp_lock_t* glock;
    pj_grp_lock_create(pool, nullptr, &glock);
    pj_stun_session_cb cb{};
    cb.on_send_msg = [](pj_stun_session*, void*, const void*, pj_size_t, const pj_sockaddr_t*, unsigned) {
        return PJ_SUCCESS;
    };
    pj_stun_session* extra;
    ASSERT_EQ(pj_stun_session_create(&cfg, nullptr, &cb, PJ_FALSE, glock, &extra), PJ_SUCCESS);
    EXPECT_EQ(pj_stun_session_destroy(extra), PJ_SUCCESS);
    EXPECT_EQ(pj_stun_session_destroy(extra), PJ_EINVALIDOP);
    pj_stun_tx_data* tdata;
    EXPECT_EQ(pj_stun_session_create_req(extra, PJ_FALSE, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &tdata),
              PJ_EINVALIDOP);
    EXPECT_EQ(pj_grp_lock_dec_ref(glock), PJ_EGONE);
}
} // namespace
