// Bases of the encoders: the current parameters (QxsUnifiedEncoderBase) and,
// for the software encoders, the queue of encoded frames between the thread
// that encodes and the thread that consumes, and the image-processing module
// that scales and thins frames before they reach the codec.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "IQxsEncoder.h"
#include "QxsCodingTrace.h"
#include "com_condition.h"
#include "com_lock.h"

namespace webrtc
{
class VideoProcessingModule;
}

class QxsSoftEncoderBase : public QxsUnifiedEncoderBase
{
public:
    // The clock that stamps frames (ms); tests give a fake one.
    using ClockFn = int64_t (*)();

    QxsSoftEncoderBase();
    ~QxsSoftEncoderBase() override;

    int GetEncodedDataBuffer(QxsEncodingBuffer* array, unsigned long max, unsigned long wait,
                             unsigned long& count) override;
    int GetEncodedDataBuffer(QxsEncodingBuffer& buffer) override;
    int ReturnEncodedDataBuffer(const QxsEncodingBuffer& buffer) override;
    bool IsEncodeStarted() const override { return m_bStarted; }

    // True: do not encode this frame. `out` is the frame to encode otherwise.
    virtual bool ProcessVideo(const webrtc::I420VideoFrame& in, const webrtc::I420VideoFrame*& out);
    virtual int ReturnByAllDataBuffers();

    void SetClock(ClockFn clock);
    int64_t NowMs() const;

    // Frames waiting for the consumer.
    size_t QueuedFrames();

    static int AllocatedEncodedBuffer(QxsEncodingBuffer& buffer, int needed);

protected:
    int InitBase();
    int DeInitBase();
    void DeliveryEncoded(QxsEncodingBuffer& buffer);
    int RetrieveBuffer(QxsEncodingBuffer* array, unsigned long max, unsigned long& count);
    // Waits for the queue as the consumer does: from the frame rate.
    unsigned long RetrieveWaitMs() const;

    webrtc::VideoProcessingModule* _processing = nullptr;
    // Written by the owner's thread, read by the provider's.
    std::atomic<bool> m_bStarted{false};
    QxsTraceId m_TraceId;

private:
    void CreateImageProcessModule();
    void DeinitEncodeBuffer();
    void DestroyImageProcessModule();
    void ReleaseAllDataBuffers();

    std::deque<QxsEncodingBuffer> m_Queue;
    CMyMutex m_QueueLock;
    ComConditionVariable m_QueueSignal;
    ClockFn m_Clock = nullptr;
};
