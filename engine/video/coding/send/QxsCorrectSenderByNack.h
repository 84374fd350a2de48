// A sender endpoint's NACK history: a copy of every media packet it sent in
// the last two seconds, in send order, looked up by RTP sequence number when
// the peer asks for packets again.
#pragma once

#include <list>
#include <memory>

#include "QxsCodingTrace.h"
#include "QxsRtpPacket.h"

// Requested numbers in 16-bit wrap-around order (65535 before 0).
struct SequCompFun
{
    bool operator()(unsigned short a, unsigned short b) const;
};

class QxsCorrectSenderByNack
{
public:
    static constexpr unsigned long long kDefaultKeepMs = 2000;

    QxsCorrectSenderByNack() = default;
    ~QxsCorrectSenderByNack() { ClearAllPkts(); }
    QxsCorrectSenderByNack(const QxsCorrectSenderByNack&) = delete;
    QxsCorrectSenderByNack& operator=(const QxsCorrectSenderByNack&) = delete;

    // Ages out old entries, then keeps a copy of `packet` (sharing the bytes
    // of `copy_source` when given, else a copy of the packet's bytes).
    void SavePacket(const QxsRtpPacket& packet, const QxsRtpPacket* copy_source, long long now);
    // Drops entries older than the keep time from the old end.
    void ClearOlderPackets(long long now);
    // Looks up the requested numbers (consumed) and fills `out` with the
    // stored packets found, in ascending sequence order; returns how many.
    // Each number is found at most once. The pointers stay valid until the
    // history changes next.
    unsigned long long GetPacketsToSend(std::list<unsigned short>& requested, std::list<QxsRtpPacket*>& out);
    void ClearAllPkts() { m_HistoryList.clear(); }

    size_t Size() const { return m_HistoryList.size(); }

private:
    struct HistoryInfo
    {
        std::unique_ptr<QxsRtpPacket> m_rtp_packet;
        long long m_llSaveMs = 0;
    };

    std::list<HistoryInfo> m_HistoryList; // oldest first
    unsigned long long m_ulKeepMs = kDefaultKeepMs;
    QxsTraceId m_TraceId;
};
