// The exported Vie* functions: life cycle, handles, streams and the stream
// commands (the device, capture-source and display functions are in
// vie_devices.cpp, the local utilities in vie_utilities.cpp).
#include "com_trace.h"
#include "IQxsEngineGlobalApi.h"
#include "IQxsStillImage.h"
#include "QxsLocalOperations.h"
#include "media_call.h"
#include "vie_api_state.h"
#include "vie_convert.h"

#define VIE_TAG "[VIE]:"

VieApiState& VieState()
{
    static VieApiState state;
    return state;
}

#define VIE_CHECK_HANDLE(vie_handle)                                                                        \
    COM_ASSERTE_RETURN(vie_handle && vie_handle->_vie_handle, -1)

VIE_API int VieStartUp()
{
    if (IQxsEngineGlobalApi::EmbeddedSystemInit() != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieStartUp" << ", sysinit failed");
        return -1;
    }
    VieState().started = true;
    return 0;
}

VIE_API int VieShutDown()
{
    if (!VieState().started)
        return -1;
    IQxsEngineGlobalApi::EmbeddedSystemUnInit();
    VieState().started = false;
    return 0;
}

VIE_API int VieInitialize(VideoEngineEventCallback callback, const tagVieInitParams* params)
{
    VieApiState& st = VieState();
    if (!st.started || st.initialized || params == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieInitialize" << ", avengine init failed, started=" << (st.started ? 1 : 0));
        return -1;
    }
    ICaptureDeviceAccess::Init(callback);
    QxsStaticImageSnapshotParams snapshot;
    snapshot.m_bEnable = params->m_ulSnapshotEnable != 0;
    snapshot.m_stImageSize = QxsSizeConvert(params->m_ulSnapshotSize);
    snapshot.m_ulImageBytes = params->m_ulSnapshotValue;
    snapshot.m_uiImageFormat = 0;
    if (IQxsEngineGlobalApi::AvEngineInit(callback, snapshot) != 0)
        return -1;
    // The snapshot coder takes its pictures from the handles' camera captures.
    st.snapshot = snapshot.m_bEnable && IQxsStillImageCaputureBase::Init(snapshot) == 0;
    COM_TRACE(MTRACE_LEVEL_INFO, VIE_TAG << "VieInitialize");
    st.initialized = true;
    return 0;
}

VIE_API int VieUninitialize()
{
    VieApiState& st = VieState();
    if (!st.initialized)
        return -1;
    IQxsEngineGlobalApi::AvEngineUnInit();
    ICaptureDeviceAccess::Uninit();
    if (st.snapshot)
        IQxsStillImageCaputureBase::DeInit();
    st.snapshot = false;
    st.initialized = false;
    return 0;
}

VIE_API int VieStartVideo(const tagVieVideoCaptureInfo* info, void* window, VieVideoHandle* vie_handle)
{
    if (vie_handle != nullptr)
        vie_handle->_vie_handle = nullptr;
    const bool vie_initialized_ = VieState().initialized;
    COM_ASSERTE_RETURN(vie_initialized_, -1);
    COM_ASSERTE_RETURN(vie_handle != NULL, -1);
    QxsVideoSourceParams source;
    if (VieVideoSourceParamCast(info, source) != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieStartVideo" << ", invalid paras");
        return -1;
    }
    COM_TRACE(MTRACE_LEVEL_INFO, VIE_TAG << "VieStartVideo" << ", srctype=" << source.m_uiSourceType << ", width="
                                         << source.m_stSize.m_ulWidth << ", height=" << source.m_stSize.m_ulHeight
                                         << ", input=" << source.m_uiInput << ", win=" << ComTraceObjectTag(window));
    if (IQxsVideoLocalOperating::SetNativeWindow(window) != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieStartVideo" << ", set native window failed");
        return -1;
    }
    if (IQxsVideoLocalOperating::StartLocalPreview(source) != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieStartVideo" << ", start local preview failed");
        IQxsVideoLocalOperating::StopLocalPreview();
        return -1;
    }
    vie_handle->_vie_handle = new MediaCallManager(VieEngineFactory(), VieState().snapshot);
    return 0;
}

VIE_API int VieStopVideo(VieVideoHandle* vie_handle)
{
    COM_TRACE(MTRACE_LEVEL_INFO, VIE_TAG << "VieStopVideo");
    VIE_CHECK_HANDLE(vie_handle);
    const int res = IQxsVideoLocalOperating::StopLocalPreview();
    COM_ASSERTE(res == 0);
    delete vie_handle->_vie_handle;
    vie_handle->_vie_handle = nullptr;
    return res == 0 ? 0 : -1;
}

VIE_API int VieUpdateVideoCapSource(VieVideoHandle* vie_handle, const tagVieVideoCaptureInfo* info)
{
    VIE_CHECK_HANDLE(vie_handle);
    QxsVideoSourceParams source;
    if (VieVideoSourceParamCast(info, source) != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieUpdateVideoCapSource" << ", invalid paras");
        return -1;
    }
    COM_TRACE(MTRACE_LEVEL_INFO, VIE_TAG << "VieUpdateVideoCapSource" << ", srctype=" << source.m_uiSourceType
                                         << ", width=" << source.m_stSize.m_ulWidth << ", height="
                                         << source.m_stSize.m_ulHeight << ", input=" << source.m_uiInput);
    if (IQxsVideoLocalOperating::UpdateLocalCaptureSource(source) != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieUpdateVideoCapSource" << ", update failed");
        return -1;
    }
    return 0;
}

VIE_API int VieUpdateDisplayWindow(VieVideoHandle* vie_handle, void* window)
{
    VIE_CHECK_HANDLE(vie_handle);
    COM_TRACE(MTRACE_LEVEL_INFO, VIE_TAG << "VieUpdateDisplayWindow" << ", win=" << ComTraceObjectTag(window));
    if (IQxsVideoLocalOperating::UpdateDisplayWindow(window) != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieUpdateDisplayWindow" << ", update failed");
        return -1;
    }
    return 0;
}

VIE_API int VieSetOutgoingBandwidth(VieVideoHandle* vie_handle, unsigned int bandwidth)
{
    VIE_CHECK_HANDLE(vie_handle);
    return vie_handle->_vie_handle->SetOutgoingBandwidth(bandwidth) == 0 ? 0 : -1;
}

VIE_API int VieSetIncomingBandwidth(VieVideoHandle* vie_handle, unsigned int bandwidth)
{
    VIE_CHECK_HANDLE(vie_handle);
    return vie_handle->_vie_handle->SetIncomingBandwidth(bandwidth) == 0 ? 0 : -1;
}

VIE_API int VieCreateStream(VieVideoHandle* vie_handle, int call_id, tagVIDEO_STREAM_TYPE type,
                            const tagVideoStreamParams* params)
{
    VIE_CHECK_HANDLE(vie_handle);
    if (params == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieCreateStream" << ", params=null, id=" << call_id);
        return -1;
    }
    MediaCallManager* manager = vie_handle->_vie_handle;
    MediaCall* call = manager->FindCall(call_id);
    if (call == nullptr)
        call = manager->CreateCall(call_id);
    COM_ASSERTE_RETURN(call != NULL, -1);
    return call->CreateStream(type, *params) ? 0 : -1;
}

VIE_API int VieStartStream(VieVideoHandle* vie_handle, int call_id, tagVIDEO_STREAM_TYPE type,
                           tagVIDEO_STREAM_ORIENTATION direction)
{
    VIE_CHECK_HANDLE(vie_handle);
    MediaCall* call = vie_handle->_vie_handle->FindCall(call_id);
    if (call == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieStartStream" << ", can not find call, id=" << call_id);
        return -1;
    }
    return call->StartStream(type, direction) ? 0 : -1;
}

VIE_API int VieReconstructStream(VieVideoHandle* vie_handle, int call_id, tagVIDEO_STREAM_TYPE type,
                                 const tagVideoStreamParams* params, tagVIDEO_STREAM_ORIENTATION direction)
{
    VIE_CHECK_HANDLE(vie_handle);
    MediaCall* call = vie_handle->_vie_handle->FindCall(call_id);
    if (call == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieReconstructStream" << ", not find call, id=" << call_id);
        return -1;
    }
    if (params == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieReconstructStream" << ", params=null, id=" << call_id);
        return -1;
    }
    return call->ReconstructStream(type, *params, direction);
}

VIE_API int VieStopStream(VieVideoHandle* vie_handle, int call_id, tagVIDEO_STREAM_TYPE type)
{
    VIE_CHECK_HANDLE(vie_handle);
    MediaCall* call = vie_handle->_vie_handle->FindCall(call_id);
    if (call == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieStopStream" << ", can not find call, id=" << call_id);
        return -1;
    }
    // A stream that does not exist or whose channel refused to stop is a failure.
    return call->StopStream(type) ? 0 : -1;
}

VIE_API int VieDestroyStream(VieVideoHandle* vie_handle, int call_id, tagVIDEO_STREAM_TYPE type)
{
    VIE_CHECK_HANDLE(vie_handle);
    MediaCallManager* manager = vie_handle->_vie_handle;
    MediaCall* call = manager->FindCall(call_id);
    if (call == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieDestroyStream" << ", can not find call, id=" << call_id);
        return -1;
    }
    if (!call->DestoryStream(type))
        return -1;
    if (call->Stopped())
        manager->RemoveCall(call_id);
    return 0;
}

// ---- stream commands ----

namespace
{
int Mapped(bool ok)
{
    return ok ? 0 : -1;
}

int Mapped(int res)
{
    return res == 0 ? 0 : -1;
}

// The length a command's record must have; -1: the command carries no record.
long RequiredLength(uint32_t command)
{
    switch (command)
    {
    case VSC_GET_SEND_STATIS:
    case VSC_GET_RECV_STATIS:
        return sizeof(tagVideoStreamStats);
    case VSC_SET_DISPLAY_LAYOUT:
        return sizeof(tagVideoDisplayParam);
    case VSC_UPDATE_CODEC_PARAMS:
        return sizeof(tagVideoCodecParamUpdate);
    case VSC_UPDATE_ENCODER_SOURCE:
    case VSC_SET_CAMERA_ORIENTATION:
    case VSC_BIND_MIX_SOURCE:
        return 8;
    case VSC_START_CAPTURE:
        return sizeof(tagVieCaptureSourceInfo);
    case VSC_START_RENDER:
        return sizeof(tagRenderWindowWithCoordinate);
    case VSC_UPDATE_RENDER_COORDINATE:
        return sizeof(tagRenderCoordinate);
    case VSC_UNBIND_MIX_SOURCE:
        return 0;
    default:
        return -1;
    }
}

const char* LengthTraceText(uint32_t command)
{
    switch (command)
    {
    case VSC_UPDATE_ENCODER_SOURCE:
        return ", invalid len=";
    case VSC_START_CAPTURE:
        return ", start capture, invalid len=";
    case VSC_SET_CAMERA_ORIENTATION:
        return ", update orient, invalid len=";
    case VSC_START_RENDER:
        return ", soft start render, invalid len=";
    case VSC_UPDATE_RENDER_COORDINATE:
        return ", update render, invalid len=";
    case VSC_SET_DISPLAY_LAYOUT:
        return ", display layout, invalid len=";
    default:
        return ", invalid para, len=";
    }
}

bool IsCommand(uint32_t command)
{
    return (command >= VSC_START_CAPTURE && command <= VSC_UNBIND_MIX_SOURCE) ||
           (command >= VSC_SET_DISPLAY_LAYOUT && command <= VSC_UPDATE_ENCODER_SOURCE) ||
           command == VSC_GET_SEND_STATIS || command == VSC_GET_RECV_STATIS;
}
} // namespace

VIE_API int VieStreamCommand(VieVideoHandle* vie_handle, int call_id, tagVIDEO_STREAM_TYPE type,
                             tagVIDEO_STREAM_CMD command, void* data, unsigned int length)
{
    VIE_CHECK_HANDLE(vie_handle);
    MediaCallManager* manager = vie_handle->_vie_handle;
    if (command == VSC_ACTIVE_HOLD_ALL)
        return manager->ActiveHoldAll(type);
    if (command == VSC_ACTIVE_UNHOLD_ALL)
        return manager->ActiveUnHoldAll(type);
    MediaCall* call = manager->FindCall(call_id);
    if (call == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieStreamCommand" << ", call not existed, id=" << call_id
                                              << ", sesstype=" << type << ", cmd=" << command);
        return -1;
    }
    if (!IsCommand(command))
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieStreamCommand" << ", unknown, id=" << call_id
                                              << ", sesstype=" << type << ", cmd=" << command);
        return -1;
    }
    // Every record is read only after its length, and its presence, checked.
    const long required = RequiredLength(command);
    if (required >= 0 && static_cast<long>(length) != required)
    {
        if (command == VSC_BIND_MIX_SOURCE)
            COM_TRACE(MTRACE_LEVEL_ERROR, "VieStreamCommand" << ", bind mixer, invalid len=" << length);
        else if (command == VSC_UNBIND_MIX_SOURCE)
            COM_TRACE(MTRACE_LEVEL_ERROR, "VieStreamCommand" << ", unbind mixer, invalid len=" << length);
        else
            COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieStreamCommand" << LengthTraceText(command) << length);
        return -1;
    }
    if ((required > 0 || command == VSC_FLOW_CONTROL) && data == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieStreamCommand" << ", data=null, cmd=" << command);
        return -1;
    }

    switch (command)
    {
    case VSC_GET_SEND_STATIS:
        return Mapped(call->GetStreamStatis(type, 1, *static_cast<tagVideoStreamStats*>(data)));
    case VSC_GET_RECV_STATIS:
        return Mapped(call->GetStreamStatis(type, 2, *static_cast<tagVideoStreamStats*>(data)));
    case VSC_SET_DISPLAY_LAYOUT:
    {
        QxsVideoDisplayInfo info;
        VieDispInfoCast(*static_cast<const tagVideoDisplayParam*>(data),
                        type != VST_CAMERA ? VSP_CONTENT_VIDEO : VSP_CAMERA_VIDEO, info);
        IQxsVideoChannel* chan_ptr = call->GetChanPtrByType(type);
        COM_ASSERTE_RETURN(chan_ptr != NULL, -1);
        return Mapped(chan_ptr->SetParam(CPT_DISPLAY_LAYOUT, &info, sizeof info));
    }
    case VSC_REQUEST_KEY_FRAME:
        return Mapped(call->RequestKeyFrame(type));
    case VSC_FLOW_CONTROL:
        return Mapped(call->FlowControl(type, data, length));
    case VSC_ACTIVE_HOLD:
        return Mapped(call->ActiveHold(type));
    case VSC_PASSIVE_HOLD:
        return Mapped(call->PassiveHold(type));
    case VSC_UNHOLD:
        return Mapped(call->Unhold(type));
    case VSC_UPDATE_CODEC_PARAMS:
        return Mapped(call->UpdateCodecParams(type, *static_cast<const tagVideoCodecParamUpdate*>(data)));
    case VSC_UPDATE_ENCODER_SOURCE:
        return Mapped(call->UpdateEncoderSource(type, data, length));
    case VSC_START_CAPTURE:
        return Mapped(manager->StartCapture(type, *static_cast<const tagVieCaptureSourceInfo*>(data), call));
    case VSC_STOP_CAPTURE:
        return Mapped(manager->StopCapture(type, call, false));
    case VSC_SET_CAMERA_ORIENTATION:
        return Mapped(manager->SetCameraOrientation(
            static_cast<unsigned long>(*static_cast<const unsigned long long*>(data))));
    case VSC_START_RENDER:
    {
        const int res = call->StartRender(type, *static_cast<const tagRenderWindowWithCoordinate*>(data));
        if (res == 0 && manager->HasMixer())
            manager->BindMixInSession(call, type);
        return Mapped(res);
    }
    case VSC_UPDATE_RENDER_COORDINATE:
        return Mapped(call->UpdateRenderCoordinate(type, *static_cast<const tagRenderCoordinate*>(data)));
    case VSC_STOP_RENDER:
        if (call->GetImageQueue(type) != nullptr && manager->HasMixer())
            manager->UnBindMixInSession(call, type);
        return Mapped(call->StopRender(type));
    case VSC_BIND_MIX_SOURCE:
        return Mapped(manager->BindMixSource(type, *static_cast<void* const*>(data)));
    case VSC_UNBIND_MIX_SOURCE:
        return Mapped(manager->UnBindMixSource(type));
    default:
        return -1;
    }
}
