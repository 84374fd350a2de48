// Starting, stopping and tearing down a channel's directions and transport.
#include <string.h>

#include "QxsHdmComFuns.h"
#include "QxsIncomingBandWidthManager.h"
#include "QxsNetAdpterPolicy.h"
#include "QxsOutgoingBandWidthManger.h"
#include "QxsVideoChannel.h"
#include "QxsVideoChannelTrace.h"
#include "com_message_block.h"
#include "os_clock.h"
#include "webrtc/webrtc_rtp_header.h"

#include <algorithm>
#include "process_thread.h"

int CQxsVideoChannel::Start(QXS_VIDEO_ORIENT_TYPE orient)
{
    if (!m_bInited)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "Start" << ", not inited");
        return QXS_VENGINE_NOT_READY;
    }
    VCH_TRACE(MTRACE_LEVEL_INFO, "Start" << ", sesstype=" << static_cast<int>(m_enChanSessType)
                                         << ", orient=" << static_cast<int>(orient) << ", flag=" << m_bHoldProc);
    m_enOrient = orient;
    if ((orient & QXS_VIDEO_ORIENT_SEND) && !m_bSendStarted)
    {
        const int res = StartSend();
        if (res != 0)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "Start" << ", start send failed");
            return res;
        }
        m_bSendEnabled = true;
        m_bSendStarted = true;
    }
    if ((orient & QXS_VIDEO_ORIENT_RECV) && !m_bRecvStarted)
    {
        const int res = StartReceive();
        if (res != 0)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "Start" << ", start receive failed");
            return res;
        }
        m_bRecvStarted = true;
    }
    _rtp_tpt->Start(orient);
    _rtp_tpt->RegisterRtpFeedBack(this);
    _rtp_tpt->RegisterRtcpFeedBack(this);
    return QXS_VENGINE_OK;
}

int CQxsVideoChannel::CheckCodec(QXS_VIDEO_CODEC_TYPE codec)
{
    if (codec == QXS_VIDEO_CODEC_H264 || codec == QXS_VIDEO_CODEC_H263)
        return 0;
    COM_TRACE(MTRACE_LEVEL_ERROR, VCH_TAG << "CheckCodec" << ", codec=" << static_cast<int>(codec));
    return QXS_VENGINE_INVALID;
}

void CQxsVideoChannel::CheckTargetBitRateAndMtuSize()
{
    const unsigned long long mtu = m_stCodecParams.m_stSendDefault.m_ulPacketMtuSize;
    const unsigned long long tbr = m_stCodecParams.m_stSendDefault.m_ulBitRate;
    unsigned long long payload = kMinPayload;
    if (mtu <= kHeaderAllowance)
        VCH_TRACE(MTRACE_LEVEL_ERROR, "CheckTargetBitRateAndMtuSize" << ", mtu=" << mtu);
    else
        payload = std::min<unsigned long long>(std::max<unsigned long long>(mtu - kHeaderAllowance, kMinPayload),
                                               kMaxPayload);
    m_stSendCodec.m_ulPacketMtuSize = payload;
    if (tbr == 0)
        return;
    // Single precision, truncated, as the rate has always been scaled.
    const float scaled = static_cast<float>(tbr) * static_cast<float>(payload) /
                         static_cast<float>(payload + kHeaderAllowance);
    unsigned long long rate = static_cast<unsigned long long>(scaled);
    rate = std::min(std::max(rate, kMinSendRate), kMaxSendRate);
    m_stSendCodec.m_ulBitRate = rate;
}

int CQxsVideoChannel::StartSend()
{
    if (CheckCodec(m_stSendCodec.m_enCodecType) != 0)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "StartSend" << ", codec=" << static_cast<int>(m_stSendCodec.m_enCodecType));
        return QXS_VENGINE_INVALID;
    }
    const QxsVideoCodecInfo& negotiated = m_stCodecParams.m_stSendDefault;
    m_stSendCodec.m_ulBitRate = negotiated.m_ulBitRate;
    m_stSendCodec.m_stVideoSize = negotiated.m_stVideoSize;
    m_stSendCodec.m_enFrameRate = negotiated.m_enFrameRate;
    CheckTargetBitRateAndMtuSize();
    VCH_TRACE(MTRACE_LEVEL_INFO, "StartSend" << ", sendvs=" << m_stSendCodec.m_stVideoSize.Packed()
                                             << ", tarrate=" << m_stSendCodec.m_ulBitRate
                                             << ", sendfr=" << static_cast<int>(m_stSendCodec.m_enFrameRate));
    QxsOutgoingBandWidthManger* outgoing = m_Hoster->GetOutgoingBandwidthManger();
    const unsigned long outgoingRate = outgoing != nullptr ? outgoing->GetOutgoingRate() : 0;
    const QxsPolicyContext context(m_stStreamInfo.m_enSessType, m_stStreamInfo.m_enAdjustPolicy,
                                   (m_stStreamInfo.m_ulFeatures & QXS_FEATURE_WIDE_SCREEN) != 0);
    const QxsVideoCodecInfo codec = m_stSendCodec;
    int res = QxsHdmComFuns::EncodeSizeBitRateTradeOff(outgoingRate, codec, context, m_stSendCodec.m_stVideoSize,
                                                       m_stSendCodec.m_ulBitRate, m_stSendCodec.m_enFrameRate);
    if (res != 0)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "StartSend" << ", codec type not correct");
        return res;
    }
    QxsVideoCodecParasUpdater settled;
    settled.m_ulTargetBitRate = m_stSendCodec.m_ulBitRate;
    settled.m_stVideoSize = m_stSendCodec.m_stVideoSize;
    settled.m_enFrameRate = m_stSendCodec.m_enFrameRate;
    SaveTargetCodecParas(settled);
    const bool registered = outgoingRate != 0 && outgoing != nullptr;
    if (registered)
    {
        unsigned long granted = 0;
        outgoing->AddSendEndpt(this, static_cast<unsigned long>(m_stSendCodec.m_ulBitRate),
                               m_stSendCodec.m_stVideoSize, m_enChanSessType,
                               static_cast<unsigned long>(m_stStreamInfo.m_ulStreamId), granted);
        if (granted == 0)
            VCH_TRACE(MTRACE_LEVEL_ERROR, "StartSend" << ", bandwidth is limited");
        m_stSendCodec.m_ulBitRate = granted;
        const QxsVideoCodecInfo now = m_stSendCodec;
        QxsHdmComFuns::UpdateByTargetBitRate(now, context, m_stSendCodec.m_stVideoSize, m_stSendCodec.m_enFrameRate);
    }
    res = CreateEncoder();
    if (res != 0)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "StartSend" << ", create encode failed");
        res = QXS_VENGINE_COMPONENT_FAILED;
        if (registered)
            outgoing->RemoveSendEndpt(this, static_cast<unsigned long>(m_stStreamInfo.m_ulStreamId));
    }
    return res;
}

void CQxsVideoChannel::SaveTargetCodecParas(const QxsVideoCodecParasUpdater& values)
{
    // The mask stays as it was.
    m_stTargetCodecParas.m_ulTargetBitRate = values.m_ulTargetBitRate;
    m_stTargetCodecParas.m_stVideoSize = values.m_stVideoSize;
    m_stTargetCodecParas.m_enFrameRate = values.m_enFrameRate;
}

int CQxsVideoChannel::CreateEncoder()
{
    QxsPayloadInfoWrapper sets;
    GetPayloadSets(sets);
    if (sets.m_ulSetNums == 0)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "CreateEncoder" << ", ptsets=0");
        return -1;
    }
    IQxsEncoderCreater* creater = m_Hoster->GetEncodeCreater();
    if (creater == nullptr)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "CreateEncoder" << ", GetEncodeCreater failed");
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(m_EncoderLock);
        if (m_EncoderPtr != nullptr)
        {
            VCH_TRACE(MTRACE_LEVEL_WARNING, "CreateEncoder" << ", has created");
            return 0;
        }
    }
    IQxsCodingSenderInterface* sender = nullptr;
    if (creater->CreateEncoder(m_stSendCodec, m_stStreamInfo, this, sender, m_stPrivParams, sets,
                               m_stSendStatusRestore, m_stRtcpParams) != 0 ||
        sender == nullptr)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "CreateEncoder" << ", init failed");
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_EncoderLock);
    m_EncoderPtr = sender;
    return 0;
}

void CQxsVideoChannel::DestroyEncoder()
{
    IQxsCodingSenderInterface* sender = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_EncoderLock);
        sender = m_EncoderPtr;
        m_EncoderPtr = nullptr;
    }
    IQxsEncoderCreater* creater = m_Hoster->GetEncodeCreater();
    if (sender != nullptr && creater != nullptr)
        creater->DestroyEncoder(m_enChanSessType, m_stSendCodec, sender, m_stSendStatusRestore);
}

int CQxsVideoChannel::ConnectToFrameProvider(IVideoFrameProvider* provider)
{
    if (IsStopped())
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "ConnectToFrameProvider" << ", not inited");
        return QXS_VENGINE_NOT_READY;
    }
    COM_ASSERTE_RETURN(provider != NULL, -1);
    IQxsEncoderCreater* creater = m_Hoster->GetEncodeCreater();
    if (creater == nullptr)
        return -1;
    return creater->ConnectToFrameProvider(provider, m_enChanSessType, m_stSendCodec.m_enCodecType);
}

int CQxsVideoChannel::DisconnectToFrameProvider(IVideoFrameProvider* provider)
{
    COM_ASSERTE_RETURN(provider != NULL, -1);
    IQxsEncoderCreater* creater = m_Hoster->GetEncodeCreater();
    if (creater == nullptr)
        return -1;
    return creater->DisconnectToFrameProvider(provider, m_enChanSessType, m_stSendCodec.m_enCodecType);
}

int CQxsVideoChannel::StartReceive()
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "StartReceive" << ", flag=" << m_bHoldProc
                                                << ", codec=" << static_cast<int>(m_stRecvCodec.m_enCodecType));
    if (CheckCodec(m_stRecvCodec.m_enCodecType) != 0)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "StartReceive" << ", codec=" << static_cast<int>(m_stRecvCodec.m_enCodecType));
        return QXS_VENGINE_INVALID;
    }
    QxsIncomingBandWidthManager* incoming = m_Hoster->GetIncomingBandwidthManger();
    if (incoming != nullptr)
        incoming->AddRecvChannel(this,
                                 m_stRecvCodec.m_ulBitRate != 0 ? static_cast<unsigned long>(m_stRecvCodec.m_ulBitRate)
                                                                : kDefaultRecvRate,
                                 m_enChanSessType);
    std::lock_guard<std::mutex> guard(m_DecoderLock);
    int res = -1;
    bool resumed = false;
    if (m_bHoldProc)
    {
        if (m_Decoder != nullptr)
        {
            res = m_Decoder->Resume(this, m_stStreamInfo, m_stRecvCodec, m_stPrivParams, m_stRtcpParams);
            resumed = true;
        }
        else
        {
            VCH_TRACE(MTRACE_LEVEL_INFO, "StartReceive" << ", holdproc, dec=null");
        }
        m_bHoldProc = false;
    }
    if (!resumed)
    {
        if (m_Decoder != nullptr)
        {
            COM_ASSERTE(m_Decoder == NULL);
            return QXS_VENGINE_DECODER_EXISTS;
        }
        m_Decoder = IQxsDecodingInterface::CreateInstace(m_Hoster.GetPtr());
        if (m_Decoder == nullptr)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "StartReceive" << ", create decoder failed");
            if (incoming != nullptr)
                incoming->RemoveRecvChannel(this);
            return QXS_VENGINE_COMPONENT_FAILED;
        }
        res = m_Decoder->Init(this, m_stStreamInfo, m_stRecvCodec, m_stPrivParams, m_stRtcpParams);
        QxsFrameRateAdpterByDsSwitch* adapter = m_Hoster->GetDsAdapter();
        if (res == 0 && m_enChanSessType == VSP_CONTENT_VIDEO && adapter != nullptr)
            adapter->NotifyDataSharingSwithOpt(0);
    }
    if (res != 0)
    {
        // A failed start leaves nothing behind: no half-made decoder, no
        // share of the incoming rate.
        VCH_TRACE(MTRACE_LEVEL_ERROR, "StartReceive" << ", decode init failed");
        m_Decoder->DeInit();
        m_Decoder->Destroy();
        m_Decoder = nullptr;
        if (incoming != nullptr)
            incoming->RemoveRecvChannel(this);
        return QXS_VENGINE_COMPONENT_FAILED;
    }
    if (m_ulPendingMaxRecvRate != 0)
    {
        m_Decoder->SetMaxRecvRate(static_cast<unsigned long>(m_ulPendingMaxRecvRate));
        m_ulPendingMaxRecvRate = 0;
    }
    return QXS_VENGINE_OK;
}

int CQxsVideoChannel::Stop(QXS_VIDEO_ORIENT_TYPE orient)
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "Stop" << ", orient=" << static_cast<int>(orient)
                                        << ", streamid=" << m_stStreamInfo.m_ulStreamId
                                        << ", sesstype=" << static_cast<int>(m_enChanSessType)
                                        << ", remip=" << m_strRemoteAddr.c_str() << ", flag=" << m_bHoldProc);
    if (_rtp_tpt != nullptr)
    {
        // Both return only after a callback already running has ended.
        _rtp_tpt->RegisterRtpFeedBack(nullptr);
        _rtp_tpt->RegisterRtcpFeedBack(nullptr);
        _rtp_tpt->Stop();
    }
    if (StopSend() != 0)
        VCH_TRACE(MTRACE_LEVEL_ERROR, "Stop" << ", stop send failed");
    m_bSendEnabled = false;
    m_bSendStarted = false;
    StopReceive();
    m_bRecvStarted = false;
    return QXS_VENGINE_OK;
}

int CQxsVideoChannel::StopSend()
{
    QxsOutgoingBandWidthManger* outgoing = m_Hoster->GetOutgoingBandwidthManger();
    if (outgoing != nullptr)
        outgoing->RemoveSendEndpt(this, static_cast<unsigned long>(m_stStreamInfo.m_ulStreamId));
    DestroyEncoder();
    return 0;
}

void CQxsVideoChannel::DestroyDecoder()
{
    m_Decoder->DeInit();
    m_Decoder->Destroy();
    m_Decoder = nullptr;
    QxsFrameRateAdpterByDsSwitch* adapter = m_Hoster->GetDsAdapter();
    if (m_enChanSessType == VSP_CONTENT_VIDEO && adapter != nullptr)
        adapter->NotifyDataSharingSwithOpt(1);
}

int CQxsVideoChannel::StopReceive()
{
    {
        std::lock_guard<std::mutex> guard(m_DecoderLock);
        if (m_bHoldProc)
        {
            if (m_Decoder != nullptr)
                m_Decoder->Suspend();
            m_bHoldProc = false;
        }
        else if (m_Decoder != nullptr)
        {
            DestroyDecoder();
        }
    }
    m_ulPendingMaxRecvRate = 0;
    QxsIncomingBandWidthManager* incoming = m_Hoster->GetIncomingBandwidthManger();
    if (incoming != nullptr)
        incoming->RemoveRecvChannel(this);
    return 0;
}

IQxsDecodingInterface* CQxsVideoChannel::Decoder()
{
    std::lock_guard<std::mutex> guard(m_DecoderLock);
    return m_Decoder;
}

long CQxsVideoChannel::ConnectToDelivery(IVideoFrameDeliverySink* sink)
{
    if (IsStopped())
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "ConnectToDelivery" << ", not inited");
        return QXS_VENGINE_NOT_READY;
    }
    COM_ASSERTE_RETURN(sink != NULL, -1);
    std::lock_guard<std::mutex> guard(m_DecoderLock);
    if (m_Decoder == nullptr)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "ConnectToDelivery" << ", decoder=null");
        return -1;
    }
    return m_Decoder->ConnectToDelivery(sink);
}

long CQxsVideoChannel::DisconnectToDelivery(IVideoFrameDeliverySink* sink)
{
    COM_ASSERTE_RETURN(sink != NULL, -1);
    std::lock_guard<std::mutex> guard(m_DecoderLock);
    if (m_Decoder == nullptr)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "DisconnectToDelivery" << ", decoder=null");
        return -1;
    }
    return m_Decoder->DisconnectToDelivery(sink);
}

int CQxsVideoChannel::Reconstruct(const QxsVideoStreamInfo& stream, const QxsAddressInfo& local,
                                  const QxsAddressInfo& remote, const QxsAddressMultiplexInfo& mux,
                                  const QxsCodecParamsWrapper& codecs, const QxsStreamEncryptInfo& srtp,
                                  const QxsVideoRtcpParamsInfo& rtcp, QXS_VIDEO_ORIENT_TYPE orient)
{
    if (IsStopped())
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "Reconstruct" << " failed");
        return QXS_VENGINE_INVALID;
    }
    if (stream.m_ulStreamId != m_stStreamInfo.m_ulStreamId || stream.m_enSessType != m_stStreamInfo.m_enSessType)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "Reconstruct" << ", newid=" << stream.m_ulStreamId
                                                    << ", newstype=" << static_cast<int>(stream.m_enSessType));
        return QXS_VENGINE_INVALID;
    }
    VCH_TRACE(MTRACE_LEVEL_INFO, "Reconstruct" << ", sesstype=" << static_cast<int>(m_enChanSessType)
                                               << ", sid=" << m_stStreamInfo.m_ulStreamId
                                               << ", orient=" << static_cast<int>(m_enOrient)
                                               << ", neworient=" << static_cast<int>(orient));
    m_bHoldProc = true;
    Stop(QXS_VIDEO_ORIENT_BOTH);
    const bool same = CompareRtcpParams(local, remote, mux, srtp, rtcp, stream);
    DeInitInternal(!same);
    int res = Init(stream, local, remote, mux, codecs, srtp, rtcp);
    if (res != 0)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "Reconstruct" << ", init failed");
        return res;
    }
    m_bHoldProc = true;
    res = Start(orient);
    if (res != 0)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "Reconstruct" << ", start failed");
        return res;
    }
    return QXS_VENGINE_OK;
}

void CQxsVideoChannel::DeInitInternal(bool delete_rtp_module)
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "DeInitInternal" << ", delete_rtp_module=" << delete_rtp_module);
    if (m_bSendStarted || m_bRecvStarted)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "DeInitInternal" << " not stopped!, sess=" << static_cast<int>(m_enChanSessType));
        Stop(QXS_VIDEO_ORIENT_BOTH);
    }
    if (_rtp_tpt != nullptr)
    {
        if (m_bModuleRegistered)
        {
            m_rProcessThread.DeRegisterModule(_rtp_tpt);
            m_bModuleRegistered = false;
        }
        if (delete_rtp_module)
        {
            RtpTransportModule::IQxsRtpTransportApi* transport = nullptr;
            {
                std::lock_guard<std::mutex> guard(m_TransportLock);
                transport = _rtp_tpt;
                _rtp_tpt = nullptr;
            }
            RtpTransportModule::IQxsRtpTransportApi::DestroyRtpTransport(transport);
            m_bTransportReady = false;
        }
    }
    DestroyAddr();
    DestroyEncryptInfo();
    DeleteCodecParams();
    m_bRemoteKeyRequested = false;
    m_llLastPingTime = 0;
    m_bInited = false;
    m_bHoldProc = false;
    m_ulPendingMaxRecvRate = 0;
    m_stSendStatusRestore.m_bValid = false;
}

// ---- media and feedback between the transport and the decoder

RtpTransportModule::IQxsRtpTransportApi* CQxsVideoChannel::TransportForFeedback()
{
    std::lock_guard<std::mutex> guard(m_TransportLock);
    return _rtp_tpt;
}

int32_t CQxsVideoChannel::OnVideoDataCallBack(const ComMessageBlock& packet, const webrtc::WebRtcRTPHeader* header)
{
    if (!m_bRecvStarted || header == nullptr)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "OnVideoDataCallBack" << ", not started");
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_DecoderLock);
    COM_ASSERTE_RETURN(m_Decoder != NULL, -1);
    const unsigned char pt = header->header.payloadType;
    if ((m_stPrivParams.m_ulCapset & 1) && pt == kPrivatePayloadType)
    {
        const unsigned long pktlen = packet.GetReadableLength();
        COM_ASSERTE_RETURN(pktlen > QXS_VIDEO_PRIVATE_RTP_HEADER_LEN, -1);
        m_Decoder->IncomingPrivatePayloadPacket(packet);
        return 0;
    }
    if (m_stRtcpParams.m_stKeepAlive.m_bEnabled && pt == m_stRtcpParams.m_stKeepAlive.m_ucPayloadType)
    {
        VCH_TRACE(MTRACE_LEVEL_INFO, "OnVideoDataCallBack" << ", keepalive packet, ignore it");
        return 0;
    }
    m_Decoder->IncomingPacket(packet, *header, webrtc::TickTime::MillisecondTimestamp());
    return 0;
}

void CQxsVideoChannel::OnEventNotify(int event)
{
    if (event == 0)
        RequestKeyFrame();
}

void CQxsVideoChannel::RequestKeyFrame()
{
    RtpTransportModule::IQxsRtpTransportApi* transport = TransportForFeedback();
    COM_ASSERTE_RETURN(transport != NULL, ); // "_rtp_tpt != NULL"
    transport->RequestKeyFrame();
}

void CQxsVideoChannel::SendRtcpAppData(unsigned char subtype, unsigned long name, const ComMessageBlock& data)
{
    RtpTransportModule::IQxsRtpTransportApi* transport = TransportForFeedback();
    COM_ASSERTE_RETURN(transport != NULL, );
    const unsigned long length = data.GetReadableLength();
    if (length > 0xffff ||
        transport->SendRtcpApp(subtype, static_cast<uint32_t>(name), data.GetReadPtr(),
                               static_cast<uint16_t>(length)) != 0)
        VCH_TRACE(MTRACE_LEVEL_ERROR, "SendRtcpAppData" << ", failed");
}

void CQxsVideoChannel::SendNackFb(const unsigned short* seqs, int count)
{
    RtpTransportModule::IQxsRtpTransportApi* transport = TransportForFeedback();
    COM_ASSERTE_RETURN(transport != NULL, );
    if (seqs == nullptr || count <= 0)
        return;
    transport->SendNack(seqs, static_cast<uint16_t>(count > 0xffff ? 0xffff : count));
}

int CQxsVideoChannel::SendData(const unsigned char* data, unsigned long long length, long long now)
{
    if (!m_bSendEnabled)
    {
        VCH_TRACE(MTRACE_LEVEL_WARNING, "SendData" << ", not start send");
        return QXS_VENGINE_INVALID;
    }
    RtpTransportModule::IQxsRtpTransportApi* transport = TransportForFeedback();
    if (transport == nullptr || data == nullptr || length == 0 || length > 0xffffffffull)
        return QXS_VENGINE_INVALID;
    const int res = transport->SendRtpPacket(data, static_cast<uint32_t>(length));
    // A channel that only sends keeps the private round-trip measurement
    // going with a ping at most every 300 ms.
    if ((m_stPrivParams.m_ulCapset & 4) && (m_enOrient & QXS_VIDEO_ORIENT_RECV) == 0)
    {
        const long long last = m_llLastPingTime;
        if (last == 0 || now - last > 300)
        {
            m_llLastPingTime = now;
            ActivePrivtePingRequest(now);
        }
    }
    return res;
}
