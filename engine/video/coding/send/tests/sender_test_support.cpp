#include "sender_test_support.h"

namespace sendtest
{

std::unique_ptr<QxsRtpPacket> MakePacket(unsigned short seq, int len, unsigned int ts, unsigned char pt)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(len), static_cast<unsigned char>(seq));
    if (len >= QxsRtpPacket::kFixedHeaderLen)
    {
        bytes[0] = 0x80;
        bytes[1] = pt;
        QxsWriteBe16(&bytes[2], seq);
        QxsWriteBe32(&bytes[4], ts);
        QxsWriteBe32(&bytes[8], 0x1234);
    }
    return std::make_unique<QxsRtpPacket>(bytes.data(), len);
}

int RecordingEndpoint::OnPacketToSend(const QxsRtpPacket& packet, QxsRtpPacket* copy, long long now, bool fec)
{
    const int len = packet.get_packet_size();
    m_Sent.push_back({QxsRtpPacket::get_sequence_number(packet.get_buffer()), len, now, fec, copy != nullptr});
    return m_bFail ? -1 : len;
}

int RecordingEndpoint::OnResendPacket(const QxsRtpPacket& packet, long long now)
{
    const int len = packet.get_packet_size();
    m_Resent.push_back({QxsRtpPacket::get_sequence_number(packet.get_buffer()), len, now, false, false});
    return m_bFail ? -1 : len;
}

void RecordingEndpoint::OnPrivatePayloadToSend(const QxsRtpPacket& packet)
{
    const unsigned char* b = packet.get_buffer();
    m_Private.emplace_back(b, b + packet.get_packet_size());
}

std::vector<unsigned short> RecordingEndpoint::SentSeqs() const
{
    std::vector<unsigned short> out;
    for (const SentPacket& p : m_Sent)
        out.push_back(p.seq);
    return out;
}

} // namespace sendtest
