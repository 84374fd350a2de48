// MediaCallManager: the engine of a handle and its calls, the global
// bandwidth, the captures per stream type, the holds of every call, the
// recording and the mix source.
#include "IQxsStillImage.h"
#include "com_message_block.h"
#include "com_trace.h"
#include "media_call.h"
#include "vie_convert.h"

#define VIE_TAG "[VIE]:"

namespace
{
// Hands the camera's frames to the still-image coder that VieInitialize
// started, so that the snapshot functions have a picture to give.
class SnapshotSink final : public IVideoFrameDeliverySink
{
public:
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override
    {
        return IQxsStillImageCaputureBase::DeliverFrame(frame);
    }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return -1; }
    int GetDeliveryPriority() override { return 0; }
};

SnapshotSink g_snapshot_sink;
} // namespace

void RecordDataSink::OnDataDelivery(const ComMessageBlock& block, bool key_frame)
{
    if (callback_ != nullptr)
        callback_(block.GetReadPtr(), block.GetReadableLength(), key_frame ? 1 : 0, user_);
}

MediaCallManager::MediaCallManager(VieEngineFactory factory, bool snapshot) : factory_(factory), snapshot_(snapshot)
{
    ResetMixer();
    COM_INFO_TRACE_THIS(VIE_TAG << "MediaCallManager" << ", callmanger create");
}

MediaCallManager::~MediaCallManager()
{
    COM_INFO_TRACE_THIS(VIE_TAG << "~MediaCallManager" << ", callmanger destroy");
    if (_delivery_sink)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "~MediaCallManager" << ", datasink=" << ComTraceObjectTag(_delivery_sink.get()));
        StopRecord();
    }
    if (!calls_.empty())
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "~MediaCallManager" << ", calls=" << calls_.size());
        ClearAllCalls();
    }
    if (_media_engine != nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "~MediaCallManager" << ", engine=" << ComTraceObjectTag(_media_engine));
        ClearEngines();
    }
    local_renders_.clear();
    captures_.clear();
}

// ---- engine ----

IQxsVideoEngine* MediaCallManager::GetEngine()
{
    if (_media_engine != nullptr)
        return _media_engine;
    const int res = factory_.create(_media_engine, 0);
    if (!(res == 0 && _media_engine != NULL))
    {
        ComAssertFailed(__FILE__, __LINE__, "res == 0 && _media_engine != NULL");
        if (_media_engine != nullptr)
            factory_.destroy(_media_engine);
        _media_engine = nullptr;
        return nullptr;
    }
    _media_engine->SetGlobalIncomingBandWidth(incoming_bandwidth_);
    _media_engine->SetGlobalOutgoingBandWidth(outgoing_bandwidth_);
    return _media_engine;
}

IQxsVideoChannel* MediaCallManager::CreateChannel(tagVIDEO_STREAM_TYPE type)
{
    GetEngine();
    COM_ASSERTE_RETURN(_media_engine != NULL, nullptr);
    IQxsVideoChannel* channel = nullptr;
    const int res = _media_engine->CreateChannel(channel, type == VST_SCREEN ? VSP_CONTENT_VIDEO : VSP_CAMERA_VIDEO);
    COM_ASSERTE_RETURN(res == VVR_OK && channel != NULL, nullptr);
    return channel;
}

void MediaCallManager::DestroyChannel(IQxsVideoChannel* channel)
{
    COM_ASSERTE_RETURN(_media_engine != NULL, );
    _media_engine->DestroyChannel(channel);
}

void MediaCallManager::ClearEngines()
{
    if (_media_engine != nullptr)
    {
        factory_.destroy(_media_engine);
        _media_engine = nullptr;
    }
}

int MediaCallManager::SetIncomingBandwidth(unsigned int bandwidth)
{
    // Remembered in every case, so that an engine made later starts from the
    // last value given.
    incoming_bandwidth_ = bandwidth;
    if (_media_engine != nullptr)
        return static_cast<int>(_media_engine->SetGlobalIncomingBandWidth(bandwidth));
    COM_INFO_TRACE_THIS(VIE_TAG << "SetIncomingBandwidth" << ", engine=null, bw=" << bandwidth);
    return 0;
}

int MediaCallManager::SetOutgoingBandwidth(unsigned int bandwidth)
{
    outgoing_bandwidth_ = bandwidth;
    if (_media_engine != nullptr)
        return static_cast<int>(_media_engine->SetGlobalOutgoingBandWidth(bandwidth));
    COM_INFO_TRACE_THIS(VIE_TAG << "SetOutgoingBandwidth" << ", engine=null, bw=" << bandwidth);
    return 0;
}

// ---- calls ----

MediaCall* MediaCallManager::CreateCall(int call_id)
{
    if (calls_.count(call_id) != 0)
        return nullptr;
    auto* call = new MediaCall(*this, call_id);
    calls_.emplace(call_id, call);
    return call;
}

MediaCall* MediaCallManager::FindCall(int call_id)
{
    auto it = calls_.find(call_id);
    return it != calls_.end() ? it->second : nullptr;
}

void MediaCallManager::RemoveCall(int call_id)
{
    auto it = calls_.find(call_id);
    COM_ASSERTE_RETURN(it != calls_.end(), );
    // Still listed while it is torn down: its stream teardown counts it.
    delete it->second;
    calls_.erase(call_id);
    if (NeedClearEngines())
        ClearEngines();
}

void MediaCallManager::ClearAllCalls()
{
    while (!calls_.empty())
    {
        MediaCall* call = calls_.begin()->second;
        call->Stop();
        RemoveCall(call->call_id());
    }
    ClearEngines();
}

int MediaCallManager::GetChannsBySessType(tagVIDEO_STREAM_TYPE type) const
{
    int n = 0;
    for (const auto& [id, call] : calls_)
        if (call->GetChanPtrByType(type) != nullptr)
            ++n;
    return n;
}

// ---- captures ----

bool MediaCallManager::CaptureExisted(tagVIDEO_STREAM_TYPE type) const
{
    auto it = captures_.find(type);
    return it != captures_.end() && it->second.CaptureExisted();
}

int MediaCallManager::StartCapture(tagVIDEO_STREAM_TYPE type, const tagVieCaptureSourceInfo& source, MediaCall* call)
{
    captures_.try_emplace(type);
    if (!call->CallStarted(type))
    {
        COM_ERROR_TRACE_THIS("StartCapture" << ", call not started");
        return 10000;
    }
    COM_INFO_TRACE_THIS("StartCapture" << ", sess=" << type << ", captype=" << source.m_ulSourceType
                                       << ", mix=" << ComTraceObjectTag(_mixer));
    if (_mixer != nullptr)
        return 10000;
    if (captures_.at(type).CaptureExisted())
    {
        StopCapture(type, call, true);
        captures_.try_emplace(type);
    }
    VieCaptureWrapper& wrapper = captures_.at(type);
    int res = wrapper.StartCapture(source);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS("StartCapture" << ", start capture failed");
        return res;
    }
    res = wrapper.ConnectToProvider(source.m_ulSourceType, call->GetChanPtrByType(type));
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS("StartCapture" << ", connect provider failed");
        return res;
    }
    if (type == VST_CAMERA && snapshot_)
        wrapper.ConnectToDelivery(&g_snapshot_sink);
    return 0;
}

int MediaCallManager::StopCapture(tagVIDEO_STREAM_TYPE type, MediaCall* call, bool force)
{
    auto it = captures_.find(type);
    if (it == captures_.end())
    {
        COM_ERROR_TRACE_THIS("StopCapture" << ", not found, sess=" << type);
        return -1;
    }
    if (!force && GetChannsBySessType(type) >= 2)
        return 0;
    COM_INFO_TRACE_THIS("StopCapture" << ", sess=" << type);
    if (IQxsVideoChannel* channel = call != nullptr ? call->GetChanPtrByType(type) : nullptr)
        it->second.DisconnectToProvider(channel);
    if (type == VST_CAMERA && snapshot_)
        it->second.DisconnectToDelivery(&g_snapshot_sink);
    it->second.StopCapture();
    if (!it->second.CaptureExisted())
    {
        COM_INFO_TRACE_THIS("StopCapture" << ", clear caps");
        captures_.erase(it);
    }
    return 0;
}

int MediaCallManager::SetCameraOrientation(unsigned long rotation)
{
    auto it = captures_.find(VST_CAMERA);
    if (it == captures_.end())
    {
        COM_ERROR_TRACE_THIS("SetCameraOrientation" << ", not found capture");
        return -1;
    }
    const int res = it->second.UpdateImageOrientation(static_cast<int>(rotation));
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS("SetCameraOrientation" << ", chaninfo=null");
        return res;
    }
    return 0;
}

// ---- holds and recording ----

int MediaCallManager::ActiveHoldAll(tagVIDEO_STREAM_TYPE type)
{
    COM_ASSERTE_RETURN(!calls_.empty(), -1);
    COM_INFO_TRACE_THIS(VIE_TAG << "ActiveHoldAll" << ", sess=" << type);
    for (auto& [id, call] : calls_)
        call->StopMediaDataTrpt(type);
    bool failed = false;
    for (auto& [id, call] : calls_)
        failed = call->ActiveHold(type) != 0 || failed;
    return failed ? -1 : 0;
}

int MediaCallManager::ActiveUnHoldAll(tagVIDEO_STREAM_TYPE type)
{
    COM_ASSERTE_RETURN(!calls_.empty(), -1);
    COM_INFO_TRACE_THIS(VIE_TAG << "ActiveUnHoldAll" << ", sess=" << type);
    bool failed = false;
    for (auto& [id, call] : calls_)
        failed = call->Unhold(type) != 0 || failed;
    return failed ? -1 : 0;
}

int MediaCallManager::StartRecord(VieRecordDataCallback callback, const tagVideoRecordParam* params)
{
    if (_delivery_sink)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "StartRecord" << ", record existed, ptr="
                                              << ComTraceObjectTag(_delivery_sink.get()));
        return -1;
    }
    if (params == nullptr || callback == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "StartRecord" << ", invalid param");
        return -1;
    }
    GetEngine();
    COM_ASSERTE_RETURN(_media_engine != NULL, -1);
    _delivery_sink = std::make_unique<RecordDataSink>(callback, this);
    QxsVideoRecordInfo info;
    info.m_enCodecType = QxsCodecTypeConvert(params->m_ulCodec);
    info.m_stVideoSize = QxsSizeConvert(params->m_ulSize);
    info.m_ulFrameRate = params->m_ulFrameRate;
    info.m_ulBitRate = params->m_ulBitRate;
    if (_media_engine->StartRecord(_delivery_sink.get(), info) != 0)
    {
        DeleteDeliverySink();
        return -1;
    }
    return 0;
}

int MediaCallManager::StopRecord()
{
    if (!_delivery_sink)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "StopRecord" << ", record=null");
        return -1;
    }
    COM_ASSERTE_RETURN(_media_engine != NULL, -1);
    _media_engine->StopRecord();
    DeleteDeliverySink();
    if (NeedClearEngines())
        ClearEngines();
    return 0;
}

// ---- mix source and local renders ----

void MediaCallManager::StopMixer(tagVIDEO_STREAM_TYPE type)
{
    if (_mixer == nullptr || calls_.empty() || type != mixer_type_ || GetChannsBySessType(type) > 1)
        return;
    COM_INFO_TRACE_THIS("StopMixer" << ", sess=" << type);
    IQxsVideoChannel* optchan = FirstCall()->GetChanPtrByType(mixer_type_);
    _mixer->StopMixing();
    COM_ASSERTE_RETURN(optchan != NULL, );
    optchan->DisconnectToFrameProvider(_mixer);
    ResetMixer();
}

int MediaCallManager::BindMixSource(tagVIDEO_STREAM_TYPE type, void* handle)
{
    if (calls_.empty() || handle == nullptr)
    {
        COM_ERROR_TRACE_THIS("BindMixSource" << ", not inited");
        return -1;
    }
    if (_mixer != nullptr)
    {
        COM_ERROR_TRACE_THIS("BindMixSource" << ", has binded");
        return -1;
    }
    COM_INFO_TRACE_THIS("BindMixSource" << ", sess=" << type << ", hdl=" << ComTraceObjectTag(handle));
    MediaCall* first = FirstCall();
    IQxsVideoChannel* optchan = first->GetChanPtrByType(type);
    COM_ASSERTE_RETURN(optchan != NULL, -1);
    _mixer = static_cast<IVideoMixSource*>(handle);
    mixer_type_ = type;
    bool any = false;
    for (auto& [id, call] : calls_)
        any = BindMixInSession(call, type) == 0 || any;
    if (!any)
    {
        // Nothing could be registered: nothing stays bound, so the stream's
        // capture can be started again.
        COM_ERROR_TRACE_THIS("BindMixSource" << ", stream not started");
        ResetMixer();
        return -1;
    }
    for (IVideoRender* render : local_renders_)
        _mixer->AddImageQueue(render, 0);
    _mixer->StartMixing();
    StopCapture(type, first, true);
    const int res = optchan->ConnectToFrameProvider(_mixer);
    if (res != 0)
    {
        // Undo the binding whole: the mix source stops and forgets every
        // queue, and the stream type is free for a capture again.
        COM_ERROR_TRACE_THIS("BindMixSource" << ", connect provider failed");
        _mixer->StopMixing();
        for (auto& [id, call] : calls_)
            if (IImageQueueByMixer* queue = call->GetImageQueue(type))
                _mixer->RemoveImageQueue(queue);
        for (IVideoRender* render : local_renders_)
            _mixer->RemoveImageQueue(render);
        ResetMixer();
        return res;
    }
    return 0;
}

int MediaCallManager::BindMixInSession(MediaCall* call, tagVIDEO_STREAM_TYPE type)
{
    COM_ASSERTE_RETURN(_mixer != NULL, -1);
    IImageQueueByMixer* queue = call->GetImageQueue(type);
    if (queue == nullptr)
    {
        COM_ERROR_TRACE_THIS("BindMixInSession" << ", queue=null");
        return -1;
    }
    const int res = _mixer->AddImageQueue(queue, call->call_id());
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS("BindMixInSession" << ", bind failed");
        return res;
    }
    return 0;
}

int MediaCallManager::UnBindMixSource(tagVIDEO_STREAM_TYPE type)
{
    if (_mixer == nullptr || calls_.empty())
    {
        COM_ERROR_TRACE_THIS("UnBindMixSource" << ", mixer=null");
        return 0;
    }
    COM_INFO_TRACE_THIS("UnBindMixSource" << ", sess=" << type);
    _mixer->StopMixing();
    IQxsVideoChannel* optchan = FirstCall()->GetChanPtrByType(type);
    for (auto& [id, call] : calls_)
        UnBindMixInSession(call, type);
    for (IVideoRender* render : local_renders_)
        _mixer->RemoveImageQueue(render);
    COM_ASSERTE_RETURN(optchan != NULL, -1);
    optchan->DisconnectToFrameProvider(_mixer);
    ResetMixer();
    return 0;
}

int MediaCallManager::UnBindMixInSession(MediaCall* call, tagVIDEO_STREAM_TYPE type)
{
    COM_ASSERTE_RETURN(_mixer != NULL, -1);
    IImageQueueByMixer* queue = call->GetImageQueue(type);
    if (queue == nullptr)
    {
        COM_ERROR_TRACE_THIS("UnBindMixInSession" << ", queue=null");
        return -1;
    }
    const int res = _mixer->RemoveImageQueue(queue);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS("UnBindMixInSession" << ", unbind failed");
        return res;
    }
    return 0;
}

void MediaCallManager::AddLocalRender(IVideoRender* render)
{
    COM_ASSERTE_RETURN(render != NULL, );
    if (LocalRenderExisted(render))
    {
        COM_ERROR_TRACE_THIS("AddLocalRender" << ", existed, render=" << ComTraceObjectTag(render));
        return;
    }
    local_renders_.push_back(render);
    COM_INFO_TRACE_THIS("AddLocalRender" << ", render=" << ComTraceObjectTag(render));
    if (_mixer != nullptr && _mixer->AddImageQueue(render, 0) != 0)
        COM_ERROR_TRACE_THIS("AddLocalRender" << ", bind failed");
}

bool MediaCallManager::LocalRenderExisted(IVideoRender* render) const
{
    for (IVideoRender* r : local_renders_)
        if (r == render)
            return true;
    return false;
}

void MediaCallManager::RemoveLocalRender(IVideoRender* render)
{
    COM_ASSERTE_RETURN(render != NULL, );
    COM_INFO_TRACE_THIS("RemoveLocalRender" << ", render=" << ComTraceObjectTag(render));
    for (auto it = local_renders_.begin(); it != local_renders_.end(); ++it)
    {
        if (*it == render)
        {
            local_renders_.erase(it);
            if (_mixer != nullptr)
                _mixer->RemoveImageQueue(render);
            return;
        }
    }
}
