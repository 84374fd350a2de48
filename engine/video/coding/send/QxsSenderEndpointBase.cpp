#include "QxsSenderEndpointBase.h"

#include <algorithm>
#include <cstring>
#include <list>

#include "IQxsEncPacketing.h"
#include "QxsAppMsg.h"
#include "QxsComOption.h"
#include "QxsHdmComFuns.h"
#include "QxsNackEvents.h"
#include "QxsRtpPacket.h"
#include "QxsSenderEvents.h"
#include "QxsSequOpt.h"
#include "QxsThresholdRateGetter.h"
#include "os_clock.h"

namespace
{
constexpr unsigned long long kMinConfiguredRate = 49152;
constexpr unsigned long long kMaxUpdateRate = 8388608;
constexpr unsigned long long kMaxStartupProbeRate = 3145728;
constexpr long long kLossRequestHoldMs = 120000;
// What the video starts at towards a far end that tells us only what its
// receiver reports say, before any report has shown what our uplink
// carries: room beside it for the call's sound on an uplink of 256 kbit/s
// (a 64 kbit/s codec takes some 85 kbit/s on the wire). Starting at the
// configured rate filled a narrow uplink's queue for the seconds before the
// first report, and the sound with it.
constexpr unsigned long long kPlainStartRate = 131072;
} // namespace

long long QxsClockNow(QxsMsClock clock)
{
    return clock != nullptr ? clock() : webrtc::TickTime::MillisecondTimestamp();
}

QxsSenderEndpointBase::QxsSenderEndpointBase(IQxsEncodingCallBack* tptCb, QxsEngineHoster* hoster, QxsMsClock clock)
    : m_Clock(clock), m_TptCb(tptCb), m_FecStatusInfo(QxsClockNow(clock)), m_Hoster(hoster)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:QxsSenderEndpointBase");
}

QxsSenderEndpointBase::~QxsSenderEndpointBase()
{
    // Not through the virtual table: a derived endpoint is gone by now.
    QxsSenderEndpointBase::DeInit();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:~QxsSenderEndpointBase");
}

int QxsSenderEndpointBase::Init(const QxsVideoCodecInfo& codec, const QxsVideoStreamInfo& stream,
                                const QxsEncodePtrProvider& encoders, QXS_VIDEO_ENCODER_LAYER_TYPE layer,
                                const QxsVideoPrivParamsInfo& priv, const QxsPayloadInfoWrapper& payloads,
                                const QxsVideoSendStatusRestore& restore, const QxsVideoRtcpParamsInfo& rtcp)
{
    m_stCodecInfo = codec;
    m_ulSsrc = 0;
    {
        PattAutoLock<CMyMutex> lock(m_LayerMutex);
        m_enCurrLayer = layer;
    }
    m_enCfgLayer = layer;
    m_EncPtrProvider = encoders;
    m_QosEnabled = (stream.m_ulFeatures & QXS_FEATURE_SEND_SIDE_BWE) != 0;
    m_stPrivParams = priv;
    m_PtAssigner.Init(payloads, codec.m_ucPayloadType);
    if (restore.m_bValid)
        m_usSequ = restore.m_usNextSequ;
    if (rtcp.NackEnabled())
        m_SendCtrl.EnableNack();

    QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                 "[SENDEPT]:Init, fpt=" << static_cast<unsigned>(codec.m_ucFecPayloadType)
                                        << ", pt=" << static_cast<unsigned>(codec.m_ucPayloadType)
                                        << ", wid=" << codec.m_stVideoSize.m_ulWidth
                                        << ", heg=" << codec.m_stVideoSize.m_ulHeight << ", codec=" << codec.m_enCodecType
                                        << ", efr=" << codec.m_enFrameRate << ", tbr=" << (codec.m_ulBitRate >> 10)
                                        << ", slm=" << codec.m_enPacketizedMode << ", mtu=" << codec.m_ulPacketMtuSize
                                        << ", qe=" << m_QosEnabled << ", sess=" << stream.m_enSessType
                                        << ", caps=" << priv.m_ulCapset << ", lay=" << layer
                                        << ", p=" << stream.m_enAdjustPolicy << ", nack=" << m_SendCtrl.NackEnabled());

    m_ulStreamId = stream.m_ulStreamId;
    m_enSessPattern = stream.m_enSessType;
    m_NetPolicy.SetSourceType(stream.m_enSessType == VSP_CONTENT_VIDEO ? QXS_INPUT_CONTENT : QXS_INPUT_CAMERA);
    m_NetPolicy.SetNetAdpterPolicy(stream.m_enAdjustPolicy);
    m_NetPolicy.SetWideScreenEncode((stream.m_ulFeatures & QXS_FEATURE_WIDE_SCREEN) != 0);
    if ((priv.m_ulCapset & 4) != 0)
        m_FecStatusInfo.SetInternalFbEnabled();

    if (m_QosEnabled && _bw_estimation == nullptr)
    {
        QxsBandwidthConfigureInfo cfg;
        cfg._cfged_min_rate = kMinConfiguredRate;
        cfg._cfged_max_rate = m_stCodecInfo.m_ulBitRate;
        IQxsRateEvaluateGroup* group = m_Hoster.GetPtr() != nullptr ? m_Hoster->GetRateEvaluateGroup() : nullptr;
        const int r = group == nullptr ? -1
                                       : group->CreateLocalBandwidthEstimation(m_ulStreamId, m_enSessPattern,
                                                                               (priv.m_ulCapset & 4) != 0, this,
                                                                               _bw_estimation, cfg);
        if (r != 0 || _bw_estimation == nullptr)
        {
            _bw_estimation = nullptr;
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:Init, create failed");
            return -1;
        }
    }

    if ((priv.m_ulCapset & 1) != 0 && m_QosEnabled && stream.m_enSessType == VSP_CAMERA_VIDEO)
    {
        const unsigned long long rate =
            std::min(QxsThresholdRateGetter::GetDefaultRateByParas(m_stCodecInfo.m_stVideoSize, m_stCodecInfo.m_ulBitRate,
                                                                   m_stCodecInfo.m_enFrameRate) +
                         102400,
                     kMaxStartupProbeRate);
        m_ActiveProbe.StartProbe(rate, m_stCodecInfo.m_ulPacketMtuSize, Now());
    }
    return 0;
}

void QxsSenderEndpointBase::DeInit()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:DeInit");
    if (_bw_estimation != nullptr)
    {
        IQxsRateEvaluateGroup* group = m_Hoster.GetPtr() != nullptr ? m_Hoster->GetRateEvaluateGroup() : nullptr;
        if (group != nullptr)
            group->DestroyLocalBandwidthEstimation(m_ulStreamId, m_enSessPattern, _bw_estimation);
        _bw_estimation = nullptr;
    }
    m_TptCb = nullptr;
    m_uiPauseState = 0;
    m_bWaitKeyFrame = false;
    m_ulPauseStartMs = 0;
    m_ulPendingRate = 0;
    m_LossFrameCtrl.Reset();
    m_EventQueue.Stop();
}

void QxsSenderEndpointBase::CurrentEncoder(CRefCountAutoPtr<IQxsEncodeInterface>& out) const
{
    m_EncPtrProvider.GetEncAutoPtr(GetCurrentEncodeLayer(), out);
}

QXS_VIDEO_ENCODER_LAYER_TYPE QxsSenderEndpointBase::GetCurrentEncodeLayer() const
{
    PattAutoLock<CMyMutex> lock(m_LayerMutex);
    return m_enCurrLayer;
}

void QxsSenderEndpointBase::GetStreamStatis(QxsStreamStatisInfo& statis)
{
    CRefCountAutoPtr<IQxsEncodeInterface> encoder;
    CurrentEncoder(encoder);
    COM_ASSERTE_RETURN(encoder.GetPtr() != nullptr, );
    encoder->GetStreamStatis(statis);
    statis.m_enCodecType = m_stCodecInfo.m_enCodecType;
}

int QxsSenderEndpointBase::RequestKeyFrame()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:RequestKeyFrame");
    // A receiver's request (PLI or FIR) goes to the encoder on this thread:
    // through the work thread's events it waited for the frame in flight to
    // be paced out first, and the key frame came a frame or two later.
    CRefCountAutoPtr<IQxsEncodeInterface> encoder;
    CurrentEncoder(encoder);
    if (encoder.GetPtr() != nullptr)
    {
        encoder->OnRequestKeyFrame();
        return 0;
    }
    PostEvent(new QxsRequestKeyFrameEvent(this));
    return 0;
}

int QxsSenderEndpointBase::RestoreStatus(QxsVideoSendStatusRestore& out) const
{
    out.m_usNextSequ = m_usSequ;
    out.m_bValid = true;
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:RestoreStatus, sequ=" << m_usSequ);
    return 0;
}

int QxsSenderEndpointBase::UpdateInfo(unsigned long opttype, void* data, unsigned long len)
{
    if (data == nullptr || len == 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:UpdateInfo, invalid, len=" << len);
        return -1;
    }
    // Copies the payload when its length is exactly the record's; the
    // records are read through a copy so an unaligned buffer is fine.
    auto exact = [&](auto& record) {
        if (len != sizeof(record))
            return false;
        std::memcpy(&record, data, sizeof(record));
        return true;
    };
    auto value_error = [&] {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:UpdateInfo, vallen=" << len << ", opttype=" << opttype);
        return -1;
    };

    switch (opttype)
    {
    case QXS_SENDER_OPT_NET_STATIS:
    {
        QxsNetStatInfo stat;
        if (!exact(stat))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:UpdateInfonetstat failed, vallen=" << len);
            return -1;
        }
        PostEvent(new QxsNetStatisEvent(this, stat));
        return 0;
    }
    case QXS_SENDER_OPT_VOICE_REPORT:
    {
        QxsVoiceReportInfo report;
        if (!exact(report))
            return value_error();
        PostEvent(new QxsVoiceReportEvent(this, report));
        return 0;
    }
    case QXS_SENDER_OPT_PICTURE_LOSS:
    {
        unsigned long long unused = 0;
        if (!exact(unused))
            return value_error();
        PostEvent(new QxsPictureLossEvent(this, unused));
        return 0;
    }
    case QXS_SENDER_OPT_SSRC:
    {
        unsigned long long ssrc = 0;
        if (!exact(ssrc))
            return value_error();
        m_ulSsrc = ssrc;
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:UpdateInfo, set ssrc=" << ssrc);
        return 0;
    }
    case QXS_SENDER_OPT_BITRATE:
    {
        // The length is checked here (the record would otherwise be read
        // past a short buffer).
        QxsUpdateBitRateInfo info;
        if (!exact(info))
            return value_error();
        PostEvent(new QxsUpdateBitRateEvent(this, info));
        return 0;
    }
    case QXS_SENDER_OPT_FRAMERATE:
    {
        unsigned long long type = 0;
        if (!exact(type))
            return value_error();
        if (type >= FR_MAX)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:UpdateInfo, fr=" << type);
            return -1;
        }
        PostEvent(new QxsUpdateFrameRateEvent(nullptr, this, type, false));
        return 0;
    }
    case QXS_SENDER_OPT_FACTOR:
    {
        unsigned long long factor = 0;
        if (!exact(factor))
            return value_error();
        UpdateFactorPrivate(factor);
        return 0;
    }
    case QXS_SENDER_OPT_VIDEO_SIZE:
    {
        QXS_VIDEO_SIZE_TYPE size;
        if (!exact(size))
            return value_error();
        if (size.m_ulWidth == 0 || size.m_ulHeight == 0)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:UpdateInfo, invalid, size=" << size.Packed());
            return -1;
        }
        PostEvent(new QxsUpdateVideoSizeEvent(this, size));
        return 0;
    }
    case QXS_SENDER_OPT_CODEC_PARAS:
    {
        QxsSetInterCodecParasInfo info;
        if (!exact(info))
            return value_error();
        PostEvent(new QxsUpdateCodecParamsEvent(this, info));
        return 0;
    }
    case QXS_SENDER_OPT_PROBE_RESPONSE:
    {
        QxsAppProbeResponseInfo info;
        if (!exact(info))
            return value_error();
        PostEvent(new QxsProbeResponseEvent(this, info, Now()));
        return 0;
    }
    case QXS_SENDER_OPT_REMOTE_RATE:
    {
        unsigned long long rate = 0;
        if (!exact(rate))
            return value_error();
        PostEvent(new QxsRemoteBandWidthNotification(this, rate));
        return 0;
    }
    case QXS_SENDER_OPT_NET_FEEDBACK:
    {
        QxsAppNetFeedbackInfo info;
        if (!exact(info))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:UpdateInfo, netfb, vallen=" << len);
            return -1;
        }
        PostEvent(new QxsNetMonitorFeedbackEvent(this, info));
        return 0;
    }
    case QXS_SENDER_OPT_LOSS_EVENT:
    {
        QxsAppLossEventInfo info;
        if (!exact(info))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:UpdateInfoloss event, vallen=" << len);
            return -1;
        }
        PostEvent(new QxsLossEventInfoEvent(this, info));
        return 0;
    }
    case QXS_SENDER_OPT_NACK_LIST:
    {
        if (len != sizeof(QxsNSDNackSequsMsg))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:UpdateInfonack list, vallen=" << len);
            return -1;
        }
        PostEvent(new QxsNackListIndicationEvent(this, *static_cast<const QxsNSDNackSequsMsg*>(data)));
        return 0;
    }
    case QXS_SENDER_OPT_NACK_ARRAY:
        PostEvent(new QxsNackArrayExEvent(this, static_cast<const unsigned short*>(data), len));
        return 0;
    default:
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:UpdateInfo, opttype=" << opttype);
        return 10005;
    }
}

unsigned char QxsSenderEndpointBase::AssignPayloadType(bool iskey, QXS_VIDEO_ENCODING_PROFILE profile,
                                                       QXS_VIDEO_ENC_PACKETIZED_MODE mode)
{
    return m_PtAssigner.AssignPayloadType(iskey, profile, mode);
}

// ---- FEC -------------------------------------------------------------------

void QxsSenderEndpointBase::GetRedFecInfo(QxsRedFecStatus& out) const
{
    out.m_iFecStatus = m_FecStatusInfo.GetFecStatus();
    out.m_uiRedFecs = static_cast<unsigned int>(m_RedFecPolicy.GetRedFecs());
}

unsigned long long QxsSenderEndpointBase::GetLossRate()
{
    return _bw_estimation != nullptr ? _bw_estimation->GetLossRate() : 0;
}

void QxsSenderEndpointBase::GetRedFecsByNewFrame(unsigned long long frame_rate, IQxsEncodeInterface* encoder,
                                                 long long now, unsigned long long packets)
{
    const unsigned long long old = m_RedFecPolicy.GetRedFecs();
    if (m_RedFecPolicy.UpdateRate(frame_rate, now, packets, m_BandWidth))
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:GetRedFecsByNewFrame, redfecs changed, old="
                                            << old << ", newfecs=" << m_RedFecPolicy.GetRedFecs()
                                            << ", bw=" << (m_BandWidth >> 10) << ", br=" << (frame_rate >> 10));
        if (encoder != nullptr)
            encoder->OnFecStatusChanged();
        if (m_RedFecPolicy.GetRedFecs() == 0)
            m_RedFecBucket.Reset(0, 0, 0.0f);
    }
    if (m_RedFecPolicy.GetRedFecs() != 0 && m_RedFecBucket.GetBucketRate() != m_BandWidth)
    {
        const long long level =
            old == 0 ? static_cast<long long>(m_BandWidth / 10) : m_RedFecBucket.GetBucketLevel();
        m_RedFecBucket.Reset(m_BandWidth, level, 0.5f);
    }
}

bool QxsSenderEndpointBase::FilterFecRedundancy(QxsRtpPacket& packet, long long)
{
    return QxsFecBeyondOwnNeed(packet, m_FecStatusInfo.GetFecStatus());
}

// ---- Rates and layers --------------------------------------------------------

void QxsSenderEndpointBase::OnBandwidthChanged(unsigned int rate_in)
{
    unsigned long long rate = rate_in;
    const unsigned long long cfg = m_stCodecInfo.m_ulBitRate;
    if (rate > cfg && cfg != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:OnBandwidthChanged, rate=" << rate << ", target=" << cfg);
        rate = cfg;
    }
    // A configured rate of 0 means "not configured": capping the estimate
    // to it would drive the encoder to nothing, so the estimate stands.
    const unsigned long long old = m_BandWidth;
    m_BandWidth = rate;
    COM_ASSERTE_RETURN(_bw_estimation != nullptr, );
    m_ulNetLimited = _bw_estimation->IsNetLimited() ? 1 : 0;
    m_BwBucket.Reset(m_BandWidth, 0, 0.5f);

    CRefCountAutoPtr<IQxsEncodeInterface> encoder;
    CurrentEncoder(encoder);
    COM_ASSERTE_RETURN(encoder.GetPtr() != nullptr, ); // "upwrapper != NULL"
    if (m_BandWidth != old)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:OnBandwidthChanged, rate="
                                            << rate << ", paust=" << m_uiPauseState << ", swes=" << m_ulSwitchNum
                                            << ", sess=" << m_enSessPattern << ", netbad=" << m_ulNetLimited);
    }
    const bool switched = CheckInterEncoderSwitch(encoder.GetPtr());
    if (!switched && (m_BandWidth != old || m_FecStatusInfo.IsStatusChanged()))
        encoder->UpdateEstimatedBandWidth();
}

unsigned long long QxsSenderEndpointBase::GetBandWidthByUsed(IQxsEncodeInterface* encoder)
{
    COM_ASSERTE_RETURN(m_BandWidth != 0, 0);
    const int fecstat = m_FecStatusInfo.GetFecStatus();
    const unsigned long long res =
        encoder != nullptr ? encoder->GetBandwidthExcludeFec(static_cast<unsigned long>(m_BandWidth), fecstat)
                           : m_BandWidth;
    unsigned long long maxrate = m_stCodecInfo.m_ulBitRate;
    const QXS_VIDEO_FRAMERATE_TYPE efr =
        encoder != nullptr ? encoder->GetConfiguredCodecInfo().m_enFrameRate : m_stCodecInfo.m_enFrameRate;
    if (maxrate == 0)
        maxrate = QxsThresholdRateGetter::GetDefaultBandWidthBySize(m_stCodecInfo.m_stVideoSize, efr);
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:GetBandWidthByUsed, maxrate="
                                        << maxrate << ", res=" << res << ", bw=" << m_BandWidth
                                        << ", fecstat=" << fecstat << ", tbr=" << m_stCodecInfo.m_ulBitRate
                                        << ", vs=" << m_stCodecInfo.m_stVideoSize.Packed() << ", efr=" << efr);
    return std::min(res, maxrate);
}

bool QxsSenderEndpointBase::CheckInterEncoderSwitch(IQxsEncodeInterface* encoder)
{
    const unsigned long long brate = GetBandWidthByUsed(encoder);
    QXS_VIDEO_SIZE_TYPE size = encoder->GetCurrentVideoSize();
    m_NetPolicy.BitRateMatchSizePolicy(brate, m_stCodecInfo, m_stCodecInfo.m_enFrameRate, m_ulNetLimited != 0, size,
                                       static_cast<unsigned long>(std::max(0, m_FecStatusInfo.GetFecStatus())));
    const auto pattern = static_cast<QXS_VIDEO_STREAM_PATTERN>(m_enSessPattern);
    const QXS_VIDEO_ENCODER_LAYER_TYPE curlay = QxsHdmComFuns::VideoSizeToEncoderLayer(size, pattern);
    const QXS_VIDEO_ENCODER_LAYER_TYPE cfglay =
        QxsHdmComFuns::VideoSizeToEncoderLayer(m_stCodecInfo.m_stVideoSize, pattern);
    const QXS_VIDEO_ENCODER_LAYER_TYPE mclay = GetCurrentEncodeLayer();
    if (curlay == mclay)
    {
        m_ulSwitchNum = 0;
        return false;
    }
    int opt = -1;
    bool result = false;
    if (static_cast<int>(curlay) > static_cast<int>(mclay))
    {
        opt = 1;
        m_ulSwitchNum = 0;
        result = true;
    }
    else if (static_cast<int>(curlay) >= static_cast<int>(cfglay))
    {
        opt = 0;
        const long long now = Now();
        if (m_ulSwitchNum++ == 0)
            m_ulSwitchStartMs = static_cast<unsigned long long>(now);
        result = m_ulSwitchNum > 5 && now - static_cast<long long>(m_ulSwitchStartMs) >= 8000;
    }
    if (result)
    {
        m_ulSwitchNum = 0;
        encoder->TriggerEncoderSwitch(curlay, this);
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:CheckInterEncoderSwitch, csz="
                                        << size.Packed() << ", brate=" << brate << ", curlay=" << curlay
                                        << ", cfglay=" << cfglay << ", cfgsz=" << m_stCodecInfo.m_stVideoSize.Packed()
                                        << ", mclay=" << mclay << ", opt=" << opt << ", switch=" << result
                                        << ", switnum=" << m_ulSwitchNum);
    return result;
}

bool QxsSenderEndpointBase::IsThisNetGood()
{
    if (_bw_estimation == nullptr)
    {
        if (m_QosEnabled)
            COM_ASSERTE(!m_QosEnabled);
        return true;
    }
    return !_bw_estimation->IsNetLimited();
}

void QxsSenderEndpointBase::UpdateUsedTargetBitRate(unsigned long long rate)
{
    if (_bw_estimation == nullptr)
    {
        if (m_QosEnabled)
            COM_ASSERTE(!m_QosEnabled);
        return;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                 "[SENDEPT]:UpdateUsedTargetBitRate, rate=" << rate << ", target=" << m_stCodecInfo.m_ulBitRate);
    _bw_estimation->UpdateTargetBitRate(static_cast<unsigned long>(m_stCodecInfo.m_ulBitRate));
}

void QxsSenderEndpointBase::UpdateCallGroupTargetBitRate(unsigned long long rate)
{
    if (_bw_estimation == nullptr)
    {
        if (m_QosEnabled)
            COM_ASSERTE(!m_QosEnabled);
        return;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:UpdateCallGroupTargetBitRate, rate=" << rate);
    QxsBandwidthConfigureInfo cfg;
    cfg._cfged_min_rate = kMinConfiguredRate;
    cfg._cfged_max_rate = static_cast<unsigned long>(rate);
    _bw_estimation->UpdateGroupConfiguredBitRate(cfg);
}

void QxsSenderEndpointBase::UpdateExpectedRatePrivate(bool ncb, unsigned long long rate)
{
    if (_bw_estimation == nullptr)
    {
        if (m_QosEnabled)
            COM_ASSERTE(!m_QosEnabled);
        return;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:UpdateExpectedRatePrivate, ncb=" << (ncb ? 1 : 0) << ", newrate=" << rate);
    if (_bw_estimation->UpdateExpectedBitRate(ncb, static_cast<unsigned long>(rate)) && !ncb)
        m_BandWidth = _bw_estimation->GetEvaluatedRate();
}

void QxsSenderEndpointBase::UpdateStartupBandwidth(bool)
{
    const unsigned long long start =
        StartRateOf(m_stCodecInfo.m_ulBitRate, (m_stPrivParams.m_ulCapset & 4) != 0);
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:UpdateStartupBandwidth, startup=0, startrate="
                                        << start << ", tbr=" << m_stCodecInfo.m_ulBitRate);
    UpdateExpectedRatePrivate(false, start);
}

unsigned long long QxsSenderEndpointBase::StartRateOf(unsigned long long configured, bool private_feedback)
{
    // Our own far ends report what they receive every second, and their
    // estimate finds the link from the configured rate at once.
    if (private_feedback || configured == 0)
        return configured;
    return std::min(configured, kPlainStartRate);
}

void QxsSenderEndpointBase::UpdateBitRateByWorkThread(const QxsUpdateBitRateInfo& info)
{
    if (CQxsComOption::BitRateEqualTo(info.m_ulBitRate, m_stCodecInfo.m_ulBitRate))
        return;
    CRefCountAutoPtr<IQxsEncodeInterface> encoder;
    CurrentEncoder(encoder);
    COM_ASSERTE_RETURN(encoder.GetPtr() != nullptr, );
    const QXS_VIDEO_FRAMERATE_TYPE framerate = encoder->GetConfiguredCodecInfo().m_enFrameRate;
    const unsigned long long oldrate = m_stCodecInfo.m_ulBitRate;
    m_stCodecInfo.m_ulBitRate = info.m_ulBitRate;
    unsigned long long rate = 0;
    QXS_VIDEO_ENCODER_LAYER_TYPE newlayer = m_enCfgLayer;
    if (info.m_ulBitRate != 0)
    {
        rate = std::clamp<unsigned long long>(info.m_ulBitRate, kMinConfiguredRate, kMaxUpdateRate);
        QXS_VIDEO_SIZE_TYPE size = m_stCodecInfo.m_stVideoSize;
        QXS_VIDEO_FRAMERATE_TYPE type = m_stCodecInfo.m_enFrameRate;
        m_NetPolicy.SizeBitRateTradeOff(m_stCodecInfo, rate, size, type);
        if (QxsSizeOpt::MoreThan(size, info.m_stVideoSize))
            size = info.m_stVideoSize;
        newlayer = QxsHdmComFuns::VideoSizeToEncoderLayer(size, static_cast<QXS_VIDEO_STREAM_PATTERN>(m_enSessPattern));
        m_stCodecInfo.m_stVideoSize = size;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:UpdateBitRateByWorkThread, bitrate="
                                        << rate << ", cfgedrate=" << m_stCodecInfo.m_ulBitRate
                                        << ", sess=" << m_enSessPattern << ", framerate=" << framerate
                                        << ", srctype=" << m_NetPolicy.GetSourceType()
                                        << ", newsize=" << m_stCodecInfo.m_stVideoSize.Packed()
                                        << ", newlayer=" << newlayer << ", currlayer=" << GetCurrentEncodeLayer()
                                        << ", cfglayer=" << m_enCfgLayer);
    EncoderSwitchByParasUpdate(newlayer, encoder.GetPtr(), rate, oldrate);
}

void QxsSenderEndpointBase::UpdateCodecParas(const QxsSetInterCodecParasInfo& info)
{
    CRefCountAutoPtr<IQxsEncodeInterface> encoder;
    CurrentEncoder(encoder);
    COM_ASSERTE_RETURN(encoder.GetPtr() != nullptr, );
    const unsigned long long oldrate = m_stCodecInfo.m_ulBitRate;
    const QxsVideoCodecParasUpdater& u = info.m_stUpdater;
    unsigned long long rate = u.m_ulTargetBitRate;
    QXS_VIDEO_SIZE_TYPE size = u.m_stVideoSize;
    QXS_VIDEO_FRAMERATE_TYPE type = u.m_enFrameRate < FR_MAX ? u.m_enFrameRate : FR_30;
    m_stCodecInfo.m_stVideoSize = size;
    m_stCodecInfo.m_enFrameRate = type;
    m_stCodecInfo.m_ulBitRate = rate;
    if (rate != 0)
    {
        m_NetPolicy.SizeBitRateTradeOff(m_stCodecInfo, rate, size, type);
        m_stCodecInfo.m_stVideoSize = size;
        m_stCodecInfo.m_enFrameRate = type;
        m_stCodecInfo.m_ulBitRate = rate;
    }
    const QXS_VIDEO_ENCODER_LAYER_TYPE newlayer =
        QxsHdmComFuns::VideoSizeToEncoderLayer(size, static_cast<QXS_VIDEO_STREAM_PATTERN>(m_enSessPattern));
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:UpdateCodecParas, sz="
                                        << u.m_stVideoSize.Packed() << ", fr=" << u.m_enFrameRate
                                        << ", tbr=" << u.m_ulTargetBitRate << ", gtbr=" << info.m_ulGroupTargetBitRate
                                        << ", newsize=" << size.Packed() << ", newrate=" << rate
                                        << ", sess=" << m_enSessPattern << ", newlayer=" << newlayer);
    EncoderSwitchByParasUpdate(newlayer, encoder.GetPtr(), rate, oldrate);
}

void QxsSenderEndpointBase::EncoderSwitchByParasUpdate(QXS_VIDEO_ENCODER_LAYER_TYPE newlayer,
                                                       IQxsEncodeInterface* encoder, unsigned long long newrate,
                                                       unsigned long long oldrate)
{
    bool triggered = false;
    if (newlayer != m_enCfgLayer)
    {
        m_enCfgLayer = newlayer;
        const QXS_VIDEO_ENCODER_LAYER_TYPE cur = GetCurrentEncodeLayer();
        const bool up = static_cast<int>(newlayer) < static_cast<int>(cur);
        const bool wanted = newlayer != cur && !(up && !IsThisNetGood());
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:EncoderSwitchByParasUpdate, switch encode, currlayer="
                                            << cur << ", newlayer=" << newlayer << ", cfglayer=" << m_enCfgLayer
                                            << ", switch=" << wanted);
        if (wanted)
        {
            UpdateUsedTargetBitRate(newrate);
            UpdateExpectedRatePrivate(false, newrate);
            encoder->TriggerEncoderSwitch(newlayer, this);
            triggered = true;
        }
    }
    if (!triggered)
    {
        bool changed = false;
        encoder->UpdateCodecParas(changed);
        if (changed)
            UpdateExpectedRatePrivate(true, newrate);
    }
    if (m_ActiveProbe.IsProbeDoing() && oldrate != newrate)
    {
        m_ActiveProbe.StartProbe(QxsThresholdRateGetter::GetDefaultRateByParas(m_stCodecInfo.m_stVideoSize, newrate,
                                                                              m_stCodecInfo.m_enFrameRate),
                                 m_stCodecInfo.m_ulPacketMtuSize, Now());
    }
}

void QxsSenderEndpointBase::UpdateVideoSizeByWorkThread(const QXS_VIDEO_SIZE_TYPE&)
{
    // A size alone is not applied: sizes follow the rate policy.
    COM_ASSERTE(false);
}

void QxsSenderEndpointBase::UpdateFrameRateByWorkThread(unsigned long frame_rate)
{
    if (frame_rate >= FR_MAX || frame_rate == static_cast<unsigned long>(m_stCodecInfo.m_enFrameRate))
        return;
    m_stCodecInfo.m_enFrameRate = static_cast<QXS_VIDEO_FRAMERATE_TYPE>(frame_rate);
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:UpdateFrameRateByWorkThread, framerate=" << frame_rate);
    CRefCountAutoPtr<IQxsEncodeInterface> encoder;
    CurrentEncoder(encoder);
    COM_ASSERTE_RETURN(encoder.GetPtr() != nullptr, );
    encoder->UpdateTargetFrameRate(frame_rate, false);
}

void QxsSenderEndpointBase::UpdateRemEstimateRateByWorkThread(unsigned long long rate)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                 "[SENDEPT]:UpdateRemEstimateRateByWorkThread, remrate=" << rate << ", sesstype=" << m_enSessPattern);
    if (_bw_estimation == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:UpdateRemEstimateRateByWorkThread, ebwptr=null");
        return;
    }
    _bw_estimation->UpdateRembRate(static_cast<unsigned long>(rate));
}

int QxsSenderEndpointBase::UpdateEncoderLayer(QXS_VIDEO_ENCODER_LAYER_TYPE newlayer, IQxsEncodeInterface* oldenc,
                                              CRefCountAutoPtr<IQxsEncodeInterface>& newenc)
{
    if (newlayer == GetCurrentEncodeLayer())
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:UpdateEncoderLayer, duplicated operation, newlayer=" << newlayer);
        return -1;
    }
    m_EncPtrProvider.GetEncAutoPtr(newlayer, newenc);
    if (newenc.GetPtr() == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:UpdateEncoderLayer, new_encptr=null, newlayer=" << newlayer);
        return -1;
    }
    if (newenc.GetPtr() == oldenc)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:UpdateEncoderLayer, old_enptr=same, newlayer=" << newlayer);
        return -1;
    }
    PattAutoLock<CMyMutex> lock(m_LayerMutex);
    m_enCurrLayer = newlayer;
    m_bWaitKeyFrame = true;
    return 0;
}

// ---- Heartbeat and key frames ----------------------------------------------

void QxsSenderEndpointBase::WorkOnHeartBeat(long long now, IQxsEncodeInterface* encoder)
{
    if (_bw_estimation != nullptr)
        _bw_estimation->WorkOnHearBeat();
    else if (m_QosEnabled)
    {
        COM_ASSERTE(!m_QosEnabled);
        return;
    }
    std::list<IQxsEncoderEvent*> events;
    m_EventQueue.GetEvents(events);
    for (IQxsEncoderEvent* e : events)
    {
        e->OnEventFire();
        e->OnDestroyItself();
    }
    if (m_ActiveProbe.IsEnabled())
        DoProbeOpt(now, encoder);
    m_SendCtrl.DoSendImpl(this, now);
    m_NackRateStatis.Update(0, now);
    if (m_KeyRequInit.CouldGenKeyRequest(static_cast<unsigned long long>(now)) && (m_stPrivParams.m_ulCapset & 1) == 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:WorkOnHeartBeat, genkey at start");
        if (encoder != nullptr)
            encoder->OnRequestKeyFrame();
    }
}

void QxsSenderEndpointBase::RequestKeyFrameByWorkThread()
{
    CRefCountAutoPtr<IQxsEncodeInterface> encoder;
    CurrentEncoder(encoder);
    COM_ASSERTE_RETURN(encoder.GetPtr() != nullptr, );
    encoder->OnRequestKeyFrame();
}

// ---- Network feedback ------------------------------------------------------

void QxsSenderEndpointBase::UpdateNetStatisByWorkThread(const QxsNetStatInfo& stat)
{
    if (_bw_estimation == nullptr)
        return;
    m_FecStatusInfo.UpdateRTT(stat._rtt);
    const long long now = Now();
    if (FecEnabled())
        UpdateLossToFecInfo(stat._loss, now);
    _bw_estimation->UpdateNetStatis(stat, now);
}

void QxsSenderEndpointBase::UpdateVoiceReportByWorkThread(const QxsVoiceReportInfo& report)
{
    if (_bw_estimation == nullptr)
        return;
    _bw_estimation->UpdateVoiceReport(report, Now());
}

void QxsSenderEndpointBase::UpdatePictureLossByWorkThread(const unsigned long long& /*unused*/)
{
    if (_bw_estimation != nullptr)
        _bw_estimation->OnPictureLoss(Now());
}

void QxsSenderEndpointBase::UpdateLossToFecInfo(unsigned long long loss, long long now)
{
    const int before = m_FecStatusInfo.GetFecStatus();
    m_FecStatusInfo.UpdateLossInfo(loss, now);
    if (m_FecStatusInfo.GetFecStatus() == before && !m_FecStatusInfo.IsStatusChanged())
        return;
    CRefCountAutoPtr<IQxsEncodeInterface> encoder;
    CurrentEncoder(encoder);
    COM_ASSERTE_RETURN(encoder.GetPtr() != nullptr, );
    encoder->OnFecStatusChanged();
}

void QxsSenderEndpointBase::UpdateNetMonitorFeedback(const QxsAppNetFeedbackInfo& info)
{
    if (_bw_estimation == nullptr)
        return;
    QxsNetMonitorFeedback fb;
    fb._jitter = info._jitter;
    fb._recv_kbps = info._recv_kbps;
    fb._end_ts = info._end_ts;
    fb._interval = info._interval;
    fb._remb_rate = info._remb_rate;
    fb._report_time = info._ping_request._send_mills;
    fb._rtt = info._ping_response._rtt;
    fb._by_mills = info._ping_response._by_mills;
    fb._linger = info._ping_response._linger;
    fb._stream_recvs = info._stream_recvs._infoarr;
    const unsigned long count =
        std::min<unsigned long>(fb._stream_recvs._nums, QxsRecvStreamsInfoArray::MAX_RECVS_ITEMS);
    unsigned long loss = 0;
    if (_bw_estimation->UpdateLossFbInfo(fb._stream_recvs._items, count, loss) != 0)
        loss = info._loss;
    fb._loss = static_cast<unsigned char>(loss);
    const long long now = Now();
    UpdateLossToFecInfo(fb._loss, now);
    _bw_estimation->UpdateNetMonitorFeedback(fb, now);
}

void QxsSenderEndpointBase::UpdateLossEventInfo(const QxsAppLossEventInfo& event)
{
    CRefCountAutoPtr<IQxsEncodeInterface> encoder;
    CurrentEncoder(encoder);
    COM_ASSERTE_RETURN(encoder.GetPtr() != nullptr, );
    const long long now = Now();
    if ((event._flags & 0x01) != 0)
    {
        if (m_bLastKeyValid && now - m_ulLastKeyMs < kLossRequestHoldMs && event._key_timestamp != 0 &&
            CQxsTimeStampOpt::LessThan(event._key_timestamp, m_uiLastKeyTs))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:UpdateLossEventInfo, ignore request, ts=" << event._key_timestamp);
        }
        else
        {
            QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                         "[SENDEPT]:UpdateLossEventInfo, flag=" << static_cast<unsigned>(event._flags));
            encoder->OnRequestKeyFrame();
            if ((event._flags & 0x04) == 0)
                m_SendCtrl.SetKeyFrameRequByLossFlag(now);
        }
    }
    if (FecEnabled())
    {
        m_FecStatusInfo.UpdateRawLoss((event._flags & 0x02) != 0, now);
        if (m_enSessPattern != VSP_CAMERA_VIDEO && _bw_estimation != nullptr)
        {
            const int before = m_FecStatusInfo.GetFecStatus();
            m_FecStatusInfo.UpdateLossInfo(_bw_estimation->GetLossRate(), now);
            if (m_FecStatusInfo.GetFecStatus() != before || m_FecStatusInfo.IsStatusChanged())
            {
                encoder->OnFecStatusChanged();
                encoder->UpdateEstimatedBandWidth();
            }
        }
    }
}

// ---- Probing ---------------------------------------------------------------

bool QxsSenderEndpointBase::DoProbeOpt(long long now, IQxsEncodeInterface* encoder)
{
    bool over = false;
    bool active = false;
    if (m_ActiveProbe.CheckProbeDoing(now, over, this))
    {
        m_ActiveProbe.DoProbe(now, this);
        active = true;
    }
    if (over && !m_ActiveProbe.HasGottenProbeResult())
    {
        unsigned long long rate = 0;
        unsigned long long min_rtt = 0;
        bool limited = false;
        m_ActiveProbe.GetProbeResult(rate, limited, min_rtt);
        if (rate == 0)
            QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[SENDEPT]:DoProbeOpt, proberate=0");
        else if (_bw_estimation == nullptr)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[SENDEPT]:DoProbeOpt, evatptr=null");
            return false;
        }
        else if (limited)
            _bw_estimation->UpdateNetCapacity(static_cast<unsigned long>(rate), true,
                                              static_cast<unsigned long>(min_rtt));
        m_bWaitKeyFrame = true;
        if (encoder != nullptr)
            encoder->OnRequestKeyFrame();
        active = true;
    }
    return active;
}

void QxsSenderEndpointBase::UpdateProbeRespInfo(const QxsAppProbeResponseInfo& info, long long now)
{
    const unsigned int rtt = static_cast<unsigned int>(now) - info._send_mills;
    if (rtt > 2000)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:UpdateProbeRespInfo, rtt=" << rtt);
    m_ActiveProbe.OnRecvProbeResponse(info, now, rtt);
    m_FecStatusInfo.UpdateRTT(rtt);
}

// ---- Packet path -----------------------------------------------------------

int QxsSenderEndpointBase::DeliveryEncodedPackets(const QxsRtpPacket& packet_in, const QxsPacketedDataFrameInfo& info,
                                                  IQxsEncodeInterface* encoder)
{
    // The packet is the encoder's, shared by its endpoints; each rewrites the
    // header fields it owns in place during its own turn.
    QxsRtpPacket& packet = const_cast<QxsRtpPacket&>(packet_in);
    const long long now = info.m_llSendMs;

    if (m_ActiveProbe.IsEnabled() && DoProbeOpt(now, encoder))
        return 0;
    if (m_bWaitKeyFrame && info.m_usIndex == 0 && info.m_bKey)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[SENDEPT]:DeliveryEncodedPackets, recvkey, p=" << info.m_enProfile);
        m_bWaitKeyFrame = false;
        m_LossFrameCtrl.Reset();
    }
    if (m_bWaitKeyFrame)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[SENDEPT]:DeliveryEncodedPackets, need key, sequ=" << info.m_usIndex);
        m_SendCtrl.ResetLastSendTimeMills(now);
        if (info.m_usIndex == 0 && m_LossFrameCtrl.Update(now))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[SENDEPT]:DeliveryEncodedPackets, force requkey");
            if (encoder != nullptr)
                encoder->OnRequestKeyFrame();
        }
        return 0;
    }

    const unsigned long long bits = static_cast<unsigned long long>(packet.get_packet_size()) * 8;
    if (info.m_usIndex == 0)
    {
        if (m_PtAssigner.NeedsAssign(info.m_enProfile))
            AssignPayloadType(info.m_bKey, info.m_enProfile, info.m_enPacketMode);
        m_usMedSequBase = m_usSequ;
        if (m_usInSequs != m_usFrameRtps)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:DeliveryEncodedPackets, lns="
                                                 << m_usFrameRtps << ", insequss=" << m_usInSequs
                                                 << ", nowts=" << info.m_ulTimeStamp);
        }
        m_ulTsBase = info.m_ulTimeStamp;
        m_usInSequs = 0;
        m_usFrameRtps = static_cast<unsigned short>(info.m_ulTotalPkts);
        if (info.m_bKey)
        {
            m_uiLastKeyTs = static_cast<unsigned int>(info.m_ulTimeStamp);
            m_ulLastKeyMs = now;
            m_bLastKeyValid = true;
        }
        unsigned long long per_frame = 0;
        if (FrameBitRateStatis(info, bits, now, per_frame) && FecEnabled())
            GetRedFecsByNewFrame(m_EncodedFrames.GetEstBitRate(), encoder, now, per_frame);
    }
    else if (m_ulTsBase != info.m_ulTimeStamp)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:DeliveryEncodedPackets, tsbase="
                                             << m_ulTsBase << ", currsequ=" << info.m_usIndex
                                             << ", nowts=" << info.m_ulTimeStamp);
    }
    if (m_usInSequs++ != info.m_usIndex)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:DeliveryEncodedPackets, sequid="
                                             << info.m_usIndex << ", insequid=" << m_usInSequs
                                             << ", nowts=" << info.m_ulTimeStamp);
    }

    const unsigned long long reds = m_RedFecPolicy.GetRedFecs();
    bool over_budget = false;
    if (reds != 0)
        over_budget = m_RedFecBucket.UpdateLen(static_cast<int>(bits), now, true);

    if (info.m_bFec)
    {
        if (!FecEnabled() || (m_FecStatusInfo.GetFecStatus() < 0 && reds == 0))
            return 0;
        if (FilterFecRedundancy(packet, now) && !(reds != 0 && !over_budget))
            return 0;
        packet.set_payload_type(m_stCodecInfo.m_ucFecPayloadType);
        if (m_ulTsBase != info.m_ulTimeStamp)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:DeliveryEncodedPackets, tsbase="
                                                 << m_ulTsBase << ", medsequbase=" << m_usMedSequBase
                                                 << ", nowts=" << info.m_ulTimeStamp);
            return 0;
        }
        QxsRsFecPacket::set_rs_media_sequ_offset(packet, m_usMedSequBase);
    }
    else
    {
        // Filtered packets are dropped before they take a number, so the peer
        // never sees a gap it would ask to have resent.
        bool need_key = false;
        if (m_SendCtrl.FilterByKeyRequest(info, need_key))
        {
            if (need_key)
            {
                m_bWaitKeyFrame = true;
                if (encoder != nullptr)
                    encoder->OnRequestKeyFrame();
            }
            return 0;
        }
        unsigned char pt = m_PtAssigner.CurrentPayloadType();
        if (pt == 0)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:DeliveryEncodedPackets, pt=0, use default");
            pt = m_PtAssigner.AssignPayloadType(false, QXS_PROFILE_UNKNOWN, info.m_enPacketMode);
            if (pt == 0)
                pt = m_stCodecInfo.m_ucPayloadType;
        }
        packet.set_payload_type(pt);
        packet.set_sequence_number(m_usSequ++);
    }

    if (reds != 0 && over_budget)
        m_RedFecBucket.DownGradeLevel(static_cast<long long>(bits));
    bool need_key = false;
    m_SendCtrl.SendPacket(packet, info, m_BandWidth, this, m_ulNetLimited != 0, need_key);
    if (need_key)
    {
        m_bWaitKeyFrame = true;
        if (encoder != nullptr)
            encoder->OnRequestKeyFrame();
    }
    return 0;
}

bool QxsSenderEndpointBase::FrameBitRateStatis(const QxsPacketedDataFrameInfo& info, unsigned long long bits,
                                               long long now, unsigned long long& packets)
{
    const int status = m_FecStatusInfo.GetFecStatus();
    const unsigned long long fec =
        status < 0 ? 0 : QxsFecStatusGetter::GetFecPktCnts(status, static_cast<unsigned long>(info.m_ulMediaPkts));
    packets = info.m_ulMediaPkts + fec;
    return m_EncodedFrames.NewFrame(bits * packets, static_cast<unsigned long long>(now));
}

int QxsSenderEndpointBase::OnPacketToSend(const QxsRtpPacket& packet, QxsRtpPacket* copy, long long now, bool fec)
{
    COM_ASSERTE_RETURN(m_TptCb != nullptr, -1);
    const int length = packet.get_packet_size();
    if (m_TptCb->SendData(packet.get_buffer(), static_cast<unsigned long long>(length), now) != 0)
        return -1;
    if (fec)
        m_ulFecSentBytes += static_cast<unsigned long long>(length);
    else
        m_SendCtrl.SaveByNack(packet, copy, now);
    if (_bw_estimation != nullptr)
    {
        _bw_estimation->OnSendingPacket(now, static_cast<unsigned int>(length),
                                        const_cast<QxsRtpPacket&>(packet).get_timestamp(), fec,
                                        const_cast<QxsRtpPacket&>(packet).get_sequence_number());
    }
    else if (m_QosEnabled)
    {
        COM_ASSERTE(!m_QosEnabled);
        return length;
    }
    if (m_SendRateStatis.Update(static_cast<unsigned long long>(length) * 8, now))
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:OnPacketToSend, rrate="
                                            << (m_SendRateStatis.GetRate() >> 10)
                                            << ", frate=" << (m_ulFecSentBytes * 8 / 1024) << ", ffec=0"
                                            << ", bw=" << (m_BandWidth >> 10)
                                            << ", fstat=" << m_FecStatusInfo.GetFecStatus()
                                            << ", reds=" << m_RedFecPolicy.GetRedFecs() << ", sess=" << m_enSessPattern);
        m_ulFecSentBytes = 0;
    }
    return length;
}

int QxsSenderEndpointBase::OnResendPacket(const QxsRtpPacket& packet, long long now)
{
    COM_ASSERTE_RETURN(m_TptCb != nullptr, -1);
    const int length = packet.get_packet_size();
    const int r = m_TptCb->SendData(packet.get_buffer(), static_cast<unsigned long long>(length), now);
    if (r == 0)
        m_NackRateStatis.Update(static_cast<unsigned long long>(length) * 8, now);
    return r;
}

void QxsSenderEndpointBase::OnPrivatePayloadToSend(const QxsRtpPacket& packet)
{
    if (m_TptCb == nullptr)
        return;
    if (m_TptCb->SendData(packet.get_buffer(), static_cast<unsigned long long>(packet.get_packet_size()), Now()) != 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:OnPrivatePayloadToSend, send failed");
}

void QxsSenderEndpointBase::SendEncodedData(const unsigned char* data, unsigned long long length)
{
    COM_ASSERTE_RETURN(m_TptCb != nullptr, );
    if (m_TptCb->SendData(data, length, Now()) != 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:SendEncodedData, send failed");
}

void QxsSenderEndpointBase::UpdateNackSequs(const std::vector<unsigned short>& sequs)
{
    if (!m_SendCtrl.NackEnabled() || sequs.empty())
        return;
    std::list<unsigned short> requested(sequs.begin(), sequs.end());
    std::list<QxsRtpPacket*> found;
    m_SendCtrl.GetPacketsToSend(requested, found);
    m_SendCtrl.ResendPackets(found, this, Now()); // the history keeps the packets
}
