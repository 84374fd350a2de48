// MediaCall: the streams of one call on the engine's channels, their render,
// the commands on a stream's channel and the options replayed after a hold.
#include <cstring>

#include "com_trace.h"
#include "media_call.h"
#include "vie_convert.h"

#define VIE_TAG "[VIE]:"

namespace
{
bool ValidType(tagVIDEO_STREAM_TYPE stype)
{
    return (stype == VST_CAMERA) || (stype == VST_SCREEN);
}

// The longest address text a transport record may name (a textual IPv6
// address with a zone fits many times over).
constexpr uint32_t kMaxAddressLength = 255;
} // namespace

void MediaCall::ChanStationInfo::OptInfo::Set(const void* data, unsigned int length)
{
    if (data != nullptr && static_cast<int>(length) > 0)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        value.assign(bytes, bytes + length);
    }
    else
    {
        value.clear();
    }
}

void MediaCall::ChanStationInfo::AddOpt(int type, const void* data, unsigned int length)
{
    for (OptInfo& o : options)
    {
        if (o.type == type)
        {
            o.Set(data, length);
            return;
        }
    }
    options.emplace_back(type, data, length);
}

MediaCall::MediaCall(MediaCallManager& owner, int call_id) : owner_(owner), call_id_(call_id)
{
    COM_INFO_TRACE_THIS(VIE_TAG << "MediaCall" << ", mediacall create");
}

MediaCall::~MediaCall()
{
    COM_INFO_TRACE_THIS(VIE_TAG << "~MediaCall" << ", mediacall destroy");
    ClearAllChannels();
}

MediaCall::ChanStationInfo* MediaCall::GetChannalsInfo(tagVIDEO_STREAM_TYPE type)
{
    auto it = chans_.find(type);
    return it != chans_.end() ? it->second.get() : nullptr;
}

MediaCall::ChanStationInfo* MediaCall::StreamWithChannel(tagVIDEO_STREAM_TYPE type) const
{
    auto it = chans_.find(type);
    return it != chans_.end() && it->second->channel != nullptr ? it->second.get() : nullptr;
}

IQxsVideoChannel* MediaCall::GetChanPtrByType(tagVIDEO_STREAM_TYPE type) const
{
    ChanStationInfo* info = StreamWithChannel(type);
    return info != nullptr ? info->channel : nullptr;
}

bool MediaCall::CallStarted(tagVIDEO_STREAM_TYPE type) const
{
    auto it = chans_.find(type);
    return it != chans_.end() && it->second->status == kStarted;
}

bool MediaCall::share_sender() const
{
    auto it = chans_.find(VST_SCREEN);
    return it != chans_.end() && it->second->share_sender;
}

bool MediaCall::Stopped() const
{
    return GetChanPtrByType(VST_CAMERA) == nullptr && GetChanPtrByType(VST_SCREEN) == nullptr;
}

IQxsVideoChannel* MediaCall::AllocateChannel(tagVIDEO_STREAM_TYPE type)
{
    if (!ValidType(type))
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "AllocateChannel" << ", sess=" << type);
        return nullptr;
    }
    return owner_.CreateChannel(type);
}

void MediaCall::ReleaseChannel(tagVIDEO_STREAM_TYPE type, IQxsVideoChannel* channel)
{
    if (!ValidType(type))
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "ReleaseChannel" << ", sess=" << type);
        return;
    }
    owner_.DestroyChannel(channel);
}

bool MediaCall::CreateStream(tagVIDEO_STREAM_TYPE stype, const tagVideoStreamParams& params)
{
    COM_ASSERTE_RETURN(((stype == VST_CAMERA) || (stype == VST_SCREEN)), false);
    std::unique_ptr<ChanStationInfo>& slot = chans_[stype];
    if (!slot)
        slot = std::make_unique<ChanStationInfo>();
    if (slot->channel != nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "CreateStream" << ", stream has exists, type=" << stype);
        return false;
    }
    COM_INFO_TRACE_THIS(VIE_TAG << "CreateStream" << ", st=" << stype);
    IQxsVideoChannel* channel = AllocateChannel(stype);
    if (channel == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "CreateStream" << ", can't allocate channel, type=" << stype);
        return false;
    }
    if (InitReconstructStream(channel, true, params, stype, VSO_BOTH) != 0)
    {
        ReleaseChannel(stype, channel);
        return false;
    }
    slot->channel = channel;
    slot->status = kCreated;
    return true;
}

int MediaCall::InitReconstructStream(IQxsVideoChannel* channel, bool init, const tagVideoStreamParams& params,
                                     tagVIDEO_STREAM_TYPE type, uint32_t orientation)
{
    if (params.m_ulSendCodecNum > kVieMaxCodecs || params.m_ulRecvCodecNum > kVieMaxCodecs)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "InitReconstructStream" << ", invalid codec num, send="
                                     << params.m_ulSendCodecNum << ", recv=" << params.m_ulRecvCodecNum);
        return -1;
    }
    // An address is a bounded text: no null text with a length, no length
    // beyond any address.
    const tagTransportParams& tp = params.m_stTransport;
    if (tp.m_ulLocalAddrLen > kMaxAddressLength || tp.m_ulRemoteAddrLen > kMaxAddressLength ||
        (tp.m_pLocalAddr == nullptr && tp.m_ulLocalAddrLen != 0) ||
        (tp.m_pRemoteAddr == nullptr && tp.m_ulRemoteAddrLen != 0))
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "InitReconstructStream" << ", invalid address, locallen="
                                     << tp.m_ulLocalAddrLen << ", remotelen=" << tp.m_ulRemoteAddrLen);
        return -1;
    }

    QxsVideoStreamInfo stream;
    stream.m_enSessType = QxsStreamTypeConvert(type);
    stream.m_enInputType = QxsInputTypeConvert(params.m_ulInputType);
    stream.m_ulStreamId = static_cast<unsigned long long>(static_cast<long long>(call_id_));
    stream.m_ulContextValue = params.m_ulContextValue;
    stream.m_ulFeatures = params.m_ulFeatures | 8ull;
    stream.m_enAdjustPolicy = static_cast<QXS_VIDEO_ADJUST_POLICY_PATTERN>(QxsVideoPolicyConvert(params.m_ulQualityPolicy));

    QxsVideoRtcpParamsInfo rtcp;
    QxsRtcpParamsConvert(params, rtcp);
    QxsAddressInfo remote;
    QxsAddressInfo local;
    QxsAddressConvert(params.m_stTransport, remote, local);
    const QxsAddressMultiplexInfo mux;
    QxsStreamEncryptInfo srtp;
    QxsEncryptInfoConvert(params.m_stEncrypt, srtp);

    QxsCodecParamsWrapper codecs;
    QxsVideoCodecInfoConvert(params.m_stSendDefault, codecs.m_stSendDefault);
    QxsVideoCodecInfoConvert(params.m_stRecvDefault, codecs.m_stRecvDefault);
    std::vector<QxsVideoCodecInfo> arr_send(params.m_ulSendCodecNum);
    std::vector<QxsVideoCodecInfo> arr_recv(params.m_ulRecvCodecNum);
    for (uint32_t i = 0; i < params.m_ulSendCodecNum; ++i)
        QxsVideoCodecInfoConvert(params.m_arSendCodecs[i], arr_send[i]);
    for (uint32_t i = 0; i < params.m_ulRecvCodecNum; ++i)
        QxsVideoCodecInfoConvert(params.m_arRecvCodecs[i], arr_recv[i]);
    codecs.m_pstSendCodec = arr_send.empty() ? nullptr : arr_send.data();
    codecs.m_ulSendCodecNum = arr_send.size();
    codecs.m_pstRecvCodec = arr_recv.empty() ? nullptr : arr_recv.data();
    codecs.m_ulRecvCodecNum = arr_recv.size();

    const int res = init ? channel->Init(stream, local, remote, mux, codecs, srtp, rtcp)
                         : channel->Reconstruct(stream, local, remote, mux, codecs, srtp, rtcp,
                                                QxsOrientTypeConvert(orientation));
    if (res != 0)
        COM_ERROR_TRACE_THIS(VIE_TAG << "InitReconstructStream" << ", failed, init=" << (init ? 1 : 0));
    return res;
}

bool MediaCall::StartStream(tagVIDEO_STREAM_TYPE type, tagVIDEO_STREAM_ORIENTATION orientation)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "StartStream" << ", stream not exists, type=" << type);
        return false;
    }
    COM_INFO_TRACE_THIS(VIE_TAG << "StartStream" << ", st=" << type << ", ort=" << orientation);
    if (type == VST_SCREEN && orientation != VSO_RECV)
        info->share_sender = true;
    const int res = info->channel->Start(QxsOrientTypeConvert(orientation));
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "StartStream" << ", start failed, res=" << res << ", orientation=" << orientation);
        return false;
    }
    info->status = kStarted;
    return true;
}

int MediaCall::ReconstructStream(tagVIDEO_STREAM_TYPE type, const tagVideoStreamParams& params,
                                 tagVIDEO_STREAM_ORIENTATION orientation)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "ReconstructStream" << ", stream not exists, type=" << type);
        return -1;
    }
    COM_INFO_TRACE_THIS(VIE_TAG << "ReconstructStream" << ", stype=" << type);
    if (InitReconstructStream(info->channel, false, params, type, orientation) != 0)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "ReconstructStream" << ", failed");
        return -1;
    }
    return 0;
}

bool MediaCall::StopStream(tagVIDEO_STREAM_TYPE type)
{
    COM_INFO_TRACE_THIS(VIE_TAG << "StopStream" << ", stype=" << type);
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "StopStream" << ", stream not exists, type=" << type);
        return false;
    }
    info->share_sender = false;
    info->status = kCreated;
    const int res = info->channel->Stop(QXS_VIDEO_ORIENT_BOTH);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "StopStream" << ", channel stop failed, res=" << res);
        return false;
    }
    return true;
}

bool MediaCall::Stop()
{
    StopStream(VST_CAMERA);
    return StopStream(VST_SCREEN);
}

bool MediaCall::DestoryStream(tagVIDEO_STREAM_TYPE stype)
{
    COM_ASSERTE_RETURN(((stype == VST_CAMERA) || (stype == VST_SCREEN)), false);
    COM_INFO_TRACE_THIS(VIE_TAG << "DestoryStream" << ", stype=" << stype);
    ChanStationInfo* info = StreamWithChannel(stype);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "DestoryStream" << ", stream not exists, type=" << stype);
        return false;
    }
    owner_.StopMixer(stype);
    owner_.StopCapture(stype, this, false);
    if (info->render != nullptr)
    {
        if (owner_.HasMixer())
            owner_.UnBindMixInSession(this, stype);
        StopRender(stype);
    }
    IQxsVideoChannel* channel = info->channel;
    channel->Stop(QXS_VIDEO_ORIENT_BOTH);
    ReleaseChannel(stype, channel);
    info->channel = nullptr;
    ClearChansOpt(stype);
    return true;
}

void MediaCall::ClearChansOpt(tagVIDEO_STREAM_TYPE type)
{
    chans_.erase(type);
}

void MediaCall::ClearAllChannels()
{
    for (auto it = chans_.begin(); it != chans_.end();)
    {
        const auto type = static_cast<tagVIDEO_STREAM_TYPE>(it->first);
        ++it; // DestoryStream removes the record it is given
        COM_ERROR_TRACE_THIS(VIE_TAG << "ClearAllChannels" << ", stype=" << type);
        DestoryStream(type);
    }
    chans_.clear();
}

// ---- render of a stream ----

int MediaCall::StartRender(tagVIDEO_STREAM_TYPE type, const tagRenderWindowWithCoordinate& target)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "StartRender" << ", chan=null, sess=" << type);
        return -1;
    }
    if (info->render != nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "StartRender" << ", render existed");
        return -1;
    }
    info->render = ICaptureDeviceAccess::CreateRenderDevice();
    if (info->render == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "StartRender" << ", create render failed");
        return -1;
    }
    const tagRenderCoordinate& c = target.m_stCoordinate;
    const RenderImageCoordinateInfo placement = RenderPlacementConvert(c);
    COM_INFO_TRACE_THIS(VIE_TAG << "StartRender" << ", sess=" << type << ", win=" << ComTraceObjectTag(target.m_pWindow)
                                << ", left=" << c.m_fLeft << ", top=" << c.m_fTop << ", right=" << c.m_fRight
                                << ", bottom=" << c.m_fBottom << ", z=" << c.m_ulZOrder);
    int res = info->render->StartRender(target.m_pWindow, placement);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "StartRender" << ", start render failed");
        return res;
    }
    res = static_cast<int>(info->channel->ConnectToDelivery(info->render));
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "StartRender" << ", connect failed");
        return res;
    }
    return 0;
}

int MediaCall::UpdateRenderCoordinate(tagVIDEO_STREAM_TYPE type, const tagRenderCoordinate& c)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "UpdateRenderCoordinate" << ", chan=null, sess=" << type);
        return -1;
    }
    if (info->render == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "UpdateRenderCoordinate" << ", render not existed");
        return -1;
    }
    COM_INFO_TRACE_THIS(VIE_TAG << "UpdateRenderCoordinate" << ", sess=" << type << ", left=" << c.m_fLeft
                                << ", top=" << c.m_fTop << ", right=" << c.m_fRight << ", bottom=" << c.m_fBottom
                                << ", z=" << c.m_ulZOrder);
    return info->render->UpdateRenderCoordinte(RenderPlacementConvert(c));
}

int MediaCall::StopRender(tagVIDEO_STREAM_TYPE type)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "StopRender" << ", chan=null, sess=" << type);
        return -1;
    }
    if (info->render == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "StopRender" << ", render not existed");
        return -1;
    }
    COM_INFO_TRACE_THIS(VIE_TAG << "StopRender" << ", sess=" << type);
    const int r1 = static_cast<int>(info->channel->DisconnectToDelivery(info->render));
    const int r2 = info->render->StopRender();
    const int r3 = ICaptureDeviceAccess::ReleaseRenderDevice(info->render);
    info->render = nullptr;
    return r1 | r2 | r3;
}

IImageQueueByMixer* MediaCall::GetImageQueue(tagVIDEO_STREAM_TYPE type)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "GetImageQueue" << ", chan=null, sess=" << type);
        return nullptr;
    }
    return info->render != nullptr ? static_cast<IImageQueueByMixer*>(info->render) : nullptr;
}

// ---- commands on a stream's channel ----

bool MediaCall::GetStreamStatis(tagVIDEO_STREAM_TYPE type, uint32_t direction, tagVideoStreamStats& out)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "GetStreamStatis" << ", stream not exists, type=" << type);
        return false;
    }
    QxsStreamStatisInfo stream;
    QxsMediaCallNetworkStatis network;
    int res = 10000;
    if (direction == 1)
        res = info->channel->GetParam(CPT_SEND_STREAM_STATIS, &stream, sizeof stream) |
              info->channel->GetParam(CPT_SEND_NETWORK_STATIS, &network, sizeof network);
    else if (direction == 2)
        res = info->channel->GetParam(CPT_RECV_STREAM_STATIS, &stream, sizeof stream) |
              info->channel->GetParam(CPT_RECV_NETWORK_STATIS, &network, sizeof network);
    out.m_ulCodec = VieCodecTypeConvert(stream.m_enCodecType);
    out.m_ulProfile = VieEncodingProfileConvert(stream.m_enProfile);
    out.m_ulSize = static_cast<uint32_t>((stream.m_stVideoSize.m_ulWidth << 16) | (stream.m_stVideoSize.m_ulHeight & 0xFFFF));
    out.m_ulFrameRate = static_cast<uint32_t>(stream.m_ulFrameRate);
    out.m_ulTransportCounter = static_cast<uint32_t>(network.m_ulRate);
    out.m_ulLossPercent = static_cast<uint32_t>(network.m_ulLossRate);
    out.m_ulLostPackets = static_cast<uint32_t>(network.m_ulLostPackets);
    out.m_ulJitter = static_cast<uint32_t>(network.m_ulJitter);
    out.m_ulRtt = static_cast<uint32_t>(network.m_ulRtt);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "GetStreamStatis" << ", get statis failed, res=" << res);
        return false;
    }
    return true;
}

bool MediaCall::RequestKeyFrame(tagVIDEO_STREAM_TYPE type)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "RequestKeyFrame" << ", stream not exists, type=" << type);
        return false;
    }
    const int res = info->channel->SetParam(CPT_REQUEST_KEY_FRAME, nullptr, 0);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "RequestKeyFrame" << ", request key frame failed, res=" << res);
        return false;
    }
    return true;
}

int MediaCall::FlowControl(tagVIDEO_STREAM_TYPE type, void* data, unsigned int length)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "FlowControl" << ", chan=null, sess=" << type);
        return -1;
    }
    const int res = info->channel->SetParam(CPT_MAX_BIT_RATE_BY_RECV_SIDE, data, length);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "FlowControl" << ", set failed");
        return res;
    }
    StoreChanOpt(type, VSC_FLOW_CONTROL, data, length);
    return 0;
}

int MediaCall::UpdateEncoderSource(tagVIDEO_STREAM_TYPE type, void* data, unsigned int length)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "UpdateEncoderSource" << ", chan=null, sess=" << type);
        return -1;
    }
    const int res = info->channel->SetParam(CPT_ENCODER_SOURCE, data, length);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "UpdateEncoderSource" << ", set failed");
        return res;
    }
    StoreChanOpt(type, VSC_UPDATE_ENCODER_SOURCE, data, length);
    return 0;
}

int MediaCall::UpdateCodecParams(tagVIDEO_STREAM_TYPE type, const tagVideoCodecParamUpdate& update)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "UpdateCodecParams" << ", chan=null, sess=" << type);
        return -1;
    }
    QxsVideoCodecParasUpdater updater;
    if (update.m_ulBitRate != 0xFFFFFFFFu)
        updater.SetTargetBitRate(update.m_ulBitRate);
    if (update.m_ulFrameRate != 0xFFFFFFFFu)
        updater.SetFrameRate(QxsFramerateConvert(update.m_ulFrameRate));
    if (update.m_ulSize != 0xFFFFFFFFu)
        updater.SetSize(QxsSizeConvert(update.m_ulSize));
    const int res = info->channel->SetParam(CPT_UPDATE_CODEC_PARAS, &updater, sizeof updater);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "UpdateCodecParams" << ", set failed");
        return res;
    }
    return 0;
}

int MediaCall::Hold(tagVIDEO_STREAM_TYPE type, int option, int held_status, const char* name)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << name << ", chan=null, sess=" << type);
        return -1;
    }
    COM_INFO_TRACE_THIS(VIE_TAG << name << ", sess=" << type << ", optchan=" << ComTraceObjectTag(info->channel)
                                << ", status=" << info->status);
    if (info->status != kStarted)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << name << ", status invalid");
        return -1;
    }
    unsigned long long hold = 1;
    const int res = info->channel->SetParam(static_cast<CHANN_PARAM_TYPE>(option), &hold, sizeof hold);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << name << ", set failed");
        return res;
    }
    info->status = held_status;
    return 0;
}

int MediaCall::ActiveHold(tagVIDEO_STREAM_TYPE type)
{
    return Hold(type, CPT_ACTIVE_HOLD, kActiveHeld, "ActiveHold");
}

int MediaCall::PassiveHold(tagVIDEO_STREAM_TYPE type)
{
    return Hold(type, CPT_HOLD, kPassiveHeld, "PassiveHold");
}

int MediaCall::Unhold(tagVIDEO_STREAM_TYPE type)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "Unhold" << ", chan=null, sess=" << type);
        return -1;
    }
    if (info->status != kActiveHeld && info->status != kPassiveHeld)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "Unhold" << ", status invalid");
        return -1;
    }
    COM_INFO_TRACE_THIS(VIE_TAG << "Unhold" << ", sess=" << type << ", stat=" << info->status
                                << ", optchan=" << ComTraceObjectTag(info->channel));
    const CHANN_PARAM_TYPE option = info->status == kActiveHeld ? CPT_ACTIVE_HOLD : CPT_HOLD;
    unsigned long long release = 0;
    const int res = info->channel->SetParam(option, &release, sizeof release);
    if (res != 0)
    {
        // The channel is still held: the stream stays held and keeps its
        // stored options for the release that works.
        COM_ERROR_TRACE_THIS(VIE_TAG << "Unhold" << ", set failed, res=" << res);
        return res;
    }
    ResumeChanOpt(type);
    info->status = kStarted;
    return 0;
}

void MediaCall::StopMediaDataTrpt(tagVIDEO_STREAM_TYPE type)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "StopMediaDataTrpt" << ", chan=null, sess=" << type);
        return;
    }
    unsigned long long value = 0;
    info->channel->SetParam(CPT_MEDIA_TRANSPORT_CONTROL, &value, sizeof value);
}

bool MediaCall::NeedStoreAndResume(uint32_t command) const
{
    return command == VSC_FLOW_CONTROL || command == VSC_UPDATE_ENCODER_SOURCE;
}

int MediaCall::ResumeCommandCast(uint32_t command) const
{
    switch (command)
    {
    case VSC_FLOW_CONTROL:
        return CPT_MAX_BIT_RATE_BY_RECV_SIDE;
    case VSC_UPDATE_ENCODER_SOURCE:
        return CPT_ENCODER_SOURCE;
    default:
        return CHPAM_NONE;
    }
}

void MediaCall::StoreChanOpt(tagVIDEO_STREAM_TYPE type, uint32_t command, const void* data, unsigned int length)
{
    if (!NeedStoreAndResume(command))
        return;
    const int pt = ResumeCommandCast(command);
    if (pt == CHPAM_NONE)
    {
        ComAssertFailed(__FILE__, __LINE__, "pt != IQxsVideoChannel::CHPAM_NONE");
        return;
    }
    ChanStationInfo* chaninfo = GetChannalsInfo(type);
    COM_ASSERTE_RETURN(chaninfo != NULL, );
    chaninfo->AddOpt(pt, data, length);
}

void MediaCall::ResumeChanOpt(tagVIDEO_STREAM_TYPE type)
{
    ChanStationInfo* info = StreamWithChannel(type);
    if (info == nullptr)
    {
        COM_ERROR_TRACE_THIS(VIE_TAG << "ResumeChanOpt" << ", chan=null, sess=" << type);
        return;
    }
    for (ChanStationInfo::OptInfo& o : info->options)
    {
        COM_INFO_TRACE_THIS(VIE_TAG << "ResumeChanOpt" << ", parat=" << o.type);
        const int res = info->channel->SetParam(static_cast<CHANN_PARAM_TYPE>(o.type),
                                                o.value.empty() ? nullptr : o.value.data(),
                                                static_cast<unsigned long>(o.value.size()));
        if (res != 0)
            COM_ERROR_TRACE_THIS(VIE_TAG << "ResumeChanOpt" << ", failed");
    }
    info->options.clear();
}
