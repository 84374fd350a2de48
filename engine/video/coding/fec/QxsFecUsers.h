// The one object through which the video path makes and recovers FEC packets.
// It holds the coder chosen at set-up and the payload type FEC packets carry.
#pragma once

#include "QxsCodingTrace.h"

#include <memory>

#include "QxsRtpPacket.h"

class QxsRsPacketingWrapper;
class QxsXorFecWrapper;

enum QXS_FECPATT_TYPE : int
{
    QXS_FECPATT_RS = 0,
    QXS_FECPATT_XOR = 1,
};

class QxsFecUser
{
public:
    // The most FEC packets one Reed-Solomon Decode accepts.
    static constexpr unsigned long ITEMS_NUM = 128;

    QxsFecUser();
    ~QxsFecUser();
    QxsFecUser(const QxsFecUser&) = delete;
    QxsFecUser& operator=(const QxsFecUser&) = delete;

    int Init(QXS_FECPATT_TYPE pattern, unsigned char fec_payload_type);
    void DeInit();
    int Encode(QxsRtpPacket* media, unsigned long media_count, unsigned long fec_count, QxsRtpPacket* fec);
    int Decode(QxsRtpPacket** media, unsigned long media_count, QxsRtpPacket** fecs, unsigned long fec_count,
               QxsRtpPacket** recovered, unsigned long capacity, unsigned long& recovered_count);

    QXS_FECPATT_TYPE GetFecPattern() const { return m_pattern; }
    unsigned char GetFecPayloadType() const { return m_fec_payload_type; }

private:
    QXS_FECPATT_TYPE m_pattern = QXS_FECPATT_RS;
    std::unique_ptr<QxsXorFecWrapper> m_XorFec;
    std::unique_ptr<QxsRsPacketingWrapper> m_RsFec;
    bool m_inited = false;
    unsigned char m_fec_payload_type = 0;
    QxsTraceId m_TraceId; // names the object in log lines
};
