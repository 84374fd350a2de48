// The exported local utilities: configuration, loop-back test, mute, on-screen
// display operation, local display layout, private capability, snapshots,
// recording and playback.
#include <cstring>
#include <vector>

#include "IQxsEngineGlobalApi.h"
#include "IQxsStillImage.h"
#include "IQxsVideoLoopBack.h"
#include "com_message_block.h"
#include "com_trace.h"
#include "media_call.h"
#include "vie_api_state.h"
#include "vie_convert.h"

#define VIE_TAG "[VIE]:"

namespace
{
QXS_VIDEO_INPUT_CHANNEL_TYPE InputChannel(int input)
{
    return input != 0 ? QXS_INPUT_CONTENT : QXS_INPUT_CAMERA;
}

QXS_VIDEO_DISPLAY_DEVICE_TYPE DisplayDevice(int device)
{
    return static_cast<QXS_VIDEO_DISPLAY_DEVICE_TYPE>(device != 0 ? 1 : 0);
}

void ImageConvert(const tagVideoImageData& in, QxsVideoImageData& out)
{
    out.m_pData = in.m_pData;
    out.m_ulValues[0] = in.m_ulValue1;
    out.m_ulValues[1] = in.m_ulValue2;
    out.m_ulValues[2] = in.m_ulValue3;
    out.m_uiFormat = QxsImageFormatConvert(in.m_ulFormat);
}
} // namespace

#define VIE_CHECK_INITIALIZED()                                                                             \
    do                                                                                                      \
    {                                                                                                       \
        const bool vie_initialized_ = VieState().initialized;                                               \
        COM_ASSERTE_RETURN(vie_initialized_, -1);                                                           \
    } while (0)

#define VIE_CHECK_HANDLE(vie_handle) COM_ASSERTE_RETURN(vie_handle && vie_handle->_vie_handle, -1)

VIE_API int VieSetOutputSysLogLevel(int level)
{
    COM_TRACE(MTRACE_LEVEL_INFO, VIE_TAG << "VieSetOutputSysLogLevel" << ", level=" << level);
    IQxsVideoDeviceFun::SetSubsysLogLevel(level);
    return 0;
}

VIE_API int VieGetDisplayConfiguration(int device, int* width, int* height, int* frame_rate)
{
    VIE_CHECK_INITIALIZED();
    QxsVideoDisplayDeviceParams params;
    const int res = IQxsVideoDeviceFun::GetDisplayDeviceParames(DisplayDevice(device), params);
    if (width != nullptr)
        *width = static_cast<int>(params.m_ulWidth);
    if (height != nullptr)
        *height = static_cast<int>(params.m_ulHeight);
    if (frame_rate != nullptr)
        *frame_rate = static_cast<int>(params.m_ulFrameRate);
    return res == 0 ? 0 : -1;
}

VIE_API int VieSetDisplayConfiguration(int device, int width, int height, int frame_rate)
{
    VIE_CHECK_INITIALIZED();
    QxsVideoDisplayDeviceParams params;
    params.m_ulWidth = static_cast<uint32_t>(width);
    params.m_ulHeight = static_cast<uint32_t>(height);
    params.m_ulFrameRate = static_cast<uint32_t>(frame_rate);
    return IQxsVideoDeviceFun::SetDisplayDeviceParams(DisplayDevice(device), params) == 0 ? 0 : -1;
}

VIE_API int VieGetCaptureConfiguration(int input, int* width, int* height)
{
    VIE_CHECK_INITIALIZED();
    QxsVideoDeviceCaptureResolution resolution;
    const int res = IQxsVideoDeviceFun::GetCaptureDeviceResolution(InputChannel(input), resolution);
    if (width != nullptr)
        *width = static_cast<int>(resolution.m_ulWidth);
    if (height != nullptr)
        *height = static_cast<int>(resolution.m_ulHeight);
    return res == 0 ? 0 : -1;
}

VIE_API int VieSetLoopBackResolution(int input, int width, int height)
{
    VIE_CHECK_INITIALIZED();
    const uint32_t packed = (static_cast<uint32_t>(width) << 16) | (static_cast<uint32_t>(height) & 0xFFFFu);
    return IQxsVideoLocalOperating::SetLoopBackResolution(InputChannel(input), QxsSizeConvert(packed)) == 0 ? 0 : -1;
}

VIE_API int VieStartLoopBackTest(const tagVideoLoopBackParam* param)
{
    VieApiState& st = VieState();
    if (!st.initialized || st.loopback != nullptr || param == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieStartLoopBackTest" << " , not inited or existed");
        return -1;
    }
    QxsVideoLoopBackParam lb;
    lb.m_uiPattern = param->m_ulPattern != 0 ? 1u : 0u;
    lb.m_stVideoSize = QxsSizeConvert(param->m_ulSize);
    lb.m_uiSourceType = param->m_ulSourceFlag != 0 ? 1u : 0u;
    lb.m_uiSecondFlag = param->m_ulSecondFlag != 0 ? 1u : 0u;
    lb.m_enFrameRate = QxsFramerateConvert(param->m_ulFrameRate);
    if (IQxsVideoDeviceFun::CreateVideoDeviceLoopBack(lb, st.loopback) != 0 || st.loopback == nullptr)
    {
        st.loopback = nullptr;
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieStartLoopBackTest" << " , failed to create loop back");
        return -1;
    }
    if (st.loopback->Start() != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieStartLoopBackTest" << " , failed to start loop back!");
        return -1;
    }
    return 0;
}

VIE_API int VieStopLoopBackTest()
{
    VieApiState& st = VieState();
    if (!st.initialized || st.loopback == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieStopLoopBackTest" << " , failed");
        return -1;
    }
    if (st.loopback->Stop() != 0)
        return -1;
    if (IQxsVideoDeviceFun::DestroyVideoDeviceLoopBack(st.loopback) != 0)
        return -1;
    st.loopback = nullptr;
    return 0;
}

VIE_API int VieMuteVideo(int stream_id, const tagVideoImageData* image)
{
    if (!VieState().initialized || image == nullptr)
        return -1;
    QxsVideoImageData data;
    ImageConvert(*image, data);
    return IQxsVideoMuteOpt::MuteVideo(static_cast<unsigned long long>(static_cast<long long>(stream_id)), data) == 0
               ? 0
               : -1;
}

VIE_API int VieUnmuteVideo(int stream_id)
{
    if (!VieState().initialized)
        return -1;
    return IQxsVideoMuteOpt::UnMuteVideo(static_cast<unsigned long long>(static_cast<long long>(stream_id))) == 0 ? 0
                                                                                                                    : -1;
}

VIE_API int VieOsdOperation(const tagVideoOsdParam* param)
{
    if (!VieState().initialized || param == nullptr)
        return -1;
    QxsVideoOsdDisplayInfo info;
    info.m_bShow = param->m_ulShow != 0;
    info.m_ulValue1 = param->m_ulValue1;
    info.m_ulValue2 = param->m_ulValue2;
    std::vector<QxsVideoImageData> images;
    if (info.m_bShow)
    {
        info.m_bFlag = param->m_ulFlag != 0;
        info.m_ulValue3 = param->m_ulValue3;
        QxsCoordinateConvert(param->m_stCoordinate, info.m_stCoordinate);
        info.m_ulValue4 = param->m_ulValue4;
        info.m_stImages.m_ulCount = param->m_ulImageCount;
        if (param->m_ulImageCount > 0)
        {
            if (param->m_pImages == nullptr)
                return -1;
            info.m_stImages.m_uiFormat = QxsImageFormatConvert(param->m_pImages[0].m_ulFormat);
        }
        images.resize(param->m_ulImageCount);
        for (uint32_t i = 0; i < param->m_ulImageCount; ++i)
            ImageConvert(param->m_pImages[i], images[i]);
        info.m_stImages.m_pImages = images.data();
    }
    return IQxsVideoOSDFun::OSDOperation(info) == 0 ? 0 : -1;
}

VIE_API int VieLocalVideoDisplay(int input, const tagVideoDisplayParam* param)
{
    VIE_CHECK_INITIALIZED();
    if (param == nullptr)
        return -1;
    QxsVideoDisplayInfo info;
    VieDispInfoCast(*param, input != 0 ? VSP_CONTENT_VIDEO : VSP_CAMERA_VIDEO, info);
    int res = -1;
    if (info.m_bPreview)
        res = IQxsVideoLocalOperating::SetDisplayLayout(InputChannel(input), info);
    else if (VieState().playback != nullptr)
        res = VieState().playback->SetDisplayLayout(InputChannel(input), info);
    else
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieLocalVideoDisplay" << ", failed to SetDisplayLayout");
        return -1;
    }
    return res == 0 ? 0 : -1;
}

VIE_API int VieGetPrivateCapset(tagVideoPrivateCapset* out)
{
    if (out == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieGetPrivateCapset" << ", out=null");
        return -1;
    }
    QxsPrivateVideoCapacity caps;
    IQxsEngineGlobalApi::GetPrivateVideoCapacity(caps);
    // The engine's texts are bounded by their fields whether or not they end in NUL.
    char name[sizeof caps.m_arEncodingrName];
    char capset[sizeof caps.m_arVideoCapacityParams];
    BoundedTextCopy(name, sizeof name, caps.m_arEncodingrName, sizeof caps.m_arEncodingrName);
    BoundedTextCopy(capset, sizeof capset, caps.m_arVideoCapacityParams, sizeof caps.m_arVideoCapacityParams);
    COM_TRACE(MTRACE_LEVEL_INFO, VIE_TAG << "VieGetPrivateCapset" << ", pt=" << static_cast<char>(caps.m_ucPayloadType)
                                         << ", ename=" << name << ", privcapset=" << capset);
    out->m_ucPayloadType = caps.m_ucPayloadType;
    std::memcpy(out->m_szEncodingName, caps.m_arEncodingrName, sizeof out->m_szEncodingName);
    out->m_ulClockRate = static_cast<uint32_t>(caps.m_ulClockRate);
    std::memcpy(out->m_szCapset, caps.m_arVideoCapacityParams, sizeof out->m_szCapset);
    return 0;
}

VIE_API int VieSnapShotToBuffer(VieVideoHandle* vie_handle, unsigned char* buffer, unsigned long capacity,
                                unsigned long* length)
{
    VIE_CHECK_HANDLE(vie_handle);
    unsigned long long written = 0;
    const int res = IQxsStatisImageSnapShot::GetImage(buffer, capacity, written);
    if (length != nullptr)
        *length = static_cast<unsigned long>(written);
    return res == 0 ? 0 : -1;
}

VIE_API int VieSnapShotToFile(VieVideoHandle* vie_handle, const char* path)
{
    VIE_CHECK_HANDLE(vie_handle);
    return IQxsStatisImageSnapShot::GetImageToFile(path) == 0 ? 0 : -1;
}

VIE_API int VieStartRecord(VieVideoHandle* vie_handle, VieRecordDataCallback callback, const tagVideoRecordParam* param)
{
    VIE_CHECK_HANDLE(vie_handle);
    COM_TRACE(MTRACE_LEVEL_INFO, VIE_TAG << "VieStartRecord");
    return vie_handle->_vie_handle->StartRecord(callback, param);
}

VIE_API int VieStopRecord(VieVideoHandle* vie_handle)
{
    VIE_CHECK_HANDLE(vie_handle);
    COM_TRACE(MTRACE_LEVEL_INFO, VIE_TAG << "VieStopRecord");
    vie_handle->_vie_handle->StopRecord();
    return 0;
}

VIE_API int VieStartPlayback(VieVideoHandle* vie_handle)
{
    VIE_CHECK_HANDLE(vie_handle);
    IQxsVideoPlayBack*& vie_playback_ = VieState().playback;
    COM_ASSERTE_RETURN(vie_playback_ == NULL, -1);
    vie_playback_ = IQxsVideoPlayBack::Create();
    COM_ASSERTE_RETURN(vie_playback_ != NULL, -1);
    return vie_playback_->StartPlayBack() == 0 ? 0 : -1;
}

VIE_API int VieDataToPlayback(VieVideoHandle* vie_handle, const unsigned char* data, unsigned int length,
                              unsigned long value)
{
    VIE_CHECK_HANDLE(vie_handle);
    IQxsVideoPlayBack* vie_playback_ = VieState().playback;
    COM_ASSERTE_RETURN(vie_playback_ != NULL, -1);
    if (data == nullptr && length != 0)
        return -1;
    ComMessageBlock block(data, length);
    return vie_playback_->DeliveryData(block, value) == 0 ? 0 : -1;
}

VIE_API int VieStopPlayback(VieVideoHandle* vie_handle)
{
    VIE_CHECK_HANDLE(vie_handle);
    IQxsVideoPlayBack*& vie_playback_ = VieState().playback;
    COM_ASSERTE_RETURN(vie_playback_ != NULL, -1);
    vie_playback_->StopPlayBack();
    IQxsVideoPlayBack::Detroy(vie_playback_);
    vie_playback_ = nullptr;
    return 0;
}
