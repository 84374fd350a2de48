// One outgoing video stream toward one peer. Several endpoints share one
// encoder instance: the encoder packetizes once, and each endpoint stamps its
// own payload type and sequence numbers, protects, paces and sends the
// packets through its channel's transport callback. The endpoint also keeps
// the per-peer control state (codec copy, send-side estimator, layer, FEC,
// size policy, probing) and a queue of control events that its encoder's work
// thread drains on every heartbeat.
//
// Threads: the engine's threads call the IQxsCodingSenderInterface operations
// (they only post events, except options 2 and 6); everything else runs on the
// encoder's work thread, which holds the encoder's endpoint mutex while it
// delivers packets or runs a heartbeat.
#pragma once

#include <vector>

#include "IQxsEncodeInterface.h"
#include "IQxsRateEvaluateGroup.h"
#include "MyVirtualBucket.h"
#include "QxsActiveProbe.h"
#include "QxsCodingTrace.h"
#include "QxsEncodePtrProvider.h"
#include "QxsEncoderEvent.h"
#include "QxsEngineRecords.h"
#include "QxsFecStatusPolicy.h"
#include "QxsFrameStatis.h"
#include "QxsKeyRequGenerateInitially.h"
#include "QxsNetAdpterPolicy.h"
#include "QxsNextSendController.h"
#include "QxsPacketedDataFrameInfo.h"
#include "QxsPayloadTypeAssigner.h"
#include "QxsSenderOptions.h"
#include "QxsStatisFun.h"
#include "com_lock.h"
#include "com_ref_count.h"

class QxsRtpPacket;
struct QxsAppLossEventInfo;
struct QxsAppNetFeedbackInfo;
struct QxsAppProbeResponseInfo;

// The millisecond clock of the send side; null means the monotonic clock.
using QxsMsClock = long long (*)();
long long QxsClockNow(QxsMsClock clock);



class QxsSenderEndpointBase : public IQxsLocalBandwidthEstimateObserver, public IQxsCodingSenderInterface
{
public:
    explicit QxsSenderEndpointBase(IQxsEncodingCallBack* tptCb = nullptr, QxsEngineHoster* hoster = nullptr,
                                   QxsMsClock clock = nullptr);
    ~QxsSenderEndpointBase() override;
    QxsSenderEndpointBase(const QxsSenderEndpointBase&) = delete;
    QxsSenderEndpointBase& operator=(const QxsSenderEndpointBase&) = delete;

    // IQxsLocalBandwidthEstimateObserver; on the work thread.
    void OnBandwidthChanged(unsigned int rate) override;

    // 0, or -1 when the estimator cannot be created (the caller deletes the
    // endpoint).
    virtual int Init(const QxsVideoCodecInfo& codec, const QxsVideoStreamInfo& stream,
                     const QxsEncodePtrProvider& encoders, QXS_VIDEO_ENCODER_LAYER_TYPE layer,
                     const QxsVideoPrivParamsInfo& priv, const QxsPayloadInfoWrapper& payloads,
                     const QxsVideoSendStatusRestore& restore, const QxsVideoRtcpParamsInfo& rtcp);

    // IQxsCodingSenderInterface.
    void DeInit() override;
    unsigned long long GetBitRate() override { return m_SendRateStatis.GetRate(); }
    void GetStreamStatis(QxsStreamStatisInfo& statis) override;
    int RequestKeyFrame() override;
    int RestoreStatus(QxsVideoSendStatusRestore& out) const override;
    int UpdateInfo(unsigned long opttype, void* data, unsigned long len) override;

    // Accessors for the encoder instance and the policy (work thread).
    void GetConfiguredCodecParams(QxsVideoCodecInfo& out) const { out = m_stCodecInfo; }
    QXS_VIDEO_SIZE_TYPE GetConfiguredVideoSize() const { return m_stCodecInfo.m_stVideoSize; }
    QXS_VIDEO_FRAMERATE_TYPE GetConfiguredFrameRate() const { return m_stCodecInfo.m_enFrameRate; }
    unsigned long long GetConfiguredBitRate() const { return m_stCodecInfo.m_ulBitRate; }
    void SetConfiguredFrameRate(QXS_VIDEO_FRAMERATE_TYPE type) { m_stCodecInfo.m_enFrameRate = type; }
    QXS_VIDEO_ENCODER_LAYER_TYPE GetCurrentEncodeLayer() const;
    QXS_VIDEO_ADJUST_POLICY_PATTERN GetNetAdpterPolicy() const { return m_NetPolicy.GetNetAdpterPolicy(); }
    bool GetWideScreenEncode() const { return m_NetPolicy.GetWideScreenEncode(); }
    void UpdateSourceType(QXS_VIDEO_INPUT_CHANNEL_TYPE type) { m_NetPolicy.SetSourceType(type); }
    bool IsProbeDoing() const { return m_ActiveProbe.IsProbeDoing(); }
    bool IsPaused() const { return m_uiPauseState != 0; }
    unsigned short NextSequence() const { return m_usSequ; }

    // Payload types by profile and packetization mode.
    QXS_VIDEO_ENCODING_PROFILE GetSupportedProfileId() const { return m_PtAssigner.GetSupportedProfileId(); }
    unsigned short GetPtModeByProfileId(QXS_VIDEO_ENCODING_PROFILE p) const
    {
        return m_PtAssigner.GetPtModeByProfileId(p);
    }
    unsigned char AssignPayloadType(bool iskey, QXS_VIDEO_ENCODING_PROFILE profile,
                                    QXS_VIDEO_ENC_PACKETIZED_MODE mode);

    // FEC state.
    virtual bool FecEnabled() const { return m_stCodecInfo.m_ucFecPayloadType != 0; }
    unsigned char GetFecPayloadType() const { return m_stCodecInfo.m_ucFecPayloadType; }
    int GetFecStatus() const { return m_FecStatusInfo.GetFecStatus(); }
    void GetRedFecInfo(QxsRedFecStatus& out) const;
    unsigned long long GetAccumedFrameLosts() const { return m_FecStatusInfo.GetAccumedFrameLosts(); }
    unsigned long long GetLossRate();
    void GetRedFecsByNewFrame(unsigned long long frame_rate, IQxsEncodeInterface* encoder, long long now,
                              unsigned long long packets);
    bool FilterFecRedundancy(QxsRtpPacket& packet, long long now);

    // Rates and layers (work thread).
    bool IsThisNetGood();
    unsigned long long GetBandWidthByUsed(IQxsEncodeInterface* encoder);
    bool CheckInterEncoderSwitch(IQxsEncodeInterface* encoder);
    void UpdateUsedTargetBitRate(unsigned long long rate);
    void UpdateCallGroupTargetBitRate(unsigned long long rate);
    void UpdateExpectedRatePrivate(bool ncb, unsigned long long rate);
    void UpdateStartupBandwidth(bool startup);
    void UpdateBitRateByWorkThread(const QxsUpdateBitRateInfo& info);
    void UpdateCodecParas(const QxsSetInterCodecParasInfo& info);
    void EncoderSwitchByParasUpdate(QXS_VIDEO_ENCODER_LAYER_TYPE newlayer, IQxsEncodeInterface* encoder,
                                    unsigned long long newrate, unsigned long long oldrate);
    void UpdateVideoSizeByWorkThread(const QXS_VIDEO_SIZE_TYPE& size);
    virtual void UpdateFrameRateByWorkThread(unsigned long frame_rate);
    void UpdateRemEstimateRateByWorkThread(unsigned long long rate);
    int UpdateEncoderLayer(QXS_VIDEO_ENCODER_LAYER_TYPE newlayer, IQxsEncodeInterface* oldenc,
                           CRefCountAutoPtr<IQxsEncodeInterface>& newenc);
    unsigned long long GetCurrentBandWidth() const { return m_BandWidth; }
    // The rate a call's video starts at for its configured rate: modest
    // towards a far end without our private feedback, whose uplink is not
    // known yet (0: not configured, and stays so).
    static unsigned long long StartRateOf(unsigned long long configured, bool private_feedback);

    // Heartbeat and key frames (work thread).
    void WorkOnHeartBeat(long long now, IQxsEncodeInterface* encoder);
    void RequestKeyFrameByWorkThread();

    // Network feedback (work thread).
    void UpdateNetStatisByWorkThread(const QxsNetStatInfo& stat);
    void UpdateVoiceReportByWorkThread(const QxsVoiceReportInfo& report);
    void UpdatePictureLossByWorkThread(const unsigned long long& unused);
    void UpdateLossToFecInfo(unsigned long long loss, long long now);
    void UpdateNetMonitorFeedback(const QxsAppNetFeedbackInfo& info);
    void UpdateLossEventInfo(const QxsAppLossEventInfo& event);

    // Probing (work thread).
    bool DoProbeOpt(long long now, IQxsEncodeInterface* encoder);
    virtual void UpdateProbeRespInfo(const QxsAppProbeResponseInfo& info, long long now);

    // Packet path (work thread): one packet of an encoded frame; always 0.
    int DeliveryEncodedPackets(const QxsRtpPacket& packet, const QxsPacketedDataFrameInfo& info,
                               IQxsEncodeInterface* encoder);
    bool FrameBitRateStatis(const QxsPacketedDataFrameInfo& info, unsigned long long bits, long long now,
                            unsigned long long& packets);

    // Sends one packet through the channel's transport (metering it, feeding
    // the local estimator and, for media, the NACK history, which shares the
    // bytes of `copy` when given); the bytes sent, or -1.
    virtual int OnPacketToSend(const QxsRtpPacket& packet, QxsRtpPacket* copy, long long now, bool fec);
    // Sends a packet again from the NACK history, straight to the transport
    // (not stored, metered or estimated again); the transport's result.
    virtual int OnResendPacket(const QxsRtpPacket& packet, long long now);
    // Sends a ready private packet (payload type 125) at once, outside the
    // pacer and every statistic.
    virtual void OnPrivatePayloadToSend(const QxsRtpPacket& packet);
    // Sends raw bytes at once (the stream switcher's forwarded packets).
    virtual void SendEncodedData(const unsigned char* data, unsigned long long length);
    // Resends the requested RTP sequence numbers from the NACK history.
    virtual void UpdateNackSequs(const std::vector<unsigned short>& sequs);

protected:
    long long Now() const { return QxsClockNow(m_Clock); }
    // The encoder of the layer in use, or null.
    void CurrentEncoder(CRefCountAutoPtr<IQxsEncodeInterface>& out) const;
    void PostEvent(IQxsEncoderEvent* event) { m_EventQueue.PostEvent(event); }
    // Option 6: the engine's factor has no effect on this sender.
    void UpdateFactorPrivate(unsigned long long) {}

    QxsMsClock m_Clock;
    IQxsLocalBandwidthEstimation* _bw_estimation = nullptr;
    IQxsEncodingCallBack* m_TptCb;
    QxsStatisFun m_SendRateStatis;
    unsigned long long m_ulFecSentBytes = 0;
    unsigned long long m_ulFfecSentBytes = 0;
    MyVirtualBucket m_BwBucket{1048576, 0, 0.5f};
    MyVirtualBucket m_RedFecBucket{0, 0, 0.5f};
    QxsFecRedundancyPolicy m_RedFecPolicy;
    unsigned long long m_ulNetLimited = 0;
    QxsInterFecStatusInfo m_FecStatusInfo;
    unsigned long long m_BandWidth = 2097152;
    unsigned long long m_ulStreamId = 0;
    unsigned long long m_enSessPattern = VSP_CAMERA_VIDEO;
    bool m_QosEnabled = false;
    QxsVideoCodecInfo m_stCodecInfo;
    unsigned int m_uiPauseState = 0;
    bool m_bWaitKeyFrame = true;
    unsigned long long m_ulPauseStartMs = 0;
    unsigned long long m_ulPendingRate = 0;
    QxsNextSendController m_SendCtrl;
    unsigned long long m_ulSsrc = 0;
    unsigned short m_usSequ = 0;
    mutable CMyMutex m_LayerMutex;
    QXS_VIDEO_ENCODER_LAYER_TYPE m_enCurrLayer = QXS_VIDEO_ENCODER_LAYER_0;
    QxsEncodePtrProvider m_EncPtrProvider;
    QXS_VIDEO_ENCODER_LAYER_TYPE m_enCfgLayer = QXS_VIDEO_ENCODER_LAYER_0;
    unsigned long long m_ulSwitchNum = 0;
    unsigned long long m_ulSwitchStartMs = 0;
    unsigned short m_usMedSequBase = 0;
    unsigned short m_usInSequs = 0;
    unsigned short m_usFrameRtps = 0;
    unsigned long long m_ulTsBase = 0;
    QxsActiveProbeEx m_ActiveProbe;
    QxsVideoPrivParamsInfo m_stPrivParams;
    unsigned int m_uiLastKeyTs = 0;
    long long m_ulLastKeyMs = 0;
    bool m_bLastKeyValid = false;
    QxsEncoderEventQueue m_EventQueue;
    QxsPayloadTypeAssigner m_PtAssigner; // the peer's payload sets, current profile and type
    QxsNetAdpterPolicyWrapper m_NetPolicy;
    KeyRequGenerateInitially m_KeyRequInit;
    CRefCountAutoPtr<QxsEngineHoster> m_Hoster;
    LossFrameController m_LossFrameCtrl;
    QxsEncodedFramesInfo m_EncodedFrames;
    QxsStatisFun m_NackRateStatis;
    QxsTraceId m_TraceId;
};
