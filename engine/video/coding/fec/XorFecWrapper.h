// Parity (XOR) FEC of one frame in the RFC 5109 form (one protection level,
// FEC packets of their own payload type): which media packets each FEC packet
// covers comes from the packet-mask table.
#pragma once

#include "QxsCodingTrace.h"

#include <list>

#include "QxsRtpPacket.h"

class QxsXorFecWrapper
{
public:
    struct SequPair
    {
        unsigned short seq;
        QxsRtpPacket* packet;
    };
    static constexpr int kMaxProtectedLen = QxsRtpPacket::kMinStorage - 12 - 18 + 12; // 1582 bytes of packet
    static constexpr int kMaxProtectionLen = QxsRtpPacket::kMinStorage - 12;         // 1588 bytes

    explicit QxsXorFecWrapper(unsigned char fec_payload_type) : m_fec_payload_type(fec_payload_type) {}

    int Encode(QxsRtpPacket* media, unsigned long n, QxsRtpPacket* fec, unsigned long m);
    // Rebuilt packets are appended to recovered and belong to the caller.
    int Decode(std::list<QxsRtpPacket*>& media, std::list<QxsRtpPacket*>& fecs, std::list<QxsRtpPacket*>& recovered);

    static bool CouldRecover(std::list<QxsRtpPacket*>& media, std::list<QxsRtpPacket*>& recovered,
                             std::list<SequPair>& protect, bool& all_present);
    static QxsRtpPacket* ContainedIn(std::list<QxsRtpPacket*>& packets, unsigned short seq);

private:
    unsigned short m_fec_sequence = 0;
    unsigned char m_fec_payload_type;
    QxsTraceId m_TraceId; // names the object in log lines
};
