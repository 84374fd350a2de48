// The encoder event queue, the encoder base's endpoint membership and the
// encoder-layer record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "com_defines.h"
#include "engine_doubles.h"
#include "wait_until.h"

namespace
{
// An event that appends its number to a shared record when it fires and
// counts its own deletion.
class NumberEvent : public IQxsEncoderEvent
{
public:
    NumberEvent(int n, std::vector<int>* fired, std::atomic<int>* deleted, QxsSenderEndpointBase* ep = nullptr)
        : IQxsEncoderEvent(99, nullptr, ep), m_n(n), m_pFired(fired), m_pDeleted(deleted)
    {
    }
    ~NumberEvent() override { ++*m_pDeleted; }
    void OnEventFire() override { m_pFired->push_back(m_n); }

private:
    int m_n;
    std::vector<int>* m_pFired;
    std::atomic<int>* m_pDeleted;
};

void FireAll(QxsEncoderEventQueue& q)
{
    std::list<IQxsEncoderEvent*> events;
    q.GetEvents(events);
    for (IQxsEncoderEvent* e : events)
    {
        e->OnEventFire();
        e->OnDestroyItself();
    }
}

struct Records
{
    QxsVideoStreamInfo stream;
    QxsVideoCodecInfo codec;
    QxsEncodePtrProvider encoders;
    QxsVideoPrivParamsInfo priv;
    QxsPayloadInfoWrapper payloads;
    QxsVideoSendStatusRestore restore;
    QxsVideoRtcpParamsInfo rtcp;
    CapturingSendCallback callback;
    Records() { payloads.m_ulSetNums = 1; }
};

int Add(TestEncoder& enc, Records& r, IQxsCodingSenderInterface*& out, unsigned char fec_pt = 0)
{
    r.codec.m_ucFecPayloadType = fec_pt;
    return enc.AddCodingSender(&r.callback, r.stream, r.codec, out, r.encoders, QXS_VIDEO_ENCODER_LAYER_0, r.priv,
                               r.payloads, r.restore, r.rtcp);
}
} // namespace

TEST(EncoderEventQueueTest, FiresInPostingOrderAcrossThreads)
{
    QxsEncoderEventQueue q;
    std::vector<int> fired;
    std::atomic<int> deleted{0};
    // Each thread posts after the previous one finished: a known order.
    for (int t = 0; t < 4; ++t)
    {
        std::thread([&, t] {
            for (int i = 0; i < 5; ++i)
                q.PostEvent(new NumberEvent(t * 5 + i, &fired, &deleted));
        }).join();
    }
    EXPECT_EQ(0, q.WaitEvents(QxsEncoderEventQueue::kWaitForever)) << "events queued: no wait";
    FireAll(q);
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(expected, fired);
    EXPECT_EQ(20, deleted.load());
}

TEST(EncoderEventQueueTest, StoppedQueueRefusesAndDisposesWithoutFiring)
{
    std::vector<int> fired;
    std::atomic<int> deleted{0};
    {
        QxsEncoderEventQueue q;
        q.PostEvent(new NumberEvent(1, &fired, &deleted));
        q.Stop();
        EXPECT_TRUE(q.IsStopped());
        EXPECT_EQ(-1, q.PostEvent(new NumberEvent(2, &fired, &deleted)));
        EXPECT_EQ(1, deleted.load()) << "the refused event is deleted at once";
        EXPECT_EQ(0, q.WaitEvents(QxsEncoderEventQueue::kWaitForever)) << "a stopped queue never blocks";
    }
    EXPECT_EQ(2, deleted.load()) << "the queued one goes with the queue";
    EXPECT_TRUE(fired.empty());
}

TEST(EncoderEventQueueTest, BoundedWaitTimesOutAndAnEventOrStopWakesAnEndlessOne)
{
    QxsEncoderEventQueue q;
    EXPECT_EQ(COM_ERROR_TIMEOUT, q.WaitEvents(5));

    std::vector<int> fired;
    std::atomic<int> deleted{0};
    std::atomic<int> result{-7};
    std::thread waiter([&] { result = q.WaitEvents(QxsEncoderEventQueue::kWaitForever); });
    q.PostEvent(new NumberEvent(1, &fired, &deleted));
    waiter.join();
    EXPECT_EQ(0, result.load());
    FireAll(q);

    std::thread waiter2([&] { result = q.WaitEvents(QxsEncoderEventQueue::kWaitForever); });
    q.Stop();
    waiter2.join();
    EXPECT_EQ(0, result.load());
}

TEST(EncoderEventQueueTest, RemovesOnlyTheEventsOfOneEndpoint)
{
    QxsEncoderEventQueue q;
    std::vector<int> fired;
    std::atomic<int> deleted{0};
    TestEndpoint a(0, false, nullptr), b(0, false, nullptr);
    q.PostEvent(new NumberEvent(1, &fired, &deleted, &a));
    q.PostEvent(new NumberEvent(2, &fired, &deleted, &b));
    q.PostEvent(new NumberEvent(3, &fired, &deleted, &a));
    q.PostEvent(new NumberEvent(4, &fired, &deleted));
    EXPECT_EQ(0, q.RemoveEndptInEvents(&a));
    EXPECT_EQ(2, deleted.load());
    EXPECT_EQ(-1, q.RemoveEndptInEvents(&a));
    FireAll(q);
    EXPECT_EQ((std::vector<int>{2, 4}), fired);
}

TEST(EncoderBaseTest, FirstSenderJoinsOnTheWorkThreadAndLaterOnesAlsoUpdateParameters)
{
    TestEncoder enc;
    enc.StartWorker();
    Records r;
    IQxsCodingSenderInterface* first = nullptr;
    ASSERT_EQ(0, Add(enc, r, first, 117));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1u, enc.EndptCount()) << "the first addition waits until the work thread listed it";
    IQxsCodingSenderInterface* second = nullptr;
    ASSERT_EQ(0, Add(enc, r, second));
    WAIT_UNTIL(enc.Log().size() >= 3);
    EXPECT_EQ((std::vector<std::string>{"added", "added", "params"}), enc.Log());
    EXPECT_EQ(117, enc.GetFecPayloadType()) << "a later sender without FEC keeps the type";

    // No endpoint uses FEC: the FEC payload type goes with a removal.
    ASSERT_EQ(0, enc.RemoveCodingSender(second));
    delete second;
    WAIT_UNTIL(enc.Log().size() >= 4);
    EXPECT_EQ("params", enc.Log().back());
    EXPECT_EQ(0, enc.GetFecPayloadType());
    ASSERT_EQ(0, enc.RemoveCodingSender(first));
    delete first;
    EXPECT_EQ(-1, enc.RemoveCodingSender(first)) << "not attached any more";
    enc.StopWorker();
    EXPECT_EQ(4u, enc.Log().size()) << "removing the last sender posts no parameter update";
}

TEST(EncoderBaseTest, SenderRemovedBeforeTheWorkThreadRanItsEventNeverJoins)
{
    TestEncoder enc; // no work thread: events stay queued
    Records r;
    IQxsCodingSenderInterface* out = nullptr;
    // Make it a later addition so that no wait for the work thread happens.
    QxsSenderEndpointBase* already = new TestEndpoint(0, false, &enc.m_Deleted);
    enc.AddEndptWithoutMutex(already);
    ASSERT_EQ(0, Add(enc, r, out));
    ASSERT_EQ(0, enc.RemoveCodingSender(out));
    delete out;
    FireAll(enc.Queue());
    // The add event went with the removal; the addition and the removal each
    // left a parameter update for the remaining endpoint.
    EXPECT_EQ((std::vector<std::string>{"params", "params"}), enc.Log());
    EXPECT_EQ(1u, enc.EndptCount());
}

TEST(EncoderBaseTest, RefusesBadRequestsAndCleansUpAFailedEndpoint)
{
    TestEncoder enc;
    Records r;
    IQxsCodingSenderInterface* out = reinterpret_cast<IQxsCodingSenderInterface*>(0x1);
    EXPECT_EQ(-1, enc.AddCodingSender(nullptr, r.stream, r.codec, out, r.encoders, QXS_VIDEO_ENCODER_LAYER_0, r.priv,
                                      r.payloads, r.restore, r.rtcp));
    EXPECT_EQ(nullptr, out);
    Records none;
    none.payloads.m_ulSetNums = 0;
    EXPECT_EQ(-1, Add(enc, none, out));
    enc.m_bCreateFails = true;
    EXPECT_EQ(-1, Add(enc, r, out));
    enc.m_bCreateFails = false;
    enc.m_iNextInit = -1;
    EXPECT_EQ(-1, Add(enc, r, out));
    EXPECT_EQ(1, enc.m_Deleted.load()) << "an endpoint whose Init failed is deleted";
    IQxsCodingSenderInterface* null_sender = nullptr;
    EXPECT_EQ(-1, enc.RemoveCodingSender(null_sender));
}

TEST(EncoderBaseTest, ClearingDeInitialisesAndDeletesEveryEndpoint)
{
    std::atomic<int> deleted{0};
    {
        TestEncoder enc;
        for (int i = 0; i < 3; ++i)
            enc.AddEndptWithoutMutex(new TestEndpoint(0, i == 1, &deleted));
        EXPECT_TRUE(enc.HasFecEndptsWithoutMutex());
        EXPECT_EQ(-1, enc.AddEndptWithoutMutex(nullptr));
        enc.ClearRecvEnpts();
        EXPECT_EQ(0u, enc.EndptCount());
        EXPECT_FALSE(enc.HasFecEndptsWithoutMutex());
    }
    EXPECT_EQ(3, deleted.load());
}

TEST(EncoderBaseTest, PostingOperationsReachTheirHandlers)
{
    TestEncoder enc;
    TestEndpoint ep(0, false, nullptr);
    EXPECT_EQ(0, enc.UpdateSendEndpt(&ep));
    EXPECT_EQ(0, enc.TriggerEncoderSwitch(QXS_VIDEO_ENCODER_LAYER_0, &ep));
    EXPECT_EQ(0, enc.UpdateBrotherAction(QxsBrotherActionInfo()));
    enc.Queue().PostEvent(new QxsUpdateFrameRateEvent(nullptr, &ep, 15, false));
    FireAll(enc.Queue());
    EXPECT_EQ((std::vector<std::string>{"switchrecv", "trigger", "brother"}), enc.Log());
    EXPECT_EQ(15u, ep.m_ulFrameRate) << "an endpoint frame-rate event reaches the endpoint";
    enc.Queue().Stop();
    EXPECT_EQ(-1, enc.UpdateSendEndpt(&ep));
}

TEST(EncodePtrProviderTest, HoldsLayerZeroOnlyAndNeverSwitches)
{
    QxsEncodePtrProvider p;
    CRefCountAutoPtr<IQxsEncodeInterface> none;
    p.AddEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_0, none);
    EXPECT_EQ(0u, p.Items());

    TestEncoder* raw = new TestEncoder();
    {
        CRefCountAutoPtr<IQxsEncodeInterface> enc(raw);
        p.AddEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_0, enc);
        p.AddEncAutoPtr(static_cast<QXS_VIDEO_ENCODER_LAYER_TYPE>(1), enc);
        EXPECT_EQ(1u, p.Items());
        EXPECT_EQ(2, raw->GetReferCount());
    }
    CRefCountAutoPtr<IQxsEncodeInterface> got;
    p.GetEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_0, got);
    EXPECT_EQ(raw, got.GetPtr());
    p.GetEncAutoPtr(static_cast<QXS_VIDEO_ENCODER_LAYER_TYPE>(1), got);
    EXPECT_EQ(nullptr, got.GetPtr());

    bool switched = true;
    QXS_VIDEO_ENCODER_LAYER_TYPE target = QXS_VIDEO_ENCODER_LAYER_0;
    for (bool down : {true, false})
    {
        SCOPED_TRACE(down);
        p.SwitchEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_0, down, got, switched, target);
        EXPECT_FALSE(switched);
        EXPECT_EQ(nullptr, got.GetPtr());
    }
    p.Reset();
    EXPECT_EQ(0u, p.Items()) << "the last reference went with the reset";
}
