// One encoder instance of the send side, shared by the sender endpoints of one
// stream pattern, codec group and encoder layer. It owns the software encoder,
// the packetizer and one work thread.
//
// Threads: raw frames are encoded on the frame provider's thread
// (OnDeliveryFrame, under the started mutex). The work thread takes encoded
// frames out of the encoder, packetizes them and hands every packet to every
// endpoint, spread over the frame's time slot; it also runs the endpoints'
// heartbeats and every queued control event, holding the endpoint mutex for
// a whole heartbeat pass and for each group of deliveries. Engine threads
// create, initialise and de-initialise the instance and post events.
// Lock order: endpoint mutex, then the provider mutex or (not nested in it)
// the started mutex; the recording and parameter mutexes are leaves.
#pragma once

#include <vector>

#include <atomic>
#include <thread>

#include "QxsEncoderBase.h"
#include "QxsFeedbackTimers.h"
#include "QxsNetAdpterPolicy.h"
#include "QxsSenderEndpointBase.h"
#include "QxsStatisFun.h"

class ComUserThread;
class IQxsEncPacketing;
class IQxsEncoder;
struct QxsEncodedRtpPktsInfo;
struct QxsEncodingBuffer;
struct QxsRedFecStatus;

class QxsEncoderImpl : public QxsEncoderBase
{
public:
    QxsEncoderImpl(QXS_VIDEO_ENCODER_LAYER_TYPE layer, QxsEngineHoster* hoster, QxsMsClock clock = nullptr);
    ~QxsEncoderImpl() override;

    // IQxsEncodeInterface.
    int Init(QXS_VIDEO_STREAM_PATTERN pattern, QXS_VIDEO_CODEC_TYPE codec) override;
    void DeInit() override;
    QXS_ENCODER_IMPL_TYPE GetEncoderType() const override { return QXS_ENCODER_IMPL_DEFAULT; }
    QxsVideoCodecInfo GetConfiguredCodecInfo() const override;
    unsigned long GetBandwidthExcludeFec(unsigned long bit_rate, int fec_status) override;
    QXS_VIDEO_SIZE_TYPE GetCurrentVideoSize() const override;
    void GetStreamStatis(QxsStreamStatisInfo& statis) override;
    int UpdateLocalCodingDataDelivery(IQxsLocalCodingDelivery* sink) override;
    IQxsLocalCodingDelivery* GetCodingDeliveryPtr() const override;
    int UpdateEncoderSource(unsigned long source) override;
    void UpdateEstimatedBandWidth() override;
    void OnRequestKeyFrame() override { RequestKeyFramePrivate(); }
    void UpdateCodecParas(bool& changed) override
    {
        m_EndptMutex.AssertHeld();
        ProcessUpdateCodecParas(changed);
    }
    void UpdateTargetFrameRate(unsigned long frame_rate_type, bool flag) override;
    void OnFecStatusChanged() override;

    // Frame sink (provider's thread) and provider binding.
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override;
    int GetDesiredVideoFormat(unsigned long& width, unsigned long& height, unsigned long& frame_rate) override;
    int GetDeliveryPriority() override { return 0; }
    int ConnectToFrameProvider(IVideoFrameProvider* provider) override;
    int DisconnectToFrameProvider(IVideoFrameProvider* provider) override;

    // QxsEncoderBase.
    QXS_VIDEO_ENCODER_LAYER_TYPE GetEncoderLayer() const override { return m_enLayer; }
    QxsSenderEndpointBase* CreateSenderEndpoint(IQxsEncodingCallBack* callback) override;
    void ProcessNewEndptAdded(QxsSenderEndpointBase* endpoint) override;
    void ProcessSwitchEncoderReceiver(QxsSenderEndpointBase* endpoint) override;
    void ProcessTriggerEncoderSwitch(QxsSenderEndpointBase* endpoint, QXS_VIDEO_ENCODER_LAYER_TYPE layer) override;
    void ProcessUpdateEncoderSource(unsigned long source) override;
    void ProcessRecordingEvent(unsigned long on) override;
    void ProcessUpdateEncoderParams() override;
    void ProcessUpdateTargetFrameRate(unsigned long type, bool flag) override;
    void ProcessBrotherAction(const QxsBrotherActionInfo& info) override;

    // Work loop pieces (work thread).
    static unsigned long GetRetreveIntervalFor(unsigned long long frame_rate);
    static unsigned long GetSleepMillsFor(unsigned long long frame_rate, bool has_last, long long last, long long now);
    unsigned long GetRetreveInterval() const { return GetRetreveIntervalFor(m_ulFrameRate); }
    unsigned long GetSleepMills(long long now) const
    {
        return GetSleepMillsFor(m_ulFrameRate, m_bHasLastEncode, m_llLastEncodeMs, now);
    }
    // How one frame's packets are spread over its share of the pass: groups
    // handed to every endpoint in turn, each followed by a wait; the waits
    // add up to the share.
    struct SendGroup
    {
        unsigned long count;
        unsigned long wait;
    };
    static std::vector<SendGroup> PlanSendGroups(unsigned long total, unsigned long share);
    // Accumulated frame losts: the largest of the endpoints'.
    unsigned long long GetAccumedFrameLosts() const;
    unsigned long long GetFrameRate() const { return m_ulFrameRate; }
    bool IsEncoderStarted() const;
    size_t EndpointsForTest() { return EndptCount(); }

private:
    friend class QxsEncoderImplTestPeer; // the tests' way to the encoding cycle's steps
    static bool ThreadFunProcess(void* arg);
    bool WorkLoop();
    void WorkHeartBeats(bool& probing);
    void ProcessEvents();
    bool WorkPrivate(const QxsEncodingBuffer& frame, unsigned long share, long long& now);
    bool FilterIllegalFrames(bool key, const QxsEncodingBuffer& frame, const unsigned char* data,
                             unsigned long length, QXS_VIDEO_ENCODING_PROFILE& profile);
    void DeliverGroup(const QxsEncodedRtpPktsInfo& info, QxsPacketedDataFrameInfo& frame, unsigned long from,
                      unsigned long count, long long now);
    bool Wait(unsigned long ms);

    void CreateEncoderInstance(QXS_VIDEO_CODEC_TYPE codec);
    void DestroyEncoderInstance();
    int StartEncoderPrivate(const QxsVideoCodecInfo& codec, bool flag) REQUIRES(m_EndptMutex);
    void StopEncoderPrivate();
    void NotifyEncoderStarted();
    void NotifyEncoderStopped();
    void EncodeLinkToSource();
    void EncodeUnlinkToSource();
    void DisconnectDelivery() REQUIRES(m_ProviderMutex);
    void SetAnalysisedSize(int width, int height);

    // Coding parameters from the endpoints.
    void DetermineCodingParas() REQUIRES(m_EndptMutex);
    void DetermineCodecAndAdpterPolicy() REQUIRES(m_EndptMutex);
    void GetConfiguredCodecParas() REQUIRES(m_EndptMutex);
    QXS_VIDEO_SIZE_TYPE GetConfiguredSize() const REQUIRES(m_EndptMutex);
    unsigned long long GetConfiguredBitRate() const REQUIRES(m_EndptMutex);
    QXS_VIDEO_FRAMERATE_TYPE GetConfiguredFrameRate() const REQUIRES(m_EndptMutex);
    unsigned char DetermineFecPayloadType() const REQUIRES(m_EndptMutex);
    void DetermineGopLenAndMtuSize(unsigned long long& gop, unsigned long long& mtu) const REQUIRES(m_EndptMutex);
    void DetermineProfileAndSliceMode(QXS_VIDEO_ENCODING_PROFILE& profile, QXS_VIDEO_ENC_PACKETIZED_MODE& mode) const
        REQUIRES(m_EndptMutex);
    void UpdatePacketingInstance(unsigned char previous_fec_pt) REQUIRES(m_EndptMutex);
    void UpdateGopByRecording();
    int UpdateProfileToEncoder();
    int UpdateResolutionToEncoder(const QXS_VIDEO_SIZE_TYPE& size);
    void UpdateSourceType() REQUIRES(m_EndptMutex);
    void ProcessUpdateCodecParas(bool& changed) REQUIRES(m_EndptMutex);

    // Rate, frame rate and key frames.
    unsigned long long GetMinBandWidthByEncoder() REQUIRES(m_EndptMutex);
    void SetBitRateToEncoder(unsigned long long br) REQUIRES(m_EndptMutex);
    bool AllNetGoodWithoutMutex() REQUIRES(m_EndptMutex);
    void UpdateUsedTargetBitRate() REQUIRES(m_EndptMutex);
    int GetMaxFecStatusFromSenderEndpt() const REQUIRES(m_EndptMutex);
    void GetRedFecInfo(QxsRedFecStatus& out) const REQUIRES(m_EndptMutex);
    void UpdateEncodeFrameRatePrivate(unsigned long long fps);
    // Logs the picture size and frame rate the video gives up while its
    // rate is below the configured one, when they change.
    void LogYield(unsigned long long br, const QXS_VIDEO_SIZE_TYPE& size, unsigned long fps,
                  QXS_VIDEO_FRAMERATE_TYPE max_type) REQUIRES(m_EndptMutex);
    void RequestKeyFramePrivate();
    void KeyFrameRequByCurrFrame(bool key, long long now, bool force) REQUIRES(m_KeyMutex);
    void LimitKeyFrameRequest(bool requested, long long now) REQUIRES(m_KeyMutex);
    void SendKeyFrameRequest(long long now) REQUIRES(m_KeyMutex);

    long long Now() const { return QxsClockNow(m_Clock); }

    QxsMsClock m_Clock;
    IQxsEncoder* _encoder_ptr = nullptr;
    mutable CMyMutex m_ParamMutex;
    ComUserThread* m_WorkThread = nullptr;
    IQxsEncPacketing* m_PackingPtr = nullptr;
    QxsStatisFun m_FrameRateStatis;
    QxsStatisFun m_BitRateStatis;
    // Asked for by engine threads (recording, a new peer, a peer's request).
    // A request is passed to the encoder at once, on the thread that makes
    // it, so the next picture the encoder takes is the key frame; the
    // limiter and the outstanding request are shared with the work thread,
    // which checks them at every encoded frame.
    std::atomic<bool> m_bKeyFrameRequested{false};
    mutable CMyMutex m_KeyMutex;
    QxsKeyFrameRequestTrigger m_KeyFrameTrigger GUARDED_BY(m_KeyMutex);
    QxsVideoCodecInfo _configured_codec_info GUARDED_BY(m_ParamMutex);
    bool m_bHasLastEncode = false;
    long long m_llLastEncodeMs = 0;
    IQxsLocalCodingDelivery* m_pRecordSink GUARDED_BY(m_RecordMutex) = nullptr;
    bool m_bRecordNeedKey GUARDED_BY(m_RecordMutex) = false;
    mutable CMyMutex m_RecordMutex;
    bool m_bRecording GUARDED_BY(m_RecordMutex) = false;
    bool m_bFecOrLossSeen = false;
    QXS_VIDEO_ENCODER_LAYER_TYPE m_enLayer;
    QXS_VIDEO_STREAM_PATTERN m_enPattern = VSP_CAMERA_VIDEO;
    unsigned long m_ulRetrieveInterval = 0;
    bool m_bKeyRequOutstanding GUARDED_BY(m_KeyMutex) = false;
    long long m_llKeyRequMs GUARDED_BY(m_KeyMutex) = 0;
    QxsNetAdpterPolicyWrapper m_NetPolicy;
    bool m_bParamsUpdated = false;
    bool m_bIllegalSizeFilter = false;
    std::thread::id m_AppThread;
    std::atomic<std::thread::id> m_WorkThreadId{};
    // Written by the work thread, read by a key-frame request's thread too.
    std::atomic<unsigned long long> m_ulFrameRate{30};
    // The size and frame rate last told as given up (0: none).
    unsigned long long m_ulYieldChoice GUARDED_BY(m_EndptMutex) = 0;
    IVideoFrameProvider* m_pProvider GUARDED_BY(m_ProviderMutex) = nullptr;
    mutable CMyMutex m_ProviderMutex;
    bool m_bLinked GUARDED_BY(m_ProviderMutex) = false;
    bool m_bStarted GUARDED_BY(m_StartedMutex) = false;
    unsigned long long m_ulDesiredWidth GUARDED_BY(m_StartedMutex) = 0;
    unsigned long long m_ulDesiredHeight GUARDED_BY(m_StartedMutex) = 0;
    unsigned long long m_ulDesiredFrameRate GUARDED_BY(m_StartedMutex) = 0;
    mutable CMyMutex m_StartedMutex;
    CRefCountAutoPtr<QxsEngineHoster> m_Hoster;
    int m_iAnalysedWidth = 0;
    int m_iAnalysedHeight = 0;
};
