// What a video channel uses of its RTP/RTCP transport: one transport per
// channel, made by CreatRtpTransport and freed by DestroyRtpTransport, driven
// periodically as a module of the engine's process thread (RTCP reports,
// keep-alive, liveness). Received media and feedback come back through the
// two callback interfaces, on the transport's receive thread.
//
// Results: 0 success, non-zero failure. Calls other than the callbacks'
// registration may come from any thread.
#pragma once

#include <cstdint>

#include "process_thread.h"
#include "rtptrans/QxsTransportRecords.h"

class ComMessageBlock;

namespace webrtc
{
struct WebRtcRTPHeader;
}

namespace RtpTransportModule
{

enum RtpCodecTypes : uint32_t
{
    kRtpCodecPrivate = 0,
    kRtpCodecH263 = 1,
    kRtpCodecRed = 10,
    kRtpCodecVP8 = 11,
    kRtpCodecH264 = 13,
};

enum RTPAliveStatus
{
    kRtpDead = 0,
    kRtpAlive = 1,
    kRtpNoRtp = 2,
};

enum RtpPacketType
{
    kPacketRtp = 0,
    kPacketKeepAlive = 1,
};

// How a key frame is asked of the peer.
enum KeyRequestMethod : uint32_t
{
    kKeyRequestPliRtcp = 1,
    kKeyRequestFirRtcp = 2,
    kKeyRequestPliAndFir = 3,
};

// The transport's parameter record, 32 bytes in this layout.
struct RtpRtcpParameters
{
    uint8_t rtcp_on = 1;
    uint8_t keepalive_on = 0;
    uint8_t keepalive_pt = 255;
    uint16_t keepalive_interval = 1000; // ms
    uint8_t option_a = 1;
    uint8_t option_b = 1;
    uint32_t rtcp_mode = 0;
    uint16_t option_c = 200;
    uint32_t key_request_method = kKeyRequestPliAndFir;
    uint8_t feature_flag = 0;
    uint64_t context_value = 0;

    // Every field; the one-byte flags by their lowest bit only.
    bool operator==(const RtpRtcpParameters& o) const;
};
static_assert(sizeof(RtpRtcpParameters) == 32, "layout of the transport's parameter record");

// One receive payload registration, 40 bytes.
struct CPayloadInfo
{
    uint8_t payload_type = 0;
    char name[35] = {}; // terminated
    uint32_t codec = kRtpCodecPrivate;
};
static_assert(sizeof(CPayloadInfo) == 40, "layout of a payload registration");

class RtpFeedBack
{
public:
    // One received RTP packet (the whole packet in the block, header parsed).
    virtual int32_t OnVideoDataCallBack(const ComMessageBlock& packet, const webrtc::WebRtcRTPHeader* header) = 0;
    virtual void OnPacketTimeout() = 0;
    virtual void OnReceivedKeepAlivePacket() = 0;
    virtual void OnPeriodicDeadOrAlive(RTPAliveStatus status) = 0;
    // A packet of another registered payload type arrived.
    virtual int32_t OnInitializeDecoder(char payloadType, RtpCodecTypes codec) = 0;
    virtual void OnIncomingSSRCChanged(unsigned long ssrc) = 0;
    virtual void OnIncomingCSRCChanged(unsigned long csrc, bool added) = 0;
    virtual void OnReceivedPacket(RtpPacketType type) = 0;
    virtual void OnPayloadTypeChanged(uint8_t oldType, uint8_t newType) = 0;
    virtual ~RtpFeedBack() = default;
};

class RtcpFeedBack
{
public:
    virtual void OnAppDataReceived(uint8_t subType, unsigned long name, uint16_t length, const uint8_t* data) = 0;
    virtual void OnREMBReceived(unsigned long bitrate) = 0;
    // fraction lost 0-255, round-trip time ms, jitter in 90 kHz units.
    virtual void OnNetworkStatisticsRecved(uint8_t fractionLost, uint16_t rtt, unsigned long jitter) = 0;
    // The same report block with its extended highest sequence number
    // received and its cumulative number of packets lost (clamped at 0).
    virtual void OnReportBlockReceived(uint8_t fractionLost, uint16_t rtt, unsigned long jitter,
                                       uint32_t extendedHighestSeq, uint32_t cumulativeLost)
    {
        (void)extendedHighestSeq;
        (void)cumulativeLost;
        OnNetworkStatisticsRecved(fractionLost, rtt, jitter);
    }
    virtual void OnXRVoIPMetricReceived() {}
    virtual void OnNackReceived(const uint16_t* list, int count) = 0;
    virtual void OnRTCPPacketTimeout() = 0;
    virtual void OnReceivedIntraFrameRequest() = 0;
    virtual void OnSendReportReceived(unsigned long ssrc) = 0;
    virtual void OnReceiveReportReceived(unsigned long ssrc) = 0;
    virtual ~RtcpFeedBack() = default;
};

struct RtpSendStatistics
{
    uint64_t packets_sent = 0;
    uint64_t packets_lost = 0; // as the peer's reports say
    uint64_t bytes_sent = 0;
    uint64_t rtt_ms = 0;
};

class IQxsRtpTransportApi : public webrtc::Module
{
public:
    static IQxsRtpTransportApi* CreatRtpTransport();
    static void DestroyRtpTransport(IQxsRtpTransportApi* transport);

    virtual int32_t Init(uint64_t streamId, const QxsAddressInfo& local, const QxsAddressInfo& remote,
                         const QxsAddressMultiplexInfo& mux, const QxsStreamEncryptInfo& srtp,
                         const RtpRtcpParameters& params) = 0;
    // direction: bit value 1 send, bit value 2 receive.
    virtual int32_t Start(uint32_t direction) = 0;
    virtual int32_t Stop() = 0;
    // Null removes the callbacks; it returns after any callback already running.
    virtual int32_t RegisterRtpFeedBack(RtpFeedBack* callback) = 0;
    virtual int32_t RegisterRtcpFeedBack(RtcpFeedBack* callback) = 0;
    virtual int32_t RegisterRecvPayload(const CPayloadInfo& payload) = 0;
    // Words: last SR's NTP seconds, NTP fraction, RTP timestamp, arrival ms (low 32 bits).
    virtual int32_t GetSyncInfo(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) = 0;
    virtual int32_t GetRecvRate(uint64_t& bitsPerSecond) = 0;
    virtual int32_t GetSendRate(uint64_t& bitsPerSecond) = 0;
    virtual int32_t ReUse() = 0;
    // Non-zero when receiving is not started; the two pointers may be null.
    virtual int32_t GetRecvStatistics(uint8_t& fractionLost, uint64_t& cumulativeLost, uint64_t& jitter,
                                      uint64_t* maxJitter, uint64_t* discarded) = 0;
    virtual int32_t GetSendStatistics(RtpSendStatistics& statistics) = 0;
    // Local SSRC.
    virtual uint64_t GetLocalSSRC() = 0;
    virtual int32_t SendRtpPacket(const uint8_t* packet, uint32_t length) = 0;
    virtual int32_t SendRtcpApp(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length) = 0;
    virtual int32_t SendNack(const uint16_t* list, uint16_t count) = 0;
    virtual int32_t RequestKeyFrame() = 0;

protected:
    ~IQxsRtpTransportApi() override = default;
};

} // namespace RtpTransportModule
