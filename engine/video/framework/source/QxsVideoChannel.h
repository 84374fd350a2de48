// One RTP video stream of a call: one camera or content stream in one or both
// directions. The channel keeps its own copies of the stream records, owns its
// RTP transport (driven by the engine's process thread) and, while receiving,
// a decoding channel of the codec library that it feeds with every packet.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "IQxsAvSync.h"
#include "IQxsDecodingInterface.h"
#include "QxsAVSyncManger.h"
#include "IQxsEncodeInterface.h"
#include "IQxsEncoderCreater.h"
#include "IQxsStreamSwitch.h"
#include "IQxsVideoChannel.h"
#include "QxsAppMsg.h"
#include "QxsEngineRecords.h"
#include "com_ref_count.h"
#include "QxsVideoEngineDefines.h"
#include "com_lock.h"
#include "rtptrans/RtpTransportApi.h"

namespace webrtc
{
class ProcessThread;
}

class CQxsVideoChannel final : public IQxsVideoChannel,
                               public RtpTransportModule::RtpFeedBack,
                               public RtpTransportModule::RtcpFeedBack,
                               public CQXSAvSyncCallback,
                               public QxsDecodedCallback,
                               public IQxsEncodingCallBack,
                               public IQxsSwitchNotificationInterface,
                               public IQxsAVSnyc
{
public:
    // Payloads every channel receives besides the negotiated ones.
    struct LocalCodec
    {
        QXS_VIDEO_CODEC_TYPE codec;
        unsigned char payloadType;
    };
    static constexpr LocalCodec stLocalVideoCodecInfo[3] = {
        {QXS_VIDEO_CODEC_H264, 98}, {QXS_VIDEO_CODEC_H264, 99}, {QXS_VIDEO_CODEC_H264, 97}};
    static constexpr unsigned char kPrivatePayloadType = 125;
    static constexpr unsigned char kH263StaticPayloadType = 34;
    static constexpr unsigned long QXS_VIDEO_PRIVATE_RTP_HEADER_LEN = 12;
    // Option numbers of the codec library's sender endpoint.
    enum SenderOption : unsigned long
    {
        kSenderNetStatis = 1,
        kSenderBitRate = 3,
        kSenderCodecParas = 8,
        kSenderProbeResponse = 9,
        kSenderRemoteRate = 10,
        kSenderNetFeedback = 11,
        kSenderLossEvent = 12,
        kSenderNackList = 13,
        kSenderNackArray = 14,
        kSenderVoiceReport = 15,
        kSenderPictureLoss = 16,
    };

    // Header allowance of a packet, payload limits and send rate limits.
    static constexpr unsigned long kHeaderAllowance = 54;
    static constexpr unsigned long kMinPayload = 300;
    static constexpr unsigned long kMaxPayload = 1350;
    static constexpr unsigned long long kMinSendRate = 49152;
    static constexpr unsigned long long kMaxSendRate = 8388608;
    static constexpr unsigned long kDefaultRecvRate = 1966080;

    CQxsVideoChannel(webrtc::ProcessThread& processThread, QXS_VIDEO_STREAM_PATTERN pattern,
                     QxsEngineHoster* hoster);
    ~CQxsVideoChannel() override;
    CQxsVideoChannel(const CQxsVideoChannel&) = delete;
    CQxsVideoChannel& operator=(const CQxsVideoChannel&) = delete;

    // IQxsVideoChannel
    int Init(const QxsVideoStreamInfo& stream, const QxsAddressInfo& local, const QxsAddressInfo& remote,
             const QxsAddressMultiplexInfo& mux, const QxsCodecParamsWrapper& codecs,
             const QxsStreamEncryptInfo& srtp, const QxsVideoRtcpParamsInfo& rtcp) override;
    int SetParam(CHANN_PARAM_TYPE type, void* value, unsigned long length) override;
    int GetParam(CHANN_PARAM_TYPE type, void* value, unsigned long length) override;
    int Start(QXS_VIDEO_ORIENT_TYPE orient) override;
    int Stop(QXS_VIDEO_ORIENT_TYPE orient) override;
    int Reconstruct(const QxsVideoStreamInfo& stream, const QxsAddressInfo& local, const QxsAddressInfo& remote,
                    const QxsAddressMultiplexInfo& mux, const QxsCodecParamsWrapper& codecs,
                    const QxsStreamEncryptInfo& srtp, const QxsVideoRtcpParamsInfo& rtcp,
                    QXS_VIDEO_ORIENT_TYPE orient) override;
    QXS_VIDEO_STREAM_PATTERN GetSessType() override { return m_enChanSessType; }

    // RtpFeedBack
    int32_t OnVideoDataCallBack(const ComMessageBlock& packet, const webrtc::WebRtcRTPHeader* header) override;
    void OnPacketTimeout() override {}
    void OnReceivedKeepAlivePacket() override {}
    void OnPeriodicDeadOrAlive(RtpTransportModule::RTPAliveStatus status) override;
    int32_t OnInitializeDecoder(char payloadType, RtpTransportModule::RtpCodecTypes kind) override;
    void OnIncomingSSRCChanged(unsigned long ssrc) override;
    void OnIncomingCSRCChanged(unsigned long, bool) override {}
    void OnReceivedPacket(RtpTransportModule::RtpPacketType) override {}
    void OnPayloadTypeChanged(uint8_t oldType, uint8_t newType) override;

    // CQXSAvSyncCallback: the call's audio endpoint came or went.
    void OnPeerRegisted(QXSAVSYNC_MEDIA_TYPE type, uint64_t id, webrtc::VoEVideoSync* sync) override;
    void OnPeerUnregisted(QXSAVSYNC_MEDIA_TYPE type) override;
    int SetVoiceChannel(int channel, webrtc::VoEVideoSync* sync);
    // IQxsAVSnyc: the transport's synchronisation words.
    int GetSyncInfo(SAVSyncInfo& info) override;
    int SetSyncInfo(const SAVSyncInfo&) override { return 0; }
    webrtc::VoEVideoSync& DummySync() { return m_DummySync; }

    // QxsDecodedCallback (the decode thread and the packet thread)
    void RequestKeyFrame() override;
    void SendRtcpAppData(unsigned char subtype, unsigned long name, const ComMessageBlock& data) override;
    void SendNackFb(const unsigned short* seqs, int count) override;

    // IQxsEncodingCallBack (the encoder's thread): 10000 while not sending.
    int SendData(const unsigned char* data, unsigned long long length, long long now) override;

    // IQxsSwitchNotificationInterface: 0 asks the peer for a key frame.
    void OnEventNotify(int event) override;
    void OnDataFeedBack(const unsigned char*, unsigned long, QXS_SWITCH_DATA_TYPE) override {}

    // RtcpFeedBack
    void OnAppDataReceived(uint8_t subType, unsigned long name, uint16_t length, const uint8_t* data) override;
    void OnREMBReceived(unsigned long bitrate) override;
    void OnNetworkStatisticsRecved(uint8_t fractionLost, uint16_t rtt, unsigned long jitter) override;
    void OnReportBlockReceived(uint8_t fractionLost, uint16_t rtt, unsigned long jitter,
                               uint32_t extendedHighestSeq, uint32_t cumulativeLost) override;
    void OnNackReceived(const uint16_t* list, int count) override;
    void OnRTCPPacketTimeout() override {}
    void OnReceivedIntraFrameRequest() override;

    // The round-trip time taken from the peer's network feedback (0 when it
    // answered no ping); the decoder and sender are told.
    unsigned int HandleNetMonitorFeedback(const QxsAppNetFeedbackInfo& info);
    void ActivePrivtePingRequest(long long now);
    // The key-frame decision on a lossy statistics report (with an encoder):
    // the path taken, 1 to 6.
    int KeyFramePolicyOnLoss(uint64_t lossPercent, long long now);
    const QxsMediaCallNetworkStatis NetStatis()
    {
        PattAutoLock<CMyMutex> lock(m_StatisLock);
        return m_stNetStatis;
    }
    void OnSendReportReceived(unsigned long) override {}
    void OnReceiveReportReceived(unsigned long) override {}

    bool IsInited() const { return m_bInited; }

    // Steps of Init, also used when the channel is rebuilt in place.
    static void CopyAddr(QxsAddressInfo& dest, std::string& destText, const QxsAddressInfo& src);
    int ParserPrivateParams(const QxsVideoRtcpParamsInfo& rtcp);
    void CopyCodecParams(const QxsCodecParamsWrapper& codecs);
    int CheckCodecParamValid() const;
    void CopyEncryptInfo(const QxsStreamEncryptInfo& srtp);
    int InitRtpTransport();
    static void TranslateCodecInfo(const QxsVideoCodecInfo& codec, RtpTransportModule::CPayloadInfo& payload);
    bool PayloadTypeInRecvCodecs(unsigned char pt) const;
    void GetPayloadSets(QxsPayloadInfoWrapper& sets) const;
    static void FillPayloadSet(QxsPayloadBySliceModeProfileId& set, const QxsVideoCodecInfo& codec);
    bool CompareRtcpParams(const QxsAddressInfo& local, const QxsAddressInfo& remote,
                           const QxsAddressMultiplexInfo& mux, const QxsStreamEncryptInfo& srtp,
                           const QxsVideoRtcpParamsInfo& rtcp, const QxsVideoStreamInfo& stream) const;
    void DestroyAddr();
    void DestroyEncryptInfo();
    void DeleteCodecParams();
    // Undoes Init; the transport is destroyed only when asked.
    void DeInitInternal(bool delete_rtp_module);
    bool IsStopped() const { return !m_bSendStarted && !m_bRecvStarted; }
    static int CheckCodec(QXS_VIDEO_CODEC_TYPE codec);
    // The send default's packet size and rate as the encoder's payload limit
    // and working target rate.
    void CheckTargetBitRateAndMtuSize();
    // IVideoFrameDelivery: the channel itself takes no frames.
    int OnDeliveryFrame(const webrtc::I420VideoFrame&) override { return 0; }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return 0; }
    int GetDeliveryPriority() override { return 5; }
    int ConnectToFrameProvider(IVideoFrameProvider* provider) override;
    int DisconnectToFrameProvider(IVideoFrameProvider* provider) override;
    // IVideoFrameProvider: sinks of the decoded frames.
    long ConnectToDelivery(IVideoFrameDeliverySink* sink) override;
    long DisconnectToDelivery(IVideoFrameDeliverySink* sink) override;
    long RequestByDelivery(IVideoFrameDelivery*, REQUEST_PATTERN, const void*, unsigned long) override { return 0; }

    // What the tests read back.
    const QxsVideoRtcpParamsInfo& RtcpParams() const { return m_stRtcpParams; }
    const QxsVideoPrivParamsInfo& PrivParams() const { return m_stPrivParams; }
    const QxsVideoCodecInfo& SendCodec() const { return m_stSendCodec; }
    const QxsVideoCodecInfo& RecvCodec() const { return m_stRecvCodec; }
    const QxsCodecParamsWrapper& CodecParams() const { return m_stCodecParams; }
    const QxsAddressInfo& RemoteAddr() const { return m_stRemoteAddr; }
    const QxsStreamEncryptInfo& EncryptInfo() const { return m_stEncryptInfo; }
    RtpTransportModule::IQxsRtpTransportApi* Transport() const { return _rtp_tpt; }

    IQxsDecodingInterface* Decoder();
    int KeyFrameRequestToEncoder(bool record);
    // Tells the sender's rate control the far end lost a picture.
    void ReportPictureLoss();
    int NotifyMaxBitRateByRecvSide(unsigned long long rate);
    int UpdateCodecParasPrivate(const QxsVideoCodecParasUpdater& updater);
    int ProcessUpdateDispLayout(const void* data, unsigned long len);
    void ProcessHold(bool hold);
    int ProcessActiveHold(bool hold);

private:
    void AddRecvPayload(const QxsVideoCodecInfo& codec);
    int StartSend();
    int StartReceive();
    int StopSend();
    int StopReceive();
    int CreateEncoder();
    void SaveTargetCodecParas(const QxsVideoCodecParasUpdater& values);
    void DestroyEncoder();
    void DestroyDecoder();
    void ResetDecoderStatus(const char* operation);
    // The transport, or null; the pointer changes only on the application's
    // thread while no callback runs.
    RtpTransportModule::IQxsRtpTransportApi* TransportForFeedback();

    QXS_VIDEO_ORIENT_TYPE m_enOrient = QXS_VIDEO_ORIENT_BOTH;
    const QXS_VIDEO_STREAM_PATTERN m_enChanSessType;
    RtpTransportModule::IQxsRtpTransportApi* _rtp_tpt = nullptr;
    webrtc::ProcessThread& m_rProcessThread;
    bool m_bModuleRegistered = false;
    QxsDummySync m_DummySync;
    bool m_bTransportReady = false; // _rtp_tpt's own Init succeeded

    QxsVideoStreamInfo m_stStreamInfo;
    QxsAddressInfo m_stLocalAddr;
    QxsAddressInfo m_stRemoteAddr;
    std::string m_strLocalAddr;  // owned text of m_stLocalAddr
    std::string m_strRemoteAddr; // owned text of m_stRemoteAddr
    QxsAddressMultiplexInfo m_stMuxInfo;
    QxsVideoCodecInfo m_stSendCodec;
    QxsVideoCodecInfo m_stRecvCodec;
    QxsCodecParamsWrapper m_stCodecParams;
    std::vector<QxsVideoCodecInfo> m_vecSendCodecs; // owned arrays of m_stCodecParams
    std::vector<QxsVideoCodecInfo> m_vecRecvCodecs;
    QxsStreamEncryptInfo m_stEncryptInfo;
    std::vector<unsigned char> m_vecSendKey; // owned keys, wiped when freed
    std::vector<unsigned char> m_vecRecvKey;
    QxsVideoRtcpParamsInfo m_stRtcpParams;
    QxsVideoPrivParamsInfo m_stPrivParams;

    bool m_bInited = false;
    bool m_bSendStarted = false;
    bool m_bRecvStarted = false;
    std::atomic<bool> m_bSendEnabled{false};
    bool m_bHoldProc = false;
    bool m_bRemoteKeyRequested = false;
    uint64_t m_ulPendingMaxRecvRate = 0;
    QxsVideoCodecParasUpdater m_stTargetCodecParas;
    QxsVideoSendStatusRestore m_stSendStatusRestore;
    QxsMediaCallNetworkStatis m_stNetStatis;
    // The sequence number and cumulative loss of the report block being
    // handed on (the transport's callback thread only).
    struct
    {
        bool known = false;
        uint32_t highest = 0;
        uint32_t lost = 0;
    } m_reportBlockSeq;
    CMyMutex m_StatisLock; // m_stNetStatis: statistics callbacks and GetParam

    std::mutex m_EncoderLock;
    IQxsCodingSenderInterface* m_EncoderPtr = nullptr;
    bool m_bKeyFramePending = false;
    uint64_t m_llLastKeyRequestTime = 0;
    std::atomic<long long> m_llLastPingTime{0};

    // The decoder is used by the transport's receive thread: guarded.
    std::mutex m_DecoderLock;
    IQxsDecodingInterface* m_Decoder = nullptr;
    std::mutex m_TransportLock; // the _rtp_tpt pointer against feedback senders
    CRefCountAutoPtr<QxsEngineHoster> m_Hoster;

    const unsigned int m_uiTraceId; // names the channel in traces
};
