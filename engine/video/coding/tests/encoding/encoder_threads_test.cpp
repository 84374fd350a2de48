// An encoder driven as in a call: the provider's thread encodes, the work
// thread drains the output and changes rate, frame rate, size and asks for
// key frames, and an engine thread posts key-frame requests through the event
// queue that the work thread runs, all at once. Run under ThreadSanitizer as
// well.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <thread>
#include <vector>

#include "QxsEncoderEvent.h"
#include "QxsSoftEncoder.h"
#include "QxsSoftH263Encoder.h"
#include "encoder_test_support.h"

namespace
{
// A control request from the engine's thread, run on the work thread.
class KeyFrameEvent : public IQxsEncoderEvent
{
public:
    KeyFrameEvent(IQxsEncoder& enc, std::atomic<int>& ran) : IQxsEncoderEvent(99, nullptr, nullptr), m_Enc(enc), m_Ran(ran)
    {
    }
    void OnEventFire() override
    {
        m_Enc.RequestKeyFrame();
        ++m_Ran;
    }

private:
    IQxsEncoder& m_Enc;
    std::atomic<int>& m_Ran;
};

std::atomic<int64_t> g_clock{5000};
int64_t ThreadClock()
{
    return g_clock.load();
}

template <class Encoder>
void RunTogether(Encoder& enc, QXS_VIDEO_CODEC_TYPE codec, int w, int h, QXS_VIDEO_SIZE_TYPE other_size)
{
    enc.SetClock(&ThreadClock);
    QxsEncodingParam p;
    p.m_enCodecType = codec;
    p.m_stVideoSize = QXS_VIDEO_SIZE_TYPE(static_cast<unsigned long long>(w), static_cast<unsigned long long>(h));
    p.m_uiFrameRate = 30;
    p.m_uiBitRate = 800000;
    ASSERT_EQ(0, enc.Init(p));

    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::atomic<int> delivered{0};
    std::atomic<int> events_ran{0};
    QxsEncoderEventQueue queue;
    std::thread engine([&] {
        for (int i = 0; i < 20; ++i)
            queue.PostEvent(new KeyFrameEvent(enc, events_ran));
    });
    const std::vector<webrtc::I420VideoFrame> frames = {enctest::SyntheticFrame(w, h, 0),
                                                        enctest::SyntheticFrame(w, h, 1)};
    std::thread provider([&] {
        for (int i = 0; i < 60; ++i)
        {
            g_clock += 33;
            enc.Encoding(frames[static_cast<size_t>(i % 2)]);
            ++delivered;
        }
        done = true;
    });
    // One control step per delivered frame, so that frames and changes
    // interleave instead of the changes running away from the frames.
    std::thread worker([&] {
        int step = 0;
        while (!done.load() || enc.QueuedFrames() > 0)
        {
            std::list<IQxsEncoderEvent*> events;
            queue.GetEvents(events);
            for (IQxsEncoderEvent* e : events)
            {
                e->OnEventFire();
                e->OnDestroyItself();
            }
            QxsEncodingBuffer bufs[4];
            unsigned long count = 0;
            if (enc.QueuedFrames() > 0 && enc.GetEncodedDataBuffer(bufs, 4, 0, count) == 0)
            {
                for (unsigned long i = 0; i < count; ++i)
                    enc.ReturnEncodedDataBuffer(bufs[i]);
                taken += static_cast<int>(count);
            }
            if (step >= delivered.load())
            {
                std::this_thread::yield();
                continue;
            }
            switch (step++ % 5)
            {
            case 0:
                enc.UpdateBitRate(600000 + static_cast<unsigned>(step % 3) * 100000);
                break;
            case 1:
                enc.RequestKeyFrame();
                break;
            case 2:
                enc.UpdateFrameRate(step % 2 == 0 ? 30 : 15);
                break;
            case 3:
                if (step % 10 == 4)
                {
                    enc.UpdateResolution(step % 20 == 4 ? other_size : p.m_stVideoSize);
                }
                break;
            default:
                std::this_thread::yield();
            }
        }
    });
    provider.join();
    engine.join();
    worker.join();
    // What the engine posted after the work thread's last pass still runs.
    std::list<IQxsEncoderEvent*> rest;
    queue.GetEvents(rest);
    for (IQxsEncoderEvent* e : rest)
    {
        e->OnEventFire();
        e->OnDestroyItself();
    }
    EXPECT_EQ(20, events_ran.load());
    EXPECT_GT(taken.load(), 0);
    enc.DeInit();
    EXPECT_EQ(0u, enc.QueuedFrames());
}
} // namespace

TEST(EncoderThreadsTest, H264EncodesWhileTheWorkThreadDrainsAndReconfigures)
{
    QxsSoftEncoder enc;
    RunTogether(enc, QXS_VIDEO_CODEC_H264, 320, 240, QXS_VIDEO_SIZE_TYPE(160, 120));
}

TEST(EncoderThreadsTest, H263EncodesWhileTheWorkThreadDrainsAndReconfigures)
{
    QxsSoftH263Encoder enc;
    RunTogether(enc, QXS_VIDEO_CODEC_H263, 352, 288, QXS_VIDEO_SIZE_TYPE(176, 144));
}
