// The decoding channel of one received video stream: it feeds packets into
// its frame buffer and the receive-side bandwidth estimator, runs one decode
// thread that releases frames to the decoder, and sends key-frame requests,
// NACK lists, loss events, probe answers and network feedback to the peer.
#pragma once

#include <atomic>
#include <mutex>

#include "IQxsDecoder.h"
#include "IQxsDecodingInterface.h"
#include "IQxsRateEvaluateGroup.h"
#include "QxsActiveProbe.h"
#include "QxsCodingTrace.h"
#include "QxsEventReport.h"
#include "QxsFeedbackTimers.h"
#include "QxsFrameBuff.h"
#include "frame_packet_spacing.h"
#include "com_ref_count.h"
#include "QxsStatisFun.h"

class ComUserThread;

class QxsVideoDecodingEx final : public IQxsDecodingInterface,
                                 public IQxsRemoteBandWidthEstimationObserver,
                                 public IQxsDeocodedVideoCallback,
                                 public IQxsFrameBufferChannel
{
public:
    // Intervals of the key-frame limiter, ms.
    static constexpr unsigned long kAbnormalKeyInterval = 400;
    static constexpr unsigned long kUrgentKeyInterval = 1800;
    static constexpr unsigned long kStatisPeriod = 1000;
    static constexpr unsigned long kUrgentStatisPeriod = 200;
    // RTCP APP names.
    static constexpr unsigned long kNameMyap = 0x6D796170;
    static constexpr unsigned long kNameRarq = 0x52415251;
    static constexpr unsigned long kNameMnfb = 0x6D6E6662;
    // Key-frame request method by which requests become engine events.
    static constexpr unsigned int kKeyRequestByEvent = 4;

    explicit QxsVideoDecodingEx(QxsEngineHoster* hoster);
    ~QxsVideoDecodingEx() override;

    // IVideoFrameProvider
    long ConnectToDelivery(IVideoFrameDeliverySink* sink) override;
    long DisconnectToDelivery(IVideoFrameDeliverySink* sink) override;
    long RequestByDelivery(IVideoFrameDelivery*, REQUEST_PATTERN, const void*, unsigned long) override { return 0; }

    // IQxsDecodingInterface
    void Destroy() override { delete this; }
    int Init(QxsDecodedCallback* cb, const QxsVideoStreamInfo& stream, const QxsVideoCodecInfo& codec,
             const QxsVideoPrivParamsInfo& priv, const QxsVideoRtcpParamsInfo& rtcp) override;
    long DeInit() override;
    int IncomingPacket(const ComMessageBlock& packet, const webrtc::WebRtcRTPHeader& header,
                       long long arrival_ms) override;
    void IncomingPrivatePayloadPacket(const ComMessageBlock& packet) override;
    long SetNetworkInfo(unsigned long rtt_ms) override;
    long SetMinimumPlayoutDelay(unsigned long ms) override;
    long Delay() override;
    int SetDisplayWindow(const QxsVideoDisplayInfo& info) override;
    void GetDecStreamStatis(QxsStreamStatisInfo& info) override;
    void ResetDecodingStatus() override;
    int Resume(QxsDecodedCallback* cb, const QxsVideoStreamInfo& stream, const QxsVideoCodecInfo& codec,
               const QxsVideoPrivParamsInfo& priv, const QxsVideoRtcpParamsInfo& rtcp) override;
    long Suspend() override;
    void SetMaxRecvRate(unsigned long rate) override;
    void UpdatePingRequestInfo(unsigned int value) override;
    long UpdateCodec(QXS_VIDEO_CODEC_TYPE codec) override;
    unsigned long ArrivalLinkKbps() const override { return m_Spacing.LinkKbps(); }

    // IQxsRemoteBandWidthEstimationObserver (packet thread, inside IncomingPacket)
    void OnReceiveBitrateChanged(unsigned long rate, unsigned long received) override;
    void OnNetMonitorFeedback(const QxsNetMonitorFeedback& report) override;

    // IQxsDeocodedVideoCallback (decode thread)
    void OnDecoded(webrtc::I420VideoFrame& picture) override;

    // IQxsFrameBufferChannel (decode thread)
    void GetDecodeBuffer(unsigned char*& buffer, unsigned long& capacity) override;
    int ReturnDecodeBuffer(unsigned char* buffer, unsigned long length, bool key, unsigned long timestamp,
                           bool flag) override;
    void OnDecoding(const QxsFrameData& unit, long long now, bool& failed) override;
    void OnUrgentFeedBack(bool request_key) override;
    void SendNackIndication(const QxsNackFrameSequsArray& array) override;

    // Feedback steps.
    void KeyRequByPublic();
    void RequestKeyByAbnormalCase(long long now);
    void CollectStatisAndSendOut(long long now);
    void OnRecvProbePacket(const unsigned char* packet, unsigned long length, long long now);

    // One round of the decode thread; false ends the thread.
    bool WorkLoop();

    // What the tests look at.
    bool IsInited() const { return m_bInited; }
    bool HasDecodeThread() const { return m_pDecodeThread != nullptr; }
    IQxsDecoder* Decoder() const { return _decoder_ptr; }
    QxsVideoFrameBuffer& FrameBuffer() { return m_FrameBuffer; }

private:
    int CreateDecoderInstance(const QxsVideoCodecInfo& codec);
    void DestroyDecoderInstance();
    void DestroyRembEstimatePtr();
    int StartDecodeThread();
    int StopDecodeThread();
    void UpdateCodecPriv();
    bool UpdateFrameRateStatis(long long now, unsigned long long count, unsigned long long& rate);
    void ReportContentFrameRate(unsigned long long fps);
    void NotifyEvent(QXS_ENGINE_EVENTS_TYPE event, int length, const void* data) const;
    bool PrivateStatisMode() const { return (m_stPrivParams.m_ulCapset & 4) != 0; }
    static bool ChannelDecodeThreadFunction(void* arg);

    unsigned long long m_ulStreamId = 0;
    unsigned long long m_ulSessType = 0;
    bool m_bInited = false;
    std::atomic<bool> m_bStop{false};
    QxsDecodedCallback* m_pDecCb = nullptr;
    IQxsDecoder* _decoder_ptr = nullptr;
    QxsVideoFrameBuffer m_FrameBuffer;
    std::atomic<bool> m_bCodecChanged{false};
    QXS_VIDEO_CODEC_TYPE m_enCodec = QXS_VIDEO_CODEC_H264;
    // Written when the thread has already started running the work loop.
    std::atomic<ComUserThread*> m_pDecodeThread{nullptr};
    CMyMutex m_StatisLock;
    QxsStatisFun m_FrameRate;
    QxsKeyFrameRequestTrigger m_KeyTrigger;
    // Written by the packet thread's intake; read for statistics.
    int m_iWidth = 0;
    int m_iHeight = 0;
    std::atomic<int> m_iStatWidth{0};
    std::atomic<int> m_iStatHeight{0};
    std::atomic<int> m_iProfileId{0};
    QxsAppNetStatisTimer m_StatisTimer;
    QxsVideoPrivParamsInfo m_stPrivParams;
    QxsActiveProbeResponse m_ProbeResponse;
    unsigned int m_uiKeyRequestMethod = 3;
    unsigned int m_uiRateReportFlag = 0;
    unsigned long long m_ulRtcpCapset = 0;
    // The estimator is used from the packet thread and the engine's thread.
    FramePacketSpacing m_Spacing;
    std::mutex m_EstLock;
    IQxsRemoteBandWidthEstimation* m_pRemoteEst = nullptr;
    unsigned char m_ucFecPayloadType = 0;
    IVideoFrameDeliverySink* m_pSink = nullptr;
    CMyMutex m_DeliveryLock;
    std::atomic<bool> _dec_stop_flag{false};
    bool m_bKeepDecoder = false;
    CRefCountAutoPtr<QxsEngineHoster> m_Hoster;
    QxsTraceId m_TraceId;
};
