// The TURN session against a scripted server on a fake clock: refresh and
// keep-alive timing, allocation failures, the data path's wire forms, and
// the TCP stream framing.
#include <pjnath/turn_session.h>

#include "fake_clock.h"
#include "stun_test_util.h"

namespace {
struct TurnSession : PoolFixture
{
    FakeTimerHeap clock;
    pj_stun_config cfg;
    pj_turn_session* sess = nullptr;
    pj_sockaddr server = addrOf("192.0.2.1:3478");
    pj_sockaddr relay = addrOf("192.0.2.1:50000");
    pj_sockaddr peer = addrOf("198.51.100.7:4000");
    struct Sent
    {
        pj_uint64_t at;
        std::vector<pj_uint8_t> bytes;
    };
    std::vector<Sent> sent;
    std::vector<int> states;
    std::vector<std::string> received;
    pj_status_t lastStatus = PJ_SUCCESS;

    void SetUp() override
    {
        PoolFixture::SetUp();
        pj_stun_config_init(&cfg, &cp.factory, 0, nullptr, clock.heap);
    }
    void TearDown() override
    {
        if (sess) {
            pj_turn_session_destroy(sess, PJ_SUCCESS);
            clock.advance(100);
        }
        PoolFixture::TearDown();
    }
    void create(int connType = PJ_TURN_TP_UDP)
    {
        pj_turn_session_cb cb{};
        cb.on_send_pkt = [](pj_turn_session* s, const pj_uint8_t* pkt, unsigned len, const pj_sockaddr_t*,
                            unsigned) -> pj_status_t {
            auto* self = static_cast<TurnSession*>(pj_turn_session_get_user_data(s));
            self->sent.push_back({self->clock.now, {pkt, pkt + len}});
            return PJ_SUCCESS;
        };
        cb.on_state = [](pj_turn_session* s, int, int st) {
            auto* self = static_cast<TurnSession*>(pj_turn_session_get_user_data(s));
            self->states.push_back(st);
            if (st == PJ_TURN_STATE_DESTROYING) {
                // The session goes right after this: keep what it says last.
                pj_turn_session_info info;
                pj_turn_session_get_info(s, &info);
                self->lastStatus = info.last_status;
                self->sess = nullptr;
            }
        };
        cb.on_rx_data = [](pj_turn_session* s, void* pkt, unsigned len, const pj_sockaddr_t*, unsigned) {
            static_cast<TurnSession*>(pj_turn_session_get_user_data(s))->received.emplace_back((char*)pkt, len);
        };
        ASSERT_EQ(pj_turn_session_create(&cfg, "turn", AF_INET, connType, nullptr, &cb, 0, this, &sess), PJ_SUCCESS);
        pj_str_t host = pj_str("192.0.2.1");
        ASSERT_EQ(pj_turn_session_set_server(sess, &host, 3478, nullptr), PJ_SUCCESS);
    }
    // The last request sent, decoded.
    pj_stun_msg* lastRequest()
    {
        pj_stun_msg* msg = nullptr;
        pj_stun_msg_decode(pool, sent.back().bytes.data(), sent.back().bytes.size(), 0, &msg, nullptr, nullptr);
        return msg;
    }
    // Answers the last request as the server would.
    void answer(int errorCode, int lifetime, const char* reason = nullptr)
    {
        pj_stun_msg* req = lastRequest();
        ASSERT_NE(req, nullptr);
        pj_stun_msg* resp;
        pj_str_t r = pj_str(reason);
        pj_stun_msg_create_response(pool, req, (unsigned)errorCode, reason ? &r : nullptr, &resp);
        if (!errorCode) {
            if (lifetime >= 0)
                pj_stun_msg_add_uint_attr(pool, resp, PJ_STUN_ATTR_LIFETIME, (pj_uint32_t)lifetime);
            bool lync = pj_stun_get_use_lync();
            pj_stun_msg_add_sockaddr_attr(pool, resp, lync ? PJ_STUN_ATTR_MAPPED_ADDR : PJ_STUN_ATTR_XOR_RELAYED_ADDR,
                                          !lync, &relay, sizeof(sockaddr_in));
        }
        auto bytes = encode(resp);
        pj_turn_session_on_rx_pkt2(sess, bytes.data(), bytes.size(), nullptr, &server, sizeof(sockaddr_in));
    }
    void allocate(int lifetime)
    {
        pj_turn_alloc_param prm;
        pj_turn_alloc_param_default(&prm);
        ASSERT_EQ(pj_turn_session_alloc(sess, &prm), PJ_SUCCESS);
        answer(0, lifetime);
    }
    // When the next request of the method left, after the clock's current time.
    pj_uint64_t nextRequestOf(int method, pj_uint64_t horizon)
    {
        size_t before = sent.size();
        pj_uint64_t end = clock.now + horizon;
        while (clock.now < end) {
            clock.advance(1000);
            for (size_t i = before; i < sent.size(); ++i) {
                unsigned type = (sent[i].bytes[0] << 8) | sent[i].bytes[1];
                if (PJ_STUN_IS_REQUEST(type) && (int)PJ_STUN_GET_METHOD(type) == method)
                    return sent[i].at;
            }
        }
        return 0;
    }
};

TEST_F(TurnSession, RefreshTimesFollowTheLifetime)
{
    struct Case
    {
        int lifetime;
        pj_uint64_t refreshAfterMs;
    } cases[] = {{600, 585000}, {20, 14000}, {10, 7000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lifetime);
        if (sess)
            pj_turn_session_destroy(sess, PJ_SUCCESS);
        clock.advance(100);
        sent.clear();
        states.clear();
        create();
        allocate(c.lifetime);
        ASSERT_EQ(states.back(), PJ_TURN_STATE_READY);
        pj_uint64_t start = clock.now;
        pj_uint64_t at = nextRequestOf(PJ_STUN_REFRESH_METHOD, 700000);
        EXPECT_EQ(at - start, c.refreshAfterMs);
        // The refresh's answer starts the next round.
        answer(0, c.lifetime);
        start = clock.now;
        at = nextRequestOf(PJ_STUN_REFRESH_METHOD, 700000);
        EXPECT_EQ(at - start, c.refreshAfterMs);
    }
}

TEST_F(TurnSession, AllocationFailures)
{
    struct Case
    {
        const char* name;
        bool lync;
        int code;
        int lifetime;
        pj_status_t status;
        // Lync servers walk unrounded lengths: a reason of whole words.
        const char* reason = nullptr;
    } cases[] = {
        {"lifetime too small", false, 0, 2, PJ_ETOOSMALL},
        {"no lifetime", false, 0, -1, PJNATH_EINSTUNMSG},
        {"refused", false, 486, 0, PJ_STATUS_FROM_STUN_CODE(486)},
        // A Lync server's 400 is a failure too: never Ready without a relay.
        {"lync 400", true, 400, 0, PJ_STATUS_FROM_STUN_CODE(400), "Bad Request!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (sess)
            pj_turn_session_destroy(sess, PJ_SUCCESS);
        clock.advance(100);
        states.clear();
        pj_stun_init(c.lync);
        cfg.use_lync = c.lync;
        create();
        pj_turn_alloc_param prm;
        pj_turn_alloc_param_default(&prm);
        ASSERT_EQ(pj_turn_session_alloc(sess, &prm), PJ_SUCCESS);
        answer(c.code, c.lifetime, c.reason);
        clock.advance(100);
        for (int st : states)
            EXPECT_NE(st, PJ_TURN_STATE_READY);
        EXPECT_EQ(states.back(), PJ_TURN_STATE_DESTROYING);
        EXPECT_EQ(lastStatus, c.status);
    }
    pj_stun_init(PJ_FALSE);
    cfg.use_lync = PJ_FALSE;
}

TEST_F(TurnSession, SendIndicationsThenChannelDataOnTheWire)
{
    create();
    allocate(600);
    sent.clear();
    ASSERT_EQ(pj_turn_session_sendto(sess, PJ_FALSE, (const pj_uint8_t*)"abcde", 5, &peer, sizeof(sockaddr_in)),
              PJ_SUCCESS);
    // A permission first, then the Send indication.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ((sent[0].bytes[0] << 8 | sent[0].bytes[1]), PJ_STUN_CREATE_PERM_REQUEST);
    for (pj_uint32_t n = 1; n <= 3; ++n) {
        if (n > 1)
            pj_turn_session_sendto(sess, PJ_FALSE, (const pj_uint8_t*)"abcde", 5, &peer, sizeof(sockaddr_in));
        const auto& ind = sent.back().bytes;
        EXPECT_EQ((ind[0] << 8 | ind[1]), PJ_STUN_SEND_INDICATION);
        pj_uint32_t counter;
        std::memcpy(&counter, ind.data() + 16, 4);
        EXPECT_EQ(counter, n);
    }
    ASSERT_EQ(pj_turn_session_bind_channel(sess, &peer, sizeof(sockaddr_in)), PJ_SUCCESS);
    pj_stun_msg* bind = lastRequest();
    auto* ch = reinterpret_cast<pj_stun_uint_attr*>(pj_stun_msg_find_attr(bind, PJ_STUN_ATTR_CHANNEL_NUMBER, 0));
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->value, 0x40000000u);
    answer(0, -1);
    ASSERT_EQ(pj_turn_session_sendto(sess, PJ_FALSE, (const pj_uint8_t*)"abcde", 5, &peer, sizeof(sockaddr_in)),
              PJ_SUCCESS);
    EXPECT_EQ(sent.back().bytes, fromHex("40000005 6162636465 000000"));
    // ChannelData from the server on that channel reaches the owner; on an
    // unknown channel it is dropped.
    auto in = fromHex("40000003 78797a 00");
    EXPECT_EQ(pj_turn_session_on_rx_pkt2(sess, in.data(), in.size(), nullptr, &server, sizeof(sockaddr_in)), PJ_SUCCESS);
    EXPECT_EQ(received, std::vector<std::string>{"xyz"});
    auto unknown = fromHex("40010003 78797a 00");
    EXPECT_EQ(pj_turn_session_on_rx_pkt2(sess, unknown.data(), unknown.size(), nullptr, &server, sizeof(sockaddr_in)),
              PJ_ENOTFOUND);
    auto shortData = fromHex("40000009 78797a");
    EXPECT_EQ(pj_turn_session_on_rx_pkt2(sess, shortData.data(), shortData.size(), nullptr, &server,
                                         sizeof(sockaddr_in)),
              PJ_ETOOSMALL);
    // The same bytes from anyone else are that peer's data, unchanged.
    EXPECT_EQ(pj_turn_session_on_rx_pkt2(sess, in.data(), in.size(), nullptr, &peer, sizeof(sockaddr_in)), PJ_SUCCESS);
    EXPECT_EQ(received.back(), std::string((char*)in.data(), in.size()));
}

// A channel is used only once the server has bound it: data sent while the
// bind is on its way, or after the server refused it, goes as a Send
// indication, which the server relays (ChannelData on a channel it never
// bound it drops).
TEST_F(TurnSession, DataBeforeABindIsAnsweredOrAfterItFailedGoesAsSendIndications)
{
    create();
    allocate(600);
    const pj_sockaddr second = addrOf("198.51.100.8:4000");
    struct Row
    {
        const char* what;
        const pj_sockaddr* to;
        int bindAnswer; // -1: no answer yet
    };
    const Row rows[] = {{"bind pending", &peer, -1}, {"bind refused", &second, 403}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(pj_turn_session_bind_channel(sess, row.to, sizeof(sockaddr_in)), PJ_SUCCESS);
        if (row.bindAnswer >= 0)
            answer(row.bindAnswer, -1, "Forbidden");
        sent.clear();
        ASSERT_EQ(pj_turn_session_sendto(sess, PJ_FALSE, (const pj_uint8_t*)"abcde", 5, row.to,
                                         sizeof(sockaddr_in)),
                  PJ_SUCCESS);
        ASSERT_FALSE(sent.empty());
        const auto& out = sent.back().bytes;
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ((out[0] << 8 | out[1]), PJ_STUN_SEND_INDICATION) << "not ChannelData on an unbound channel";
    }
}

TEST_F(TurnSession, ChannelNumbersRunOut)
{
    create();
    allocate(600);
    pj_status_t st = PJ_SUCCESS;
    unsigned bound = 0;
    for (unsigned port = 1; st == PJ_SUCCESS && port < 20000; ++port) {
        pj_sockaddr p = peer;
        pj_sockaddr_set_port(&p, (pj_uint16_t)port);
        st = pj_turn_session_bind_channel(sess, &p, sizeof(sockaddr_in));
        if (st == PJ_SUCCESS)
            ++bound;
    }
    EXPECT_EQ(st, PJ_ETOOMANY);
    EXPECT_EQ(bound, 0x4000u);
}

TEST(TurnTcpFraming, FrameLengths)
{
    struct Case
    {
        const char* name;
        const char* bytes;
        bool ms;
        pj_size_t max;
        long length;
    } cases[] = {
        {"stun whole", "0101000c 2112a442 000000000000000000000000 000000000000000000000000", false, 2000, 32},
        {"stun partial", "0101000c 2112a442 0000", false, 2000, 0},
        {"channel data padded", "40000005 6162636465 000000", false, 2000, 12},
        {"channel data partial", "40000005 6162", false, 2000, 0},
        {"too short to tell", "4000", false, 2000, 0},
        {"not a frame", "c0000005 6162636465", false, 2000, -1},
        {"larger than the buffer", "4000ffff", false, 2000, -1},
        {"ms stun frame", "0200001c 0101000800", true, 2000, 0},
        {"ms data frame", "0300000c 000a 30313233343536373839", true, 2000, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = fromHex(c.bytes);
        EXPECT_EQ(pj_turn_tcp_frame_length(b.data(), b.size(), c.ms, c.max), c.length);
    }
}
} // namespace

// Lync bandwidth management: what a controlled agent's Allocate tells the
// server, what the server's site-address answers leave, and the reservation
// that later refreshes carry.
namespace {
struct TurnBwm : TurnSession
{
    pj_sock_t fd = PJ_INVALID_SOCKET;
    pj_sockaddr local;
    pj_sockaddr remoteHost = addrOf("198.51.100.10:5000");
    pj_sockaddr remoteRelay = addrOf("203.0.113.5:6000");
    void SetUp() override
    {
        TurnSession::SetUp();
        pj_stun_init(PJ_TRUE);
        cfg.use_lync = PJ_TRUE;
        pj_sock_socket(AF_INET, SOCK_DGRAM, 0, &fd);
        local = addrOf("127.0.0.1:0");
        pj_sock_bind(fd, &local, sizeof(sockaddr_in));
        int len = sizeof local;
        pj_sock_getsockname(fd, &local, &len);
    }
    void TearDown() override
    {
        TurnSession::TearDown();
        pj_sock_close(fd);
    }
    static pj_bool_t query(void* user, pj_turn_bwm_info* info)
    {
        auto* self = static_cast<TurnBwm*>(user);
        info->comp_id = 1;
        info->role = 1;
        info->remote_location = 2;
        info->local_location = 1;
        info->remote_host = &self->remoteHost;
        info->remote_relay = &self->remoteRelay;
        info->relay_uuid = "relay-42";
        return PJ_TRUE;
    }
    template <class T> const T* attr(pj_stun_msg* msg, int type)
    {
        return reinterpret_cast<const T*>(pj_stun_msg_find_attr(msg, type, 0));
    }
    void addSiteResponse(pj_stun_msg* resp, int type, bool valid)
    {
        auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_ms_bwm_site_address_response_attr);
        a->hdr.type = (pj_uint16_t)type;
        a->hdr.length = 12;
        a->valid = valid;
        a->max_send_bw = 300;
        a->max_recv_bw = 400;
        pj_stun_msg_add_attr(resp, &a->hdr);
    }
};

TEST_F(TurnBwm, ControlledAllocateAsksAdmissionAndKeepsTheServersAnswers)
{
    create();
    pj_turn_session_set_sock_fd(sess, fd);
    pj_turn_session_set_bwm_query(sess, &TurnBwm::query, this);
    pj_turn_alloc_param prm;
    pj_turn_alloc_param_default(&prm);
    ASSERT_EQ(pj_turn_session_alloc(sess, &prm), PJ_SUCCESS);
    pj_stun_msg* req = lastRequest();
    ASSERT_NE(req, nullptr);
    auto* adm = attr<pj_stun_ms_bwm_admission_ctrl_msg_attr>(req, PJ_STUN_ATTR_MS_BWM_ADMISSION_CTRL_MSG);
    ASSERT_NE(adm, nullptr);
    EXPECT_EQ(adm->msg_type, 0);
    auto* amount = attr<pj_stun_ms_bwm_reservation_amount_attr>(req, PJ_STUN_ATTR_MS_BWM_RESERVATION_AMOUNT);
    ASSERT_NE(amount, nullptr);
    EXPECT_EQ(amount->min_send_bw, 40u);
    EXPECT_EQ(amount->max_send_bw, 200u);
    EXPECT_EQ(amount->min_recv_bw, 40u);
    EXPECT_EQ(amount->max_recv_bw, 200u);
    struct
    {
        int type;
        const pj_sockaddr* expect;
    } sites[] = {{PJ_STUN_ATTR_MS_BWM_REMOTE_SITE_ADDR, &remoteHost},
                 {PJ_STUN_ATTR_MS_BWM_REMOTE_RELAY_SITE_ADDR, &remoteRelay},
                 {PJ_STUN_ATTR_MS_BWM_LOCAL_SITE_ADDR, &local}};
    for (const auto& site : sites) {
        SCOPED_TRACE(site.type);
        auto* a = attr<pj_stun_sockaddr_attr>(req, site.type);
        ASSERT_NE(a, nullptr);
        // Written XOR-ed although the codec reads these as plain addresses.
        pj_sockaddr plain = a->sockaddr;
        plain.ipv4.sin_port ^= htons(PJ_STUN_MAGIC >> 16);
        plain.ipv4.sin_addr.s_addr ^= htonl(PJ_STUN_MAGIC);
        EXPECT_EQ(pj_sockaddr_cmp(&plain, site.expect), 0);
    }
    auto* loc = attr<pj_stun_uint_attr>(req, PJ_STUN_ATTR_MS_BWM_LOCATION_PROFILE);
    ASSERT_NE(loc, nullptr);
    EXPECT_EQ(loc->value, 0x02010000u); // peer 2, own 1, federation 0
    auto* uuid = attr<pj_stun_string_attr>(req, PJ_STUN_ATTR_SELVAR_RELAY_UUID);
    ASSERT_NE(uuid, nullptr);
    EXPECT_EQ(std::string(uuid->value.ptr, uuid->value.slen), "relay-42");
    EXPECT_EQ(pj_sockaddr_cmp(pj_turn_session_get_remote_address(sess), &remoteHost), 0);

    // The answer: the remote site is valid, the local one is not.
    pj_stun_msg* resp;
    pj_stun_msg_create_response(pool, req, 0, nullptr, &resp);
    pj_stun_msg_add_uint_attr(pool, resp, PJ_STUN_ATTR_LIFETIME, 600);
    pj_stun_msg_add_sockaddr_attr(pool, resp, PJ_STUN_ATTR_MAPPED_ADDR, PJ_FALSE, &relay, sizeof(sockaddr_in));
    addSiteResponse(resp, PJ_STUN_ATTR_MS_BWM_REMOTE_SITE_ADDR_RESPONSE, true);
    addSiteResponse(resp, PJ_STUN_ATTR_MS_BWM_LOCAL_SITE_ADDR_RESPONSE, false);
    auto bytes = encode(resp);
    pj_turn_session_on_rx_pkt2(sess, bytes.data(), bytes.size(), nullptr, &server, sizeof(sockaddr_in));
    ASSERT_EQ(states.back(), PJ_TURN_STATE_READY);
    EXPECT_TRUE(pj_turn_session_get_remote_site_valid(sess));
    EXPECT_FALSE(pj_turn_session_get_local_site_valid(sess));
    const auto* r = pj_turn_session_get_allocation_attr(sess, PJ_STUN_ATTR_MS_BWM_REMOTE_SITE_ADDR_RESPONSE);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->max_recv_bw, 400u);
    EXPECT_EQ(pj_turn_session_get_allocation_attr(sess, PJ_STUN_ATTR_MS_BWM_REMOTE_RELAY_SITE_ADDR_RESPONSE), nullptr);
    EXPECT_EQ(pj_turn_session_get_allocation_attr(sess, PJ_STUN_ATTR_MS_BWM_LOCATION_PROFILE), nullptr);
    EXPECT_EQ(pj_sockaddr_cmp(pj_turn_session_get_local_relay_address(sess), &relay), 0);

    // The refresh asks to keep the reservation; a reservation answer only
    // stores its identifier, which the next refresh carries.
    ASSERT_NE(nextRequestOf(PJ_STUN_ALLOCATE_METHOD, 700000), 0u);
    req = lastRequest();
    adm = attr<pj_stun_ms_bwm_admission_ctrl_msg_attr>(req, PJ_STUN_ATTR_MS_BWM_ADMISSION_CTRL_MSG);
    ASSERT_NE(adm, nullptr);
    EXPECT_EQ(adm->msg_type, 2);
    pj_stun_msg_create_response(pool, req, 0, nullptr, &resp);
    pj_stun_msg_add_ms_bwm_admission_ctrl_msg_attr(pool, resp, 1);
    const pj_uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    pj_stun_msg_add_ms_bwm_reservation_identifier_attr(pool, resp, id);
    pj_stun_msg_add_ms_bwm_reservation_amount_attr(pool, resp, 40, 200, 40, 200);
    bytes = encode(resp);
    pj_turn_session_on_rx_pkt2(sess, bytes.data(), bytes.size(), nullptr, &server, sizeof(sockaddr_in));
    EXPECT_EQ(states.back(), PJ_TURN_STATE_READY);
    ASSERT_NE(nextRequestOf(PJ_STUN_ALLOCATE_METHOD, 700000), 0u);
    auto* rid = attr<pj_stun_ms_bwm_reservation_identifier_attr>(lastRequest(),
                                                                  PJ_STUN_ATTR_MS_BWM_RESERVATION_IDENTIFIER);
    ASSERT_NE(rid, nullptr);
    EXPECT_EQ(std::memcmp(rid->id, id, 16), 0);
}
} // namespace

// The MS-TURN data path: Send requests before the destination is active, Set
// Active Destination in place of ChannelBind, then bare data (UDP) or data
// frames (TCP); raw sends go unchanged where they are addressed.
namespace {
struct TurnLyncData : TurnSession, ::testing::WithParamInterface<int>
{
    void SetUp() override
    {
        TurnSession::SetUp();
        pj_stun_init(PJ_TRUE);
        cfg.use_lync = PJ_TRUE;
    }
    bool tcp() const { return GetParam() == PJ_TURN_TP_TCP; }
    // The STUN message of a sent packet (after the stream's frame header).
    pj_stun_msg* decodeSent(const std::vector<pj_uint8_t>& bytes)
    {
        size_t skip = tcp() ? 4 : 0;
        pj_stun_msg* msg = nullptr;
        pj_stun_msg_decode(pool, bytes.data() + skip, bytes.size() - skip, 0, &msg, nullptr, nullptr);
        return msg;
    }
    void deliver(pj_stun_msg* resp)
    {
        auto bytes = encode(resp);
        if (tcp()) {
            std::vector<pj_uint8_t> framed = {2, 0, (pj_uint8_t)(bytes.size() >> 8), (pj_uint8_t)bytes.size()};
            framed.insert(framed.end(), bytes.begin(), bytes.end());
            bytes = framed;
        }
        pj_turn_session_on_rx_pkt2(sess, bytes.data(), bytes.size(), nullptr, &server, sizeof(sockaddr_in));
    }
    void succeed(pj_stun_msg* req, bool allocation)
    {
        pj_stun_msg* resp;
        pj_stun_msg_create_response(pool, req, 0, nullptr, &resp);
        if (allocation) {
            pj_stun_msg_add_uint_attr(pool, resp, PJ_STUN_ATTR_LIFETIME, 600);
            pj_stun_msg_add_sockaddr_attr(pool, resp, PJ_STUN_ATTR_MAPPED_ADDR, PJ_FALSE, &relay, sizeof(sockaddr_in));
        }
        deliver(resp);
    }
};

TEST_P(TurnLyncData, SendRequestThenActiveDestinationThenBareDataOrFrames)
{
    create(GetParam());
    pj_turn_alloc_param prm;
    pj_turn_alloc_param_default(&prm);
    ASSERT_EQ(pj_turn_session_alloc(sess, &prm), PJ_SUCCESS);
    succeed(decodeSent(sent.back().bytes), true);
    ASSERT_EQ(states.back(), PJ_TURN_STATE_READY);

    const std::string data = "0123456789";
    const auto* bytes = (const pj_uint8_t*)data.data();
    ASSERT_EQ(pj_turn_session_sendto(sess, PJ_FALSE, bytes, 10, &peer, sizeof(sockaddr_in)), PJ_SUCCESS);
    pj_stun_msg* req = decodeSent(sent.back().bytes);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->hdr.type, PJ_STUN_MS_SEND_REQUEST);
    auto* dest = reinterpret_cast<pj_stun_sockaddr_attr*>(pj_stun_msg_find_attr(req, PJ_STUN_ATTR_MS_DESTINATION_ADDR, 0));
    ASSERT_NE(dest, nullptr);
    EXPECT_EQ(pj_sockaddr_cmp(&dest->sockaddr, &peer), 0); // plain form
    auto* d = reinterpret_cast<pj_stun_binary_attr*>(pj_stun_msg_find_attr(req, PJ_STUN_ATTR_DATA, 0));
    ASSERT_NE(d, nullptr);
    std::string expectData = tcp() ? std::string("\x00\x0a", 2) + data : data;
    EXPECT_EQ(std::string((char*)d->data, d->length), expectData);
    EXPECT_NE(pj_stun_msg_find_attr(req, PJ_STUN_ATTR_MAGIC_COOKIE, 0), nullptr);
    // The Send request's answer is not a refresh.
    succeed(req, false);
    EXPECT_EQ(states.back(), PJ_TURN_STATE_READY);

    ASSERT_EQ(pj_turn_session_bind_channel(sess, &peer, sizeof(sockaddr_in)), PJ_SUCCESS);
    req = decodeSent(sent.back().bytes);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->hdr.type, PJ_STUN_SET_ACTIVE_DEST_REQUEST);
    EXPECT_EQ(pj_stun_msg_find_attr(req, PJ_STUN_ATTR_CHANNEL_NUMBER, 0), nullptr);
    ASSERT_NE(pj_stun_msg_find_attr(req, PJ_STUN_ATTR_MS_DESTINATION_ADDR, 0), nullptr);
    succeed(req, false);

    ASSERT_EQ(pj_turn_session_sendto(sess, PJ_FALSE, bytes, 10, &peer, sizeof(sockaddr_in)), PJ_SUCCESS);
    std::vector<pj_uint8_t> expect(bytes, bytes + 10);
    if (tcp())
        expect.insert(expect.begin(), {0x03, 0x00, 0x00, 0x0C, 0x00, 0x0A});
    EXPECT_EQ(sent.back().bytes, expect);
    if (tcp()) {
        std::vector<pj_uint8_t> big(1495, 'x');
        EXPECT_EQ(pj_turn_session_sendto(sess, PJ_FALSE, big.data(), (unsigned)big.size(), &peer, sizeof(sockaddr_in)),
                  PJ_ETOOBIG);
    }

    // A raw send goes unchanged to the address given.
    ASSERT_EQ(pj_turn_session_sendto(sess, PJ_TRUE, bytes, 10, &server, sizeof(sockaddr_in)), PJ_SUCCESS);
    EXPECT_EQ(sent.back().bytes, std::vector<pj_uint8_t>(bytes, bytes + 10));
}

INSTANTIATE_TEST_SUITE_P(Transports, TurnLyncData, ::testing::Values(PJ_TURN_TP_UDP, PJ_TURN_TP_TCP),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == PJ_TURN_TP_UDP ? "Udp" : "Tcp"; });
} // namespace

// Connectivity checks that reach the TURN server connection are answered for
// the ICE session the allocation serves.
#include <pjnath/ice_session.h>

namespace {
struct TurnServerConnectionChecks : TurnSession
{
    pj_ice_sess* ice = nullptr;
    void TearDown() override
    {
        if (ice)
            pj_ice_sess_destroy(ice);
        TurnSession::TearDown();
    }
    std::vector<pj_uint8_t> check(pj_uint64_t controllingValue, bool controlling)
    {
        pj_str_t lu, lp;
        pj_ice_sess_get_ufrag_pwd(ice, &lu, &lp, nullptr, nullptr);
        pj_stun_msg* req;
        pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &req);
        std::string user = std::string(lu.ptr, lu.slen) + ":peer";
        pj_str_t u = pj_str(const_cast<char*>(user.c_str()));
        pj_stun_msg_add_string_attr(pool, req, PJ_STUN_ATTR_USERNAME, &u);
        pj_stun_msg_add_uint_attr(pool, req, PJ_STUN_ATTR_PRIORITY, 0x6e0001ff);
        pj_stun_msg_add_uint64_attr(pool, req, controlling ? PJ_STUN_ATTR_ICE_CONTROLLING : PJ_STUN_ATTR_ICE_CONTROLLED,
                                    &controllingValue);
        pj_stun_msg_add_msgint_attr(pool, req);
        pj_stun_msg_add_uint_attr(pool, req, PJ_STUN_ATTR_FINGERPRINT, 0);
        std::string key(lp.ptr, lp.slen);
        return encode(req, key.c_str());
    }
};

TEST_F(TurnServerConnectionChecks, RoleConflictGets487AndACheckGetsItsMappedAddressOnlyWhenSigned)
{
    create();
    allocate(600);
    pj_ice_sess_cb icb{};
    icb.on_tx_pkt = [](pj_ice_sess*, unsigned, unsigned, const void*, pj_size_t, const pj_sockaddr_t*,
                       unsigned) -> pj_status_t { return PJ_SUCCESS; };
    ASSERT_EQ(pj_ice_sess_create(&cfg, "ice", PJ_ICE_SESS_ROLE_CONTROLLING, 1, &icb, nullptr, nullptr,
                                 pj_turn_session_get_grp_lock(sess), &ice),
              PJ_SUCCESS);
    pj_stun_auth_cred cred;
    ASSERT_EQ(pj_ice_sess_get_stun_cred(ice, 1, &cred), PJ_SUCCESS);
    ASSERT_EQ(pj_turn_session_set_turn_stun_credential(sess, &cred), PJ_SUCCESS);
    pj_turn_session_set_ice_sess(sess, ice, 1);

    struct Case
    {
        bool controlling;
        pj_uint64_t value;
        unsigned expectType;
    } cases[] = {
        // A controlling peer with a tie-breaker no larger than ours: 487.
        {true, 0, PJ_STUN_BINDING_ERROR_RESPONSE},
        // A controlled peer: answered with its mapped address.
        {false, 0, PJ_STUN_BINDING_RESPONSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controlling);
        auto bytes = check(c.value, c.controlling);
        size_t before = sent.size();
        ASSERT_EQ(pj_turn_session_on_rx_pkt2(sess, bytes.data(), bytes.size(), nullptr, &peer, sizeof(sockaddr_in)),
                  PJ_SUCCESS);
        ASSERT_EQ(sent.size(), before + 1);
        pj_stun_msg* resp = nullptr;
        ASSERT_EQ(pj_stun_msg_decode(pool, sent.back().bytes.data(), sent.back().bytes.size(), 0, &resp, nullptr,
                                     nullptr),
                  PJ_SUCCESS);
        EXPECT_EQ(resp->hdr.type, c.expectType);
        if (c.expectType == PJ_STUN_BINDING_ERROR_RESPONSE) {
            auto* ec = reinterpret_cast<pj_stun_errcode_attr*>(pj_stun_msg_find_attr(resp, PJ_STUN_ATTR_ERROR_CODE, 0));
            ASSERT_NE(ec, nullptr);
            EXPECT_EQ(ec->err_code, 487);
        } else {
            auto* xm = reinterpret_cast<pj_stun_sockaddr_attr*>(
                pj_stun_msg_find_attr(resp, PJ_STUN_ATTR_XOR_MAPPED_ADDR, 0));
            ASSERT_NE(xm, nullptr);
            EXPECT_EQ(pj_sockaddr_cmp(&xm->sockaddr, &peer), 0);
            EXPECT_NE(pj_stun_msg_find_attr(resp, PJ_STUN_ATTR_FINGERPRINT, 0), nullptr);
        }
    }
    EXPECT_EQ(pj_ice_sess_get_role(ice), PJ_ICE_SESS_ROLE_CONTROLLING);
    // A check signed with another password is refused before the ICE session sees it.
    pj_stun_msg* bad;
    pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &bad);
    pj_str_t u = pj_str(const_cast<char*>("x:y"));
    pj_stun_msg_add_string_attr(pool, bad, PJ_STUN_ATTR_USERNAME, &u);
    pj_stun_msg_add_uint_attr(pool, bad, PJ_STUN_ATTR_PRIORITY, 1);
    pj_stun_msg_add_msgint_attr(pool, bad);
    auto badBytes = encode(bad, "wrong");
    size_t before = sent.size();
    EXPECT_NE(pj_turn_session_on_rx_pkt2(sess, badBytes.data(), badBytes.size(), nullptr, &peer, sizeof(sockaddr_in)),
              PJ_SUCCESS);
    ASSERT_EQ(sent.size(), before + 1);
    pj_stun_msg* resp = nullptr;
    pj_stun_msg_decode(pool, sent.back().bytes.data(), sent.back().bytes.size(), 0, &resp, nullptr, nullptr);
    ASSERT_NE(resp, nullptr);
    auto* ec = reinterpret_cast<pj_stun_errcode_attr*>(pj_stun_msg_find_attr(resp, PJ_STUN_ATTR_ERROR_CODE, 0));
    ASSERT_NE(ec, nullptr);
    EXPECT_EQ(ec->err_code, 401);
}
} // namespace
