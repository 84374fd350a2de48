#include "QxsVideoLoopBack.h"

#include <new>
#include <vector>

#include "com_message_block.h"
#include "com_thread_manager.h"
#include "com_user_thread.h"
#include "os_clock.h"

int IQxsVideoDeviceFun::CreateVideoDeviceLoopBack(const QxsVideoLoopBackParam& param, IQxsVideoDeviceLoopBack*& out)
{
    if (param.m_uiPattern == 0)
    {
        auto* raw = new (std::nothrow) QxsVideoRawLoopBack(param);
        if (raw == nullptr)
        {
            COM_TRACE(MTRACE_LEVEL_ERROR, "IQxsVideoDeviceFun::CreateVideoDeviceLoopBack, null pointer");
            return 10001;
        }
        out = raw;
        return 0;
    }
    if (param.m_uiPattern == 1)
    {
        auto* encdec = new (std::nothrow) QxsVideoEncDecLoopBack(param);
        if (encdec == nullptr)
        {
            COM_TRACE(MTRACE_LEVEL_ERROR, "IQxsVideoDeviceFun::CreateVideoDeviceLoopBack, encdecptr=0");
            return 10001;
        }
        out = encdec;
        return 0;
    }
    COM_TRACE(MTRACE_LEVEL_ERROR, "IQxsVideoDeviceFun::CreateVideoDeviceLoopBack, pattern=" << param.m_uiPattern);
    return 10001;
}

int IQxsVideoDeviceFun::DestroyVideoDeviceLoopBack(IQxsVideoDeviceLoopBack*& obj)
{
    if (obj == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "IQxsVideoDeviceFun::DestroyVideoDeviceLoopBack, ptr=null");
        return 10005;
    }
    delete obj;
    obj = nullptr;
    return 0;
}

// ---- Encode-decode loop-back -----------------------------------------------------

QxsVideoEncDecLoopBack::~QxsVideoEncDecLoopBack()
{
    // An owner that skips Stop must not leave the thread running on a freed
    // object, nor the codecs behind.
    Stop();
}

int QxsVideoEncDecLoopBack::Start()
{
    if (m_bStarted)
        return 0;
    if (m_pEncoder != nullptr)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:CreateEncoderInstance, existed");
    else if (IQxsUnifiedEncoderFactory::Create(m_pEncoder, QXS_VIDEO_CODEC_H264) != 0 || m_pEncoder == nullptr)
    {
        m_pEncoder = nullptr;
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:CreateEncoderInstance, create failed");
    }
    if (m_pEncoder == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LBACK]:Start, create encoder failed");
        return 10000;
    }
    if (m_pDecoder != nullptr)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:CreateDecoderInstance, existed");
    else if (IQxsDecoderFactory::Create(m_pDecoder, QXS_VIDEO_CODEC_H264) != 0 || m_pDecoder == nullptr)
    {
        m_pDecoder = nullptr;
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:CreateDecoderInstance, create failed");
    }
    if (m_pDecoder == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LBACK]:Start, create decode failed");
        return 10000;
    }
    QxsEncodingParam enc;
    enc.m_enCodecType = QXS_VIDEO_CODEC_H264;
    enc.m_enStreamPattern = m_stParam.m_uiSourceType != 0 ? VSP_CONTENT_VIDEO : VSP_CAMERA_VIDEO;
    enc.m_uiBitRate = 2097152;
    enc.m_uiFrameRate = 30;
    enc.m_stVideoSize = m_stParam.m_stVideoSize;
    enc.m_uiGopLen = 60;
    QxsDecoderParam dec;
    dec.m_enCodecType = QXS_VIDEO_CODEC_H264;
    dec.m_iSession = enc.m_enStreamPattern;
    QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                 "[LBACK]:Start, sourtype=" << enc.m_enStreamPattern << ", size=" << enc.m_stVideoSize.Packed());
    int r = m_pEncoder->Init(enc);
    if (r != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LBACK]:Start, encode init failed");
        return r;
    }
    r = m_pDecoder->Init(dec);
    if (r != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LBACK]:Start, decode init failed");
        return r;
    }
    ComThreadManger* manager = ComThreadManger::GetInstance();
    COM_ASSERTE_RETURN(manager != nullptr, 10008);
    if (manager->CreateUserThread(LoopBackFun, this, m_pThread) != 0 || m_pThread == nullptr)
    {
        m_pThread = nullptr;
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LBACK]:Start, create thread failed");
        return 10008;
    }
    m_bStarted = true;
    return 0;
}

int QxsVideoEncDecLoopBack::Stop()
{
    if (m_pThread != nullptr)
    {
        ComThreadManger* manager = ComThreadManger::GetInstance();
        COM_ASSERTE_RETURN(manager != nullptr, 10008);
        manager->DestroyThread(m_pThread);
        m_pThread = nullptr;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[LBACK]:Stop");
    if (m_pEncoder != nullptr)
    {
        if (m_pEncoder->DeInit() != 0)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:DestroyEncoderInstance, deinit failed");
        IQxsUnifiedEncoderFactory::Destroy(m_pEncoder);
        m_pEncoder = nullptr;
    }
    if (m_pDecoder != nullptr)
    {
        m_pDecoder->DeInit();
        IQxsDecoderFactory::Destroy(m_pDecoder);
        m_pDecoder = nullptr;
    }
    m_bStarted = false;
    return 0;
}

int QxsVideoEncDecLoopBack::Encoding(const webrtc::I420VideoFrame& frame)
{
    return m_bStarted && m_pEncoder != nullptr ? m_pEncoder->Encoding(frame) : -1;
}

bool QxsVideoEncDecLoopBack::LoopBackFun(void* arg)
{
    if (arg == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LBACK]:QxsVideoEncDecLoopBack::LoopBackFun, ptr=0");
        return false;
    }
    return static_cast<QxsVideoEncDecLoopBack*>(arg)->DoWork();
}

bool QxsVideoEncDecLoopBack::DoWork()
{
    QXS_TRACE_ID(MTRACE_LEVEL_DEBUG, "[LBACK]:DoWork");
    if (m_pEncoder == nullptr || m_pDecoder == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LBACK]:DoWork, encptr=null");
        return false;
    }
    QxsEncodingBuffer frame;
    if (m_pEncoder->GetEncodedDataBuffer(frame) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_DEBUG, "[LBACK]:DoWork, get data failed");
        m_pThread->WaitMills(30);
        return true;
    }
    std::vector<unsigned char> copy(frame._virtual_buffer, frame._virtual_buffer + frame.m_ulDataLen);
    m_pEncoder->ReturnEncodedDataBuffer(frame);
    const auto now = static_cast<unsigned long>(webrtc::TickTime::MillisecondTimestamp());
    if (m_pDecoder->DoDecode(copy.data(), static_cast<unsigned long>(copy.size()), now) == 0)
        ++m_ulDecoded;
    if (m_pThread->WaitMills(30) != 0)
        return true;
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[LBACK]:DoWork, thread stopped");
    return false;
}

// ---- Playback ------------------------------------------------------------------------

IQxsVideoPlayBack* IQxsVideoPlayBack::Create()
{
    auto* obj = new (std::nothrow) QxsVideoPlayBackImpl();
    if (obj == nullptr)
        COM_TRACE(MTRACE_LEVEL_ERROR, "[PBK]:Create, ptr=null");
    return obj;
}

void IQxsVideoPlayBack::Detroy(IQxsVideoPlayBack*& obj)
{
    if (obj == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[PBK]:Detroy, instptr=null");
        return;
    }
    delete obj;
    obj = nullptr;
}

int QxsVideoPlayBackImpl::StartPlayBack()
{
    if (m_pDecoder != nullptr)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[PBK]:CreateDecoderInstance, existed");
    else if (IQxsDecoderFactory::Create(m_pDecoder, QXS_VIDEO_CODEC_H264) != 0 || m_pDecoder == nullptr)
    {
        m_pDecoder = nullptr;
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[PBK]:CreateDecoderInstance, create failed");
    }
    if (m_pDecoder == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[PBK]:StartPlayBack, decptr=null");
        return -1;
    }
    const int r = m_pDecoder->Init(QxsDecoderParam());
    if (r != 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[PBK]:StartPlayBack, init decode failed");
    return r;
}

void QxsVideoPlayBackImpl::StopPlayBack()
{
    if (m_pDecoder == nullptr)
        return;
    m_pDecoder->DeInit();
    IQxsDecoderFactory::Destroy(m_pDecoder);
    m_pDecoder = nullptr;
}

int QxsVideoPlayBackImpl::SetDisplayLayout(QXS_VIDEO_INPUT_CHANNEL_TYPE, const QxsVideoDisplayInfo& info)
{
    if (info.m_bPreview)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[PBK]:SetDisplayLayout, should not localpreview");
    else if (m_pDecoder == nullptr)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[PBK]:SetDisplayLayout, decptr=null");
    return -1;
}

int QxsVideoPlayBackImpl::DeliveryData(const ComMessageBlock& frame, unsigned long timestamp)
{
    if (m_pDecoder == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[PBK]:DeliveryData, decptr=null");
        return -1;
    }
    const int r = m_pDecoder->DoDecode(frame.GetReadPtr(), frame.GetReadableLength(), timestamp);
    if (r != 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[PBK]:DeliveryData, decode failed");
    return r;
}
