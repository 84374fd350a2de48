#include <pj/grp_lock.h>
#include <pjnath/stun_transaction.h>

#include "fake_clock.h"
#include "stun_test_util.h"

namespace {
struct StunTsx : PoolFixture
{
    FakeTimerHeap clock;
    pj_stun_config cfg;
    pj_grp_lock_t* glock = nullptr;
    pj_stun_client_tsx* tsx = nullptr;
    std::vector<pj_uint64_t> sentAt;
    std::vector<pj_status_t> reports;
    std::vector<pj_uint64_t> reportAt;
    bool destroyed = false;
    pj_uint8_t pkt[20] = {0, 1};

    void SetUp() override
    {
        PoolFixture::SetUp();
        pj_stun_config_init(&cfg, &cp.factory, 0, nullptr, clock.heap);
        pj_grp_lock_create(pool, nullptr, &glock);
        static const pj_stun_tsx_cb cb = {
            [](pj_stun_client_tsx* t, pj_status_t st, const pj_stun_msg*, const pj_sockaddr_t*, unsigned) {
                auto* self = static_cast<StunTsx*>(pj_stun_client_tsx_get_data(t));
                self->reports.push_back(st);
                self->reportAt.push_back(self->clock.now);
            },
            [](pj_stun_client_tsx* t, const void*, pj_size_t) -> pj_status_t {
                auto* self = static_cast<StunTsx*>(pj_stun_client_tsx_get_data(t));
                self->sentAt.push_back(self->clock.now);
                return PJ_SUCCESS;
            },
            [](pj_stun_client_tsx* t) { static_cast<StunTsx*>(pj_stun_client_tsx_get_data(t))->destroyed = true; },
        };
        callbacks = &cb;
        newTsx();
    }
    const pj_stun_tsx_cb* callbacks = nullptr;
    void newTsx()
    {
        if (tsx)
            pj_stun_client_tsx_stop(tsx);
        sentAt.clear();
        reports.clear();
        reportAt.clear();
        ASSERT_EQ(pj_stun_client_tsx_create(&cfg, pool, glock, callbacks, &tsx), PJ_SUCCESS);
        pj_stun_client_tsx_set_data(tsx, this);
    }
    void TearDown() override
    {
        pj_stun_client_tsx_stop(tsx);
        pj_grp_lock_dec_ref(glock);
        PoolFixture::TearDown();
    }
    pj_stun_msg* response(int errorCode)
    {
        pj_stun_msg* msg;
        pj_stun_msg_create(pool, errorCode ? PJ_STUN_BINDING_ERROR_RESPONSE : PJ_STUN_BINDING_RESPONSE, PJ_STUN_MAGIC,
                           nullptr, &msg);
        if (errorCode)
            pj_stun_msg_add_errcode_attr(pool, msg, errorCode, nullptr);
        return msg;
    }
};

TEST_F(StunTsx, UdpRetransmitsNineTimesThenTimesOut)
{
    ASSERT_EQ(pj_stun_client_tsx_send_msg(tsx, PJ_TRUE, pkt, sizeof pkt), PJ_SUCCESS);
    EXPECT_EQ(pj_stun_client_tsx_send_msg(tsx, PJ_TRUE, pkt, sizeof pkt), PJ_EBUSY);
    clock.advance(20000);
    EXPECT_EQ(sentAt, (std::vector<pj_uint64_t>{0, 250, 450, 850, 1650, 3250, 4850, 6450, 8050}));
    EXPECT_EQ(reports, std::vector<pj_status_t>{PJNATH_ESTUNTIMEDOUT});
    EXPECT_EQ(reportAt, std::vector<pj_uint64_t>{9650});
    EXPECT_TRUE(pj_stun_client_tsx_is_complete(tsx));
}

TEST_F(StunTsx, ReliableTransportSendsOnceAndTimesOutAfter16Rto)
{
    ASSERT_EQ(pj_stun_client_tsx_send_msg(tsx, PJ_FALSE, pkt, sizeof pkt), PJ_SUCCESS);
    clock.advance(5000);
    EXPECT_EQ(sentAt, std::vector<pj_uint64_t>{0});
    EXPECT_EQ(reportAt, std::vector<pj_uint64_t>{1600});
}

TEST_F(StunTsx, FirstFinalResponseCompletesOnce)
{
    struct Case
    {
        const char* name;
        int code;
        pj_status_t status;
    } cases[] = {{"success", 0, PJ_SUCCESS}, {"unauthorized", 401, PJ_STATUS_FROM_STUN_CODE(401)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        newTsx();
        ASSERT_EQ(pj_stun_client_tsx_send_msg(tsx, PJ_TRUE, pkt, sizeof pkt), PJ_SUCCESS);
        clock.advance(500);
        ASSERT_EQ(sentAt.size(), 3u);
        // A provisional code changes nothing.
        EXPECT_EQ(pj_stun_client_tsx_on_rx_msg(tsx, response(100), nullptr, 0), PJ_SUCCESS);
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(pj_stun_client_tsx_on_rx_msg(tsx, response(c.code), nullptr, 0), PJ_SUCCESS);
        EXPECT_EQ(pj_stun_client_tsx_on_rx_msg(tsx, response(0), nullptr, 0), PJ_SUCCESS);
        clock.advance(20000);
        EXPECT_EQ(sentAt.size(), 3u);
        EXPECT_EQ(reports, std::vector<pj_status_t>{c.status});
    }
}

TEST_F(StunTsx, RequestsAreRefusedAndRetransmitAfterScheduledDestroyDoesNothing)
{
    pj_stun_msg* req;
    pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &req);
    ASSERT_EQ(pj_stun_client_tsx_send_msg(tsx, PJ_TRUE, pkt, sizeof pkt), PJ_SUCCESS);
    EXPECT_EQ(pj_stun_client_tsx_on_rx_msg(tsx, req, nullptr, 0), PJNATH_EINSTUNMSGTYPE);
    // Retransmitting now restarts the schedule from the next delay.
    clock.advance(100);
    ASSERT_EQ(pj_stun_client_tsx_retransmit(tsx, PJ_TRUE), PJ_SUCCESS);
    clock.advance(199);
    EXPECT_EQ(sentAt, (std::vector<pj_uint64_t>{0, 100}));
    clock.advance(1);
    EXPECT_EQ(sentAt, (std::vector<pj_uint64_t>{0, 100, 300}));
    pj_time_val d{0, 300};
    ASSERT_EQ(pj_stun_client_tsx_schedule_destroy(tsx, &d), PJ_SUCCESS);
    EXPECT_EQ(pj_stun_client_tsx_retransmit(tsx, PJ_TRUE), PJ_SUCCESS);
    clock.advance(300);
    EXPECT_EQ(sentAt.size(), 3u);
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(reports.empty());
}
} // namespace
