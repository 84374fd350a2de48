// Options and statistics of a running channel. Every value the caller passes
// or asks for is checked against the length the caller gave.
#include "IQxsRateEvaluateGroup.h"
#include "QxsHdmComFuns.h"
#include "QxsLocalOperations.h"
#include "QxsOutgoingBandWidthManger.h"
#include "QxsVideoChannel.h"
#include "QxsVideoChannelTrace.h"
#include "com_message_block.h"
#include "os_clock.h"
#include "webrtc/webrtc_rtp_header.h"

#include <algorithm>

#include <cstring>

namespace
{
constexpr unsigned long kU64 = sizeof(unsigned long long);

unsigned long long ReadU64(const void* data)
{
    unsigned long long v = 0;
    std::memcpy(&v, data, sizeof(v));
    return v;
}
} // namespace

int CQxsVideoChannel::SetParam(CHANN_PARAM_TYPE type, void* data, unsigned long len)
{
    if (type != CPT_REQUEST_KEY_FRAME && (data == nullptr || len == 0))
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "SetParam" << ", valen=" << len);
        return QXS_VENGINE_BAD_PARAM;
    }
    switch (type)
    {
    case CPT_ACTIVE_HOLD:
    {
        const unsigned long ulValLen = len;
        COM_ASSERTE_RETURN(ulValLen == sizeof(unsigned long), QXS_VENGINE_BAD_PARAM);
        return ProcessActiveHold(ReadU64(data) != 0);
    }
    case CPT_DISPLAY_LAYOUT:
        return ProcessUpdateDispLayout(data, len);
    case CPT_MAX_RECV_RATE:
    {
        if (len != kU64)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "SetParam" << ", valen=" << len);
            return QXS_VENGINE_BAD_PARAM;
        }
        const unsigned long long rate = ReadU64(data);
        std::lock_guard<std::mutex> guard(m_DecoderLock);
        if (m_Decoder != nullptr)
            m_Decoder->SetMaxRecvRate(static_cast<unsigned long>(rate));
        else
            m_ulPendingMaxRecvRate = rate;
        return QXS_VENGINE_OK;
    }
    default:
        break;
    }
    if (IsStopped())
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "SetParam" << ", not inited, partype=" << static_cast<unsigned>(type));
        return QXS_VENGINE_NOT_READY;
    }
    VCH_TRACE(MTRACE_LEVEL_INFO, "SetParam" << ", paramtype=" << static_cast<unsigned>(type) << ", vlen=" << len);
    const auto lengthIs = [&](unsigned long want) {
        if (len == want)
            return true;
        VCH_TRACE(MTRACE_LEVEL_ERROR, "SetParam" << ", valen=" << len);
        return false;
    };
    switch (type)
    {
    case CPT_REQUEST_KEY_FRAME:
        return KeyFrameRequestToEncoder(true);
    case CPT_UPDATE_BIT_RATE:
        if (!lengthIs(sizeof(QxsUpdateBitRateInfo)))
            return QXS_VENGINE_BAD_PARAM;
    {
        std::lock_guard<std::mutex> guard(m_EncoderLock);
        COM_ASSERTE_RETURN(m_EncoderPtr != NULL, QXS_VENGINE_NO_CODER);
        return m_EncoderPtr->UpdateInfo(kSenderBitRate, data, len);
    }
    case CPT_UPDATE_CODEC_PARAS:
    {
        if (!lengthIs(sizeof(QxsVideoCodecParasUpdater)))
            return QXS_VENGINE_BAD_PARAM;
        QxsVideoCodecParasUpdater updater;
        std::memcpy(static_cast<void*>(&updater), data, sizeof(updater));
        return UpdateCodecParasPrivate(updater);
    }
    case CPT_NO_OPERATION:
        return QXS_VENGINE_OK;
    case CPT_ENCODER_SOURCE:
        if (len != kU64)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "SetParam" << ", update encoder source, len=" << len);
            return QXS_VENGINE_BAD_PARAM;
        }
    {
        IQxsEncoderCreater* creater = m_Hoster->GetEncodeCreater();
        const int res = creater != nullptr ? creater->UpdateEncoderSource(static_cast<unsigned long>(ReadU64(data))) : -1;
        if (res != 0)
            VCH_TRACE(MTRACE_LEVEL_ERROR, "SetParam" << ", update failed");
        return res;
    }
    case CPT_MAX_BIT_RATE_BY_RECV_SIDE:
        if (!lengthIs(kU64))
            return QXS_VENGINE_BAD_PARAM;
        return NotifyMaxBitRateByRecvSide(ReadU64(data));
    case CPT_HOLD:
        if (!lengthIs(kU64))
            return QXS_VENGINE_BAD_PARAM;
        ProcessHold(ReadU64(data) != 0);
        return QXS_VENGINE_OK;
    case CPT_VOICE_REPORT:
    {
        if (!lengthIs(sizeof(QxsChannelVoiceReport)))
            return QXS_VENGINE_BAD_PARAM;
        // Towards a peer with our private feedback its own estimate sees
        // the whole uplink; the sound's reports add nothing.
        if ((m_stPrivParams.m_ulCapset & 4) != 0)
            return QXS_VENGINE_OK;
        QxsChannelVoiceReport voice;
        std::memcpy(&voice, data, sizeof(voice));
        QxsVoiceReportInfo info;
        info._rtt = voice.m_ulRtt;
        info._jitter = voice.m_ulJitter;
        info._loss = static_cast<unsigned long>(voice.m_ulFractionLost) * 100 / 256;
        info._highest_seq = voice.m_ulHighestSeq;
        info._cumulative_lost = voice.m_ulCumulativeLost;
        info._send_rate = voice.m_ulSendRate;
        info._rx_jitter = voice.m_ulRxJitter;
        {
            std::lock_guard<std::mutex> decoder(m_DecoderLock);
            info._rx_link_kbps = m_Decoder != nullptr ? m_Decoder->ArrivalLinkKbps() : 0;
        }
        std::lock_guard<std::mutex> guard(m_EncoderLock);
        if (m_EncoderPtr == nullptr)
            return QXS_VENGINE_NO_CODER;
        return m_EncoderPtr->UpdateInfo(kSenderVoiceReport, &info, sizeof(info));
    }
    case CPT_MEDIA_TRANSPORT_CONTROL:
        if (!lengthIs(kU64))
            return QXS_VENGINE_BAD_PARAM;
        VCH_TRACE(MTRACE_LEVEL_INFO, "ProcessMediaTransportControl" << ", ctlflg=" << ReadU64(data));
        m_bSendEnabled = ReadU64(data) != 0;
        return QXS_VENGINE_OK;
    default:
        VCH_TRACE(MTRACE_LEVEL_ERROR, "SetParam" << ", unknown type, type=" << static_cast<unsigned>(type));
        return QXS_VENGINE_BAD_PARAM;
    }
}

int CQxsVideoChannel::KeyFrameRequestToEncoder(bool record)
{
    std::lock_guard<std::mutex> guard(m_EncoderLock);
    if (m_EncoderPtr == nullptr)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "KeyFrameRequestToEncoder" << ", encoder=null");
        return -1;
    }
    const int res = m_EncoderPtr->RequestKeyFrame();
    if (res != 0)
        VCH_TRACE(MTRACE_LEVEL_ERROR, "KeyFrameRequestToEncoder" << ", failed, res=" << res);
    if (record)
    {
        m_bRemoteKeyRequested = true;
        m_llLastKeyRequestTime = webrtc::TickTime::MillisecondTimestamp();
        m_bKeyFramePending = false;
    }
    return res;
}

void CQxsVideoChannel::ReportPictureLoss()
{
    std::lock_guard<std::mutex> guard(m_EncoderLock);
    unsigned long long unused = 0;
    if (m_EncoderPtr != nullptr)
        m_EncoderPtr->UpdateInfo(kSenderPictureLoss, &unused, sizeof(unused));
}

int CQxsVideoChannel::NotifyMaxBitRateByRecvSide(unsigned long long rate)
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "NotifyMaxBitRateByRecvSide" << ", rate=" << rate);
    std::lock_guard<std::mutex> guard(m_EncoderLock);
    if (m_EncoderPtr == nullptr)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "NotifyMaxBitRateByRecvSide" << ", encptr=null");
        return -1;
    }
    unsigned long long value = rate;
    return m_EncoderPtr->UpdateInfo(kSenderRemoteRate, &value, sizeof(value));
}

int CQxsVideoChannel::UpdateCodecParasPrivate(const QxsVideoCodecParasUpdater& updater)
{
    if (updater.m_ulUpdateMask == 0)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "UpdateCodecParasPrivate" << ", empty paras");
        return -1;
    }
    // The next send start takes the new values from the negotiated default.
    QxsVideoCodecInfo& def = m_stCodecParams.m_stSendDefault;
    if (updater.IsTargetBitRateSet())
        def.m_ulBitRate = updater.m_ulTargetBitRate;
    if (updater.IsSizeSet())
        def.m_stVideoSize = updater.m_stVideoSize;
    if (updater.IsFrameRateSet())
        def.m_enFrameRate = updater.m_enFrameRate;
    QxsSetInterCodecParasInfo record;
    record.m_stUpdater = updater;
    if (!updater.IsTargetBitRateSet())
        record.m_stUpdater.m_ulTargetBitRate = m_stTargetCodecParas.m_ulTargetBitRate;
    if (!updater.IsSizeSet())
        record.m_stUpdater.m_stVideoSize = m_stTargetCodecParas.m_stVideoSize;
    if (!updater.IsFrameRateSet())
        record.m_stUpdater.m_enFrameRate = m_stTargetCodecParas.m_enFrameRate;
    QxsOutgoingBandWidthManger* outgoing = m_Hoster->GetOutgoingBandwidthManger();
    const unsigned long outgoingRate = outgoing != nullptr ? outgoing->GetOutgoingRate() : 0;
    const QxsPolicyContext context(m_stStreamInfo.m_enSessType, m_stStreamInfo.m_enAdjustPolicy,
                                   (m_stStreamInfo.m_ulFeatures & QXS_FEATURE_WIDE_SCREEN) != 0);
    QxsHdmComFuns::EncodeSizeBitRateTradeOff(outgoingRate, m_stSendCodec, context, record.m_stUpdater.m_stVideoSize,
                                             record.m_stUpdater.m_ulTargetBitRate, record.m_stUpdater.m_enFrameRate);
    SaveTargetCodecParas(record.m_stUpdater);
    if (outgoingRate != 0 && outgoing != nullptr)
    {
        unsigned long granted = 0;
        if (outgoing->UpdateTargetBitRate(static_cast<unsigned long>(record.m_stUpdater.m_ulTargetBitRate),
                                          record.m_stUpdater.m_stVideoSize, m_enChanSessType,
                                          static_cast<unsigned long>(m_stStreamInfo.m_ulStreamId), granted) != 0)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "UpdateCodecParasPrivate" << ", bandwidth is limited");
            return -1;
        }
        record.m_stUpdater.m_ulTargetBitRate = granted;
        QxsHdmComFuns::UpdateByTargetBitRate(m_stSendCodec, context, record.m_stUpdater.m_stVideoSize,
                                             record.m_stUpdater.m_enFrameRate);
    }
    std::lock_guard<std::mutex> guard(m_EncoderLock);
    COM_ASSERTE_RETURN(m_EncoderPtr != NULL, QXS_VENGINE_NO_CODER);
    return m_EncoderPtr->UpdateInfo(kSenderCodecParas, &record, sizeof(record));
}

int CQxsVideoChannel::ProcessUpdateDispLayout(const void* data, unsigned long len)
{
    if (len != sizeof(QxsVideoDisplayInfo))
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "ProcessUpdateDispLayout" << ", valen=" << len);
        return QXS_VENGINE_BAD_PARAM;
    }
    QxsVideoDisplayInfo info;
    std::memcpy(static_cast<void*>(&info), data, sizeof(info));
    VCH_TRACE(MTRACE_LEVEL_INFO, "ProcessUpdateDispLayout" << ", preview=" << info.m_bPreview);
    int res = 0;
    if (info.m_bPreview)
    {
        res = IQxsVideoLocalOperating::SetDisplayLayout(
            info.m_uiPreviewSource == 1 ? QXS_INPUT_CONTENT : QXS_INPUT_CAMERA, info);
    }
    else
    {
        std::lock_guard<std::mutex> guard(m_DecoderLock);
        COM_ASSERTE_RETURN(m_Decoder != NULL, QXS_VENGINE_NO_CODER);
        res = m_Decoder->SetDisplayWindow(info);
    }
    if (res != 0)
        VCH_TRACE(MTRACE_LEVEL_ERROR, "ProcessUpdateDispLayout" << ", set failed");
    return res;
}

void CQxsVideoChannel::ProcessHold(bool hold)
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "ProcessHold" << ", ishold=" << hold << ", sess=" << static_cast<int>(m_enChanSessType)
                                               << ", orient=" << static_cast<int>(m_enOrient));
    {
        std::lock_guard<std::mutex> guard(m_DecoderLock);
        if (m_Decoder == nullptr)
            VCH_TRACE(MTRACE_LEVEL_ERROR, "ProcessHold" << ", decptr=null");
        else if (hold)
            m_Decoder->ResetDecodingStatus();
    }
    if (hold)
    {
        StopSend();
    }
    else if (m_enOrient & QXS_VIDEO_ORIENT_SEND)
    {
        std::unique_lock<std::mutex> guard(m_EncoderLock);
        const bool hasEncoder = m_EncoderPtr != nullptr;
        guard.unlock();
        if (hasEncoder)
            VCH_TRACE(MTRACE_LEVEL_ERROR, "ProcessHold" << ", encptr != null");
        else
            StartSend();
    }
}

int CQxsVideoChannel::ProcessActiveHold(bool hold)
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "ProcessActiveHold" << ", ishold=" << hold << ", sess="
                                                     << static_cast<int>(m_enChanSessType)
                                                     << ", orient=" << static_cast<int>(m_enOrient));
    m_bHoldProc = true;
    if (!hold)
        return Start(m_enOrient);
    if (IsStopped())
    {
        m_bHoldProc = false;
        VCH_TRACE(MTRACE_LEVEL_ERROR, "ProcessActiveHold" << ", has stopped");
        return QXS_VENGINE_NOT_READY;
    }
    Stop(QXS_VIDEO_ORIENT_BOTH);
    return QXS_VENGINE_OK;
}

int CQxsVideoChannel::GetParam(CHANN_PARAM_TYPE type, void* data, unsigned long len)
{
    if (data == nullptr || len == 0)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "GetParam" << ", valen=" << len);
        return QXS_VENGINE_BAD_PARAM;
    }
    if (IsStopped())
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "GetParam" << ", not inited");
        return QXS_VENGINE_NOT_READY;
    }
    // Every answer is written only into as many bytes as the caller has.
    const auto fits = [&](unsigned long want, const char* label) {
        if (len == want)
            return true;
        VCH_TRACE(MTRACE_LEVEL_ERROR, "GetParam" << label << len);
        return false;
    };
    switch (type)
    {
    case CPT_SEND_STREAM_STATIS:
    {
        if (!fits(sizeof(QxsStreamStatisInfo), ", sendstream_statis, plen="))
            return QXS_VENGINE_BAD_PARAM;
        std::lock_guard<std::mutex> guard(m_EncoderLock);
        COM_ASSERTE_RETURN(m_EncoderPtr != NULL, QXS_VENGINE_NOT_READY);
        QxsStreamStatisInfo info;
        m_EncoderPtr->GetStreamStatis(info);
        std::memcpy(data, &info, sizeof(info));
        return QXS_VENGINE_OK;
    }
    case CPT_RECV_STREAM_STATIS:
    {
        if (!fits(sizeof(QxsStreamStatisInfo), ", recvstream_statis, plen="))
            return QXS_VENGINE_BAD_PARAM;
        std::lock_guard<std::mutex> guard(m_DecoderLock);
        COM_ASSERTE_RETURN(m_Decoder != NULL, QXS_VENGINE_NOT_READY);
        QxsStreamStatisInfo info;
        m_Decoder->GetDecStreamStatis(info);
        std::memcpy(data, &info, sizeof(info));
        return QXS_VENGINE_OK;
    }
    case CPT_SEND_NETWORK_STATIS:
    {
        if (!fits(sizeof(QxsMediaCallNetworkStatis), ", sendnet_statis, plen="))
            return QXS_VENGINE_BAD_PARAM;
        COM_ASSERTE_RETURN(_rtp_tpt != NULL, QXS_VENGINE_NOT_READY);
        uint64_t rate = 0;
        _rtp_tpt->GetSendRate(rate);
        RtpTransportModule::RtpSendStatistics sent;
        const bool haveSent = _rtp_tpt->GetSendStatistics(sent) == 0;
        PattAutoLock<CMyMutex> lock(m_StatisLock);
        m_stNetStatis.m_ulRate = rate;
        if (haveSent)
            m_stNetStatis.m_ulLostPackets = sent.packets_lost;
        else
            VCH_TRACE(MTRACE_LEVEL_WARNING, "GetParam" << ", not started");
        std::memcpy(data, &m_stNetStatis, sizeof(m_stNetStatis));
        return QXS_VENGINE_OK;
    }
    case CPT_RECV_NETWORK_STATIS:
    {
        if (!fits(sizeof(QxsMediaCallNetworkStatis), ", recvnet_statis, plen="))
            return QXS_VENGINE_BAD_PARAM;
        COM_ASSERTE_RETURN(_rtp_tpt != NULL, QXS_VENGINE_NOT_READY);
        uint8_t fraction = 0;
        uint64_t lost = 0, jitter = 0;
        if (_rtp_tpt->GetRecvStatistics(fraction, lost, jitter, nullptr, nullptr) != 0)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "GetParam" << ", recvstatis, not started");
            return QXS_VENGINE_NOT_READY;
        }
        QxsMediaCallNetworkStatis out;
        {
            PattAutoLock<CMyMutex> lock(m_StatisLock);
            out.m_ulRtt = m_stNetStatis.m_ulRtt;
        }
        out.m_ulJitter = jitter / 90;
        out.m_ulLossRate = static_cast<uint64_t>(fraction) * 100 / 256;
        out.m_ulLostPackets = lost;
        _rtp_tpt->GetRecvRate(out.m_ulRate);
        std::memcpy(data, &out, sizeof(out));
        return QXS_VENGINE_OK;
    }
    case CPT_TRANSPORT_QUERY:
    {
        if (!fits(kU64, ", query, plen="))
            return QXS_VENGINE_BAD_PARAM;
        COM_ASSERTE_RETURN(_rtp_tpt != NULL, QXS_VENGINE_NOT_READY);
        const unsigned long long v = _rtp_tpt->GetLocalSSRC();
        std::memcpy(data, &v, sizeof(v));
        return QXS_VENGINE_OK;
    }
    default:
        VCH_TRACE(MTRACE_LEVEL_ERROR, "GetParam" << ", unknown type, type=" << static_cast<unsigned>(type));
        return QXS_VENGINE_BAD_PARAM;
    }
}
