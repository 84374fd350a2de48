#include "QxsDecodingEx.h"

#include <new>

#include "IQxsDecodersStatusQuery.h"
#include "QxsAppMsg.h"
#include "QxsEventReport.h"
#include "QxsLocalOperations.h"
#include "QxsNetAdpterPolicy.h"
#include "QxsRtpPacket.h"
#include "com_thread_manager.h"
#include "com_user_thread.h"
#include "webrtc/i420_video_frame.h"
#include "os_clock.h"
#include "webrtc_rtp_header.h"

#define DEC_TRACE(level, pieces) QXS_TRACE_ID(level, "[DEC]:" << pieces)

namespace
{
long long NowMs()
{
    return webrtc::TickTime::MillisecondTimestamp();
}
} // namespace

IQxsDecodingInterface* IQxsDecodingInterface::CreateInstace(QxsEngineHoster* hoster)
{
    auto* channel = new (std::nothrow) QxsVideoDecodingEx(hoster);
    if (channel == nullptr)
        COM_TRACE(MTRACE_LEVEL_INFO, "[DEC]:" << "CreateInstace" << ", codeptr=null");
    return channel;
}

QxsVideoDecodingEx::QxsVideoDecodingEx(QxsEngineHoster* hoster) : m_Hoster(hoster)
{
    DEC_TRACE(MTRACE_LEVEL_INFO, "QxsVideoDecodingEx::QxsVideoDecodingEx");
}

QxsVideoDecodingEx::~QxsVideoDecodingEx()
{
    // A channel destroyed without DeInit still stops its thread before the
    // decoder and the frame buffer go.
    if (m_pDecodeThread != nullptr)
    {
        m_bStop = true;
        m_FrameBuffer.DeInit();
        StopDecodeThread();
    }
    DestroyRembEstimatePtr();
    DestroyDecoderInstance();
    DEC_TRACE(MTRACE_LEVEL_INFO, "QxsVideoDecodingEx::~QxsVideoDecodingEx");
}

long QxsVideoDecodingEx::ConnectToDelivery(IVideoFrameDeliverySink* sink)
{
    DEC_TRACE(MTRACE_LEVEL_INFO, "ConnectToDelivery" << ", sink=" << (sink ? "set" : "none"));
    PattAutoLock<CMyMutex> guard(m_DeliveryLock);
    m_pSink = sink;
    return 0;
}

long QxsVideoDecodingEx::DisconnectToDelivery(IVideoFrameDeliverySink* sink)
{
    PattAutoLock<CMyMutex> guard(m_DeliveryLock);
    DEC_TRACE(MTRACE_LEVEL_INFO, "DisconnectToDelivery" << ", sink=" << (sink ? "set" : "none"));
    if (sink != m_pSink)
        DEC_TRACE(MTRACE_LEVEL_ERROR, "DisconnectToDelivery" << ", msink=" << (m_pSink ? "other" : "none"));
    m_pSink = nullptr;
    return 0;
}

int QxsVideoDecodingEx::Init(QxsDecodedCallback* cb, const QxsVideoStreamInfo& stream, const QxsVideoCodecInfo& codec,
                             const QxsVideoPrivParamsInfo& priv, const QxsVideoRtcpParamsInfo& rtcp)
{
    if (m_bInited)
    {
        DEC_TRACE(MTRACE_LEVEL_INFO, "Init" << ", has inited");
        return 0;
    }
    if (cb == nullptr)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "Init" << ", deccb=null");
        return -1;
    }
    m_ulStreamId = stream.m_ulStreamId;
    m_ulSessType = static_cast<unsigned long long>(stream.m_enSessType);
    m_uiKeyRequestMethod = rtcp.m_enKeyRequestMethod;
    m_uiRateReportFlag = rtcp.m_enFlowCtrlMode;
    m_ulRtcpCapset = rtcp.m_ulRtcpCapset;

    if (m_bKeepDecoder)
    {
        m_bKeepDecoder = false;
        COM_ASSERTE_RETURN(_decoder_ptr != NULL, -1);
        if (codec.m_enCodecType != m_enCodec)
        {
            m_enCodec = codec.m_enCodecType;
            m_FrameBuffer.UpdateDecCodec(m_enCodec);
            m_bCodecChanged = true;
            UpdateCodecPriv();
        }
    }
    else if (CreateDecoderInstance(codec) != 0)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "Init" << ", create decode failed");
        return -1;
    }
    DEC_TRACE(MTRACE_LEVEL_INFO, "Init" << ", ssid=" << m_ulStreamId << ", sstype=" << m_ulSessType
                                        << ", codec=" << static_cast<int>(codec.m_enCodecType)
                                        << ", recvs=" << codec.m_stVideoSize.Packed() << ", capset=" << priv.m_ulCapset
                                        << ", peerver=" << priv.m_ulPeerVersion);
    {
        std::lock_guard<std::mutex> guard(m_EstLock);
        if (m_pRemoteEst != nullptr)
        {
            DEC_TRACE(MTRACE_LEVEL_ERROR, "Init" << ", bwest exited, ptr=set");
            return 10004;
        }
        IQxsRateEvaluateGroup* group = m_Hoster.GetPtr() ? m_Hoster->GetRateEvaluateGroup() : nullptr;
        if (group == nullptr ||
            group->CreateRemoteRateEstimation(static_cast<unsigned long>(m_ulStreamId),
                                              static_cast<unsigned long>(m_ulSessType), this, m_pRemoteEst,
                                              (priv.m_ulCapset & 4) != 0) != 0)
        {
            m_pRemoteEst = nullptr;
            DEC_TRACE(MTRACE_LEVEL_ERROR, "Init" << ", create bwest failed");
            return 10008;
        }
    }
    m_ucFecPayloadType = codec.m_ucFecPayloadType;
    if (m_FrameBuffer.Init(this, codec, static_cast<unsigned long>(m_ulRtcpCapset),
                           (stream.m_ulFeatures & QXS_FEATURE_RECV_BUFFER) != 0) != 0)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "Init" << ", frame buff init failed");
        return -1;
    }
    m_pDecCb = cb;
    m_stPrivParams = priv;
    if (PrivateStatisMode())
        m_StatisTimer.Start(kStatisPeriod, NowMs());
    m_bStop = false;
    if (StartDecodeThread() != 0)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "Init" << ", start decode thread failed");
        return -1;
    }
    m_bInited = true;
    return 0;
}

int QxsVideoDecodingEx::CreateDecoderInstance(const QxsVideoCodecInfo& codec)
{
    if (_decoder_ptr != nullptr)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "CreateDecoderInstance" << ", existed");
        return -1;
    }
    if (IQxsDecoderFactory::Create(_decoder_ptr, codec.m_enCodecType) != 0 || _decoder_ptr == nullptr)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "CreateDecoderInstance" << ", create failed");
        return -1;
    }
    _decoder_ptr->UpdateDecodedCallback(this);
    QxsDecoderParam param;
    param.m_enCodecType = codec.m_enCodecType;
    param.m_iSession = static_cast<int>(m_ulSessType);
    param.m_stMaxVideoSize = (codec.m_stVideoSize.m_ulWidth == 0 || codec.m_stVideoSize.m_ulHeight == 0)
                                 ? QXS_DEFAULT_MAX_VIDEO_SIZE
                                 : codec.m_stVideoSize;
    m_enCodec = codec.m_enCodecType;
    if (_decoder_ptr->Init(param) != 0)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "CreateDecoderInstance" << ", decode init failed");
        return -1;
    }
    return 0;
}

bool QxsVideoDecodingEx::ChannelDecodeThreadFunction(void* arg)
{
    if (arg == nullptr)
        return false;
    return static_cast<QxsVideoDecodingEx*>(arg)->WorkLoop();
}

int QxsVideoDecodingEx::StartDecodeThread()
{
    if (m_pDecodeThread != nullptr)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "StartDecodeThread" << ", has started");
        return 0;
    }
    ComThreadManger* threadManger = ComThreadManger::GetInstance();
    COM_ASSERTE_RETURN(threadManger != NULL, -1);
    ComUserThread* thread = nullptr;
    if (threadManger->CreateUserThread(ChannelDecodeThreadFunction, this, thread) != 0 || thread == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "ENM:" << "StartDecodeThread" << ", create thread failed");
        return -1;
    }
    m_pDecodeThread = thread;
    return 0;
}

int QxsVideoDecodingEx::StopDecodeThread()
{
    if (m_pDecodeThread == nullptr)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "StopDecodeThread" << ", has stopped");
        return 0;
    }
    ComThreadManger* threadManger = ComThreadManger::GetInstance();
    COM_ASSERTE_RETURN(threadManger != NULL, -1);
    threadManger->DestroyThread(m_pDecodeThread.load());
    m_pDecodeThread = nullptr;
    return 0;
}

bool QxsVideoDecodingEx::WorkLoop()
{
    if (m_bStop)
    {
        DEC_TRACE(MTRACE_LEVEL_INFO, "WorkLoop" << ", thread quit for deinit begin");
        return false;
    }
    unsigned long wait = 500;
    const long long now = NowMs();
    if (PrivateStatisMode())
    {
        if (m_StatisTimer.IsTrigged(now))
        {
            CollectStatisAndSendOut(now);
            m_StatisTimer.ResetTimer(now);
        }
        else
        {
            wait = m_StatisTimer.NeedWaitMills(500, now);
        }
    }
    else if (m_KeyTrigger.Askfor(now))
    {
        KeyRequByPublic();
    }
    else
    {
        wait = m_KeyTrigger.NeedWaitMills(500, now);
    }
    if (wait < 15)
        wait = 15;
    const bool result = m_FrameBuffer.FrameByDecoding(m_pDecodeThread, wait, now);
    if (m_bCodecChanged)
        UpdateCodecPriv();
    return result;
}

void QxsVideoDecodingEx::GetDecodeBuffer(unsigned char*& buffer, unsigned long& capacity)
{
    buffer = nullptr;
    capacity = 0;
    COM_ASSERTE_RETURN(_decoder_ptr != NULL, );
    _decoder_ptr->GetDecodeBuffer(buffer, capacity);
}

int QxsVideoDecodingEx::ReturnDecodeBuffer(unsigned char* buffer, unsigned long length, bool key,
                                           unsigned long timestamp, bool flag)
{
    COM_ASSERTE_RETURN(_decoder_ptr != NULL, -1);
    return _decoder_ptr->ReturnDecodeBuffer(buffer, length, key, timestamp, flag);
}

bool QxsVideoDecodingEx::UpdateFrameRateStatis(long long now, unsigned long long count, unsigned long long& rate)
{
    PattAutoLock<CMyMutex> guard(m_StatisLock);
    const bool fresh = m_FrameRate.Update(count, now);
    rate = m_FrameRate.GetRate();
    return fresh;
}

void QxsVideoDecodingEx::OnDecoding(const QxsFrameData& unit, long long now, bool& failed)
{
    failed = false;
    COM_ASSERTE_RETURN(_decoder_ptr != NULL, );
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    bool flag = false;
    unit.GetDataBuffAndLen(buffer, length, flag);
    const unsigned long timestamp = unit.GetTs();
    unsigned long long rate = 0;
    if (UpdateFrameRateStatis(now, 1, rate))
    {
        DEC_TRACE(MTRACE_LEVEL_INFO, "OnDecoding" << ", stream=" << m_ulSessType << ", frameRate=" << rate);
        if (m_ulSessType == VSP_CONTENT_VIDEO)
            ReportContentFrameRate(rate);
    }
    if (unit.IsKeyFrame())
        DEC_TRACE(MTRACE_LEVEL_INFO, "OnDecoding" << ", decode keyframe, datlen=" << length);
    if (_decoder_ptr->ReturnDecodeBuffer(buffer, length, unit.IsKeyFrame(), timestamp, flag) != 0)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "OnDecoding" << ", return decbuff failed");
        RequestKeyByAbnormalCase(now);
        failed = true;
    }
}

void QxsVideoDecodingEx::OnDecoded(webrtc::I420VideoFrame& picture)
{
    PattAutoLock<CMyMutex> guard(m_DeliveryLock);
    if (m_pSink != nullptr)
        m_pSink->OnDeliveryFrame(picture);
}

void QxsVideoDecodingEx::NotifyEvent(QXS_ENGINE_EVENTS_TYPE event, int length, const void* data) const
{
    QxsEventReportImpl::GetInstance().NotifyEvent(event, QxsEventReportImpl::StreamKindOf(m_ulSessType),
                                                  static_cast<int>(m_ulStreamId & 0xffffffffu), length, data);
}

int QxsVideoDecodingEx::IncomingPacket(const ComMessageBlock& packet, const webrtc::WebRtcRTPHeader& header,
                                       long long arrival_ms)
{
    COM_ASSERTE_RETURN(!_dec_stop_flag, -1);
    const int oldWidth = m_iWidth;
    const int oldHeight = m_iHeight;
    int profile = m_iProfileId;
    m_FrameBuffer.InputPacket(packet, header, m_iWidth, m_iHeight, profile, arrival_ms);
    if (profile != 255 && profile != m_iProfileId)
    {
        DEC_TRACE(MTRACE_LEVEL_INFO, "IncomingPacket" << ", profileId changed, new=" << profile);
        m_iProfileId = profile;
    }
    if (oldWidth != m_iWidth || oldHeight != m_iHeight)
    {
        DEC_TRACE(MTRACE_LEVEL_INFO, "IncomingPacket" << ", oldw=" << oldWidth << ", oldh=" << oldHeight
                                                      << ", neww=" << m_iWidth << ", newh=" << m_iHeight);
        m_iStatWidth = m_iWidth;
        m_iStatHeight = m_iHeight;
        QxsVideoSizeChangeInfo change;
        change.m_usOldWidth = static_cast<unsigned short>(oldWidth);
        change.m_usOldHeight = static_cast<unsigned short>(oldHeight);
        change.m_usNewWidth = static_cast<unsigned short>(m_iWidth);
        change.m_usNewHeight = static_cast<unsigned short>(m_iHeight);
        NotifyEvent(QXS_ENGINE_EVENT_RECV_SIZE_CHANGED, sizeof(change), &change);
    }
    const bool fec = header.header.payloadType == m_ucFecPayloadType;
    m_Spacing.OnPacket(arrival_ms, header.header.sequenceNumber, header.header.timestamp,
                       static_cast<unsigned int>(packet.GetReadableLength()), fec);
    std::lock_guard<std::mutex> guard(m_EstLock);
    if (m_pRemoteEst != nullptr)
    {
        // The parity count of a FEC packet, read only when the packet holds it.
        const unsigned char* bytes = packet.GetReadPtr();
        const int length = static_cast<int>(packet.GetReadableLength());
        const int headerSize = QxsRtpPacket::bounded_header_size(bytes, length);
        unsigned short fecCount = 0;
        if (headerSize > 0 && length - headerSize > 5)
            fecCount = bytes[headerSize + 5];
        m_pRemoteEst->IncomingPacket(arrival_ms, length, header.header, fec, fecCount);
    }
    return 0;
}

void QxsVideoDecodingEx::IncomingPrivatePayloadPacket(const ComMessageBlock& packet)
{
    COM_ASSERTE_RETURN(!_dec_stop_flag, );
    const long long now = NowMs();
    const unsigned char* bytes = packet.GetReadPtr();
    const unsigned long length = packet.GetReadableLength();
    const int headerSize = QxsRtpPacket::bounded_header_size(bytes, static_cast<int>(length));
    if (headerSize <= 0 || static_cast<unsigned long>(headerSize) >= length)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "IncomingPrivatePayloadPacket" << ", private_pdu_type=none");
        return;
    }
    ComBufferBlockWrapper first(const_cast<unsigned char*>(bytes) + headerSize, 1);
    const unsigned char type = QxsAppMsgBase<ComBufferBlockWrapper>::PeekPduType(first);
    if (type == 2)
        OnRecvProbePacket(bytes, length, now);
    else if (type != 4)
        DEC_TRACE(MTRACE_LEVEL_ERROR, "IncomingPrivatePayloadPacket" << ", private_pdu_type=" << static_cast<int>(type));
}

long QxsVideoDecodingEx::SetNetworkInfo(unsigned long rtt_ms)
{
    m_FrameBuffer.SetNetworkInfo(rtt_ms);
    std::lock_guard<std::mutex> guard(m_EstLock);
    if (m_pRemoteEst != nullptr)
        m_pRemoteEst->UpdateRTT(rtt_ms);
    return 0;
}

long QxsVideoDecodingEx::SetMinimumPlayoutDelay(unsigned long ms)
{
    return m_FrameBuffer.SetExternalDelay(ms);
}

long QxsVideoDecodingEx::Delay()
{
    return m_FrameBuffer.GetDelay();
}

int QxsVideoDecodingEx::SetDisplayWindow(const QxsVideoDisplayInfo& info)
{
    if (_decoder_ptr == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[HDEC]:" << "SetDisplayWindow" << ", decptr=null");
        return -1;
    }
    if (QxsDisplayLayout::GetInstance()->SetLayout(info, static_cast<unsigned int>(_decoder_ptr->GetDecodeId())) != 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[HDEC]:" << "SetDisplayWindow" << ", set layout failed");
    return 0;
}

void QxsVideoDecodingEx::GetDecStreamStatis(QxsStreamStatisInfo& info)
{
    unsigned long long rate = 0;
    UpdateFrameRateStatis(NowMs(), 0, rate);
    info.m_ulFrameRate = rate;
    info.m_stVideoSize.m_ulWidth = static_cast<unsigned long long>(m_iStatWidth.load());
    info.m_stVideoSize.m_ulHeight = static_cast<unsigned long long>(m_iStatHeight.load());
    info.m_enCodecType = m_FrameBuffer.GetDecCodec();
    const int profile = m_iProfileId;
    info.m_enProfile = profile == 1 ? 1u : profile == 2 ? 3u : 0u;
}

void QxsVideoDecodingEx::ResetDecodingStatus()
{
    m_FrameBuffer.ResetDecodingStatus();
}

void QxsVideoDecodingEx::SetMaxRecvRate(unsigned long rate)
{
    std::lock_guard<std::mutex> guard(m_EstLock);
    if (m_pRemoteEst != nullptr)
        m_pRemoteEst->SetMaxRecvRate(rate);
}

void QxsVideoDecodingEx::UpdatePingRequestInfo(unsigned int value)
{
    std::lock_guard<std::mutex> guard(m_EstLock);
    if (m_pRemoteEst != nullptr)
        m_pRemoteEst->UpdatePingRequestInfo(value);
}

long QxsVideoDecodingEx::UpdateCodec(QXS_VIDEO_CODEC_TYPE codec)
{
    if (codec != m_FrameBuffer.GetDecCodec())
    {
        m_enCodec = codec;
        m_bCodecChanged = true;
        m_FrameBuffer.UpdateDecCodec(codec);
    }
    return 0;
}

void QxsVideoDecodingEx::UpdateCodecPriv()
{
    COM_ASSERTE_RETURN(_decoder_ptr != NULL, );
    m_FrameBuffer.ReturnBufferPtrByExit();
    m_FrameBuffer.ResetDecodingStatus();
    _decoder_ptr->UpdateCodec(m_enCodec);
    m_bCodecChanged = false;
}

long QxsVideoDecodingEx::DeInit()
{
    DEC_TRACE(MTRACE_LEVEL_INFO, "DeInit");
    m_bStop = true;
    m_FrameBuffer.DeInit();
    StopDecodeThread();
    // The thread's last round may have released a frame after the buffer was
    // cleared: start the next Init from nothing released.
    m_FrameBuffer.ResetDecodingStatus();
    m_bInited = false;
    if (m_bKeepDecoder)
        m_bKeepDecoder = false;
    else
        DestroyDecoderInstance();
    m_pDecCb = nullptr;
    DestroyRembEstimatePtr();
    m_pSink = nullptr;
    return 0;
}

void QxsVideoDecodingEx::DestroyDecoderInstance()
{
    if (_decoder_ptr == nullptr)
        return;
    m_FrameBuffer.ReturnBufferPtrByExit();
    const unsigned long id = _decoder_ptr->GetDecodeId();
    IQxsDecodersStatusQuery* query = m_Hoster.GetPtr() ? m_Hoster->GetDecodeStatusQuery() : nullptr;
    if (id != 0xFFFFFFFFul && query != nullptr)
        query->ClearStatus(static_cast<unsigned int>(id));
    _decoder_ptr->DeInit();
    IQxsDecoderFactory::Destroy(_decoder_ptr);
    _decoder_ptr = nullptr;
}

void QxsVideoDecodingEx::DestroyRembEstimatePtr()
{
    std::lock_guard<std::mutex> guard(m_EstLock);
    if (m_pRemoteEst == nullptr)
        return;
    IQxsRateEvaluateGroup* group = m_Hoster.GetPtr() ? m_Hoster->GetRateEvaluateGroup() : nullptr;
    if (group != nullptr)
        group->DestroyRemoteRateEstimation(static_cast<unsigned long>(m_ulStreamId),
                                           static_cast<unsigned long>(m_ulSessType), m_pRemoteEst);
    m_pRemoteEst = nullptr;
}

long QxsVideoDecodingEx::Suspend()
{
    DEC_TRACE(MTRACE_LEVEL_INFO, "Suspend" << ", status=" << _dec_stop_flag.load());
    _dec_stop_flag = true;
    m_bKeepDecoder = true;
    DeInit();
    m_ProbeResponse.ResetStatus();
    return 0;
}

int QxsVideoDecodingEx::Resume(QxsDecodedCallback* cb, const QxsVideoStreamInfo& stream,
                               const QxsVideoCodecInfo& codec, const QxsVideoPrivParamsInfo& priv,
                               const QxsVideoRtcpParamsInfo& rtcp)
{
    DEC_TRACE(MTRACE_LEVEL_INFO, "Resume" << ", st=" << _dec_stop_flag.load());
    COM_ASSERTE_RETURN(_dec_stop_flag, -1);
    _dec_stop_flag = false;
    m_bKeepDecoder = true;
    const int res = Init(cb, stream, codec, priv, rtcp);
    if (res != 0)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "Resume" << ", failed");
        return res;
    }
    return 0;
}

// --- feedback to the sending peer ---

void QxsVideoDecodingEx::KeyRequByPublic()
{
    DEC_TRACE(MTRACE_LEVEL_INFO, "KeyRequByPublic" << ", meth=" << m_uiKeyRequestMethod
                                                   << ", capset=" << m_stPrivParams.m_ulCapset
                                                   << ", sess=" << m_ulSessType);
    if (m_uiKeyRequestMethod == kKeyRequestByEvent)
    {
        const unsigned long long session = m_ulSessType;
        NotifyEvent(QXS_ENGINE_EVENT_KEY_FRAME_WANTED, sizeof(session), &session);
        return;
    }
    COM_ASSERTE_RETURN(m_pDecCb != NULL, );
    m_pDecCb->RequestKeyFrame();
}

void QxsVideoDecodingEx::RequestKeyByAbnormalCase(long long now)
{
    if (m_KeyTrigger.Assign(now, kAbnormalKeyInterval))
        KeyRequByPublic();
}

void QxsVideoDecodingEx::OnUrgentFeedBack(bool request_key)
{
    const long long now = NowMs();
    if (PrivateStatisMode())
    {
        if (m_StatisTimer.DoUrget(kUrgentStatisPeriod, now, 0))
            CollectStatisAndSendOut(now);
        return;
    }
    if (request_key && m_KeyTrigger.Assign(now, kUrgentKeyInterval))
        KeyRequByPublic();
}

void QxsVideoDecodingEx::CollectStatisAndSendOut(long long now)
{
    QxsAppLossEventInfo info;
    m_FrameBuffer.GetLossEventInfo(info, now);
    QxsLossEventMsg msg(info);
    ComMessageBlock block(msg.GetLength());
    if (msg.Encode(block) != 0)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "CollectStatisAndSendOut" << ", encode failed");
        return;
    }
    COM_ASSERTE_RETURN(m_pDecCb != NULL, );
    m_pDecCb->SendRtcpAppData(1, kNameMyap, block);
}

void QxsVideoDecodingEx::SendNackIndication(const QxsNackFrameSequsArray& array)
{
    QxsNSDNackSequsMsg msg;
    msg.CastByNackFrameArray(array);
    DEC_TRACE(MTRACE_LEVEL_INFO, "SendNackIndication" << ", sequs=" << msg.GetCount() << ", rtcpcapset="
                                                      << m_ulRtcpCapset << ", ts=" << array._frames[0]._timestamp
                                                      << ", fnum=" << static_cast<int>(array._frame_num));
    COM_ASSERTE_RETURN(m_pDecCb != NULL, );
    if (m_ulRtcpCapset & QXS_RTCP_CAP_NACK_APP)
    {
        ComMessageBlock block(msg.GetLength());
        if (msg.Encode(block) != 0)
        {
            DEC_TRACE(MTRACE_LEVEL_ERROR, "SendNackIndication" << ", encode nxdnack failed");
            return;
        }
        m_pDecCb->SendRtcpAppData(3, kNameRarq, block);
    }
    else if (m_ulRtcpCapset & QXS_RTCP_CAP_NACK_GENERIC)
    {
        m_pDecCb->SendNackFb(msg.GetLostSequs(), static_cast<int>(msg.GetCount()));
    }
    else
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "SendNackIndication" << ", nonack");
    }
}

void QxsVideoDecodingEx::OnRecvProbePacket(const unsigned char* packet, unsigned long length, long long now)
{
    bool respond = false;
    m_ProbeResponse.OnRecvProbePacket(now, packet, length, respond);
    if (!respond)
        return;
    QxsProbeResponseMsg msg(m_ProbeResponse.MakeResponse());
    ComMessageBlock block(msg.GetLength());
    if (msg.Encode(block) != 0)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "OnRecvProbePacket" << ", encode failed");
        return;
    }
    COM_ASSERTE_RETURN(m_pDecCb != NULL, );
    m_pDecCb->SendRtcpAppData(2, kNameMyap, block);
}

void QxsVideoDecodingEx::OnNetMonitorFeedback(const QxsNetMonitorFeedback& report)
{
    QxsAppNetFeedbackInfo info;
    info._jitter = report._jitter;
    info._recv_kbps = report._recv_kbps;
    info._end_ts = report._end_ts;
    info._interval = report._interval;
    info._loss = report._loss;
    info._remb_rate = report._remb_rate;
    info._ping_request._send_mills = report._report_time;
    info._ping_request._second = report._rtt;
    info._ping_response._by_mills = report._by_mills;
    info._ping_response._linger = report._linger;
    info._ping_response._rtt = 0;
    info._stream_recvs._infoarr = report._stream_recvs;
    QxsNetFeedbackMsg msg(info);
    ComMessageBlock block(msg.GetLength());
    if (msg.Encode(block) != 0)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "OnNetMonitorFeedback" << ", encode failed");
        return;
    }
    COM_ASSERTE_RETURN(m_pDecCb != NULL, );
    m_pDecCb->SendRtcpAppData(3, kNameMnfb, block);
}

void QxsVideoDecodingEx::OnReceiveBitrateChanged(unsigned long rate, unsigned long /*received*/)
{
    if (m_uiRateReportFlag != 1)
        return;
    QxsVideoFlowControlInfo info;
    info.m_ulStreamPattern = m_ulSessType;
    info.m_ulBitRate = rate;
    NotifyEvent(QXS_ENGINE_EVENT_RECV_BITRATE_CHANGED, sizeof(info), &info);
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VCH]:" << "OnReceiveBitrateChanged" << ", bitrate=" << rate);
}

void QxsVideoDecodingEx::ReportContentFrameRate(unsigned long long fps)
{
    QxsFrameRateAdpterByDsSwitch* adapter = m_Hoster.GetPtr() ? m_Hoster->GetDsAdapter() : nullptr;
    if (adapter != nullptr)
        adapter->SetRecvingFrameRate(static_cast<unsigned long>(fps));
}
