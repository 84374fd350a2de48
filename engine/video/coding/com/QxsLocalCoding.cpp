#include "QxsLocalCoding.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "QxsHelpFun.h"
#include "QxsThresholdRateGetter.h"
#include "com_message_block.h"
#include "com_thread_manager.h"
#include "com_user_thread.h"

IQxsLocalCodingInterface* IQxsLocalCodingInterface::CreateInstance(QXS_LOCAL_CODING_FUN_TYPE kind)
{
    IQxsLocalCodingInterface* obj = nullptr;
    if (kind == QXS_LOCAL_CODING_RECORDING)
        obj = new (std::nothrow) QxsLocalRecording();
    else if (kind == QXS_LOCAL_CODING_STILL_IMAGE)
        obj = new (std::nothrow) QxsLocalCodingBase();
    else
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LCF]:CreateInstance, funtype=" << kind);
        return nullptr;
    }
    if (obj == nullptr)
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LCF]:CreateInstance, ptr=null");
    return obj;
}

void IQxsLocalCodingInterface::DestroyInstance(IQxsLocalCodingInterface*& obj)
{
    if (obj == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LCF]:DestroyInstance, instptr=null");
        return;
    }
    obj->DeInit();
    delete obj;
    obj = nullptr;
}

// ---- QxsLocalCodingBase ---------------------------------------------------------

QxsLocalCodingBase::~QxsLocalCodingBase()
{
    DestroyEncoderInstance();
}

void QxsLocalCodingBase::AssignEncodeParams(const QxsVideoRecordInfo& info)
{
    m_stParam.m_enCodecType = info.m_enCodecType;
    m_stParam.m_enStreamPattern = VSP_CAMERA_VIDEO;
    m_stParam.m_uiBitRate = static_cast<unsigned int>(
        info.m_ulBitRate != 0 ? info.m_ulBitRate
                              : QxsThresholdRateGetter::GetDefaultBandWidthBySize(info.m_stVideoSize, FR_30));
    m_stParam.m_stVideoSize = info.m_stVideoSize;
    m_stParam.m_uiFrameRate = static_cast<unsigned int>(info.m_ulFrameRate);
    m_stParam.m_uiGopLen = 90;
}

int QxsLocalCodingBase::InitPrivate(const QxsVideoRecordInfo& recordInfo)
{
    AssignEncodeParams(recordInfo);
    if (m_pEncoder != nullptr)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:CreateEncoderInstance, existed");
    else if (IQxsUnifiedEncoderFactory::Create(m_pEncoder, recordInfo.m_enCodecType) != 0 || m_pEncoder == nullptr)
    {
        m_pEncoder = nullptr;
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:CreateEncoderInstance, create failed");
    }
    if (m_pEncoder == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:InitPrivate, create encoder failed");
        return -1;
    }
    if (m_enKind == QXS_LOCAL_CODING_STILL_IMAGE)
        COM_ASSERTE_RETURN(recordInfo.m_enCodecType == CODEC_MJPEG, -1);
    return 0;
}

int QxsLocalCodingBase::Init(IQxsLocalCodingDelivery*, const QxsVideoRecordInfo& info)
{
    int r = InitPrivate(info);
    if (r != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:Init, failed");
        return r;
    }
    r = m_pEncoder->Init(m_stParam);
    if (r != 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:Init, encoder init failed");
    return r;
}

void QxsLocalCodingBase::DeInit()
{
    DestroyEncoderInstance();
}

void QxsLocalCodingBase::DestroyEncoderInstance()
{
    if (m_pEncoder == nullptr)
        return;
    if (m_pEncoder->DeInit() != 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:DestroyEncoderInstance, deinit failed");
    IQxsUnifiedEncoderFactory::Destroy(m_pEncoder);
    m_pEncoder = nullptr;
}

int QxsLocalCodingBase::Encoding(const webrtc::I420VideoFrame& frame)
{
    return m_pEncoder != nullptr ? m_pEncoder->Encoding(frame) : -1;
}

int QxsLocalCodingBase::GetPicutreFrame(unsigned char* buffer, unsigned long buffer_length, unsigned long& length,
                                        const char* path)
{
    if (m_pEncoder == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:GetPicutreFrame, encptr=null");
        return -1;
    }
    QxsEncodingBuffer frame;
    if (m_pEncoder->GetEncodedDataBuffer(frame) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:GetPicutreFrame, snapshot failed");
        return -1;
    }
    int result = -1;
    length = 0;
    const unsigned long long size = frame.m_ulDataLen;
    if (buffer != nullptr)
    {
        if (size > buffer_length)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:GetPicutreFrame, bufflen=" << buffer_length << ", conlen=" << size);
        else
        {
            std::memcpy(buffer, frame._virtual_buffer, size);
            length = static_cast<unsigned long>(size);
            result = 0;
        }
    }
    else if (path != nullptr && path[0] != '\0')
    {
        // A picture of the user's is theirs alone: created 0600, never
        // through a symbolic link (which could point anywhere).
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:GetPicutreFrame, open file failed, errno=" << errno);
        else
        {
            const ssize_t written = ::write(fd, frame._virtual_buffer, size);
            if (written >= 0 && static_cast<unsigned long long>(written) == size)
            {
                length = static_cast<unsigned long>(size);
                result = 0;
            }
            else
                QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:GetPicutreFrame, write failed");
            if (::fsync(fd) != 0 && result == 0)
            {
                QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:GetPicutreFrame, sync failed");
                result = -1;
                length = 0;
            }
            ::close(fd);
        }
    }
    else
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:GetPicutreFrame, not save image data");
    m_pEncoder->ReturnEncodedDataBuffer(frame);
    return result;
}

// ---- QxsLocalRecording ------------------------------------------------------------

QxsLocalRecording::QxsLocalRecording()
{
    m_enKind = QXS_LOCAL_CODING_RECORDING;
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[LCF]:QxsLocalRecording");
}

QxsLocalRecording::~QxsLocalRecording()
{
    QxsLocalRecording::DeInit();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[LCF]:~QxsLocalRecording");
}

int QxsLocalRecording::Init(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info)
{
    if (delivery == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:Init, delivery=null");
        return -1;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[LCF]:Init, delivery=set");
    const int r = InitPrivate(info);
    if (r != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:Init, init failed");
        return r;
    }
    m_bWaitKey = true;
    m_pDelivery = delivery;
    m_enCodec = info.m_enCodecType;
    ComThreadManger* manager = ComThreadManger::GetInstance();
    COM_ASSERTE_RETURN(manager != nullptr, -1); // "threadManger != NULL"
    if (manager->CreateUserThread(ThreadFun, this, m_pThread) != 0 || m_pThread == nullptr)
    {
        m_pThread = nullptr;
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:Init, create thread failed");
        return -1;
    }
    return 0;
}

void QxsLocalRecording::DeInit()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[LCF]:DeInit, delivery=" << (m_pDelivery ? "set" : "null"));
    if (m_pThread != nullptr)
    {
        ComThreadManger* manager = ComThreadManger::GetInstance();
        if (manager == nullptr)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:DeInit, threadman=null");
            return; // the thread still uses the encoder
        }
        manager->DestroyThread(m_pThread);
        m_pThread = nullptr;
    }
    QxsLocalCodingBase::DeInit();
    m_pDelivery = nullptr;
}

bool QxsLocalRecording::ThreadFun(void* arg)
{
    return static_cast<QxsLocalRecording*>(arg)->DoWorkLoop();
}

bool QxsLocalRecording::DoWorkLoop()
{
    if (m_pEncoder == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:DoWorkLoop, encptr=null");
        return false;
    }
    if (!m_pEncoder->IsEncodeStarted())
    {
        if (m_pEncoder->Init(m_stParam) != 0)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[LCF]:DoWorkLoop, encoder init failed");
            // An encoder that keeps failing is tried again after a pause, not
            // in a busy loop; a stop request ends the pause.
            return m_pThread == nullptr || m_pThread->WaitMills(kReopenPauseMs) != 0;
        }
        return true;
    }
    DoRecordPrivate();
    return true;
}

void QxsLocalRecording::DoRecordPrivate()
{
    QxsEncodingBuffer frames[1];
    unsigned long count = 0;
    if (m_pEncoder->GetEncodedDataBuffer(frames, 1, 0, count) != 0 || count != 1)
        return;
    QxsEncodingBuffer& frame = frames[0];
    if (frame._virtual_buffer == nullptr || frame.m_ulDataLen == 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:DoRecordPrivate, datalen=" << frame.m_ulDataLen);
    else
    {
        ComMessageBlock block(frame._virtual_buffer, static_cast<unsigned long>(frame.m_ulDataLen));
        bool key = true;
        if (m_enCodec == QXS_VIDEO_CODEC_H264)
            key = frame.m_ulDataLen >= 5 && QxsCodingStreamInfoGetter::IsKeyFrameByH264(frame._virtual_buffer);
        else
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:DoRecordPrivate, h263 get frame type, not implemented");
        if (m_bWaitKey && key)
            m_bWaitKey = false;
        if (m_bWaitKey)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:DoRecordPrivate, record need key frame");
        else if (m_pDelivery == nullptr)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[LCF]:DoRecordPrivate, deliverptr=null");
        else
            m_pDelivery->OnDataDelivery(block, key);
    }
    m_pEncoder->ReturnEncodedDataBuffer(frame);
}
