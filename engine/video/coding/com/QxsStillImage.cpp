#include <mutex>

#include "IQxsStillImage.h"
#include "QxsLocalCoding.h"

namespace
{
// The one coder of the process and its settings; every access is under the
// lock, so Init, DeInit and the snapshots may come from any thread.
std::mutex g_SnapLock;
QxsStaticImageSnapshotParams gstSnspshotParas;
IQxsLocalCodingInterface* sSnapInstance = nullptr;
} // namespace

int IQxsStillImageCaputureBase::Init(const QxsStaticImageSnapshotParams& params)
{
    std::lock_guard<std::mutex> lock(g_SnapLock);
    if (!params.m_bEnable)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LCF]:Init, feature disabled");
        return -1;
    }
    if (sSnapInstance != nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LCF]:Init, has inited");
        return -1;
    }
    if (params.m_uiImageFormat != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LCF]:Init, invalid param, size=" << params.m_stImageSize.Packed());
        return -1;
    }
    sSnapInstance = IQxsLocalCodingInterface::CreateInstance(QXS_LOCAL_CODING_STILL_IMAGE);
    if (sSnapInstance == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LCF]:Init, inst=null");
        return -1;
    }
    COM_TRACE(MTRACE_LEVEL_INFO, "[LCF]:Init, size=" << params.m_stImageSize.Packed() << ", imagebytes="
                                                      << params.m_ulImageBytes << ", imageformat="
                                                      << params.m_uiImageFormat);
    QxsVideoRecordInfo info;
    info.m_enCodecType = CODEC_MJPEG;
    info.m_stVideoSize = params.m_stImageSize;
    info.m_ulFrameRate = 30;
    info.m_ulBitRate = params.m_ulImageBytes;
    const int r = sSnapInstance->Init(nullptr, info);
    if (r != 0)
    {
        IQxsLocalCodingInterface::DestroyInstance(sSnapInstance);
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LCF]:Init, init failed");
        return r;
    }
    return 0;
}

void IQxsStillImageCaputureBase::DeInit()
{
    std::lock_guard<std::mutex> lock(g_SnapLock);
    if (sSnapInstance == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LCF]:DeInit, inst=null");
        return;
    }
    COM_TRACE(MTRACE_LEVEL_INFO, "[LCF]:DeInit");
    IQxsLocalCodingInterface::DestroyInstance(sSnapInstance);
}

void IQxsStillImageCaputureBase::SetSnapshotParas(const QxsStaticImageSnapshotParams& params)
{
    std::lock_guard<std::mutex> lock(g_SnapLock);
    gstSnspshotParas = params;
}

void IQxsStillImageCaputureBase::GetSnapshotParas(QxsStaticImageSnapshotParams& params)
{
    std::lock_guard<std::mutex> lock(g_SnapLock);
    params = gstSnspshotParas;
}

int IQxsStillImageCaputureBase::DeliverFrame(const webrtc::I420VideoFrame& frame)
{
    std::lock_guard<std::mutex> lock(g_SnapLock);
    auto* coder = static_cast<QxsLocalCodingBase*>(sSnapInstance);
    return coder != nullptr ? coder->Encoding(frame) : -1;
}

int IQxsStatisImageSnapShot::GetImage(unsigned char* buffer, unsigned long long buffer_length,
                                      unsigned long long& length)
{
    length = 0;
    if (buffer == nullptr || buffer_length == 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LCF]:GetImage, bufflen=" << buffer_length);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_SnapLock);
    if (sSnapInstance == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LCF]:GetImage, inst=null");
        return -1;
    }
    COM_TRACE(MTRACE_LEVEL_INFO, "[LCF]:GetImage, bufflen=" << buffer_length);
    unsigned long got = 0;
    const int r = sSnapInstance->GetPicutreFrame(buffer, static_cast<unsigned long>(buffer_length), got, nullptr);
    length = got;
    return r;
}

int IQxsStatisImageSnapShot::GetImageToFile(const char* path)
{
    if (path == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LCF]:GetImageToFile, filename=null");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_SnapLock);
    if (sSnapInstance == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LCF]:GetImageToFile, inst=null");
        return -1;
    }
    COM_TRACE(MTRACE_LEVEL_INFO, "[LCF]:GetImageToFile");
    unsigned long got = 0;
    return sSnapInstance->GetPicutreFrame(nullptr, 0, got, path);
}
