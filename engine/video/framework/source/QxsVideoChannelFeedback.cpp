// What comes back from the transport: liveness, codec and source changes,
// RTCP statistics with the key-frame policy on loss, NACK, REMB, intra-frame
// requests and the private application messages.
#include "IQxsRateEvaluateGroup.h"
#include "QxsAppMsg.h"
#include "QxsEventReport.h"
#include "QxsVideoChannel.h"
#include "QxsVideoChannelTrace.h"
#include "com_message_block.h"
#include "os_clock.h"

namespace
{
constexpr uint32_t kNameRarq = 0x52415251; // "RARQ"
constexpr uint32_t kNameMnfc = 0x6D6E6663; // "mnfc"
} // namespace

void CQxsVideoChannel::OnPeriodicDeadOrAlive(RtpTransportModule::RTPAliveStatus status)
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "OnPeriodicDeadOrAlive" << ", alive=" << static_cast<int>(status)
                                                         << ", streamtype=" << static_cast<int>(m_enChanSessType));
    QXS_ENGINE_EVENTS_TYPE event;
    if (status == RtpTransportModule::kRtpAlive)
        event = QXS_ENGINE_EVENT_STREAM_ALIVE;
    else if (status == RtpTransportModule::kRtpDead)
        event = QXS_ENGINE_EVENT_STREAM_DEAD;
    else
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "OnPeriodicDeadOrAlive" << ", event=" << 1);
        return;
    }
    const unsigned long long session = static_cast<unsigned long long>(m_enChanSessType);
    QxsEventReportImpl::GetInstance().NotifyEvent(event, QxsEventReportImpl::StreamKindOf(session),
                                                  static_cast<int>(m_stStreamInfo.m_ulStreamId), sizeof(session),
                                                  &session);
}

int32_t CQxsVideoChannel::OnInitializeDecoder(char /*payloadType*/, RtpTransportModule::RtpCodecTypes kind)
{
    int codec = -1;
    if (kind == RtpTransportModule::kRtpCodecH264)
        codec = QXS_VIDEO_CODEC_H264;
    else if (kind == RtpTransportModule::kRtpCodecH263)
        codec = QXS_VIDEO_CODEC_H263;
    else if (kind == RtpTransportModule::kRtpCodecVP8)
        codec = QXS_VIDEO_CODEC_VP8;
    if (codec < 0 || CheckCodec(static_cast<QXS_VIDEO_CODEC_TYPE>(codec)) != 0)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "OnInitializeDecoder" << ", invalid codec, c=" << static_cast<int>(kind));
        return -1;
    }
    VCH_TRACE(MTRACE_LEVEL_INFO, "OnInitializeDecoder" << ", codec=" << codec
                                                       << ", existed=" << static_cast<int>(m_stRecvCodec.m_enCodecType));
    std::lock_guard<std::mutex> guard(m_DecoderLock);
    if (m_Decoder == nullptr)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "OnInitializeDecoder" << ", decoder=null");
        return -1;
    }
    return static_cast<int32_t>(m_Decoder->UpdateCodec(static_cast<QXS_VIDEO_CODEC_TYPE>(codec)));
}

void CQxsVideoChannel::ResetDecoderStatus(const char* operation)
{
    std::lock_guard<std::mutex> guard(m_DecoderLock);
    if (m_Decoder == nullptr)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, operation << ", decoder=null");
        return;
    }
    m_Decoder->ResetDecodingStatus();
}

void CQxsVideoChannel::OnIncomingSSRCChanged(unsigned long ssrc)
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "OnIncomingSSRCChanged" << ", new ssrc=" << ssrc);
    ResetDecoderStatus("OnIncomingSSRCChanged");
}

void CQxsVideoChannel::OnPayloadTypeChanged(uint8_t oldType, uint8_t newType)
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "OnPayloadTypeChanged" << ", old=" << static_cast<int>(oldType)
                                                        << ", new=" << static_cast<int>(newType));
    ResetDecoderStatus("OnPayloadTypeChanged");
}

void CQxsVideoChannel::OnReportBlockReceived(uint8_t fractionLost, uint16_t rtt, unsigned long jitter,
                                             uint32_t extendedHighestSeq, uint32_t cumulativeLost)
{
    m_reportBlockSeq = {true, extendedHighestSeq, cumulativeLost};
    OnNetworkStatisticsRecved(fractionLost, rtt, jitter);
}

void CQxsVideoChannel::OnNetworkStatisticsRecved(uint8_t fractionLost, uint16_t rtt, unsigned long jitter)
{
    const auto block = m_reportBlockSeq;
    m_reportBlockSeq.known = false;
    const uint64_t lossPercent = static_cast<uint64_t>(fractionLost) * 100 / 256;
    {
        PattAutoLock<CMyMutex> lock(m_StatisLock);
        m_stNetStatis.m_ulRtt = rtt;
        m_stNetStatis.m_ulJitter = jitter / 90;
        m_stNetStatis.m_ulLossRate = lossPercent;
    }
    int path = 0;
    if ((m_stPrivParams.m_ulCapset & 4) == 0)
    {
        path = 1;
        std::lock_guard<std::mutex> guard(m_EncoderLock);
        if (m_EncoderPtr != nullptr)
        {
            QxsNetStatInfo info;
            info._rtt = rtt;
            info._jitter = jitter / 90;
            info._loss = static_cast<unsigned long>(lossPercent);
            info._seq_known = block.known;
            info._highest_seq = block.highest;
            info._cumulative_lost = block.lost;
            m_EncoderPtr->UpdateInfo(kSenderNetStatis, &info, sizeof(info));
            path = KeyFramePolicyOnLoss(lossPercent, webrtc::TickTime::MillisecondTimestamp());
            if (path == 2 || path == 5)
                m_EncoderPtr->RequestKeyFrame();
        }
    }
    if (fractionLost > 0 || jitter > 2700)
        VCH_TRACE(MTRACE_LEVEL_INFO, "OnNetworkStatisticsRecved" << ", loss=" << static_cast<int>(fractionLost)
                                                                 << ", rtt=" << rtt << ", jitt=" << jitter
                                                                 << ", optkey=" << path);
    std::lock_guard<std::mutex> guard(m_DecoderLock);
    if (m_Decoder != nullptr)
        m_Decoder->SetNetworkInfo(rtt);
}

int CQxsVideoChannel::KeyFramePolicyOnLoss(uint64_t lossPercent, long long now)
{
    int path = 1;
    if (lossPercent > 0)
    {
        if (m_bRemoteKeyRequested)
        {
            m_bKeyFramePending = true;
            path = 3;
        }
        else
        {
            // The direct request arms the throttle like every other one, so
            // that steady loss cannot ask for a key frame on every report.
            m_bRemoteKeyRequested = true;
            m_llLastKeyRequestTime = static_cast<uint64_t>(now);
            m_bKeyFramePending = false;
            path = 2;
        }
    }
    if (m_bKeyFramePending && m_bRemoteKeyRequested)
    {
        const long long elapsed = now - static_cast<long long>(m_llLastKeyRequestTime);
        if (elapsed < 5000)
        {
            m_bKeyFramePending = false;
            path = 6;
        }
        else if (elapsed > 10000)
        {
            m_llLastKeyRequestTime = static_cast<uint64_t>(now);
            m_bKeyFramePending = false;
            path = 5;
        }
        else
        {
            path = 4;
        }
    }
    return path;
}

void CQxsVideoChannel::OnNackReceived(const uint16_t* list, int count)
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "OnNackReceived" << ", arrnum=" << count);
    if (list == nullptr || count <= 0)
        return;
    std::lock_guard<std::mutex> guard(m_EncoderLock);
    if (m_EncoderPtr == nullptr)
        VCH_TRACE(MTRACE_LEVEL_ERROR, "OnNackReceived" << ", encptr=null");
    else
        m_EncoderPtr->UpdateInfo(kSenderNackArray, const_cast<uint16_t*>(list), static_cast<unsigned long>(count));
}

void CQxsVideoChannel::OnREMBReceived(unsigned long bitrate)
{
    NotifyMaxBitRateByRecvSide(bitrate);
}

void CQxsVideoChannel::OnReceivedIntraFrameRequest()
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "OnReceivedIntraFrameRequest" << ", keyframerequ from recverside");
    KeyFrameRequestToEncoder(true);
    ReportPictureLoss();
}

void CQxsVideoChannel::OnAppDataReceived(uint8_t /*subType*/, unsigned long name, uint16_t length,
                                         const uint8_t* data)
{
    // The transport hands on APP packets of the negotiated peer only; each is
    // dispatched by its name first.
    if (data == nullptr || length == 0)
        return;
    ComMessageBlock block(data, length);
    if (name == kNameRarq)
    {
        if ((m_stRtcpParams.m_ulRtcpCapset & QXS_RTCP_CAP_NACK_APP) == 0)
            return;
        QxsNSDNackSequsMsg msg;
        if (msg.Decode(block) != 0)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "OnAppDataReceived" << ", decode_bynxd failed");
            return;
        }
        std::lock_guard<std::mutex> guard(m_EncoderLock);
        if (m_EncoderPtr != nullptr)
            m_EncoderPtr->UpdateInfo(kSenderNackList, &msg, sizeof(msg));
        return;
    }
    const unsigned char type = QxsAppMsgBase<ComMessageBlock>::PeekPduType(block);
    switch (type)
    {
    case 1:
        return;
    case 3:
    {
        QxsProbeResponseMsg msg;
        if (msg.Decode(block) != 0)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "OnAppDataReceived" << ", decode failed, type=" << 3);
            return;
        }
        std::lock_guard<std::mutex> guard(m_EncoderLock);
        if (m_EncoderPtr != nullptr)
            m_EncoderPtr->UpdateInfo(kSenderProbeResponse, &msg.GetInfo(), sizeof(msg.GetInfo()));
        return;
    }
    case 8:
    {
        QxsNetFeedbackMsg msg;
        if (msg.Decode(block) != 0)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "OnAppDataReceived" << ", decode failed, type=" << 8);
            return;
        }
        HandleNetMonitorFeedback(msg.GetInfo());
        return;
    }
    case 4:
    {
        QxsPingRequestMsg msg;
        if (msg.Decode(block) != 0)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "OnAppDataReceived" << ", decode ping request failed");
            return;
        }
        std::lock_guard<std::mutex> guard(m_DecoderLock);
        if (m_Decoder != nullptr)
            m_Decoder->UpdatePingRequestInfo(msg.GetInfo()._send_mills);
        return;
    }
    case 7:
    {
        QxsLossEventMsg msg;
        if (msg.Decode(block) != 0)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "OnAppDataReceived" << ", decode lossinfo failed");
            return;
        }
        {
            std::lock_guard<std::mutex> guard(m_DecoderLock);
            if (m_Decoder != nullptr)
                m_Decoder->UpdatePingRequestInfo(msg.GetInfo()._mills);
        }
        std::lock_guard<std::mutex> guard(m_EncoderLock);
        if (m_EncoderPtr != nullptr)
            m_EncoderPtr->UpdateInfo(kSenderLossEvent, &msg.GetInfo(), sizeof(msg.GetInfo()));
        return;
    }
    default:
        VCH_TRACE(MTRACE_LEVEL_ERROR, "OnAppDataReceived" << ", type=" << static_cast<int>(type));
        return;
    }
}

unsigned int CQxsVideoChannel::HandleNetMonitorFeedback(const QxsAppNetFeedbackInfo& info)
{
    QxsAppNetFeedbackInfo copy = info;
    const uint32_t now = static_cast<uint32_t>(webrtc::TickTime::MillisecondTimestamp());
    const uint32_t sendmills = copy._ping_response._by_mills;
    const uint32_t hold = copy._ping_response._linger;
    const bool answered = sendmills != 0 || hold != 0;
    const uint32_t diff = now - sendmills;
    uint32_t rtt = 10;
    if (diff < hold)
        VCH_TRACE(MTRACE_LEVEL_ERROR, "HandleNetMonitorFeedback" << ", diff=" << diff << ", now=" << now
                                                                 << ", sendmills=" << sendmills);
    else
        rtt = std::max<uint32_t>(diff - hold, 10);
    {
        std::lock_guard<std::mutex> guard(m_DecoderLock);
        if (m_Decoder != nullptr)
        {
            m_Decoder->UpdatePingRequestInfo(copy._ping_request._send_mills);
            if (answered)
                m_Decoder->SetNetworkInfo(rtt);
        }
    }
    copy._ping_request._second = answered ? rtt : 0;
    std::lock_guard<std::mutex> guard(m_EncoderLock);
    if (m_EncoderPtr == nullptr)
        VCH_TRACE(MTRACE_LEVEL_ERROR, "HandleNetMonitorFeedback" << ", encptr=null");
    else
        m_EncoderPtr->UpdateInfo(kSenderNetFeedback, &copy, sizeof(copy));
    return answered ? rtt : 0;
}

void CQxsVideoChannel::ActivePrivtePingRequest(long long now)
{
    QxsPingRequestSt ping;
    ping.SetInfo(static_cast<unsigned int>(now), 0);
    QxsPingRequestMsg msg(ping);
    ComMessageBlock block(msg.GetLength());
    const int res = msg.Encode(block);
    COM_ASSERTE_RETURN(res == 0, );
    SendRtcpAppData(3, kNameMnfc, block);
}

void CQxsVideoChannel::OnPeerRegisted(QXSAVSYNC_MEDIA_TYPE type, uint64_t id, webrtc::VoEVideoSync* sync)
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "OnPeerRegisted" << ", chanid=" << id << ", peermediatype=" << static_cast<int>(type));
    SetVoiceChannel(static_cast<int>(id), sync);
}

void CQxsVideoChannel::OnPeerUnregisted(QXSAVSYNC_MEDIA_TYPE type)
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "OnPeerUnregisted" << ", peermediatype=" << static_cast<int>(type));
    SetVoiceChannel(-1, nullptr);
}

int CQxsVideoChannel::SetVoiceChannel(int /*channel*/, webrtc::VoEVideoSync* /*sync*/)
{
    // The video side does not steer the audio playout.
    return 0;
}

int CQxsVideoChannel::GetSyncInfo(SAVSyncInfo& info)
{
    RtpTransportModule::IQxsRtpTransportApi* transport = TransportForFeedback();
    COM_ASSERTE_RETURN(transport != NULL, -1); // "_rtp_tpt != NULL"
    return transport->GetSyncInfo(info.m_ulValue[0], info.m_ulValue[1], info.m_ulValue[2], info.m_ulValue[3]);
}
