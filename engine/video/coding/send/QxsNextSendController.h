// A sender endpoint's send pacer. Packets the endpoint decided to send go out
// at once while the network is not limited; while it is, they leave within a
// byte budget that grows with the time since the last send, at a rate that
// follows the endpoint's bandwidth. A queue holding too much delay is trimmed
// and the endpoint asked to wait for a new key frame. The pacer also keeps
// the endpoint's NACK history and sends the packets a peer asks for again,
// within a resend budget that is charged to the pacing budget.
//
// Used only on the work thread of the endpoint's encoder; no lock.
#pragma once

#include <list>
#include <memory>

#include "QxsCodingTrace.h"
#include "QxsCorrectSenderByNack.h"
#include "QxsPacketedDataFrameInfo.h"
#include "QxsRtpPacket.h"

class QxsSenderEndpointBase;

class QxsNextSendController
{
public:
    static constexpr unsigned long long kDefaultSendRate = 2097152;
    static constexpr unsigned long long kMinSendRate = 245760;
    static constexpr long long kMaxCreditMs = 50;
    // Resends of one request, and per second no more than half the send rate.
    static constexpr unsigned long kMaxResendsPerRequest = 64;
    static constexpr long long kResendWindowMs = 1000;

    QxsNextSendController() = default;
    ~QxsNextSendController() = default;
    QxsNextSendController(const QxsNextSendController&) = delete;
    QxsNextSendController& operator=(const QxsNextSendController&) = delete;

    // The per-packet entry: bytes sent in this call, -1 when none, 0 when the
    // packet was filtered or dropped (then `needKey` may ask the endpoint for
    // a new key frame).
    int SendPacket(const QxsRtpPacket& packet, const QxsPacketedDataFrameInfo& info, unsigned long long rate,
                   QxsSenderEndpointBase* endpoint, bool limited, bool& needKey);
    // While a key frame is awaited after the peer's loss report, true for a
    // packet that must not go out (the queue is emptied on the way; `needKey`
    // asks the endpoint to request the key frame again). The packet path
    // asks this before it numbers the packet, so that the peer never sees a
    // gap of numbers that were never sent.
    bool FilterByKeyRequest(const QxsPacketedDataFrameInfo& info, bool& needKey);
    // Sends queued packets within the budget (the endpoint's heartbeat).
    void DoSendImpl(QxsSenderEndpointBase* endpoint, long long now);
    void ResetLastSendTimeMills(long long now) { m_llLastSendMs = now; }
    void SetKeyFrameRequByLossFlag(long long now);
    void EnableNack() { m_bNackEnabled = true; }
    bool NackEnabled() const { return m_bNackEnabled; }
    void SaveByNack(const QxsRtpPacket& packet, const QxsRtpPacket* copy_source, long long now);
    unsigned long long GetPacketsToSend(std::list<unsigned short>& requested, std::list<QxsRtpPacket*>& out)
    {
        return m_NackHistory.GetPacketsToSend(requested, out);
    }
    // Sends packets found in the history again through the endpoint, at most
    // kMaxResendsPerRequest of them and within the resend budget of the last
    // second; the time they take at the send rate is charged to the pacing
    // budget. Returns the bytes handed to the transport.
    unsigned long long ResendPackets(const std::list<QxsRtpPacket*>& packets, QxsSenderEndpointBase* endpoint,
                                     long long now);
    void ResetStatus(long long now);

    // State, for the endpoint's traces and for tests.
    unsigned long long QueuedPackets() const { return _rtppkts_number; }
    unsigned long long SendRate() const { return m_ulSendRate; }
    long long LastSendMs() const { return m_llLastSendMs; }
    bool KeyRequestedByLoss() const { return m_bKeyRequByLoss; }
    size_t HistorySize() const { return m_NackHistory.Size(); }

    // Budget arithmetic at the current send rate.
    unsigned long long ComputeBytesLength(long long ms);
    long long ConsumeMills(unsigned long long bytes);

private:
    struct PacketItem
    {
        std::unique_ptr<QxsRtpPacket> m_rtp_packet;
        bool m_bFec = false;
        bool m_bKey = false;
        long long m_llSaveMs = 0;
    };

    bool FilterUnsedPackets(bool key, long long now, bool& needKey);
    int DoBatchSend(QxsSenderEndpointBase* endpoint, long long now);
    long long AdjustSendRateByLatency(unsigned long long rate);
    bool DropPacketsByLongLatency(long long latency);
    unsigned long long GetNextToSendBytes(long long now, bool first);
    void UpdateNextSendTime(unsigned long long sent, unsigned long long left, long long now);
    unsigned long long SendPacketInBuffer(unsigned long long& budget, QxsSenderEndpointBase* endpoint, long long now);
    void SaveOneItem(const QxsRtpPacket& packet, bool key, bool fec, long long now);
    void EraseFront();
    void DropAll();
    unsigned long long CurrentRate();

    std::list<PacketItem> m_rtp_pkts;
    unsigned long long _rtppkts_number = 0;
    bool m_bSendStarted = false;
    bool m_bKeyRequByLoss = false;
    long long m_llKeyRequMs = 0;
    long long m_llLastSendMs = 0;
    unsigned long long m_ulBatchCalls = 0;
    unsigned long long m_ulSendRate = kDefaultSendRate;
    QxsCorrectSenderByNack m_NackHistory;
    bool m_bNackEnabled = false;
    long long m_llResendWindowMs = 0;
    unsigned long long m_ulResendBytes = 0;
    bool m_bResendWindowStarted = false;
    QxsTraceId m_TraceId;
};
