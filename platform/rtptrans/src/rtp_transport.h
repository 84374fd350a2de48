// The transport behind IQxsRtpTransportApi: one UDP socket pair (or one
// socket with RTCP multiplexed), a receive thread, SRTP or an H.323 channel's
// AES-CBC payload keys per direction, and the
// periodic work (reports, keep-alive, liveness) run by the owner's process
// thread through RunOnce.
//
// Threads: the receive thread parses and calls back; RunOnce and the senders
// may run on any thread. m_lock guards the state; m_cbLock is held while a
// callback runs, so registering null waits for a callback in progress. Lock
// order: m_cbLock before m_lock; no callback is made under m_lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "checked_mutex.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "rtcp_packet.h"
#include "cbc_payload_session.h"
#include "rtptrans/RtpTransportApi.h"
#include "srtp_session.h"

namespace rtptrans
{

class RtpTransport final : public RtpTransportModule::IQxsRtpTransportApi
{
public:
    using Clock = std::function<int64_t()>; // monotonic milliseconds

    explicit RtpTransport(Clock clock = {});
    ~RtpTransport() override;

    int32_t Init(uint64_t streamId, const QxsAddressInfo& local, const QxsAddressInfo& remote,
                 const QxsAddressMultiplexInfo& mux, const QxsStreamEncryptInfo& srtp,
                 const RtpTransportModule::RtpRtcpParameters& params) override;
    int32_t Start(uint32_t direction) override;
    int32_t Stop() override;
    int32_t RegisterRtpFeedBack(RtpTransportModule::RtpFeedBack* callback) override;
    int32_t RegisterRtcpFeedBack(RtpTransportModule::RtcpFeedBack* callback) override;
    int32_t RegisterRecvPayload(const RtpTransportModule::CPayloadInfo& payload) override;
    int32_t GetSyncInfo(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) override;
    int32_t GetRecvRate(uint64_t& bitsPerSecond) override;
    int32_t GetSendRate(uint64_t& bitsPerSecond) override;
    int32_t ReUse() override;
    int32_t GetRecvStatistics(uint8_t& fractionLost, uint64_t& cumulativeLost, uint64_t& jitter,
                              uint64_t* maxJitter, uint64_t* discarded) override;
    int32_t GetSendStatistics(RtpTransportModule::RtpSendStatistics& statistics) override;
    uint64_t GetLocalSSRC() override;
    int32_t SendRtpPacket(const uint8_t* packet, uint32_t length) override;
    int32_t SendRtcpApp(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length) override;
    int32_t SendNack(const uint16_t* list, uint16_t count) override;
    int32_t RequestKeyFrame() override;
    // Receiver-estimated maximum bit rate for the peer (PSFB fmt 15).
    int32_t SendRemb(uint64_t bitsPerSecond);

    int32_t TimeUntilNextRun() override;
    int32_t RunOnce() override;

    // The receive payloads registered so far, by payload type.
    std::vector<RtpTransportModule::CPayloadInfo> RegisteredPayloads() const;

    // The bound local RTP port (useful when 0 was asked for).
    uint16_t LocalRtpPort() const;
    uint16_t LocalRtcpPort() const;

    static constexpr int64_t kReportIntervalMs = 1000;
    static constexpr uint8_t kDefaultKeepAlivePt = 127;

private:
    // FEC ("red") and private payloads carry sequence numbers of their own.
    // Under SRTP they travel under an SSRC of their own (ours with a low bit
    // flipped), so that their packet indices never repeat the media's: a
    // repeated index would be refused as a replay and would reuse keystream.
    static bool IsSideStream(uint32_t codec);
    uint32_t SideStreamSsrc(uint32_t codec) const;
    static void WriteSsrc(uint8_t* packet, uint32_t ssrc);

    struct RecvStats
    {
        bool started = false;
        uint32_t ssrc = 0;
        uint16_t maxSeq = 0;
        uint32_t cycles = 0;
        uint32_t baseSeq = 0;
        uint64_t received = 0;
        uint64_t expectedPrior = 0;
        uint64_t receivedPrior = 0;
        uint64_t discarded = 0;
        double jitter = 0;
        uint32_t maxJitter = 0;
        int64_t lastTransit = 0;
        bool haveTransit = false;
        uint8_t lastFraction = 0;
    };

    void ReceiveLoop();
    void OnDatagram(uint8_t* data, size_t length, const sockaddr_storage& from, bool onRtcpSocket);
    void OnRtp(uint8_t* data, size_t length);
    void OnRtcp(uint8_t* data, size_t length);
    void UpdateRecvStats(uint16_t seq, uint32_t timestamp, uint32_t ssrc, int64_t nowMs) REQUIRES(m_lock);
    RtcpReportBlock MakeReportBlockLocked(bool consume) REQUIRES(m_lock);
    // Sends a compound packet: a report, our CNAME, then `feedback`.
    int32_t SendRtcpCompound(const std::vector<uint8_t>& feedback);
    int32_t SendTo(const uint8_t* data, size_t length, bool rtcp);
    int64_t Now() const;
    void CloseSockets();

    Clock m_clock;
    mutable CheckedMutex m_lock;
    CheckedMutex m_cbLock;
    RtpTransportModule::RtpFeedBack* m_pRtpCb GUARDED_BY(m_cbLock) = nullptr;
    RtpTransportModule::RtcpFeedBack* m_pRtcpCb GUARDED_BY(m_cbLock) = nullptr;

    bool m_bInited = false;
    uint64_t m_ulStreamId = 0;
    int m_rtpFd = -1;
    int m_rtcpFd = -1; // equals m_rtpFd when RTCP is multiplexed
    int m_wakeFd = -1;
    // The peer's addresses: written by Init under m_lock before m_bInited is
    // set and the receive thread starts, never changed after.
    sockaddr_storage m_remoteRtp {};
    sockaddr_storage m_remoteRtcp {};
    socklen_t m_remoteLen = 0;
    RtpTransportModule::RtpRtcpParameters m_params GUARDED_BY(m_lock);
    SrtpSession m_srtpSend GUARDED_BY(m_lock);
    SrtpSession m_srtpRecv GUARDED_BY(m_lock);
    bool m_bSrtp GUARDED_BY(m_lock) = false;
    // An H.323 channel's payload keys instead of SRTP (never both).
    CbcPayloadSession m_cbcSend GUARDED_BY(m_lock);
    CbcPayloadSession m_cbcRecv GUARDED_BY(m_lock);
    bool m_bCbc GUARDED_BY(m_lock) = false;

    std::atomic<bool> m_bSending{false};
    std::atomic<bool> m_bReceiving{false};
    std::thread m_recvThread;
    std::atomic<bool> m_bStopThread{false};

    // Our SSRCs: chosen by the constructor, never changed after.
    uint32_t m_localSsrc = 0;
    uint32_t m_keepAliveSsrc = 0;
    uint16_t m_keepAliveSeq GUARDED_BY(m_lock) = 0;
    std::map<uint8_t, RtpTransportModule::CPayloadInfo> m_payloads GUARDED_BY(m_lock);
    int m_lastMediaPt GUARDED_BY(m_lock) = -1;
    RtpTransportModule::RtpCodecTypes m_lastCodec GUARDED_BY(m_lock) = RtpTransportModule::kRtpCodecPrivate;

    RecvStats m_recv GUARDED_BY(m_lock);
    // When the peer's media SSRC was last heard: another SSRC is dropped
    // until it has been silent for kSsrcSilentMs.
    int64_t m_recvSsrcHeardMs GUARDED_BY(m_lock) = 0;
    // Packets dropped as not the peer's (another source, or another media
    // SSRC beside the peer's); counted among the discarded.
    std::atomic<uint64_t> m_foreignDropped{0};
    uint64_t m_recvBytes GUARDED_BY(m_lock) = 0;
    uint64_t m_recvBytesAtRate GUARDED_BY(m_lock) = 0;
    uint64_t m_recvRate GUARDED_BY(m_lock) = 0;
    uint64_t m_sentPackets GUARDED_BY(m_lock) = 0;
    uint64_t m_sentBytes GUARDED_BY(m_lock) = 0;
    uint64_t m_sentBytesAtRate GUARDED_BY(m_lock) = 0;
    uint64_t m_sendRate GUARDED_BY(m_lock) = 0;
    uint64_t m_peerLost GUARDED_BY(m_lock) = 0;
    uint64_t m_rttMs GUARDED_BY(m_lock) = 0;
    uint32_t m_lastSentRtpTs GUARDED_BY(m_lock) = 0;
    int64_t m_lastSentRtpMs GUARDED_BY(m_lock) = -1;
    int64_t m_lastRtpSentAnyMs GUARDED_BY(m_lock) = -1;
    uint8_t m_firSeq GUARDED_BY(m_lock) = 0;

    // Sync info and the peer's last SR for report blocks.
    RtcpSenderInfo m_lastSr GUARDED_BY(m_lock) {};
    int64_t m_lastSrArrivalMs GUARDED_BY(m_lock) = -1;
    uint32_t m_remoteSsrcFromRtcp GUARDED_BY(m_lock) = 0;

    int64_t m_nextReportMs GUARDED_BY(m_lock) = 0;
    int64_t m_lastRateMs GUARDED_BY(m_lock) = -1;
    int64_t m_nextKeepAliveMs GUARDED_BY(m_lock) = 0;
    uint64_t m_receivedAtLastCheck GUARDED_BY(m_lock) = 0;
    bool m_bAlive GUARDED_BY(m_lock) = false;
    int64_t m_lastRtcpRecvMs GUARDED_BY(m_lock) = -1;
    bool m_bRtcpTimedOut GUARDED_BY(m_lock) = false;
};

} // namespace rtptrans
