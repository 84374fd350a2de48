// The delivery core: sink order by priority, the newest-frame mailbox and
// the best format over the sinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "QxsVideoCaptureBase.h"
#include "log_syslog.h"
#include "wait_until.h"

namespace
{
std::mutex g_order_lock;
std::vector<int> g_order;

struct Sink : IVideoFrameDeliverySink
{
    int last_luma = -1;
    Sink(int tag, int priority, unsigned long w = 0, unsigned long h = 0, unsigned long f = 0, int rv = 0)
        : tag(tag), priority(priority), w(w), h(h), f(f), rv(rv)
    {
    }
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override
    {
        std::lock_guard<std::mutex> lock(g_order_lock);
        g_order.push_back(tag);
        times.push_back(frame.render_time_ms());
        last_luma = frame.buffer(webrtc::kYPlane)[0];
        return 0;
    }
    int GetDesiredVideoFormat(unsigned long& width, unsigned long& height, unsigned long& rate) override
    {
        width = w;
        height = h;
        rate = f;
        return rv;
    }
    int GetDeliveryPriority() override { return priority; }
    int tag, priority;
    unsigned long w, h, f;
    int rv;
    std::vector<int64_t> times;
};

// A sink that takes the frame's buffers, as a dummy render does.
struct TakingSink : Sink
{
    using Sink::Sink;
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override
    {
        Sink::OnDeliveryFrame(frame);
        const_cast<webrtc::I420VideoFrame&>(frame).SwapFrame(&kept);
        return 0;
    }
    webrtc::I420VideoFrame kept;
};

webrtc::I420VideoFrame Frame(int64_t time)
{
    webrtc::I420VideoFrame f;
    f.CreateEmptyFrame(16, 16, 16, 8, 8);
    f.set_render_time_ms(time);
    return f;
}

struct Base : QxsVideoCaptureBase
{
    void SetStarted() { m_bStarted = true; }
    void SetFlags(int flags) { m_ImageProcessFlags = flags; }
    unsigned long SilentWaits() const { return m_SilentWaits.load(); }
};

std::mutex g_trace_lock;
std::vector<std::string> g_trace;
void CaptureTrace(int, const char* text, int length)
{
    std::lock_guard<std::mutex> lock(g_trace_lock);
    g_trace.emplace_back(text, static_cast<size_t>(length));
}
size_t TraceLinesWith(const std::string& needle)
{
    std::lock_guard<std::mutex> lock(g_trace_lock);
    size_t n = 0;
    for (const std::string& line : g_trace)
        n += line.find(needle) != std::string::npos ? 1 : 0;
    return n;
}
} // namespace

TEST(CaptureBaseTest, SinksAreServedByPriorityTheLaterOfEqualsFirst)
{
    Base base;
    Sink a(1, 5), b(2, 0), c(3, 5), d(4, 3);
    for (Sink* s : {&a, &b, &c, &d})
        ASSERT_TRUE(base.AddSink(s));
    for (Sink* s : {&a, &b, &c, &d})
        EXPECT_FALSE(base.AddSink(s)) << s->tag;
    g_order.clear();
    webrtc::I420VideoFrame f = Frame(1);
    base.DeliveryFrame(f);
    EXPECT_EQ((std::vector<int>{2, 4, 3, 1}), g_order);
    EXPECT_TRUE(base.RemoveSink(&d));
    EXPECT_FALSE(base.RemoveSink(&d));
    EXPECT_TRUE(base.ClearAllSinks());
    EXPECT_FALSE(base.ClearAllSinks());
}

TEST(CaptureBaseTest, ASinkThatTakesTheFrameLeavesNothingToLaterSinks)
{
    Base base;
    TakingSink taker(1, 0);
    Sink later(2, 5);
    base.AddSink(&taker);
    base.AddSink(&later);
    g_order.clear();
    webrtc::I420VideoFrame f = Frame(7);
    base.DeliveryFrame(f);
    EXPECT_EQ((std::vector<int>{1}), g_order);
    EXPECT_TRUE(taker.kept.HasPicture());
}

TEST(CaptureBaseTest, MailboxKeepsOnlyTheNewestFrame)
{
    Base base;
    Sink s(1, 5);
    base.AddSink(&s);
    webrtc::I420VideoFrame first = Frame(100), second = Frame(200);
    base.OnIncomingCapturedFrame(0, first);
    base.OnIncomingCapturedFrame(0, second);
    // The producer's objects leave with the slot's earlier buffers.
    EXPECT_FALSE(first.HasPicture());
    EXPECT_TRUE(second.HasPicture());
    ASSERT_EQ(0, base.StartProcessThread());
    ASSERT_TRUE(WAIT_UNTIL([&] {
        std::lock_guard<std::mutex> lock(g_order_lock);
        return !s.times.empty();
    }()));
    base.DeInit();
    std::lock_guard<std::mutex> lock(g_order_lock);
    EXPECT_EQ((std::vector<int64_t>{200}), s.times);
}

TEST(CaptureBaseTest, BestFormatIsTheLargestOfEachValueOverSinksThatAnswer)
{
    Base base;
    Sink hd(1, 5, 1280, 720, 30), none(2, 5, 0, 0, 0), wide(3, 0, 1920, 480, 15), refusing(4, 5, 4000, 4000, 60, -1);
    for (Sink* s : {&hd, &none, &wide, &refusing})
        base.AddSink(s);
    unsigned long w = 9, h = 9, f = 9;
    base.GetBestFormat(w, h, f);
    EXPECT_EQ(1920u, w);
    EXPECT_EQ(720u, h);
    EXPECT_EQ(30u, f);
}

TEST(CaptureBaseTest, AnIdleCaptureReportsItsSilenceOnce)
{
    {
        std::lock_guard<std::mutex> lock(g_trace_lock);
        g_trace.clear(); // what an earlier run of this test traced
    }
    log_syslog_set_hook(&CaptureTrace);
    Base base;
    Sink s(1, 5);
    base.AddSink(&s);
    base.SetStarted();
    ASSERT_EQ(0, base.StartProcessThread());
    ASSERT_TRUE(WAIT_UNTIL(TraceLinesWith("CapturedProcess, wait=") == 1));
    // Then the thread sleeps until a frame: no more waits to count.
    EXPECT_EQ(1u, base.SilentWaits());
    // A frame ends the silence; the next one is reported once again.
    webrtc::I420VideoFrame f = Frame(5);
    base.OnIncomingCapturedFrame(0, f);
    ASSERT_TRUE(WAIT_UNTIL([&] {
        std::lock_guard<std::mutex> lock(g_order_lock);
        return !s.times.empty();
    }()));
    ASSERT_TRUE(WAIT_UNTIL(TraceLinesWith("CapturedProcess, wait=") == 2));
    // The stop wakes the sleeping thread.
    base.DeInit();
    log_syslog_set_hook(nullptr);
}

TEST(CaptureBaseTest, FramesAreProcessedInPlaceByTheCapturesFlags)
{
    Base base;
    Sink s(1, 5);
    base.AddSink(&s);
    struct Case
    {
        const char* what;
        int flags;
        int expect;
    };
    // 100 then 104: denoising smooths the small change to 102; deflickering
    // (run first) pulls the second frame back to the recent mean.
    const Case cases[] = {
        {"denoise", IMAGE_PROCESS_DENOISE | IMAGE_PROCESS_BRIGHTNESS_DETECT, 102},
        {"deflicker", IMAGE_PROCESS_DEFLICKER, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Base fresh;
        fresh.AddSink(&s);
        fresh.SetFlags(c.flags);
        for (uint8_t luma : {100, 104})
        {
            webrtc::I420VideoFrame f = Frame(1);
            std::fill_n(f.buffer(webrtc::kYPlane), f.allocated_size(webrtc::kYPlane), luma);
            fresh.DeliveryFrame(f);
        }
        EXPECT_EQ(c.expect, s.last_luma);
    }
    base.SetFlags(0);
    webrtc::I420VideoFrame f = Frame(1);
    std::fill_n(f.buffer(webrtc::kYPlane), f.allocated_size(webrtc::kYPlane), 104);
    base.DeliveryFrame(f);
    EXPECT_EQ(104, s.last_luma);
}
