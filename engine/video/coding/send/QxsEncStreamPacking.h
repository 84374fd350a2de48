// The common base of the codec packetizers: stamps each frame's RTP headers,
// chooses the largest payload piece, appends the frame's Reed-Solomon FEC
// packets and reports counts and byte estimates to the encoder.
#pragma once

#include <vector>

#include "IQxsEncPacketing.h"
#include "QxsFecUsers.h"
#include "QxsRtpPacket.h"

class QxsEncStreamPacking : public IQxsEncPacketing
{
public:
    static constexpr unsigned long kFramePackets = 384;
    static constexpr unsigned long kMinPayloadSize = 300;
    static constexpr unsigned long kMultislicePayloadSize = 1350;
    static constexpr unsigned long kMaxExtraFecs = 48;
    // The largest piece whose packet (RTP header, two bytes of payload header)
    // the Reed-Solomon coder still accepts; larger configured sizes are cut.
    static constexpr unsigned long kMaxPayloadSize = 1560 - 12 - 2;

    QxsEncStreamPacking();
    ~QxsEncStreamPacking() override;

    int Init(unsigned char fec_payload_type) override;
    int Packeting(const QxsEncodingBuffer& buffer, QxsEncodedRtpPktsInfo& info) override;
    int SetFecStatus(int status, unsigned int extra_fecs) override;
    int GetFecStatus() const override { return m_fec_status; }
    void UpdateCfgedPktMtuSize(unsigned long size, bool multislice) override;
    unsigned long GetCurrentPktMtuSize() const override { return m_CurrentSinglePktSize; }

protected:
    // 0, or -1 on a malformed frame (the packets made so far stay).
    virtual int DoPackalizeImpl(const unsigned char* data, unsigned long len, bool& key,
                                EcodedFrameExtraInfo* extra) = 0;
    virtual void ResetInternal() { ResetRtpArray(); }
    // The millisecond clock of the frame timestamps.
    virtual long long NowMillis() const;

    // The next packet of the frame, stamped; returns where its payload goes.
    unsigned char* AssignRtpHeaderAndPayloadPtr(unsigned long payload_len);
    // The last packet handed out, or null before the first.
    QxsRtpPacket* LastPacket();
    unsigned long PacketsUsed() const { return m_used; }

    void CreateRtpPkts(unsigned long n);
    void DestroyRtpPkts();
    void ResetRtpArray();
    void GenerateTimeStamp();
    void AssignMaxRtpPktLenByFec(unsigned long len);
    void FecEncode(QxsRtpPacket*& packets, unsigned long& total, unsigned long& media);

    unsigned long long m_frame_timestamp = 0;
    std::vector<QxsRtpPacket> m_packets;
    unsigned long m_used = 0;
    unsigned short m_frame_sequence = 0;
    int m_fec_status = -1;
    QxsFecUser m_fec_user;
    unsigned long m_CurrentSinglePktSize = kMultislicePayloadSize;
    unsigned long m_cfged_size = kMultislicePayloadSize;
    unsigned long m_multislice = 1;
    unsigned int m_extra_fecs = 0;
};
