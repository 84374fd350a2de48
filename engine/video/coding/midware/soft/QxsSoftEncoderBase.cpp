#include "QxsSoftEncoderBase.h"

#include <algorithm>
#include <new>

#include "com_time_value.h"
#include "os_clock.h"
#include "webrtc/i420_video_frame.h"
#include "webrtc/video_processing.h"

int IQxsEncoder::Encoding(const webrtc::I420VideoFrame& /*frame*/)
{
    return -1;
}

int QxsUnifiedEncoderBase::UpdatePairAction(const QxsBrotherActionInfo& /*action*/)
{
    return -1;
}

QxsSoftEncoderBase::QxsSoftEncoderBase() : m_QueueSignal(m_QueueLock) {}

// Frames nobody took are freed here as well, so an owner that skips DeInit
// leaks nothing.
QxsSoftEncoderBase::~QxsSoftEncoderBase()
{
    ReleaseAllDataBuffers();
    DestroyImageProcessModule();
}

void QxsSoftEncoderBase::SetClock(ClockFn clock)
{
    m_Clock = clock;
    if (_processing != nullptr)
    {
        _processing->SetClock(clock);
    }
}

int64_t QxsSoftEncoderBase::NowMs() const
{
    return m_Clock != nullptr ? m_Clock() : webrtc::TickTime::MillisecondTimestamp();
}

int QxsSoftEncoderBase::InitBase()
{
    CreateImageProcessModule();
    return 0;
}

int QxsSoftEncoderBase::DeInitBase()
{
    DeinitEncodeBuffer();
    DestroyImageProcessModule();
    return 0;
}

// Wakes a consumer waiting for output once, then frees what is queued.
void QxsSoftEncoderBase::DeinitEncodeBuffer()
{
    {
        PattAutoLock<CMyMutex> lock(m_QueueLock);
        m_QueueSignal.Signal();
    }
    ReturnByAllDataBuffers();
}

void QxsSoftEncoderBase::CreateImageProcessModule()
{
    if (_processing != nullptr)
    {
        return;
    }
    _processing = webrtc::VideoProcessingModule::Create(0);
    if (_processing == nullptr)
    {
        COM_ASSERTE(_processing != NULL);
        return;
    }
    _processing->SetClock(m_Clock);
    _processing->EnableTemporalDecimation(true);
    _processing->EnableContentAnalysis(false);
    _processing->SetInputFrameResampleMode(1);
    _processing->SetFrameRateBounds(1, 180);
}

void QxsSoftEncoderBase::DestroyImageProcessModule()
{
    if (_processing != nullptr)
    {
        webrtc::VideoProcessingModule::Destroy(_processing);
        _processing = nullptr;
    }
}

bool QxsSoftEncoderBase::ProcessVideo(const webrtc::I420VideoFrame& in, const webrtc::I420VideoFrame*& out)
{
    out = &in;
    if (_processing == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:ProcessVideo, prcess=null");
        return false;
    }
    webrtc::I420VideoFrame* processed = nullptr;
    const int rc = _processing->PreprocessFrame(in, &processed);
    if (rc == webrtc::VideoProcessingModule::VPM_FRAME_DROPPED)
    {
        return true;
    }
    if (rc != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:ProcessVideo, prcess failed");
        return true;
    }
    if (processed != nullptr)
    {
        out = processed;
    }
    return false;
}

int QxsSoftEncoderBase::AllocatedEncodedBuffer(QxsEncodingBuffer& buffer, int needed)
{
    if (static_cast<long long>(buffer.m_ulDataLen) >= needed)
    {
        return 0;
    }
    const unsigned long long capacity =
        std::max<unsigned long long>(buffer.m_ulDataLen * 2, static_cast<unsigned long long>(needed));
    delete[] buffer._virtual_buffer;
    buffer._virtual_buffer = nullptr;
    buffer.m_ulDataLen = 0;
    buffer._virtual_buffer = new (std::nothrow) unsigned char[capacity];
    if (buffer._virtual_buffer == nullptr)
    {
        COM_ASSERTE(buffer._virtual_buffer != NULL);
        return -1;
    }
    buffer.m_ulDataLen = capacity;
    buffer.m_ulBufferSize = capacity;
    return 0;
}

void QxsSoftEncoderBase::DeliveryEncoded(QxsEncodingBuffer& buffer)
{
    PattAutoLock<CMyMutex> lock(m_QueueLock);
    const bool was_empty = m_Queue.empty();
    m_Queue.push_back(buffer);
    if (was_empty)
    {
        m_QueueSignal.Signal();
    }
}

unsigned long QxsSoftEncoderBase::RetrieveWaitMs() const
{
    const unsigned int fps = GetCurrentFrameRate();
    if (fps == 0)
    {
        return 60;
    }
    return std::min<unsigned long>(1000 / fps + 25, 500);
}

int QxsSoftEncoderBase::RetrieveBuffer(QxsEncodingBuffer* array, unsigned long max, unsigned long& count)
{
    const unsigned long wait = RetrieveWaitMs();
    count = 0;
    PattAutoLock<CMyMutex> lock(m_QueueLock);
    if (m_Queue.empty() && wait != 0)
    {
        // One wait on the signal; a wake-up without a frame is the idle result.
        ComTimeValueType tv(0, static_cast<long long>(wait) * 1000);
        m_QueueSignal.Wait(&tv);
    }
    if (m_Queue.empty() || array == nullptr || max == 0)
    {
        return -1;
    }
    while (count < max && !m_Queue.empty())
    {
        array[count++] = m_Queue.front();
        m_Queue.pop_front();
    }
    if (count > 1)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING,
                     "[SENC]RetrieveBuffer, cnts=" << count << ", remainsz=" << static_cast<unsigned long>(m_Queue.size()));
    }
    return 0;
}

int QxsSoftEncoderBase::GetEncodedDataBuffer(QxsEncodingBuffer* array, unsigned long max, unsigned long /*wait*/,
                                             unsigned long& count)
{
    return RetrieveBuffer(array, max, count);
}

int QxsSoftEncoderBase::GetEncodedDataBuffer(QxsEncodingBuffer& buffer)
{
    unsigned long count = 0;
    return RetrieveBuffer(&buffer, 1, count);
}

int QxsSoftEncoderBase::ReturnEncodedDataBuffer(const QxsEncodingBuffer& buffer)
{
    delete[] buffer._virtual_buffer;
    return 0;
}

int QxsSoftEncoderBase::ReturnByAllDataBuffers()
{
    ReleaseAllDataBuffers();
    return 0;
}

void QxsSoftEncoderBase::ReleaseAllDataBuffers()
{
    PattAutoLock<CMyMutex> lock(m_QueueLock);
    for (QxsEncodingBuffer& b : m_Queue)
    {
        delete[] b._virtual_buffer;
    }
    m_Queue.clear();
}

size_t QxsSoftEncoderBase::QueuedFrames()
{
    PattAutoLock<CMyMutex> lock(m_QueueLock);
    return m_Queue.size();
}
