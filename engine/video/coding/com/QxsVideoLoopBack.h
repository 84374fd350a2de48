// The loop-back test objects behind IQxsVideoDeviceFun and the playback.
#pragma once

#include "IQxsDecoder.h"
#include "IQxsEncoder.h"
#include "IQxsVideoLoopBack.h"
#include <atomic>

#include "QxsCodingTrace.h"

class ComUserThread;

class QxsVideoLoopBackBase : public IQxsVideoDeviceLoopBack
{
public:
    explicit QxsVideoLoopBackBase(const QxsVideoLoopBackParam& param) : m_stParam(param) {}
    int Start() override { return 0; }
    int Stop() override { return 0; }

protected:
    QxsVideoLoopBackParam m_stParam;
    QxsTraceId m_TraceId;
};

class QxsVideoRawLoopBack : public QxsVideoLoopBackBase
{
public:
    using QxsVideoLoopBackBase::QxsVideoLoopBackBase;
};

// Encodes what it is given and decodes it again on a thread of its own.
class QxsVideoEncDecLoopBack : public QxsVideoLoopBackBase
{
public:
    using QxsVideoLoopBackBase::QxsVideoLoopBackBase;
    ~QxsVideoEncDecLoopBack() override;
    int Start() override;
    int Stop() override;
    // Where frames enter the test's encoder (the caller's frame source).
    int Encoding(const webrtc::I420VideoFrame& frame);
    unsigned long long DecodedFrames() const { return m_ulDecoded; }

private:
    static bool LoopBackFun(void* arg);
    bool DoWork();

    ComUserThread* m_pThread = nullptr;
    bool m_bStarted = false;
    IQxsEncoder* m_pEncoder = nullptr;
    IQxsDecoder* m_pDecoder = nullptr;
    std::atomic<unsigned long long> m_ulDecoded{0}; // frames the decoder took without error
};

class QxsVideoPlayBackImpl : public IQxsVideoPlayBack
{
public:
    ~QxsVideoPlayBackImpl() override { StopPlayBack(); }
    int StartPlayBack() override;
    void StopPlayBack() override;
    int SetDisplayLayout(QXS_VIDEO_INPUT_CHANNEL_TYPE channel, const QxsVideoDisplayInfo& info) override;
    int DeliveryData(const ComMessageBlock& frame, unsigned long timestamp) override;

private:
    IQxsDecoder* m_pDecoder = nullptr;
    QxsTraceId m_TraceId;
};
